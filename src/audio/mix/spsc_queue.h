#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <optional>

namespace orvanta::audio {

// Fixed-size single-producer single-consumer queue: no locks, no allocation after construction.
template<typename T, std::size_t N>
class SpscQueue
{
public:
    // Producer thread only. False when the queue is full.
    bool push(const T &item)
    {
        const std::size_t tail = m_tail.load(std::memory_order_relaxed);
        if (tail - m_head.load(std::memory_order_acquire) == N)
            return false;
        m_items[tail % N] = item;
        m_tail.store(tail + 1, std::memory_order_release);
        return true;
    }

    // Consumer thread only.
    const T *peek() const
    {
        const std::size_t head = m_head.load(std::memory_order_relaxed);
        if (head == m_tail.load(std::memory_order_acquire))
            return nullptr;
        return &m_items[head % N];
    }

    // Consumer thread only.
    std::optional<T> pop()
    {
        const T *front = peek();
        if (!front)
            return std::nullopt;
        T item = *front;
        m_head.store(m_head.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        return item;
    }

    bool full() const
    {
        return m_tail.load(std::memory_order_acquire) - m_head.load(std::memory_order_acquire) == N;
    }

private:
    std::array<T, N> m_items{};
    alignas(64) std::atomic<std::size_t> m_head{0};
    alignas(64) std::atomic<std::size_t> m_tail{0};
};

} // namespace orvanta::audio

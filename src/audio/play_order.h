#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

namespace orvanta::audio {

// What happens at the end of an item: stop after the last one, repeat the item, or wrap the list.
enum class LoopMode { Off, One, All };

// Queue order, shuffle order and loop rules of one engine instance. Plain value type without
// threads or Qt, so the engine's decoder thread can work on a copy of it.
class PlayOrder
{
public:
    explicit PlayOrder(std::uint64_t seed = std::random_device{}());

    // A new list of `count` items, positioned on `startIndex`, with a fresh shuffle order that
    // begins with the start item. An index outside the list is clamped into it.
    void reset(int count, int startIndex);

    int count() const { return static_cast<int>(m_shuffled.size()); }
    bool isEmpty() const { return m_shuffled.empty(); }
    // The current item, or none for an empty list.
    std::optional<int> current() const;
    // Ignored when the index is outside the list.
    void setCurrent(int index);

    bool shuffleEnabled() const { return m_shuffleEnabled; }
    void setShuffleEnabled(bool enabled) { m_shuffleEnabled = enabled; }
    LoopMode loopMode() const { return m_loopMode; }
    void setLoopMode(LoopMode mode) { m_loopMode = mode; }

    // Draws a fresh random shuffle order that begins with the current item.
    void shuffle();
    // The shuffle order: every index once, the order in which shuffle mode plays them.
    const std::vector<int> &shuffleOrder() const { return m_shuffled; }

    // The item after / before the current one in play order. Repeat-one gives the current item,
    // repeat-all wraps around the ends, shuffle follows the shuffle order; only an empty list
    // (or an end of the list with looping off) has none.
    std::optional<int> nextIndex() const;
    std::optional<int> previousIndex() const;

private:
    std::optional<int> step(int direction) const;
    // Position of the current item in play order (the queue or the shuffle order).
    int playPosition() const;

    std::mt19937_64 m_random;
    std::vector<int> m_shuffled;
    int m_current = 0;
    bool m_shuffleEnabled = false;
    LoopMode m_loopMode = LoopMode::Off;
};

} // namespace orvanta::audio

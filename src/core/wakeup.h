#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <utility>

namespace orvanta {

// One coroutine's wait for the next of several events (signals, a deadline). The coroutine is
// resumed from the event loop, never inside the signal that woke it, and once per wait however
// many signals arrived; destroying the object cancels a pending resumption. (QCoro's signal
// awaiter resumes once for every queued emission, which breaks with signals that come in
// bursts, such as a reply's readyRead and finished.) User-interface thread.
class Wakeup final : public QObject
{
public:
    Wakeup()
    {
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this, [this] {
            m_expired = true;
            wake();
        });
    }

    template<typename Sender, typename Signal>
    void wakeOn(const Sender *sender, Signal signal)
    {
        connect(sender, signal, this, [this] { wake(); });
    }

    // Wakes the waiter when `fromNow` has passed; expired() tells it so.
    void setDeadline(std::chrono::milliseconds fromNow)
    {
        m_expired = fromNow.count() <= 0;
        if (!m_expired)
            m_deadline.start(fromNow);
    }
    bool expired() const { return m_expired; }

    void wake()
    {
        m_woken = true;
        if (!m_waiting || m_scheduled)
            return;
        m_scheduled = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_scheduled = false;
                if (auto waiting = std::exchange(m_waiting, {}))
                    waiting.resume();
            },
            Qt::QueuedConnection);
    }

    // co_await next(): returns at once when something happened since the last wait.
    auto next()
    {
        struct Awaiter
        {
            Wakeup &wakeup;
            bool await_ready() const noexcept { return wakeup.m_woken; }
            void await_suspend(std::coroutine_handle<> waiting) noexcept
            {
                wakeup.m_waiting = waiting;
            }
            void await_resume() const noexcept { wakeup.m_woken = false; }
        };
        return Awaiter{*this};
    }

private:
    QTimer m_deadline;
    std::coroutine_handle<> m_waiting;
    bool m_woken = false;
    bool m_scheduled = false;
    bool m_expired = false;
};

} // namespace orvanta

#pragma once

#include <chrono>
#include <deque>

namespace orvanta {

// How often the supervisor may start the program: at most `starts` within `window`, so a
// program that crashes at start stops being started instead of looping (and calling the
// service) for ever. Also the pause before each new start, longer while runs stay short.
class RestartBudget
{
public:
    using Clock = std::chrono::steady_clock;

    RestartBudget(int starts, Clock::duration window, std::chrono::milliseconds pauseUnit)
        : m_starts(starts)
        , m_window(window)
        , m_pauseUnit(pauseUnit)
    {
    }

    // Records a start at `now`; false (nothing recorded) when the budget is spent.
    bool tryStart(Clock::time_point now);
    // The pause before starting again after a run that lasted `ran`.
    std::chrono::milliseconds pauseAfter(Clock::duration ran);

    // A run at least this long counts as a good one: the pauses start short again.
    static constexpr std::chrono::seconds kGoodRun{60};

private:
    int m_starts;
    Clock::duration m_window;
    std::chrono::milliseconds m_pauseUnit;
    std::deque<Clock::time_point> m_recent;
    int m_shortRuns = 0;
};

} // namespace orvanta

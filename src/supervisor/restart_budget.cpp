#include "supervisor/restart_budget.h"

#include <algorithm>

namespace orvanta {

bool RestartBudget::tryStart(Clock::time_point now)
{
    while (!m_recent.empty() && now - m_recent.front() >= m_window)
        m_recent.pop_front();
    if (static_cast<int>(m_recent.size()) >= m_starts)
        return false;
    m_recent.push_back(now);
    return true;
}

std::chrono::milliseconds RestartBudget::pauseAfter(Clock::duration ran)
{
    if (ran >= kGoodRun) {
        m_shortRuns = 0;
        return m_pauseUnit;
    }
    // 1, 2, 4, 8, 8, ... units: a crash in the middle of the day comes back at once, a
    // program that keeps failing is started less and less often.
    const int doublings = std::min(m_shortRuns, 3);
    ++m_shortRuns;
    return m_pauseUnit * (1 << doublings);
}

} // namespace orvanta

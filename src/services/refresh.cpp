/*
 * Counts accepted refresh requests in a tick; the interval runs from the last accepted one, so
 * dropped requests never extend it.
 */
#include "services/refresh.h"

namespace orvanta {

AppRefresh &AppRefresh::instance()
{
    static auto *refresh = new AppRefresh; // lives for the whole process
    return *refresh;
}

void AppRefresh::request(bool force)
{
    const QDateTime now = m_clock();
    if (!force && m_last.msecsTo(now) < minimumIntervalMs)
        return;
    m_last = now;
    ++m_tick;
    Q_EMIT tickChanged();
}

} // namespace orvanta

/*
 * Gives schedule code a clock whose time and alarm move only on command, with both instants held
 * in UTC while wake requests are logged as passed.
 */
#include "manual_wall_clock.h"

namespace orvanta::testing {

ManualWallClock::ManualWallClock(QDateTime now, QTimeZone zone, QObject *parent)
    : schedule::WallClock(parent)
    , m_now(now.toUTC())
    , m_zone(std::move(zone))
{
}

void ManualWallClock::wakeAt(const QDateTime &at)
{
    m_wakeRequests.append(at);
    m_alarmAt = at.isValid() ? at.toUTC() : QDateTime();
}

void ManualWallClock::jumpTo(const QDateTime &now)
{
    m_now = now.toUTC();
    Q_EMIT jumped();
}

void ManualWallClock::setZone(const QTimeZone &zone)
{
    m_zone = zone;
    Q_EMIT jumped();
}

bool ManualWallClock::fireAlarm()
{
    if (!m_alarmAt.isValid())
        return false;
    if (m_alarmAt > m_now)
        m_now = m_alarmAt;
    // Cleared before the signal, so that a directly connected slot can set the next alarm through
    // wakeAt() without losing it.
    m_alarmAt = {};
    Q_EMIT alarm();
    return true;
}

} // namespace orvanta::testing

#pragma once

#include "schedule/wall_clock.h"

#include <QDateTime>
#include <QList>
#include <QTimeZone>

namespace orvanta::testing {

// A wall clock the test sets by hand: `now` and `zone` are what it was told, every `wakeAt` is
// recorded, and the alarm goes off only when the test fires it (or moves the time past it).
class ManualWallClock : public schedule::WallClock
{
    Q_OBJECT

public:
    explicit ManualWallClock(QDateTime now, QTimeZone zone = QTimeZone::utc(),
                             QObject *parent = nullptr);

    QDateTime now() const override { return m_now; }
    QTimeZone zone() const override { return m_zone; }
    void wakeAt(const QDateTime &at) override;

    // Moves the clock without telling anyone (as time passing does).
    void setNow(const QDateTime &now) { m_now = now.toUTC(); }
    // The clock set, or the zone changed: both report `jumped`.
    void jumpTo(const QDateTime &now);
    void setZone(const QTimeZone &zone);
    // Moves the clock to the alarm's instant and fires it; false when none is set.
    bool fireAlarm();

    // The alarm set last; invalid when none is set (or it was cancelled or fired).
    QDateTime alarmAt() const { return m_alarmAt; }
    // Every instant handed to wakeAt, in order (invalid ones for cancellations).
    const QList<QDateTime> &wakeRequests() const { return m_wakeRequests; }

private:
    QDateTime m_now;
    QTimeZone m_zone;
    QDateTime m_alarmAt;
    QList<QDateTime> m_wakeRequests;
};

} // namespace orvanta::testing

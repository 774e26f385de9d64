#pragma once

#include <QDateTime>
#include <QObject>
#include <QTimeZone>

#include <memory>

namespace orvanta::schedule {

// The wall clock as the schedule sees it: the time now, the zone, and one alarm at an instant of
// wall time. A monotonic timer stands still while the machine sleeps and ignores a clock that is
// set; this alarm fires at the wall time whatever happened in between, and `jumped` tells when
// what was worked out from the clock may be stale.
class WallClock : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual QDateTime now() const = 0; // UTC
    virtual QTimeZone zone() const = 0;
    // One alarm at a time (a new call replaces it): `alarm` at `at`, at once when it has passed;
    // an invalid `at` cancels it.
    virtual void wakeAt(const QDateTime &at) = 0;

Q_SIGNALS:
    void alarm();
    // The clock was set, the zone changed, or the machine woke from sleep.
    void jumped();
};

// The PC's clock. On Linux the alarm is a realtime timerfd (absolute, cancelled on a clock set),
// the wake-up comes from logind's PrepareForSleep, and a coarse tick is the safety net for what
// neither reports (a zone change).
class SystemWallClock : public WallClock
{
    Q_OBJECT

public:
    explicit SystemWallClock(QObject *parent = nullptr);
    ~SystemWallClock() override;

    QDateTime now() const override;
    QTimeZone zone() const override;
    void wakeAt(const QDateTime &at) override;

private Q_SLOTS:
    // logind's notice before sleep (true) and after waking (false).
    void prepareForSleep(bool sleeping);

private:
    void rearm();
    void readAlarm();
    void ring();

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace orvanta::schedule

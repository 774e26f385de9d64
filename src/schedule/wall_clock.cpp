#include "schedule/wall_clock.h"

#include "schedule/schedule_log.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <chrono>

#ifdef Q_OS_LINUX
#include <QDBusConnection>

#include <cerrno>
#include <cstring>
#include <sys/timerfd.h>
#include <unistd.h>
#endif

namespace orvanta::schedule {

namespace {
// The safety net's period while an alarm is armed: a change of zone shows within it.
constexpr auto kCoarseTick = std::chrono::seconds(60);
// The longest a plain timer is trusted to wait (it stands still while the machine sleeps).
constexpr qint64 kFallbackStepMs = 60'000;
} // namespace

struct SystemWallClock::Private
{
    QDateTime at; // the armed alarm (UTC); invalid when none
    QTimer coarse;
    // Where there is no realtime timer: a plain one that looks at the wall clock at least once a
    // minute until the alarm is due.
    QTimer fallback;
    int fd = -1; // the realtime timerfd on Linux
    std::unique_ptr<QSocketNotifier> notifier;

    ~Private()
    {
        notifier.reset();
#ifdef Q_OS_LINUX
        if (fd >= 0)
            ::close(fd);
#endif
    }
};

SystemWallClock::SystemWallClock(QObject *parent)
    : WallClock(parent)
    , d(std::make_unique<Private>())
{
    d->coarse.setInterval(kCoarseTick);
    connect(&d->coarse, &QTimer::timeout, this, &WallClock::jumped);
    d->fallback.setSingleShot(true);
    connect(&d->fallback, &QTimer::timeout, this, [this] {
        if (d->at.isValid() && now() >= d->at)
            ring();
        else
            rearm();
    });
#ifdef Q_OS_LINUX
    d->fd = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (d->fd < 0) {
        qCWarning(lcSchedule) << "no realtime timer, the alarm looks at the clock every minute:"
                              << std::strerror(errno);
    } else {
        d->notifier = std::make_unique<QSocketNotifier>(d->fd, QSocketNotifier::Read);
        connect(d->notifier.get(), &QSocketNotifier::activated, this, &SystemWallClock::readAlarm);
    }
    // The system bus is connected on a pool thread (connecting may wait on the bus); with no
    // system bus there is no wake-up notice, and the coarse tick stands in for it.
    QPointer<SystemWallClock> self(this);
    QThreadPool::globalInstance()->start([self] {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected())
            return;
        QMetaObject::invokeMethod(
            self,
            [self, bus]() mutable {
                if (self)
                    bus.connect(QStringLiteral("org.freedesktop.login1"),
                                QStringLiteral("/org/freedesktop/login1"),
                                QStringLiteral("org.freedesktop.login1.Manager"),
                                QStringLiteral("PrepareForSleep"), self,
                                SLOT(prepareForSleep(bool)));
            },
            Qt::QueuedConnection);
    });
#endif
}

SystemWallClock::~SystemWallClock() = default;

QDateTime SystemWallClock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

QTimeZone SystemWallClock::zone() const
{
    return QTimeZone::systemTimeZone();
}

void SystemWallClock::wakeAt(const QDateTime &at)
{
    d->at = at.isValid() ? at.toUTC() : QDateTime();
    if (!d->at.isValid())
        d->coarse.stop();
    else if (!d->coarse.isActive())
        d->coarse.start();
    rearm();
}

// Sets the timer to the alarm's instant, or stops it when there is none.
void SystemWallClock::rearm()
{
    d->fallback.stop();
#ifdef Q_OS_LINUX
    if (d->fd >= 0) {
        itimerspec expiry{};
        int flags = 0;
        if (d->at.isValid()) {
            // An absolute instant of the realtime clock: it holds through sleep, and a clock that
            // is set cancels the wait (the read says ECANCELED) so the change is seen at once.
            // A zero would disarm: an instant at or before the epoch is taken as just after it.
            const qint64 ms = std::max<qint64>(1, d->at.toMSecsSinceEpoch());
            expiry.it_value.tv_sec = static_cast<time_t>(ms / 1000);
            expiry.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1'000'000;
            flags = TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET;
        }
        if (::timerfd_settime(d->fd, flags, &expiry, nullptr) == 0)
            return;
        qCWarning(lcSchedule)
            << "realtime timer not set, the alarm looks at the clock every minute:"
            << std::strerror(errno);
        d->notifier.reset();
        ::close(d->fd);
        d->fd = -1;
    }
#endif
    if (d->at.isValid())
        d->fallback.start(
            static_cast<int>(std::clamp<qint64>(now().msecsTo(d->at), 0, kFallbackStepMs)));
}

void SystemWallClock::readAlarm()
{
#ifdef Q_OS_LINUX
    quint64 expirations = 0;
    const ssize_t read = ::read(d->fd, &expirations, sizeof expirations);
    if (read == sizeof expirations) {
        if (d->at.isValid())
            ring();
    } else if (read < 0 && errno == ECANCELED) {
        // The clock was set: the alarm is armed again from the new time, and what was worked
        // out from the old one is stale.
        rearm();
        Q_EMIT jumped();
    }
    // Otherwise nothing to read: the alarm was moved after the timer fired.
#endif
}

// The alarm is spent before it is told, so a receiver may set the next one.
void SystemWallClock::ring()
{
    d->at = QDateTime();
    d->coarse.stop();
    Q_EMIT alarm();
}

void SystemWallClock::prepareForSleep(bool sleeping)
{
    if (!sleeping)
        Q_EMIT jumped();
}

} // namespace orvanta::schedule

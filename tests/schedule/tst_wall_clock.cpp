#include "schedule/wall_clock.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvanta::schedule;

namespace {
// Generous: the machine may be busy with builds.
constexpr int kWaitMs = 20'000;
} // namespace

// The PC's own clock, on real seconds. A clock set or a wake from sleep needs root or a
// suspend, so `jumped` is not shown here.
class TestWallClock : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void nowIsUtc()
    {
        SystemWallClock clock;
        QCOMPARE(clock.now().timeSpec(), Qt::UTC);
        QVERIFY(qAbs(clock.now().msecsTo(QDateTime::currentDateTimeUtc())) < 60'000);
        QVERIFY(clock.zone().isValid());
    }

    // At the instant, not before it.
    void alarmFires()
    {
        SystemWallClock clock;
        QDateTime rang;
        connect(&clock, &WallClock::alarm, this, [&] { rang = clock.now(); });
        QSignalSpy alarm(&clock, &WallClock::alarm);
        const QDateTime at = clock.now().addMSecs(1500);

        clock.wakeAt(at);

        QTRY_COMPARE_WITH_TIMEOUT(alarm.size(), 1, kWaitMs);
        QVERIFY2(rang >= at, qPrintable(rang.toString(Qt::ISODateWithMs)));
    }

    void pastAlarmFiresAtOnce()
    {
        SystemWallClock clock;
        QSignalSpy alarm(&clock, &WallClock::alarm);

        clock.wakeAt(clock.now().addSecs(-3600));

        QTRY_COMPARE_WITH_TIMEOUT(alarm.size(), 1, kWaitMs);
    }

    // One alarm at a time: a new one replaces the old, and an invalid instant cancels it.
    void replacedAndCancelled()
    {
        SystemWallClock replaced;
        SystemWallClock cancelled;
        QDateTime rang;
        connect(&replaced, &WallClock::alarm, this, [&] { rang = replaced.now(); });
        QSignalSpy replacedAlarm(&replaced, &WallClock::alarm);
        QSignalSpy cancelledAlarm(&cancelled, &WallClock::alarm);
        const QDateTime later = replaced.now().addMSecs(2000);

        replaced.wakeAt(replaced.now().addMSecs(1000));
        replaced.wakeAt(later);
        cancelled.wakeAt(cancelled.now().addMSecs(1000));
        cancelled.wakeAt(QDateTime());

        QTRY_COMPARE_WITH_TIMEOUT(replacedAlarm.size(), 1, kWaitMs);
        QVERIFY2(rang >= later, qPrintable(rang.toString(Qt::ISODateWithMs)));
        QCOMPARE(cancelledAlarm.size(), 0);
    }

    // The alarm is spent before it is told: its receiver may set the next one.
    void nextAlarmSetFromTheAlarm()
    {
        SystemWallClock clock;
        QSignalSpy alarm(&clock, &WallClock::alarm);
        // Connected after the spy: the first alarm is counted when this runs.
        connect(&clock, &WallClock::alarm, this, [&] {
            if (alarm.size() == 1)
                clock.wakeAt(clock.now().addMSecs(500));
        });

        clock.wakeAt(clock.now().addMSecs(200));

        QTRY_COMPARE_WITH_TIMEOUT(alarm.size(), 2, kWaitMs);
    }
};

QTEST_GUILESS_MAIN(TestWallClock)
#include "tst_wall_clock.moc"

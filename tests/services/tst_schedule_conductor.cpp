#include "manual_wall_clock.h"
#include "schedule/schedule_file.h"
#include "schedule/wall_clock.h"
#include "services/schedule_conductor.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace orvanta;
using namespace orvanta::schedule;
using orvanta::testing::ManualWallClock;

namespace {

// Moves the clock on to `to` as time passing does: the alarm fires when it is due by then,
// however late.
void moveTo(ManualWallClock &clock, const QDateTime &to)
{
    clock.setNow(to);
    if (clock.alarmAt().isValid() && clock.alarmAt() <= to)
        clock.fireAlarm();
}

// Records what the schedule does to the music, with the time it did it.
class RecordingMusic final : public ScheduleMusic
{
public:
    explicit RecordingMusic(const WallClock &clock)
        : m_clock(clock)
    {
    }

    QStringList actions;
    QList<QDateTime> times;
    QStringList missing; // playlists with nothing to play
    bool isPlaying = false;
    int generation = 0;
    double level = 1.0;
    bool refuseChange = false; // the new music does not take over (the person acted, or it fails)

    QCoro::Task<QList<Track>> tracksOf(QString playlistId) override
    {
        if (missing.contains(playlistId))
            co_return {};
        Track track;
        track.id = playlistId + QStringLiteral("-1");
        co_return QList<Track>{track};
    }
    QCoro::Task<void> changeTo(QList<Track> tracks) override
    {
        record(QStringLiteral("play ") + tracks.first().id.section(QLatin1Char('-'), 0, 0));
        if (!refuseChange)
            pick();
        co_return;
    }
    QCoro::Task<void> fadeOut() override
    {
        record(QStringLiteral("silence"));
        setPlaying(false);
        co_return;
    }
    void setLevel(double to) override { level = to; }
    bool playing() const override { return isPlaying; }
    int queueGeneration() const override { return generation; }

    // A new queue and music playing, as the player does it (the person's pick or the schedule's).
    void pick()
    {
        ++generation;
        Q_EMIT queueChanged();
        setPlaying(true);
    }
    void setPlaying(bool on)
    {
        if (std::exchange(isPlaying, on) != on)
            Q_EMIT playingChanged(on);
    }

private:
    void record(const QString &action)
    {
        actions.append(action);
        times.append(m_clock.now());
    }
    const WallClock &m_clock;
};

Slot slot(quint8 days, QTime start, QTime end, QString playlist, int volume = 100)
{
    Slot s;
    s.days = days;
    s.start = start;
    s.end = end;
    s.off = playlist.isEmpty();
    s.playlist = std::move(playlist);
    s.volume = volume;
    return s;
}

constexpr quint8 kWeekdays = 0b0011111;
constexpr quint8 kFriday = 0b0010000;
constexpr quint8 kWeekend = 0b1100000;
constexpr quint8 kSaturday = 0b0100000;

const QTimeZone kBerlin("Europe/Berlin");

QDateTime berlin(int day, int hour, int minute = 0)
{
    return QDateTime(QDate(2026, 3, day), QTime(hour, minute), kBerlin).toUTC();
}

// A week around the spring clock change in Berlin (Sunday 29 March 2026, 02:00 -> 03:00).
Schedule weekPlan()
{
    Schedule plan;
    plan.enabled = true;
    plan.slots = {slot(kWeekdays, QTime(8, 0), QTime(12, 0), QStringLiteral("morning"), 80),
                  slot(kWeekdays, QTime(12, 0), QTime(15, 0), QStringLiteral("lunch")),
                  slot(kFriday, QTime(22, 0), QTime(2, 0), QStringLiteral("night")),
                  slot(kWeekend, QTime(2, 30), QTime(3, 30), QStringLiteral("small")),
                  slot(kSaturday, QTime(10, 0), QTime(18, 0), QString())};
    return plan;
}

struct Fixture
{
    explicit Fixture(const QDateTime &start, const Schedule &plan)
        : clock(start, kBerlin)
        , file(dir.filePath(QStringLiteral("schedule.json")))
    {
        QVERIFY(dir.isValid());
        QVERIFY(file.save(plan));
        auto recording = std::make_unique<RecordingMusic>(clock);
        music = recording.get();
        conductor = std::make_unique<ScheduleConductor>(file, clock, std::move(recording));
    }
    QTemporaryDir dir;
    ManualWallClock clock;
    ScheduleFile file;
    RecordingMusic *music = nullptr;
    std::unique_ptr<ScheduleConductor> conductor;
};

} // namespace

class TestScheduleConductor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(kBerlin.isValid()); }

    // A week at high speed: the clock moves from alarm to alarm, a little late each time, with
    // wake-up notices and file re-reads in between. Every boundary is applied once, within the
    // lateness of its alarm, the skipped hour's slot included.
    void weekRunsEveryBoundaryOnce()
    {
        Fixture f(berlin(23, 0), weekPlan());
        f.conductor->start();
        QVERIFY(f.music->actions.isEmpty()); // between slots, nothing playing: nothing to do

        auto *random = QRandomGenerator::global();
        const QDateTime end = berlin(30, 0);
        while (f.clock.alarmAt().isValid() && f.clock.alarmAt() < end) {
            const QDateTime due = f.clock.alarmAt();
            // Notices between boundaries change nothing.
            const qint64 ahead = f.clock.now().msecsTo(due);
            f.clock.jumpTo(f.clock.now().addMSecs(random->bounded(ahead)));
            Q_EMIT f.file.changed();
            const qsizetype before = f.music->actions.size();
            moveTo(f.clock, due.addMSecs(random->bounded(0, 1500)));
            f.clock.jumpTo(f.clock.now());
            QVERIFY2(f.music->actions.size() <= before + 1, qPrintable(due.toString(Qt::ISODate)));
            if (f.music->actions.size() > before) {
                QVERIFY(f.music->times.last() >= due);
                QVERIFY(f.music->times.last() <= due.addMSecs(1500));
            }
        }

        QStringList expected;
        QList<QDateTime> at;
        auto boundary = [&](const QString &action, const QDateTime &when) {
            expected << action;
            at << when;
        };
        for (int day = 23; day <= 27; ++day) {
            boundary(QStringLiteral("play morning"), berlin(day, 8));
            boundary(QStringLiteral("play lunch"), berlin(day, 12));
        }
        boundary(QStringLiteral("play night"), berlin(27, 22));
        boundary(QStringLiteral("play small"), berlin(28, 2, 30));
        boundary(QStringLiteral("silence"), berlin(28, 10));
        // 02:30 does not exist on the 29th: the slot starts with the first minute after the gap.
        boundary(QStringLiteral("play small"),
                 QDateTime(QDate(2026, 3, 29), QTime(1, 0), QTimeZone::utc()));

        QCOMPARE(f.music->actions, expected);
        for (qsizetype i = 0; i < at.size(); ++i) {
            QVERIFY2(f.music->times[i] >= at[i] && f.music->times[i] <= at[i].addMSecs(1500),
                     qPrintable(expected[i] + QLatin1Char(' ')
                                + f.music->times[i].toString(Qt::ISODate)));
        }
    }

    // Asleep over a boundary: at the wake-up's notice the stretch in force plays, once.
    void boundaryMissedAsleepAppliedAtWake()
    {
        Fixture f(berlin(24, 7), weekPlan());
        f.conductor->start();
        f.clock.jumpTo(berlin(24, 13, 30));
        QCOMPARE(f.music->actions, QStringList{QStringLiteral("play lunch")});
        QCOMPARE(f.music->times.last(), berlin(24, 13, 30));
        // The alarm of the missed boundary does not play it again.
        moveTo(f.clock, berlin(24, 13, 31));
        QCOMPARE(f.music->actions.size(), 1);
    }

    void startInsideSlotPlaysIt()
    {
        Fixture f(berlin(25, 9, 15), weekPlan());
        QVERIFY(f.conductor->enabled());
        f.conductor->start();
        QCOMPARE(f.music->actions, QStringList{QStringLiteral("play morning")});
        QCOMPARE(f.music->level, 0.8);
        QVERIFY(f.conductor->moment().slot);
        QCOMPARE(f.conductor->moment().until, berlin(25, 12));
    }

    // The person's own music lasts until the next boundary; "back to the schedule" plays the
    // slot again at once.
    void personsPickLastsUntilNextBoundary()
    {
        Fixture f(berlin(25, 9), weekPlan());
        f.conductor->start();
        QSignalSpy overridden(f.conductor.get(), &ScheduleConductor::overriddenChanged);
        f.music->pick();
        QVERIFY(f.conductor->overridden());
        f.clock.jumpTo(berlin(25, 11));
        QCOMPARE(f.music->actions.size(), 1);

        f.conductor->returnToSchedule();
        QVERIFY(!f.conductor->overridden());
        QCOMPARE(f.music->actions.last(), QStringLiteral("play morning"));

        f.music->pick();
        QVERIFY(f.conductor->overridden());
        moveTo(f.clock, berlin(25, 12));
        QVERIFY(!f.conductor->overridden());
        QCOMPARE(f.music->actions.last(), QStringLiteral("play lunch"));
        QCOMPARE(f.music->level, 1.0);
        QCOMPARE(overridden.size(), 4);
    }

    // Playing during a stretch of silence is the person's choice too.
    void playingDuringSilenceIsPersonsChoice()
    {
        Fixture f(berlin(28, 9, 59), weekPlan());
        f.music->setPlaying(true);
        f.conductor->start();
        moveTo(f.clock, berlin(28, 10));
        QCOMPARE(f.music->actions, QStringList{QStringLiteral("silence")});
        QVERIFY(!f.conductor->overridden());
        f.music->setPlaying(true);
        QVERIFY(f.conductor->overridden());
    }

    void switchAndEditsOfTheFile()
    {
        Schedule plan = weekPlan();
        plan.enabled = false;
        Fixture f(berlin(23, 9), plan);
        f.conductor->start();
        QVERIFY(!f.conductor->enabled());
        QVERIFY(!f.clock.alarmAt().isValid()); // off: nothing waits for a boundary
        QVERIFY(f.music->actions.isEmpty());

        plan.enabled = true;
        QVERIFY(f.file.save(plan));
        f.file.reload();
        QTRY_COMPARE(f.music->actions, QStringList{QStringLiteral("play morning")});

        // An edit elsewhere in the week leaves the stretch in force alone.
        plan.slots[2].end = QTime(3, 0);
        QVERIFY(f.file.save(plan));
        f.file.reload();
        QCOMPARE(f.music->actions.size(), 1);

        // A new playlist for the slot in force is a new stretch.
        plan.slots[0].playlist = QStringLiteral("calm");
        QVERIFY(f.file.save(plan));
        f.file.reload();
        QTRY_COMPARE(f.music->actions.size(), 2);
        QCOMPARE(f.music->actions.last(), QStringLiteral("play calm"));

        QCOMPARE(f.music->level, 0.8);
        plan.enabled = false;
        QVERIFY(f.file.save(plan));
        f.file.reload();
        QTRY_VERIFY(!f.clock.alarmAt().isValid());
        QCOMPARE(f.music->actions.size(), 2);
        QCOMPARE(f.music->level, 1.0); // the person's own volume again
    }

    // A change that does not take over leaves the music as it is and offers the way back.
    void changeNotTakenOffersWayBack()
    {
        Fixture f(berlin(23, 9), weekPlan());
        f.music->refuseChange = true;
        f.conductor->start();
        QCOMPARE(f.music->actions, QStringList{QStringLiteral("play morning")});
        QVERIFY(f.conductor->overridden());
        f.music->refuseChange = false;
        f.conductor->returnToSchedule();
        QCOMPARE(f.music->actions.size(), 2);
        QVERIFY(!f.conductor->overridden());
        QCOMPARE(f.music->generation, 1);
    }

    void nothingToPlaySaysSo()
    {
        Fixture f(berlin(23, 9), weekPlan());
        f.music->missing << QStringLiteral("morning");
        QSignalSpy said(f.conductor.get(), &ScheduleConductor::nothingToPlay);
        f.conductor->start();
        QCOMPARE(said.size(), 1);
        QVERIFY(f.music->actions.isEmpty());
        // The next boundary still plays.
        moveTo(f.clock, berlin(23, 12));
        QCOMPARE(f.music->actions, QStringList{QStringLiteral("play lunch")});
    }
};

QTEST_GUILESS_MAIN(TestScheduleConductor)
#include "tst_schedule_conductor.moc"

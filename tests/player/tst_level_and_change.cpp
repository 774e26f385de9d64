// The player's level (a share of the listener's volume), its fade-out that pauses, and queue
// changes where nothing has to be blended, on fake engines.
#include "player_fixture.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace orvanta;
using namespace std::chrono_literals;
using testing::awaitSync;
using testing::startTask;

namespace {

QList<Track> tracks(const QStringList &ids)
{
    QList<Track> list;
    for (const auto &id : ids)
        list << PlayerFixture::track(id);
    return list;
}

} // namespace

class TestLevelAndChange : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<PlayerFixture> f;

    void playing(const QStringList &ids)
    {
        f->setQueue(ids);
        QTRY_COMPARE(f->primary->processingState(), audio::ProcessingState::Ready);
        awaitSync(f->player->play());
        f->primary->setDuration(180s);
        f->primary->reachPosition(10s);
    }

    QStringList queueIds() const
    {
        QStringList ids;
        for (const auto &item : f->player->queue())
            ids << item.trackId;
        return ids;
    }

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<PlayerFixture>();
        // Plans start far beyond any window.
        f->service.route("POST", "/api/mix/next",
                         testing::Reply::json(200, transitionPlan(1000, 0.4)));
    }
    void cleanup() { f.reset(); }

    // The level glides in small steps to its share of the listener's volume, which itself
    // stays; once there nothing runs, and a later volume is played at the same share.
    void levelGlidesToAShareOfTheVolume_data()
    {
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::addColumn<int>("glideMs");
        QTest::newRow("down over 2 s") << 1.0 << 0.5 << 2000;
        QTest::newRow("up over 2 s") << 0.25 << 1.0 << 2000;
        QTest::newRow("at once") << 1.0 << 0.3 << 0;
    }
    void levelGlidesToAShareOfTheVolume()
    {
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(int, glideMs);
        playing({"a"});
        awaitSync(f->player->setVolume(0.8));
        f->player->setLevel(from, 0ms);
        QCOMPARE(f->primary->volume(), 0.8 * from);
        f->primary->volumes.clear();
        QSignalSpy volumeChanges(f->player.get(), &OrvantaPlayer::volumeChanged);

        f->player->setLevel(to, std::chrono::milliseconds(glideMs));
        QTRY_COMPARE_WITH_TIMEOUT(f->player->level(), to, glideMs + 5000);
        QCOMPARE(f->primary->volume(), 0.8 * to);
        QCOMPARE(f->player->volume(), 0.8);
        QCOMPARE(volumeChanges.count(), 0);
        QCOMPARE(f->secondary->volume(), 0.0); // no blend: the secondary stays silent
        const QList<double> steps = f->primary->volumes;
        if (glideMs > 0) {
            QVERIFY2(steps.size() >= 5, qPrintable(QString::number(steps.size())));
            double previous = 0.8 * from;
            for (double v : steps) {
                QVERIFY2(std::abs(v - previous) <= 0.8 * std::abs(to - from) / 5 + 1e-9,
                         qPrintable(QStringLiteral("a step from %1 to %2").arg(previous).arg(v)));
                QVERIFY((to - from) * (v - previous) >= 0); // one way only
                previous = v;
            }
        } else {
            QCOMPARE(steps.size(), 1);
        }
        QTest::qWait(200);
        QCOMPARE(f->primary->volumes.size(), steps.size()); // the glide's timer has stopped

        awaitSync(f->player->setVolume(0.6));
        QCOMPARE(f->primary->volume(), 0.6 * to);
    }

    // The fade-out ends paused, with the volume back for the next play; the listener's own
    // play or pause during it ends it at once.
    void fadeOutAndPause_data()
    {
        QTest::addColumn<QString>("listener"); // what the listener does during the fade
        QTest::addColumn<bool>("endsPlaying");
        QTest::newRow("nothing: fades out and pauses") << "" << false;
        QTest::newRow("pause wins") << "pause" << false;
        QTest::newRow("play wins") << "play" << true;
    }
    void fadeOutAndPause()
    {
        QFETCH(QString, listener);
        QFETCH(bool, endsPlaying);
        playing({"a", "b"});
        awaitSync(f->player->setVolume(0.8));
        f->player->setLevel(0.5, 0ms);
        f->primary->volumes.clear();

        const auto faded = startTask(f->player->fadeOutAndPause(800ms));
        if (listener == "pause") {
            QTest::qWait(200);
            f->player->togglePlayPause();
        } else if (listener == "play") {
            QTest::qWait(200);
            awaitSync(f->player->play());
        }
        QTRY_VERIFY_WITH_TIMEOUT(*faded, 5000);
        QTest::qWait(900); // past the fade's own end
        QCOMPARE(f->player->status().playing, endsPlaying);
        QCOMPARE(f->primary->playing(), endsPlaying);
        QCOMPARE(f->primary->volume(), 0.4);
        QCOMPARE(f->player->volume(), 0.8);
        QCOMPARE(f->player->level(), 0.5);
        if (listener.isEmpty()) {
            // Down to silence in small steps, paused there, and only then back at the volume.
            const QList<double> fade = f->primary->volumes.mid(0, f->primary->volumes.size() - 1);
            QVERIFY(fade.size() >= 5);
            QCOMPARE(fade.last(), 0.0);
            double previous = 0.4;
            for (double v : fade) {
                QVERIFY2(v <= previous && previous - v <= 0.1,
                         qPrintable(QStringLiteral("from %1 to %2").arg(previous).arg(v)));
                previous = v;
            }
            QVERIFY(f->primary->calls.contains("pause"));
        }
        awaitSync(f->player->play());
        QVERIFY(f->primary->playing());
        QCOMPARE(f->primary->volume(), 0.4);
    }

    // Where nothing plays, a change sets the new queue and plays it.
    void changeWhereNothingPlays_data()
    {
        QTest::addColumn<QString>("before");
        QTest::newRow("nothing queued") << "idle";
        QTest::newRow("paused") << "paused";
        QTest::newRow("stopped") << "stopped";
    }
    void changeWhereNothingPlays()
    {
        QFETCH(QString, before);
        if (before != "idle") {
            playing({"a", "b"});
            if (before == "paused")
                awaitSync(f->player->pause());
            else
                awaitSync(f->player->stop());
        }
        const int generation = f->player->queueGeneration();
        QSignalSpy queueChanges(f->player.get(), &OrvantaPlayer::queueChanged);
        awaitSync(f->player->changeTo(tracks({"x", "y", "z"}), 1));
        QCOMPARE(queueIds(), (QStringList{"x", "y", "z"}));
        QCOMPARE(f->player->currentItem()->trackId, QStringLiteral("y"));
        QCOMPARE(queueChanges.count(), 1);
        QCOMPARE(f->player->queueGeneration(), generation + 1);
        QVERIFY(f->primary->calls.contains("load 3 @1"));
        QCOMPARE(f->primary->calls.last(), QStringLiteral("play"));
        QTRY_VERIFY(f->player->status().playing);
        QVERIFY(f->secondary->calls.filter("loadOne").isEmpty()); // nothing to blend from
    }

    // The track playing now is never started again: a change whose first item it is blends into
    // the item after it, and the new queue plays on from there.
    void changeIntoThePlayingTrackGoesOnToTheNext()
    {
        playing({"a", "b"});
        const int generation = f->player->queueGeneration();
        const auto changed = startTask(
            f->player->changeTo(tracks({"a", "c", "d"}), 0, {30s, 400ms}));
        QTRY_VERIFY(f->secondary->calls.contains("play"));
        QCOMPARE(f->secondary->calls.filter("loadOne").size(), 1);
        QVERIFY(f->secondary->calls.filter("loadOne").first().contains("/stream/c @0"));
        // The incoming track moves on as the fade runs.
        QTimer advancing;
        connect(&advancing, &QTimer::timeout, this,
                [this] { f->secondary->setPositionSilently(f->secondary->position() + 20ms); });
        advancing.start(20);
        QTRY_VERIFY_WITH_TIMEOUT(*changed, 5000);
        QCOMPARE(queueIds(), (QStringList{"a", "c", "d"}));
        QCOMPARE(f->player->currentItem()->trackId, QStringLiteral("c"));
        QCOMPARE(f->player->status().queueIndex, 1);
        QCOMPARE(f->player->queueGeneration(), generation + 1);
        QVERIFY(f->primary->calls.contains("load 3 @1"));
        QVERIFY(f->primary->playing());
        QCOMPARE(f->primary->volume(), 1.0);
        QCOMPARE(f->secondary->calls.last(), QStringLiteral("stop"));
    }

    // Every new queue counts: the listener's, an emptied one and a change's.
    void queueGenerationCountsQueues()
    {
        const int start = f->player->queueGeneration();
        f->setQueue({"a", "b"});
        QCOMPARE(f->player->queueGeneration(), start + 1);
        awaitSync(f->player->clear());
        QCOMPARE(f->player->queueGeneration(), start + 2);
        awaitSync(f->player->changeTo(tracks({"c"})));
        QCOMPARE(f->player->queueGeneration(), start + 3);
        awaitSync(f->player->seek(5s)); // moving within the queue is no new queue
        awaitSync(f->player->skipToNext());
        QCOMPARE(f->player->queueGeneration(), start + 3);
    }
};

QTEST_GUILESS_MAIN(TestLevelAndChange)
#include "tst_level_and_change.moc"

#include "log_capture.h"
#include "player_fixture.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvanta;
using namespace std::chrono_literals;
using testing::awaitSync;

class TestPlayer : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<PlayerFixture> f;

private Q_SLOTS:
    void init() { f = std::make_unique<PlayerFixture>(); }
    void cleanup() { f.reset(); }

    void setQueuePublishesBeforeTheEngineLoads()
    {
        f->offlineIds = {"b"};
        std::optional<QStringList> seenCalls; // engine calls when the item was first published
        connect(f->player.get(), &OrvantaPlayer::currentItemChanged, this, [&] {
            if (!seenCalls)
                seenCalls = f->primary->calls;
        });
        f->setQueue({"a", "b", "c"}, 1);

        QVERIFY(seenCalls);
        QVERIFY2(!seenCalls->join(',').contains("load"), "published after loading");
        QCOMPARE(f->player->queue().size(), 3);
        QCOMPARE(f->player->currentItem()->trackId, QStringLiteral("b"));
        QCOMPARE(f->primary->calls.last(), QStringLiteral("load 3 @1"));

        // Stored tracks play from disk, the others stream with the session and device headers.
        const auto &sources = f->primary->sources;
        QVERIFY(sources[0].url.isValid() && !sources[0].rangeSource && sources[1].url.isEmpty());
        QCOMPARE(sources[0].headers.size(), 2);
        QCOMPARE(sources[0].headers[0],
                 qMakePair(QByteArray("Authorization"), QByteArray("Bearer tok")));
        QCOMPARE(sources[0].headers[1].first, QByteArray("X-Device-ID"));
        QVERIFY(sources[0].headers[1].second.startsWith("app-"));
    }

    void queueItemsFollowTheirTracks()
    {
        Track t = PlayerFixture::track("x");
        t.genre.reset();
        t.coverUrl = "https://cdn.example/x.png";
        const auto item = QueueItem::fromTrack(t);
        QCOMPARE(item.id, t.streamUrl);
        QCOMPARE(item.album, QStringLiteral("Orvanta"));
        QCOMPARE(item.trackId, QStringLiteral("x"));
        QCOMPARE(item.coverUrlText(), QStringLiteral("https://cdn.example/x.png"));

        // The same track twice gives two equal entries.
        f->setQueue({"a", "a"});
        QCOMPARE(f->player->queue()[0].id, f->player->queue()[1].id);
        QCOMPARE(f->player->queue()[0].trackId, f->player->queue()[1].trackId);
    }

    void skipToPreviousRestartRule_data()
    {
        QTest::addColumn<int>("positionMs");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("expectedIndex");
        QTest::addColumn<bool>("restarted");
        QTest::newRow("3.0 s goes back") << 3000 << 1 << 0 << false;
        QTest::newRow("3.1 s restarts") << 3100 << 1 << 1 << true;
        QTest::newRow("first item wraps to last") << 1000 << 0 << 2 << false;
    }
    void skipToPreviousRestartRule()
    {
        QFETCH(int, positionMs);
        QFETCH(int, index);
        QFETCH(int, expectedIndex);
        QFETCH(bool, restarted);
        f->setQueue({"a", "b", "c"}, index);
        f->primary->setPositionSilently(std::chrono::milliseconds(positionMs));
        awaitSync(f->player->skipToPrevious());
        QCOMPARE(*f->primary->currentIndex(), expectedIndex);
        QCOMPARE(f->primary->calls.last() == "seek 0", restarted);
        QCOMPARE(f->player->currentItem()->trackId, QStringList({"a", "b", "c"})[expectedIndex]);
    }

    void repeatOneRestartsTheCurrentItem()
    {
        f->setQueue({"a", "b", "c"}, 1);
        awaitSync(f->player->setRepeatOne(true));
        QVERIFY(f->player->repeatOne());
        QCOMPARE(f->player->status().repeatMode, PlayerStatus::RepeatMode::One);
        awaitSync(f->player->skipToNext());
        QCOMPARE(*f->primary->currentIndex(), 1);
        awaitSync(f->player->skipToPrevious());
        QCOMPARE(*f->primary->currentIndex(), 1);
        awaitSync(f->player->setRepeatOne(false));
        QCOMPARE(f->player->status().repeatMode, PlayerStatus::RepeatMode::All);
        awaitSync(f->player->skipToNext());
        QCOMPARE(*f->primary->currentIndex(), 2);
        awaitSync(f->player->skipToNext());
        QCOMPARE(*f->primary->currentIndex(), 0); // repeat-all wraps
    }

    void skipToQueueItemRange_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("moves");
        QTest::newRow("negative") << -1 << false;
        QTest::newRow("queue length") << 3 << false;
        QTest::newRow("last") << 2 << true;
    }
    void skipToQueueItemRange()
    {
        QFETCH(int, index);
        QFETCH(bool, moves);
        f->setQueue({"a", "b", "c"});
        const auto before = f->primary->calls.size();
        awaitSync(f->player->skipToQueueItem(index));
        QCOMPARE(f->primary->calls.size() > before, moves);
        if (moves)
            QCOMPARE(f->primary->calls.last(), QStringLiteral("seek 0 @%1").arg(index));
    }

    void shuffleDrawsAFreshOrderFirst()
    {
        f->setQueue({"a", "b", "c", "d"}, 2);
        awaitSync(f->player->setShuffle(true));
        QCOMPARE(f->primary->calls.mid(f->primary->calls.size() - 2),
                 QStringList({"shuffle", "shuffleMode 1"}));
        QCOMPARE(f->primary->shuffleIndices().first(), 2);
        QCOMPARE(f->player->status().shuffleMode, PlayerStatus::ShuffleMode::All);
        awaitSync(f->player->setShuffle(false));
        QCOMPARE(f->primary->calls.last(), QStringLiteral("shuffleMode 0"));
        QCOMPARE(f->player->status().shuffleMode, PlayerStatus::ShuffleMode::None);
    }

    void volumeLeavesTheSecondarySilent()
    {
        awaitSync(f->player->setVolume(0.3));
        QCOMPARE(f->primary->volume(), 0.3);
        QCOMPARE(f->secondary->volume(), 0.0);
        QCOMPARE(f->player->volume(), 0.3);
    }

    void statusFollowsTheEngine()
    {
        f->setQueue({"a", "b"});
        QTRY_COMPARE(f->player->status().phase, PlayerStatus::Phase::Ready);
        awaitSync(f->player->play());
        QVERIFY(f->player->status().playing);
        QCOMPARE(f->player->status().queueIndex.value_or(-1), 0);

        // An error stops the music, and the status says so.
        f->primary->fail("stream gone");
        QCOMPARE(f->player->status().phase, PlayerStatus::Phase::Idle);
        QVERIFY(!f->player->status().playing);
        QCOMPARE(f->player->status().error, QStringLiteral("stream gone"));
        QCOMPARE(f->player->queue().size(), 2);

        // Stop publishes idle and not playing, even when the engine was stopped already.
        f->primary->stop();
        awaitSync(f->player->stop());
        QVERIFY(!f->player->status().playing);
        QCOMPARE(f->player->status().phase, PlayerStatus::Phase::Idle);
    }

    // The engine ends playback before the event that reports a failure or a stop, so views
    // bound to the playing stream see it end first.
    void playingEndsBeforeTheStatus_data()
    {
        QTest::addColumn<bool>("failure");
        QTest::newRow("item fails") << true;
        QTest::newRow("engine stops") << false;
    }
    void playingEndsBeforeTheStatus()
    {
        QFETCH(bool, failure);
        f->setQueue({"a"});
        QTRY_COMPARE(f->player->status().phase, PlayerStatus::Phase::Ready);
        awaitSync(f->player->play());
        QStringList order;
        connect(f->player.get(), &OrvantaPlayer::playingChanged, this,
                [&order](bool playing) { order << (playing ? "playing" : "not playing"); });
        connect(f->player.get(), &OrvantaPlayer::statusChanged, this, [&order, this] {
            order << QStringLiteral("status %1").arg(int(f->player->status().phase));
        });

        if (failure)
            f->primary->fail("stream gone");
        else
            f->primary->stop();

        const QString idle = QStringLiteral("status %1").arg(int(PlayerStatus::Phase::Idle));
        QCOMPARE(order, (QStringList{"not playing", idle}));
        disconnect(f->player.get(), nullptr, this, nullptr);
    }

    void completedStopsThePlayer()
    {
        f->setQueue({"a"});
        awaitSync(f->player->play());
        f->primary->setState(audio::ProcessingState::Completed);
        QTRY_COMPARE(f->primary->calls.last(), QStringLiteral("stop"));
        QCOMPARE(f->player->status().phase, PlayerStatus::Phase::Idle);
    }

    void setQueueAnnouncesTheStartItemOnce()
    {
        f->setQueue({"a", "b", "c"});
        QSignalSpy changed(f->player.get(), &OrvantaPlayer::currentItemChanged);
        f->setQueue({"d", "e"}, 1);
        QTRY_COMPARE(f->primary->processingState(), audio::ProcessingState::Ready);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(f->player->currentItem()->trackId, QStringLiteral("e"));
    }

    // After a clear nothing is current and nothing can be played again: a press of play finds
    // no track of the previous queue.
    void clearLeavesNothingToPlay()
    {
        f->setQueue({"a", "b"});
        awaitSync(f->player->play());
        QTRY_VERIFY(f->player->status().playing);
        QSignalSpy changed(f->player.get(), &OrvantaPlayer::currentItemChanged);
        awaitSync(f->player->clear());
        QVERIFY(!f->player->status().playing);
        QVERIFY(f->player->queue().isEmpty());
        QVERIFY(!f->player->hasCurrentItem());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(f->primary->sourceCount(), 0);
        awaitSync(f->player->play());
        QVERIFY(!f->player->hasCurrentItem());
        QVERIFY(f->player->queue().isEmpty());
    }

    void currentItemFollowsTheEngine()
    {
        f->setQueue({"a", "b", "c"});
        QSignalSpy changed(f->player.get(), &OrvantaPlayer::currentItemChanged);
        f->primary->advanceTo(2);
        QCOMPARE(f->player->currentItem()->trackId, QStringLiteral("c"));
        f->primary->advanceTo(7); // outside the queue: ignored
        QCOMPARE(f->player->currentItem()->trackId, QStringLiteral("c"));
        QCOMPARE(changed.count(), 1);
    }

    void playingStreamOnlyReportsChanges()
    {
        f->setQueue({"a"});
        QSignalSpy playing(f->player.get(), &OrvantaPlayer::playingChanged);
        awaitSync(f->player->play());
        awaitSync(f->player->play());
        awaitSync(f->player->pause());
        QCOMPARE(playing.count(), 2);
    }

    void positionForViewsChangesInQuarterSeconds()
    {
        f->setQueue({"a"});
        QSignalSpy shown(f->player.get(), &OrvantaPlayer::positionMsChanged);
        QSignalSpy exact(f->player.get(), &OrvantaPlayer::positionChanged);
        for (int ms = 0; ms <= 1000; ms += 100)
            f->primary->reachPosition(std::chrono::milliseconds(ms));
        QCOMPARE(exact.count(), 11);
        QCOMPARE(shown.count(), 5);       // 0, 300, 500, 800, 1000
        f->primary->reachPosition(100ms); // a jump back shows at once
        QCOMPARE(shown.count(), 6);
        QCOMPARE(f->player->positionMs(), 100);
    }

    // Playing while the position stands still with nothing to explain it: the primary is made
    // to recover, with one log line; moving, paused or buffering music is left alone.
    void stallWatchdog_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("recovers");
        QTest::newRow("stands still while ready") << "still" << true;
        QTest::newRow("moving") << "moving" << false;
        QTest::newRow("paused") << "paused" << false;
        QTest::newRow("buffering, within its longer limit") << "buffering" << false;
    }
    void stallWatchdog()
    {
        QFETCH(QString, situation);
        QFETCH(bool, recovers);
        f->setQueue({"a", "b"});
        QTRY_COMPARE(f->primary->processingState(), audio::ProcessingState::Ready);
        awaitSync(f->player->play());
        f->primary->reachPosition(10s);
        QTimer moving;
        connect(&moving, &QTimer::timeout, this,
                [this] { f->primary->reachPosition(f->primary->position() + 500ms); });
        if (situation == "moving")
            moving.start(500);
        else if (situation == "paused")
            awaitSync(f->player->pause());
        else if (situation == "buffering")
            f->primary->setState(audio::ProcessingState::Buffering);
        testing::LogCapture log;
        const auto recoveries = [this] { return f->primary->calls.count("recover"); };
        if (recovers) {
            QTRY_COMPARE_WITH_TIMEOUT(recoveries(), 1, 6000);
            QCOMPARE(log.lines().filter("stood still").size(), 1);
            f->primary->reachPosition(11s); // it plays again: quiet from here
            QTest::qWait(3000);
            QCOMPARE(recoveries(), 1);
        } else {
            QTest::qWait(5000); // longer than the limit for a ready item
            QCOMPARE(recoveries(), 0);
            QVERIFY(log.lines().filter("stood still").isEmpty());
        }
    }

    void keepAwakeFollowsPlayback()
    {
        f->setQueue({"a"});
        for (int i = 0; i < 10; ++i) {
            awaitSync(f->player->play());
            awaitSync(f->player->pause());
        }
        QCOMPARE(f->executionFlags.size(), 20);
        for (int i = 0; i < f->executionFlags.size(); ++i)
            QCOMPARE(f->executionFlags[i], i % 2 == 0 ? 0x80000001u : 0x80000000u);
        QCOMPARE(f->fullSpeedCalls, 1);
    }
};

QTEST_GUILESS_MAIN(TestPlayer)
#include "tst_player.moc"

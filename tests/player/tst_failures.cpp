#include "player_fixture.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvanta;
using namespace std::chrono_literals;
using testing::awaitSync;
using testing::Reply;

namespace {

// When in a track's life the failure comes.
enum class Moment { BeforePlay, MidTrack, DuringBlend, AtBoundary };

} // namespace

Q_DECLARE_METATYPE(Moment)

// What listeners see when an item cannot be played: the engine has stopped, so the published
// status, the keep-awake hold and the play/pause toggle must say so at every moment.
class TestFailures : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<PlayerFixture> f;

    // Plays item 0 of a three-track queue (item 0 at `seconds`) and lets `moment` come.
    void reach(Moment moment, const QString &message)
    {
        if (moment == Moment::BeforePlay) {
            f->primary->failNextLoad = message;
            f->setQueue({"a", "b", "c"});
            QTRY_VERIFY(!f->player->status().error.isEmpty());
            return;
        }
        f->setQueue({"a", "b", "c"});
        QTRY_COMPARE(f->primary->processingState(), audio::ProcessingState::Ready);
        awaitSync(f->player->play());
        QVERIFY(KeepAwake::held());
        f->primary->setDuration(180s);
        switch (moment) {
        case Moment::MidTrack: f->primary->reachPosition(60s); break;
        case Moment::DuringBlend:
            f->service.route("POST", "/api/mix/next",
                             Reply::json(200, transitionPlan(170, 4.0, 0, 1.0)));
            f->primary->reachPosition(170s);
            QTRY_VERIFY(f->secondary->calls.contains("play"));
            QVERIFY(f->player->blending());
            break;
        case Moment::AtBoundary: f->primary->advanceTo(1); break;
        case Moment::BeforePlay: break;
        }
        f->primary->fail(message);
    }

private Q_SLOTS:
    void init() { f = std::make_unique<PlayerFixture>(); }
    void cleanup() { f.reset(); }

    void failureIsPublished_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<Moment>("moment");
        QTest::addColumn<int>("failedIndex");
        QTest::addColumn<int>("nextIndex"); // where the player goes on by itself; -1: it waits
        QTest::newRow("stream 404 before play") << "HTTP 404" << Moment::BeforePlay << 0 << -1;
        QTest::newRow("stored file removed before play")
            << "file not found" << Moment::BeforePlay << 0 << -1;
        QTest::newRow("reconnects used up mid-track")
            << "reconnects used up" << Moment::MidTrack << 0 << 1;
        QTest::newRow("decode error mid-track") << "invalid data" << Moment::MidTrack << 0 << 1;
        QTest::newRow("stream 404 during a blend") << "HTTP 404" << Moment::DuringBlend << 0 << 1;
        QTest::newRow("next item 404 at the boundary")
            << "HTTP 404" << Moment::AtBoundary << 1 << 2;
    }
    void failureIsPublished()
    {
        QFETCH(QString, message);
        QFETCH(Moment, moment);
        QFETCH(int, failedIndex);
        QFETCH(int, nextIndex);
        Q_UNUSED(nextIndex);
        reach(moment, message);
        if (QTest::currentTestFailed())
            return;

        const PlayerStatus status = f->player->status();
        QVERIFY(!status.playing);
        QCOMPARE(status.phase, PlayerStatus::Phase::Idle);
        QCOMPARE(status.error, message);
        QCOMPARE(status.queueIndex.value_or(-1), failedIndex);
        QVERIFY(!KeepAwake::held());
        QVERIFY(!f->player->blending());
        QVERIFY(!f->secondary->playing()); // a blend ends with the outgoing track

        // The toggle reads what the views show: the next press plays.
        f->primary->calls.clear();
        f->player->togglePlayPause();
        QTRY_VERIFY(f->primary->calls.contains("play"));
        QVERIFY(f->player->status().playing);
        QVERIFY(f->player->status().error.isEmpty());
        QVERIFY(KeepAwake::held());
    }

    // What fails while music is wanted is skipped after a moment, with one notice; what fails
    // before play waits for the listener.
    void failedItemIsSkipped_data() { failureIsPublished_data(); }
    void failedItemIsSkipped()
    {
        QFETCH(QString, message);
        QFETCH(Moment, moment);
        QFETCH(int, failedIndex);
        QFETCH(int, nextIndex);
        QSignalSpy notices(f->player.get(), &OrvantaPlayer::notice);
        reach(moment, message);
        if (QTest::currentTestFailed())
            return;
        if (nextIndex < 0) {
            QTest::qWait(2000); // longer than the pause before a skip
            QCOMPARE(f->player->status().queueIndex.value_or(-1), failedIndex);
            QVERIFY(!f->player->status().playing);
            QCOMPARE(notices.count(), 0);
            return;
        }
        QTRY_VERIFY(f->player->status().playing);
        QTRY_COMPARE(f->player->status().phase, PlayerStatus::Phase::Ready);
        QCOMPARE(f->player->status().queueIndex.value_or(-1), nextIndex);
        QCOMPARE(f->player->currentItem()->trackId, QString(QChar('a' + nextIndex)));
        QVERIFY(f->player->status().error.isEmpty());
        QVERIFY(KeepAwake::held());
        QCOMPARE(notices.count(), 1);
    }

    // With the network down every streamed item fails: a few are tried in play order, then only
    // stored items are; with none stored the player stops and shows the error.
    void networkDown_data()
    {
        QTest::addColumn<QList<int>>("stored");
        QTest::addColumn<bool>("shuffle");
        QTest::addColumn<int>("playsAt"); // -1: stops
        QTest::addColumn<int>("notices");
        QTest::addColumn<bool>("unreadable"); // the stored items fail as well
        QTest::addColumn<bool>("removed");    // and leave the library after the queue is set
        QTest::newRow("a stored item plays") << QList<int>{4} << false << 4 << 1 << false << false;
        QTest::newRow("a stored item before the failures plays")
            << QList<int>{0} << false << 0 << 1 << false << false;
        QTest::newRow("nothing stored stops") << QList<int>{} << false << -1 << 2 << false << false;
        QTest::newRow("shuffled, a stored item plays")
            << QList<int>{2} << true << 2 << 1 << false << false;
        QTest::newRow("stored items that cannot be read stop")
            << QList<int>{4} << false << -1 << 2 << true << false;
        QTest::newRow("stored items removed by a sign-out stop")
            << QList<int>{4} << false << -1 << 2 << true << true;
    }
    void networkDown()
    {
        QFETCH(QList<int>, stored);
        QFETCH(bool, shuffle);
        QFETCH(int, playsAt);
        QFETCH(int, notices);
        QFETCH(bool, unreadable);
        QFETCH(bool, removed);
        const QStringList ids{"a", "b", "c", "d", "e"};
        for (int i : stored)
            f->offlineIds << ids[i];
        for (int i = 0; i < ids.size(); ++i)
            if (unreadable || !stored.contains(i))
                f->primary->failingItems << i;
        const int start = stored.contains(0) ? 1 : 0;
        f->setQueue(ids, start);
        if (removed)
            f->offlineIds.clear();
        awaitSync(f->player->setShuffle(shuffle));
        QSignalSpy noticeSpy(f->player.get(), &OrvantaPlayer::notice);
        QSignalSpy moves(f->primary, &audio::PlaybackEngine::currentIndexChanged);
        awaitSync(f->player->play());

        if (playsAt >= 0) {
            QTRY_VERIFY_WITH_TIMEOUT(f->player->status().playing
                                         && f->player->status().phase == PlayerStatus::Phase::Ready,
                                     10000);
            QCOMPARE(*f->primary->currentIndex(), playsAt);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(noticeSpy.count(), notices, 10000);
            QVERIFY(!f->player->status().playing);
            QCOMPARE(f->player->status().error, QStringLiteral("HTTP 404"));
            QVERIFY(!KeepAwake::held());
            QTest::qWait(2000); // it does not spin on through the queue
        }
        QCOMPARE(noticeSpy.count(), notices);
        QVERIFY2(moves.count() <= 3, qPrintable(QString::number(moves.count())));
        if (removed) { // what left the library is not opened again
            for (const auto &move : moves)
                QVERIFY(!stored.contains(move.at(0).value<std::optional<int>>().value_or(-1)));
        }
    }
};

QTEST_GUILESS_MAIN(TestFailures)
#include "tst_failures.moc"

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
        QTest::newRow("stream 404 before play") << "HTTP 404" << Moment::BeforePlay << 0;
        QTest::newRow("stored file removed before play")
            << "file not found" << Moment::BeforePlay << 0;
        QTest::newRow("reconnects used up mid-track")
            << "reconnects used up" << Moment::MidTrack << 0;
        QTest::newRow("decode error mid-track") << "invalid data" << Moment::MidTrack << 0;
        QTest::newRow("stream 404 during a blend") << "HTTP 404" << Moment::DuringBlend << 0;
        QTest::newRow("next item 404 at the boundary") << "HTTP 404" << Moment::AtBoundary << 1;
    }
    void failureIsPublished()
    {
        QFETCH(QString, message);
        QFETCH(Moment, moment);
        QFETCH(int, failedIndex);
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
};

QTEST_GUILESS_MAIN(TestFailures)
#include "tst_failures.moc"

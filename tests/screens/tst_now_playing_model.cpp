// The now-playing screen: the seek bar and the play modes.
#include "listening_fixture.h"
#include "screens/now_playing_model.h"

#include <QTest>

using namespace orvanta;
using namespace orvanta::testing::listening;
using namespace std::chrono_literals;
using testing::awaitSync;
using testing::Reply;

class NowPlayingModelTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ListeningFixture> f;

private Q_SLOTS:
    void init() { f = std::make_unique<ListeningFixture>(); }
    void cleanup() { f.reset(); }

    // Dragging moves the shown time only; letting go seeks once, to the rounded value.
    void seekBarSeeksOnRelease()
    {
        f->queue({"a", "b"});
        NowPlayingModel model;
        QCOMPARE(model.durationMs(), 180000);
        f->engine->calls.clear();
        model.drag(1000);
        model.drag(61234.4);
        model.drag(999999); // past the end: held at the end
        model.drag(95499.6);
        QVERIFY(model.dragging());
        QCOMPARE(model.shownMs(), 95499);
        QCOMPARE(model.elapsedText(), QStringLiteral("1:35"));
        f->engine->reachPosition(20s); // playback goes on under the thumb
        QCOMPARE(model.shownMs(), 95499);
        QVERIFY(!f->engine->calls.join(',').contains("seek"));

        model.release();
        QVERIFY(!model.dragging());
        QTRY_VERIFY(f->engine->calls.join(',').contains("seek"));
        QTest::qWait(50);
        QCOMPARE(f->engine->calls.filter("seek"), (QStringList{"seek 95500"}));
        model.release(); // nothing held: nothing sent
        QTest::qWait(50);
        QCOMPARE(f->engine->calls.filter("seek").size(), 1);
    }

    void seekBarWithoutALength()
    {
        QList<Track> tracks{track("a")};
        tracks[0].duration.reset();
        awaitSync(f->player->setQueue(tracks, 0));
        NowPlayingModel model;
        QCOMPARE(model.durationMs(), 0);
        model.drag(5000);
        QVERIFY(!model.dragging());
        QCOMPARE(model.elapsedText(), QStringLiteral("0:00"));
    }

    // The toggles show the player's modes and flip them.
    void modesFollowThePlayer()
    {
        f->queue({"a", "b"});
        awaitSync(f->player->setShuffle(true));
        awaitSync(f->player->setRepeatOne(true));
        NowPlayingModel model;
        QVERIFY(model.shuffle());
        QVERIFY(model.repeatOne());
        awaitSync(model.toggleShuffleTask());
        awaitSync(model.toggleRepeatTask());
        QVERIFY(!f->player->shuffleEnabled());
        QVERIFY(!f->player->repeatOne());
        QVERIFY(!model.shuffle());
        QVERIFY(!model.repeatOne());
    }
};

QTEST_GUILESS_MAIN(NowPlayingModelTest)
#include "tst_now_playing_model.moc"

// The queue screen: its current row and jumps.
#include "listening_fixture.h"
#include "screens/queue_model.h"
#include "store/offline.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvanta;
using namespace orvanta::testing::listening;
using namespace std::chrono_literals;
using testing::awaitSync;
using testing::Reply;

class QueueModelTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ListeningFixture> f;

private Q_SLOTS:
    void init() { f = std::make_unique<ListeningFixture>(); }
    void cleanup() { f.reset(); }

    // The current row moves with the player when a blend hands over to the next track.
    void queueFollowsABlendHandOver()
    {
        awaitSync(Offline::setMixMode(QStringLiteral("auto")));
        f->server.route("POST", "/api/mix/next",
                        Reply::json(200,
                                    R"({"transition":{"start_at":170,"crossfade_sec":0.4,)"
                                    R"("next_start_at":2.25,"playback_rate":1.0,"gain":1.0}})"));
        f->queue({"a", "b", "c"});
        QueueModel model;
        QCOMPARE(model.entries()->count(), 3);
        QCOMPARE(model.currentRow(), 0);
        awaitSync(f->player->play());
        f->engine->setDuration(180s);
        f->engine->reachPosition(170s);
        QTRY_VERIFY(f->secondary->calls.join(',').contains("loadOne"));
        QCOMPARE(model.currentRow(), 0); // still the outgoing track during the blend
        QSignalSpy moved(&model, &QueueModel::currentChanged);
        f->secondary->setPositionSilently(2650ms);
        QTRY_COMPARE(model.currentRow(), 1);
        QCOMPARE(model.currentId(), f->player->queue().at(1).id);
        QCOMPARE(moved.size(), 1);
    }

    // A track queued twice counts from its first row; a row jumps there and plays.
    void queueRowsAndJumps()
    {
        f->queue({"a", "b", "a", "c"}, 2);
        QueueModel model;
        QCOMPARE(model.currentRow(), 0); // the first row with the current id
        QCOMPARE(model.currentId(), f->player->queue().at(2).id);
        awaitSync(model.jumpTask(3));
        QTRY_COMPARE(f->player->currentItem()->trackId, QStringLiteral("c"));
        QCOMPARE(model.currentRow(), 3);
        QCOMPARE(f->engine->calls.last(), QStringLiteral("play"));
    }
};

QTEST_GUILESS_MAIN(QueueModelTest)
#include "tst_queue_model.moc"

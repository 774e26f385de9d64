// The favourites screen: it follows the store and plays in order or shuffled.
#include "listening_fixture.h"
#include "screens/favorites_model.h"

#include <QTest>

using namespace orvanta;
using namespace orvanta::testing::listening;
using namespace std::chrono_literals;
using testing::awaitSync;
using testing::Reply;

class FavoritesModelTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ListeningFixture> f;

private Q_SLOTS:
    void init() { f = std::make_unique<ListeningFixture>(); }
    void cleanup() { f.reset(); }

    // A heart pressed elsewhere removes the row at once; a refusal brings it back; a like the
    // service has taken adds it.
    void favouritesFollowTheStore()
    {
        f->server.route("GET", "/api/mobile/favorites", Reply::json(200, tracksBody({"t1", "t2"})));
        FavoritesModel favorites;
        awaitSync(favorites.reloadTask());
        QVERIFY(FavoritesStore::instance().loaded());
        QCOMPARE(idsIn(favorites.tracks()), (QStringList{"t1", "t2"}));

        f->server.route("POST", "/api/mobile/favorites", Reply::json(500, "{}"));
        auto refused = FavoritesStore::instance().toggle(QStringLiteral("t1"));
        QCOMPARE(idsIn(favorites.tracks()), (QStringList{"t2"})); // before any answer
        awaitSync(std::move(refused));
        QCOMPARE(idsIn(favorites.tracks()), (QStringList{"t1", "t2"}));

        f->server.route("POST", "/api/mobile/favorites", Reply::json(200, R"({"liked":true})"));
        f->server.route("GET", "/api/mobile/favorites",
                        Reply::json(200, tracksBody({"t3", "t1", "t2"})));
        awaitSync(FavoritesStore::instance().toggle(QStringLiteral("t3")));
        QTRY_COMPARE(idsIn(favorites.tracks()), (QStringList{"t3", "t1", "t2"}));
        QCOMPARE(favorites.state(), ScreenModel::State::Done);
    }

    // Before the store has loaded every loaded track shows, liked or not; a failed reload
    // does not ask the store to load.
    void favouritesBeforeTheStoreLoads()
    {
        f->server.route("GET", "/api/mobile/favorites", Reply::json(500, "{}"));
        FavoritesModel favorites;
        awaitSync(favorites.reloadTask());
        QCOMPARE(favorites.state(), ScreenModel::State::Failed);
        QCOMPARE(f->requestsTo("/api/mobile/favorites").size(), 1u);
        QVERIFY(!FavoritesStore::instance().loaded());
    }

    void favouritesPlayInOrderOrShuffled()
    {
        f->server.route("GET", "/api/mobile/favorites",
                        Reply::json(200, tracksBody({"t1", "t2", "t3"})));
        FavoritesModel favorites;
        awaitSync(favorites.reloadTask());
        awaitSync(favorites.shuffleAllTask());
        QVERIFY(f->player->shuffleEnabled());
        QCOMPARE(f->player->queue().size(), 3);
        awaitSync(favorites.playAllTask());
        QVERIFY(!f->player->shuffleEnabled());
        QTRY_COMPARE(f->player->currentItem()->trackId, QStringLiteral("t1"));
    }
};

QTEST_GUILESS_MAIN(FavoritesModelTest)
#include "tst_favorites_model.moc"

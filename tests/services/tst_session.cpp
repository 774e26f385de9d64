#include "api/api.h"
#include "api/favorites_store.h"
#include "await_sync.h"
#include "offline/offline_library.h"
#include "screen_fixture.h"
#include "services/navigation.h"
#include "services/root_bridge.h"
#include "services/session.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvanta;
using testing::awaitSync;
using testing::Reply;

namespace {

Track track(const QString &id)
{
    Track t;
    t.id = id;
    t.title = QStringLiteral("Title ") + id;
    t.artist = QStringLiteral("Artist");
    t.streamUrl = QStringLiteral("/api/mobile/stream/") + id;
    return t;
}

} // namespace

// What every change of account does to the process, whoever starts it.
class TestSession : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<testing::ScreenFixture> m_fixture;
    testing::MemoryCredentialStore *m_keychain = nullptr;

    // Signed in as "tok" with one liked and one stored track, the queue playing.
    void signedInAndPlaying()
    {
        auto &server = m_fixture->server;
        server.route(
            "GET", "/api/mobile/favorites",
            Reply::json(200, R"({"tracks":[{"id":"t1","title":"A","stream_url":"/s/t1"}]})"));
        server.routePrefix("GET", "/api/mobile/stream/", [](const testing::RecordedRequest &) {
            Reply reply;
            reply.body = "abc";
            return reply;
        });
        server.route("POST", "/api/mobile/auth/logout", Reply::json(204, ""));
        awaitSync(FavoritesStore::instance().load(true));
        QVERIFY(FavoritesStore::instance().contains(QStringLiteral("t1")));
        QVERIFY(awaitSync(OfflineLibrary::download(track("t1"))));
        auto *player = m_fixture->player.get();
        awaitSync(player->setQueue({track("t1"), track("t2")}, 0));
        awaitSync(player->play());
        QTRY_VERIFY(player->status().playing);
    }

    bool sessionEndedOnService() const
    {
        for (const auto &request : m_fixture->server.requests()) {
            if (request.method == "POST" && request.path == "/api/mobile/auth/logout")
                return request.header("Authorization").value_or("") == "Bearer tok";
        }
        return false;
    }

private Q_SLOTS:
    void init()
    {
        m_fixture = std::make_unique<testing::ScreenFixture>();
        m_keychain = &testing::installMemoryCredentialStore();
        awaitSync(Api::saveToken(QStringLiteral("tok")));
        awaitSync(OfflineLibrary::init());
    }
    void cleanup()
    {
        FavoritesStore::instance().clear();
        awaitSync(OfflineLibrary::clearAll());
        m_fixture.reset();
    }

    // The person's own sign-out: nothing of the account is left to play, show or send, and the
    // service is told the session is over.
    void signOutLeavesNothingOfTheAccount()
    {
        signedInAndPlaying();
        auto *player = m_fixture->player.get();
        QSignalSpy leaving(&Navigation::instance(), &Navigation::accountRequested);
        awaitSync(signOut(SignOutSteps::real()));

        QVERIFY(!player->status().playing);
        QVERIFY(player->queue().isEmpty());
        QVERIFY(!player->hasCurrentItem());
        QVERIFY(!Api::hasToken());
        QVERIFY(m_keychain->entries.empty());
        QCOMPARE(OfflineLibrary::downloaded()->size(), 0);
        QVERIFY(!FavoritesStore::instance().loaded());
        QCOMPARE(leaving.count(), 1);
        QCOMPARE(leaving.at(0).at(0).value<Navigation::Account>(), Navigation::Account::SignIn);
        QTRY_VERIFY(sessionEndedOnService());
    }

    // The service ended the session: the dead token goes too (the next start must not come up
    // signed in with it), and so do the likes and stored tracks; the music playing plays on
    // until the next sign-in, which empties the queue and loads the new account's likes.
    void expiredSessionThenAnotherAccount()
    {
        signedInAndPlaying();
        auto *player = m_fixture->player.get();
        awaitSync(signOut(SignOutSteps::afterExpiry()));
        QVERIFY(!Api::hasToken());
        QVERIFY(m_keychain->entries.empty());
        QVERIFY(!FavoritesStore::instance().loaded());
        QVERIFY(!FavoritesStore::instance().contains(QStringLiteral("t1")));
        QCOMPARE(OfflineLibrary::downloaded()->size(), 0);
        QVERIFY(player->status().playing);

        m_fixture->server.route(
            "GET", "/api/mobile/favorites",
            Reply::json(200, R"({"tracks":[{"id":"b1","title":"B","stream_url":"/s/b1"}]})"));
        awaitSync(Api::saveToken(QStringLiteral("tok-b")));
        // Told once the queue is gone, so what follows a sign-in (the schedule) starts afresh.
        QSignalSpy signedIn(&RootBridge::instance(), &RootBridge::signedIn);
        bool emptiedFirst = false;
        const auto told = connect(&RootBridge::instance(), &RootBridge::signedIn, this,
                                  [&] { emptiedFirst = player->queue().isEmpty(); });
        awaitSync(afterSignIn());
        disconnect(told);
        QCOMPARE(signedIn.size(), 1);
        QVERIFY(emptiedFirst);
        QVERIFY(player->queue().isEmpty());
        QVERIFY(!player->hasCurrentItem());
        QVERIFY(!player->status().playing);
        QVERIFY(FavoritesStore::instance().contains(QStringLiteral("b1")));
        QVERIFY(!FavoritesStore::instance().contains(QStringLiteral("t1")));
    }

    // A sign-in fetches the likes again even when a set is loaded: it may be another account's.
    void signInReloadsLoadedFavourites()
    {
        m_fixture->server.route(
            "GET", "/api/mobile/favorites",
            Reply::json(200, R"({"tracks":[{"id":"a1","title":"A","stream_url":"/s/a1"}]})"));
        awaitSync(FavoritesStore::instance().load());
        m_fixture->server.route(
            "GET", "/api/mobile/favorites",
            Reply::json(200, R"({"tracks":[{"id":"b1","title":"B","stream_url":"/s/b1"}]})"));
        awaitSync(afterSignIn());
        QVERIFY(FavoritesStore::instance().contains(QStringLiteral("b1")));
        QVERIFY(!FavoritesStore::instance().contains(QStringLiteral("a1")));
    }
};

QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"

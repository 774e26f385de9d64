/*
 * Runs the favorites store against a fake HTTP server inside the test process, checking what the
 * store holds, how many requests it sent and how often it signalled a change. A test normally
 * starts from a GET route that answers with "a" and "b", then replaces routes or delays replies to
 * stage failures and overlaps. The store is one shared instance that outlives each test, so it is
 * emptied during setup, while server and directories are new each time. An operation that is
 * started but not yet awaited lets a test look at the state before the answer is handled.
 */
#include "api/api.h"
#include "api/favorites_store.h"
#include "await_sync.h"
#include "fake_server.h"
#include "test_environment.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace orvanta;
using namespace std::chrono_literals;
using testing::awaitSync;
using testing::FakeServer;
using testing::Reply;

namespace {

// Builds the answer by hand: {"a"} gives {"tracks":[{"id":"a","title":"T","stream_url":"/s/a"}]}.
// The ids go in unescaped, so they must not contain quotes or backslashes.
std::string favoritesBody(std::initializer_list<const char *> ids)
{
    std::string body = R"({"tracks":[)";
    bool first = true;
    for (const char *id : ids) {
        body += std::string(first ? "" : ",") + R"({"id":")" + id
                + R"(","title":"T","stream_url":"/s/)" + id + "\"}";
        first = false;
    }
    return body + "]}";
}

// The delay holds the answer back on the server, which gives a test time to act while the toggle
// is still pending.
Reply liked(bool value, std::chrono::milliseconds delay = 0ms)
{
    auto reply = Reply::json(200, value ? R"({"liked":true})" : R"({"liked":false})");
    reply.delay = delay;
    return reply;
}

} // namespace

class TestFavoritesStore : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<testing::TempAppDirs> m_dirs;
    std::unique_ptr<FakeServer> m_server;
    FavoritesStore &store() { return FavoritesStore::instance(); }

    // Counts exact matches of method and path; each comparison adds 0 or 1. The server is new for
    // each test, so the count starts from zero there.
    std::size_t requestsTo(const std::string &method)
    {
        std::size_t n = 0;
        for (const auto &r : m_server->requests())
            n += r.method == method && r.path == "/api/mobile/favorites";
        return n;
    }

private Q_SLOTS:
    void init()
    {
        m_dirs = std::make_unique<testing::TempAppDirs>();
        testing::installMemoryCredentialStore();
        m_server = std::make_unique<FakeServer>();
        Api::setOrigin(QUrl(m_server->origin()));
        awaitSync(Offline::init());
        // Without this, a set loaded by the previous test would still count as loaded, and an
        // unforced load() would send no request.
        store().clear();
        m_server->route("GET", "/api/mobile/favorites",
                        Reply::json(200, favoritesBody({"a", "b"})));
    }
    void cleanup()
    {
        m_server.reset();
        m_dirs.reset();
    }

    void loadFillsOnceUnlessForced()
    {
        QSignalSpy changed(&store(), &FavoritesStore::changed);
        awaitSync(store().load());
        QVERIFY(store().loaded());
        QVERIFY(store().contains("a") && store().contains("b") && !store().contains("c"));
        QCOMPARE(changed.count(), 1);

        // A second plain load is answered from the loaded set, so the GET count stays at 1.
        awaitSync(store().load());
        QCOMPARE(requestsTo("GET"), 1u);
        // The new answer holds only "c". That "a" is gone afterwards shows that a forced load
        // replaces the set and does not merge into it.
        m_server->route("GET", "/api/mobile/favorites", Reply::json(200, favoritesBody({"c"})));
        awaitSync(store().load(true));
        QCOMPARE(requestsTo("GET"), 2u);
        QVERIFY(store().contains("c") && !store().contains("a"));
    }

    void failedLoadChangesNothing_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("server error, no cache") << 500;
        QTest::newRow("session expired") << 401;
    }
    void failedLoadChangesNothing()
    {
        QFETCH(int, status);
        // A set loaded before, and no cached copy to fall back on.
        awaitSync(store().load());
        // The removal succeeds only if the file exists, so this also proves that the first load
        // wrote a cached copy.
        QVERIFY(QFile::remove(*Offline::jsonFile("favorites")));
        m_server->route("GET", "/api/mobile/favorites", Reply::json(status, "{}"));
        // Created after the first load, so the signal from that load is not counted.
        QSignalSpy changed(&store(), &FavoritesStore::changed);
        awaitSync(store().load(true));
        // Two GETs prove the forced load did reach the server; otherwise an unchanged set would
        // say nothing about failure handling.
        QCOMPARE(requestsTo("GET"), 2u);
        QCOMPARE(changed.count(), 0);
        QVERIFY(store().loaded());
        QVERIFY(store().contains("a") && store().contains("b"));
    }

    // One notification belongs to the immediate flip and a second to the correction, if one is
    // needed. For "like, disagreed" the state goes false, true, false, which makes 2; an agreeing
    // answer changes nothing more, which leaves 1.
    void toggleFollowsTheAnswer_data()
    {
        QTest::addColumn<bool>("likedBefore");
        QTest::addColumn<int>("answer"); // 1 liked, 0 not liked, -1 failure
        QTest::addColumn<bool>("likedAfter");
        QTest::addColumn<int>("notifications");
        QTest::newRow("like, agreed") << false << 1 << true << 1;
        QTest::newRow("like, disagreed") << false << 0 << false << 2;
        QTest::newRow("like, failed") << false << -1 << false << 2;
        QTest::newRow("unlike, agreed") << true << 0 << false << 1;
        QTest::newRow("unlike, failed") << true << -1 << true << 2;
    }
    void toggleFollowsTheAnswer()
    {
        QFETCH(bool, likedBefore);
        QFETCH(int, answer);
        QFETCH(bool, likedAfter);
        QFETCH(int, notifications);
        awaitSync(store().load());
        // The loaded set is "a" and "b", so "a" starts out liked and "z" does not.
        const QString id = likedBefore ? "a" : "z";
        m_server->route("POST", "/api/mobile/favorites",
                        answer < 0 ? Reply::json(500, "{}") : liked(answer == 1, 150ms));

        QSignalSpy changed(&store(), &FavoritesStore::changed);
        auto running = store().toggle(id);
        // The heart flips before the service answers.
        QCOMPARE(store().contains(id), !likedBefore);
        QCOMPARE(changed.count(), 1);
        awaitSync(std::move(running));
        QCOMPARE(store().contains(id), likedAfter);
        QCOMPARE(changed.count(), notifications);
    }

    void loadDuringToggleIsRespected()
    {
        awaitSync(store().load());
        // The GET route has no delay, so the load started below finishes well within these 300 ms.
        m_server->route("POST", "/api/mobile/favorites", liked(true, 300ms));
        auto toggling = store().toggle("z");
        QVERIFY(store().contains("z"));

        // The load lands first and knows nothing of "z"; the toggle's answer then adds it back.
        awaitSync(store().load(true));
        QVERIFY(!store().contains("z"));
        // Counts from after the load, so the one signal expected is the toggle's answer putting
        // "z" back.
        QSignalSpy changed(&store(), &FavoritesStore::changed);
        awaitSync(std::move(toggling));
        QVERIFY(store().contains("z"));
        QCOMPARE(changed.count(), 1);
    }

    // Likes belong to the session that asked: an answer that lands after a sign-out (and the
    // next account's sign-in) changes nothing and notifies nobody.
    void answersOfAnEndedSessionAreDropped_data()
    {
        QTest::addColumn<bool>("toggle");
        QTest::newRow("load") << false;
        QTest::newRow("toggle") << true;
    }
    void answersOfAnEndedSessionAreDropped()
    {
        QFETCH(bool, toggle);
        awaitSync(Api::saveToken(QStringLiteral("tok-a")));
        // The 400 ms leave time for the sign-out, the clearing and the next sign-in before either
        // answer arrives.
        auto slow = Reply::json(200, favoritesBody({"a"}));
        slow.delay = 400ms;
        m_server->route("GET", "/api/mobile/favorites", slow);
        m_server->route("POST", "/api/mobile/favorites", liked(true, 400ms));
        auto running = toggle ? store().toggle("z") : store().load(true);

        awaitSync(Api::logout());
        store().clear();
        awaitSync(Api::saveToken(QStringLiteral("tok-b")));
        // Starts after clear() and the new sign-in, so that only a signal caused by the late
        // answer could be counted.
        QSignalSpy changed(&store(), &FavoritesStore::changed);
        awaitSync(std::move(running));
        QCOMPARE(changed.count(), 0);
        QVERIFY(!store().loaded());
        QVERIFY(!store().contains("a") && !store().contains("z"));
    }

    void clearForgetsEverything()
    {
        awaitSync(store().load());
        store().clear();
        QVERIFY(!store().loaded());
        QVERIFY(!store().contains("a"));
        awaitSync(store().load());
        // The second GET shows that clear() also resets the loaded state; without it the second
        // load() would send nothing.
        QCOMPARE(requestsTo("GET"), 2u);
    }
};

QTEST_GUILESS_MAIN(TestFavoritesStore)
#include "tst_favorites_store.moc"

/*
 * Tests the Api request functions and the Offline answer cache against a fake HTTP server inside
 * the test process. Api keeps its origin and token in static state, so init() rebuilds the
 * directories, credential store, server and session before each case. Most cases register a reply,
 * run a coroutine to its end with awaitSync and then check three things: the value or exception,
 * the requests the server recorded, and what was left in the cache or the credential store. Cases
 * with a _data function run once for each row of their table.
 */
#include "api/api.h"
#include "await_sync.h"
#include "fake_server.h"
#include "log_capture.h"
#include "store/preferences.h"
#include "test_environment.h"

#include <QCoroTask>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <functional>
#include <map>

using namespace orvanta;
using namespace std::chrono_literals;
using testing::FakeServer;
using testing::Reply;

namespace {

using Items = std::vector<int>;

// Throws a JSON exception when "items" is missing or has another type; the "200 without list" row
// depends on that.
Items readItems(const nlohmann::json &object)
{
    return object.at("items").get<Items>();
}

// The fields are the path, the time limit, the cache name and the message for a failure without a
// cached answer. Tests repeat the path, the name and the message literally, so they have to change
// together.
Api::CachedCall homeCall(std::chrono::milliseconds limit = 5s)
{
    return {QStringLiteral("/api/mobile/home"), limit, QStringLiteral("home"),
            QStringLiteral("Не удалось загрузить главную")};
}

} // namespace

class TestApiCore : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<testing::TempAppDirs> m_dirs;
    std::unique_ptr<FakeServer> m_server;
    // Not owned: it points at the store installed by init() and lets tests inspect entries or make
    // the store unreachable.
    testing::MemoryCredentialStore *m_keychain = nullptr;

    QByteArray cacheFile(const QString &name)
    {
        // A missing file reads as an empty array, which is how tests express that nothing was
        // cached. The bytes are compared as stored, without parsing.
        QFile file(*Offline::jsonFile(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private Q_SLOTS:
    void init()
    {
        // The directories come first because the cache writes below them. The server must exist
        // before its origin can be set, and the token is cleared because one saved by an earlier
        // case would otherwise remain.
        m_dirs = std::make_unique<testing::TempAppDirs>();
        m_keychain = &testing::installMemoryCredentialStore();
        m_server = std::make_unique<FakeServer>();
        Api::setOrigin(QUrl(m_server->origin()));
        testing::awaitSync(Api::saveToken(std::nullopt));
        testing::awaitSync(Offline::init());
    }
    void cleanup()
    {
        // The server goes before the directories, so no further answer can arrive while they are
        // being removed.
        m_server.reset();
        m_dirs.reset();
    }

    void headersFollowTheToken()
    {
        // The same call is made twice, first signed out and then signed in, so the two recorded
        // requests differ only in what the token adds.
        m_server->route("GET", "/api/mobile/home", Reply::json(200, R"({"items":[]})"));
        testing::awaitSync(Api::fetchCached(homeCall(), readItems));
        testing::awaitSync(Api::saveToken(QStringLiteral("secret-token")));
        testing::awaitSync(Api::fetchCached(homeCall(), readItems));

        const auto requests = m_server->requests();
        QCOMPARE(requests.size(), 2u);
        QCOMPARE(requests[0].header("Content-Type").value_or(""), std::string("application/json"));
        QVERIFY(!requests[0].header("Authorization"));
        QCOMPARE(requests[1].header("Authorization").value_or(""),
                 std::string("Bearer secret-token"));
        const auto names = requests[1].headerNames();
        const auto type = std::find(names.begin(), names.end(), "Content-Type");
        const auto auth = std::find(names.begin(), names.end(), "Authorization");
        // Checks the order of the two headers as sent. A missing Content-Type would give the end
        // iterator and fail here; Authorization was already found above.
        QVERIFY(type < auth);
    }

    void bodyNamesUtf8Charset()
    {
        m_server->route("PATCH", "/api/mobile/playlists/7", Reply::json(204, ""));
        QVERIFY(testing::awaitSync(Api::ok("PATCH", "/api/mobile/playlists/7",
                                           nlohmann::ordered_json{{"name", "Утро"}, {"a", 1}})));
        const auto request = m_server->requests().at(0);
        QCOMPARE(request.header("Content-Type").value_or(""),
                 std::string("application/json; charset=utf-8"));
        QCOMPARE(request.body, std::string(R"({"name":"Утро","a":1})"));
    }

    void absoluteAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("expected"); // "-" for none
        QTest::newRow("empty") << ""
                               << "-";
        QTest::newRow("https") << "https://cdn.example/c.png"
                               << "https://cdn.example/c.png";
        QTest::newRow("http") << "http://cdn.example/c.png"
                              << "http://cdn.example/c.png";
        QTest::newRow("relative") << "/covers/1.png"
                                  << "ORIGIN/covers/1.png";
        QTest::newRow("upper-case scheme is not a full address") << "HTTP://x"
                                                                 << "ORIGINHTTP://x";
    }
    void absoluteAddresses()
    {
        QFETCH(QString, address);
        QFETCH(QString, expected);
        const auto result = Api::absolute(address);
        if (expected == "-")
            QVERIFY(!result);
        else
            QCOMPARE(result.value_or("none"), QString(expected).replace("ORIGIN", Api::origin()));
    }

    void idBecomesOnePathSegment()
    {
        // The separators "/", "?" and "#" must be escaped, or an id could reach another path or
        // start a query. Each Cyrillic letter takes two UTF-8 bytes, so the four letters below
        // become eight escapes. Three dots are an ordinary name and pass unchanged.
        QCOMPARE(Api::segment("a/b c?d#e"), QStringLiteral("a%2Fb%20c%3Fd%23e"));
        QCOMPARE(Api::segment(QStringLiteral("джаз")), QStringLiteral("%D0%B4%D0%B6%D0%B0%D0%B7"));
        QCOMPARE(Api::segment("..."), QStringLiteral("..."));
    }

    // Qt drops dot segments before sending (DELETE /api/mobile/playlists/.. would reach
    // /api/mobile), so such ids never become a request.
    void idThatIsNoSegmentIsRefusedUnsent_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("call");
        // Three ids times six calls give 18 rows, each named after its call and its id.
        for (const char *id : {"", ".", ".."}) {
            for (const char *call :
                 {"playlist", "rename", "delete", "reorder", "removeTrack", "addTrack"})
                QTest::addRow("%s \"%s\"", call, id) << QString::fromLatin1(id) << call;
        }
    }
    void idThatIsNoSegmentIsRefusedUnsent()
    {
        QFETCH(QString, id);
        QFETCH(QString, call);
        testing::awaitSync(Api::saveToken(QStringLiteral("secret-token")));
        // Each method answers any path with success, so a request that slipped out would both be
        // counted and make an edit return true.
        m_server->routePrefix("DELETE", "/", [](const auto &) { return Reply::json(204, ""); });
        m_server->routePrefix("PATCH", "/", [](const auto &) { return Reply::json(204, ""); });
        m_server->routePrefix("POST", "/", [](const auto &) { return Reply::json(204, ""); });
        m_server->routePrefix("GET", "/", [](const auto &) { return Reply::json(200, "{}"); });

        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, Api::segment(id));
        // Reading reports a bad id by an exception, while the five edits return false like any
        // other failed edit.
        if (call == "playlist") {
            QVERIFY_THROWS_EXCEPTION(InvalidId, testing::awaitSync(Api::playlist(id)));
        } else {
            const std::map<QString, std::function<QCoro::Task<bool>(QString)>> edits{
                {"rename", [](QString i) { return Api::renamePlaylist(i, "x"); }},
                {"delete", [](QString i) { return Api::deletePlaylist(i); }},
                {"reorder", [](QString i) { return Api::reorderPlaylist(i, {"t1"}); }},
                {"removeTrack", [](QString i) { return Api::removeTrackFromPlaylist(i, "t1"); }},
                {"addTrack", [](QString i) { return Api::addTrackToPlaylist(i, "t1"); }},
            };
            const bool done = testing::awaitSync(edits.at(call)(id));
            QVERIFY(!done);
        }
        // The result alone would not show that nothing was sent; the count does.
        QCOMPARE(m_server->requestCount(), std::size_t(0));
    }

    void cachedFetch_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("cachePresent");
        QTest::addColumn<QString>("outcome"); // "fresh", "cached", "message", "expired", "type"
        // Only a 200 with a JSON object that the reader accepts is fresh. Other answers give the
        // cached value, or the call's message if there is none, apart from the two rows whose
        // outcomes are "type" and "expired".
        QTest::newRow("200 object") << 200 << QByteArray(R"({"items":[1,2]})") << true << "fresh";
        QTest::newRow("200 array, cache") << 200 << QByteArray("[1]") << true << "cached";
        QTest::newRow("200 array, no cache") << 200 << QByteArray("[1]") << false << "message";
        // The byte 0xff cannot occur in UTF-8, so this body is unreadable although its JSON
        // structure looks complete.
        QTest::newRow("200 invalid utf-8, cache")
            << 200 << QByteArray("{\"items\":\"\xff\"}") << true << "cached";
        // The body is a valid object, so the reader runs and throws. Its exception reaches the
        // caller instead of being covered by the cache, and the old file must survive, which means
        // that an answer may be stored only after it has been read.
        QTest::newRow("200 without list") << 200 << QByteArray(R"({"other":1})") << true << "type";
        // A cached answer must not hide that the session has ended.
        QTest::newRow("401 with cache") << 401 << QByteArray("{}") << true << "expired";
        QTest::newRow("500 with cache") << 500 << QByteArray("{}") << true << "cached";
        QTest::newRow("500 without cache") << 500 << QByteArray("{}") << false << "message";
        QTest::newRow("304 with cache") << 304 << QByteArray() << true << "cached";
    }
    void cachedFetch()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, cachePresent);
        QFETCH(QString, outcome);

        const QByteArray cached = R"({"items":[9]})";
        // The cached value is 9 and the server sends 1 and 2, so the result shows where it came
        // from.
        if (cachePresent)
            testing::awaitSync(Offline::saveJson("home", cached));
        m_server->route("GET", "/api/mobile/home", Reply::json(status, body.toStdString()));

        auto fetch = [] { return testing::awaitSync(Api::fetchCached(homeCall(), readItems)); };
        // Returns early, because the check at the end expects the cache to be unchanged, while a
        // fresh answer replaces it byte for byte.
        if (outcome == "fresh") {
            QCOMPARE(fetch(), (Items{1, 2}));
            QCOMPARE(cacheFile("home"), body);
            return;
        }
        if (outcome == "cached") {
            QCOMPARE(fetch(), (Items{9}));
        } else if (outcome == "message") {
            // Caught by hand because the text has to be checked too, not only the type of the
            // exception.
            try {
                fetch();
                QFAIL("no failure raised");
            } catch (const ApiFailure &failure) {
                QCOMPARE(failure.message(), QStringLiteral("Не удалось загрузить главную"));
            }
        } else if (outcome == "expired") {
            QVERIFY_THROWS_EXCEPTION(SessionExpired, fetch());
        } else if (outcome == "type") {
            QVERIFY_THROWS_EXCEPTION(nlohmann::json::exception, fetch());
        }
        // The cache is never touched by a failed or unread answer.
        QCOMPARE(cacheFile("home"), cachePresent ? cached : QByteArray());
    }

    void networkDownFallsBackToCache()
    {
        // The server is destroyed when the lambda returns, which leaves a port number that nothing
        // listens on.
        const int deadPort = [] {
            FakeServer gone;
            return gone.port();
        }();
        Api::setOrigin(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(deadPort)));
        // The same failing call is made without and with a cached answer: first it throws, then it
        // gives the stored 5.
        QVERIFY_THROWS_EXCEPTION(ApiFailure,
                                 testing::awaitSync(Api::fetchCached(homeCall(), readItems)));
        testing::awaitSync(Offline::saveJson("home", R"({"items":[5]})"));
        QCOMPARE(testing::awaitSync(Api::fetchCached(homeCall(), readItems)), Items{5});
    }

    void timeLimitCoversTheWholeExchangeAndLateAnswerIsIgnored()
    {
        testing::awaitSync(Offline::saveJson("home", R"({"items":[5]})"));
        auto slow = Reply::json(200, R"({"items":[1]})");
        // The answer takes 800 ms and the limit is 300 ms. The call ends at about 300, and the 900
        // ms wait below reaches about 1200, well past the late arrival.
        slow.delay = 800ms;
        m_server->route("GET", "/api/mobile/home", slow);

        QCOMPARE(testing::awaitSync(Api::fetchCached(homeCall(300ms), readItems)), Items{5});
        // Let the late answer arrive: nothing may change or crash.
        QTest::qWait(900);
        QCOMPARE(cacheFile("home"), QByteArray(R"({"items":[5]})"));
    }

    void trickleCannotOutliveTheTimeLimit()
    {
        // Each redirect hop is fast, but the chain as a whole is not.
        auto hop = Reply::json(302, "");
        // The address redirects to itself, so only the time limit or a limit on redirects can end
        // the chain.
        hop.headers.push_back({"Location", "/api/mobile/home"});
        hop.delay = 100ms;
        m_server->route("GET", "/api/mobile/home", hop);
        QVERIFY_THROWS_EXCEPTION(ApiFailure,
                                 testing::awaitSync(Api::fetchCached(homeCall(250ms), readItems)));
        // With 100 ms per hop, requests go out at about 0, 100 and 200 ms, and the 250 ms limit
        // falls before a fourth. A limit that started again at each hop would let the count grow
        // further.
        QVERIFY(m_server->requestCount() <= 3);
    }

    void uncachedFetch_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("200") << 200 << "ok";
        QTest::newRow("401") << 401 << "expired";
        QTest::newRow("500") << 500 << "message";
        // Status 0 is this table's mark for a dropped connection, not a status that is sent.
        QTest::newRow("network") << 0 << "network";
    }
    void uncachedFetch()
    {
        QFETCH(int, status);
        QFETCH(QString, outcome);
        if (status == 0) {
            auto drop = Reply();
            drop.dropConnection = true;
            m_server->route("GET", "/api/mobile/search", drop);
        } else {
            // The route is registered without the query that the call adds, so the fake server
            // matches on the path alone.
            m_server->route("GET", "/api/mobile/search", Reply::json(status, R"({"items":[3]})"));
        }
        auto fetch = [] {
            return testing::awaitSync(Api::fetchUncached(
                "/api/mobile/search?q=x", 5s, QStringLiteral("Ошибка поиска"), readItems));
        };
        // With no cache to fall back on, the caller can tell a broken connection (NetworkError)
        // from an unwelcome status (ApiFailure) and from the end of the session.
        if (outcome == "ok")
            QCOMPARE(fetch(), Items{3});
        else if (outcome == "expired")
            QVERIFY_THROWS_EXCEPTION(SessionExpired, fetch());
        else if (outcome == "message")
            QVERIFY_THROWS_EXCEPTION(ApiFailure, fetch());
        else
            QVERIFY_THROWS_EXCEPTION(NetworkError, fetch());
    }

    // A failed exchange leaves one line naming method, path and what went wrong, and nothing
    // of the token or of the query (which holds what the user typed).
    void failedRequestLogsOneLineWithoutSecrets_data()
    {
        QTest::addColumn<QString>("failure"); // "status", "time limit", "dropped", "no server"
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says");
        // An empty "says" means that a successful request must log nothing.
        QTest::newRow("answered 200") << "status" << 200 << "";
        QTest::newRow("answered 500") << "status" << 500 << "answered 500 after";
        QTest::newRow("answered 401") << "status" << 401 << "answered 401 after";
        QTest::newRow("time limit") << "time limit" << 0 << "time limit reached";
        QTest::newRow("connection dropped") << "dropped" << 0 << "failed after";
        QTest::newRow("no server") << "no server" << 0 << "failed after";
    }
    void failedRequestLogsOneLineWithoutSecrets()
    {
        QFETCH(QString, failure);
        QFETCH(int, status);
        QFETCH(QString, says);
        const QString token = QStringLiteral("tok-7f3a9c");
        testing::awaitSync(Api::saveToken(token));
        Reply reply = Reply::json(status, R"({"items":[3]})");
        reply.dropConnection = failure == "dropped";
        // Twice the 300 ms limit of the call below, so the limit is certain to strike first.
        if (failure == "time limit")
            reply.delay = 600ms;
        m_server->route("GET", "/api/mobile/search", reply);
        if (failure == "no server") {
            const int deadPort = [] {
                FakeServer gone;
                return gone.port();
            }();
            Api::setOrigin(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(deadPort)));
        }

        // Capturing starts after the token is saved and the server prepared, so lines from the
        // setup are not counted.
        testing::LogCapture log;
        // The exception is swallowed on purpose: other cases check its type, here only the log
        // matters.
        try {
            testing::awaitSync(Api::fetchUncached("/api/mobile/search?q=venue+secrets", 300ms,
                                                  QStringLiteral("Ошибка поиска"), readItems));
        } catch (const std::exception &) {
        }

        const QStringList lines = log.lines();
        if (says.isEmpty()) {
            QCOMPARE(lines, QStringList());
            return;
        }
        QCOMPARE(lines.size(), 1);
        const QString &line = lines.first();
        // The space right after the path shows that the query was cut off and not just shortened.
        QVERIFY2(line.startsWith("orvanta.api: GET /api/mobile/search "), qPrintable(line));
        QVERIFY2(line.contains(says) && line.contains(" ms"), qPrintable(line));
        // The token and the search words are distinctive strings, so finding either in the line
        // means that it leaked from the request.
        QVERIFY2(!line.contains(token) && !line.contains("Bearer"), qPrintable(line));
        QVERIFY2(!line.contains("secrets") && !line.contains("q="), qPrintable(line));
    }

    void okFollowsTheStatus_data()
    {
        QTest::addColumn<int>("status"); // 0: connection dropped
        QTest::addColumn<bool>("expected");
        // The whole range from 200 to 299 counts as success, shown by both ends; 304 lies outside
        // it and is a failure.
        QTest::newRow("200") << 200 << true;
        QTest::newRow("204") << 204 << true;
        QTest::newRow("299") << 299 << true;
        QTest::newRow("304") << 304 << false;
        QTest::newRow("401") << 401 << false;
        QTest::newRow("500") << 500 << false;
        QTest::newRow("network error") << 0 << false;
    }
    void okFollowsTheStatus()
    {
        QFETCH(int, status);
        QFETCH(bool, expected);
        Reply reply = Reply::json(status, "");
        // Status 0 again marks the row whose connection is dropped, and the failure must come back
        // as false and not as an exception.
        reply.dropConnection = status == 0;
        m_server->route("DELETE", "/api/mobile/playlists/1", reply);
        QCOMPARE(testing::awaitSync(Api::ok("DELETE", "/api/mobile/playlists/1")), expected);
    }

    void bodyCutShortIsNotAnAnswer()
    {
        auto cut = Reply::json(200, R"({"items":[1,2,3,4,5,6,7,8,9]})");
        // The connection ends before the announced body is complete. Status 200 is not enough
        // then: the call has to fall back to the stored 5.
        cut.dropAfterBytes = 10;
        m_server->route("GET", "/api/mobile/home", cut);
        testing::awaitSync(Offline::saveJson("home", R"({"items":[5]})"));
        QCOMPARE(testing::awaitSync(Api::fetchCached(homeCall(), readItems)), Items{5});
    }

    void tokenIsNeverSentToAnotherHost()
    {
        // A second server on another port stands for a foreign host. The first redirect leads
        // there, the second stays on the service's own origin.
        FakeServer elsewhere;
        elsewhere.route("GET", "/landing", Reply::json(200, R"({"items":[4]})"));
        auto redirect = Reply::json(302, "");
        redirect.headers.push_back({"Location", elsewhere.origin().toStdString() + "/landing"});
        m_server->route("GET", "/api/mobile/home", redirect);
        m_server->route("GET", "/same-origin", Reply::json(200, R"({"items":[6]})"));
        auto local = Reply::json(307, "");
        local.headers.push_back({"Location", "/same-origin"});
        m_server->route("GET", "/api/mobile/favorites", local);

        testing::awaitSync(Api::saveToken(QStringLiteral("secret-token")));
        // The foreign answer is still used, so the redirect is followed; what must be missing is
        // the token, checked below.
        QCOMPARE(testing::awaitSync(Api::fetchCached(homeCall(), readItems)), Items{4});
        Api::CachedCall favorites{"/api/mobile/favorites", 5s, "favorites", "x"};
        QCOMPARE(testing::awaitSync(Api::fetchCached(favorites, readItems)), Items{6});

        QCOMPARE(elsewhere.requestCount(), 1u);
        QVERIFY(!elsewhere.requests()[0].header("Authorization"));
        // Covers the two original requests and the one redirected within the origin, so a local
        // redirect must keep the token.
        for (const auto &request : m_server->requests())
            QCOMPARE(request.header("Authorization").value_or(""),
                     std::string("Bearer secret-token"));
        // The scheme belongs to the comparison: the same host and port under https is not the
        // service's address.
        QVERIFY(!Api::isServiceUrl(QUrl(Api::origin().replace("http:", "https:"))));
    }

    void legacyTokenMovesToSecureStore()
    {
        // Puts the token where loadToken() looks for an older one. After loading it must be in
        // memory and in the credential store, and the plain copy in the preferences must be gone.
        Preferences::setValue(PrefKey::token, QStringLiteral("legacy-token"));
        testing::awaitSync(Api::loadToken());
        QCOMPARE(Api::token().value_or(""), QStringLiteral("legacy-token"));
        QCOMPARE(m_keychain->entries[PrefKey::token], QStringLiteral("legacy-token"));
        QVERIFY(!Preferences::contains(PrefKey::token));
    }

    void emptyStoredTokenIsNoSession()
    {
        // The entry exists but holds nothing. It must count as signed out, or requests would carry
        // a Bearer header without a token.
        m_keychain->entries[PrefKey::token] = QString();
        testing::awaitSync(Api::loadToken());
        QVERIFY(!Api::hasToken());
        const auto headers = Api::headers(Api::url("/api/mobile/home"));
        QVERIFY(std::none_of(headers.begin(), headers.end(),
                             [](const auto &header) { return header.first == "Authorization"; }));
    }

    void unreachableSecureStoreKeepsTokenInMemoryOnly()
    {
        // Saving must still succeed for the running process when the store fails, without falling
        // back to a file.
        m_keychain->reachable = false;
        testing::awaitSync(Api::saveToken(QStringLiteral("memory-only-token")));
        QCOMPARE(Api::token().value_or(""), QStringLiteral("memory-only-token"));
        m_server->route("GET", "/api/mobile/home", Reply::json(200, R"({"items":[1]})"));
        // Leaves a cached answer on disk, so the scan below has a file to read and cannot pass
        // merely because the folder is empty.
        testing::awaitSync(Api::fetchCached(homeCall(), readItems));

        // Nothing under the application's directories holds the token.
        QDirIterator it(m_dirs->root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        int files = 0;
        // Hidden files and subfolders are searched as well, so the check does not depend on
        // knowing where a token might be written.
        while (it.hasNext()) {
            QFile file(it.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(!file.readAll().contains("memory-only-token"), qPrintable(file.fileName()));
            ++files;
        }
        QVERIFY(files >= 1); // the response cache at least
    }

    void logoutForgetsTheToken()
    {
        testing::awaitSync(Api::saveToken(QStringLiteral("t")));
        testing::awaitSync(Api::saveToken(std::nullopt));
        QVERIFY(!Api::hasToken());
        // The entry has to be removed, not overwritten with an empty value.
        QVERIFY(m_keychain->entries.empty());
    }

    // Signing out ends the session on the service too, with the token it had; the token is
    // gone from memory and the keychain whether or not the service answers.
    void logoutEndsTheSessionOnTheService_data()
    {
        QTest::addColumn<bool>("reachable");
        QTest::newRow("service answers") << true;
        QTest::newRow("service unreachable") << false;
    }
    void logoutEndsTheSessionOnTheService()
    {
        QFETCH(bool, reachable);
        m_server->route("POST", "/api/mobile/auth/logout", Reply::json(204, ""));
        testing::awaitSync(Api::saveToken(QStringLiteral("tok-a")));
        // Stops the server only after the sign-in, so the logout request meets a closed port.
        if (!reachable)
            m_server.reset();
        testing::awaitSync(Api::logout());
        // Checked in both rows: signing out locally must not depend on the network.
        QVERIFY(!Api::hasToken());
        QVERIFY(m_keychain->entries.empty());
        if (!reachable)
            return;
        // Polls, because the request may reach the server only after logout() has returned.
        QTRY_COMPARE(m_server->requests().size(), 1u);
        const auto request = m_server->requests().front();
        QCOMPARE(request.method, std::string("POST"));
        QCOMPARE(request.path, std::string("/api/mobile/auth/logout"));
        // The token is already forgotten locally by now, so logout() has to take it for this
        // request before clearing it.
        QCOMPARE(request.header("Authorization").value_or(""), std::string("Bearer tok-a"));
    }

    // An answer belongs to the session that asked for it: one that lands after a sign-out or
    // another sign-in is neither handed back nor cached, and a late 401 does not end the new
    // session.
    void answerOfAnEndedSessionIsDropped_data()
    {
        QTest::addColumn<bool>("cached");
        QTest::addColumn<int>("status");
        QTest::newRow("cached read, 200") << true << 200;
        QTest::newRow("cached read, 401") << true << 401;
        QTest::newRow("uncached read, 200") << false << 200;
        QTest::newRow("uncached read, 401") << false << 401;
    }
    void answerOfAnEndedSessionIsDropped()
    {
        QFETCH(bool, cached);
        QFETCH(int, status);
        testing::awaitSync(Api::saveToken(QStringLiteral("tok-a")));
        auto reply = Reply::json(status, R"({"items":[1]})");
        // Keeps the answer back long enough for the token to change while the request is still
        // under way.
        reply.delay = 400ms;
        m_server->route("GET", "/api/mobile/home", reply);
        // A QCoro task runs at once up to its first suspension, so this request belongs to tok-a
        // although it is awaited only after tok-b has been saved.
        auto late = cached ? Api::fetchCached(homeCall(), readItems)
                           : Api::fetchUncached(QStringLiteral("/api/mobile/home"), 5s,
                                                QStringLiteral("x"), readItems);
        testing::awaitSync(Api::saveToken(QStringLiteral("tok-b")));
        // Both statuses must give SessionChanged. For the 401 rows that matters most:
        // SessionExpired would sign out the session that has just begun.
        QVERIFY_THROWS_EXCEPTION(SessionChanged, testing::awaitSync(std::move(late)));

        // The new session's own request fails: nothing of the old one to fall back on.
        m_server->route("GET", "/api/mobile/home", Reply::json(500, "{}"));
        QVERIFY_THROWS_EXCEPTION(ApiFailure,
                                 testing::awaitSync(Api::fetchCached(homeCall(), readItems)));
    }

    // Cached answers are kept per session: another account never reads them, the same session
    // (after a restart, say) does.
    void cacheBelongsToTheSession()
    {
        m_server->route("GET", "/api/mobile/home", Reply::json(200, R"({"items":[1]})"));
        testing::awaitSync(Api::saveToken(QStringLiteral("tok-a")));
        testing::awaitSync(Api::fetchCached(homeCall(), readItems));

        // Replaces the earlier route, so from here on only the cache can supply a value.
        m_server->route("GET", "/api/mobile/home", Reply::json(500, "{}"));
        testing::awaitSync(Api::saveToken(QStringLiteral("tok-b")));
        // A shared cache would return the 1 stored under tok-a; the exception shows that tok-b
        // found nothing.
        QVERIFY_THROWS_EXCEPTION(ApiFailure,
                                 testing::awaitSync(Api::fetchCached(homeCall(), readItems)));
        // Returning to the first token finds its answer again, so changing sessions hides cached
        // answers without deleting them.
        testing::awaitSync(Api::saveToken(QStringLiteral("tok-a")));
        QCOMPARE(testing::awaitSync(Api::fetchCached(homeCall(), readItems)), Items{1});
    }

    // Cache names that differ never share a file: ids are the service's, any text at all.
    void cacheNamesNeverShareAFile_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        // These two would meet if each unusual character were simply replaced by an underscore.
        QTest::newRow("underscore and dot") << "playlist_a_b"
                                            << "playlist_a.b";
        // The second name is what the first becomes if "." is written as _002e, its character
        // code. The escape character itself therefore has to be escaped too.
        QTest::newRow("an escape's own text") << "playlist_a.b"
                                              << "playlist_a_002eb";
        // Some file systems ignore case, so the file names must differ in more than upper and
        // lower case.
        QTest::newRow("case") << "playlist_A"
                              << "playlist_a";
        QTest::newRow("separators") << "playlist_a/b"
                                    << "playlist_a\\b";
        // Both are 301 characters long and equal in the first 300. That exceeds the usual limit of
        // 255 for a file name, and cutting the name short would make them collide.
        QTest::newRow("long, differing at the end")
            << QString(300, u'x') + u'1' << QString(300, u'x') + u'2';
    }
    void cacheNamesNeverShareAFile()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        testing::awaitSync(Offline::saveJson(first, R"({"items":[1]})"));
        // Reading the second name before it is saved shows a collision directly; reading the first
        // again after the second save shows an overwrite.
        QVERIFY(!Offline::readJson(second));
        testing::awaitSync(Offline::saveJson(second, R"({"items":[2]})"));
        QCOMPARE(readItems(*Offline::readJson(first)), Items{1});
        // Both files must lie in the same folder, so a "/" in a name may not create a subfolder.
        QCOMPARE(QFileInfo(*Offline::jsonFile(first)).dir().path(),
                 QFileInfo(*Offline::jsonFile(second)).dir().path());
    }
};

// Provides a core application whose event loop drives the requests, without needing a display.
QTEST_GUILESS_MAIN(TestApiCore)
#include "tst_api_core.moc"

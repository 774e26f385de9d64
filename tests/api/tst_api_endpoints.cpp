/*
 * Drives the Api calls for accounts, catalogue, search, playlist editing and mixing against a
 * FakeServer, checking the exact request sent and the value, message or exception that comes back.
 * A test registers a canned Reply for a method and path, runs the coroutine to its end with
 * awaitSync, then reads the recorded request. The token, the server origin and the offline cache
 * are reached through Api and Offline without an object, so init has to set them up anew before
 * each test or data row. Tests that need an unreachable service destroy the server or have it drop
 * the connection.
 */
#include "api/api.h"
#include "await_sync.h"
#include "fake_server.h"
#include "test_environment.h"

#include <QFile>
#include <QStringEncoder>
#include <QTest>
#include <functional>
#include <map>

using namespace orvanta;
using namespace std::chrono_literals;
using testing::awaitSync;
using testing::FakeServer;
using testing::Reply;

namespace {
// The stream_url is relative on purpose: catalogueReads expects it back with the server's origin
// in front. The text is spliced into larger JSON bodies, so it must stay one complete object.
const char *kTrack = R"({"id":"t1","title":"A","stream_url":"/api/mobile/stream/t1"})";
// The message of the ApiFailure a call raises; nothing when it succeeds.
template<typename T>
std::optional<QString> failureMessage(QCoro::Task<T> call)
{
    // The call's value is discarded, since callers only care whether it failed and with which
    // text. An exception that is not an ApiFailure passes through and fails the test.
    try {
        awaitSync(std::move(call));
    } catch (const ApiFailure &failure) {
        return failure.message();
    }
    return std::nullopt;
}

} // namespace

// Qt Test runs the private slots as tests and feeds each one the rows of the slot with the same
// name plus _data. It calls init and cleanup around every row, so routes and recorded requests
// never carry over between rows.
class TestApiEndpoints : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<testing::TempAppDirs> m_dirs;
    std::unique_ptr<FakeServer> m_server;

    // Returns the single request recorded since init made the server. It has to be called before a
    // test sends a second request, because any count but one aborts the whole run. qFatal is used
    // because QCOMPARE fails with a bare return, which does not compile in a function that returns
    // a value.
    testing::RecordedRequest onlyRequest()
    {
        const auto requests = m_server->requests();
        if (requests.size() != 1)
            qFatal("expected one request, got %zu", requests.size());
        return requests[0];
    }

private Q_SLOTS:
    void init()
    {
        // The temporary directories come first so that they are in place before Offline::init and
        // any cache write. The server must exist before setOrigin, as its address is known only
        // then.
        m_dirs = std::make_unique<testing::TempAppDirs>();
        testing::installMemoryCredentialStore();
        m_server = std::make_unique<FakeServer>();
        Api::setOrigin(QUrl(m_server->origin()));
        // Clears the token, so that a test starts signed out unless it saves one itself.
        awaitSync(Api::saveToken(std::nullopt));
        awaitSync(Offline::init());
    }
    void cleanup()
    {
        // Some tests have already destroyed the server to go offline; resetting an empty pointer
        // does nothing.
        m_server.reset();
        m_dirs.reset();
    }

    void accountRequestBytes()
    {
        // An old token is stored first so that the test can show two things: login does not send
        // it, and the new one replaces it.
        awaitSync(Api::saveToken(QStringLiteral("old-token")));
        m_server->route("POST", "/api/mobile/auth/login", Reply::json(200, R"({"token":"new"})"));
        // The e-mail and the code are expected trimmed, but the password keeps its outer spaces,
        // since they may be part of it. An empty result means success.
        QCOMPARE(awaitSync(Api::login("  user@venue.example ", " pass word ", QString(" 123456 "))),
                 std::nullopt);

        const auto request = onlyRequest();
        QCOMPARE(request.method, std::string("POST"));
        QCOMPARE(request.target, std::string("/api/mobile/auth/login"));
        QCOMPARE(request.body,
                 std::string(
                     R"({"email":"user@venue.example","password":" pass word ","code":"123456"})"));
        const auto names = request.headerNames();
        // Gives the position of a header in the order sent, or names.size() when it is absent.
        const auto at = [&](const char *name) {
            return std::find(names.begin(), names.end(), name) - names.begin();
        };
        // These three checks prove order and presence together. A missing Content-Type would sit
        // at names.size(), which is less than no other position, so the first check fails; the
        // last check does the same for X-Device-Name.
        QVERIFY(at("Content-Type") < at("X-Device-ID"));
        QVERIFY(at("X-Device-ID") < at("X-Device-Name"));
        QVERIFY(at("X-Device-Name") < static_cast<long>(names.size()));
        QVERIFY(request.header("X-Device-ID").value_or("").starts_with("app-"));
        // The device name travels percent-encoded, which keeps the header plain ASCII. A space
        // becomes %20 here, while the search query uses a plus sign.
        QCOMPARE(request.header("X-Device-Name").value_or(""),
                 std::string("%D0%9A%D0%BE%D0%BC%D0%BF%D1%8C%D1%8E%D1%82%D0%B5%D1%80%20Windows"));
        QVERIFY2(!request.header("Authorization"), "account requests never carry a token");
        QCOMPARE(Api::token().value_or(""), QStringLiteral("new"));
    }

    void blankCodeIsNotSent()
    {
        // A code of only spaces trims to nothing, and the key is then left out of the body rather
        // than sent as an empty string. The 401 answer also shows that the server's own error text
        // becomes the returned message.
        m_server->route("POST", "/api/mobile/auth/login",
                        Reply::json(401, R"({"error":"Неверный пароль"})"));
        QCOMPARE(awaitSync(Api::login("a@b.c", "pw", QString("   "))).value_or(""),
                 QStringLiteral("Неверный пароль"));
        QCOMPARE(onlyRequest().body, std::string(R"({"email":"a@b.c","password":"pw"})"));
    }

    void loginOutcomes_data()
    {
        QTest::addColumn<int>("status"); // 0: network down
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>(
            "expected"); // "" success, "2fa:<text>" code needed, else the message
        // The rows separate absent from malformed. A missing or null token on 200 gives the
        // server's error text or the general login message, while a token of the wrong type makes
        // the whole answer unreadable and gives the connection message.
        QTest::newRow("200 token") << 200 << QByteArray(R"({"token":"tok"})") << "";
        QTest::newRow("200 no token") << 200 << QByteArray(R"({})") << "Не удалось войти";
        QTest::newRow("200 null token with error")
            << 200 << QByteArray(R"({"token":null,"error":"Нет"})") << "Нет";
        QTest::newRow("200 token number")
            << 200 << QByteArray(R"({"token":5})") << "Нет связи с сервером. Проверьте интернет.";
        // Status 403 alone does not ask for a code; requires2fa must be true. The two rows further
        // down, without the flag and with it false, end as ordinary failures.
        QTest::newRow("403 2fa") << 403 << QByteArray(R"({"requires2fa":true})")
                                 << "2fa:Введите код из приложения-аутентификатора";
        QTest::newRow("403 2fa with error")
            << 403 << QByteArray(R"({"requires2fa":true,"error":"Неверный код"})")
            << "2fa:Неверный код";
        QTest::newRow("403 without flag")
            << 403 << QByteArray(R"({"error":"Доступ закрыт"})") << "Доступ закрыт";
        QTest::newRow("403 flag false")
            << 403 << QByteArray(R"({"requires2fa":false})") << "Не удалось войти";
        // A body that is not JSON, such as a proxy's error page, is reported like a lost
        // connection, since it did not come from the service in a readable form.
        QTest::newRow("proxy page") << 502 << QByteArray("<html>Bad gateway</html>")
                                    << "Нет связи с сервером. Проверьте интернет.";
        QTest::newRow("error of wrong type") << 400 << QByteArray(R"({"error":{"code":1}})")
                                             << "Нет связи с сервером. Проверьте интернет.";
        QTest::newRow("network down")
            << 0 << QByteArray() << "Нет связи с сервером. Проверьте интернет.";
    }
    void loginOutcomes()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        Reply reply = Reply::json(status, body.toStdString());
        // Status 0 stands for no answer at all, so the server drops the connection instead of
        // replying.
        reply.dropConnection = status == 0;
        m_server->route("POST", "/api/mobile/auth/login", reply);

        try {
            const auto result = awaitSync(Api::login("a@b.c", "pw"));
            // Success is an empty optional, which value_or turns into the empty string used in the
            // table.
            QCOMPARE(result.value_or(""), expected);
            // A token may be stored only when the login succeeded, so both facts are checked
            // against the same column.
            QCOMPARE(Api::hasToken(), expected.isEmpty());
        } catch (const TwoFactorRequired &needed) {
            // The prefix keeps the two failure paths apart: a row expecting "2fa:Неверный код"
            // fails if login merely returns "Неверный код" as a message.
            QCOMPARE("2fa:" + needed.error(), expected);
            QVERIFY(!Api::hasToken());
        }
    }

    void registrationOutcomes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        QTest::newRow("201 token") << 201 << QByteArray(R"({"token":"tok"})") << "";
        // Registration succeeds only on 201. With 200 even a valid token is ignored, and the slot
        // below checks that it is not stored.
        QTest::newRow("200 token is no success")
            << 200 << QByteArray(R"({"token":"tok"})") << "Не удалось создать аккаунт";
        QTest::newRow("409 taken")
            << 409 << QByteArray(R"({"error":"Адрес уже занят"})") << "Адрес уже занят";
        QTest::newRow("not json") << 500 << QByteArray("oops")
                                  << "Нет связи с сервером. Проверьте интернет.";
    }
    void registrationOutcomes()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        m_server->route("POST", "/api/mobile/auth/register",
                        Reply::json(status, body.toStdString()));
        QCOMPARE(awaitSync(Api::registerAccount(" new@venue.example", " pw")).value_or(""),
                 expected);
        // As with login, the e-mail is trimmed and the leading space of the password is kept.
        QCOMPARE(onlyRequest().body,
                 std::string(R"({"email":"new@venue.example","password":" pw"})"));
        QCOMPARE(Api::hasToken(), expected.isEmpty());
    }

    // Signing out needs no network, and leaves nothing of the account's answers for the next
    // one to be shown when the service is unreachable.
    void logoutNeedsNoNetwork()
    {
        awaitSync(Api::saveToken(QStringLiteral("tok")));
        m_server->route("GET", "/api/mobile/favorites",
                        Reply::json(200, std::string(R"({"tracks":[)") + kTrack + "]}"));
        QCOMPARE(awaitSync(Api::favorites()).size(), 1);
        // Proves that reading favorites filled the cache; without this the last check of the test
        // would pass even if logout removed nothing.
        QVERIFY(Offline::readJson(QStringLiteral("favorites")));
        // The server is gone before logout runs, so a logout that depended on an answer could not
        // complete normally.
        m_server.reset();
        awaitSync(Api::logout());
        QVERIFY(!Api::hasToken());
        QVERIFY(!Offline::readJson(QStringLiteral("favorites")));
    }

    void catalogueReads()
    {
        awaitSync(Api::saveToken(QStringLiteral("tok")));
        m_server->route("GET", "/api/mobile/home",
                        Reply::json(200, std::string(R"({"popular":[)") + kTrack + "]}"));
        // This answer is valid JSON with status 200 but lacks the playlists key, so that reading
        // it fails after the download has succeeded.
        m_server->route("GET", "/api/mobile/playlists", Reply::json(200, R"({"items":[]})"));
        // The slash in the id "a/b" is sent as %2F, so the id stays one path segment.
        m_server->route("GET", "/api/mobile/playlists/a%2Fb",
                        Reply::json(200, std::string(R"({"playlist":{"name":"Утро"},"tracks":[)")
                                             + kTrack + "]}"));
        m_server->route("GET", "/api/mobile/favorites",
                        Reply::json(200, std::string(R"({"tracks":[)") + kTrack + "]}"));

        const auto home = awaitSync(Api::home());
        QCOMPARE(home.popular.size(), 1);
        // The home answer has no curated list at all, and a missing list reads as an empty one.
        QVERIFY(home.curated.isEmpty());
        QCOMPARE(home.popular[0].streamUrl, m_server->origin() + "/api/mobile/stream/t1");
        // Unreadable content raises RecordError, not the ApiFailure used for failed requests. The
        // answer must not reach the cache, or it would be served again later when offline.
        QVERIFY_THROWS_EXCEPTION(RecordError, awaitSync(Api::playlists()));
        QVERIFY2(!QFile::exists(*Offline::jsonFile("playlists")), "an unread answer is not cached");
        QCOMPARE(awaitSync(Api::playlist("a/b")).name, QStringLiteral("Утро"));
        QCOMPARE(awaitSync(Api::favorites()).size(), 1);
        // The cache name is built from the raw id, not from the encoded form used in the path.
        QVERIFY(QFile::exists(*Offline::jsonFile("playlist_a/b")));
        // Covers all four reads, including the one whose answer could not be parsed.
        for (const auto &request : m_server->requests())
            QCOMPARE(request.header("Authorization").value_or(""), std::string("Bearer tok"));

        // Offline, the playlist opened before still shows; one never opened fails with its message.
        m_server.reset();
        // This works only because the same playlist was read while the server was up, which stored
        // its single track.
        QCOMPARE(awaitSync(Api::playlist("a/b")).tracks.size(), 1);
        try {
            awaitSync(Api::playlist("never"));
            // Reached only if the call returns normally. QFAIL leaves the function with a return,
            // so the handler below does not see it.
            QFAIL("no failure");
        } catch (const ApiFailure &failure) {
            QCOMPARE(failure.message(), QStringLiteral("Не удалось загрузить треки"));
        }
    }

    void searchQueryEncoding_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("target");
        // Letters outside ASCII are escaped byte by byte in UTF-8, so one Cyrillic letter takes
        // two escapes, and a space becomes a plus sign.
        QTest::newRow("cyrillic words")
            << QStringLiteral("джаз для кафе")
            << "/api/mobile/"
               "search?q=%D0%B4%D0%B6%D0%B0%D0%B7+%D0%B4%D0%BB%D1%8F+%D0%BA%D0%B0%D1%84%D0%B5";
        // Because a plus sign means a space in the query, a real one has to be escaped: "c+d" is
        // sent as c%2Bd. An unescaped & or = would split the query into further parameters.
        QTest::newRow("reserved marks") << "a&b=c+d/e?"
                                        << "/api/mobile/search?q=a%26b%3Dc%2Bd%2Fe%3F";
        QTest::newRow("unreserved kept") << "A-z_0.9~"
                                         << "/api/mobile/search?q=A-z_0.9~";
        QTest::newRow("one letter") << QStringLiteral("а") << "/api/mobile/search?q=%D0%B0";
    }
    void searchQueryEncoding()
    {
        QFETCH(QString, query);
        QFETCH(QString, target);
        // The route names only the path, so the same registration answers every query in the
        // table.
        m_server->route("GET", "/api/mobile/search",
                        Reply::json(200, R"({"tracks":[],"playlists":[]})"));
        QVERIFY(awaitSync(Api::search(query)).isEmpty());
        QCOMPARE(QString::fromStdString(onlyRequest().target), target);
    }

    // Each catalogue read with its own path, cache name and message.
    void catalogueReadsFallBackToTheirOwnCache_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("cacheName");
        QTest::addColumn<QByteArray>("cached");
        QTest::addColumn<QString>("message");
        // The cached bodies are small but readable for their call. An empty object is enough for
        // home, whereas playlists needs its key, as catalogueReads shows.
        QTest::newRow("home") << "home"
                              << "/api/mobile/home"
                              << "home" << QByteArray("{}") << "Не удалось загрузить главную";
        QTest::newRow("playlists")
            << "playlists"
            << "/api/mobile/playlists"
            << "playlists" << QByteArray(R"({"playlists":[]})") << "Не удалось загрузить плейлисты";
        // The id "p 1" shows the two forms side by side: %20 in the request target, a plain space
        // in the cache name.
        QTest::newRow("playlist") << "playlist"
                                  << "/api/mobile/playlists/p%201"
                                  << "playlist_p 1"
                                  << QByteArray(R"({"playlist":{"name":"x"},"tracks":[]})")
                                  << "Не удалось загрузить треки";
        QTest::newRow("favorites")
            << "favorites"
            << "/api/mobile/favorites"
            << "favorites" << QByteArray(R"({"tracks":[]})") << "Не удалось загрузить избранное";
    }
    void catalogueReadsFallBackToTheirOwnCache()
    {
        QFETCH(QString, call);
        QFETCH(QString, target);
        QFETCH(QString, cacheName);
        QFETCH(QByteArray, cached);
        QFETCH(QString, message);
        // Maps the name in a row to the call it stands for, each reduced to its failure message. A
        // name that is not listed makes at() throw instead of passing unnoticed.
        const std::map<QString, std::function<std::optional<QString>()>> calls{
            {"home", [] { return failureMessage(Api::home()); }},
            {"playlists", [] { return failureMessage(Api::playlists()); }},
            {"playlist", [] { return failureMessage(Api::playlist(QStringLiteral("p 1"))); }},
            {"favorites", [] { return failureMessage(Api::favorites()); }},
        };
        // Every GET is answered with 500, so the failure comes from the server's status and a
        // wrong path is still recorded for the target check.
        m_server->routePrefix("GET", "/", [](const auto &) { return Reply::json(500, "{}"); });

        // The cache is still empty at this point, so the server's failure reaches the caller with
        // the message of this call.
        QCOMPARE(calls.at(call)(), std::optional<QString>(message));
        // Must stay before the second call, which sends another request and would make onlyRequest
        // abort.
        QCOMPARE(QString::fromStdString(onlyRequest().target), target);
        // The body is stored under the expected name only. If the call looked under any other
        // name, the next comparison would still get the failure message.
        awaitSync(Offline::saveJson(cacheName, cached));
        QCOMPARE(calls.at(call)(), std::optional<QString>()); // read from its cache
    }

    void searchFailures()
    {
        // A 401 on a search raises SessionExpired, so the caller can tell a lost session from a
        // search that failed. Other failures, like the 503 that follows, carry the search message.
        m_server->route("GET", "/api/mobile/search", Reply::json(401, "{}"));
        QVERIFY_THROWS_EXCEPTION(SessionExpired, awaitSync(Api::search("x")));
        // Registering the same method and path again replaces the earlier reply.
        m_server->route("GET", "/api/mobile/search", Reply::json(503, "{}"));
        QCOMPARE(failureMessage(Api::search("x")), std::optional<QString>("Ошибка поиска"));
    }

    void editingRequests_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("body");
        // False means the call reports failure to its caller; the request must be sent exactly as
        // described in either case.
        QTest::addColumn<bool>("success");
        QTest::newRow("create empty")
            << "create" << 201 << QByteArray("POST") << QByteArray("/api/mobile/playlists")
            << QByteArray(R"({"name":"Вечер"})") << true;
        QTest::newRow("create with tracks")
            << "createTracks" << 201 << QByteArray("POST") << QByteArray("/api/mobile/playlists")
            << QByteArray(R"({"name":"Вечер","track_ids":["a","b"]})") << true;
        // Creation counts only with 201, so the same request answered with 200 is a failure,
        // although the reply carries an id.
        QTest::newRow("create answered 200")
            << "create" << 200 << QByteArray("POST") << QByteArray("/api/mobile/playlists")
            << QByteArray(R"({"name":"Вечер"})") << false;
        QTest::newRow("rename") << "rename" << 204 << QByteArray("PATCH")
                                << QByteArray("/api/mobile/playlists/p%2F1")
                                << QByteArray(R"({"name":"Ночь"})") << true;
        // Unlike search, an editing call turns 401 into a plain failure result and raises no
        // exception.
        QTest::newRow("rename 401")
            << "rename" << 401 << QByteArray("PATCH") << QByteArray("/api/mobile/playlists/p%2F1")
            << QByteArray(R"({"name":"Ночь"})") << false;
        QTest::newRow("delete") << "delete" << 200 << QByteArray("DELETE")
                                << QByteArray("/api/mobile/playlists/p%2F1") << QByteArray()
                                << true;
        QTest::newRow("reorder") << "reorder" << 200 << QByteArray("PATCH")
                                 << QByteArray("/api/mobile/playlists/p%2F1/tracks")
                                 << QByteArray(R"({"track_ids":["c","a","b"]})") << true;
        // Removing a track is a DELETE on the tracks collection, with the track named in a JSON
        // body and not in the path.
        QTest::newRow("remove track") << "remove" << 200 << QByteArray("DELETE")
                                      << QByteArray("/api/mobile/playlists/p%2F1/tracks")
                                      << QByteArray(R"({"track_id":"a"})") << true;
        QTest::newRow("add track") << "add" << 201 << QByteArray("POST")
                                   << QByteArray("/api/mobile/playlists/p%2F1/tracks")
                                   << QByteArray(R"({"track_id":"a"})") << true;
        QTest::newRow("add track 500") << "add" << 500 << QByteArray("POST")
                                       << QByteArray("/api/mobile/playlists/p%2F1/tracks")
                                       << QByteArray(R"({"track_id":"a"})") << false;
    }
    void editingRequests()
    {
        QFETCH(QString, call);
        QFETCH(int, status);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, body);
        QFETCH(bool, success);
        awaitSync(Api::saveToken(QStringLiteral("tok")));
        // Every reply carries a valid id, including those of the failing rows, so a failure can
        // only come from the status.
        m_server->route(method.toStdString(), target.toStdString(),
                        Reply::json(status, R"({"id":"new-id"})"));

        // The calls return different types, and each is reduced to one bool. A row with an unknown
        // call name sends nothing, and onlyRequest then aborts the run at the latest.
        bool result = false;
        if (call == "create")
            result = awaitSync(Api::createPlaylist("  Вечер ", {})) == QStringLiteral("new-id");
        else if (call == "createTracks")
            result = awaitSync(Api::createPlaylist("Вечер", {"a", "b"})).has_value();
        else if (call == "rename")
            result = awaitSync(Api::renamePlaylist("p/1", " Ночь  "));
        else if (call == "delete")
            result = awaitSync(Api::deletePlaylist("p/1"));
        else if (call == "reorder")
            result = awaitSync(Api::reorderPlaylist("p/1", {"c", "a", "b"}));
        else if (call == "remove")
            result = awaitSync(Api::removeTrackFromPlaylist("p/1", "a"));
        else if (call == "add")
            result = awaitSync(Api::addTrackToPlaylist("p/1", "a"));
        QCOMPARE(result, success);

        const auto request = onlyRequest();
        QCOMPARE(QByteArray::fromStdString(request.method), method);
        QCOMPARE(QByteArray::fromStdString(request.target), target);
        // For delete the expected body is a null QByteArray, which compares equal to the empty
        // body received.
        QCOMPARE(QByteArray::fromStdString(request.body), body);
        QCOMPARE(request.header("Authorization").value_or(""), std::string("Bearer tok"));
    }

    void createPlaylistAnswers_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("id"); // "-" for none
        QTest::newRow("id") << QByteArray(R"({"id":"p9"})") << "p9";
        // All rows are answered with 201, so only the body decides. A missing id, an id that is
        // not a string and a body that is not JSON each give an empty result without an exception.
        QTest::newRow("id missing") << QByteArray(R"({})") << "-";
        QTest::newRow("id number") << QByteArray(R"({"id":9})") << "-";
        QTest::newRow("not json") << QByteArray("created") << "-";
    }
    void createPlaylistAnswers()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, id);
        m_server->route("POST", "/api/mobile/playlists", Reply::json(201, body.toStdString()));
        QCOMPARE(awaitSync(Api::createPlaylist("x", {})).value_or("-"), id);
    }

    void toggleFavoriteAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("expected"); // 1 liked, 0 not liked, -1 none
        QTest::newRow("liked") << 200 << QByteArray("application/json")
                               << QByteArray(R"({"liked":true})") << 1;
        QTest::newRow("unliked") << 200 << QByteArray("application/json; charset=utf-8")
                                 << QByteArray(R"({"liked":false})") << 0;
        // A null or missing flag must give no answer. Reading it as false would show a track as
        // not liked when its state is unknown.
        QTest::newRow("liked null")
            << 200 << QByteArray("application/json") << QByteArray(R"({"liked":null})") << -1;
        QTest::newRow("liked missing")
            << 200 << QByteArray("application/json") << QByteArray(R"({})") << -1;
        // The encoder writes no byte order mark by default, so the charset in the header is what
        // names the encoding. The non-ASCII letter makes sure real decoding takes place.
        QStringEncoder utf16(QStringEncoder::Utf16LE);
        QTest::newRow("utf-16 named by charset")
            << 200 << QByteArray("application/json; charset=UTF-16LE")
            << QByteArray(utf16.encode(QStringLiteral(R"({"liked":true,"n":"ж"})"))) << 1;
        // The body is readable as UTF-8, yet a charset that cannot be resolved gives no answer
        // instead of a guess.
        QTest::newRow("unknown charset")
            << 200 << QByteArray("application/json; charset=x-nonsense")
            << QByteArray(R"({"liked":true})") << -1;
        // Only 200 is accepted here; other statuses give none even though the body holds a valid
        // flag.
        QTest::newRow("201") << 201 << QByteArray("application/json")
                             << QByteArray(R"({"liked":true})") << -1;
        QTest::newRow("401") << 401 << QByteArray("application/json")
                             << QByteArray(R"({"liked":true})") << -1;
    }
    void toggleFavoriteAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(int, expected);
        // Built field by field so that each row can set its own Content-Type.
        Reply reply;
        reply.status = status;
        reply.headers = {{"Content-Type", contentType.toStdString()}};
        reply.body = body.toStdString();
        m_server->route("POST", "/api/mobile/favorites", reply);
        const auto liked = awaitSync(Api::toggleFavorite("t/1"));
        // Folds the optional bool into the table's numbers: true is 1, false is 0 and an empty
        // optional is -1.
        QCOMPARE(liked.has_value() ? int(*liked) : -1, expected);
        // Inside JSON the slash of the id stays as it is; it is escaped only where an id forms
        // part of a path.
        QCOMPARE(onlyRequest().body, std::string(R"({"track_id":"t/1"})"));
    }

    void transitionRequest()
    {
        awaitSync(Api::saveToken(QStringLiteral("tok")));
        m_server->route(
            "POST", "/api/mix/next",
            Reply::json(
                200,
                R"({"transition":{"start_at":170,"crossfade_sec":8.5,"next_start_at":0.5,"playback_rate":0.97,"gain":0.9}})"));
        const auto plan = awaitSync(Api::transition("a", "b"));
        QVERIFY(plan);
        // The server sends the whole number 170, which must be read as a floating-point value just
        // like 8.5.
        QCOMPARE(plan->startAt, 170.0);
        QCOMPARE(plan->crossfadeSec, 8.5);
        // Taken before the further calls below, while there is still just one recorded request.
        const auto request = onlyRequest();
        QCOMPARE(request.body, std::string(R"({"current_track_id":"a","next_track_id":"b"})"));
        QCOMPARE(request.header("Authorization").value_or(""), std::string("Bearer tok"));

        // 401 is only "no plan" here; the session stays.
        m_server->route("POST", "/api/mix/next", Reply::json(401, R"({"transition":{}})"));
        QVERIFY(!awaitSync(Api::transition("a", "b")));
        QVERIFY(Api::hasToken());
        // A body that cannot be parsed also yields no plan, so the caller has one case to handle
        // for every kind of failure.
        m_server->route("POST", "/api/mix/next", Reply::json(200, "not json"));
        QVERIFY(!awaitSync(Api::transition("a", "b")));
        auto slow = Reply::json(200, R"({"transition":{}})");
        // The connection is dropped in place of an answer; the network error must end as no plan
        // and not as an exception.
        slow.dropConnection = true;
        m_server->route("POST", "/api/mix/next", slow);
        QVERIFY(!awaitSync(Api::transition("a", "b")));
    }
};

// Supplies a main with a QCoreApplication, which gives the network calls an event loop without
// needing a display. The moc file is included because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(TestApiEndpoints)
#include "tst_api_endpoints.moc"

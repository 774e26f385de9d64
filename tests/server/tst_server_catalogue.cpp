// Catalogue reads: shapes of every answer, search, favourites, recent and popular
// tracks, covers, and the token every one of them requires.
#include "catalogue_store.h"
#include "record_checks.h"
#include "service_fixture.h"
#include "text_util.h"

#include <QtTest>

#include <set>

using namespace orvanta::demo;
using namespace orvanta::demo::test;
using nlohmann::json;
using nlohmann::ordered_json;

class TestServerCatalogue : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void everyEndpointNeedsToken_data();
    void everyEndpointNeedsToken();

    void homeShape();
    void playlistsShape();
    void playlistDetailShape();
    void unknownPlaylistIds_data();
    void unknownPlaylistIds();

    void search_data();
    void search();
    void searchFindsWholeGenre();
    void searchTakesPlusAsSpace();
    void searchIsNotSql();

    void favouritesToggleAndStayPrivate();
    void recentAndPopularFollowStreams();

    void coversArePublicPngs();
    void coverNamesAreChecked_data();
    void coverNamesAreChecked();

private:
    ServiceFixture m_fixture;
    std::string m_token;
};

void TestServerCatalogue::initTestCase()
{
    m_fixture.start();
    m_token = m_fixture.registerUser();
    QVERIFY(!m_token.empty());
}

void TestServerCatalogue::cleanupTestCase()
{
    m_fixture.stop();
}

void TestServerCatalogue::everyEndpointNeedsToken_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("body");
    QTest::newRow("home") << "GET"
                          << "/api/mobile/home"
                          << "";
    QTest::newRow("playlists") << "GET"
                               << "/api/mobile/playlists"
                               << "";
    QTest::newRow("playlist") << "GET"
                              << "/api/mobile/playlists/1"
                              << "";
    QTest::newRow("search") << "GET"
                            << "/api/mobile/search?q=a"
                            << "";
    QTest::newRow("favourites") << "GET"
                                << "/api/mobile/favorites"
                                << "";
    QTest::newRow("like") << "POST"
                          << "/api/mobile/favorites"
                          << R"({"track_id":"1"})";
    QTest::newRow("create") << "POST"
                            << "/api/mobile/playlists"
                            << R"({"name":"x"})";
    QTest::newRow("rename") << "PATCH"
                            << "/api/mobile/playlists/1"
                            << R"({"name":"x"})";
    QTest::newRow("delete") << "DELETE"
                            << "/api/mobile/playlists/1"
                            << "";
    QTest::newRow("reorder") << "PATCH"
                             << "/api/mobile/playlists/1/tracks"
                             << R"({"track_ids":[]})";
    QTest::newRow("add") << "POST"
                         << "/api/mobile/playlists/1/tracks"
                         << R"({"track_id":"1"})";
    QTest::newRow("remove") << "DELETE"
                            << "/api/mobile/playlists/1/tracks"
                            << R"({"track_id":"1"})";
    QTest::newRow("stream") << "GET"
                            << "/api/mobile/stream/1"
                            << "";
    QTest::newRow("mix") << "POST"
                         << "/api/mix/next"
                         << R"({"current_track_id":"1","next_track_id":"2"})";
}

void TestServerCatalogue::everyEndpointNeedsToken()
{
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(QString, body);
    const std::string m = method.toStdString();
    const std::string p = path.toStdString();
    const std::string b = body.toStdString();
    const std::vector<httplib::Headers> wrongCredentials = {
        {},
        {{"Authorization", "Bearer not-a-real-token"}},
        {{"Authorization", "Basic ZGVtb0BvcnZhbnRhLmxvY2FsOm9ydmFudGEtZGVtbw=="}},
        {{"Authorization", "Bearer"}},
        {{"Authorization", "Bearer " + m_token + "x"}},
    };
    for (const httplib::Headers &headers : wrongCredentials) {
        const Reply reply = m_fixture.call(m, p, {}, b, headers);
        QCOMPARE(reply.status, 401);
        QVERIFY2(reply.json()["error"].is_string(), reply.body.c_str());
    }
    // The same request with the token is not refused for want of it.
    QVERIFY(m_fixture.call(m, p, m_token, b).status != 401);
}

void TestServerCatalogue::homeShape()
{
    const Reply reply = m_fixture.get("/api/mobile/home", m_token);
    QCOMPARE(reply.status, 200);
    QVERIFY(reply.header("Content-Type").rfind("application/json", 0) == 0);
    const json home = reply.json();
    QVERIFY(home.is_object());
    for (const char *key : {"my_playlists", "curated", "popular", "recent"})
        QVERIFY2(home.contains(key) && home[key].is_array(), key);

    std::string problem = listProblem(home["my_playlists"], playlistProblem);
    QVERIFY2(problem.empty(), problem.c_str());
    problem = listProblem(home["curated"], playlistProblem);
    QVERIFY2(problem.empty(), problem.c_str());
    problem = listProblem(home["genres"], genreProblem);
    QVERIFY2(problem.empty(), problem.c_str());
    problem = listProblem(home["popular"], trackProblem);
    QVERIFY2(problem.empty(), problem.c_str());
    problem = listProblem(home["recent"], trackProblem);
    QVERIFY2(problem.empty(), problem.c_str());

    // Collections for venues and for moods, none of them the user's own.
    std::set<std::string> categories;
    for (const json &playlist : home["curated"]) {
        categories.insert(playlist["category"].get<std::string>());
        QCOMPARE(playlist["is_own"], json(false));
        QVERIFY(playlist["track_count"].get<int>() > 0);
    }
    QVERIFY(categories.count("venue"));
    QVERIFY(categories.size() >= 2);

    // Eight tracks, one per genre: every genre counts one.
    QCOMPARE(home["genres"].size(), std::size_t(8));
    std::set<std::string> slugs;
    for (const json &genre : home["genres"]) {
        slugs.insert(genre["slug"].get<std::string>());
        QCOMPARE(genre["track_count"].get<int>(), 1);
    }
    QCOMPARE(slugs.size(), std::size_t(8));
    QVERIFY(!home["popular"].empty());
}

void TestServerCatalogue::playlistsShape()
{
    const std::string token = m_fixture.registerUser();
    const Reply created = m_fixture.call("POST", "/api/mobile/playlists", token,
                                         R"({"name":"Зал у окна"})");
    QCOMPARE(created.status, 201);

    const Reply reply = m_fixture.get("/api/mobile/playlists", token);
    QCOMPARE(reply.status, 200);
    const json playlists = reply.json()["playlists"];
    const std::string problem = listProblem(playlists, playlistProblem);
    QVERIFY2(problem.empty(), problem.c_str());
    QVERIFY(playlists.size() >= 2);
    // The user's own come first and say so.
    QCOMPARE(playlists[0]["name"], json("Зал у окна"));
    QCOMPARE(playlists[0]["is_own"], json(true));
    QCOMPARE(playlists[0]["track_count"], json(0));
    for (std::size_t i = 1; i < playlists.size(); ++i)
        QCOMPARE(playlists[i]["is_own"], json(false));
}

void TestServerCatalogue::playlistDetailShape()
{
    const json curated = m_fixture.get("/api/mobile/home", m_token).json()["curated"];
    QVERIFY(!curated.empty());
    for (const json &summary : curated) {
        const Reply reply = m_fixture.get(
            "/api/mobile/playlists/" + summary["id"].get<std::string>(), m_token);
        QCOMPARE(reply.status, 200);
        const json detail = reply.json();
        QVERIFY(detail["playlist"].is_object());
        QCOMPARE(detail["playlist"]["name"], summary["name"]);
        const std::string problem = listProblem(detail["tracks"], trackProblem);
        QVERIFY2(problem.empty(), problem.c_str());
        QCOMPARE(detail["tracks"].size(), summary["track_count"].get<std::size_t>());
    }
}

void TestServerCatalogue::unknownPlaylistIds_data()
{
    QTest::addColumn<QString>("id");
    QTest::newRow("unused number") << "987654";
    QTest::newRow("letters") << "abc";
    QTest::newRow("zero") << "0";
    QTest::newRow("leading zero") << "01";
    QTest::newRow("negative") << "-1";
    QTest::newRow("fraction") << "1.5";
    QTest::newRow("huge") << "99999999999999999999999";
    QTest::newRow("quote") << "1'%20OR%20'1'='1";
    QTest::newRow("dots") << "..";
}

void TestServerCatalogue::unknownPlaylistIds()
{
    QFETCH(QString, id);
    const Reply reply = m_fixture.get("/api/mobile/playlists/" + id.toStdString(), m_token);
    QCOMPARE(reply.status, 404);
    QVERIFY(reply.json()["error"].is_string());
}

void TestServerCatalogue::search_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("findsTracks");
    QTest::newRow("one cyrillic letter") << "а" << true;
    QTest::newRow("cyrillic upper case") << "А" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("only spaces") << "%20%20" << false;
    QTest::newRow("no match") << "zzzqqq" << false;
}

void TestServerCatalogue::search()
{
    QFETCH(QString, query);
    QFETCH(bool, findsTracks);
    const QByteArray encoded = query.startsWith('%') || query.contains('+')
                                   ? query.toUtf8()
                                   : QUrl::toPercentEncoding(query);
    const Reply reply = m_fixture.get("/api/mobile/search?q=" + encoded.toStdString(), m_token);
    QCOMPARE(reply.status, 200);
    const json result = reply.json();
    std::string problem = listProblem(result["tracks"], trackProblem);
    QVERIFY2(problem.empty(), problem.c_str());
    problem = listProblem(result["playlists"], playlistProblem);
    QVERIFY2(problem.empty(), problem.c_str());
    QCOMPARE(!result["tracks"].empty(), findsTracks);
    if (findsTracks) {
        const std::string folded = foldCase(query.toStdString());
        for (const json &track : result["tracks"]) {
            const std::string text = foldCase(track["title"].get<std::string>() + " "
                                              + track["artist"].get<std::string>() + " "
                                              + track["genre"].get<std::string>());
            QVERIFY2(text.find(folded) != std::string::npos, text.c_str());
        }
    }
}

void TestServerCatalogue::searchFindsWholeGenre()
{
    // The genre screen searches a genre's name and keeps tracks of that genre.
    const std::vector<TrackRecord> all = m_fixture.service().catalogue().allTracks();
    const json genres = m_fixture.get("/api/mobile/home", m_token).json()["genres"];
    QVERIFY(!genres.empty());
    for (const json &genre : genres) {
        const std::string name = genre["name"];
        const std::string upper = QString::fromStdString(name).toUpper().toStdString();
        const Reply reply = m_fixture.get(
            "/api/mobile/search?q="
                + QUrl::toPercentEncoding(QString::fromStdString(upper)).toStdString(),
            m_token);
        QCOMPARE(reply.status, 200);
        std::size_t matching = 0;
        const json tracks = reply.json()["tracks"];
        for (const json &track : tracks)
            matching += track["genre"] == json(name) ? 1 : 0;
        const auto expected = static_cast<std::size_t>(std::count_if(
            all.begin(), all.end(), [&](const TrackRecord &t) { return t.genre == name; }));
        QCOMPARE(matching, expected);
        QCOMPARE(matching, genre["track_count"].get<std::size_t>());
    }
}

void TestServerCatalogue::searchTakesPlusAsSpace()
{
    // The client encodes a space as "+" in the query.
    const std::string title = m_fixture.service().catalogue().allTracks().at(0).title;
    const QStringList words = QString::fromStdString(title).toUpper().split(' ');
    QVERIFY(words.size() >= 2);
    QStringList encoded;
    for (const QString &word : words)
        encoded << QString::fromLatin1(QUrl::toPercentEncoding(word));
    const Reply reply = m_fixture.get("/api/mobile/search?q=" + encoded.join('+').toStdString(),
                                      m_token);
    QCOMPARE(reply.status, 200);
    const json tracks = reply.json()["tracks"];
    QVERIFY2(!tracks.empty(), (title + " " + encoded.join('+').toStdString()).c_str());
    QCOMPARE(tracks[0]["title"], json(title));
}

void TestServerCatalogue::searchIsNotSql()
{
    const std::vector<std::string> queries = {"' OR 1=1 --", "%", "_", "\"); DROP TABLE tracks; --",
                                              "a%' AND '1'='1"};
    for (const std::string &query : queries) {
        const Reply reply = m_fixture.get(
            "/api/mobile/search?q="
                + QUrl::toPercentEncoding(QString::fromStdString(query)).toStdString(),
            m_token);
        QCOMPARE(reply.status, 200);
        QVERIFY2(reply.json()["tracks"].empty(), query.c_str());
    }
    QCOMPARE(m_fixture.service().catalogue().allTracks().size(), std::size_t(8));
    // Over-long or broken text is refused, not passed on.
    QCOMPARE(m_fixture.get("/api/mobile/search?q=" + std::string(300, 'a'), m_token).status, 400);
    QCOMPARE(m_fixture.get("/api/mobile/search?q=%FF%FE", m_token).status, 400);
}

void TestServerCatalogue::favouritesToggleAndStayPrivate()
{
    const std::string token = m_fixture.registerUser();
    const std::string other = m_fixture.registerUser();
    const std::vector<std::string> ids = m_fixture.trackIds();
    QVERIFY(ids.size() >= 3);

    const auto like = [&](const std::string &who, const std::string &id) {
        return m_fixture.call("POST", "/api/mobile/favorites", who,
                              ordered_json{{"track_id", id}}.dump());
    };
    for (const std::string &id : {ids[0], ids[2]}) {
        const Reply reply = like(token, id);
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.json()["liked"], json(true));
    }
    json favourites = m_fixture.get("/api/mobile/favorites", token).json()["tracks"];
    const std::string problem = listProblem(favourites, trackProblem);
    QVERIFY2(problem.empty(), problem.c_str());
    // Newest like first.
    QCOMPARE(favourites.size(), std::size_t(2));
    QCOMPARE(favourites[0]["id"], json(ids[2]));
    QCOMPARE(favourites[1]["id"], json(ids[0]));
    QVERIFY(m_fixture.get("/api/mobile/favorites", other).json()["tracks"].empty());

    const Reply unlike = like(token, ids[2]);
    QCOMPARE(unlike.status, 200);
    QCOMPARE(unlike.json()["liked"], json(false));
    favourites = m_fixture.get("/api/mobile/favorites", token).json()["tracks"];
    QCOMPARE(favourites.size(), std::size_t(1));
    QCOMPARE(favourites[0]["id"], json(ids[0]));

    QCOMPARE(like(token, "987654").status, 404);
    QCOMPARE(like(token, "x").status, 404);
    QCOMPARE(m_fixture.call("POST", "/api/mobile/favorites", token, R"({"track_id":5})").status,
             400);
    QCOMPARE(m_fixture.call("POST", "/api/mobile/favorites", token, R"({})").status, 400);
}

void TestServerCatalogue::recentAndPopularFollowStreams()
{
    const std::string token = m_fixture.registerUser();
    const std::string other = m_fixture.registerUser();
    const std::vector<std::string> ids = m_fixture.trackIds();
    QVERIFY(m_fixture.get("/api/mobile/home", token).json()["recent"].empty());

    const auto stream = [&](const std::string &who, const std::string &id) {
        const Reply reply = m_fixture.get("/api/mobile/stream/" + id, who,
                                          {{"Range", "bytes=0-1023"}});
        QCOMPARE(reply.status, 206);
    };
    stream(token, ids[3]);
    stream(token, ids[1]);
    // A later range request of the same listening is not a new play.
    QCOMPARE(
        m_fixture.get("/api/mobile/stream/" + ids[1], token, {{"Range", "bytes=4096-8191"}}).status,
        206);

    const json recent = m_fixture.get("/api/mobile/home", token).json()["recent"];
    QCOMPARE(recent.size(), std::size_t(2));
    QCOMPARE(recent[0]["id"], json(ids[1]));
    QCOMPARE(recent[1]["id"], json(ids[3]));
    QVERIFY(m_fixture.get("/api/mobile/home", other).json()["recent"].empty());

    // Popular: the most played across users comes first.
    stream(other, ids[5]);
    const std::string third = m_fixture.registerUser();
    stream(third, ids[5]);
    stream(token, ids[5]);
    const json popular = m_fixture.get("/api/mobile/home", token).json()["popular"];
    QVERIFY(!popular.empty());
    QCOMPARE(popular[0]["id"], json(ids[5]));
}

void TestServerCatalogue::coversArePublicPngs()
{
    const json home = m_fixture.get("/api/mobile/home", m_token).json();
    std::vector<std::string> covers;
    for (const char *key : {"curated", "genres", "popular"}) {
        for (const json &item : home[key])
            covers.push_back(item["cover_url"]);
    }
    QVERIFY(covers.size() >= 10);
    for (const std::string &cover : covers) {
        const Reply reply = m_fixture.get(cover); // no token
        QCOMPARE(reply.status, 200);
        QCOMPARE(QString::fromStdString(reply.header("Content-Type")), QStringLiteral("image/png"));
        QVERIFY(reply.body.size() > 100);
        QCOMPARE(reply.body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    }
}

void TestServerCatalogue::coverNamesAreChecked_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("parent directory") << "/media/covers/..%2Forvanta-demo.sqlite";
    QTest::newRow("upper case") << "/media/covers/GENRE-LOUNGE.PNG";
    QTest::newRow("other extension") << "/media/covers/genre-lounge.sqlite";
    QTest::newRow("missing") << "/media/covers/genre-none.png";
    QTest::newRow("hidden") << "/media/covers/.png";
}

void TestServerCatalogue::coverNamesAreChecked()
{
    QFETCH(QString, path);
    const Reply reply = m_fixture.get(path.toStdString());
    QCOMPARE(reply.status, 404);
    QVERIFY(reply.body.find("SQLite") == std::string::npos);
}

QTEST_GUILESS_MAIN(TestServerCatalogue)
#include "tst_server_catalogue.moc"

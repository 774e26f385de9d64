// Editing: a user's own playlists, what another user may not do to them, and
// bodies that must be refused without harm.
#include "record_checks.h"
#include "service_fixture.h"

#include <QtTest>

using namespace orvanta::demo;
using namespace orvanta::demo::test;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Drives playlist editing over HTTP against one service that is started before the first test and
// stopped after the last. Each test registers its own users, so their playlists start out empty
// and exact counts can be checked although the server is shared. The usual path is to create a
// playlist, send an edit, then read the playlist back with a separate request; where an edit must
// be refused, the state afterwards is compared with the state before. Track lists are reduced to
// their ids so that content and order are compared in one step.
std::vector<std::string> idsOf(const json &tracks)
{
    std::vector<std::string> ids;
    for (const json &track : tracks)
        ids.push_back(track["id"]);
    return ids;
}

} // namespace

// Qt runs these slots in the order they are declared, with initTestCase first and cleanupTestCase
// last. A slot ending in _data supplies the rows for the slot of the same name.
class TestServerEditing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void createWithAndWithoutTracks();
    void createRefusals_data();
    void createRefusals();
    void renameTrims();
    void reorderNeedsEveryTrack();
    void addAndRemoveTracks();
    void deleteRemoves();

    void otherUsersCannotTouch_data();
    void otherUsersCannotTouch();
    void collectionsAreReadOnly();
    void ownPlaylistsStayPrivate();

    void badBodiesAreRefused_data();
    void badBodiesAreRefused();
    void namesAreStoredAsTyped();

private:
    // Returns the new playlist's id, or an empty string when creation failed. It does not fail the
    // test itself, so a caller that needs a clear message checks for empty.
    std::string createPlaylist(const std::string &token, const std::string &name,
                               const std::vector<std::string> &tracks = {});
    // Returns the body whatever the status was, so use it where the playlist is expected to be
    // readable by that user.
    json detail(const std::string &token, const std::string &id);

    ServiceFixture m_fixture;
    // Filled once in initTestCase and only read afterwards; tests pick tracks by index.
    std::vector<std::string> m_tracks;
};

void TestServerEditing::initTestCase()
{
    m_fixture.start();
    m_tracks = m_fixture.trackIds();
    // The tests index up to m_tracks[4], so five ids are the minimum. A failure here makes Qt skip
    // the tests, which would otherwise read past the end.
    QVERIFY(m_tracks.size() >= 5);
}

void TestServerEditing::cleanupTestCase()
{
    m_fixture.stop();
}

std::string TestServerEditing::createPlaylist(const std::string &token, const std::string &name,
                                              const std::vector<std::string> &tracks)
{
    ordered_json body{{"name", name}};
    // With no tracks the field is left out entirely, so the server sees a request without
    // track_ids rather than one with an empty list.
    if (!tracks.empty())
        body["track_ids"] = tracks;
    const Reply reply = m_fixture.call("POST", "/api/mobile/playlists", token, body.dump());
    // The status is tested first, so the id is looked up only in the body of a successful reply.
    if (reply.status != 201 || !reply.json()["id"].is_string())
        return {};
    return reply.json()["id"];
}

json TestServerEditing::detail(const std::string &token, const std::string &id)
{
    return m_fixture.get("/api/mobile/playlists/" + id, token).json();
}

void TestServerEditing::createWithAndWithoutTracks()
{
    const std::string token = m_fixture.registerUser();
    const Reply reply = m_fixture.call("POST", "/api/mobile/playlists", token,
                                       R"({"name":"  Утро в зале  "})");
    QCOMPARE(reply.status, 201);
    // An empty string means the record is well formed; otherwise the text says what is wrong and
    // becomes the failure message.
    const std::string problem = playlistProblem(reply.json());
    QVERIFY2(problem.empty(), problem.c_str());
    // The two spaces on each side are gone, while those between the words stay.
    QCOMPARE(reply.json()["name"], json("Утро в зале"));
    QCOMPARE(reply.json()["is_own"], json(true));
    QCOMPARE(reply.json()["track_count"], json(0));

    // Duplicates are kept once, in first-seen order.
    const std::string id = createPlaylist(token, "Вечер",
                                          {m_tracks[2], m_tracks[0], m_tracks[2], m_tracks[1]});
    QVERIFY(!id.empty());
    const json got = detail(token, id);
    QCOMPARE(got["playlist"]["name"], json("Вечер"));
    // The request listed tracks 2, 0, 2, 1. The second 2 is dropped and the first keeps its place,
    // which leaves 2, 0, 1 and a count of 3.
    QCOMPARE(idsOf(got["tracks"]),
             (std::vector<std::string>{m_tracks[2], m_tracks[0], m_tracks[1]}));
    QCOMPARE(got["playlist"]["track_count"], json(3));
    // A playlist's cover is its first track's.
    QCOMPARE(got["playlist"]["cover_url"], got["tracks"][0]["cover_url"]);

    const json home = m_fixture.get("/api/mobile/home", token).json();
    // The user is new, so exactly the two playlists made above are expected.
    QCOMPARE(home["my_playlists"].size(), std::size_t(2));
    QCOMPARE(home["my_playlists"][0]["id"], json(id)); // newest first
}

void TestServerEditing::createRefusals_data()
{
    QTest::addColumn<QByteArray>("body");
    // 400 stands for a body of the wrong shape, 404 for a well-formed body that names a track the
    // catalogue does not have.
    QTest::addColumn<int>("status");
    QTest::newRow("no name") << QByteArray(R"({"track_ids":[]})") << 400;
    QTest::newRow("blank name") << QByteArray(R"({"name":"   "})") << 400;
    QTest::newRow("name not text") << QByteArray(R"({"name":42})") << 400;
    QTest::newRow("name too long")
        << QByteArray(("{\"name\":\"" + std::string(300, 'x') + "\"}").c_str()) << 400;
    // In a raw string the escape reaches the server as typed, and the control character appears
    // only when the JSON is decoded. The check therefore has to run on the decoded name.
    QTest::newRow("control character") << QByteArray(R"({"name":"a\u0007b"})") << 400;
    QTest::newRow("ids not a list") << QByteArray(R"({"name":"x","track_ids":"1"})") << 400;
    QTest::newRow("id not text") << QByteArray(R"({"name":"x","track_ids":[1]})") << 400;
    QTest::newRow("unknown track") << QByteArray(R"({"name":"x","track_ids":["987654"]})") << 404;
    // The id is a string, so the shape is right and the answer is 404 as for any unknown track.
    // The text must not be run as part of a query.
    QTest::newRow("malformed id") << QByteArray(R"({"name":"x","track_ids":["1 OR 1=1"]})") << 404;
}

void TestServerEditing::createRefusals()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    // A new user for each row lets the last check demand an empty list, with nothing left over
    // from other rows.
    const std::string token = m_fixture.registerUser();
    const Reply reply = m_fixture.call("POST", "/api/mobile/playlists", token, body.toStdString());
    QCOMPARE(reply.status, status);
    QVERIFY(reply.json()["error"].is_string());
    // Nothing half-made is left behind.
    QVERIFY(m_fixture.get("/api/mobile/home", token).json()["my_playlists"].empty());
}

void TestServerEditing::renameTrims()
{
    const std::string token = m_fixture.registerUser();
    const std::string id = createPlaylist(token, "Старое имя");
    const Reply reply = m_fixture.call("PATCH", "/api/mobile/playlists/" + id, token,
                                       R"({"name":"  Новое имя "})");
    QCOMPARE(reply.status, 200);
    // Read back with a separate request, which shows that the trimmed name was stored and not just
    // accepted.
    QCOMPARE(detail(token, id)["playlist"]["name"], json("Новое имя"));
    // An empty name is refused, and the next check makes sure that the refusal left the earlier
    // name alone.
    QCOMPARE(m_fixture.call("PATCH", "/api/mobile/playlists/" + id, token, R"({"name":""})").status,
             400);
    QCOMPARE(detail(token, id)["playlist"]["name"], json("Новое имя"));
}

void TestServerEditing::reorderNeedsEveryTrack()
{
    const std::string token = m_fixture.registerUser();
    const std::string id = createPlaylist(token, "Порядок",
                                          {m_tracks[0], m_tracks[1], m_tracks[2]});
    const std::string path = "/api/mobile/playlists/" + id + "/tracks";
    // Sends the complete new order, since the server takes a full list of ids and not a single
    // move.
    const auto reorder = [&](const std::vector<std::string> &ids) {
        return m_fixture.call("PATCH", path, token, ordered_json{{"track_ids", ids}}.dump());
    };

    // The playlist goes from 0, 1, 2 to 2, 0, 1, so all three tracks change position.
    const Reply moved = reorder({m_tracks[2], m_tracks[0], m_tracks[1]});
    QCOMPARE(moved.status, 200);
    QCOMPARE(idsOf(moved.json()["tracks"]),
             (std::vector<std::string>{m_tracks[2], m_tracks[0], m_tracks[1]}));
    // The reply showed the new order; this second read shows that it was saved.
    QCOMPARE(idsOf(detail(token, id)["tracks"]),
             (std::vector<std::string>{m_tracks[2], m_tracks[0], m_tracks[1]}));

    // Only the moved one, an extra one, a repeated one: refused, order kept.
    for (const auto &bad :
         std::vector<std::vector<std::string>>{{m_tracks[0]},
                                               {m_tracks[2], m_tracks[0], m_tracks[1], m_tracks[3]},
                                               {m_tracks[2], m_tracks[2], m_tracks[1]},
                                               {}}) {
        // The repeated case has the right length of three but lacks track 0, so comparing counts
        // alone would let it through. The order expected after each refusal is the last accepted
        // one.
        QCOMPARE(reorder(bad).status, 400);
        QCOMPARE(idsOf(detail(token, id)["tracks"]),
                 (std::vector<std::string>{m_tracks[2], m_tracks[0], m_tracks[1]}));
    }
}

void TestServerEditing::addAndRemoveTracks()
{
    const std::string token = m_fixture.registerUser();
    // Starts empty, so whatever the list holds later came from the requests below.
    const std::string id = createPlaylist(token, "Набор");
    const std::string path = "/api/mobile/playlists/" + id + "/tracks";
    const auto body = [](const std::string &track) {
        return ordered_json{{"track_id", track}}.dump();
    };

    QCOMPARE(m_fixture.call("POST", path, token, body(m_tracks[4])).status, 200);
    QCOMPARE(m_fixture.call("POST", path, token, body(m_tracks[1])).status, 200);
    // Adding one that is there already changes nothing.
    QCOMPARE(m_fixture.call("POST", path, token, body(m_tracks[4])).status, 200);
    // Tracks 4, 1 and 4 again were sent. The repeat neither adds a second entry nor moves the
    // first one to the end.
    QCOMPARE(idsOf(detail(token, id)["tracks"]),
             (std::vector<std::string>{m_tracks[4], m_tracks[1]}));
    QCOMPARE(m_fixture.call("POST", path, token, body("987654")).status, 404);

    const Reply removed = m_fixture.call("DELETE", path, token, body(m_tracks[4]));
    QCOMPARE(removed.status, 200);
    QCOMPARE(idsOf(removed.json()["tracks"]), (std::vector<std::string>{m_tracks[1]}));
    // The track still exists in the catalogue but is no longer in this playlist, hence 404.
    // Repeating a removal is an error, while repeating an addition is not.
    QCOMPARE(m_fixture.call("DELETE", path, token, body(m_tracks[4])).status, 404);
    // A null id is a body of the wrong type, so it gets 400 and not the 404 of a missing track.
    QCOMPARE(m_fixture.call("DELETE", path, token, R"({"track_id":null})").status, 400);
}

void TestServerEditing::deleteRemoves()
{
    const std::string token = m_fixture.registerUser();
    const std::string id = createPlaylist(token, "Удалить", {m_tracks[0]});
    QCOMPARE(m_fixture.call("DELETE", "/api/mobile/playlists/" + id, token).status, 204);
    QCOMPARE(m_fixture.get("/api/mobile/playlists/" + id, token).status, 404);
    // Deleting twice is reported as not found, the same answer as reading a deleted playlist.
    QCOMPARE(m_fixture.call("DELETE", "/api/mobile/playlists/" + id, token).status, 404);
    QVERIFY(m_fixture.get("/api/mobile/home", token).json()["my_playlists"].empty());
    // The track itself stays in the catalogue.
    QCOMPARE(
        m_fixture.get("/api/mobile/stream/" + m_tracks[0], token, {{"Range", "bytes=0-0"}}).status,
        206);
}

void TestServerEditing::otherUsersCannotTouch_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("suffix");
    // Holds either the text to send or one of the words reorder, add and remove, which the test
    // replaces with JSON built from real track ids.
    QTest::addColumn<QString>("body");
    QTest::newRow("read") << "GET"
                          << ""
                          << "";
    QTest::newRow("rename") << "PATCH"
                            << ""
                            << R"({"name":"Чужое"})";
    QTest::newRow("delete") << "DELETE"
                            << ""
                            << "";
    QTest::newRow("reorder") << "PATCH"
                             << "/tracks"
                             << "reorder";
    QTest::newRow("add") << "POST"
                         << "/tracks"
                         << "add";
    QTest::newRow("remove") << "DELETE"
                            << "/tracks"
                            << "remove";
}

void TestServerEditing::otherUsersCannotTouch()
{
    QFETCH(QString, method);
    QFETCH(QString, suffix);
    QFETCH(QString, body);
    const std::string owner = m_fixture.registerUser();
    const std::string intruder = m_fixture.registerUser();
    const std::string id = createPlaylist(owner, "Моё", {m_tracks[0], m_tracks[1]});
    // Taken through the owner's token, since the intruder is not expected to be able to read the
    // playlist.
    const json before = detail(owner, id);

    // Other texts pass through unchanged, including the empty one used for reading and deleting.
    std::string payload = body.toStdString();
    // Each payload would be valid coming from the owner: the new order names both tracks, the
    // added track is not there yet and the removed one is. That leaves ownership as the reason for
    // the refusal.
    if (payload == "reorder")
        payload = ordered_json{{"track_ids", {m_tracks[1], m_tracks[0]}}}.dump();
    else if (payload == "add")
        payload = ordered_json{{"track_id", m_tracks[3]}}.dump();
    else if (payload == "remove")
        payload = ordered_json{{"track_id", m_tracks[0]}}.dump();

    const Reply reply = m_fixture.call(method.toStdString(),
                                       "/api/mobile/playlists/" + id + suffix.toStdString(),
                                       intruder, payload);
    // One answer for all six operations, reading included: the playlist exists but is not theirs,
    // so 403 and not 404.
    QCOMPARE(reply.status, 403);
    QVERIFY(reply.json()["error"].is_string());
    QCOMPARE(detail(owner, id), before);
}

void TestServerEditing::collectionsAreReadOnly()
{
    const std::string token = m_fixture.registerUser();
    const json curated = m_fixture.get("/api/mobile/home", token).json()["curated"];
    // Guards the access to the first element below, which needs a non-empty list.
    QVERIFY(!curated.empty());
    const std::string id = curated[0]["id"];
    const json before = detail(token, id);
    QCOMPARE(
        m_fixture.call("PATCH", "/api/mobile/playlists/" + id, token, R"({"name":"Моя подборка"})")
            .status,
        403);
    QCOMPARE(m_fixture.call("DELETE", "/api/mobile/playlists/" + id, token).status, 403);
    // The track is a real one, so a 403 here comes from the collection being read-only and not
    // from a bad id.
    QCOMPARE(m_fixture
                 .call("POST", "/api/mobile/playlists/" + id + "/tracks", token,
                       ordered_json{{"track_id", m_tracks[0]}}.dump())
                 .status,
             403);
    QCOMPARE(detail(token, id), before);
}

void TestServerEditing::ownPlaylistsStayPrivate()
{
    const std::string owner = m_fixture.registerUser();
    const std::string other = m_fixture.registerUser();
    QVERIFY(!createPlaylist(owner, "Секретный плейлист").empty());
    // Collects the playlist names that the holder of the given token can see.
    const auto names = [&](const std::string &who) {
        std::vector<std::string> out;
        const json playlists = m_fixture.get("/api/mobile/playlists", who).json()["playlists"];
        for (const json &playlist : playlists)
            out.push_back(playlist["name"]);
        return out;
    };
    const auto ownNames = names(owner);
    const auto otherNames = names(other);
    // The name is looked for instead of counting entries, so other playlists in the list do not
    // disturb the check.
    QVERIFY(std::find(ownNames.begin(), ownNames.end(), "Секретный плейлист") != ownNames.end());
    QVERIFY(std::find(otherNames.begin(), otherNames.end(), "Секретный плейлист")
            == otherNames.end());
    // Cyrillic letters have to be percent-encoded in an address. The query is in lower case while
    // the name starts with a capital, so the search must ignore case beyond plain Latin letters.
    const std::string query = QUrl::toPercentEncoding(QStringLiteral("секретный")).toStdString();
    QCOMPARE(m_fixture.get("/api/mobile/search?q=" + query, owner).json()["playlists"].size(),
             std::size_t(1));
    QVERIFY(m_fixture.get("/api/mobile/search?q=" + query, other).json()["playlists"].empty());
}

void TestServerEditing::badBodiesAreRefused_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not json") << QByteArray("name=x");
    // The closing brace is missing, so the text breaks off inside the object.
    QTest::newRow("truncated") << QByteArray(R"({"name":"x")");
    QTest::newRow("list") << QByteArray(R"(["x"])");
    // Valid JSON like the list above, but not an object, so parsing succeeds and the refusal has
    // to come from a check of the type.
    QTest::newRow("null") << QByteArray("null");
    // 200000 open brackets: code that recurses once per level could run out of stack and take the
    // whole server down.
    QTest::newRow("deep nesting") << QByteArray(200000, '[');
    // A proper object whose fields all have the wrong type, covering the names used by the
    // different playlist edits.
    QTest::newRow("wrong types") << QByteArray(R"({"name":[],"track_id":{},"track_ids":{}})");
    // The bytes ff and fe never occur in valid UTF-8, so the text cannot be decoded.
    QTest::newRow("broken utf-8") << QByteArray("{\"name\":\"\xff\xfe\"}");
}

void TestServerEditing::badBodiesAreRefused()
{
    QFETCH(QByteArray, body);
    const std::string token = m_fixture.registerUser();
    const std::string id = createPlaylist(token, "Цель", {m_tracks[0]});
    const json before = detail(token, id);
    // Requests that take a JSON body, playlist edits and others alike. Each must answer 400 to
    // each row of the table.
    const std::vector<std::pair<std::string, std::string>> edits = {
        {"POST", "/api/mobile/playlists"},
        {"PATCH", "/api/mobile/playlists/" + id},
        {"PATCH", "/api/mobile/playlists/" + id + "/tracks"},
        {"POST", "/api/mobile/playlists/" + id + "/tracks"},
        {"DELETE", "/api/mobile/playlists/" + id + "/tracks"},
        {"POST", "/api/mobile/favorites"},
        {"POST", "/api/mix/next"},
        {"POST", "/api/mobile/auth/login"},
        {"POST", "/api/mobile/auth/register"},
    };
    for (const auto &[method, path] : edits) {
        const Reply reply = m_fixture.call(method, path, token, body.toStdString(),
                                           {{"Content-Type", "application/json"}});
        // All requests fail on this same line, so the message names the method, the path and the
        // status received.
        QVERIFY2(reply.status == 400,
                 (method + " " + path + " gave " + std::to_string(reply.status)).c_str());
        QVERIFY(reply.json()["error"].is_string());
    }
    QCOMPARE(detail(token, id), before);
    // A last ordinary request shows that the server is still working after the whole series.
    QCOMPARE(m_fixture.get("/api/mobile/home", token).status, 200);
}

void TestServerEditing::namesAreStoredAsTyped()
{
    const std::string token = m_fixture.registerUser();
    // Covers quotes and SQL syntax, then the percent sign, underscore and backslash that have a
    // meaning in pattern matching and escaping, then an emoji that takes four bytes in UTF-8.
    const std::vector<std::string> names = {"Robert'); DROP TABLE playlists;--",
                                            "50% \"лучшее\" \\ _", "🎷 Джаз & кофе"};
    for (const std::string &name : names) {
        const std::string id = createPlaylist(token, name);
        QVERIFY2(!id.empty(), name.c_str());
        QCOMPARE(detail(token, id)["playlist"]["name"], json(name));
    }
    QCOMPARE(m_fixture.get("/api/mobile/home", token).json()["my_playlists"].size(), names.size());
    // The curated collections are still listed, so the SQL in the first name was kept as text and
    // had no effect.
    QVERIFY(!m_fixture.get("/api/mobile/home", token).json()["curated"].empty());
}

// Builds a main function around a core application without a graphical interface, so the test runs
// on machines with no display.
QTEST_GUILESS_MAIN(TestServerEditing)
#include "tst_server_editing.moc"

// The playlist edit screen: the pool of tracks and its filter, creating a playlist and adding
// to one.
#include "collection_test.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvanta;
using namespace orvanta::testing::collection;
using namespace std::chrono_literals;
using testing::awaitSync;
using testing::Reply;

// Saving has two forms, chosen by whether a playlist id was set. Without one, a single POST
// creates the playlist with the whole selection in its body; with one, each selected track gets
// its own POST, so a save can succeed in part. The cases follow name, selection and error through
// both, and read the `finished` signal to see whether the screen would close and with which
// result.
class TestPlaylistEditModel : public CollectionTest
{
    Q_OBJECT

private Q_SLOTS:
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    void editPoolAndFilter()
    {
        // The word "jazz" is placed in two different fields: it is the genre of t2 and part of the
        // title of t3, while t1 has it in neither.
        Json tracks = Json::array({trackJson("t1", "Morning Sun", "Lounge"),
                                   trackJson("t2", "Night Drive", "Jazz"),
                                   trackJson("t3", "Jazz Hands", "Pop")});
        m_server->route(
            "GET", "/api/mobile/search",
            Reply::json(200, Json{{"tracks", tracks}, {"playlists", Json::array()}}.dump()));
        PlaylistEditModel model;
        awaitSync(model.loadPoolTask());
        // The query is compared in percent-encoded form, as it arrived at the server.
        QCOMPARE(QString::fromStdString(requestsTo("GET", "/api/mobile/search").at(0).query),
                 QStringLiteral("q=%D0%B0"));
        QCOMPARE(model.visibleTracks()->count(), 3);
        // The selected track is one the filter below hides; a visible one would not show that the
        // selection is independent of the filter.
        model.toggle(QStringLiteral("t1"));
        // The spaces and lower case are deliberate: "  jazz " must be trimmed and compared without
        // regard to case to match "Jazz".
        model.setFilter(QStringLiteral("  jazz "));
        QCOMPARE(idsIn(model.visibleTracks()), (QStringList{"t2", "t3"})); // genre and title
        QCOMPARE(model.selectedIds(), QStringList{"t1"}); // the selection survives filtering
        model.setFilter({});
        QCOMPARE(model.visibleTracks()->count(), 3);
    }

    void editPoolFailure()
    {
        m_server->route("GET", "/api/mobile/search", Reply::json(500, "{}"));
        PlaylistEditModel model;
        // A failed load does not throw out of the task; it ends normally and leaves its message in
        // error() with the list empty.
        awaitSync(model.loadPoolTask());
        QCOMPARE(model.error(), QStringLiteral("Не удалось загрузить треки"));
        QCOMPARE(model.visibleTracks()->count(), 0);
    }

    void createPlaylist_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("select");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("error");
        QTest::newRow("no tracks") << "Утро" << QStringList{} << 201 << true << QString();
        // The ids are chosen as t2, then t1, so sending them sorted would be noticed.
        QTest::newRow("tracks in selection order")
            << "Утро" << QStringList{"t2", "t1"} << 201 << true << QString();
        // A name that is empty after trimming is caught before any request, so the 201 of this row
        // is never served.
        QTest::newRow("only spaces")
            << "   " << QStringList{} << 201 << false << "Укажите название плейлиста";
        QTest::newRow("refused") << "Утро" << QStringList{"t1"} << 500 << true
                                 << "Не удалось создать плейлист";
    }

    void createPlaylist()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, select);
        QFETCH(int, status);
        QFETCH(bool, sent);
        QFETCH(QString, error);
        m_server->route("POST", "/api/mobile/playlists", Reply::json(status, "{\"id\":\"new\"}"));
        PlaylistEditModel model;
        model.setName(name);
        // Selecting works by id alone: the pool is not loaded in this test, yet the toggled ids
        // are kept and sent.
        for (const auto &id : select)
            model.toggle(id);
        QSignalSpy finished(&model, &PlaylistEditModel::finished);
        awaitSync(model.saveTask());
        const auto posts = requestsTo("POST", "/api/mobile/playlists");
        QCOMPARE(posts.size(), std::size_t(sent ? 1 : 0));
        QCOMPARE(model.error(), error);
        // The screen is asked to close only after a successful save; with an error it stays open
        // so that the user can try again.
        QCOMPARE(finished.count(), error.isEmpty() ? 1 : 0);
        if (error.isEmpty())
            QCOMPARE(finished[0][0].toBool(), true);
        if (sent) {
            const auto body = Json::parse(posts[0].body);
            // With nothing selected the key is left out of the body altogether, not sent as an
            // empty array.
            QCOMPARE(body.contains("track_ids"), !select.isEmpty());
            if (!select.isEmpty())
                QCOMPARE(sentIds(posts[0]), select);
        }
        QCOMPARE(model.selectedIds(), select); // kept when the save fails
        // The busy flag must drop on every way out, including the local refusal of an empty name,
        // which never sends a request.
        QVERIFY(!model.saving());
    }

    // Adding sends each selected track in turn. After a partial failure the tracks that went
    // in are present (no longer selectable), only the refused ones stay selected, and a second
    // save sends only those. Nothing selected closes with no.
    void addToExisting()
    {
        PlaylistEditModel model;
        model.setPlaylistId(QStringLiteral("p1"));
        model.setExistingIds({QStringLiteral("t0")});
        QSignalSpy finished(&model, &PlaylistEditModel::finished);
        // With a playlist id and no selection, saving is simply leaving: it finishes with false
        // and the server hears nothing.
        awaitSync(model.saveTask());
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished[0][0].toBool(), false);
        QCOMPARE(m_server->requestCount(), 0u);

        model.toggle(QStringLiteral("t0")); // already present: not selectable
        QVERIFY(model.selectedIds().isEmpty());
        for (const char *id : {"t1", "t2", "t3"})
            model.toggle(QString::fromLatin1(id));
        // The answer depends on the body, so one save meets both outcomes: t1 and t3 get 200, t2
        // gets 500. The refused track is in the middle, which shows that a failure does not stop
        // the ones after it.
        m_server->route("POST", "/api/mobile/playlists/p1/tracks",
                        [](const testing::RecordedRequest &request) {
                            const bool refuse = Json::parse(request.body).at("track_id") == "t2";
                            return Reply::json(refuse ? 500 : 200, "{}");
                        });
        QSignalSpy added(&model, &PlaylistEditModel::addedChanged);
        awaitSync(model.saveTask());
        // The message counts the failures against the tracks tried in this save: one refused out
        // of three.
        QCOMPARE(model.error(), QStringLiteral("Не удалось добавить 1 из 3"));
        QCOMPARE(model.selectedIds(), QStringList{"t2"});
        // The ids are sorted first because only membership matters here, not the order in which
        // they were added to t0.
        QStringList present = model.existingIds();
        present.sort();
        QCOMPARE(present, (QStringList{"t0", "t1", "t3"}));
        QVERIFY(model.added());
        // Two tracks went in but the flag turned true once, so it is announced once.
        QCOMPARE(added.count(), 1);
        // The single signal is still the one from the empty save at the start; a partial failure
        // adds none.
        QCOMPARE(finished.count(), 1);      // the screen stays
        model.toggle(QStringLiteral("t1")); // went in: not selectable any more
        QCOMPARE(model.selectedIds(), QStringList{"t2"});
        QCOMPARE(requestsTo("POST", "/api/mobile/playlists/p1/tracks").size(), std::size_t(3));

        // Dropping the first three requests lets the next count show only what the second save
        // sends.
        m_server->clearRequests();
        m_server->route("POST", "/api/mobile/playlists/p1/tracks", Reply::json(200, "{}"));
        awaitSync(model.saveTask());
        const auto resent = requestsTo("POST", "/api/mobile/playlists/p1/tracks");
        QCOMPARE(resent.size(), std::size_t(1));
        QCOMPARE(Json::parse(resent[0].body).at("track_id").get<std::string>(), "t2");
        // The second signal belongs to this save, and index 1 below reads its result.
        QCOMPARE(finished.count(), 2);
        QCOMPARE(finished[1][0].toBool(), true);
    }

    // A save that adds only some tracks says so however the screen is left: unselecting the
    // refused ones and pressing "Добавить" closes with yes, not no; nothing added, with no.
    void addSaysWhatWentIn_data()
    {
        QTest::addColumn<QStringList>("refused");
        QTest::addColumn<bool>("result");
        // The first save puts t1 in and leaves t2 selected. Once t2 is unselected there is nothing
        // to send, but the earlier success still makes the result true.
        QTest::newRow("one of two went in") << QStringList{"t2"} << true;
        QTest::newRow("none went in") << QStringList{"t1", "t2"} << false;
    }

    void addSaysWhatWentIn()
    {
        QFETCH(QStringList, refused);
        QFETCH(bool, result);
        // The list is captured by value, so the handler keeps its own copy for as long as the
        // route exists.
        m_server->route("POST", "/api/mobile/playlists/p1/tracks",
                        [refused](const testing::RecordedRequest &request) {
                            const auto id = Json::parse(request.body).at("track_id");
                            const bool refuse = refused.contains(
                                QString::fromStdString(id.get<std::string>()));
                            return Reply::json(refuse ? 500 : 200, "{}");
                        });
        PlaylistEditModel model;
        model.setPlaylistId(QStringLiteral("p1"));
        model.toggle(QStringLiteral("t1"));
        model.toggle(QStringLiteral("t2"));
        awaitSync(model.saveTask());
        QCOMPARE(model.added(), result);
        QCOMPARE(model.selectedIds(), refused);
        // Toggling a selected id removes it, so the selection is empty before the second save.
        for (const auto &id : refused)
            model.toggle(id);
        // The spy starts after the first save, so the one signal counted below can only come from
        // the second.
        QSignalSpy finished(&model, &PlaylistEditModel::finished);
        awaitSync(model.saveTask());
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished[0][0].toBool(), result);
    }
};

QTEST_GUILESS_MAIN(TestPlaylistEditModel)
#include "tst_playlist_edit_model.moc"

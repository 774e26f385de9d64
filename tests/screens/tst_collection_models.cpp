/*
 * Tests the models behind the playlist library, the playlist detail screen and the form that
 * creates a playlist or adds tracks to one. A test scripts a fake HTTP server, runs a model's task
 * to its end with awaitSync and compares the recorded requests with the rows, flags and signals
 * left behind. Setting a route again replaces its answer, which is how a test decides what the
 * reload after an edit brings. There is no view: withPage attaches a plain object as the opened
 * screen, and the test then closes or destroys it. ScriptedDialogs plays the user in
 * confirmations.
 */
#include "api/api.h"
#include "screen_fixture.h"
#include "scripted_dialogs.h"
#include "screens/library_model.h"
#include "screens/playlist_detail_model.h"
#include "screens/playlist_edit_model.h"
#include "services/navigation.h"
#include "services/root_bridge.h"

#include <QSignalSpy>
#include <QTest>

#include <nlohmann/json.hpp>

using namespace orvanta;
using namespace std::chrono_literals;
using testing::awaitSync;
using testing::Reply;
using Json = nlohmann::json;

namespace {

// By default a catalogue playlist, since `own` is false; the editing tests have to ask for an own
// one.
Playlist playlist(const QString &id, const QString &name, bool own = false,
                  const QString &category = {})
{
    Playlist p;
    p.id = id;
    p.name = name;
    p.isOwn = own;
    // Without a category the field is left as constructed, not set to an empty string.
    if (!category.isEmpty())
        p.category = category;
    return p;
}

// "section|name" per entry, sections as "#title".
QStringList shape(const QList<LibraryEntry> &entries)
{
    // An entry with a section text is a heading and any other is a playlist: own "A" and "B" give
    // "#Мои плейлисты", "A", "B".
    QStringList out;
    for (const auto &entry : entries)
        out.append(entry.section.isEmpty() ? entry.playlist.name
                                           : QStringLiteral("#") + entry.section);
    return out;
}

// An empty `genre` leaves the key out, so the track looks like one the service has no genre for.
Json trackJson(const std::string &id, const std::string &title = "T", const std::string &genre = "")
{
    Json track{{"id", id}, {"title", title}, {"stream_url", "/api/mobile/stream/" + id}};
    if (!genre.empty())
        track["genre"] = genre;
    return track;
}

// The body names the playlist but carries neither its id nor whose it is; a test gives the model
// those through setPlaylist.
std::string detailBody(const std::vector<std::string> &ids, const std::string &name = "Mine")
{
    // Made an array explicitly: a default Json is null, and with no ids the body would say
    // "tracks":null instead of [].
    Json tracks = Json::array();
    for (const auto &id : ids)
        tracks.push_back(trackJson(id));
    // The doubled braces matter: {{"name", name}} becomes an object with one key, while {"name",
    // name} would become an array of two strings.
    return Json{{"playlist", {{"name", name}}}, {"tracks", tracks}}.dump();
}

QStringList idsIn(const RecordListModel *list)
{
    QStringList ids;
    for (const auto &track : list->records<Track>())
        ids.append(track.id);
    return ids;
}

// Wrapped in a QVariant because setPlaylist takes one. The id "p1" must match the routes the
// detail tests set.
QVariant ownPlaylist()
{
    return QVariant::fromValue(playlist(QStringLiteral("p1"), QStringLiteral("Mine"), true));
}

// The ids in a JSON request body's "track_ids".
QStringList sentIds(const testing::RecordedRequest &request)
{
    // at() throws when "track_ids" is missing, so callers use this only where the body must have
    // the list; createPlaylist checks the key first.
    QStringList ids;
    const Json body = Json::parse(request.body);
    for (const auto &id : body.at("track_ids"))
        ids.append(QString::fromStdString(id.get<std::string>()));
    return ids;
}

} // namespace

class TestCollectionModels : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<testing::ScreenFixture> m_fixture;
    // Belongs to m_fixture and is replaced with it in each init; not to be used after cleanup.
    testing::FakeServer *m_server = nullptr;
    testing::ScriptedDialogs m_dialogs; // answers the dialogs the code asks for

    // Both must match exactly, so a request to p1/tracks is never counted as one to p1. The query
    // is recorded apart from the path and plays no part.
    std::vector<testing::RecordedRequest> requestsTo(const std::string &method,
                                                     const std::string &path) const
    {
        std::vector<testing::RecordedRequest> out;
        for (const auto &request : m_server->requests())
            if (request.method == method && request.path == path)
                out.push_back(request);
        return out;
    }

    // Runs `open`, standing in for the view: the screen it opens gets `page`, and its input
    // lands in `input`.
    template<typename Open>
    auto withPage(QObject *page, QVariantMap &input, Open open)
    {
        // Connected before open() because the task emits openRequested while still inside that
        // call. This works only for tasks that ask for their screen before their first wait; a
        // later request would find no listener and no page.
        auto connection = connect(&Navigation::instance(), &Navigation::openRequested, this,
                                  [page, &input](int id, const QUrl &, const QVariantMap &in) {
                                      input = in;
                                      // Hands the page to the request with this id. From here the
                                      // task's end depends on the page being closed or destroyed.
                                      Navigation::instance().attach(id, page);
                                  });
        auto task = open();
        // Dropped before returning: the handler holds a reference to the caller's `input`, and a
        // later opening must not get this page.
        disconnect(connection);
        return task;
    }

    // The route set here stays in force afterwards. A test whose edit is followed by a reload has
    // to set the new answer after calling this, or the old rows come back.
    std::unique_ptr<PlaylistDetailModel> loadedDetail(const std::vector<std::string> &ids)
    {
        m_server->route("GET", "/api/mobile/playlists/p1", Reply::json(200, detailBody(ids)));
        auto model = std::make_unique<PlaylistDetailModel>();
        // Must come before the reload, which takes the playlist's id from it.
        model->setPlaylist(ownPlaylist());
        awaitSync(model->reloadTask());
        return model;
    }

private Q_SLOTS:
    void init()
    {
        m_fixture = std::make_unique<testing::ScreenFixture>();
        m_server = &m_fixture->server;
        // The dialogs object outlives the fixture, so answers and titles left by one test are
        // removed here.
        m_dialogs.clear();
    }
    void cleanup() { m_fixture.reset(); }

    // Rules of groupLibrary: own playlists first, then those of category "venue", then the rest,
    // each group under its heading and in the order given. A group with no playlists has no
    // heading.
    void grouping_data()
    {
        QTest::addColumn<QList<Playlist>>("playlists");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("expected");

        // The name doubles as the id. Only ownership and category decide the group, and any
        // category but "venue" would do for `mood`.
        const auto own = [](const char *name) { return playlist(name, name, true); };
        const auto venue = [](const char *name) { return playlist(name, name, false, "venue"); };
        const auto mood = [](const char *name) { return playlist(name, name, false, "morning"); };

        QTest::newRow("own only") << QList<Playlist>{own("A"), own("B")} << QString()
                                  << QStringList{"#Мои плейлисты", "A", "B"};
        // With no venue playlist to set apart, the catalogue keeps one common heading instead of
        // being split in two.
        QTest::newRow("no venue: one catalogue section")
            << QList<Playlist>{own("A"), mood("M1"), mood("M2")} << QString()
            << QStringList{"#Мои плейлисты", "A", "#Подборки Orvanta", "M1", "M2"};
        // The venue playlist stands fourth on purpose: it must move to the front while M1 to M9
        // keep their order around the gap.
        QList<Playlist> ten{mood("M1"), mood("M2"), mood("M3"), venue("V"), mood("M4"),
                            mood("M5"), mood("M6"), mood("M7"), mood("M8"), mood("M9")};
        QTest::newRow("one venue among ten") << ten << QString()
                                             << QStringList{"#Для заведения",
                                                            "V",
                                                            "#По настроению и поводу",
                                                            "M1",
                                                            "M2",
                                                            "M3",
                                                            "M4",
                                                            "M5",
                                                            "M6",
                                                            "M7",
                                                            "M8",
                                                            "M9"};
        QTest::newRow("venue only")
            << QList<Playlist>{venue("V")} << QString() << QStringList{"#Для заведения", "V"};
        // "кофе" is found inside "Утренний Кофе" and at the start of "Кофейня", but not in
        // "Вечер". The result is flat, without headings.
        QTest::newRow("filter: anywhere, any case, no sections")
            << QList<Playlist>{own("Утренний Кофе"), venue("Кофейня"), mood("Вечер")}
            << QStringLiteral("кофе") << QStringList{"Утренний Кофе", "Кофейня"};
        QTest::newRow("filter matches nothing")
            << QList<Playlist>{own("A")} << QStringLiteral("zz") << QStringList{};
        QTest::newRow("nothing at all") << QList<Playlist>{} << QString() << QStringList{};
    }
    void grouping()
    {
        QFETCH(QList<Playlist>, playlists);
        QFETCH(QString, filter);
        QFETCH(QStringList, expected);
        QCOMPARE(shape(groupLibrary(playlists, filter)), expected);
    }

    // The filter is lower-cased as typed and regroups the loaded list; the empty texts tell an
    // empty library from a filter that matches nothing.
    void libraryFilterAndEmptyTexts()
    {
        // One own playlist, so the loaded part is a heading and a row; with the create row that
        // makes three.
        m_server->route("GET", "/api/mobile/playlists",
                        Reply::json(200, "{\"playlists\":[{\"id\":\"p1\",\"name\":\"Лаунж\","
                                         "\"is_own\":true}]}"));
        LibraryModel model;
        awaitSync(model.reloadTask());
        // The create row, the section, the playlist; the favourites row where asked for.
        QCOMPARE(model.entries()->count(), 3);
        // Adds its row to the list already loaded; no reload is run in between.
        model.setShowFavorites(true);
        QCOMPARE(model.entries()->count(), 4);
        QCOMPARE(model.entries()->get(1).value<LibraryEntry>().kind(), QStringLiteral("favorites"));
        model.setFilter(QStringLiteral("ЛАУ"));
        QCOMPARE(model.filter(), QStringLiteral("лау"));
        // Three again, but not the same three: filtering drops the heading, which leaves the
        // create row, the favourites and "Лаунж".
        QCOMPARE(model.entries()->count(), 3);
        model.setFilter(QStringLiteral("zz"));
        QVERIFY(!model.hasMatches());
        QCOMPARE(model.emptyTitle(), QStringLiteral("Ничего не найдено"));
        QCOMPARE(model.emptySubtitle(), QStringLiteral("Попробуйте другой запрос"));
        model.setFilter({});
        // Clearing the filter brings the heading back: create row, favourites, heading, playlist.
        QCOMPARE(model.entries()->count(), 4);

        // With no filter set, the same lack of matches must now be explained as an empty library.
        m_server->route("GET", "/api/mobile/playlists", Reply::json(200, "{\"playlists\":[]}"));
        awaitSync(model.reloadTask());
        QVERIFY(!model.hasMatches());
        QCOMPARE(model.emptyTitle(), QStringLiteral("Плейлистов пока нет"));
        QVERIFY(model.emptySubtitle().isEmpty());
    }

    // A screen closed while its load is on the way is left alone when the load fails.
    void screenGoneBeforeItsLoadFails()
    {
        // The delay makes sure the model is destroyed before the failure arrives.
        auto slow = Reply::json(404, "{}");
        slow.delay = 100ms;
        m_server->route("GET", "/api/mobile/playlists", slow);
        auto model = std::make_unique<LibraryModel>();
        // Starting the task sends the request; it is then held here, apart from the model, so it
        // can finish after the model is gone.
        auto loading = model->reloadTask();
        model.reset();
        awaitSync(std::move(loading));
        // Confirms that the load had really begun. The main check is that the wait above ends
        // without touching the destroyed model.
        QCOMPARE(m_server->requestCount(), 1u);
    }

    // A playlist opened from the library that closes saying it was deleted reloads the list;
    // closing it with the back control does not, unless it was edited first (it then set its
    // result), however it goes away.
    void libraryReloadsWhenTheDetailSaysSo_data()
    {
        // An invalid QVariant means nothing was said: in `edited` no result is set beforehand, in
        // `result` the close carries none. `loads` includes the first load, so 1 means no reload
        // and 2 means one.
        QTest::addColumn<QVariant>("edited"); // set through setResult before leaving
        QTest::addColumn<QVariant>("result");
        QTest::addColumn<bool>("closed"); // false: the page is only destroyed (stack popped)
        QTest::addColumn<int>("loads");
        QTest::newRow("deleted") << QVariant() << QVariant(true) << true << 2;
        QTest::newRow("back") << QVariant() << QVariant() << true << 1;
        QTest::newRow("edited, back") << QVariant(true) << QVariant() << true << 2;
        // The result set earlier counts even when no close call is made and the page simply
        // disappears.
        QTest::newRow("edited, popped") << QVariant(true) << QVariant() << false << 2;
        QTest::newRow("popped") << QVariant() << QVariant() << false << 1;
        // An explicit result given to close wins over the one set before it: true, then false,
        // gives no reload.
        QTest::newRow("closing names another") << QVariant(true) << QVariant(false) << true << 1;
    }
    void libraryReloadsWhenTheDetailSaysSo()
    {
        QFETCH(QVariant, edited);
        QFETCH(QVariant, result);
        QFETCH(bool, closed);
        QFETCH(int, loads);
        m_server->route("GET", "/api/mobile/playlists",
                        Reply::json(200, "{\"playlists\":[{\"id\":\"p1\",\"name\":\"A\","
                                         "\"is_own\":true}]}"));
        LibraryModel model;
        awaitSync(model.reloadTask());
        // Held by pointer so that the test can choose the moment of its destruction.
        auto page = std::make_unique<QObject>();
        QVariantMap input;
        auto opened = withPage(page.get(), input, [&model] {
            return model.openEntryTask(2); // after the create row and the section title
        });
        QCOMPARE(input.value("playlist").value<Playlist>().id, QStringLiteral("p1"));
        // Has to come before the close, as it leaves the answer to be used if the close names
        // none.
        if (edited.isValid())
            Navigation::instance().setResult(page.get(), edited);
        if (closed)
            Navigation::instance().close(page.get(), result);
        // In the rows with `closed` false this destruction is the only thing that ends the task,
        // so the wait must come after it.
        page.reset(); // what the view does with a closed page
        awaitSync(std::move(opened));
        QCOMPARE(requestsTo("GET", "/api/mobile/playlists").size(), std::size_t(loads));
    }

    // The whole new order is sent; the shown rows move at once and stay when it is accepted.
    void reorderSendsTheNewOrder_data()
    {
        // `to` is the row's final index, not a position to insert before: moving 0 to 2 in a, b, c
        // gives b, c, a. An empty `sent` means no request is expected.
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QStringList>("sent");
        QTest::newRow("first to end") << 0 << 2 << QStringList{"b", "c", "a"};
        QTest::newRow("last to start") << 2 << 0 << QStringList{"c", "a", "b"};
        QTest::newRow("in place") << 1 << 1 << QStringList{};
    }
    void reorderSendsTheNewOrder()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QStringList, sent);
        auto model = loadedDetail({"a", "b", "c"});
        // Attached after the load, so it sees only the moves the edit makes.
        QSignalSpy moved(model->tracks(), &QAbstractItemModel::rowsMoved);
        m_server->route("PATCH", "/api/mobile/playlists/p1/tracks", Reply::json(200, "{}"));
        std::vector<std::string> after;
        for (const auto &id : sent)
            after.push_back(id.toStdString());
        // An accepted move is followed by a reload. Without this route the server would answer
        // with a, b, c and undo the order just sent.
        if (!after.empty())
            m_server->route("GET", "/api/mobile/playlists/p1", Reply::json(200, detailBody(after)));
        awaitSync(model->moveTrackTask(from, to));

        const auto patches = requestsTo("PATCH", "/api/mobile/playlists/p1/tracks");
        // Dropping a row where it was must not bother the service; there is nothing further to
        // compare.
        if (sent.isEmpty()) {
            QCOMPARE(patches.size(), std::size_t(0));
            return;
        }
        QCOMPARE(patches.size(), std::size_t(1));
        QCOMPARE(sentIds(patches[0]), sent);
        QCOMPARE(idsIn(model->tracks()), sent);
        QCOMPARE(moved.count(), 1); // one row moved; the reload after it changes nothing
    }

    // A refused edit puts the rows back as last loaded and says so.
    void refusedEditsRestoreTheRows_data()
    {
        // `edit` picks the task to run, and `notice` is the text expected for it.
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("notice");
        QTest::newRow("reorder") << "reorder"
                                 << "Не удалось изменить порядок";
        QTest::newRow("remove") << "remove"
                                << "Не удалось удалить трек";
    }
    void refusedEditsRestoreTheRows()
    {
        QFETCH(QString, edit);
        QFETCH(QString, notice);
        auto model = loadedDetail({"a", "b", "c"});
        // Both routes refuse, with different statuses, so the rows must come back on any failure
        // and not just on one code. The load route still answers a, b, c.
        m_server->route("PATCH", "/api/mobile/playlists/p1/tracks", Reply::json(500, "{}"));
        m_server->route("DELETE", "/api/mobile/playlists/p1/tracks", Reply::json(403, "{}"));
        QSignalSpy notices(&RootBridge::instance(), &RootBridge::noticeRequested);
        if (edit == "reorder")
            awaitSync(model->moveTrackTask(0, 2));
        else
            awaitSync(model->removeTrackTask(1));
        QCOMPARE(idsIn(model->tracks()), (QStringList{"a", "b", "c"}));
        // One failure gives one notice, not one for the edit and another for restoring the rows.
        QCOMPARE(notices.count(), 1);
        QCOMPARE(notices[0][0].toString(), notice);
        QCOMPARE(notices[0][1].toInt(), 4000);
    }

    // The model is asked by row but must send the track's id: row 1 of a, b, c is "b".
    void removeSendsTheRowsTrack()
    {
        auto model = loadedDetail({"a", "b", "c"});
        m_server->route("DELETE", "/api/mobile/playlists/p1/tracks", Reply::json(200, "{}"));
        // What the reload after the removal gets; it agrees with the rows already shown.
        m_server->route("GET", "/api/mobile/playlists/p1",
                        Reply::json(200, detailBody({"a", "c"})));
        QSignalSpy removed(model->tracks(), &QAbstractItemModel::rowsRemoved);
        awaitSync(model->removeTrackTask(1));
        const auto deletes = requestsTo("DELETE", "/api/mobile/playlists/p1/tracks");
        QCOMPARE(deletes.size(), std::size_t(1));
        QCOMPARE(Json::parse(deletes[0].body).at("track_id").get<std::string>(), "b");
        QCOMPARE(idsIn(model->tracks()), (QStringList{"a", "c"}));
        // The row goes once. A reload that rebuilt the list would show up here as further removals
        // or none at all.
        QCOMPARE(removed.count(), 1);
    }

    // An edit the service takes marks the screen edited (its opener reloads the playlists when
    // it is left); a refused one does not.
    void acceptedEditsMarkTheScreen_data()
    {
        // `status` is what the service answers to the edit, and `edited` is the flag expected
        // afterwards.
        QTest::addColumn<QString>("edit");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("edited");
        // Three edits times two outcomes give six rows; the name of each is formatted from the
        // edit, such as "rename refused".
        for (const char *edit : {"reorder", "remove", "rename"}) {
            QTest::addRow("%s accepted", edit) << edit << 200 << true;
            QTest::addRow("%s refused", edit) << edit << 500 << false;
        }
    }
    void acceptedEditsMarkTheScreen()
    {
        QFETCH(QString, edit);
        QFETCH(int, status);
        QFETCH(bool, edited);
        auto model = loadedDetail({"a", "b"});
        // All three edits get the same status, so the test needs no route per row. The load route
        // keeps its first answer, which is harmless as only the flag is checked.
        m_server->route("PATCH", "/api/mobile/playlists/p1/tracks", Reply::json(status, "{}"));
        m_server->route("DELETE", "/api/mobile/playlists/p1/tracks", Reply::json(status, "{}"));
        m_server->route("PATCH", "/api/mobile/playlists/p1", Reply::json(status, "{}"));
        QSignalSpy changes(model.get(), &PlaylistDetailModel::editedChanged);
        if (edit == "reorder")
            awaitSync(model->moveTrackTask(0, 1));
        else if (edit == "remove")
            awaitSync(model->removeTrackTask(0));
        else
            awaitSync(model->renameTask(QStringLiteral("Новое")));
        QCOMPARE(model->edited(), edited);
        // The signal follows a real change of the flag: once when it turns true, not at all when
        // the edit is refused.
        QCOMPARE(changes.count(), edited ? 1 : 0);
    }

    // A catalogue playlist cannot be edited, whatever asks.
    void cataloguePlaylistIsReadOnly()
    {
        m_server->route("GET", "/api/mobile/playlists/c1",
                        Reply::json(200, detailBody({"a", "b"})));
        PlaylistDetailModel model;
        // Not own, by the helper's default; this alone has to block the four edits below.
        model.setPlaylist(QVariant::fromValue(playlist("c1", "Curated")));
        awaitSync(model.reloadTask());
        // Taken after the load, so any request from here on is an edit that slipped through.
        const auto before = m_server->requestCount();
        awaitSync(model.moveTrackTask(0, 1));
        awaitSync(model.removeTrackTask(0));
        awaitSync(model.renameTask(QStringLiteral("X")));
        awaitSync(model.deletePlaylistTask());
        QCOMPARE(m_server->requestCount(), before);
        // Deletion must be stopped before the confirmation, not after the user has agreed to it.
        QCOMPARE(m_dialogs.titles.size(), 0);
    }

    void rename_data()
    {
        // `typed` is what the user entered, `sentName` what must reach the service, and `name`
        // what the model shows at the end.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("sentName"); // empty: nothing sent
        QTest::addColumn<QString>("name");     // shown afterwards
        QTest::addColumn<int>("notices");
        // Spaces at both ends are cut before sending.
        QTest::newRow("accepted") << "  Новое  " << 200 << "Новое"
                                  << "Новое" << 0;
        // Nothing is left after trimming, so nothing is sent; the 200 is never used, and the old
        // name stays without a notice.
        QTest::newRow("only spaces") << "   " << 200 << ""
                                     << "Mine" << 0;
        QTest::newRow("refused") << "Новое" << 500 << "Новое"
                                 << "Mine" << 1;
    }
    void rename()
    {
        QFETCH(QString, typed);
        QFETCH(int, status);
        QFETCH(QString, sentName);
        QFETCH(QString, name);
        QFETCH(int, notices);
        auto model = loadedDetail({"a"});
        m_server->route("PATCH", "/api/mobile/playlists/p1", Reply::json(status, "{}"));
        // Serves the new name in the refused row too. "Mine" there shows that the model kept the
        // loaded name and did not pick this one up from a reload.
        m_server->route("GET", "/api/mobile/playlists/p1",
                        Reply::json(200, detailBody({"a"}, "Новое")));
        QSignalSpy noticeSpy(&RootBridge::instance(), &RootBridge::noticeRequested);
        awaitSync(model->renameTask(typed));
        const auto patches = requestsTo("PATCH", "/api/mobile/playlists/p1");
        QCOMPARE(patches.size(), std::size_t(sentName.isEmpty() ? 0 : 1));
        // The first element exists only when a request was expected, so it is not read otherwise.
        if (!sentName.isEmpty())
            QCOMPARE(QString::fromStdString(Json::parse(patches[0].body).at("name")), sentName);
        QCOMPARE(model->name(), name);
        QCOMPARE(noticeSpy.count(), notices);
    }

    void deletePlaylist_data()
    {
        // `sent` tells whether the request goes out, `closed` whether the screen asks to be
        // closed; a refused deletion has the first without the second.
        QTest::addColumn<int>("answer"); // RootBridge::Answer
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<int>("notices");
        QTest::newRow("confirmed") << int(RootBridge::Answer::Yes) << 200 << true << true << 0;
        QTest::newRow("cancelled") << int(RootBridge::Answer::No) << 200 << false << false << 0;
        // Closing the dialog without choosing counts as no.
        QTest::newRow("dismissed")
            << int(RootBridge::Answer::Dismissed) << 200 << false << false << 0;
        QTest::newRow("refused") << int(RootBridge::Answer::Yes) << 500 << true << false << 1;
    }
    void deletePlaylist()
    {
        QFETCH(int, answer);
        QFETCH(int, status);
        QFETCH(bool, sent);
        QFETCH(bool, closed);
        QFETCH(int, notices);
        auto model = loadedDetail({"a"});
        m_server->route("DELETE", "/api/mobile/playlists/p1", Reply::json(status, "{}"));
        // Set before the task starts, because the dialog is answered while the task runs.
        m_dialogs.answers = {RootBridge::Answer(answer)};
        QSignalSpy closes(model.get(), &PlaylistDetailModel::closeRequested);
        QSignalSpy noticeSpy(&RootBridge::instance(), &RootBridge::noticeRequested);
        awaitSync(model->deletePlaylistTask());
        // Asked exactly once whatever the answer, even when the service then refuses.
        QCOMPARE(m_dialogs.titles.size(), 1);
        QCOMPARE(requestsTo("DELETE", "/api/mobile/playlists/p1").size(), std::size_t(sent));
        QCOMPARE(closes.count(), closed ? 1 : 0);
        // The result given on closing is true, the value that makes the library reload its
        // playlists.
        if (closed)
            QCOMPARE(closes[0][0].value<QVariant>(), QVariant(true));
        QCOMPARE(noticeSpy.count(), notices);
    }

    // Playing queues the loaded tracks from the row; an empty playlist starts nothing. The row of
    // the track the player is on follows the player.
    void playAndTheCurrentRow()
    {
        // Playing from row 1 queues all three tracks, not just those from "b" on, so the user can
        // still go back to "a".
        auto model = loadedDetail({"a", "b", "c"});
        awaitSync(model->playTask(1));
        QCOMPARE(m_fixture->player->queue().size(), 3);
        // Three tracks loaded, starting at index 1.
        QVERIFY(m_fixture->engine->calls.contains("load 3 @1"));
        // Polled rather than compared at once, as the player's change may reach the model only
        // through the event loop.
        QTRY_COMPARE(model->currentTrackId(), QStringLiteral("b"));
        m_fixture->player->next();
        QTRY_COMPARE(model->currentTrackId(), QStringLiteral("c"));

        auto empty = loadedDetail({});
        // The log still holds the load from the first part, which would make the check below fail.
        m_fixture->engine->calls.clear();
        awaitSync(empty->playTask(0));
        // The entries are joined to look for "load" anywhere, since the list's own contains would
        // need the exact entry with its numbers.
        QVERIFY(!m_fixture->engine->calls.join(',').contains("load"));
    }

    // The add form is opened with the loaded ids as present, and a yes reloads.
    void addTracksOpensTheFormAndReloads()
    {
        auto model = loadedDetail({"a", "b"});
        auto page = std::make_unique<QObject>();
        QVariantMap input;
        // Set after the first load and before the form opens: "n" stands for the track added
        // there, and only a reload can bring it in.
        m_server->route("GET", "/api/mobile/playlists/p1",
                        Reply::json(200, detailBody({"a", "b", "n"})));
        auto adding = withPage(page.get(), input, [&model] { return model->addTracksTask(); });
        // Readable already, because the screen was asked for before withPage returned.
        QCOMPARE(input.value("playlistId").toString(), QStringLiteral("p1"));
        QCOMPARE(input.value("existingIds").toStringList(), (QStringList{"a", "b"}));
        Navigation::instance().close(page.get(), QVariant(true));
        page.reset();
        awaitSync(std::move(adding));
        QCOMPARE(idsIn(model->tracks()), (QStringList{"a", "b", "n"}));
        // The detail model sent no edit of its own; the form's yes is enough to mark it edited.
        QVERIFY(model->edited());
    }

    void editPoolAndFilter()
    {
        // Chosen so that "jazz" matches one track by genre (t2), another by title (t3) and leaves
        // t1 out.
        Json tracks = Json::array({trackJson("t1", "Morning Sun", "Lounge"),
                                   trackJson("t2", "Night Drive", "Jazz"),
                                   trackJson("t3", "Jazz Hands", "Pop")});
        m_server->route(
            "GET", "/api/mobile/search",
            Reply::json(200, Json{{"tracks", tracks}, {"playlists", Json::array()}}.dump()));
        PlaylistEditModel model;
        awaitSync(model.loadPoolTask());
        // The pool comes from a search for a single letter: D0 B0 is the UTF-8 form of the
        // Cyrillic "а", percent-encoded.
        QCOMPARE(QString::fromStdString(requestsTo("GET", "/api/mobile/search").at(0).query),
                 QStringLiteral("q=%D0%B0"));
        QCOMPARE(model.visibleTracks()->count(), 3);
        model.toggle(QStringLiteral("t1"));
        // Spaces around the text and its case are ignored.
        model.setFilter(QStringLiteral("  jazz "));
        QCOMPARE(idsIn(model.visibleTracks()), (QStringList{"t2", "t3"})); // genre and title
        QCOMPARE(model.selectedIds(), QStringList{"t1"}); // the selection survives filtering
        model.setFilter({});
        QCOMPARE(model.visibleTracks()->count(), 3);
    }

    // A failed load leaves the form with a message and an empty list.
    void editPoolFailure()
    {
        m_server->route("GET", "/api/mobile/search", Reply::json(500, "{}"));
        PlaylistEditModel model;
        awaitSync(model.loadPoolTask());
        QCOMPARE(model.error(), QStringLiteral("Не удалось загрузить треки"));
        QCOMPARE(model.visibleTracks()->count(), 0);
    }

    // `sent` and `error` are separate because a bad name fails without a request, while a refusal
    // fails after one.
    void createPlaylist_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("select");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("error");
        QTest::newRow("no tracks") << "Утро" << QStringList{} << 201 << true << QString();
        // t2 comes before t1 to show that the order of selecting is sent, not the order of the
        // ids.
        QTest::newRow("tracks in selection order")
            << "Утро" << QStringList{"t2", "t1"} << 201 << true << QString();
        // The name is checked before anything is sent, so the 201 is never used.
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
        // No pool has been loaded here: toggle also takes ids the form has not listed.
        for (const auto &id : select)
            model.toggle(id);
        QSignalSpy finished(&model, &PlaylistEditModel::finished);
        awaitSync(model.saveTask());
        const auto posts = requestsTo("POST", "/api/mobile/playlists");
        QCOMPARE(posts.size(), std::size_t(sent ? 1 : 0));
        QCOMPARE(model.error(), error);
        // The form finishes only on success; after any error it stays open to be corrected.
        QCOMPARE(finished.count(), error.isEmpty() ? 1 : 0);
        if (error.isEmpty())
            QCOMPARE(finished[0][0].toBool(), true);
        if (sent) {
            const auto body = Json::parse(posts[0].body);
            // With nothing selected the key is left out, not sent as an empty array.
            QCOMPARE(body.contains("track_ids"), !select.isEmpty());
            if (!select.isEmpty())
                QCOMPARE(sentIds(posts[0]), select);
        }
        QCOMPARE(model.selectedIds(), select); // kept when the save fails
        QVERIFY(!model.saving());
    }

    // Adding sends each selected track in turn. After a partial failure the tracks that went
    // in are present (no longer selectable), only the refused ones stay selected, and a second
    // save sends only those. Nothing selected closes with no.
    void addToExisting()
    {
        PlaylistEditModel model;
        // A playlist id turns saving from creating a playlist into adding to this one.
        model.setPlaylistId(QStringLiteral("p1"));
        model.setExistingIds({QStringLiteral("t0")});
        QSignalSpy finished(&model, &PlaylistEditModel::finished);
        // Nothing is selected, so it ends at once without a request. This is the first of the
        // finished signals counted below: 1 here, still 1 after the partial failure, 2 at the end.
        awaitSync(model.saveTask());
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished[0][0].toBool(), false);
        QCOMPARE(m_server->requestCount(), 0u);

        model.toggle(QStringLiteral("t0")); // already present: not selectable
        QVERIFY(model.selectedIds().isEmpty());
        for (const char *id : {"t1", "t2", "t3"})
            model.toggle(QString::fromLatin1(id));
        // Refuses only t2, the middle one, so t3 shows that a failure does not stop the tracks
        // after it.
        m_server->route("POST", "/api/mobile/playlists/p1/tracks",
                        [](const testing::RecordedRequest &request) {
                            const bool refuse = Json::parse(request.body).at("track_id") == "t2";
                            return Reply::json(refuse ? 500 : 200, "{}");
                        });
        QSignalSpy added(&model, &PlaylistEditModel::addedChanged);
        awaitSync(model.saveTask());
        // One refused out of three tried.
        QCOMPARE(model.error(), QStringLiteral("Не удалось добавить 1 из 3"));
        QCOMPARE(model.selectedIds(), QStringList{"t2"});
        QStringList present = model.existingIds();
        // Sorted because only the contents matter here, not the order in which the ids are kept.
        present.sort();
        QCOMPARE(present, (QStringList{"t0", "t1", "t3"}));
        QVERIFY(model.added());
        // Two tracks went in, but the flag changed just once.
        QCOMPARE(added.count(), 1);
        QCOMPARE(finished.count(), 1);      // the screen stays
        model.toggle(QStringLiteral("t1")); // went in: not selectable any more
        QCOMPARE(model.selectedIds(), QStringList{"t2"});
        // Still the three from the save: toggling by itself sends nothing.
        QCOMPARE(requestsTo("POST", "/api/mobile/playlists/p1/tracks").size(), std::size_t(3));

        // Forgets the first three requests so that the second save can be counted alone.
        m_server->clearRequests();
        m_server->route("POST", "/api/mobile/playlists/p1/tracks", Reply::json(200, "{}"));
        awaitSync(model.saveTask());
        const auto resent = requestsTo("POST", "/api/mobile/playlists/p1/tracks");
        QCOMPARE(resent.size(), std::size_t(1));
        QCOMPARE(Json::parse(resent[0].body).at("track_id").get<std::string>(), "t2");
        QCOMPARE(finished.count(), 2);
        // Index 1, as index 0 is the no from the empty save at the start.
        QCOMPARE(finished[1][0].toBool(), true);
    }

    // A save that adds only some tracks says so however the screen is left: unselecting the
    // refused ones and pressing "Добавить" closes with yes, not no; nothing added, with no.
    void addSaysWhatWentIn_data()
    {
        // `refused` lists the tracks the service turns down out of t1 and t2; `result` is both the
        // added flag and the answer the form closes with.
        QTest::addColumn<QStringList>("refused");
        QTest::addColumn<bool>("result");
        QTest::newRow("one of two went in") << QStringList{"t2"} << true;
        QTest::newRow("none went in") << QStringList{"t1", "t2"} << false;
    }
    void addSaysWhatWentIn()
    {
        QFETCH(QStringList, refused);
        QFETCH(bool, result);
        // Captured by value, because the server keeps the handler and calls it after this
        // statement is over.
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
        // Toggling the refused tracks unselects them. The selection is then empty, so the next
        // save has nothing to send and only closes.
        for (const auto &id : refused)
            model.toggle(id);
        // Created after the first save, so it counts the closing one only.
        QSignalSpy finished(&model, &PlaylistEditModel::finished);
        awaitSync(model.saveTask());
        QCOMPARE(finished.count(), 1);
        // With t2 refused, t1 is already in the playlist and the answer is yes even though this
        // save sent nothing; with both refused it is no.
        QCOMPARE(finished[0][0].toBool(), result);
    }
};

QTEST_GUILESS_MAIN(TestCollectionModels)
#include "tst_collection_models.moc"

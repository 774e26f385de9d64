/*
 * Tests the models behind search, a genre, the favourites, the player screen and the queue against
 * a fake server and fake audio engines. Scripted JSON goes in through the server's routes, the
 * models load it, and the tests compare the resulting rows, the recorded requests and the engine's
 * call log. The player and the favourites store are shared between a model and the test, so a
 * change made on one side has to show on the other. The store outlives a single case and is
 * therefore cleared around each one. Steps that finish later are polled with QTRY checks, while
 * plain checks pin what must already hold when a call returns.
 */
#include "api/api.h"
#include "api/favorites_store.h"
#include "screen_fixture.h"
#include "screens/favorites_model.h"
#include "screens/genre_model.h"
#include "screens/now_playing_model.h"
#include "screens/queue_model.h"
#include "screens/search_model.h"
#include "store/offline.h"

#include <QSignalSpy>
#include <QTest>

#include <nlohmann/json.hpp>

using namespace orvanta;
using namespace std::chrono_literals;
using testing::awaitSync;
using testing::Reply;
using Json = nlohmann::json;

namespace {

// Builds a track as the player takes it, with an absolute stream address and a length of 180
// seconds unless told otherwise. A null genre leaves the field unset, which differs from setting
// it to an empty string.
Track track(const QString &id, const QString &genre = {}, int seconds = 180)
{
    Track t;
    t.id = id;
    t.title = QStringLiteral("Title ") + id;
    t.artist = QStringLiteral("Artist");
    t.streamUrl = Api::origin() + QStringLiteral("/api/mobile/stream/") + id;
    t.duration = seconds;
    if (!genre.isNull())
        t.genre = genre;
    return t;
}

// The same kind of track as the service sends it: the stream address is relative, there is no
// length, and the genre key is left out when the genre is empty.
Json trackJson(const std::string &id, const std::string &genre = "")
{
    Json t{{"id", id}, {"title", "Title " + id}, {"stream_url", "/api/mobile/stream/" + id}};
    if (!genre.empty())
        t["genre"] = genre;
    return t;
}

// The order of the ids is the order of the rows in the answer, which the favourites tests rely on.
std::string tracksBody(const std::vector<std::string> &ids)
{
    Json tracks = Json::array();
    for (const auto &id : ids)
        tracks.push_back(trackJson(id));
    return Json{{"tracks", tracks}}.dump();
}

// The playlists key is present even when there are none, as an empty array.
std::string searchBody(const std::vector<std::string> &trackIds,
                       const std::vector<std::string> &playlistIds = {})
{
    Json tracks = Json::array();
    for (const auto &id : trackIds)
        tracks.push_back(trackJson(id));
    Json playlists = Json::array();
    for (const auto &id : playlistIds)
        playlists.push_back({{"id", id}, {"name", "List " + id}, {"track_count", 3}});
    return Json{{"tracks", tracks}, {"playlists", playlists}}.dump();
}

QStringList idsIn(const RecordListModel *list)
{
    QStringList ids;
    for (const auto &t : list->records<Track>())
        ids.append(t.id);
    return ids;
}

// Flattens the search result into one list that shows grouping and order together. Section titles
// get a "#" so they cannot be mistaken for ids: one found track t1 gives "#Треки", "t1".
QStringList shapeOf(const RecordListModel *entries)
{
    QStringList out;
    for (const auto &entry : entries->records<SearchEntry>())
        out.append(entry.kind() == QStringLiteral("section") ? QStringLiteral("#") + entry.section
                                                             : entry.id());
    return out;
}

} // namespace

class ListeningModelsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<testing::ScreenFixture> f;

    // The path is compared as a whole and without the query, which is recorded separately. The
    // result is a copy in the order of arrival, so a later request needs a new call.
    std::vector<testing::RecordedRequest> requestsTo(const std::string &path)
    {
        std::vector<testing::RecordedRequest> out;
        for (const auto &r : f->server.requests())
            if (r.path == path)
                out.push_back(r);
        return out;
    }

    // Fills the player's queue and waits until the engine is ready, so that a test does not begin
    // in the middle of a load.
    void queue(const QStringList &ids, int start = 0)
    {
        QList<Track> tracks;
        for (const auto &id : ids)
            tracks.append(track(id));
        awaitSync(f->player->setQueue(tracks, start));
        QTRY_COMPARE(f->engine->processingState(), audio::ProcessingState::Ready);
    }

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<testing::ScreenFixture>();
        // The store is a single instance for the whole process, so favourites loaded by an earlier
        // case would otherwise still be there.
        FavoritesStore::instance().clear();
    }
    void cleanup()
    {
        // The store is cleared while the fixture still exists, and the fixture goes last.
        FavoritesStore::instance().clear();
        f.reset();
    }

    // ---- Search ----

    // One request for the text as it rests; nothing for a single character; clearing back to
    // one character drops the result at once.
    void searchWaitsForTheTextToRest()
    {
        f->server.route("GET", "/api/mobile/search", Reply::json(200, searchBody({"t1"})));
        SearchModel search;
        search.setText(QStringLiteral("a"));
        QCOMPARE(search.body(), SearchModel::Body::Prompt);
        search.setText(QStringLiteral("ab"));
        search.setText(QStringLiteral("abc"));
        // The spaces around the text are dropped before the comparison, so this is still "abc" and
        // does not lead to a second search.
        search.setText(QStringLiteral(" abc ")); // the same query
        QCOMPARE(search.body(), SearchModel::Body::Spinner);
        QTRY_COMPARE(search.body(), SearchModel::Body::Results);
        // A second request would be sent after one more debounce interval at the latest, so
        // waiting for two makes the count of one meaningful.
        QTest::qWait(2 * SearchModel::kDebounce.count());
        const auto sent = requestsTo("/api/mobile/search");
        QCOMPARE(sent.size(), 1u);
        QCOMPARE(sent[0].query, std::string("q=abc"));

        // The checks that follow do not poll: the prompt and the empty list must be there as soon
        // as setText() returns.
        search.setText(QStringLiteral("a"));
        QCOMPARE(search.body(), SearchModel::Body::Prompt);
        QCOMPARE(search.entries()->count(), 0);
    }

    // The query reaches the service percent-encoded as UTF-8, a space as "+".
    void searchEncodesTheQuery()
    {
        f->server.route("GET", "/api/mobile/search", Reply::json(200, searchBody({})));
        SearchModel search;
        search.setText(QStringLiteral("Лёд и пламя"));
        // An answer with no tracks and no playlists is a finished search without matches, not a
        // failure.
        QTRY_COMPARE(search.body(), SearchModel::Body::NoMatch);
        const auto sent = requestsTo("/api/mobile/search");
        QCOMPARE(sent.size(), 1u);
        // Each Cyrillic letter takes two bytes in UTF-8: "Л" is U+041B and becomes %D0%9B. The two
        // spaces become "+".
        QCOMPARE(sent[0].query,
                 std::string("q=%D0%9B%D1%91%D0%B4+%D0%B8+%D0%BF%D0%BB%D0%B0%D0%BC%D1%8F"));
    }

    // An answer for a query the field no longer holds is never shown: neither one that comes
    // before the newer query's answer nor one that comes after it.
    void searchDropsAnAnswerForAnOldQuery()
    {
        f->server.route("GET", "/api/mobile/search", [](const testing::RecordedRequest &r) {
            // The answer uses the query itself as the id of its one track, so the row on show
            // tells which request it came from.
            Reply reply = Reply::json(200, searchBody({r.query}));
            if (r.query == "q=ab")
                reply.delay = 300ms; // answers while "abc" waits for its turn
            if (r.query == "q=abcd")
                reply.delay = 900ms; // answers after "abcde" has been shown
            return reply;
        });
        SearchModel search;
        QSignalSpy finished(&search, &SearchModel::loadFinished);
        search.setText(QStringLiteral("ab"));
        // The search for "ab" must be on its way before the text changes. Otherwise the debounce
        // would replace it with "abc" and there would be no old answer to drop.
        QTRY_COMPARE(requestsTo("/api/mobile/search").size(), 1u);
        search.setText(QStringLiteral("abc"));
        // The signal also comes for a dropped answer, which lets the test know that "ab" is over.
        // The spinner stays because "abc" has not been answered.
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(search.body(), SearchModel::Body::Spinner);
        QCOMPARE(search.entries()->count(), 0);
        QTRY_COMPARE(search.body(), SearchModel::Body::Results);
        QCOMPARE(shapeOf(search.entries()), (QStringList{"#Треки", "q=abc"}));

        search.setText(QStringLiteral("abcd"));
        // The third request is the one for "abcd", after "ab" and "abc". Once it has been sent,
        // the next text can overtake it.
        QTRY_COMPARE(requestsTo("/api/mobile/search").size(), 3u);
        search.setText(QStringLiteral("abcde"));
        QTRY_COMPARE(shapeOf(search.entries()), (QStringList{"#Треки", "q=abcde"}));
        // Four texts were searched, so the fourth signal means that the answer for "abcd", held
        // for 900 ms, has arrived too. The rows must still be those of "abcde".
        QTRY_COMPARE(finished.size(), 4); // the slow answer has come and gone
        QCOMPARE(shapeOf(search.entries()), (QStringList{"#Треки", "q=abcde"}));
        QVERIFY(!search.loading());
    }

    // A failure says so and offers a retry, also when an earlier query's result was shown: that
    // result goes, rather than stand under the new text as if it answered it.
    void searchFailureAndRetry()
    {
        f->server.route("GET", "/api/mobile/search", Reply::json(500, "{}"));
        SearchModel search;
        search.setText(QStringLiteral("jazz"));
        QTRY_COMPARE(search.body(), SearchModel::Body::Failed);
        QVERIFY(!search.loading());

        f->server.route("GET", "/api/mobile/search", Reply::json(200, searchBody({"t1", "t2"})));
        // A retry needs no change of text, and the spinner replaces the failure as soon as it is
        // called.
        search.retry();
        QCOMPARE(search.body(), SearchModel::Body::Spinner);
        QTRY_COMPARE(search.body(), SearchModel::Body::Results);
        QCOMPARE(shapeOf(search.entries()), (QStringList{"#Треки", "t1", "t2"}));

        f->server.route("GET", "/api/mobile/search", Reply::json(500, "{}"));
        search.setText(QStringLiteral("jazzy"));
        QCOMPARE(search.body(), SearchModel::Body::Results); // held while the search runs
        // The old rows stay during the search, so the body alone would not tell when it ends. The
        // loading flag does.
        QTRY_VERIFY(!search.loading());
        QCOMPARE(search.body(), SearchModel::Body::Failed);
        QCOMPARE(search.entries()->count(), 0);

        f->server.route("GET", "/api/mobile/search", Reply::json(200, searchBody({"t3"})));
        search.retry();
        QTRY_COMPARE(search.body(), SearchModel::Body::Results);
        QCOMPARE(shapeOf(search.entries()), (QStringList{"#Треки", "t3"}));
        // The retry sends the text now in the field, "jazzy", and not "jazz", which was the last
        // query to succeed before it.
        QCOMPARE(requestsTo("/api/mobile/search").back().query, std::string("q=jazzy"));
    }

    // A found track plays the found tracks from that track.
    void searchPlaysFromTheFoundTrack()
    {
        f->server.route("GET", "/api/mobile/search",
                        Reply::json(200, searchBody({"t1", "t2", "t3"}, {"p1"})));
        SearchModel search;
        search.setText(QStringLiteral("title"));
        QTRY_COMPARE(search.body(), SearchModel::Body::Results);
        // The row counts section titles and playlists, but the queue takes tracks alone. Row 4 is
        // therefore the second of three tracks, and playback starts at t2.
        awaitSync(search.playTrackTask(4)); // "#Плейлисты", p1, "#Треки", t1, t2
        QCOMPARE(f->player->queue().size(), 3);
        // The current item is optional and may be set a little later, so it is waited for before
        // it is dereferenced.
        QTRY_VERIFY(f->player->currentItem().has_value());
        QCOMPARE(f->player->currentItem()->trackId, QStringLiteral("t2"));
        QVERIFY(f->engine->calls.contains("play"));
    }

    // ---- Genre ----

    void genreKeepsItsTracks_data()
    {
        QTest::addColumn<QString>("genre");
        QTest::addColumn<QStringList>("kept");
        // Case does not matter: both "Jazz" and "jazz" match, and the tracks stay in the order
        // found.
        QTest::newRow("letter case aside") << "JAZZ" << QStringList{"a", "c"};
        QTest::newRow("spaces count") << " jazz" << QStringList{"a", "b", "c", "d"};
        // No match means no filtering, so the listener gets all four tracks and not an empty list.
        // The same happens to " jazz", whose space counts as part of the name.
        QTest::newRow("no track carries it: all") << "blues" << QStringList{"a", "b", "c", "d"};
        // An empty genre is matched against tracks that have none. That is d, built below without
        // a genre.
        QTest::newRow("empty genre: tracks without one") << "" << QStringList{"d"};
    }
    void genreKeepsItsTracks()
    {
        QFETCH(QString, genre);
        QFETCH(QStringList, kept);
        const QList<Track> found{track("a", "Jazz"), track("b", "Rock"), track("c", "jazz"),
                                 track("d")};
        QStringList ids;
        for (const auto &t : genreTracks(found, genre))
            ids.append(t.id);
        QCOMPARE(ids, kept);
    }

    void genreSearchesItsName()
    {
        // The service's answer also holds a Pop track, which a search by text may well return. The
        // model has to drop b and keep "lounge" despite its small letter.
        Json tracks = Json::array({trackJson("a", "Lounge"), trackJson("b", "Pop"),
                                   trackJson("c", "lounge")});
        f->server.route("GET", "/api/mobile/search",
                        Reply::json(200, Json{{"tracks", tracks}, {"playlists", Json::array()}}.dump()));
        GenreModel genre;
        Genre lounge;
        lounge.name = QStringLiteral("Lounge");
        genre.setGenre(QVariant::fromValue(lounge));
        awaitSync(genre.reloadTask());
        QCOMPARE(genre.state(), ScreenModel::State::Done);
        QCOMPARE(idsIn(genre.tracks()), (QStringList{"a", "c"}));
        // The name goes out as it is spelled in the genre, with its capital letter, although the
        // filter ignores case.
        QCOMPARE(requestsTo("/api/mobile/search").at(0).query, std::string("q=Lounge"));
    }

    // ---- Favourites ----

    // A heart pressed elsewhere removes the row at once; a refusal brings it back; a like the
    // service has taken adds it.
    void favouritesFollowTheStore()
    {
        f->server.route("GET", "/api/mobile/favorites", Reply::json(200, tracksBody({"t1", "t2"})));
        FavoritesModel favorites;
        awaitSync(favorites.reloadTask());
        // Reloading the screen also leaves the store loaded. From here on the store decides which
        // rows are shown.
        QVERIFY(FavoritesStore::instance().loaded());
        QCOMPARE(idsIn(favorites.tracks()), (QStringList{"t1", "t2"}));

        f->server.route("POST", "/api/mobile/favorites", Reply::json(500, "{}"));
        // The task is kept so that the list can be checked before the service answers. The row
        // goes first, and the request decides whether it stays away.
        auto refused = FavoritesStore::instance().toggle(QStringLiteral("t1"));
        QCOMPARE(idsIn(favorites.tracks()), (QStringList{"t2"})); // before any answer
        awaitSync(std::move(refused));
        // After the refusal t1 is back in its old place, ahead of t2, and not added at the end.
        QCOMPARE(idsIn(favorites.tracks()), (QStringList{"t1", "t2"}));

        f->server.route("POST", "/api/mobile/favorites", Reply::json(200, R"({"liked":true})"));
        // The toggle passes just an id, so the row for t3 has to come from the list the service
        // sends next. That is why this route changes before the like, and why t3 ends up first.
        f->server.route("GET", "/api/mobile/favorites",
                        Reply::json(200, tracksBody({"t3", "t1", "t2"})));
        awaitSync(FavoritesStore::instance().toggle(QStringLiteral("t3")));
        // The new list may arrive after the toggle has finished, so the rows are polled.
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
        // The failed reload and a load by the store would use the same path, so a second request
        // here would be the store's.
        QCOMPARE(requestsTo("/api/mobile/favorites").size(), 1u);
        QVERIFY(!FavoritesStore::instance().loaded());
    }

    void favouritesPlayInOrderOrShuffled()
    {
        f->server.route("GET", "/api/mobile/favorites",
                        Reply::json(200, tracksBody({"t1", "t2", "t3"})));
        FavoritesModel favorites;
        awaitSync(favorites.reloadTask());
        // Shuffle comes first on purpose: playing in order then has to switch the mode off, and
        // the check for that would mean little if shuffle had been off all along.
        awaitSync(favorites.shuffleAllTask());
        QVERIFY(f->player->shuffleEnabled());
        QCOMPARE(f->player->queue().size(), 3);
        awaitSync(favorites.playAllTask());
        QVERIFY(!f->player->shuffleEnabled());
        // Playing in order starts at the first row again, whichever track the shuffled run had
        // begun with.
        QTRY_COMPARE(f->player->currentItem()->trackId, QStringLiteral("t1"));
    }

    // ---- Now playing ----

    // Dragging moves the shown time only; letting go seeks once, to the rounded value.
    void seekBarSeeksOnRelease()
    {
        queue({"a", "b"});
        NowPlayingModel model;
        // The length comes from the track's 180 seconds, given in milliseconds.
        QCOMPARE(model.durationMs(), 180000);
        // Filling the queue has already left entries in the log. Clearing them leaves just the
        // calls made by the drag and its release.
        f->engine->calls.clear();
        model.drag(1000);
        model.drag(61234.4);
        model.drag(999999); // past the end: held at the end
        model.drag(95499.6);
        QVERIFY(model.dragging());
        // The last drag is at 95499.6. What is shown is cut to 95499, and 95 whole seconds read as
        // 1:35, while the seek further down rounds the same value to 95500.
        QCOMPARE(model.shownMs(), 95499);
        QCOMPARE(model.elapsedText(), QStringLiteral("1:35"));
        f->engine->reachPosition(20s); // playback goes on under the thumb
        QCOMPARE(model.shownMs(), 95499);
        QVERIFY(!f->engine->calls.join(',').contains("seek"));

        model.release();
        QVERIFY(!model.dragging());
        QTRY_VERIFY(f->engine->calls.join(',').contains("seek"));
        // The pause gives a second seek time to appear, so the exact list below would catch one.
        QTest::qWait(50);
        QCOMPARE(f->engine->calls.filter("seek"), (QStringList{"seek 95500"}));
        // The first release ended the drag, so this one has no position to send and the count
        // stays at one.
        model.release(); // nothing held: nothing sent
        QTest::qWait(50);
        QCOMPARE(f->engine->calls.filter("seek").size(), 1);
    }

    void seekBarWithoutALength()
    {
        QList<Track> tracks{track("a")};
        // The shared helper gives its tracks a length, so this queue is built by hand with the
        // length removed.
        tracks[0].duration.reset();
        awaitSync(f->player->setQueue(tracks, 0));
        NowPlayingModel model;
        QCOMPARE(model.durationMs(), 0);
        // With a length of 0 there is nothing to drag along: the call is ignored and the elapsed
        // time stays at 0:00.
        model.drag(5000);
        QVERIFY(!model.dragging());
        QCOMPARE(model.elapsedText(), QStringLiteral("0:00"));
    }

    // The toggles show the player's modes and flip them.
    void modesFollowThePlayer()
    {
        queue({"a", "b"});
        // Both modes are on before the model exists, so it has to read the player's present state
        // and cannot rely on change signals alone.
        awaitSync(f->player->setShuffle(true));
        awaitSync(f->player->setRepeatOne(true));
        NowPlayingModel model;
        QVERIFY(model.shuffle());
        QVERIFY(model.repeatOne());
        awaitSync(model.toggleShuffleTask());
        awaitSync(model.toggleRepeatTask());
        // The flip is checked on both sides: the model must have passed it to the player and must
        // show the player's new mode itself.
        QVERIFY(!f->player->shuffleEnabled());
        QVERIFY(!f->player->repeatOne());
        QVERIFY(!model.shuffle());
        QVERIFY(!model.repeatOne());
    }

    // ---- Queue ----

    // The current row moves with the player when a blend hands over to the next track.
    void queueFollowsABlendHandOver()
    {
        // The mix mode and the route are set before the queue is filled, so that the blend from a
        // to b can be planned from this answer.
        awaitSync(Offline::setMixMode(QStringLiteral("auto")));
        f->server.route(
            "POST", "/api/mix/next",
            Reply::json(200, R"({"transition":{"start_at":170,"crossfade_sec":0.4,)"
                             R"("next_start_at":2.25,"playback_rate":1.0,"gain":1.0}})"));
        queue({"a", "b", "c"});
        QueueModel model;
        QCOMPARE(model.entries()->count(), 3);
        QCOMPARE(model.currentRow(), 0);
        awaitSync(f->player->play());
        f->engine->setDuration(180s);
        // This is the start_at of the transition, 10 seconds before the end of a. Reaching it
        // makes the second engine load the next track.
        f->engine->reachPosition(170s);
        QTRY_VERIFY(f->secondary->calls.join(',').contains("loadOne"));
        QCOMPARE(model.currentRow(), 0); // still the outgoing track during the blend
        QSignalSpy moved(&model, &QueueModel::currentChanged);
        // The next track enters at 2.25 s and the crossfade takes 0.4 s, so at a rate of 1.0 the
        // blend is over at 2.65 s. That is the moment of the hand-over.
        f->secondary->setPositionSilently(2650ms);
        QTRY_COMPARE(model.currentRow(), 1);
        QCOMPARE(model.currentId(), f->player->queue().at(1).id);
        // The hand-over counts as one move, although two engines take part in it.
        QCOMPARE(moved.size(), 1);
    }

    // A track queued twice counts from its first row; a row jumps there and plays.
    void queueRowsAndJumps()
    {
        queue({"a", "b", "a", "c"}, 2);
        QueueModel model;
        // Playback started at row 2, the second a, but the row is looked up by id, and the search
        // stops at the first match.
        QCOMPARE(model.currentRow(), 0); // the first row with the current id
        QCOMPARE(model.currentId(), f->player->queue().at(2).id);
        // The jump takes a row and not an id. c is queued once, so this time the row found by id
        // is the row asked for.
        awaitSync(model.jumpTask(3));
        QTRY_COMPARE(f->player->currentItem()->trackId, QStringLiteral("c"));
        QCOMPARE(model.currentRow(), 3);
        QCOMPARE(f->engine->calls.last(), QStringLiteral("play"));
    }
};

// No GUI application is needed, since the models are tested without views. The event loop it
// starts is what delivers their timers and answers.
QTEST_GUILESS_MAIN(ListeningModelsTest)
#include "tst_listening_models.moc"

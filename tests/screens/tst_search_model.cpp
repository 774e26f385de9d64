// The search screen: the query as the text rests, answers for old queries, failures, playing a
// found track.
#include "listening_fixture.h"
#include "screens/search_model.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvanta;
using namespace orvanta::testing::listening;
using namespace std::chrono_literals;
using testing::awaitSync;
using testing::Reply;

namespace {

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

QStringList shapeOf(const RecordListModel *entries)
{
    QStringList out;
    for (const auto &entry : entries->records<SearchEntry>())
        out.append(entry.kind() == QStringLiteral("section") ? QStringLiteral("#") + entry.section
                                                             : entry.id());
    return out;
}

} // namespace

class SearchModelTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ListeningFixture> f;

private Q_SLOTS:
    void init() { f = std::make_unique<ListeningFixture>(); }
    void cleanup() { f.reset(); }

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
        search.setText(QStringLiteral(" abc ")); // the same query
        QCOMPARE(search.body(), SearchModel::Body::Spinner);
        QTRY_COMPARE(search.body(), SearchModel::Body::Results);
        QTest::qWait(2 * SearchModel::kDebounce.count());
        const auto sent = f->requestsTo("/api/mobile/search");
        QCOMPARE(sent.size(), 1u);
        QCOMPARE(sent[0].query, std::string("q=abc"));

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
        QTRY_COMPARE(search.body(), SearchModel::Body::NoMatch);
        const auto sent = f->requestsTo("/api/mobile/search");
        QCOMPARE(sent.size(), 1u);
        QCOMPARE(sent[0].query,
                 std::string("q=%D0%9B%D1%91%D0%B4+%D0%B8+%D0%BF%D0%BB%D0%B0%D0%BC%D1%8F"));
    }

    // An answer for a query the field no longer holds is never shown: neither one that comes
    // before the newer query's answer nor one that comes after it.
    void searchDropsAnAnswerForAnOldQuery()
    {
        f->server.route("GET", "/api/mobile/search", [](const testing::RecordedRequest &r) {
            Reply reply = Reply::json(200, searchBody({r.query}));
            if (r.query == "q=ab")
                reply.delay = 300ms; // answers while "abc" waits for its turn
            if (r.query == "q=abc")
                reply.delay = 300ms; // well after it, however late the first answer is read
            if (r.query == "q=abcd")
                reply.delay = 900ms; // answers after "abcde" has been shown
            return reply;
        });
        SearchModel search;
        QSignalSpy finished(&search, &SearchModel::loadFinished);
        // What the page showed as each answer was dealt with, read then and not after the fact,
        // so a loaded machine that runs both answers in one go still sees the first.
        QList<std::pair<SearchModel::Body, int>> shownAtAnswer;
        connect(&search, &SearchModel::loadFinished, this, [&] {
            shownAtAnswer.append({search.body(), int(search.entries()->count())});
        });
        search.setText(QStringLiteral("ab"));
        QTRY_COMPARE(f->requestsTo("/api/mobile/search").size(), 1u);
        search.setText(QStringLiteral("abc"));
        QTRY_COMPARE(search.body(), SearchModel::Body::Results);
        QCOMPARE(finished.size(), 2);
        // The old answer came first and showed nothing: the spinner stayed for "abc".
        QCOMPARE(shownAtAnswer.first(), std::make_pair(SearchModel::Body::Spinner, 0));
        QCOMPARE(shapeOf(search.entries()), (QStringList{"#Треки", "q=abc"}));

        search.setText(QStringLiteral("abcd"));
        QTRY_COMPARE(f->requestsTo("/api/mobile/search").size(), 3u);
        search.setText(QStringLiteral("abcde"));
        QTRY_COMPARE(shapeOf(search.entries()), (QStringList{"#Треки", "q=abcde"}));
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
        search.retry();
        QCOMPARE(search.body(), SearchModel::Body::Spinner);
        QTRY_COMPARE(search.body(), SearchModel::Body::Results);
        QCOMPARE(shapeOf(search.entries()), (QStringList{"#Треки", "t1", "t2"}));

        f->server.route("GET", "/api/mobile/search", Reply::json(500, "{}"));
        search.setText(QStringLiteral("jazzy"));
        QCOMPARE(search.body(), SearchModel::Body::Results); // held while the search runs
        QTRY_VERIFY(!search.loading());
        QCOMPARE(search.body(), SearchModel::Body::Failed);
        QCOMPARE(search.entries()->count(), 0);

        f->server.route("GET", "/api/mobile/search", Reply::json(200, searchBody({"t3"})));
        search.retry();
        QTRY_COMPARE(search.body(), SearchModel::Body::Results);
        QCOMPARE(shapeOf(search.entries()), (QStringList{"#Треки", "t3"}));
        QCOMPARE(f->requestsTo("/api/mobile/search").back().query, std::string("q=jazzy"));
    }

    // A found track plays the found tracks from that track.
    void searchPlaysFromTheFoundTrack()
    {
        f->server.route("GET", "/api/mobile/search",
                        Reply::json(200, searchBody({"t1", "t2", "t3"}, {"p1"})));
        SearchModel search;
        search.setText(QStringLiteral("title"));
        QTRY_COMPARE(search.body(), SearchModel::Body::Results);
        awaitSync(search.playTrackTask(4)); // "#Плейлисты", p1, "#Треки", t1, t2
        QCOMPARE(f->player->queue().size(), 3);
        QTRY_VERIFY(f->player->currentItem().has_value());
        QCOMPARE(f->player->currentItem()->trackId, QStringLiteral("t2"));
        QVERIFY(f->engine->calls.contains("play"));
    }
};

QTEST_GUILESS_MAIN(SearchModelTest)
#include "tst_search_model.moc"

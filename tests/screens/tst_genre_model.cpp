// A genre's screen: the tracks it keeps and the search for its name.
#include "listening_fixture.h"
#include "screens/genre_model.h"

#include <QTest>

using namespace orvanta;
using namespace orvanta::testing::listening;
using namespace std::chrono_literals;
using testing::awaitSync;
using testing::Reply;

class GenreModelTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ListeningFixture> f;

private Q_SLOTS:
    // A new fixture for each case means the routes and recorded requests of one case are gone
    // before the next one starts.
    void init() { f = std::make_unique<ListeningFixture>(); }
    void cleanup() { f.reset(); }

    void genreKeepsItsTracks_data()
    {
        QTest::addColumn<QString>("genre");
        QTest::addColumn<QStringList>("kept");
        // The comparison ignores case, so "JAZZ" keeps a (Jazz) and c (jazz), in the order in
        // which they were found.
        QTest::newRow("letter case aside") << "JAZZ" << QStringList{"a", "c"};
        QTest::newRow("spaces count") << " jazz" << QStringList{"a", "b", "c", "d"};
        // When nothing matches, the whole found list comes back instead of an empty screen. The
        // row above lands here too: its leading space is not trimmed, so " jazz" matches no track.
        QTest::newRow("no track carries it: all") << "blues" << QStringList{"a", "b", "c", "d"};
        // Here d, the one track without a genre, is a match, so the fall back to the full list
        // does not apply.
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
        Json tracks = Json::array(
            {trackJson("a", "Lounge"), trackJson("b", "Pop"), trackJson("c", "lounge")});
        f->server.route(
            "GET", "/api/mobile/search",
            Reply::json(200, Json{{"tracks", tracks}, {"playlists", Json::array()}}.dump()));
        GenreModel genre;
        Genre lounge;
        lounge.name = QStringLiteral("Lounge");
        // The name has to be set before the reload, because it serves both as the search text and
        // as the filter that drops b.
        genre.setGenre(QVariant::fromValue(lounge));
        awaitSync(genre.reloadTask());
        QCOMPARE(genre.state(), ScreenModel::State::Done);
        QCOMPARE(idsIn(genre.tracks()), (QStringList{"a", "c"}));
        QCOMPARE(f->requestsTo("/api/mobile/search").at(0).query, std::string("q=Lounge"));
    }
};

QTEST_GUILESS_MAIN(GenreModelTest)
#include "tst_genre_model.moc"

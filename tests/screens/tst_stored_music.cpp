// What the offline screens list: which stored tracks are single, and the order of everything.
#include "offline_screens_test.h"

#include <QTest>

using namespace orvanta;
using namespace orvanta::testing::offline_screens;
using testing::awaitSync;
using testing::Reply;

// Feeds hand-made tracks and playlists to StoredLists::of and compares the ids of the three lists
// it returns. Each data row holds both the input and the expected order. A track counts as single
// when none of its owners is among the saved playlists.
class TestStoredMusic : public OfflineScreensTest
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this once before the first test, and init and cleanup around each data row, so
    // no row starts from another's state.
    void initTestCase() { setUpCase(); }
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    // Which stored tracks are single, and the order of everything: newest first.
    void storedLists_data()
    {
        // Values streamed into a row must follow this column order, and storedLists fetches them
        // by these names and types.
        QTest::addColumn<QList<OfflineTrack>>("tracks");
        QTest::addColumn<QList<OfflinePlaylist>>("playlists");
        QTest::addColumn<QStringList>("allOrder");
        QTest::addColumn<QStringList>("playlistOrder");
        QTest::addColumn<QStringList>("singles");
        const QString single = singleOwner();
        // Track a also carries the single owner, but p1 is saved, and that alone keeps it out of
        // singles. The last argument acts as an age: b at 2 comes before a at 3.
        QTest::newRow("owned by a saved playlist and on its own: not single")
            << QList<OfflineTrack>{record("a", {"p1", single}, 3), record("b", {single}, 2)}
            << QList<OfflinePlaylist>{savedPlaylist("p1", 3)} << QStringList{"b", "a"}
            << QStringList{"p1"} << QStringList{"b"};
        // No playlist p9 is saved, so a has no list to appear under and must show as single.
        QTest::newRow("owner never saved as a playlist: single")
            << QList<OfflineTrack>{record("a", {"p9"}, 1), record("b", {"p1"}, 2)}
            << QList<OfflinePlaylist>{savedPlaylist("p1", 2)} << QStringList{"a", "b"}
            << QStringList{"p1"} << QStringList{"a"};
        QTest::newRow("newest first, whatever the library's order")
            << QList<OfflineTrack>{record("old", {single}, 30), record("new", {single}, 1),
                                   record("mid", {single}, 10)}
            << QList<OfflinePlaylist>{savedPlaylist("p1", 20), savedPlaylist("p2", 5)}
            << QStringList{"new", "mid", "old"} << QStringList{"p2", "p1"}
            << QStringList{"new", "mid", "old"};
        // Track b has two owners but is listed once. Equal ages leave a before b and p1 before p2.
        QTest::newRow("only through playlists")
            << QList<OfflineTrack>{record("a", {"p1"}, 1), record("b", {"p1", "p2"}, 1)}
            << QList<OfflinePlaylist>{savedPlaylist("p1", 1), savedPlaylist("p2", 1)}
            << QStringList{"a", "b"} << QStringList{"p1", "p2"} << QStringList{};
    }

    void storedLists()
    {
        QFETCH(QList<OfflineTrack>, tracks);
        QFETCH(QList<OfflinePlaylist>, playlists);
        QFETCH(QStringList, allOrder);
        QFETCH(QStringList, playlistOrder);
        QFETCH(QStringList, singles);
        OfflineTrackMap downloaded;
        // Keying by id drops the row's own order, so the expected order has to come from
        // StoredLists::of. Ids within a row must differ.
        for (const auto &t : tracks)
            downloaded.insert(t.id, t);
        OfflinePlaylistMap saved;
        for (const auto &p : playlists)
            saved.insert(p.id, p);
        const auto lists = StoredLists::of(downloaded, saved);
        QCOMPARE(idsOf(lists.tracks), allOrder);
        QStringList playlistIds;
        for (const auto &p : lists.playlists)
            playlistIds.append(p.id);
        QCOMPARE(playlistIds, playlistOrder);
        QCOMPARE(idsOf(lists.singles), singles);
    }
};

QTEST_GUILESS_MAIN(TestStoredMusic)
#include "tst_stored_music.moc"

#include "offline/offline_library.h"
#include "screen_fixture.h"
#include "scripted_dialogs.h"
#include "screens/download_controls.h"
#include "screens/downloads_model.h"
#include "screens/offline_playlist_model.h"
#include "screens/profile_model.h"
#include "services/navigation.h"
#include "services/root_bridge.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace orvanta;
using testing::awaitSync;
using testing::Reply;

namespace {

constexpr int kTrackBytes = 2048; // what the fake service streams per track

Track track(const QString &id)
{
    Track t;
    t.id = id;
    t.title = QStringLiteral("Title ") + id;
    t.artist = QStringLiteral("Artist");
    t.streamUrl = QStringLiteral("http://unused.example/") + id;
    return t;
}

// "kind:title" per row, e.g. "playlist:Mine", "heading:Отдельные треки", "track:Title t1".
QStringList rowsOf(const RecordListModel &model)
{
    QStringList out;
    for (const auto &entry : model.records<StoredEntry>())
        out.append(entry.kind + u':' + entry.title);
    return out;
}

int rowOf(const RecordListModel &model, const QString &kind, const QString &id)
{
    const auto entries = model.records<StoredEntry>();
    for (int i = 0; i < entries.size(); ++i) {
        if (entries.at(i).kind == kind && entries.at(i).id == id)
            return i;
    }
    return -1;
}

// A stored track for the pure list rules: its owners, saved `minutesAgo`.
OfflineTrack record(const QString &id, QStringList owners, int minutesAgo)
{
    OfflineTrack t;
    t.id = id;
    t.title = id;
    t.owners = std::move(owners);
    t.savedAt = QDateTime(QDate(2025, 3, 1), QTime(12, 0)).addSecs(-60 * minutesAgo);
    return t;
}

OfflinePlaylist savedPlaylist(const QString &id, int minutesAgo)
{
    OfflinePlaylist p;
    p.id = id;
    p.name = id;
    p.savedAt = QDateTime(QDate(2025, 3, 1), QTime(12, 0)).addSecs(-60 * minutesAgo);
    return p;
}

QStringList idsOf(const QList<OfflineTrack> &tracks)
{
    QStringList out;
    for (const auto &t : tracks)
        out.append(t.id);
    return out;
}

} // namespace

class TestOfflineScreens : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<testing::ScreenFixture> m_fixture;
    testing::ScriptedDialogs m_dialogs; // answers the dialogs the code asks for
    QList<QVariantMap> m_opened; // inputs of the screens navigation was asked to open

    void serveStreams()
    {
        m_fixture->server.routePrefix("GET", "/api/mobile/stream/",
                                      [](const testing::RecordedRequest &) {
                                          Reply reply;
                                          reply.body = std::string(kTrackBytes, 'x');
                                          return reply;
                                      });
    }
    // `ids` stored for the playlist `playlistId` and the playlist recorded as saved.
    void savePlaylist(const QString &playlistId, const QStringList &ids)
    {
        for (const auto &id : ids)
            QVERIFY(awaitSync(OfflineLibrary::download(track(id), playlistId)));
        awaitSync(OfflineLibrary::rememberPlaylist(playlistId, QStringLiteral("List ") + playlistId,
                                                   std::nullopt, ids));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // No view: the opened screen's input is recorded, and the wait ends at once.
        connect(&Navigation::instance(), &Navigation::openRequested, this,
                [this](int, const QUrl &, const QVariantMap &input) { m_opened.append(input); });
    }
    void init()
    {
        m_fixture = std::make_unique<testing::ScreenFixture>();
        awaitSync(OfflineLibrary::init());
        serveStreams();
        m_dialogs.answers.clear();
        m_dialogs.titles.clear();
        m_opened.clear();
    }
    void cleanup()
    {
        awaitSync(OfflineLibrary::clearAll());
        m_fixture.reset();
    }

    // Which stored tracks are single, and the order of everything: newest first.
    void storedLists_data()
    {
        QTest::addColumn<QList<OfflineTrack>>("tracks");
        QTest::addColumn<QList<OfflinePlaylist>>("playlists");
        QTest::addColumn<QStringList>("allOrder");
        QTest::addColumn<QStringList>("playlistOrder");
        QTest::addColumn<QStringList>("singles");
        const QString single = singleOwner();
        QTest::newRow("owned by a saved playlist and on its own: not single")
            << QList<OfflineTrack>{record("a", {"p1", single}, 3), record("b", {single}, 2)}
            << QList<OfflinePlaylist>{savedPlaylist("p1", 3)} << QStringList{"b", "a"}
            << QStringList{"p1"} << QStringList{"b"};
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

    // The page's rows and texts as the library fills: nothing, a single row, then a tile (the
    // single track joined the playlist, so no heading), then both kinds under the heading. A
    // download that finishes elsewhere redraws the rows; the size stays as last measured.
    void downloadsFollowTheLibrary()
    {
        DownloadsModel downloads;
        QAbstractItemModelTester tester(downloads.entries(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(downloads.storedCount(), 0);
        QCOMPARE(rowsOf(*downloads.entries()), QStringList{});

        QVERIFY(awaitSync(OfflineLibrary::download(track("s1"))));
        QCOMPARE(rowsOf(*downloads.entries()), QStringList{"track:Title s1"});
        QCOMPARE(downloads.entries()->records<StoredEntry>().at(0).subtitle,
                 QStringLiteral("Artist · 2 КБ"));

        savePlaylist("p1", {"a", "b", "s1"});
        QCOMPARE(rowsOf(*downloads.entries()), QStringList{"playlist:List p1"});
        QCOMPARE(downloads.entries()->records<StoredEntry>().at(0).subtitle,
                 QStringLiteral("3 трека · 6 КБ"));

        QVERIFY(awaitSync(OfflineLibrary::download(track("s2"))));
        QCOMPARE(rowsOf(*downloads.entries()),
                 (QStringList{"playlist:List p1", "heading:Отдельные треки", "track:Title s2"}));
        QCOMPARE(downloads.countText(), QStringLiteral("4 трека"));
        QCOMPARE(downloads.footerText(),
                 QStringLiteral("Занято 0 Б. Крестик удаляет копию с телефона — в каталоге и "
                                "плейлистах трек остаётся."));
        awaitSync(downloads.refresh());
        QVERIFY(downloads.footerText().startsWith(QStringLiteral("Занято 8 КБ. ")));
    }

    // Removing from the downloads page redraws every view of the library at once: the page,
    // a saved playlist's screen, the profile's row and a track's download control.
    void removalUpdatesEveryView()
    {
        savePlaylist("p1", {"a", "b"});
        QVERIFY(awaitSync(OfflineLibrary::download(track("s1"))));
        DownloadsModel downloads;
        QAbstractItemModelTester tester(downloads.entries(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        OfflinePlaylistModel saved;
        saved.setPlaylist(QVariant::fromValue(*OfflineLibrary::savedPlaylists()->find("p1")));
        ProfileModel profile;
        TrackDownload control;
        control.setTrack(QVariant::fromValue(track("s1")));
        QVERIFY(control.stored());
        QCOMPARE(profile.downloadsSubtitle(), QStringLiteral("3 трека · играет без сети"));
        QVERIFY(downloads.footerText().startsWith(QStringLiteral("Занято 6 КБ. ")));

        awaitSync(downloads.removeTask(rowOf(*downloads.entries(), "track", "s1")));
        QVERIFY(!OfflineLibrary::has("s1"));
        QCOMPARE(rowsOf(*downloads.entries()), QStringList{"playlist:List p1"});
        QVERIFY(!control.stored());
        QCOMPARE(profile.downloadsSubtitle(), QStringLiteral("2 трека · играет без сети"));
        QVERIFY(downloads.footerText().startsWith(QStringLiteral("Занято 4 КБ. ")));

        // A playlist is removed only after its question is answered yes.
        m_dialogs.answers = {RootBridge::Answer::No};
        awaitSync(downloads.removeTask(rowOf(*downloads.entries(), "playlist", "p1")));
        QCOMPARE(m_dialogs.titles, QStringList{"Удалить «List p1» с устройства?"});
        QCOMPARE(saved.tracks()->count(), 2);
        m_dialogs.answers = {RootBridge::Answer::Yes};
        awaitSync(downloads.removeTask(rowOf(*downloads.entries(), "playlist", "p1")));
        QCOMPARE(downloads.storedCount(), 0);
        QCOMPARE(rowsOf(*downloads.entries()), QStringList{});
        QCOMPARE(saved.tracks()->count(), 0);
        QCOMPARE(profile.downloadsSubtitle(),
                 QStringLiteral("Музыка на случай, если пропадёт интернет"));
        QVERIFY(downloads.footerText().startsWith(QStringLiteral("Занято 0 Б. ")));
    }

    // A track row plays the single tracks from its own position; a tile plays its playlist's
    // stored tracks in the playlist's order; "play all" every stored track newest first.
    void playingFromThePage()
    {
        savePlaylist("p1", {"a", "b"});
        QVERIFY(awaitSync(OfflineLibrary::download(track("s1"))));
        QVERIFY(awaitSync(OfflineLibrary::download(track("s2"))));
        DownloadsModel downloads;
        auto *player = m_fixture->player.get();
        const auto queueIds = [player] {
            QStringList ids;
            for (const auto &item : player->queue())
                ids.append(item.trackId);
            return ids;
        };
        // Stored within the same millisecond or not, s2 came after s1.
        const auto singles = StoredLists::of(*OfflineLibrary::downloaded(),
                                             *OfflineLibrary::savedPlaylists())
                                 .singles;
        awaitSync(downloads.playTask(rowOf(*downloads.entries(), "track", singles.at(1).id)));
        QCOMPARE(queueIds(), idsOf(singles));
        QTRY_COMPARE(player->currentItem()->trackId, singles.at(1).id);
        QTRY_COMPARE(downloads.currentTrackId(), singles.at(1).id);

        awaitSync(downloads.playTask(rowOf(*downloads.entries(), "playlist", "p1")));
        QCOMPARE(queueIds(), (QStringList{"a", "b"}));
        QTRY_VERIFY(player->status().playing);
    }

    // A saved playlist whose tracks were all removed one by one keeps its tile while anything
    // else is stored, with nothing counted; its play button then does nothing.
    void emptiedPlaylistKeepsItsTile()
    {
        savePlaylist("p1", {"a"});
        QVERIFY(awaitSync(OfflineLibrary::download(track("s1"))));
        awaitSync(OfflineLibrary::remove("a"));
        DownloadsModel downloads;
        QCOMPARE(rowsOf(*downloads.entries()),
                 (QStringList{"playlist:List p1", "heading:Отдельные треки", "track:Title s1"}));
        QCOMPARE(downloads.entries()->records<StoredEntry>().at(0).subtitle,
                 QStringLiteral("0 треков · 0 Б"));
        awaitSync(downloads.playTask(0));
        QVERIFY(m_fixture->player->queue().isEmpty());
    }

    // "Удалить всё" asks, stops whatever plays, then deletes every stored file.
    void clearAllStopsFirst()
    {
        savePlaylist("p1", {"a", "b"});
        DownloadsModel downloads;
        auto *player = m_fixture->player.get();
        awaitSync(downloads.playTask(rowOf(*downloads.entries(), "playlist", "p1")));
        QTRY_VERIFY(player->status().playing);

        m_dialogs.answers = {RootBridge::Answer::Dismissed};
        awaitSync(downloads.clearAllTask());
        QVERIFY(player->status().playing);
        QCOMPARE(downloads.storedCount(), 2);

        bool playingWhenCleared = true;
        connect(&OfflineLibrary::instance(), &OfflineLibrary::downloadedChanged, &downloads,
                [&] { playingWhenCleared = player->status().playing; });
        m_dialogs.answers = {RootBridge::Answer::Yes};
        awaitSync(downloads.clearAllTask());
        QCOMPARE(m_dialogs.titles.last(), QStringLiteral("Удалить всё скачанное?"));
        QVERIFY(!playingWhenCleared);
        QCOMPARE(downloads.storedCount(), 0);
        QCOMPARE(OfflineLibrary::savedPlaylists()->size(), 0);
        QVERIFY(downloads.footerText().startsWith(QStringLiteral("Занято 0 Б. ")));
    }

    void openingATileShowsThatPlaylist()
    {
        savePlaylist("p1", {"a"});
        DownloadsModel downloads;
        downloads.open(rowOf(*downloads.entries(), "playlist", "p1"));
        QCOMPARE(m_opened.size(), 1);
        const auto opened = m_opened.at(0).value("playlist").value<OfflinePlaylist>();
        QCOMPARE(opened.id, QStringLiteral("p1"));
        QCOMPARE(opened.trackIds, QStringList{"a"});
    }

    // Taking a track out of a saved playlist: its row, count and size go at once, also when
    // another owner keeps the file; the screen asks to close once nothing of the playlist is
    // listed any more.
    void removingTheClaim_data()
    {
        QTest::addColumn<QStringList>("otherOwners"); // of "a", besides p1
        QTest::addColumn<bool>("withSecondTrack");
        QTest::addColumn<bool>("aStays");
        QTest::newRow("also single") << QStringList{singleOwner()} << false << true;
        QTest::newRow("also in another saved playlist") << QStringList{"p2"} << false << true;
        QTest::newRow("also in another saved playlist, another track left")
            << QStringList{"p2"} << true << true;
        QTest::newRow("only this playlist, another track left") << QStringList{} << true << false;
        QTest::newRow("only this playlist, the last track") << QStringList{} << false << false;
    }
    void removingTheClaim()
    {
        QFETCH(QStringList, otherOwners);
        QFETCH(bool, withSecondTrack);
        QFETCH(bool, aStays);
        for (const auto &owner : otherOwners) {
            if (owner == singleOwner())
                QVERIFY(awaitSync(OfflineLibrary::download(track("a"))));
            else
                savePlaylist(owner, {"a"});
        }
        savePlaylist("p1", withSecondTrack ? QStringList{"a", "b"} : QStringList{"a"});

        OfflinePlaylistModel saved;
        QAbstractItemModelTester tester(saved.tracks(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        saved.setPlaylist(QVariant::fromValue(*OfflineLibrary::savedPlaylists()->find("p1")));
        QCOMPARE(saved.summary(), withSecondTrack ? QStringLiteral("2 трека · 4 КБ")
                                                  : QStringLiteral("1 трек · 2 КБ"));
        QSignalSpy close(&saved, &OfflinePlaylistModel::closeRequested);
        awaitSync(saved.removeOneTask(0));
        QCOMPARE(OfflineLibrary::has("a"), aStays);
        QCOMPARE(close.count(), withSecondTrack ? 0 : 1);
        QCOMPARE(saved.tracks()->count(), withSecondTrack ? 1 : 0);
        QCOMPARE(saved.summary(), withSecondTrack ? QStringLiteral("1 трек · 2 КБ")
                                                  : QStringLiteral("0 треков · 0 Б"));
        QCOMPARE(OfflineLibrary::savedCount("p1"), withSecondTrack ? 1 : 0);
        if (aStays)
            QCOMPARE(OfflineLibrary::downloaded()->find("a")->owners, otherOwners);
        // Opened again, the playlist does not list it either.
        OfflinePlaylistModel reopened;
        reopened.setPlaylist(QVariant::fromValue(*OfflineLibrary::savedPlaylists()->find("p1")));
        QCOMPARE(reopened.tracks()->count(), withSecondTrack ? 1 : 0);
    }

    // Tracks removed elsewhere leave the placeholder, not a closed screen; a track stored
    // again under the same id is listed again.
    void removedElsewhereShowsThePlaceholder()
    {
        savePlaylist("p1", {"a"});
        OfflinePlaylistModel saved;
        saved.setPlaylist(QVariant::fromValue(*OfflineLibrary::savedPlaylists()->find("p1")));
        QSignalSpy close(&saved, &OfflinePlaylistModel::closeRequested);
        awaitSync(OfflineLibrary::remove("a"));
        QCOMPARE(saved.tracks()->count(), 0);
        QCOMPARE(close.count(), 0);
        QVERIFY(awaitSync(OfflineLibrary::download(track("a"))));
        QCOMPARE(saved.tracks()->count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestOfflineScreens)
#include "tst_offline_screens.moc"

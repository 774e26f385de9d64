// The downloads screen ("Скачано"): its rows as the library fills and empties, playing from it,
// clearing everything, opening a saved playlist.
#include "offline_screens_test.h"

#include <QAbstractItemModelTester>
#include <QTest>

using namespace orvanta;
using namespace orvanta::testing::offline_screens;
using testing::awaitSync;
using testing::Reply;

class TestDownloadsModel : public OfflineScreensTest
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { setUpCase(); }
    void init() { setUp(); }
    void cleanup() { tearDown(); }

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
};

QTEST_GUILESS_MAIN(TestDownloadsModel)
#include "tst_downloads_model.moc"

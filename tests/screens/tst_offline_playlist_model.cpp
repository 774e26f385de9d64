// A saved playlist's screen: removing its claim on the stored tracks, and the placeholder once
// it is removed elsewhere.
#include "offline_screens_test.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace orvanta;
using namespace orvanta::testing::offline_screens;
using testing::awaitSync;
using testing::Reply;

class TestOfflinePlaylistModel : public OfflineScreensTest
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { setUpCase(); }
    void init() { setUp(); }
    void cleanup() { tearDown(); }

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

QTEST_GUILESS_MAIN(TestOfflinePlaylistModel)
#include "tst_offline_playlist_model.moc"

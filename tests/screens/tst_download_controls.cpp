#include "api/api.h"
#include "offline/offline_library.h"
#include "screen_fixture.h"
#include "screens/download_controls.h"
#include "scripted_dialogs.h"
#include "services/root_bridge.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <future>
#include <utility>

using namespace orvanta;
using namespace std::chrono_literals;
using testing::awaitSync;
using testing::Reply;

namespace {

Track track(const QString &id)
{
    Track t;
    t.id = id;
    t.title = QStringLiteral("Title ") + id;
    t.streamUrl = QStringLiteral("http://unused.example/") + id;
    return t;
}

QList<Track> tracks(int count)
{
    QList<Track> out;
    for (int i = 1; i <= count; ++i)
        out.append(track(QStringLiteral("t%1").arg(i)));
    return out;
}

Playlist playlist()
{
    Playlist p;
    p.id = QStringLiteral("p1");
    p.name = QStringLiteral("Mine");
    return p;
}

} // namespace

class TestDownloadControls : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<testing::ScreenFixture> m_fixture;
    testing::FakeServer *m_server = nullptr;
    testing::ScriptedDialogs m_dialogs; // answers the dialogs the code asks for
    std::function<void()> m_onDialog;   // runs as a dialog is answered

    void serveStreams(QSet<QString> failing = {})
    {
        m_server->routePrefix(
            "GET", "/api/mobile/stream/", [failing](const testing::RecordedRequest &request) {
                const auto id = QString::fromStdString(request.path).section('/', -1);
                Reply reply;
                reply.status = failing.contains(id) ? 404 : 200;
                reply.body = std::string(2048, 'x');
                return reply;
            });
    }
    QStringList noticesOf(const QSignalSpy &spy) const
    {
        QStringList out;
        for (const auto &args : spy)
            out.append(args.at(0).toString());
        return out;
    }

    // Runs a confirmed batch that is asked to stop once `stopAt` tracks are done; the notices
    // it showed.
    QStringList runStoppingAfter(PlaylistDownload &control, int stopAt)
    {
        const auto stop = connect(&control, &PlaylistDownload::changed, this, [&control, stopAt] {
            if (control.downloading() && control.doneCount() == stopAt)
                control.press();
        });
        QSignalSpy notices(&RootBridge::instance(), &RootBridge::noticeRequested);
        m_dialogs.answers = {RootBridge::Answer::Yes};
        awaitSync(control.start());
        disconnect(stop);
        return noticesOf(notices);
    }

private Q_SLOTS:
    void init()
    {
        m_fixture = std::make_unique<testing::ScreenFixture>();
        m_server = &m_fixture->server;
        awaitSync(OfflineLibrary::init());
        m_dialogs.clear();
    }
    void cleanup()
    {
        awaitSync(OfflineLibrary::clearAll());
        m_fixture.reset();
    }

    void confirmationText_data()
    {
        QTest::addColumn<int>("missing");
        QTest::addColumn<QString>("text");
        QTest::newRow("5") << 5
                           << "Будет скачано 5 треков — примерно 20.0 МБ.\n\nМожно скачивать и по "
                              "одному: стрелка справа от трека.";
        QTest::newRow("1") << 1
                           << "Будет скачано 1 трек — примерно 4.0 МБ.\n\nМожно скачивать и по "
                              "одному: стрелка справа от трека.";
        QTest::newRow("0") << 0
                           << "Будет скачано 0 треков — примерно 0 Б.\n\nМожно скачивать и по "
                              "одному: стрелка справа от трека.";
    }
    void confirmationText()
    {
        QFETCH(int, missing);
        QFETCH(QString, text);
        QCOMPARE(PlaylistDownload::confirmationText(missing), text);
    }

    // Tracks already stored are visited too (they gain the playlist as an owner); failures do
    // not stop the batch and are reported together; the playlist is saved with what was stored.
    void batch_data()
    {
        QTest::addColumn<QStringList>("storedBefore");
        QTest::addColumn<QStringList>("failing");
        QTest::addColumn<QString>("tipBefore");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<int>("saved");
        QTest::newRow("all new") << QStringList{} << QStringList{} << "Скачать на устройство"
                                 << "Подборка скачана — играет без интернета" << 4;
        QTest::newRow("two stored singly")
            << QStringList{"t1", "t3"} << QStringList{} << "Скачать остальное (2 из 4)"
            << "Подборка скачана — играет без интернета" << 4;
        QTest::newRow("two fail") << QStringList{} << QStringList{"t2", "t4"}
                                  << "Скачать на устройство"
                                  << "Скачано с ошибками: 2 из 4 не сохранились" << 2;
    }
    void batch()
    {
        QFETCH(QStringList, storedBefore);
        QFETCH(QStringList, failing);
        QFETCH(QString, tipBefore);
        QFETCH(QString, notice);
        QFETCH(int, saved);
        serveStreams(QSet<QString>(failing.cbegin(), failing.cend()));
        for (const auto &id : storedBefore)
            QVERIFY(awaitSync(OfflineLibrary::download(track(id))));

        PlaylistDownload control;
        control.setPlaylist(playlist());
        control.setTracks(tracks(4));
        QCOMPARE(control.tip(), tipBefore);
        QSignalSpy notices(&RootBridge::instance(), &RootBridge::noticeRequested);
        QSignalSpy finished(&control, &PlaylistDownload::finished);
        m_dialogs.answers = {RootBridge::Answer::Yes};
        awaitSync(control.start());
        QVERIFY(m_dialogs.texts.at(0).startsWith(
            QStringLiteral("Будет скачано %1 ").arg(4 - storedBefore.size())));
        QCOMPARE(noticesOf(notices), QStringList{notice});
        QCOMPARE(finished.count(), 1);
        QVERIFY(!control.downloading());
        QCOMPARE(control.doneCount(), 4);
        QCOMPARE(OfflineLibrary::savedCount(QStringLiteral("p1")), saved);
        // Tracks stored singly before now have the playlist as a second owner.
        for (const auto &id : storedBefore) {
            const auto *stored = OfflineLibrary::downloaded()->find(id);
            QVERIFY(stored);
            QCOMPARE(stored->owners.size(), 2);
        }
        QCOMPARE(control.allStored(), failing.isEmpty());
    }

    // A stop takes effect after the track being stored; the notice counts what was stored and
    // the saved playlist lists exactly those.
    void stopAfterTheCurrentTrack()
    {
        serveStreams();
        PlaylistDownload control;
        control.setPlaylist(playlist());
        control.setTracks(tracks(5));
        // Asks to stop while the third is due.
        QCOMPARE(runStoppingAfter(control, 2), QStringList{"Скачивание остановлено — сохранено 2"});
        const auto *saved = OfflineLibrary::savedPlaylists()->find(QStringLiteral("p1"));
        QVERIFY(saved);
        QCOMPARE(saved->trackIds, (QStringList{"t1", "t2"}));
    }

    // Storing the rest of a playlist and stopping early: the record still lists every track
    // stored for the playlist before (by a batch that failed on some tracks, or one that was
    // left before its end), so removing the playlist releases them all.
    void stoppedBatchKeepsEarlierTracks_data()
    {
        QTest::addColumn<bool>("recordedBefore");
        QTest::newRow("after a batch with failures") << true;
        QTest::newRow("after a batch that was left") << false;
    }
    void stoppedBatchKeepsEarlierTracks()
    {
        QFETCH(bool, recordedBefore);
        PlaylistDownload control;
        control.setPlaylist(playlist());
        control.setTracks(tracks(5));
        if (recordedBefore) {
            serveStreams({QStringLiteral("t1"), QStringLiteral("t2"), QStringLiteral("t3")});
            m_dialogs.answers = {RootBridge::Answer::Yes};
            awaitSync(control.start());
            const auto *first = OfflineLibrary::savedPlaylists()->find(QStringLiteral("p1"));
            QVERIFY(first);
            QCOMPARE(first->trackIds, (QStringList{"t4", "t5"}));
        } else {
            serveStreams();
            for (const auto &id : {QStringLiteral("t4"), QStringLiteral("t5")})
                QVERIFY(awaitSync(OfflineLibrary::download(track(id), QStringLiteral("p1"))));
        }
        serveStreams();
        QCOMPARE(control.tip(), QStringLiteral("Скачать остальное (2 из 5)"));
        QCOMPARE(runStoppingAfter(control, 1), QStringList{"Скачивание остановлено — сохранено 1"});
        const auto *saved = OfflineLibrary::savedPlaylists()->find(QStringLiteral("p1"));
        QVERIFY(saved);
        QCOMPARE(saved->trackIds, (QStringList{"t1", "t4", "t5"}));
        QCOMPARE(OfflineLibrary::savedCount(QStringLiteral("p1")), 3);

        awaitSync(OfflineLibrary::removePlaylist(QStringLiteral("p1")));
        QVERIFY(OfflineLibrary::downloaded()->isEmpty());
    }

    // Clearing the library while a batch runs on another page ("Удалить всё", or signing out)
    // ends the batch at once: the track being stored is dropped, no later track is asked for,
    // and the batch neither records the playlist nor reports a failure.
    void clearingEndsTheBatch_data()
    {
        QTest::addColumn<bool>("signOut");
        QTest::newRow("delete everything") << false;
        QTest::newRow("sign-out") << true;
    }
    void clearingEndsTheBatch()
    {
        QFETCH(bool, signOut);
        m_server->routePrefix("GET", "/api/mobile/stream/",
                              [](const testing::RecordedRequest &request) {
                                  Reply reply;
                                  reply.body = std::string(2048, 'x');
                                  // The first track arrives half and then stalls.
                                  if (request.path.ends_with("/t1"))
                                      reply.holdAfterBytes = 1024;
                                  return reply;
                              });
        PlaylistDownload control;
        control.setPlaylist(playlist());
        control.setTracks(tracks(4));
        QSignalSpy notices(&RootBridge::instance(), &RootBridge::noticeRequested);
        QSignalSpy finished(&control, &PlaylistDownload::finished);
        m_dialogs.answers = {RootBridge::Answer::Yes};
        auto batch = control.start();
        QTRY_VERIFY_WITH_TIMEOUT(OfflineLibrary::progress()->contains(QStringLiteral("t1")), 30000);

        if (signOut)
            awaitSync(OfflineLibrary::onLogout());
        else
            QVERIFY(awaitSync(OfflineLibrary::clearAll()));
        QVERIFY(!control.downloading());
        QCOMPARE(finished.count(), 1);
        QCOMPARE(m_server->requestCount(), 1u);
        awaitSync(std::move(batch));
        QVERIFY(OfflineLibrary::downloaded()->isEmpty());
        QVERIFY(!OfflineLibrary::hasPlaylist(QStringLiteral("p1")));
        QCOMPARE(noticesOf(notices), QStringList{});
        QCOMPARE(m_server->requestCount(), 1u);
    }

    // Sign-out forgets the token first and clears the library after: a track that finishes in
    // between must not send the batch on through the rest (each failing for want of a token)
    // to a failure notice over the sign-in screen.
    void signOutEndsTheBatch()
    {
        std::promise<void> release; // the first track is answered once the test lets it
        m_server->routePrefix(
            "GET", "/api/mobile/stream/",
            [answered = release.get_future().share()](const testing::RecordedRequest &request) {
                if (request.path.ends_with("/t1"))
                    answered.wait();
                Reply reply;
                reply.body = std::string(2048, 'x');
                return reply;
            });
        bool released = false;
        auto letAnswer = [&] {
            if (!std::exchange(released, true))
                release.set_value();
        };
        const auto answerAtEnd = qScopeGuard(letAnswer);
        PlaylistDownload control;
        control.setPlaylist(playlist());
        control.setTracks(tracks(4));
        QSignalSpy notices(&RootBridge::instance(), &RootBridge::noticeRequested);
        m_dialogs.answers = {RootBridge::Answer::Yes};
        auto batch = control.start();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestCount(), 1u, 30000);

        awaitSync(Api::saveToken(std::nullopt));
        letAnswer();
        awaitSync(std::move(batch));
        QVERIFY(!control.downloading());
        QCOMPARE(noticesOf(notices), QStringList{});
        QVERIFY(!OfflineLibrary::hasPlaylist(QStringLiteral("p1")));
        awaitSync(OfflineLibrary::onLogout());
        QVERIFY(OfflineLibrary::downloaded()->isEmpty());
        QCOMPARE(m_server->requestCount(), 1u);
    }

    void cancelledDialogDownloadsNothing()
    {
        serveStreams();
        PlaylistDownload control;
        control.setPlaylist(playlist());
        control.setTracks(tracks(2));
        m_dialogs.answers = {RootBridge::Answer::No};
        awaitSync(control.start());
        QCOMPARE(m_server->requestCount(), 0u);
        QVERIFY(!control.downloading());
    }

    // Removing a saved playlist keeps the tracks another owner still needs; the button then
    // offers the rest, and removes every copy once the playlist is no longer saved.
    void removeKeepsOtherOwners()
    {
        serveStreams();
        QVERIFY(awaitSync(OfflineLibrary::download(track("t1")))); // stored singly as well
        PlaylistDownload control;
        control.setPlaylist(playlist());
        control.setTracks(tracks(3));
        m_dialogs.answers = {RootBridge::Answer::Yes};
        awaitSync(control.start());
        QVERIFY(control.allStored());
        QCOMPARE(control.tip(), QStringLiteral("Скачано — нажмите, чтобы удалить"));

        QSignalSpy notices(&RootBridge::instance(), &RootBridge::noticeRequested);
        awaitSync(control.removeAll());
        QVERIFY(!OfflineLibrary::hasPlaylist(QStringLiteral("p1")));
        QVERIFY(OfflineLibrary::has(QStringLiteral("t1")));
        QVERIFY(!OfflineLibrary::has(QStringLiteral("t2")));
        QCOMPARE(control.tip(), QStringLiteral("Скачать остальное (1 из 3)"));
        QCOMPARE(noticesOf(notices), QStringList{"Подборка удалена с устройства"});
    }

    // The icon of a playlist that is not saved (every track stored some other way) asks
    // first, then removes the copies of its tracks except those a saved playlist owns: of
    // those, only this playlist's claim goes.
    void removingAnUnsavedPlaylist_data()
    {
        QTest::addColumn<RootBridge::Answer>("answer");
        QTest::newRow("yes") << RootBridge::Answer::Yes;
        QTest::newRow("no") << RootBridge::Answer::No;
        QTest::newRow("dismissed") << RootBridge::Answer::Dismissed;
    }
    void removingAnUnsavedPlaylist()
    {
        QFETCH(RootBridge::Answer, answer);
        serveStreams();
        QVERIFY(awaitSync(OfflineLibrary::download(track("t1"), QStringLiteral("p2"))));
        awaitSync(OfflineLibrary::rememberPlaylist(QStringLiteral("p2"), QStringLiteral("Other"),
                                                   std::nullopt, {QStringLiteral("t1")}));
        // A batch for p1 left before its end: p1 owns what it stored, but is not saved.
        QVERIFY(awaitSync(OfflineLibrary::download(track("t1"), QStringLiteral("p1"))));
        QVERIFY(awaitSync(OfflineLibrary::download(track("t3"), QStringLiteral("p1"))));
        QVERIFY(awaitSync(OfflineLibrary::download(track("t2")))); // stored singly
        PlaylistDownload control;
        control.setPlaylist(playlist());
        control.setTracks(tracks(3));
        QVERIFY(control.allStored());
        QVERIFY(!OfflineLibrary::hasPlaylist(QStringLiteral("p1")));

        QSignalSpy notices(&RootBridge::instance(), &RootBridge::noticeRequested);
        m_dialogs.answers = {answer};
        awaitSync(control.removeAll());
        QCOMPARE(m_dialogs.titles, QStringList{"Удалить «Mine» с устройства?"});
        const bool removed = answer == RootBridge::Answer::Yes;
        QCOMPARE(OfflineLibrary::has(QStringLiteral("t2")), !removed);
        QCOMPARE(OfflineLibrary::has(QStringLiteral("t3")), !removed);
        const auto *kept = OfflineLibrary::downloaded()->find(QStringLiteral("t1"));
        QVERIFY(kept);
        QCOMPARE(kept->owners, removed ? QStringList{"p2"} : (QStringList{"p2", "p1"}));
        QCOMPARE(OfflineLibrary::savedCount(QStringLiteral("p2")), 1);
        QCOMPARE(noticesOf(notices),
                 removed ? QStringList{"Подборка удалена с устройства"} : QStringList{});
    }

    // A track's own download ended by clearing the library (sign-out among others) is no
    // failure to report.
    void clearingEndsATrackDownloadQuietly()
    {
        m_server->routePrefix("GET", "/api/mobile/stream/", [](const testing::RecordedRequest &) {
            Reply reply;
            reply.body = std::string(2048, 'x');
            reply.holdAfterBytes = 1024; // arrives half, then stalls
            return reply;
        });
        TrackDownload control;
        control.setTrack(QVariant::fromValue(track("t1")));
        QSignalSpy notices(&RootBridge::instance(), &RootBridge::noticeRequested);
        auto toggling = control.toggleTask();
        QTRY_VERIFY_WITH_TIMEOUT(OfflineLibrary::progress()->contains(QStringLiteral("t1")), 30000);

        QVERIFY(awaitSync(OfflineLibrary::clearAll()));
        awaitSync(std::move(toggling));
        QVERIFY(!control.busy());
        QVERIFY(!control.stored());
        QCOMPARE(noticesOf(notices), QStringList{});
    }

    // The per-track control stores for itself, removes whatever owns the copy, and says when a
    // download failed; it follows a track stored elsewhere.
    void trackControl()
    {
        serveStreams({QStringLiteral("bad")});
        TrackDownload control;
        control.setTrack(QVariant::fromValue(track("t1")));
        QCOMPARE(control.tip(), QStringLiteral("Скачать этот трек"));
        QSignalSpy changed(&control, &TrackDownload::changed);
        awaitSync(control.toggleTask());
        QVERIFY(control.stored());
        QVERIFY(!control.busy());
        QCOMPARE(control.tip(), QStringLiteral("Скачано — нажмите, чтобы удалить"));

        // A playlist owning it does not keep it.
        awaitSync(OfflineLibrary::addOwner(QStringLiteral("t1"), QStringLiteral("p1")));
        awaitSync(control.toggleTask());
        QVERIFY(!OfflineLibrary::has(QStringLiteral("t1")));
        QVERIFY(!control.stored());

        // Stored by someone else: this control redraws.
        changed.clear();
        QVERIFY(awaitSync(OfflineLibrary::download(track("t1"), QStringLiteral("p9"))));
        QVERIFY(changed.count() > 0);
        QVERIFY(control.stored());

        TrackDownload failing;
        failing.setTrack(QVariant::fromValue(track("bad")));
        QSignalSpy notices(&RootBridge::instance(), &RootBridge::noticeRequested);
        awaitSync(failing.toggleTask());
        QVERIFY(!failing.stored());
        QVERIFY(!failing.busy());
        QCOMPARE(noticesOf(notices), QStringList{"Не удалось скачать трек"});
    }
};

QTEST_GUILESS_MAIN(TestDownloadControls)
#include "tst_download_controls.moc"

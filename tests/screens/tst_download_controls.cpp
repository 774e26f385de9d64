#include "api/api.h"
#include "offline/offline_library.h"
#include "screen_fixture.h"
#include "scripted_dialogs.h"
#include "screens/download_controls.h"
#include "services/root_bridge.h"

#include <QSignalSpy>
#include <QTest>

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
    std::function<void()> m_onDialog; // runs as a dialog is answered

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

private Q_SLOTS:
    void init()
    {
        m_fixture = std::make_unique<testing::ScreenFixture>();
        m_server = &m_fixture->server;
        awaitSync(OfflineLibrary::init());
        m_dialogs.answers.clear();
        m_dialogs.texts.clear();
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
        connect(&control, &PlaylistDownload::changed, this, [&control] {
            if (control.downloading() && control.doneCount() == 2)
                control.press(); // asks to stop while the third is due
        });
        QSignalSpy notices(&RootBridge::instance(), &RootBridge::noticeRequested);
        m_dialogs.answers = {RootBridge::Answer::Yes};
        awaitSync(control.start());
        QCOMPARE(noticesOf(notices), QStringList{"Скачивание остановлено — сохранено 2"});
        const auto *saved = OfflineLibrary::savedPlaylists()->find(QStringLiteral("p1"));
        QVERIFY(saved);
        QCOMPARE(saved->trackIds, (QStringList{"t1", "t2"}));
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

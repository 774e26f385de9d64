/*
 * Downloads tracks into the offline library from a fake server and checks what is left afterwards:
 * the result, the files on disk, the record, the saved index, the published progress and the
 * requests the server saw. The library is shared by the whole process, so init points it at fresh
 * directories, an in-memory credential store and a new server, and cleanup empties it before those
 * go away. A test sets a route first, then awaits the download, then compares. The failure cases
 * share one rule: no record and no stray file may remain.
 */
#include "api/api.h"
#include "await_sync.h"
#include "fake_server.h"
#include "log_capture.h"
#include "offline/offline_library.h"
#include "store/app_paths.h"
#include "store/preferences.h"
#include "test_environment.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <cmath>
#include <future>
#include <utility>

using namespace orvanta;
using namespace std::chrono_literals;
using testing::awaitSync;
using testing::FakeServer;
using testing::Reply;

namespace {

Reply answer(int status, std::string body, testing::Headers headers = {})
{
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.headers = std::move(headers);
    return reply;
}

Track makeTrack(const QString &id)
{
    Track track;
    track.id = id;
    track.title = QStringLiteral("Title ") + id;
    track.artist = QStringLiteral("Lumen");
    track.coverUrl = QStringLiteral("http://covers.example/") + id + QStringLiteral(".jpg");
    // An address no test serves: the audio must be asked from the service by track id, so a
    // download that used this field would fail.
    track.streamUrl = QStringLiteral("http://unused.example/ignored");
    track.duration = 187;
    track.genre = QStringLiteral("Lounge");
    return track;
}

} // namespace

class TestOfflineDownload : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<testing::TempAppDirs> m_dirs;
    std::unique_ptr<FakeServer> m_server;
    QList<double> m_fractions; // every published progress value of track "t1"

    QString dir() const { return OfflineLibrary::offlineDir(); }
    // Includes hidden and system entries, so a leftover of any kind shows up when a test compares
    // the whole listing.
    QStringList entries() const
    {
        return QDir(dir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                     | QDir::NoDotAndDotDot);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Connected once for the whole run, because the library instance outlives the single
        // tests; connecting in init would record each value several times over.
        connect(&OfflineLibrary::instance(), &OfflineLibrary::progressChanged, this, [this] {
            // The signal also comes when the entry is removed; find then gives null and nothing is
            // recorded.
            if (const auto *fraction = OfflineLibrary::progress()->find(QStringLiteral("t1")))
                m_fractions.append(*fraction);
        });
    }
    void init()
    {
        m_dirs = std::make_unique<testing::TempAppDirs>();
        // Must come before the token is saved below, so that the token goes to memory and not to
        // the real credential store.
        testing::installMemoryCredentialStore();
        m_server = std::make_unique<FakeServer>();
        Api::setOrigin(QUrl(m_server->origin()));
        awaitSync(Api::saveToken(QStringLiteral("tok")));
        // Loads the index from the new, empty directories, so it has to follow their creation.
        awaitSync(OfflineLibrary::init());
        // Undoes the short limits that some tests set, since the limit is kept in the library and
        // not in this object.
        OfflineLibrary::setResponseTimeLimit(30s);
        m_fractions.clear();
    }
    void cleanup()
    {
        // Runs while the directories still exist, so the files of this test can be removed along
        // with its records.
        awaitSync(OfflineLibrary::clearAll());
        m_server.reset();
        m_dirs.reset();
    }

    // Each row describes a server's behaviour and whether the track is then stored and whether
    // progress was seen on the way. The two are independent: a transfer cut halfway publishes
    // progress and still stores nothing.
    void outcomes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("dropAfter"); // -1: the whole body
        QTest::addColumn<int>("announced"); // -2: Content-Length of the body, -1: none
        QTest::addColumn<bool>("noAnswer");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<bool>("token");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<bool>("progress");

        QTest::newRow("stored, length announced")
            << 200 << 600'000 << -1 << -2 << false << 0 << true << true << true;
        // Without a length there is no total to divide by, so the track is stored but no fraction
        // is published.
        QTest::newRow("stored, no length")
            << 200 << 600'000 << -1 << -1 << false << 0 << true << true << false;
        // The token is missing, so no request is expected to leave at all, although the route
        // would answer 200.
        QTest::newRow("no token") << 200 << 1000 << -1 << -2 << false << 0 << false << false
                                  << false;
        QTest::newRow("not found") << 404 << 20 << -1 << -2 << false << 0 << true << false << false;
        QTest::newRow("server error")
            << 500 << 20 << -1 << -2 << false << 0 << true << false << false;
        // 100'000 of the announced bytes do not come; the short body must not pass for a whole
        // track.
        QTest::newRow("length larger than the body")
            << 200 << 400'000 << -1 << 500'000 << false << 0 << true << false << true;
        QTest::newRow("connection dropped halfway")
            << 200 << 600'000 << 300'000 << -2 << false << 0 << true << false << true;
        QTest::newRow("connection dropped before an answer")
            << 200 << 10 << -1 << -2 << true << 0 << true << false << false;
        // The answer would come after 3000 ms, but the test sets a limit of 150 ms for rows with a
        // delay.
        QTest::newRow("no answer in time")
            << 200 << 10 << -1 << -2 << false << 3000 << true << false << false;
    }
    void outcomes()
    {
        QFETCH(int, status);
        QFETCH(int, size);
        QFETCH(int, dropAfter);
        QFETCH(int, announced);
        QFETCH(bool, noAnswer);
        QFETCH(int, delayMs);
        QFETCH(bool, token);
        QFETCH(bool, stored);
        QFETCH(bool, progress);

        const std::string body = testing::patternBody(std::size_t(size));
        Reply reply = answer(status, body, {{"Content-Type", "audio/mpeg"}});
        if (dropAfter >= 0)
            reply.dropAfterBytes = std::size_t(dropAfter);
        // With -2 the server's own length stands. With -1 it is left out, and with a value from 0
        // up it is left out and replaced by that number.
        if (announced != -2) {
            reply.omitContentLength = true;
            if (announced >= 0)
                reply.headers.emplace_back("Content-Length", std::to_string(announced));
        }
        reply.dropConnection = noAnswer;
        reply.delay = std::chrono::milliseconds(delayMs);
        m_server->route("GET", "/api/mobile/stream/t1", reply);
        if (delayMs > 0)
            OfflineLibrary::setResponseTimeLimit(150ms);
        // Saving no token removes the one that init stored.
        if (!token)
            awaitSync(Api::saveToken(std::nullopt));

        const bool ok = awaitSync(OfflineLibrary::download(makeTrack(QStringLiteral("t1"))));

        QCOMPARE(ok, stored);
        QCOMPARE(OfflineLibrary::has(QStringLiteral("t1")), stored);
        // The progress entry is gone when the call ends, however it ended.
        QVERIFY(OfflineLibrary::progress()->isEmpty());
        QCOMPARE(!m_fractions.isEmpty(), progress);
        const QString name = OfflineLibrary::storedFileName(QStringLiteral("t1"));
        // Neither a partial nor a stored file is left behind by a failure.
        QCOMPARE(entries(), stored ? QStringList{name} : QStringList{});

        const auto requests = m_server->requests();
        // Qt sends a GET once more when the connection closes before it has read the status
        // line, which it may not have when the close comes right after the first bytes.
        const bool connectionCut = noAnswer || dropAfter >= 0 || announced >= 0;
        // One repeat is allowed where the connection was cut; otherwise the count is exact, 1 with
        // a token and 0 without.
        if (connectionCut)
            QVERIFY(requests.size() == 1u || requests.size() == 2u);
        else
            QCOMPARE(requests.size(), token ? 1u : 0u);
        for (const auto &request : requests) {
            QCOMPARE(request.method, std::string("GET"));
            // The token must be on a repeated request as well, so the loop looks at all of them.
            QCOMPARE(request.header("Authorization").value_or(""), std::string("Bearer tok"));
            QVERIFY(!request.header("Content-Type"));
            QVERIFY(!request.header("X-Device-ID"));
        }
        if (!stored)
            return;
        const QString path = dir() + QLatin1Char('/') + name;
        // Compares the content and not just the size, so a reordered or damaged body would show.
        QCOMPARE(testing::readBytes(path), QByteArray::fromStdString(body));
        const auto *record = OfflineLibrary::downloaded()->find(QStringLiteral("t1"));
        QVERIFY(record);
        QCOMPARE(record->path, path);
        QCOMPARE(record->bytes, QFileInfo(path).size());
        // A download made without a playlist is recorded under this owner.
        QCOMPARE(record->owners, QStringList{"~single"});
        QCOMPARE(record->title, QStringLiteral("Title t1"));
        QCOMPARE(record->artist, QStringLiteral("Lumen"));
        QCOMPARE(record->coverUrl,
                 std::optional<QString>(QStringLiteral("http://covers.example/t1.jpg")));
        QCOMPARE(record->duration, std::optional<int>(187));
        QCOMPARE(record->genre, std::optional<QString>(QStringLiteral("Lounge")));
        // Allows a minute, because the test cannot know the exact moment of saving.
        QVERIFY(qAbs(record->savedAt.secsTo(QDateTime::currentDateTime())) < 60);
        // Saved at once.
        const auto index = nlohmann::json::parse(
            Preferences::value(PrefKey::offlineIndex).toString().toStdString());
        // Read back from the stored preferences, so it shows that the record was saved and not
        // just held in memory.
        QCOMPARE(index.at("t1").at("bytes").get<qint64>(), qint64(size));
    }

    void progressRisesPerChunkToOne()
    {
        m_server->route("GET", "/api/mobile/stream/t1",
                        answer(200, testing::patternBody(3 * 1024 * 1024)));
        QVERIFY(awaitSync(OfflineLibrary::download(makeTrack(QStringLiteral("t1")))));
        QVERIFY2(m_fractions.size() >= 2, qPrintable(QString::number(m_fractions.size())));
        // Strictly greater: publishing the same fraction twice would fail as well as going
        // backwards.
        for (qsizetype i = 1; i < m_fractions.size(); ++i)
            QVERIFY(m_fractions[i] > m_fractions[i - 1]);
        // The first value already counts received bytes; no 0 is published at the start.
        QVERIFY(m_fractions.first() > 0.0);
        QCOMPARE(m_fractions.last(), 1.0);
        QVERIFY(OfflineLibrary::progress()->isEmpty());
    }

    // Far more chunks than percents: each publication moves a whole percent, and the maps of
    // stored tracks and saved playlists are published only when the track is stored.
    void progressIsPublishedPerWholePercent()
    {
        m_server->route("GET", "/api/mobile/stream/t1",
                        answer(200, testing::patternBody(32 * 1024 * 1024)));
        // Both spies are attached before the download, so they also count changes published while
        // it runs.
        QSignalSpy tracks(&OfflineLibrary::instance(), &OfflineLibrary::downloadedChanged);
        QSignalSpy playlists(&OfflineLibrary::instance(), &OfflineLibrary::savedPlaylistsChanged);

        QVERIFY(awaitSync(OfflineLibrary::download(makeTrack(QStringLiteral("t1")))));

        // Chunks are at most 256 KiB, so there were at least 128 of them.
        QVERIFY2(m_fractions.size() >= 2 && m_fractions.size() <= 101,
                 qPrintable(QString::number(m_fractions.size())));
        // Compares whole percents: 0.031 and 0.034 are both 3 percent, so publishing one after the
        // other would fail. With percents 0 to 100 there can be at most 101 values.
        for (qsizetype i = 1; i < m_fractions.size(); ++i)
            QVERIFY(std::floor(m_fractions[i] * 100) > std::floor(m_fractions[i - 1] * 100));
        QCOMPARE(m_fractions.last(), 1.0);
        // One change of the stored tracks for the whole transfer, although it takes far more
        // chunks than that.
        QCOMPARE(tracks.count(), 1);
        QCOMPARE(playlists.count(), 0);
    }

    // Tests run as root, where permissions stop no rename: a directory at the target does.
    // A body that stops arriving part-way is asked again from the byte where it stopped, at
    // most three times; a server that answers with the whole body starts the file over.
    void stalledBodyResumes_data()
    {
        QTest::addColumn<QString>("resumed"); // "rest": 206 from the byte, "whole": 200
        QTest::addColumn<int>("stalls");      // how many answers stop part-way
        QTest::addColumn<bool>("stored");
        QTest::newRow("the rest from the byte") << "rest" << 1 << true;
        QTest::newRow("the whole body again") << "whole" << 1 << true;
        QTest::newRow("stalls three times, then the rest") << "rest" << 3 << true;
        // 100 is simply more than the library will ask for: it gives up after the first request
        // and three more.
        QTest::newRow("stalls every time") << "rest" << 100 << false;
    }
    void stalledBodyResumes()
    {
        QFETCH(QString, resumed);
        QFETCH(int, stalls);
        QFETCH(bool, stored);
        // A held answer counts as stalled after this time, which keeps the row with four requests
        // short.
        OfflineLibrary::setResponseTimeLimit(400ms);
        const std::string body = testing::patternBody(600'000);
        // Atomic because the server calls the handler outside the test's own thread.
        std::atomic<int> answered{0};
        m_server->route("GET", "/api/mobile/stream/t1",
                        [&, whole = resumed == "whole"](const testing::RecordedRequest &request) {
                            // Counts from 0, so one stall holds the first answer and lets the
                            // second one through.
                            const bool stall = answered++ < stalls;
                            const auto range = request.header("Range");
                            std::size_t from = 0;
                            // Cuts off "bytes=" and reads up to the dash: "bytes=100000-" gives
                            // 100000. In the whole-body rows the range is ignored and from stays
                            // 0, so the answer is a 200.
                            if (range && !whole)
                                from = std::stoul(range->substr(std::string("bytes=").size()));
                            Reply reply = answer(from ? 206 : 200, body.substr(from));
                            // The last byte is inclusive, hence size minus one: the first resume
                            // announces "bytes 100000-599999/600000".
                            if (from)
                                reply.headers.emplace_back("Content-Range",
                                                           "bytes " + std::to_string(from) + '-'
                                                               + std::to_string(body.size() - 1)
                                                               + '/' + std::to_string(body.size()));
                            // Sends 100'000 bytes of this answer and then goes quiet with the
                            // connection open, so only the time limit can end the wait.
                            if (stall)
                                reply.holdAfterBytes = 100'000;
                            return reply;
                        });

        const bool ok = awaitSync(OfflineLibrary::download(makeTrack(QStringLiteral("t1"))));

        QCOMPARE(ok, stored);
        QVERIFY(OfflineLibrary::progress()->isEmpty());
        const QString name = OfflineLibrary::storedFileName(QStringLiteral("t1"));
        QCOMPARE(entries(), stored ? QStringList{name} : QStringList{});
        // Equal bytes show that the joined parts neither overlap nor leave a gap, and that a
        // restarted file kept nothing of the first attempt.
        if (stored)
            QCOMPARE(testing::readBytes(dir() + QLatin1Char('/') + name),
                     QByteArray::fromStdString(body));
        const auto requests = m_server->requests();
        // One request plus one per stall, at most three: 1 stall gives 2 requests, 3 give 4, and
        // 100 also give 4.
        QCOMPARE(int(requests.size()), std::min(stalls, 3) + 1);
        QVERIFY(!requests.front().header("Range"));
        for (std::size_t i = 1; i < requests.size(); ++i) {
            // Each partial answer adds 100'000 bytes, so request 2 asks from 200'000. In the
            // whole-body row the one resume still asks from 100'000; it is the server that starts
            // over.
            const std::size_t from = resumed == "whole" ? 100'000 : 100'000 * i;
            QCOMPARE(requests[i].header("Range").value_or(""),
                     "bytes=" + std::to_string(from) + '-');
            QCOMPARE(requests[i].header("Authorization").value_or(""), std::string("Bearer tok"));
        }
    }

    // A link planted at the partial file's name is not written through.
    void partialFileLinkIsNotFollowed()
    {
        const QString name = OfflineLibrary::storedFileName(QStringLiteral("t1"));
        // Lies outside the offline directory, so a write through the link would change a file the
        // library does not own.
        const QString victim = m_dirs->appSupportDir() + QStringLiteral("/victim");
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep");
        file.close();
        // The library writes to the stored name plus .part before renaming, so the link sits
        // exactly where the download would open its file.
        QVERIFY(QFile::link(victim, dir() + QLatin1Char('/') + name + QStringLiteral(".part")));
        m_server->route("GET", "/api/mobile/stream/t1", answer(200, testing::patternBody(1000)));

        // The download fails rather than write elsewhere, and the check below finds the linked
        // file's content unchanged.
        QVERIFY(!awaitSync(OfflineLibrary::download(makeTrack(QStringLiteral("t1")))));

        QCOMPARE(testing::readBytes(victim), QByteArray("keep"));
        QVERIFY(!OfflineLibrary::has(QStringLiteral("t1")));
    }

    void renameFailureLeavesNoFile()
    {
        const QString name = OfflineLibrary::storedFileName(QStringLiteral("t1"));
        // A directory under the final name makes the last step fail after the whole body has
        // arrived, whatever the permissions are.
        QVERIFY(QDir(dir()).mkdir(name));
        // The file inside keeps the directory from being removed or replaced as an empty one.
        QVERIFY(QFile(dir() + QLatin1Char('/') + name + QStringLiteral("/x"))
                    .open(QIODevice::WriteOnly));
        m_server->route("GET", "/api/mobile/stream/t1", answer(200, testing::patternBody(100'000)));

        QVERIFY(!awaitSync(OfflineLibrary::download(makeTrack(QStringLiteral("t1")))));

        // Only the directory put there by the test remains: the finished partial file was removed
        // when the rename failed.
        QCOMPARE(entries(), QStringList{name});
        QVERIFY(QFileInfo(dir() + QLatin1Char('/') + name).isDir());
        QVERIFY(!OfflineLibrary::has(QStringLiteral("t1")));
        QVERIFY(OfflineLibrary::progress()->isEmpty());
    }

    // The index cannot be saved (a full disk): the call fails and leaves no stored file that
    // no index names, and a later download with room to save it stores the track.
    void saveFailureLeavesNoOrphan()
    {
        m_server->route("GET", "/api/mobile/stream/t1", answer(200, testing::patternBody(1000)));
        const QString preferences = AppPaths::preferencesFile();
        QFile::remove(preferences);
        // A directory in place of the preference file blocks the save even for root, while the
        // offline directory stays writable. The download itself therefore succeeds and just the
        // index save fails.
        QVERIFY(QDir().mkpath(preferences)); // the preference file can no longer be written

        QVERIFY(!awaitSync(OfflineLibrary::download(makeTrack(QStringLiteral("t1")))));

        QVERIFY(!OfflineLibrary::has(QStringLiteral("t1")));
        QVERIFY(!OfflineLibrary::fileFor(QStringLiteral("t1")));
        // The audio had already arrived, so an empty listing shows that it was removed again.
        QCOMPARE(entries(), QStringList());
        QVERIFY(QDir(preferences).removeRecursively());

        // The same track downloads normally now, so the failed attempt left nothing behind in
        // memory that blocks a second one.
        QVERIFY(awaitSync(OfflineLibrary::download(makeTrack(QStringLiteral("t1")))));
        QVERIFY(OfflineLibrary::has(QStringLiteral("t1")));
    }

    // The second call may not start its own transfer while the first one runs; whether it needs
    // one at all depends on how the first ends.
    void secondCallWaitsForTheRunningOne_data()
    {
        QTest::addColumn<bool>("firstSucceeds");
        QTest::newRow("first succeeds") << true;
        QTest::newRow("first fails") << false;
    }
    void secondCallWaitsForTheRunningOne()
    {
        QFETCH(bool, firstSucceeds);
        std::atomic<int> served{0};
        const std::string body = testing::patternBody(200'000);
        m_server->route("GET", "/api/mobile/stream/t1", [&](const testing::RecordedRequest &) {
            const bool first = served++ == 0;
            Reply reply = answer((first && !firstSucceeds) ? 404 : 200, body);
            // Holds the first answer for 150 ms, so the second call is made while the first is
            // still waiting.
            reply.delay = first ? 150ms : 0ms;
            return reply;
        });
        const Track track = makeTrack(QStringLiteral("t1"));
        auto both = [&]() -> QCoro::Task<std::pair<bool, bool>> {
            // A QCoro task starts running when it is called, so both downloads are under way
            // before the first co_await.
            auto forPlaylist = OfflineLibrary::download(track, QStringLiteral("p1"));
            auto single = OfflineLibrary::download(track);
            const bool a = co_await std::move(forPlaylist);
            const bool b = co_await std::move(single);
            co_return std::make_pair(a, b);
        };

        const auto [a, b] = awaitSync(both());

        QCOMPARE(a, firstSucceeds);
        QVERIFY(b);
        // After a success the second call uses the stored file. After the 404 it sends a request
        // of its own, which makes two.
        QCOMPARE(served.load(), firstSucceeds ? 1 : 2);
        // Owners stand in the order they were added. A failed first call leaves no trace of p1.
        QCOMPARE(OfflineLibrary::downloaded()->find(QStringLiteral("t1"))->owners,
                 firstSucceeds ? (QStringList{"p1", "~single"}) : QStringList{"~single"});
        QCOMPARE(testing::readBytes(*OfflineLibrary::fileFor(QStringLiteral("t1"))),
                 QByteArray::fromStdString(body));
        QCOMPARE(entries().size(), 1);
    }

    // The first two columns name the playlist of each call, an empty one meaning none. A new owner
    // is appended and announced once; an owner already listed changes nothing and sends no signal.
    void storedTrackGainsAnOwner_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("again");
        QTest::addColumn<QStringList>("owners");
        QTest::addColumn<int>("changes");
        QTest::newRow("for a playlist") << ""
                                        << "p1" << QStringList{"~single", "p1"} << 1;
        QTest::newRow("for the same playlist") << "p1"
                                               << "p1" << QStringList{"p1"} << 0;
        QTest::newRow("on its own") << "p1"
                                    << "" << QStringList{"p1", "~single"} << 1;
        QTest::newRow("on its own again") << ""
                                          << "" << QStringList{"~single"} << 0;
    }
    void storedTrackGainsAnOwner()
    {
        QFETCH(QString, first);
        QFETCH(QString, again);
        QFETCH(QStringList, owners);
        QFETCH(int, changes);
        const auto owner = [](const QString &id) {
            return id.isEmpty() ? std::nullopt : std::optional<QString>(id);
        };
        m_server->route("GET", "/api/mobile/stream/t1", answer(200, testing::patternBody(1000)));
        QVERIFY(awaitSync(OfflineLibrary::download(makeTrack(QStringLiteral("t1")), owner(first))));
        // Attached after the first download, so it counts the second call alone.
        QSignalSpy spy(&OfflineLibrary::instance(), &OfflineLibrary::downloadedChanged);

        QVERIFY(awaitSync(OfflineLibrary::download(makeTrack(QStringLiteral("t1")), owner(again))));

        // Still the one request from the first call: a stored track gains an owner without being
        // fetched again.
        QCOMPARE(m_server->requestCount(), 1u);
        QCOMPARE(spy.count(), changes);
        QCOMPARE(OfflineLibrary::downloaded()->find(QStringLiteral("t1"))->owners, owners);
        // The new owner must be in the saved index too, or it would be lost at the next start.
        const auto index = nlohmann::json::parse(
            Preferences::value(PrefKey::offlineIndex).toString().toStdString());
        QCOMPARE(index.at("t1").at("owners").size(), std::size_t(owners.size()));
    }

    void redirectCarriesTheTokenOnlyToTheService()
    {
        // A second server has another port and so another origin, which is what decides whether
        // the token may go along.
        FakeServer elsewhere;
        elsewhere.route("GET", "/media/t1", answer(200, testing::patternBody(5000)));
        m_server->route(
            "GET", "/api/mobile/stream/t1",
            answer(302, "", {{"Location", elsewhere.origin().toStdString() + "/media/t1"}}));

        QVERIFY(awaitSync(OfflineLibrary::download(makeTrack(QStringLiteral("t1")))));

        QCOMPARE(m_server->requests().at(0).header("Authorization").value_or(""),
                 std::string("Bearer tok"));
        QCOMPARE(elsewhere.requestCount(), 1u);
        // Following the redirect with the token would hand it to a server that is not the service.
        QVERIFY(!elsewhere.requests().at(0).header("Authorization"));
        QCOMPARE(testing::readBytes(*OfflineLibrary::fileFor(QStringLiteral("t1"))),
                 QByteArray::fromStdString(testing::patternBody(5000)));
    }

    // An id is one path segment of the request and never leaves the offline directory on disk.
    void hostileIdStaysInItsPlace()
    {
        // Tries to climb out of the directory with ../ and to end the request path with a question
        // mark.
        const QString id = QStringLiteral("../../evil ?");
        // Matches by prefix, so the request is answered however the id is spelled; the exact
        // spelling is checked below.
        m_server->routePrefix("GET", "/api/mobile/stream/",
                              [](const testing::RecordedRequest &) { return answer(200, "x"); });

        QVERIFY(awaitSync(OfflineLibrary::download(makeTrack(id))));

        // The slashes, the space and the question mark are percent-encoded, which keeps the id a
        // single segment; the dots need no encoding here.
        QCOMPARE(m_server->requests().at(0).target,
                 std::string("/api/mobile/stream/..%2F..%2Fevil%20%3F"));
        const QString path = *OfflineLibrary::fileFor(id);
        // The parent of the stored file is the offline directory itself, so the id created no
        // subdirectory and left by no other path.
        QCOMPARE(QFileInfo(path).absolutePath(), dir());
        QCOMPARE(entries(), QStringList{OfflineLibrary::storedFileName(id)});
    }

    // Signing out while a download waits for its answer: the answer that comes later must not
    // put its record into the emptied library, nor leave a file behind.
    void signOutStopsRunningDownloads()
    {
        // The server answers only once the test lets it.
        std::promise<void> release;
        m_server->route(
            "GET", "/api/mobile/stream/t1",
            [answered = release.get_future().share()](const testing::RecordedRequest &) {
                // Blocks the server's handler until the test releases it. The future is shared, so
                // more than one call can wait on it.
                answered.wait();
                return answer(200, testing::patternBody(100'000));
            });
        bool released = false;
        auto letAnswer = [&] {
            // A promise can be set once and throws on a second try, so the flag makes later calls
            // do nothing.
            if (!std::exchange(released, true))
                release.set_value();
        };
        // Also releases the answer when a failed check returns from the test early.
        const auto answerAtEnd = qScopeGuard(letAnswer);
        auto running = OfflineLibrary::download(makeTrack(QStringLiteral("t1")));
        // The request must have reached the server before the sign-out, or this would test a
        // download that had not begun.
        QTRY_COMPARE(m_server->requestCount(), 1u);

        // Completes while the answer is still held back, so the sign-out does not wait for the
        // server.
        awaitSync(OfflineLibrary::onLogout());
        letAnswer();
        // The running call reports failure although the server then answers 200 with a full body.
        QVERIFY(!awaitSync(std::move(running)));
        QVERIFY(OfflineLibrary::downloaded()->isEmpty());
        QVERIFY(!OfflineLibrary::has(QStringLiteral("t1")));
        QCOMPARE(entries(), QStringList());
        // The saved index is an empty object, so the next start finds no trace of the track
        // either.
        QCOMPARE(Preferences::value(PrefKey::offlineIndex).toString(), QStringLiteral("{}"));
    }

    void idThatIsNoSegmentIsRefusedUnsent_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("empty") << QString();
        QTest::newRow("dot") << QStringLiteral(".");
        // Resolving an address removes the segments . and .., so such an id would turn the request
        // to a different path of the service.
        QTest::newRow("dot dot") << QStringLiteral("..");
        QTest::newRow("100,000 characters") << QString(100'000, u'x');
    }
    void idThatIsNoSegmentIsRefusedUnsent()
    {
        QFETCH(QString, id);
        // Answers any path, so a refusal cannot come from a missing route and a request that did
        // leave would be counted.
        m_server->routePrefix("GET", "/",
                              [](const testing::RecordedRequest &) { return answer(200, "x"); });
        // Starts before the download to catch the message about the refusal.
        const testing::LogCapture log;
        QVERIFY(!awaitSync(OfflineLibrary::download(makeTrack(id))));
        QCOMPARE(m_server->requestCount(), 0u);
        QVERIFY(OfflineLibrary::downloaded()->isEmpty());
        // The longest id has 100'000 characters, so a log line that quoted it whole would break
        // this limit.
        for (const QString &line : log.lines())
            QVERIFY2(line.size() < 200, qPrintable(line.left(200)));
    }
};

QTEST_GUILESS_MAIN(TestOfflineDownload)
#include "tst_offline_download.moc"

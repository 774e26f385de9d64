/*
 * Streams generated MP3 files from a FakeServer that cuts, delays, refuses or redirects, then
 * checks the requests the server recorded, the events the engine sent and the sound that came out.
 * serveBytes builds range-aware answers, which a test bends through its shape callback. Rig joins
 * an engine to a memory device, and its render call pulls the samples. The files are chirps, whose
 * pitch changes with time, so a measured frequency tells which part of the file was played.
 * Servers are declared before the engine, so they outlive it.
 */
#include "audio/ffmpeg_playback_engine.h"
#include "audio/output/audio_device.h"
#include "audio/output/memory_output.h"

#include "audio_test_support.h"
#include "fake_server.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cmath>
#include <mutex>

using namespace orvanta::audio;
using namespace orvanta::testing;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = kSampleRate;

// Rounds to the nearest frame, because a product such as 0.3 * kRate can land a hair below a whole
// number and truncating would lose a frame.
qint64 frames(double seconds)
{
    return qint64(std::llround(seconds * kRate));
}

// Short limits so that failures show within a test's patience.
EngineOptions quickOptions()
{
    EngineOptions options;
    options.network.firstByteTimeout = 2000ms;
    options.network.stallTimeout = 1000ms;
    // Counts the requests after the first, so a stream that keeps failing is asked for four times;
    // reconnectsAreBounded reads this value, and the case with three cuts needs all three.
    options.network.maxReconnects = 3;
    options.network.reconnectDelay = 20ms;
    return options;
}

// Gives N of "bytes=N-", or nothing when the header is absent or uses another unit; callers turn
// nothing into 0, the start of the stream.
std::optional<std::size_t> rangeStart(const RecordedRequest &request)
{
    const auto range = request.header("Range");
    if (!range || range->rfind("bytes=", 0) != 0)
        return std::nullopt;
    // Skips the six characters of "bytes=" and lets stoul stop at the dash: "bytes=40000-" gives
    // 40000.
    return std::stoul(range->substr(6));
}

// Answers GET with `data`, honouring "Range: bytes=N-"; `shape` may change each reply (for
// example cut the connection) given the request's number and the first byte it asks for.
FakeServer::Handler serveBytes(
    std::string data, std::function<void(Reply &, int requestNumber, std::size_t from)> shape = {})
{
    // Shared, so that copies of the handler count on together; a std::atomic held by value would
    // also make the lambda impossible to copy.
    auto counter = std::make_shared<std::atomic<int>>(0);
    return [data = std::move(data), shape, counter](const RecordedRequest &request) {
        Reply reply;
        // Clamped because substr throws for a start beyond the end; a start equal to the size
        // gives an empty body.
        const std::size_t from = std::min(rangeStart(request).value_or(0), data.size());
        if (request.header("Range")) {
            reply.status = 206;
            // The last position is inclusive, hence size - 1: for 100 bytes asked from 40 the
            // header reads "bytes 40-99/100".
            reply.headers.push_back({"Content-Range", "bytes " + std::to_string(from) + '-'
                                                          + std::to_string(data.size() - 1) + '/'
                                                          + std::to_string(data.size())});
        }
        reply.headers.push_back({"Content-Type", "audio/mpeg"});
        reply.headers.push_back({"Accept-Ranges", "bytes"});
        reply.body = data.substr(from);
        // Runs last, so that it can override the status, headers and body set above. Requests are
        // numbered from 0, and the number moves on only when there is a shape.
        if (shape)
            shape(reply, (*counter)++, from);
        return reply;
    };
}

// The bytes each request started from, in order. When a connection closes just as a request went
// out, Qt sends that request once more by itself; such repeats of one request are counted once.
std::vector<std::size_t> startsAsked(const FakeServer &server)
{
    std::vector<std::size_t> starts;
    for (const auto &request : server.requests()) {
        const std::size_t start = rangeStart(request).value_or(0);
        // Compares with the previous start only: requests from 0, 25000, 25000 and 25001 give {0,
        // 25000, 25001}, while a later return to an earlier byte would still show.
        if (starts.empty() || starts.back() != start)
            starts.push_back(start);
    }
    return starts;
}

// An engine on a memory device, with the short limits unless a test passes its own options.
struct Rig
{
    explicit Rig(EngineOptions options = quickOptions())
        : engine(device, options)
    {
    }

    std::vector<float> render(double seconds)
    {
        auto audio = device.memoryOutput()->render(frames(seconds));
        // Delivers what was queued for this thread during rendering, so that signal spies are up
        // to date when the caller looks.
        QCoreApplication::processEvents();
        return audio;
    }

    // Must stay declared before the engine: members are built in this order, the engine's
    // constructor takes the device, and destruction runs the other way round.
    AudioDevice device{AudioDevice::Kind::Memory};
    FfmpegPlaybackEngine engine;
};

// Returns the message of the first error event, or an empty string when there is none. An error
// with an empty message therefore looks like no error, and tests poll until the text is non-empty.
QString errorOf(const QSignalSpy &spy)
{
    for (const auto &arguments : spy) {
        const auto event = arguments.at(0).value<PlaybackEvent>();
        if (event.isError())
            return event.errorMessage;
    }
    return {};
}

// Every message logged while it lives, to check that no secret reaches the log.
class LogCapture
{
public:
    LogCapture()
    {
        // Set before the handler is installed, so that the first message already has a place to
        // go. There is one such pointer for the whole program, so only one capture may live at a
        // time.
        s_lines = &m_lines;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
    }
    QString all() const
    {
        std::lock_guard lock(s_mutex);
        return m_lines.join(QLatin1Char('\n'));
    }

private:
    // Static because Qt takes a plain function pointer, which cannot carry an object. Messages are
    // stored and not passed to the previous handler, so they are not printed while a capture
    // lives.
    static void handle(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        std::lock_guard lock(s_mutex);
        if (s_lines)
            s_lines->append(message);
    }
    // Guards the lines between handle, which runs on whichever thread logs, and all, which the
    // test thread calls.
    static inline std::mutex s_mutex;
    static inline QStringList *s_lines = nullptr;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

// Tests compare with these values literally, and the log check searches for a piece of the first
// one, so a change here must be made there too.
const QList<QPair<QByteArray, QByteArray>> kHeaders{
    {"Authorization", "Bearer secret-token-123"},
    {"X-Device-ID", "app-device-42"},
};

} // namespace

class TestNetworkStream : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_chirp;
    std::string m_chirpBytes;
    std::string m_longBytes; // 60 s, 200 Hz + 10 Hz/s

    QUrl streamUrl(const FakeServer &server, const char *path = "/api/mobile/stream/t1") const
    {
        return QUrl(server.origin() + QLatin1String(path));
    }

    // Plays the chirp from disk through an engine of its own, which gives the samples an
    // undisturbed stream should produce.
    std::vector<float> renderLocal(double seconds)
    {
        Rig rig;
        rig.engine.load({AudioSource::fromUrl(QUrl::fromLocalFile(m_chirp))}, 0);
        rig.engine.play();
        return rig.render(seconds);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Lets the event type travel in a QVariant, which is how QSignalSpy keeps arguments and
        // errorOf reads them.
        qRegisterMetaType<PlaybackEvent>();
        QVERIFY(m_dir.isValid());
        m_chirp = makeChirp(m_dir.path(), QStringLiteral("chirp"), 4.0, QStringLiteral("mp3"));
        QVERIFY(!m_chirp.isEmpty());
        m_chirpBytes = readFile(m_chirp);
        QVERIFY(m_chirpBytes.size() > 50'000);
        // The sine's phase is 200t + 5t², and its derivative gives the frequency: 200 Hz at the
        // start, 750 Hz at 55 s.
        m_longBytes = readFile(makeAudio(m_dir.path(), QStringLiteral("long"),
                                         QStringLiteral("0.5*sin(2*PI*(200*t+5*t*t))"), 60.0,
                                         QStringLiteral("mp3")));
        // At 24'000 bytes a second, 60 s make about 1'440'000 bytes; the byte range expected after
        // the seek rests on that rate.
        QVERIFY(m_longBytes.size() > 1'400'000);
    }

    void sendsHeadersAndRangeOnSeek()
    {
        // Declared first, so that it also catches what is logged while the server and the engine
        // are set up.
        LogCapture log;
        FakeServer server;
        server.route("GET", "/api/mobile/stream/t1", serveBytes(m_longBytes));
        Rig rig;
        rig.engine.load({AudioSource::fromUrl(streamUrl(server), kHeaders)}, 0);
        rig.engine.play();
        rig.render(0.3);
        // 60 s of audio; MP3 frames round it up a little.
        QTRY_VERIFY(rig.engine.duration()
                    && std::abs(rig.engine.duration()->count() - 60000) <= 50);
        rig.engine.seek(55000ms);
        // The pitch rises by 10 Hz a second, so the 20 Hz of tolerance below stands for about 2 s
        // of the file; sound from the old place, near 203 Hz, would fail clearly.
        const auto audio = rig.render(0.2);
        // 200 Hz + 10 Hz/s at 55.1 s.
        QVERIFY(std::abs(frequency(audio, frames(0.05), frames(0.15)) - 751.0) < 20.0);

        const auto requests = server.requests();
        QVERIFY(requests.size() >= 2);
        for (const auto &request : requests) {
            QCOMPARE(request.header("Authorization").value_or(""), "Bearer secret-token-123");
            QCOMPARE(request.header("X-Device-ID").value_or(""), "app-device-42");
        }
        QVERIFY(!requests.front().header("Range")); // the first read asks for the whole stream
        // The seek asked for the bytes from 54.8 s on (0.2 s before the target, decoded and cut
        // away; 192 kbit/s: 24000 bytes a second).
        QVERIFY(std::any_of(requests.begin(), requests.end(), [](const RecordedRequest &r) {
            // 54.8 s times 24'000 is byte 1'315'200, so a start between 1'310'200 and 1'320'200
            // passes. A request without a Range header yields no start and does not match.
            const auto start = rangeStart(r);
            return start && *start > 54.8 * 24'000 - 5'000 && *start < 54.8 * 24'000 + 5'000;
        }));
        QVERIFY(!log.all().contains(QLatin1String("secret-token")));
    }

    void refusedStreamIsAnErrorEvent_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("404") << 404 << QByteArray("{\"error\":\"not found\"}")
                             << QStringLiteral("HTTP status 404");
        QTest::newRow("401") << 401 << QByteArray() << QStringLiteral("HTTP status 401");
        // The status is fine here, so the failure has to come from the content. The empty message
        // means that the test accepts any error text.
        QTest::newRow("html instead of audio")
            << 200
            << QByteArray("<!doctype html><html><body>Maintenance</body></html>").repeated(50)
            << QString();
    }

    void refusedStreamIsAnErrorEvent()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        FakeServer server;
        Reply reply;
        reply.status = status;
        reply.body = body.toStdString();
        server.route("GET", "/bad", reply);
        server.route("GET", "/good", serveBytes(m_chirpBytes));
        Rig rig;
        // Connected before load, so that an error sent early is not missed.
        QSignalSpy events(&rig.engine, &PlaybackEngine::playbackEvent);
        rig.engine.load({AudioSource::fromUrl(streamUrl(server, "/bad"), kHeaders)}, 0);
        rig.engine.play();
        QTRY_VERIFY(!errorOf(events).isEmpty());
        if (!message.isEmpty())
            QCOMPARE(errorOf(events), message);
        QCOMPARE(rig.engine.processingState(), ProcessingState::Idle);
        QVERIFY(!rig.engine.playing());
        // quickOptions would allow three reconnects, so a count of one shows that these answers
        // are taken as final, unlike the 503 in reconnectsAreBounded.
        QCOMPARE(server.requestCount(), std::size_t(1)); // a refusal is not asked again

        // The same engine is used again, to show that a failed load leaves it able to play the
        // next source.
        rig.engine.load({AudioSource::fromUrl(streamUrl(server, "/good"), kHeaders)}, 0);
        rig.engine.play();
        const auto audio = rig.render(0.5);
        QVERIFY(std::abs(frequency(audio, frames(0.1), frames(0.3)) - 260.0) < 30.0);
    }

    void droppedConnectionResumesAtSameByte_data()
    {
        // Where the connection breaks, in bytes of the file; any request reaching a cut ends there.
        QTest::addColumn<QList<int>>("cuts");
        QTest::newRow("one cut") << QList<int>{40'000};
        QTest::newRow("three cuts, one a byte after another") << QList<int>{25'000, 25'001, 55'001};
    }

    void droppedConnectionResumesAtSameByte()
    {
        QFETCH(QList<int>, cuts);
        FakeServer server;
        server.route("GET", "/api/mobile/stream/t1",
                     serveBytes(m_chirpBytes, [cuts](Reply &reply, int, std::size_t from) {
                         // Takes the first cut beyond the starting byte, so cuts must be listed in
                         // ascending order. With 25000, 25001 and 55001, a request from 0 ends
                         // after 25000 bytes, the next after 1 and the third after 30000; the one
                         // from 55001 runs to the end.
                         for (const int cut : cuts) {
                             if (std::size_t(cut) > from) {
                                 reply.dropAfterBytes = std::size_t(cut) - from;
                                 break;
                             }
                         }
                     }));
        // 4.2 s is longer than the 4 s chirp, so the comparison takes in the end of the track as
        // well.
        const auto reference = renderLocal(4.2);
        Rig rig;
        rig.engine.load({AudioSource::fromUrl(streamUrl(server), kHeaders)}, 0);
        rig.engine.play();
        const auto streamed = rig.render(4.2);

        // Resumed at the very byte: the decoded audio is the same, sample for sample.
        double largest = 0.0;
        // Both buffers come from equally long renders, so one index serves both. A byte lost or
        // repeated at a cut would disturb the decoding and show as a difference.
        for (std::size_t i = 0; i < reference.size(); ++i)
            largest = std::max<double>(largest, std::abs(reference[i] - streamed[i]));
        if (largest > 1e-6)
            saveArtifact(QStringLiteral("resumed_stream"), streamed);
        QVERIFY2(largest <= 1e-6, qPrintable(QString::number(largest)));

        // One request for the whole stream, then one from each cut: a restart at any other byte
        // changes this list.
        std::vector<std::size_t> expected{0};
        for (const int cut : cuts)
            expected.push_back(std::size_t(cut));
        QCOMPARE(startsAsked(server), expected);
        for (const auto &request : server.requests())
            QCOMPARE(request.header("Authorization").value_or(""), "Bearer secret-token-123");
        QTRY_COMPARE(rig.engine.processingState(), ProcessingState::Completed);
    }

    void stalledStreamBuffersAndPlaysToTheEnd()
    {
        FakeServer server;
        const std::size_t cut = m_chirpBytes.size() / 2;
        // The first request breaks off at the middle of the file. exchange returns the old value,
        // so only the first request from the cut onwards is held back and any later one is
        // answered at once.
        server.route(
            "GET", "/api/mobile/stream/t1",
            serveBytes(m_chirpBytes, [cut, stalled = std::make_shared<std::atomic<bool>>(false)](
                                         Reply &reply, int, std::size_t from) {
                if (from < cut)
                    reply.dropAfterBytes = cut - from;
                else if (!stalled->exchange(true))
                    reply.delay = 1500ms; // the network is gone for a while
            }));
        EngineOptions options = quickOptions();
        // Keeps only 0.2 s ahead, so that a wait of 1.5 s outlasts it and must show as Buffering.
        // The wait is still below the 2 s limit for a first byte, so the late answer counts.
        options.bufferFrames = kRate / 5;
        AudioDevice device(AudioDevice::Kind::Null);
        FfmpegPlaybackEngine engine(device, options);
        QSignalSpy states(&engine, &PlaybackEngine::processingStateChanged);
        engine.load({AudioSource::fromUrl(streamUrl(server), kHeaders)}, 0);
        engine.play();
        // The track takes about 4 s plus the wait, more than the default 5 s of the QTRY macros.
        QTRY_COMPARE_WITH_TIMEOUT(engine.processingState(), ProcessingState::Completed, 15000);

        QList<ProcessingState> seen;
        for (const auto &arguments : states)
            seen << arguments.at(0).value<ProcessingState>();
        const QList<ProcessingState> expected{ProcessingState::Ready, ProcessingState::Buffering,
                                              ProcessingState::Ready, ProcessingState::Completed};
        // Only the last four changes are compared, which leaves the states passed through while
        // loading out of the test.
        QCOMPARE(seen.mid(seen.size() - 4), expected);
        // The whole item was heard: the cut did not end it early.
        QTRY_VERIFY(std::abs(engine.position().count() - 4000) <= 50);
        // The resumed request starts at the very byte where the first one broke off.
        QCOMPARE(startsAsked(server), (std::vector<std::size_t>{0, cut}));
    }

    void reconnectsAreBounded_data()
    {
        QTest::addColumn<bool>("drop"); // cut the connection, else answer 503
        QTest::newRow("server errors") << false;
        QTest::newRow("dropped connections") << true;
    }

    void reconnectsAreBounded()
    {
        QFETCH(bool, drop);
        FakeServer server;
        server.route("GET", "/api/mobile/stream/t1",
                     serveBytes(m_chirpBytes, [drop](Reply &reply, int n, std::size_t) {
                         // Request 0 delivers 30'000 bytes, so the stream is accepted and playing
                         // before the failures begin; all later requests fail.
                         if (n == 0) {
                             reply.dropAfterBytes = 30'000;
                         } else if (drop) {
                             reply.dropConnection = true;
                         } else {
                             // The body and headers from serveBytes are dropped, so that the 503
                             // does not carry audio or a Content-Range.
                             reply.status = 503;
                             reply.body.clear();
                             reply.headers.clear();
                         }
                     }));
        Rig rig;
        QSignalSpy events(&rig.engine, &PlaybackEngine::playbackEvent);
        rig.engine.load({AudioSource::fromUrl(streamUrl(server), kHeaders)}, 0);
        rig.engine.play();
        rig.render(1.5);
        QTRY_VERIFY(!errorOf(events).isEmpty());
        // With three reconnects the server sees exactly 4 requests for the 503 answers, and 4 to 7
        // for dropped connections, as each of the three may be sent twice.
        const auto attempts = std::size_t(quickOptions().network.maxReconnects);
        if (drop) {
            // Qt itself sends a request again once when a connection closes unanswered.
            QVERIFY(server.requestCount() >= 1 + attempts);
            QVERIFY(server.requestCount() <= 1 + 2 * attempts);
        } else {
            QCOMPARE(errorOf(events), QStringLiteral("HTTP status 503"));
            QCOMPARE(server.requestCount(), 1 + attempts);
        }
        QCOMPARE(rig.engine.processingState(), ProcessingState::Idle);
        // A stream that is given up must not pass for a track that ended normally.
        for (const auto &arguments : events)
            QVERIFY(arguments.at(0).value<PlaybackEvent>().processingState
                    != ProcessingState::Completed);
    }

    void firstByteTimeLimit()
    {
        FakeServer server;
        server.route(
            "GET", "/api/mobile/stream/t1",
            serveBytes(m_chirpBytes, [](Reply &reply, int, std::size_t) { reply.delay = 3000ms; }));
        EngineOptions options = quickOptions();
        // The server answers after 3 s, so both attempts run into this limit; with the 20 ms pause
        // between them the error is due after roughly 420 ms.
        options.network.firstByteTimeout = 200ms;
        options.network.maxReconnects = 1;
        Rig rig(options);
        QSignalSpy events(&rig.engine, &PlaybackEngine::playbackEvent);
        rig.engine.load({AudioSource::fromUrl(streamUrl(server), kHeaders)}, 0);
        rig.engine.play();
        QTRY_COMPARE(errorOf(events), QStringLiteral("no answer in time"));
        // The first request and the one reconnect allowed: running out of time is tried again,
        // unlike a 404.
        QCOMPARE(server.requestCount(), std::size_t(2));
    }

    void redirectKeepsAuthorizationOnItsOrigin_data()
    {
        QTest::addColumn<bool>("otherOrigin");
        QTest::newRow("same origin") << false;
        QTest::newRow("other origin") << true;
    }

    void redirectKeepsAuthorizationOnItsOrigin()
    {
        QFETCH(bool, otherOrigin);
        FakeServer service;
        FakeServer storage;
        // Both servers always exist and only the redirect's target changes, so one test body
        // covers both rows.
        FakeServer &target = otherOrigin ? storage : service;
        target.route("GET", "/files/t1.mp3", serveBytes(m_chirpBytes));
        Reply redirect;
        redirect.status = 302;
        redirect.headers = {
            {"Location", (target.origin() + QStringLiteral("/files/t1.mp3")).toStdString()}};
        service.route("GET", "/api/mobile/stream/t1", redirect);

        Rig rig;
        rig.engine.load({AudioSource::fromUrl(streamUrl(service), kHeaders)}, 0);
        rig.engine.play();
        const auto audio = rig.render(0.5);
        QVERIFY(std::abs(frequency(audio, frames(0.1), frames(0.3)) - 260.0) < 30.0);

        const auto served = target.requests();
        // Searched by path because, in the same-origin row, the service has also recorded the
        // request that it redirected.
        const auto it = std::find_if(served.begin(), served.end(), [](const RecordedRequest &r) {
            return r.path == "/files/t1.mp3";
        });
        QVERIFY(it != served.end());
        // What identifies the user or the installation stays with the service.
        QCOMPARE(bool(it->header("Authorization")), !otherOrigin);
        // Going to another origin must remove both headers, while a redirect within the service
        // must keep them.
        QCOMPARE(it->header("X-Device-ID").value_or(""), otherOrigin ? "" : "app-device-42");
    }
};

QTEST_GUILESS_MAIN(TestNetworkStream)
#include "tst_network_stream.moc"

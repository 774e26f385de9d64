/*
 * Takes stored tracks from download to playback: a fake server hands out bodies, the offline
 * library saves them, and OfflineAudioSource serves byte ranges of them to a plain reader or to
 * the playback engine. Each test starts with fresh directories, a new server and one stored item,
 * "bin", whose bytes follow a known pattern. Range tests compare what they read with that pattern.
 * Playback tests store tones, cut the network and recognise the rendered audio by its frequency.
 * An unusable track must give the same message as a range error and as a playback error event.
 */
#include "api/api.h"
#include "audio/ffmpeg_playback_engine.h"
#include "audio/output/audio_device.h"
#include "audio/output/memory_output.h"
#include "await_sync.h"
#include "fake_server.h"
#include "offline/offline_library.h"
#include "offline/offline_source.h"
#include "test_environment.h"

#include "audio_test_support.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace orvanta;
using namespace orvanta::audio;
using testing::awaitSync;

namespace {

testing::Reply answer(std::string body)
{
    testing::Reply reply;
    reply.body = std::move(body);
    reply.headers = {{"Content-Type", "audio/mpeg"}};
    return reply;
}

// Compared as exact text, both in the range error and in the engine's error event.
const QString kUnavailable = QStringLiteral("Скачанный трек недоступен");

// Rounds to the nearest frame, because a product such as 0.3 times the rate may land just below a
// whole number and would otherwise lose a frame.
qint64 frames(double seconds)
{
    return qint64(std::llround(seconds * kSampleRate));
}

// The first term repeats every 256 bytes, so the second shifts each 4096-byte block by one: byte 0
// is 0 and byte 4096 is 1. A read from a wrong block therefore gives different bytes.
std::string patternOf(std::size_t size)
{
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        body[i] = char((i * 31 + i / 4096) & 0xFF);
    return body;
}

// Every chunk of a body, in order; fails the test on an error or a chunk above 256 KiB.
QByteArray drain(ChunkStream &body, QString *error = nullptr)
{
    QByteArray all;
    for (;;) {
        // next() gives either an error or a chunk, and an empty chunk marks the end. On an error
        // the bytes read so far are returned, and the message reaches the caller through the
        // pointer if one was given.
        auto result = body.next({});
        if (auto *failure = std::get_if<RangeError>(&result)) {
            if (error)
                *error = failure->message;
            return all;
        }
        const QByteArray chunk = std::get<QByteArray>(result);
        if (chunk.isEmpty())
            return all;
        // This is just a warning here; answers() turns it into a failure by matching the words
        // "chunk of", so the two texts must stay in step.
        if (chunk.size() > OfflineRangeStream::kChunkBytes)
            qWarning("chunk of %lld bytes", qlonglong(chunk.size()));
        all += chunk;
    }
}

// How many of this process's descriptors are open on `path`.
int openDescriptors(const QString &path)
{
    // The links in /proc/self/fd show resolved paths, so the path is resolved before comparing.
    // The file must still exist, as the canonical path of a missing file is empty.
    const QString target = QFileInfo(path).canonicalFilePath();
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const auto &entry : fds.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        if (entry.symLinkTarget() == target)
            ++count;
    }
    return count;
}

// Gives the message of the first error event, or an empty string if there was none, which the
// tests use as the sign of undisturbed playback.
QString errorOf(const QSignalSpy &spy)
{
    for (const auto &arguments : spy) {
        const auto event = arguments.at(0).value<PlaybackEvent>();
        if (event.isError())
            return event.errorMessage;
    }
    return {};
}

} // namespace

// Qt Test calls init() and cleanup() around every test and every data row, so a row may delete or
// break stored files without affecting the next. The tone data is made once and shared.
class TestOfflineSource : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_fixtures;
    QByteArray m_tone440, m_tone660;
    std::unique_ptr<testing::TempAppDirs> m_dirs;
    std::unique_ptr<testing::FakeServer> m_server;
    // At 700,000 bytes and at most 256 KiB a chunk, a full read takes at least three chunks, so
    // joins between chunks are covered.
    const std::string m_pattern = patternOf(700'000);

    // Stores a track through the real download path, from the fake server.
    void store(const QString &id, const QByteArray &body)
    {
        // The route has to exist before the download asks for it. The id goes into the path
        // unescaped, so ids used here must need no escaping.
        m_server->route("GET", "/api/mobile/stream/" + id.toStdString(),
                        answer(body.toStdString()));
        Track track;
        track.id = id;
        track.title = id;
        QVERIFY(awaitSync(OfflineLibrary::download(track)));
    }

    // After this nothing answers at the service origin.
    void cutTheNetwork()
    {
        // store() uses the server pointer, which is null from here on, so tests store everything
        // they need before calling this.
        m_server.reset();
        Api::setOrigin(QUrl(QStringLiteral("http://127.0.0.1:9")));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Lets the signal spies hold the event as a variant, from which errorOf() takes it back.
        qRegisterMetaType<PlaybackEvent>();
        QVERIFY(m_fixtures.isValid());
        using orvanta::testing::makeTone;
        using orvanta::testing::readFile;
        m_tone440 = QByteArray::fromStdString(readFile(
            makeTone(m_fixtures.path(), QStringLiteral("a"), 440, 2.0, QStringLiteral("mp3"))));
        m_tone660 = QByteArray::fromStdString(readFile(
            makeTone(m_fixtures.path(), QStringLiteral("b"), 660, 2.0, QStringLiteral("mp3"))));
        // Stops the run at once if no usable audio was produced, instead of letting the playback
        // tests fail later for an unclear reason.
        QVERIFY(m_tone440.size() > 1000 && m_tone660.size() > 1000);
    }
    // The order matters: the origin comes from the running server, and storing "bin" needs the
    // server, the origin and an initialised library.
    void init()
    {
        m_dirs = std::make_unique<testing::TempAppDirs>();
        testing::installMemoryCredentialStore();
        m_server = std::make_unique<testing::FakeServer>();
        Api::setOrigin(QUrl(m_server->origin()));
        awaitSync(Api::saveToken(QStringLiteral("tok")));
        awaitSync(OfflineLibrary::init());
        store(QStringLiteral("bin"), QByteArray::fromStdString(m_pattern));
    }
    // The library is cleared while its directories still exist. Resetting the server again after
    // cutTheNetwork() does nothing.
    void cleanup()
    {
        awaitSync(OfflineLibrary::clearAll());
        m_server.reset();
        m_dirs.reset();
    }

    // The end is exclusive, so 1000 to 2000 is 1000 bytes, and 300,001 to the end is 399,999. That
    // start is also no multiple of the chunk size. An empty range is a valid answer of length 0,
    // not an error.
    void answers_data()
    {
        QTest::addColumn<qint64>("start"); // -1: not given
        QTest::addColumn<qint64>("end");   // -1: not given
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("length");
        const qint64 size = 700'000;
        QTest::newRow("whole file") << qint64(-1) << qint64(-1) << qint64(0) << size;
        QTest::newRow("1000 to 2000")
            << qint64(1000) << qint64(2000) << qint64(1000) << qint64(1000);
        QTest::newRow("from a position to the end")
            << qint64(300'001) << qint64(-1) << qint64(300'001) << size - 300'001;
        QTest::newRow("from the start to a position")
            << qint64(-1) << qint64(10) << qint64(0) << qint64(10);
        QTest::newRow("empty range") << qint64(500) << qint64(500) << qint64(500) << qint64(0);
    }
    void answers()
    {
        QFETCH(qint64, start);
        QFETCH(qint64, end);
        QFETCH(qint64, offset);
        QFETCH(qint64, length);
        OfflineAudioSource source(QStringLiteral("bin"));
        // The -1 of the rows becomes an absent bound here, which means the start or the end of the
        // file.
        auto result = source.request(start < 0 ? std::nullopt : std::optional(start),
                                     end < 0 ? std::nullopt : std::optional(end), {});
        QVERIFY(std::holds_alternative<RangeAnswer>(result));
        auto &answer = std::get<RangeAnswer>(result);
        QVERIFY(answer.rangesSupported);
        // The total is the size of the whole file even for a partial range; the content length
        // covers the range alone.
        QCOMPARE(answer.totalLength, qint64(m_pattern.size()));
        QCOMPARE(answer.offset, offset);
        QCOMPARE(answer.contentLength, length);
        QCOMPARE(answer.contentType, QByteArray("audio/mpeg"));

        auto *body = dynamic_cast<OfflineRangeStream *>(answer.body.get());
        QVERIFY(body);
        QVERIFY(!body->isOpen()); // nothing is opened before the first read
        // Must be set before draining, since it affects warnings that come after it.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("chunk of")));
        QString error;
        const QByteArray bytes = drain(*body, &error);
        QVERIFY(error.isEmpty());
        QCOMPARE(bytes, QByteArray::fromStdString(
                            m_pattern.substr(std::size_t(offset), std::size_t(length))));
        QVERIFY(!body->isOpen()); // closed at the end of the range
    }

    void unavailable_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("never stored") << "unknown";
        QTest::newRow("empty file") << "empty";
        QTest::newRow("file deleted outside") << "deleted";
        QTest::newRow("removed from the library") << "removed";
    }
    void unavailable()
    {
        QFETCH(QString, situation);
        QString id = QStringLiteral("bin");
        if (situation == QLatin1String("unknown")) {
            id = QStringLiteral("other");
        } else if (situation == QLatin1String("empty")) {
            id = QStringLiteral("empty");
            store(id, QByteArray());
            // An empty download still counts as stored, so the refusal below comes from the file
            // having no bytes and not from a missing entry.
            QVERIFY(OfflineLibrary::has(id));
        } else if (situation == QLatin1String("deleted")) {
            // Deletes the file behind the library's back, without telling it, unlike the remove()
            // call in the last case.
            QVERIFY(QFile::remove(*OfflineLibrary::fileFor(id)));
        } else {
            awaitSync(OfflineLibrary::remove(id));
        }
        OfflineAudioSource source(id);
        // Asks once without bounds and once for the first 100 bytes, since both forms must be
        // refused when requested and not later while reading.
        for (const auto &[start, end] : {std::pair<std::optional<qint64>, std::optional<qint64>>{},
                                         {qint64(0), qint64(100)}}) {
            auto result = source.request(start, end, {});
            QVERIFY(std::holds_alternative<RangeError>(result));
            QCOMPARE(std::get<RangeError>(result).message, kUnavailable);
        }
        QCOMPARE(OfflineLibrary::sizeOf(id), qint64(0));
    }

    // The file is opened at the first read, so a removal after the answer shows up in next(). It
    // must look like the normal end of the body, an empty chunk, and not like an error.
    void fileRemovedBeforeTheFirstReadEndsTheBody()
    {
        OfflineAudioSource source(QStringLiteral("bin"));
        auto result = source.request(std::nullopt, std::nullopt, {});
        auto &answer = std::get<RangeAnswer>(result);
        awaitSync(OfflineLibrary::remove(QStringLiteral("bin")));
        auto first = answer.body->next({});
        QVERIFY(std::holds_alternative<QByteArray>(first));
        QVERIFY(std::get<QByteArray>(first).isEmpty());
    }

    void cancellingClosesTheFile()
    {
        const QString path = *OfflineLibrary::fileFor(QStringLiteral("bin"));
        OfflineAudioSource source(QStringLiteral("bin"));
        auto result = source.request(std::nullopt, std::nullopt, {});
        auto &answer = std::get<RangeAnswer>(result);
        // Two bodies over the same file at once do not disturb each other.
        auto other = OfflineLibrary::readRangeStream(QStringLiteral("bin"), 1000, 2000);

        auto first = answer.body->next({});
        QCOMPARE(std::get<QByteArray>(first).size(), OfflineRangeStream::kChunkBytes);
        // The second body exists already but has not been read, so it holds no descriptor.
        // Draining it opens and closes its own, which brings the count back to one.
        QCOMPARE(openDescriptors(path), 1);
        QCOMPARE(drain(*other), QByteArray::fromStdString(m_pattern.substr(1000, 1000)));
        QCOMPARE(openDescriptors(path), 1);

        // The body is far from its end, so the file is still open; destroying the body is what has
        // to close it.
        answer.body.reset(); // the engine cancels after one chunk
        QCOMPARE(openDescriptors(path), 0);
    }

    void playsFromDiskWithoutTheNetwork()
    {
        store(QStringLiteral("a"), m_tone440);
        cutTheNetwork();

        AudioDevice device(AudioDevice::Kind::Memory);
        FfmpegPlaybackEngine engine(device);
        QSignalSpy events(&engine, &PlaybackEngine::playbackEvent);
        engine.load({AudioSource::fromRangeSource(
                        std::make_shared<OfflineAudioSource>(QStringLiteral("a")))},
                    0);
        engine.play();
        // The test pulls the audio itself, so no time passes on a real device. Events are
        // processed afterwards so that an error would reach the spy.
        auto audio = device.memoryOutput()->render(frames(0.6));
        QCoreApplication::processEvents();
        QVERIFY(errorOf(events).isEmpty());
        // The window skips the first 0.2 s. The level check rules out silence, and the frequency
        // check shows that it is the stored tone.
        QVERIFY(orvanta::testing::rmsAmplitude(audio, frames(0.2), frames(0.5)) > 0.1);
        QVERIFY(std::abs(orvanta::testing::frequency(audio, frames(0.2), frames(0.5)) - 440.0)
                < 10.0);

        // A seek is a new range request to the same file.
        engine.seek(std::chrono::milliseconds(1500));
        audio = device.memoryOutput()->render(frames(0.3));
        QCoreApplication::processEvents();
        QVERIFY(std::abs(orvanta::testing::frequency(audio, frames(0.05), frames(0.25)) - 440.0)
                < 10.0);
        // The duration may become known later, so it is polled for. It is in milliseconds and may
        // differ from 2000 by less than 100.
        QTRY_VERIFY(engine.duration().has_value());
        QVERIFY(std::abs(engine.duration()->count() - 2000) < 100);
        QVERIFY(errorOf(events).isEmpty());
    }

    void trackRemovedWhileQueuedFailsAtItsNextRequest()
    {
        store(QStringLiteral("a"), m_tone440);
        store(QStringLiteral("b"), m_tone660);
        cutTheNetwork();

        AudioDevice device(AudioDevice::Kind::Memory);
        FfmpegPlaybackEngine engine(device);
        QSignalSpy events(&engine, &PlaybackEngine::playbackEvent);
        engine.load({AudioSource::fromRangeSource(
                         std::make_shared<OfflineAudioSource>(QStringLiteral("a"))),
                     AudioSource::fromRangeSource(
                         std::make_shared<OfflineAudioSource>(QStringLiteral("b")))},
                    0);
        engine.play();
        const auto audio = device.memoryOutput()->render(frames(0.3));
        QCoreApplication::processEvents();
        // Confirms that the first track plays while the second is merely queued, before the second
        // is removed.
        QVERIFY(std::abs(orvanta::testing::frequency(audio, frames(0.1), frames(0.3)) - 440.0)
                < 10.0);

        awaitSync(OfflineLibrary::remove(QStringLiteral("b")));
        // Moving on makes the engine request the removed track, and that is where the failure has
        // to appear.
        engine.seekToNext();
        device.memoryOutput()->render(frames(0.2));
        QTRY_COMPARE(errorOf(events), kUnavailable);
        // The engine stays on the failed track, index 1, and goes idle; it does not return to the
        // first one.
        QCOMPARE(engine.currentIndex(), std::optional<int>(1));
        QCOMPARE(engine.processingState(), ProcessingState::Idle);
    }
};

// No GUI is needed, as the sound goes to a memory device; the core application still supplies the
// event loop for the polling checks.
QTEST_GUILESS_MAIN(TestOfflineSource)
#include "tst_offline_source.moc"

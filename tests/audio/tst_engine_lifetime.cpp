/*
 * Brings FfmpegPlaybackEngine objects into a busy state (an unanswered request, a wait before
 * reconnecting, active decoding, a burst of random commands) and then destroys them or asks them
 * to play on. initTestCase encodes two tones of different pitch, which the cases share as
 * read-only input. Each case creates its device before its engines, so the device outlives them. A
 * memory device yields samples when the test calls render, while the cases on the other device
 * kinds wait for the position to move by itself.
 */
#include "audio/ffmpeg_playback_engine.h"
#include "audio/output/audio_device.h"
#include "audio/output/memory_output.h"

#include "audio_test_support.h"
#include "fake_server.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace orvanta::audio;
using namespace orvanta::testing;
using namespace std::chrono_literals;

// Destroying engines and devices at awkward moments: nothing may hang, crash or leak (this test
// also runs under AddressSanitizer and UndefinedBehaviorSanitizer).
class TestEngineLifetime : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_mp3;
    QString m_flac;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The two pitches let a test tell from the sound which file is playing: 440 Hz is the MP3,
        // 660 Hz the FLAC.
        m_mp3 = makeTone(m_dir.path(), QStringLiteral("tone"), 440, 3.0, QStringLiteral("mp3"));
        m_flac = makeTone(m_dir.path(), QStringLiteral("tone"), 660, 3.0, QStringLiteral("flac"));
        QVERIFY(!m_mp3.isEmpty() && !m_flac.isEmpty());
    }

    void destroyWhileWaitingForFirstByte()
    {
        FakeServer server;
        Reply slow;
        // Longer than the 5 s that QTRY_COMPARE waits by default, so the answer is still
        // outstanding when the engine goes.
        slow.delay = 10s;
        slow.body = readFile(m_mp3);
        server.route("GET", "/stream", slow);
        AudioDevice device(AudioDevice::Kind::Memory);
        auto engine = std::make_unique<FfmpegPlaybackEngine>(device);
        engine->load({AudioSource::fromUrl(QUrl(server.origin() + QStringLiteral("/stream")))}, 0);
        engine->play();
        // Waiting for the request to arrive makes sure that the engine is destroyed with a request
        // under way, not before it was sent.
        QTRY_COMPARE(server.requestCount(), std::size_t(1));
        QCOMPARE(engine->processingState(), ProcessingState::Loading);
        engine.reset(); // must not wait for the server's answer
        QCOMPARE(device.mixer().framesRendered(), 0);
    }

    void destroyWhileWaitingToReconnect()
    {
        FakeServer server;
        const std::string bytes = readFile(m_mp3);
        Reply cut;
        cut.body = bytes;
        cut.dropAfterBytes = 20'000;
        server.route("GET", "/stream", cut);
        EngineOptions options;
        // Keeps the second request far off, so that the engine is destroyed before it is due.
        options.network.reconnectDelay = 10s;
        AudioDevice device(AudioDevice::Kind::Null);
        auto engine = std::make_unique<FfmpegPlaybackEngine>(device, options);
        engine->load({AudioSource::fromUrl(QUrl(server.origin() + QStringLiteral("/stream")))}, 0);
        engine->play();
        QTRY_COMPARE(engine->processingState(), ProcessingState::Ready);
        engine.reset();
    }

    void destroyWhileDecodingAndPlaying()
    {
        AudioDevice device(AudioDevice::Kind::Memory);
        auto first = std::make_unique<FfmpegPlaybackEngine>(device);
        auto second = std::make_unique<FfmpegPlaybackEngine>(device);
        first->load({AudioSource::fromUrl(QUrl::fromLocalFile(m_mp3))}, 0);
        second->load({AudioSource::fromUrl(QUrl::fromLocalFile(m_flac))}, 0);
        first->play();
        second->play();
        // Both engines feed the one device, so this tenth of a second is their mix; the level
        // check proves that sound was flowing before one of them is destroyed.
        const auto audio = device.memoryOutput()->render(kSampleRate / 10);
        QVERIFY(rmsAmplitude(audio, 0, kSampleRate / 10) > 0.1);
        first.reset();
        // The other instance goes on alone.
        const auto rest = device.memoryOutput()->render(kSampleRate);
        // Measuring begins a tenth of a second in, past the moment of the change; 5 Hz of
        // tolerance rules out the 440 Hz tone.
        QVERIFY(std::abs(frequency(rest, kSampleRate / 10, kSampleRate * 9 / 10) - 660.0) < 5.0);
        second.reset();
    }

    void rapidCommandsThenDestroy()
    {
        AudioDevice device(AudioDevice::Kind::Null);
        FfmpegPlaybackEngine engine(device);
        const QList<AudioSource> sources{AudioSource::fromUrl(QUrl::fromLocalFile(m_mp3)),
                                         AudioSource::fromUrl(QUrl::fromLocalFile(m_flac)),
                                         AudioSource::fromUrl(QUrl::fromLocalFile(m_mp3))};
        // The global generator gives other commands in each run, so the checks after the loop must
        // hold for any sequence.
        auto *random = QRandomGenerator::global();
        for (int i = 0; i < 200; ++i) {
            switch (random->bounded(10)) {
            case 0: engine.load(sources, random->bounded(3)); break;
            case 1: engine.play(); break;
            case 2: engine.pause(); break;
            case 3: engine.stop(); break;
            // Targets go up to 3499 ms, past the end of the 3 s tracks, so seeking beyond the end
            // is tried too.
            case 4: engine.seek(std::chrono::milliseconds(random->bounded(3500))); break;
            case 5: engine.seekToNext(); break;
            case 6: engine.setLoopMode(LoopMode(random->bounded(3))); break;
            case 7: engine.setShuffleModeEnabled(random->bounded(2) == 1); break;
            case 8: engine.setSpeed(0.8 + random->bounded(0.4)); break;
            // Running the event loop for up to 4 ms lets queued events in between commands, which
            // otherwise follow each other without a pause.
            default: QTest::qWait(random->bounded(5)); break;
            }
        }
        // After all that the instance still plays what it is told.
        engine.setSpeed(1.0);
        // Speed, loop mode and queue are set afresh, but shuffle stays as the loop left it; the
        // start index 1 must hold either way.
        engine.setLoopMode(LoopMode::All);
        engine.load(sources, 1);
        engine.play();
        QTRY_COMPARE(engine.processingState(), ProcessingState::Ready);
        QTRY_VERIFY(engine.position() > 200ms);
        QCOMPARE(engine.currentIndex(), std::optional<int>(1));
    }

    void systemDeviceWithoutSoundServerFallsBackToNull()
    {
        // Nothing answers here, so the device output cannot open and the clock takes over.
        qputenv("PULSE_SERVER", "unix:/nonexistent/orvanta-test-socket");
        // Created after PULSE_SERVER is set, so that the device meets the dead address from its
        // start.
        AudioDevice device(AudioDevice::Kind::System);
        FfmpegPlaybackEngine engine(device);
        engine.load({AudioSource::fromUrl(QUrl::fromLocalFile(m_flac))}, 0);
        engine.play();
        QTRY_VERIFY(engine.position() > 300ms);
        QCOMPARE(device.output(), AudioDevice::Output::Null);
    }
};

QTEST_GUILESS_MAIN(TestEngineLifetime)
#include "tst_engine_lifetime.moc"

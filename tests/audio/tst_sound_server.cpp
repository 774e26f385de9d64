#include "audio/ffmpeg_playback_engine.h"
#include "audio/output/audio_device.h"

#include "audio_test_support.h"

#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstring>
#include <vector>

using namespace orvanta::audio;
using namespace orvanta::testing;
using namespace std::chrono_literals;

namespace {

constexpr double kToneHz = 440;

// A PulseAudio server of the test's own, off the session bus, with a null sink whose monitor
// tells what was played. Killing and starting it again keeps its socket's address.
class SoundServer
{
public:
    explicit SoundServer(const QString &runtimeDir)
        : m_runtimeDir(runtimeDir)
    {
    }
    ~SoundServer() { kill(); }

    QByteArray address() const { return "unix:" + m_runtimeDir.toUtf8() + "/native"; }

    void start()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtimeDir);
        env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_runtimeDir);
        for (const char *name : {"PULSE_SERVER", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY"})
            env.remove(QString::fromLatin1(name));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.start(
            QStringLiteral("pulseaudio"),
            {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
             QStringLiteral("--disallow-exit"), QStringLiteral("-n"),
             QStringLiteral("--log-level=error"),
             QStringLiteral("--load=module-null-sink sink_name=orvanta_null rate=44100 channels=2"),
             QStringLiteral("--load=module-native-protocol-unix socket=%1/native")
                 .arg(m_runtimeDir)});
    }

    bool answers() const
    {
        QProcess pactl;
        pactl.setProcessChannelMode(QProcess::MergedChannels);
        pactl.setStandardOutputFile(QProcess::nullDevice());
        pactl.start(
            QStringLiteral("pactl"),
            {QStringLiteral("--server"), QString::fromUtf8(address()), QStringLiteral("info")});
        return pactl.waitForFinished() && pactl.exitStatus() == QProcess::NormalExit
               && pactl.exitCode() == 0;
    }

    // A server that hangs: it keeps its socket (connections are accepted) but answers nothing.
    void freeze(bool frozen) { ::kill(pid_t(m_process.processId()), frozen ? SIGSTOP : SIGCONT); }

    void kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill(); // SIGKILL: the server has no chance to say goodbye
        m_process.waitForFinished();
    }

private:
    QString m_runtimeDir;
    QProcess m_process;
};

// What the server's null sink plays, from the moment of start().
class Recorder
{
public:
    explicit Recorder(const QByteArray &server)
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput,
                         [this] { m_bytes += m_process.readAllStandardOutput(); });
        m_process.start(QStringLiteral("parec"),
                        {QStringLiteral("--server=") + QString::fromUtf8(server),
                         QStringLiteral("--device=orvanta_null.monitor"),
                         QStringLiteral("--format=float32le"), QStringLiteral("--rate=44100"),
                         QStringLiteral("--channels=2"), QStringLiteral("--raw"),
                         QStringLiteral("--latency-msec=20")});
    }
    ~Recorder()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

    // The last 100 ms are the test tone.
    bool hearsTone() const
    {
        const qint64 frames = m_bytes.size() / qsizetype(2 * sizeof(float));
        const qint64 window = 4410;
        if (frames < window)
            return false;
        std::vector<float> audio(std::size_t(window) * 2);
        std::memcpy(audio.data(), m_bytes.constData() + (frames - window) * 2 * sizeof(float),
                    audio.size() * sizeof(float));
        return rmsAmplitude(audio, 0, window) > 0.2
               && std::abs(frequency(audio, 0, window) - kToneHz) < 10;
    }

private:
    QProcess m_process;
    QByteArray m_bytes;
};

} // namespace

// The sound server going away (or hanging) and coming back while a track plays: the track goes
// on through the null output, and its sound comes back with the server, however long it was away.
class TestSoundServer : public QObject
{
    Q_OBJECT
public:
    enum class Fault { Killed, Hung, AbsentAtStart };

private:
    QTemporaryDir m_dir;
    QString m_tone;

private Q_SLOTS:
    void initTestCase()
    {
        for (const char *tool : {"pulseaudio", "pactl", "parec"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(tool)));
        }
        QVERIFY(m_dir.isValid());
        m_tone = makeTone(m_dir.path(), QStringLiteral("tone"), kToneHz, 60.0,
                          QStringLiteral("flac"));
        QVERIFY(!m_tone.isEmpty());
    }

    void soundComesBackWithTheServer_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::newRow("killed mid-track") << Fault::Killed;
        QTest::newRow("hung mid-track") << Fault::Hung;
        QTest::newRow("absent at the start") << Fault::AbsentAtStart;
    }

    void soundComesBackWithTheServer()
    {
        QFETCH(Fault, fault);
        const bool presentAtStart = fault != Fault::AbsentAtStart;
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        SoundServer server(runtime.path());
        qputenv("PULSE_SERVER", server.address());
        if (presentAtStart) {
            server.start();
            QTRY_VERIFY_WITH_TIMEOUT(server.answers(), 10000);
        }
        AudioDevice device(AudioDevice::Kind::System);
        FfmpegPlaybackEngine engine(device);
        std::chrono::milliseconds latest{0};
        bool wentBack = false;
        connect(&engine, &PlaybackEngine::positionChanged, this,
                [&](std::chrono::milliseconds position) {
                    wentBack = wentBack || position < latest;
                    latest = std::max(latest, position);
                });
        engine.load({AudioSource::fromUrl(QUrl::fromLocalFile(m_tone))}, 0);
        engine.play();

        if (presentAtStart) {
            Recorder before(server.address());
            QTRY_VERIFY_WITH_TIMEOUT(before.hearsTone(), 10000);
            QCOMPARE(device.output(), AudioDevice::Output::Device);
            if (fault == Fault::Hung)
                server.freeze(true);
            else
                server.kill();
        }
        QTRY_COMPARE(device.output(), AudioDevice::Output::Null);
        // Away for longer than Qt Multimedia's one reconnection waits (3 s); the track goes on.
        const auto gone = engine.position();
        QTRY_VERIFY_WITH_TIMEOUT(engine.position() >= gone + 4s, 10000);

        if (fault == Fault::Hung)
            server.freeze(false); // the connections made meanwhile are answered now
        else
            server.start();
        QTRY_VERIFY_WITH_TIMEOUT(server.answers(), 10000);
        Recorder after(server.address());
        QTRY_VERIFY_WITH_TIMEOUT(after.hearsTone(), 5000);
        QCOMPARE(device.output(), AudioDevice::Output::Device);
        QVERIFY(engine.position() > gone + 4s);
        QVERIFY(!wentBack);
        QVERIFY(engine.playing());
        // (Buffering for a moment is fair: a new stream waits for the sink to start taking.)
        QTRY_COMPARE(engine.processingState(), ProcessingState::Ready);
    }
};

QTEST_GUILESS_MAIN(TestSoundServer)
#include "tst_sound_server.moc"

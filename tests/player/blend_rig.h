#pragma once

#include "api/api.h"
#include "audio/ffmpeg_playback_engine.h"
#include "audio/output/audio_device.h"
#include "audio/output/memory_output.h"
#include "audio/sources/file_source.h"
#include "await_sync.h"
#include "fake_server.h"
#include "player/player.h"
#include "store/offline.h"
#include "test_environment.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <vector>

// A player on two real engine instances whose shared output is rendered into memory at the pace
// of the wall clock, as a sound card would take it, with a fake service that streams the tracks
// and answers transition plans. Tracks listed in `offlineFiles` play from those files on the
// primary, as downloaded music does.
struct BlendRig
{
    orvanta::testing::TempAppDirs dirs;
    orvanta::testing::FakeServer service;
    orvanta::audio::AudioDevice device;
    QMap<QString, QString> offlineFiles;
    std::unique_ptr<orvanta::OrvantaPlayer> player;
    std::vector<float> recorded; // interleaved stereo
    QElapsedTimer clock;
    QTimer pacer;
    qint64 startFrame = 0;
    std::vector<std::pair<qint64, double>> waits;

    // A `System` device plays through the sound card instead; nothing is recorded then.
    explicit BlendRig(
        orvanta::audio::AudioDevice::Kind kind = orvanta::audio::AudioDevice::Kind::Memory,
        const orvanta::audio::EngineOptions &options = {})
        : device(kind)
    {
        orvanta::testing::installMemoryCredentialStore();
        orvanta::Api::setOrigin(QUrl(service.origin()));
        orvanta::testing::awaitSync(orvanta::Api::saveToken(QStringLiteral("tok")));
        orvanta::testing::awaitSync(orvanta::Offline::init());
        orvanta::testing::awaitSync(orvanta::Offline::setMixMode(QStringLiteral("fade")));
        orvanta::OrvantaPlayer::OfflineSources offline;
        offline.has = [this](const QString &id) { return offlineFiles.contains(id); };
        offline.open = [this](const QString &id) {
            return std::make_shared<orvanta::audio::FileSource>(offlineFiles.value(id));
        };
        player = std::make_unique<orvanta::OrvantaPlayer>(
            std::make_unique<orvanta::audio::FfmpegPlaybackEngine>(device, options),
            std::make_unique<orvanta::audio::FfmpegPlaybackEngine>(device, options),
            std::move(offline));
        pacer.setTimerType(Qt::PreciseTimer);
        pacer.setInterval(5);
        QObject::connect(&pacer, &QTimer::timeout, [this] { renderDue(); });
    }

    ~BlendRig() { pacer.stop(); }

    void serve(const QString &id, const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            qFatal("cannot read %s", qPrintable(path));
        orvanta::testing::Reply reply;
        reply.headers = {{"Content-Type", "application/octet-stream"}};
        reply.body = file.readAll().toStdString();
        service.route("GET", "/api/mobile/stream/" + id.toStdString(), reply);
    }

    void answerPlans(double startAt, double nextStartAt, double rate = 1.0)
    {
        const auto body =
            QStringLiteral(
                R"({"transition":{"start_at":%1,"crossfade_sec":2.5,"next_start_at":%2,"playback_rate":%3,"gain":1.0}})")
                .arg(startAt)
                .arg(nextStartAt)
                .arg(rate);
        service.route("POST", "/api/mix/next",
                      orvanta::testing::Reply::json(200, body.toStdString()));
    }

    static orvanta::Track track(const QString &id, int seconds)
    {
        orvanta::Track t;
        t.id = id;
        t.title = id;
        t.artist = QStringLiteral("Test");
        t.streamUrl = orvanta::Api::origin() + "/api/mobile/stream/" + id;
        t.duration = seconds;
        return t;
    }

    // Queues the tracks and plays, rendering from now on at the pace of the clock.
    void play(const QList<orvanta::Track> &tracks)
    {
        orvanta::testing::awaitSync(player->setQueue(tracks, 0));
        clock.start();
        if (device.memoryOutput()) {
            startFrame = device.memoryOutput()->framesRendered();
            pacer.start();
        }
        orvanta::testing::awaitSync(player->play());
    }

    // The output stops taking audio, as a hung sound card does; resumed, it goes on from then
    // without catching up on what it missed.
    void stopOutput() { pacer.stop(); }
    void resumeOutput()
    {
        startFrame = device.memoryOutput()->framesRendered()
                     - clock.elapsed() * orvanta::audio::kSampleRate / 1000;
        pacer.start();
    }

    // Renders what the clock says is due. The memory output waits for a decoder that is still
    // opening where a sound card would play silence meanwhile; such waits are kept in `waits`
    // (the frame where each happened, its length in milliseconds) to be counted as gaps.
    void renderDue()
    {
        const qint64 due = clock.elapsed() * orvanta::audio::kSampleRate / 1000;
        const qint64 have = device.memoryOutput()->framesRendered() - startFrame;
        if (due <= have)
            return;
        QElapsedTimer took;
        took.start();
        auto block = device.memoryOutput()->render(due - have);
        const double ms = double(took.nsecsElapsed()) / 1e6;
        if (ms >= 1.0)
            waits.push_back({qint64(recorded.size() / 2), ms});
        recorded.insert(recorded.end(), block.begin(), block.end());
    }

    // How often a track's stream was opened: requests from its first byte (the ones that seek
    // within an open stream ask for a range).
    int streamOpenings(const QString &id) const
    {
        int count = 0;
        for (const auto &request : service.requests())
            count += request.path == "/api/mobile/stream/" + id.toStdString()
                             && !request.header("Range")
                         ? 1
                         : 0;
        return count;
    }

    // The longest wait for a decoder at or after frame `from`, in milliseconds.
    double longestWaitFrom(qint64 from) const
    {
        double longest = 0;
        for (const auto &[frame, ms] : waits)
            if (frame >= from)
                longest = std::max(longest, ms);
        return longest;
    }

    bool waitUntilHandedOver(int incoming, int timeoutMs)
    {
        return QTest::qWaitFor(
            [&] { return !player->blending() && player->status().queueIndex == incoming; },
            timeoutMs);
    }
};

namespace blend_analysis {

// Amplitude of a sine of `frequency` in frames [from, from + length) of channel 0, by
// correlation; exact for whole numbers of cycles in the window.
inline double toneAmplitude(const std::vector<float> &audio, qint64 from, qint64 length,
                            double frequency)
{
    double re = 0;
    double im = 0;
    for (qint64 i = 0; i < length; ++i) {
        const double phase = 2 * M_PI * frequency * double(i) / orvanta::audio::kSampleRate;
        const double v = audio[std::size_t(from + i) * 2];
        re += v * std::cos(phase);
        im += v * std::sin(phase);
    }
    return 2 * std::sqrt(re * re + im * im) / double(length);
}

// The amplitude of a sine of `frequency` in each 10 ms window of channel 0.
inline QList<double> toneLevels(const std::vector<float> &audio, double frequency)
{
    const qint64 window = orvanta::audio::kSampleRate / 100;
    const qint64 frames = qint64(audio.size() / 2);
    QList<double> levels;
    for (qint64 at = 0; at + window <= frames; at += window)
        levels << toneAmplitude(audio, at, window, frequency);
    return levels;
}

// A blend as two tracks' levels (10 ms windows) show it, from window `from` where the incoming
// track begins: the windows in which both sound, the window where the outgoing one has faded
// out, and the worst departure of the sum of the squared gains from one (equal power), with
// its window.
struct Overlap
{
    int windows = 0;
    qsizetype end = 0;
    double worstPowerError = 0;
    qsizetype worstAt = 0;

    // For a failure's message.
    QString describeWorst() const
    {
        return QStringLiteral("power off by %1 at %2 s").arg(worstPowerError).arg(worstAt / 100.0);
    }
};

inline Overlap equalPowerOverlap(const QList<double> &outgoing, const QList<double> &incoming,
                                 qsizetype from, double fullOutgoing, double fullIncoming)
{
    Overlap overlap;
    overlap.end = from;
    while (overlap.end < outgoing.size() && outgoing[overlap.end] / fullOutgoing >= 0.03)
        ++overlap.end;
    for (qsizetype w = from; w < overlap.end; ++w) {
        const double g1 = outgoing[w] / fullOutgoing;
        const double g2 = incoming[w] / fullIncoming;
        if (g2 < 0.03)
            continue;
        ++overlap.windows;
        const double error = std::abs(g1 * g1 + g2 * g2 - 1.0);
        if (error > overlap.worstPowerError) {
            overlap.worstPowerError = error;
            overlap.worstAt = w;
        }
    }
    return overlap;
}

// Longest run, in milliseconds, of 1 ms windows whose level is below `threshold`, between
// frames `from` and `to` of channel 0.
inline double longestSilenceMs(const std::vector<float> &audio, qint64 from, qint64 to,
                               double threshold = 1e-3)
{
    const qint64 window = orvanta::audio::kSampleRate / 1000;
    int run = 0;
    int longest = 0;
    for (qint64 at = from; at + window <= to; at += window) {
        double peak = 0;
        for (qint64 i = at; i < at + window; ++i)
            peak = std::max(peak, double(std::abs(audio[std::size_t(i) * 2])));
        run = peak < threshold ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// Milliseconds in which a sine of `frequency` sounds at `level` or more (10 ms windows): a track
// heard whole, however often it stopped on the way, sounds for its own length; a repeat or a
// skip shows.
inline int toneHeardMs(const std::vector<float> &audio, double frequency, double level)
{
    const QList<double> levels = toneLevels(audio, frequency);
    return 10 * int(std::count_if(levels.begin(), levels.end(), [level](double v) {
               return v >= level;
           }));
}

} // namespace blend_analysis

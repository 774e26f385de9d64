// Audio engine figures, each against a baseline measured in the same run:
//  - CPU time to decode and mix one hour of MP3 through the memory output, as a ratio to
//    `ffmpeg -i same.mp3 -f null -`;
//  - time from load to the first audio frame, local file and loopback stream;
//  - seek latency (seek call to the first frame of the new position), local and stream.
// Usage: audio_bench [data directory] (the hour of MP3 is made once and kept there).

#include "audio/ffmpeg_playback_engine.h"
#include "audio/output/audio_device.h"
#include "audio/output/memory_output.h"

#include "audio_test_support.h"
#include "fake_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

using namespace orvanta::audio;
using namespace orvanta::testing;

namespace {

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool audible(const std::vector<float> &block)
{
    return std::any_of(block.begin(), block.end(), [](float v) { return std::abs(v) > 1e-4f; });
}

// Wall time (ms) from the call of `start` to the first audible block rendered after it.
double msToFirstAudio(AudioDevice &device, const std::function<void()> &start)
{
    QElapsedTimer timer;
    timer.start();
    start();
    for (int i = 0; i < 1000; ++i) {
        if (audible(device.memoryOutput()->render(MemoryOutput::kBlockFrames)))
            return double(timer.nsecsElapsed()) / 1e6;
    }
    return -1.0;
}

QString musicLike(double seconds, const QString &dir, const QString &name)
{
    // A chord whose notes move, so the encoder has real work (no digital silence).
    return makeAudio(dir, name,
                     QStringLiteral("0.2*sin(2*PI*220*t)+0.15*sin(2*PI*(330+20*sin(t))*t)"
                                    "+0.1*sin(2*PI*(440+110*sin(0.3*t))*t)"),
                     seconds, QStringLiteral("mp3"));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString dataDir = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                     : QDir::current().filePath(QStringLiteral("audio-bench-data"));
    QDir().mkpath(dataDir);

    QString hour = QDir(dataDir).filePath(QStringLiteral("hour.mp3"));
    if (!QFileInfo::exists(hour)) {
        std::printf("making one hour of MP3 (once)...\n");
        hour = musicLike(3600, dataDir, QStringLiteral("hour"));
    }
    QString track = QDir(dataDir).filePath(QStringLiteral("track.mp3"));
    if (!QFileInfo::exists(track))
        track = musicLike(180, dataDir, QStringLiteral("track"));
    if (hour.isEmpty() || track.isEmpty())
        return 1;

    // 1. Decode and mix an hour.
    const double ffmpegBefore = cpuSeconds(RUSAGE_CHILDREN);
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                  QStringLiteral("-i"), hour, QStringLiteral("-f"), QStringLiteral("null"),
                  QStringLiteral("-")});
    ffmpeg.waitForFinished(-1);
    const double ffmpegCpu = cpuSeconds(RUSAGE_CHILDREN) - ffmpegBefore;

    double engineCpu = 0.0;
    {
        AudioDevice device(AudioDevice::Kind::Memory);
        FfmpegPlaybackEngine engine(device);
        const double before = cpuSeconds(RUSAGE_SELF);
        engine.load({AudioSource::fromUrl(QUrl::fromLocalFile(hour))}, 0);
        engine.play();
        device.memoryOutput()->discard(qint64(3600) * kSampleRate);
        engineCpu = cpuSeconds(RUSAGE_SELF) - before;
    }
    std::printf("decode+mix 1 h MP3: engine %.2f s CPU, ffmpeg -f null %.2f s CPU, ratio %.2f "
                "(goal <= 1.3)\n",
                engineCpu, ffmpegCpu, engineCpu / ffmpegCpu);

    // 2. Load to first audio frame; 3. seek latency.
    FakeServer server;
    const std::string trackBytes = readFile(track);
    server.route("GET", "/stream", [&trackBytes](const RecordedRequest &request) {
        Reply reply;
        std::size_t from = 0;
        if (auto range = request.header("Range")) {
            from = std::stoul(range->substr(6));
            reply.status = 206;
            reply.headers.push_back({"Content-Range", "bytes " + std::to_string(from) + '-'
                                                          + std::to_string(trackBytes.size() - 1)
                                                          + '/'
                                                          + std::to_string(trackBytes.size())});
        }
        reply.headers.push_back({"Content-Type", "audio/mpeg"});
        reply.body = trackBytes.substr(from);
        return reply;
    });
    const struct
    {
        const char *name;
        AudioSource source;
    } sources[] = {
        {"local file", AudioSource::fromUrl(QUrl::fromLocalFile(track))},
        {"loopback stream",
         AudioSource::fromUrl(QUrl(server.origin() + QStringLiteral("/stream")))},
    };
    for (const auto &[name, source] : sources) {
        std::vector<double> loads;
        std::vector<double> seeks;
        for (int i = 0; i < 15; ++i) {
            AudioDevice device(AudioDevice::Kind::Memory);
            FfmpegPlaybackEngine engine(device);
            loads.push_back(msToFirstAudio(device, [&] {
                engine.load({source}, 0);
                engine.play();
            }));
            device.memoryOutput()->discard(kSampleRate / 2);
            for (int k = 0; k < 4; ++k) {
                const auto to = std::chrono::milliseconds(
                    QRandomGenerator::global()->bounded(170'000));
                seeks.push_back(msToFirstAudio(device, [&] { engine.seek(to); }));
                device.memoryOutput()->discard(kSampleRate / 10);
            }
        }
        std::printf("%s: load to first frame median %.1f ms (max %.1f); seek to first frame "
                    "median %.1f ms (max %.1f)\n",
                    name, median(loads), *std::max_element(loads.begin(), loads.end()),
                    median(seeks), *std::max_element(seeks.begin(), seeks.end()));
    }
    return 0;
}

// Blends between two tone tracks (MP3, as the service streams) on the real player and engine,
// rendered at the pace of the clock, and what they sound like:
//  - the real overlap length as a ratio to the planned one (goal 1.00-1.03), over N blends;
//  - the seam at the hand-over: the longest silence from the start of the blend on, and the
//    longest wait for a decoder, with the incoming track on the primary from a loopback stream
//    and from a local (downloaded) file.
// By default the output is rendered into memory. With --device it plays through the default
// sound device and records it with parec from "<sink>.monitor" (PulseAudio), so the figures
// include the real output's timing.
// Usage: blend_bench [--device SINK] [blends]

#include "audio_test_support.h"
#include "blend_rig.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace orvanta;
using blend_analysis::longestSilenceMs;
using blend_analysis::toneLevels;

namespace {

constexpr double kOutgoingHz = 400;
constexpr double kIncomingHz = 1000;
constexpr qint64 kWindow = audio::kSampleRate / 100;
constexpr double kPlannedOverlap = 2.5;

struct Blend
{
    double overlapSeconds = 0;
    double silenceMs = 0;
    double waitMs = 0;
};

std::vector<float> record(QProcess &parec)
{
    const QByteArray raw = parec.readAllStandardOutput();
    std::vector<float> out(std::size_t(raw.size()) / sizeof(float));
    std::memcpy(out.data(), raw.constData(), out.size() * sizeof(float));
    return out;
}

std::optional<Blend> runOne(const QString &a, const QString &b, bool offline, const QString &sink)
{
    BlendRig rig(sink.isEmpty() ? audio::AudioDevice::Kind::Memory
                                : audio::AudioDevice::Kind::System);
    rig.serve("a", a);
    rig.serve("b", b);
    if (offline)
        rig.offlineFiles = {{"a", a}, {"b", b}};
    rig.answerPlans(1.0, 1.0);

    QProcess parec;
    if (!sink.isEmpty()) {
        parec.start("parec", {"--device=" + sink + ".monitor", "--format=float32le", "--rate=44100",
                              "--channels=2", "--raw", "--latency-msec=20"});
        if (!parec.waitForStarted(5000))
            return std::nullopt;
        QTest::qWait(300);
    }
    rig.play({BlendRig::track("a", 8), BlendRig::track("b", 8)});
    if (!QTest::qWaitFor([&] { return rig.player->blending(); }, 5000))
        return std::nullopt;
    rig.answerPlans(1000, 1.0);
    if (!rig.waitUntilHandedOver(1, 8000))
        return std::nullopt;
    QTest::qWait(600);
    rig.pacer.stop();
    std::vector<float> out = rig.recorded;
    if (!sink.isEmpty()) {
        QTest::qWait(300);
        parec.terminate();
        parec.waitForFinished(3000);
        out = record(parec);
    }
    const qint64 frames = qint64(out.size() / 2);

    const QList<double> outgoing = toneLevels(out, kOutgoingHz);
    const QList<double> incoming = toneLevels(out, kIncomingHz);
    qsizetype start = 20;
    while (start < incoming.size() && incoming[start] < 1e-3)
        ++start;
    if (start >= incoming.size() || start < 30)
        return std::nullopt;
    const double full = outgoing[start - 10];
    qsizetype end = start;
    while (end < outgoing.size() && outgoing[end] / full >= 1e-3)
        ++end;

    Blend blend;
    // The incoming track is silent for the first of the 40 steps (its gain starts at zero).
    blend.overlapSeconds = double(end - start) / 100.0 + kPlannedOverlap / 40;
    blend.silenceMs = longestSilenceMs(out, start * kWindow, frames);
    blend.waitMs = rig.longestWaitFrom(start * kWindow);
    return blend;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString sink;
    if (args.size() >= 2 && args.first() == "--device") {
        sink = args.at(1);
        args = args.mid(2);
    }
    const int blends = args.isEmpty() ? 20 : args.first().toInt();

    QTemporaryDir dir;
    const QString a = testing::makeTone(dir.path(), "a", kOutgoingHz, 8, "mp3");
    const QString b = testing::makeTone(dir.path(), "b", kIncomingHz, 8, "mp3");
    if (a.isEmpty() || b.isEmpty())
        return 1;

    std::printf("output: %s\n", sink.isEmpty() ? "memory, at the pace of the clock"
                                               : qPrintable("sound device, recorded from " + sink));
    for (const bool offline : {false, true}) {
        const int runs = offline ? std::max(1, blends / 2) : blends;
        QList<Blend> results;
        for (int i = 0; i < runs; ++i) {
            if (auto blend = runOne(a, b, offline, sink))
                results << *blend;
        }
        if (results.isEmpty()) {
            std::printf("%s: no blend measured\n", offline ? "offline" : "stream");
            continue;
        }
        double sum = 0, lo = 1e9, hi = 0, silence = 0, wait = 0;
        for (const Blend &r : results) {
            const double ratio = r.overlapSeconds / kPlannedOverlap;
            sum += ratio;
            lo = std::min(lo, ratio);
            hi = std::max(hi, ratio);
            silence = std::max(silence, r.silenceMs);
            wait = std::max(wait, r.waitMs);
        }
        std::printf("%s source, %lld blends: overlap / planned mean %.3f (min %.3f, max %.3f; "
                    "goal 1.00-1.03); seam: longest silence %.0f ms, longest decoder wait "
                    "%.1f ms (goal <= 50 ms)\n",
                    offline ? "offline" : "loopback stream", qlonglong(results.size()),
                    sum / double(results.size()), lo, hi, silence, wait);
    }
    return 0;
}

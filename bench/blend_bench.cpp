// Blends between two tone tracks (MP3, as the service streams) on the real player and engine,
// rendered at the pace of the clock, and what they sound like:
//  - the real overlap length as a ratio to the planned one (goal 1.00-1.03), over N blends;
//  - the seam at the hand-over: the longest silence from the start of the blend on, and the
//    longest wait for a decoder, with the incoming track on the primary from a loopback stream
//    and from a local (downloaded) file.
//  - with --start: how far from the planned `start_at` a blend really starts, for plans that
//    lie 3 to 25 s ahead when they arrive: where the outgoing track was when the incoming
//    stream was asked for (the plan's timer), and where it was when the curve began (heard in
//    the output: the incoming tone's first step, less one step interval).
// By default the output is rendered into memory. With --device it plays through the default
// sound device and records it with parec from "<sink>.monitor" (PulseAudio), so the figures
// include the real output's timing.
// Usage: blend_bench [--device SINK] [blends] | blend_bench --start [rounds]

#include "audio_test_support.h"
#include "blend_rig.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

using namespace orvanta;
using blend_analysis::longestSilenceMs;
using blend_analysis::toneAmplitude;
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

// The tracks of the start measurement are WAV, so that a first sample is position 0 (an MP3
// encoder's delay would blur where a track starts in the output). The outgoing one is long
// enough for a plan 25 s ahead, asked for 25 s before its end.
constexpr int kStartTrackSeconds = 30;
constexpr double kAskedAt = kStartTrackSeconds - 25;
constexpr double kStepMs = 1000.0 * kPlannedOverlap / 40;

struct StartError
{
    double timerMs = 0; // outgoing position when the incoming stream was asked for, less start_at
    double curveMs = 0; // outgoing position when the curve began, less start_at
};

std::optional<StartError> runStart(const QString &a, const QString &b, double delaySeconds)
{
    BlendRig rig;
    rig.serve("a", a);
    QFile file(b);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    testing::Reply incoming;
    incoming.headers = {{"Content-Type", "application/octet-stream"}};
    incoming.body = file.readAll().toStdString();
    std::atomic<qint64> askedNs{-1};
    // The secondary's request is the one without the device header (near the end the primary
    // opens the next item too).
    rig.service.route("GET", "/api/mobile/stream/b", [&](const testing::RecordedRequest &request) {
        qint64 unset = -1;
        if (!request.header("X-Device-ID"))
            askedNs.compare_exchange_strong(unset, rig.clock.nsecsElapsed());
        return incoming;
    });
    const double startAt = kAskedAt + delaySeconds;
    rig.answerPlans(startAt, 0);
    rig.play({BlendRig::track("a", kStartTrackSeconds), BlendRig::track("b", 8)});
    if (!rig.waitUntilHandedOver(1, int(1000 * (startAt - kAskedAt + 15))))
        return std::nullopt;
    rig.pacer.stop();

    // The output is rendered at the pace of the clock: frame f sounds f / rate after the start.
    const std::vector<float> &out = rig.recorded;
    const qint64 frames = qint64(out.size() / 2);
    qint64 first = 0;
    while (first < frames && std::abs(out[std::size_t(first) * 2]) < 1e-4f)
        ++first;
    const double rate = audio::kSampleRate;
    StartError error;
    error.timerMs = (double(askedNs.load()) / 1e6 - 1000.0 * double(first) / rate)
                    - 1000.0 * startAt;

    // The incoming tone's first step: the first 10 ms window (moved by 1 ms) that holds half
    // of that step's level, which is where the step's output begins plus half a window.
    const qint64 window = audio::kSampleRate / 100;
    const double full = toneAmplitude(out, frames - 2 * window, window, kIncomingHz);
    const double threshold = 0.5 * full * std::sin(M_PI / 80);
    const qint64 stride = audio::kSampleRate / 1000;
    for (qint64 at = first + qint64((startAt - 1) * rate); at + window <= frames; at += stride) {
        if (toneAmplitude(out, at, window, kIncomingHz) >= threshold) {
            const double stepMs = 1000.0 * double(at - first + window / 2) / rate;
            error.curveMs = stepMs - kStepMs - 1000.0 * startAt;
            return error;
        }
    }
    return std::nullopt;
}

int measureStart(int rounds)
{
    QTemporaryDir dir;
    const QString a = testing::makeTone(dir.path(), "a", kOutgoingHz, kStartTrackSeconds, "wav");
    const QString b = testing::makeTone(dir.path(), "b", kIncomingHz, 8, "wav");
    if (a.isEmpty() || b.isEmpty())
        return 1;
    std::printf("start of planned blends against start_at (output in memory at the pace of the "
                "clock; %d rounds; negative: early)\n",
                rounds);
    std::printf("%8s  %-34s  %-34s\n", "delay s", "timer: stream asked for (ms)",
                "curve: first step heard (ms)");
    for (const double delay : {3.0, 5.0, 10.0, 15.0, 20.0, 24.5}) {
        QStringList timer, curve;
        for (int i = 0; i < rounds; ++i) {
            if (auto error = runStart(a, b, delay)) {
                timer << QString::number(error->timerMs, 'f', 1);
                curve << QString::number(error->curveMs, 'f', 1);
            } else {
                timer << "-";
                curve << "-";
            }
        }
        std::printf("%8.1f  %-34s  %-34s\n", delay, qPrintable(timer.join(' ')),
                    qPrintable(curve.join(' ')));
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (!args.isEmpty() && args.first() == "--start")
        return measureStart(args.size() > 1 ? args.at(1).toInt() : 2);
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

/*
 * Computes when and how one track blends into the next from tempo, first beat, length and loudness
 * alone. It picks a playback rate first, since a tempo match decides the target length, then fits
 * whole bars near the end of the outgoing track.
 */
#include "mix_planner.h"

#include <algorithm>
#include <cmath>

namespace orvanta::demo {

namespace {
constexpr double kMinRate = 0.92;
constexpr double kMaxRate = 1.08;
constexpr double kMaxCrossfade = 20;
constexpr double kAskWindow = 24;        // the client asks 25 s before the end
constexpr double kUnknownTempoBar = 2.0; // 120 BPM when a tempo is not known
} // namespace

std::optional<TransitionPlan> planTransition(const TrackTiming &outgoing,
                                             const TrackTiming &incoming)
{
    if (outgoing.duration < 20 || incoming.duration < 20)
        return std::nullopt;

    TransitionPlan plan;
    if (outgoing.bpm && incoming.bpm && *outgoing.bpm > 0 && *incoming.bpm > 0) {
        // Of the straight, doubled and halved ratios, the one nearest to 1.
        const double ratio = *outgoing.bpm / *incoming.bpm;
        // Distance is measured on a log scale, so double and half speed are equally far from 1.
        // For 120 into 62 BPM the ratio 1.94 loses to its half, 0.97.
        double best = ratio;
        for (const double candidate : {ratio * 2, ratio / 2}) {
            if (std::fabs(std::log(candidate)) < std::fabs(std::log(best)))
                best = candidate;
        }
        plan.playbackRate = std::clamp(best, kMinRate, kMaxRate);
        // A ratio outside the limits is clamped and does not count as matched.
        plan.beatmatched = plan.playbackRate == best;
    }

    const double bar = outgoing.bpm && *outgoing.bpm > 0 ? 240.0 / *outgoing.bpm : kUnknownTempoBar;
    const double firstBeat = std::clamp(outgoing.firstBeat, 0.0, outgoing.duration);
    const double lastBarLine = firstBeat + std::floor((outgoing.duration - firstBeat) / bar) * bar;

    const double target = plan.beatmatched ? 16.0 : 8.0;
    int bars = std::max(1, static_cast<int>(std::lround(target / bar)));
    while (bars > 1 && bars * bar > kMaxCrossfade)
        --bars;
    // At 120 BPM, with the last bar line at 200 s, 8 bars start at 182 and end at 198.
    const auto startFor = [&](int count) { return lastBarLine - (count + 1) * bar; };
    while (bars > 1
           && (outgoing.duration - startFor(bars) > kAskWindow || startFor(bars) < firstBeat))
        --bars;
    if (startFor(bars) < firstBeat)
        return std::nullopt;

    plan.startAt = startFor(bars);
    plan.crossfadeSec = bars * bar;
    plan.nextStartAt = std::clamp(incoming.firstBeat, 0.0, incoming.duration / 2);
    plan.gain = std::clamp(std::pow(10.0, (outgoing.loudnessDb - incoming.loudnessDb) / 20), 0.1,
                           4.0);
    return plan;
}

} // namespace orvanta::demo

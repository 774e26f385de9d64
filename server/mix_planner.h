#pragma once

#include <optional>

namespace orvanta::demo {

// What the planner needs to know about one track.
struct TrackTiming
{
    double duration = 0;       // seconds
    std::optional<double> bpm; // none: unknown tempo
    double firstBeat = 0;      // seconds to the first downbeat
    double loudnessDb = -16;   // gated RMS, dBFS
};

struct TransitionPlan
{
    double startAt = 0;      // position in the outgoing track where the blend starts
    double crossfadeSec = 0; // whole bars of the outgoing tempo
    double nextStartAt = 0;  // the incoming track's first downbeat
    double playbackRate = 1; // incoming speed during the overlap, 0.92..1.08
    double gain = 1;         // incoming loudness factor during the overlap
    bool beatmatched = false;
};

// Plans the blend of `outgoing` into `incoming`:
// - the overlap is a whole number of the outgoing track's bars, 16 s or so when the
//   tempi can be matched and 8 s when not, and never more than 20 s;
// - it starts on a bar line of the outgoing track and ends one bar before its last
//   bar line, so the outgoing track's final bar is not part of the blend; the start
//   stays within the last 24 s, where the client asks for plans;
// - the incoming track starts at its first downbeat, sped up or slowed down to the
//   outgoing tempo (half and double time count), within 0.92..1.08;
// - its gain brings its loudness to the outgoing track's.
// Nothing is planned for tracks shorter than 20 s.
std::optional<TransitionPlan> planTransition(const TrackTiming &outgoing,
                                             const TrackTiming &incoming);

} // namespace orvanta::demo

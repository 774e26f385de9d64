#pragma once

#include <cstdint>
#include <vector>

namespace orvanta::demo {

// What one generated track sounds like. Everything else follows from the seed.
struct TrackRecipe
{
    std::uint64_t seed = 1;
    int style = 0;    // index into the styles (one per genre), see styleCount()
    double bpm = 120; // steady tempo, 4/4
    int keyRoot = 0;  // 0 = C .. 11 = B
    bool minor = false;
    double seconds = 180;    // wanted length; the music is cut to whole bars
    double leadIn = 0.5;     // quiet swell before the first downbeat, seconds
    double loudnessDb = -16; // target RMS level, dBFS
};

// Stereo float PCM plus what the service needs for planning transitions.
struct SynthesizedTrack
{
    int sampleRate = 44100;
    std::vector<float> left;
    std::vector<float> right;
    double firstBeat = 0;  // seconds to the first downbeat (= recipe lead-in, on a sample)
    double duration = 0;   // seconds
    double loudnessDb = 0; // measured RMS level after mastering, dBFS
    int bars = 0;
};

int styleCount();

// Renders the track; deterministic for a given recipe. Pure CPU work, thread-safe.
SynthesizedTrack synthesizeTrack(const TrackRecipe &recipe, int sampleRate = 44100);

// The same into `track`, reusing its buffers: a generator making many tracks on one
// thread then touches fresh memory only once.
void synthesizeTrack(const TrackRecipe &recipe, SynthesizedTrack &track,
                     std::vector<float> &scratch, int sampleRate = 44100);

} // namespace orvanta::demo

#pragma once

#include <optional>
#include <span>
#include <vector>

namespace orvanta::demo {

struct AudioAnalysis
{
    double loudnessDb = -70;   // gated RMS level of all channels, dBFS
    std::optional<double> bpm; // none when no steady pulse was found
    double firstBeat = 0;      // seconds to the first beat of the pulse
};

// Gated RMS: 400 ms blocks, blocks quieter than -70 dBFS or 10 dB below the
// average of the rest do not count, so lead-ins and fades do not pull it down.
double gatedLoudnessDb(const std::vector<std::span<const float>> &channels, int sampleRate);

// Loudness, tempo (60..180 BPM) and first beat of planar PCM. A tempo hint (from
// a tag) narrows the search to within 4 % of it.
AudioAnalysis analyseAudio(const std::vector<std::span<const float>> &channels, int sampleRate,
                           std::optional<double> bpmHint = std::nullopt);

} // namespace orvanta::demo

#include "audio_analysis.h"

#include <algorithm>
#include <cmath>

namespace orvanta::demo {

namespace {

constexpr double kHopSeconds = 0.005;
constexpr double kMinBpm = 60;
constexpr double kMaxBpm = 180;

// Onset strength every 5 ms from the low band, where kick and bass carry the pulse.
std::vector<double> onsetEnvelope(const std::vector<std::span<const float>> &channels, int sampleRate)
{
    const std::size_t frames = channels.empty() ? 0 : channels.front().size();
    const auto hop = static_cast<std::size_t>(kHopSeconds * sampleRate);
    if (hop == 0 || frames < hop * 4)
        return {};
    const double alpha = 1 - std::exp(-2 * 3.14159265358979 * 180.0 / sampleRate);
    double low = 0;
    std::vector<double> energy;
    energy.reserve(frames / hop + 1);
    double sum = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        double mono = 0;
        for (const auto &channel : channels)
            mono += channel[i];
        mono /= static_cast<double>(channels.size());
        low += alpha * (mono - low);
        sum += low * low;
        if ((i + 1) % hop == 0) {
            energy.push_back(std::log1p(1000 * sum / static_cast<double>(hop)));
            sum = 0;
        }
    }
    std::vector<double> onset(energy.size(), 0.0);
    for (std::size_t n = 1; n < energy.size(); ++n)
        onset[n] = std::max(0.0, energy[n] - energy[n - 1]);
    return onset;
}

double autocorrelation(const std::vector<double> &onset, std::size_t lag, std::size_t span)
{
    double sum = 0;
    const std::size_t end = std::min(span, onset.size() - lag);
    for (std::size_t n = 0; n < end; ++n)
        sum += onset[n] * onset[n + lag];
    return sum;
}

// Peak position near `around` with a parabola through the three best points.
double refinedPeak(const std::vector<double> &onset, double around, std::size_t span)
{
    const auto centre = static_cast<std::size_t>(std::llround(around));
    const std::size_t radius = std::max<std::size_t>(2, centre / 40);
    std::size_t best = centre;
    double bestValue = -1;
    for (std::size_t lag = centre > radius ? centre - radius : 1; lag <= centre + radius; ++lag) {
        if (lag + 2 >= onset.size())
            break;
        const double value = autocorrelation(onset, lag, span);
        if (value > bestValue) {
            bestValue = value;
            best = lag;
        }
    }
    if (best < 2 || best + 2 >= onset.size())
        return static_cast<double>(best);
    const double left = autocorrelation(onset, best - 1, span);
    const double right = autocorrelation(onset, best + 1, span);
    const double denominator = left - 2 * bestValue + right;
    if (std::fabs(denominator) < 1e-12)
        return static_cast<double>(best);
    return static_cast<double>(best) + 0.5 * (left - right) / denominator;
}

} // namespace

double gatedLoudnessDb(const std::vector<std::span<const float>> &channels, int sampleRate)
{
    if (channels.empty() || sampleRate <= 0)
        return -70;
    const std::size_t frames = channels.front().size();
    const auto block = static_cast<std::size_t>(0.4 * sampleRate);
    std::vector<double> powers;
    for (std::size_t start = 0; start + block <= frames || (start == 0 && frames > 0); start += block) {
        const std::size_t end = std::min(frames, start + block);
        double sum = 0;
        for (const auto &channel : channels) {
            for (std::size_t i = start; i < end; ++i)
                sum += static_cast<double>(channel[i]) * channel[i];
        }
        powers.push_back(sum / static_cast<double>((end - start) * channels.size()));
        if (end == frames)
            break;
    }
    const double absoluteGate = std::pow(10.0, -70.0 / 10);
    const auto meanAbove = [&](double gate) {
        double sum = 0;
        std::size_t count = 0;
        for (const double power : powers) {
            if (power > gate) {
                sum += power;
                ++count;
            }
        }
        return count ? sum / static_cast<double>(count) : 0.0;
    };
    const double ungated = meanAbove(absoluteGate);
    if (ungated <= 0)
        return -70;
    const double gated = meanAbove(std::max(absoluteGate, ungated / 10));
    return 10 * std::log10(std::max(gated, 1e-12));
}

AudioAnalysis analyseAudio(const std::vector<std::span<const float>> &channels, int sampleRate,
                           std::optional<double> bpmHint)
{
    AudioAnalysis result;
    result.loudnessDb = gatedLoudnessDb(channels, sampleRate);

    const std::vector<double> onset = onsetEnvelope(channels, sampleRate);
    const double framesPerMinute = 60.0 / kHopSeconds;
    // Ten seconds of pulse at least, and at most a minute and a half looked at.
    if (onset.size() < static_cast<std::size_t>(10 / kHopSeconds))
        return result;
    const std::size_t span = std::min(onset.size(), static_cast<std::size_t>(90 / kHopSeconds));

    double low = kMinBpm;
    double high = kMaxBpm;
    if (bpmHint && *bpmHint >= 30 && *bpmHint <= 300) {
        low = *bpmHint * 0.96;
        high = *bpmHint * 1.04;
    }
    const auto minLag = static_cast<std::size_t>(std::floor(framesPerMinute / high));
    const auto maxLag = static_cast<std::size_t>(std::ceil(framesPerMinute / low));
    if (maxLag * 9 >= onset.size())
        return result;

    double zeroLag = autocorrelation(onset, 0, span);
    if (zeroLag <= 0)
        return result;
    std::size_t bestLag = 0;
    double bestScore = 0;
    for (std::size_t lag = std::max<std::size_t>(1, minLag); lag <= maxLag; ++lag) {
        const double bpm = framesPerMinute / static_cast<double>(lag);
        // A gentle preference for moderate tempi settles half/double-time ties.
        const double octaves = std::log2(bpm / 110.0);
        const double score = autocorrelation(onset, lag, span) * std::exp(-0.5 * octaves * octaves);
        if (score > bestScore) {
            bestScore = score;
            bestLag = lag;
        }
    }
    if (bestLag == 0 || autocorrelation(onset, bestLag, span) < 0.1 * zeroLag)
        return result;

    // Precision from two bars' distance: an error of one frame becomes an eighth of one.
    const double period = refinedPeak(onset, 8.0 * static_cast<double>(bestLag), span) / 8.0;
    result.bpm = framesPerMinute / period;

    // Beat phase: the offset whose grid collects the most onset strength.
    const auto periodFrames = static_cast<std::size_t>(std::llround(period));
    std::size_t bestPhase = 0;
    double bestSum = -1;
    for (std::size_t phase = 0; phase < periodFrames; ++phase) {
        double sum = 0;
        for (double at = static_cast<double>(phase); at < static_cast<double>(span); at += period)
            sum += onset[static_cast<std::size_t>(at)];
        if (sum > bestSum) {
            bestSum = sum;
            bestPhase = phase;
        }
    }
    // First grid point with a clear onset at it (within one frame).
    const double peak = *std::max_element(onset.begin(), onset.begin() + static_cast<std::ptrdiff_t>(span));
    for (double at = static_cast<double>(bestPhase); at < static_cast<double>(span); at += period) {
        const auto n = static_cast<std::size_t>(std::llround(at));
        double strength = 0;
        for (std::size_t k = n > 0 ? n - 1 : 0; k <= n + 1 && k < onset.size(); ++k)
            strength = std::max(strength, onset[k]);
        if (strength >= 0.3 * peak) {
            // Onset frames end at the hop; the onset began within the frame before.
            result.firstBeat = std::max(0.0, (at - 0.5) * kHopSeconds);
            break;
        }
    }
    return result;
}

} // namespace orvanta::demo

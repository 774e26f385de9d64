#include "audio_analysis.h"

#include <algorithm>
#include <cmath>

namespace orvanta::demo {

namespace {

constexpr double kHopTarget = 0.005;
constexpr double kMinBpm = 60;
constexpr double kMaxBpm = 180;

std::size_t hopFrames(int sampleRate)
{
    return static_cast<std::size_t>(kHopTarget * sampleRate);
}

// Onset strength every 5 ms from the kick band (30 to 90 Hz).
std::vector<double> onsetEnvelope(const std::vector<std::span<const float>> &channels,
                                  int sampleRate)
{
    const std::size_t frames = channels.empty() ? 0 : channels.front().size();
    const auto hop = hopFrames(sampleRate);
    if (hop == 0 || frames < hop * 4)
        return {};
    constexpr double kTwoPi = 6.283185307179586;
    const double lowAlpha = 1 - std::exp(-kTwoPi * 90.0 / sampleRate);
    const double highAlpha = 1 - std::exp(-kTwoPi * 30.0 / sampleRate);
    double stage = 0;
    double low = 0;
    double rumble = 0;
    std::vector<double> energy;
    energy.reserve(frames / hop + 1);
    double sum = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        double mono = 0;
        for (const auto &channel : channels)
            mono += channel[i];
        mono /= static_cast<double>(channels.size());
        stage += lowAlpha * (mono - stage);
        low += lowAlpha * (stage - low);
        rumble += highAlpha * (low - rumble);
        const double band = low - rumble;
        sum += band * band;
        if ((i + 1) % hop == 0) {
            energy.push_back(sum / static_cast<double>(hop));
            sum = 0;
        }
    }
    // Rise of the band's level over the highest of the three frames before: a kick
    // jumps within one frame, while notes that swell in score little.
    std::vector<double> onset(energy.size(), 0.0);
    for (std::size_t n = 1; n < energy.size(); ++n) {
        double before = 0;
        for (std::size_t k = 1; k <= 3 && k <= n; ++k)
            before = std::max(before, std::sqrt(energy[n - k]));
        onset[n] = std::max(0.0, std::sqrt(energy[n]) - before);
    }
    return onset;
}

// Mean product of the envelope with itself `lag` frames later (a mean, so that long
// lags with fewer products compare fairly with short ones).
double autocorrelation(const std::vector<double> &onset, std::size_t lag, std::size_t span)
{
    if (lag >= onset.size())
        return 0;
    double sum = 0;
    const std::size_t end = std::min(span, onset.size() - lag);
    for (std::size_t n = 0; n < end; ++n)
        sum += onset[n] * onset[n + lag];
    return end ? sum / static_cast<double>(end) : 0;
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
    for (std::size_t start = 0; start + block <= frames || (start == 0 && frames > 0);
         start += block) {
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
    const double hopSeconds = static_cast<double>(hopFrames(sampleRate)) / sampleRate;
    const double framesPerMinute = 60.0 / hopSeconds;
    // Ten seconds of pulse at least, and at most a minute and a half looked at.
    if (onset.size() < static_cast<std::size_t>(10 / hopSeconds))
        return result;
    const std::size_t span = std::min(onset.size(), static_cast<std::size_t>(90 / hopSeconds));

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
        // A pulse repeats at every multiple of its period; echoes and syncopation
        // (three 16ths, a dotted beat) do not, so the first four multiples are summed.
        double pulse = 0;
        for (std::size_t k = 1; k <= 4 && k * lag + 1 < onset.size(); ++k)
            pulse += autocorrelation(onset, k * lag, span);
        // A gentle preference for moderate tempi settles half/double-time ties.
        const double octaves = std::log2(bpm / 110.0);
        const double score = pulse * std::exp(-0.5 * octaves * octaves);
        if (score > bestScore) {
            bestScore = score;
            bestLag = lag;
        }
    }
    if (bestLag == 0 || autocorrelation(onset, bestLag, span) < 0.1 * zeroLag)
        return result;
    // Half time: when strong onsets also fall halfway, the pulse is twice as fast (a
    // bass figure that repeats every two beats can otherwise win).
    if (!bpmHint && bestLag / 2 >= std::max<std::size_t>(1, minLag)) {
        double halfway = 0;
        for (std::size_t lag = bestLag / 2 - (bestLag / 2 > 1 ? 1 : 0); lag <= bestLag / 2 + 1;
             ++lag)
            halfway = std::max(halfway, autocorrelation(onset, lag, span));
        if (halfway >= 0.5 * autocorrelation(onset, bestLag, span))
            bestLag = static_cast<std::size_t>(
                std::llround(refinedPeak(onset, static_cast<double>(bestLag) / 2, span)));
    }

    // Precision from two bars' distance: an error of one frame becomes an eighth of one.
    double period = refinedPeak(onset, 8.0 * static_cast<double>(bestLag), span) / 8.0;

    // Beat phase: the offset whose grid collects the most onset strength.
    const auto near = [&](double at) {
        const auto n = static_cast<std::size_t>(std::llround(at));
        double strength = 0;
        for (std::size_t k = n > 0 ? n - 1 : 0; k <= n + 1 && k < onset.size(); ++k)
            strength = std::max(strength, onset[k]);
        return strength;
    };
    const auto periodFrames = static_cast<std::size_t>(std::llround(period));
    std::size_t bestPhase = 0;
    double bestSum = -1;
    for (std::size_t phase = 0; phase < periodFrames; ++phase) {
        double sum = 0;
        for (double at = static_cast<double>(phase); at < static_cast<double>(span); at += period)
            sum += near(at);
        if (sum > bestSum) {
            bestSum = sum;
            bestPhase = phase;
        }
    }
    std::vector<double> strengths;
    for (double at = static_cast<double>(bestPhase); at < static_cast<double>(span); at += period)
        strengths.push_back(near(at));
    std::nth_element(strengths.begin(),
                     strengths.begin() + static_cast<std::ptrdiff_t>(strengths.size() / 2),
                     strengths.end());
    const double typical = strengths[strengths.size() / 2];

    // Beats: the strongest onset within three frames of each grid point, when it is at
    // least a third as strong as the typical beat. A straight line through them gives
    // tempo and phase to a fraction of a frame, with no drift over the track.
    struct Beat
    {
        double index;
        double frame;
    };
    std::vector<Beat> beats;
    for (int k = 0;; ++k) {
        const double at = static_cast<double>(bestPhase) + k * period;
        if (at >= static_cast<double>(span))
            break;
        const auto centre = static_cast<std::size_t>(std::llround(at));
        std::size_t best = centre;
        for (std::size_t n = centre > 3 ? centre - 3 : 0; n <= centre + 3 && n < onset.size();
             ++n) {
            if (onset[n] > onset[best])
                best = n;
        }
        if (best < onset.size() && onset[best] >= typical / 3)
            beats.push_back({static_cast<double>(k), static_cast<double>(best)});
    }
    if (beats.size() >= 4) {
        double meanIndex = 0;
        double meanFrame = 0;
        for (const Beat &beat : beats) {
            meanIndex += beat.index;
            meanFrame += beat.frame;
        }
        meanIndex /= static_cast<double>(beats.size());
        meanFrame /= static_cast<double>(beats.size());
        double covariance = 0;
        double variance = 0;
        for (const Beat &beat : beats) {
            covariance += (beat.index - meanIndex) * (beat.frame - meanFrame);
            variance += (beat.index - meanIndex) * (beat.index - meanIndex);
        }
        if (variance > 0 && std::fabs(covariance / variance / period - 1) < 0.02)
            period = covariance / variance;
        const double origin = meanFrame - period * meanIndex;
        // A frame's onset is the rise over the frame before it: the beat began inside it.
        result.firstBeat = std::max(0.0,
                                    (origin + beats.front().index * period - 0.5) * hopSeconds);
    }
    result.bpm = framesPerMinute / period;
    return result;
}

} // namespace orvanta::demo

/*
 * Builds a complete stereo piece from a recipe by adding notes and drum hits into float buffers.
 * The Renderer constructor fixes the tempo grid, clears the buffers, picks a chord loop and
 * prepares the drum sounds. Its render() then lays down the lead-in, the bars and the ending, adds
 * echoes from a mono send buffer, and levels the result last. One generator, seeded from the
 * recipe, supplies all the chance, so the order of its draws shapes the outcome: adding, dropping
 * or moving a draw changes what follows for the same seed.
 */
#include "audio_synth.h"
#include "seeded_random.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace orvanta::demo {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Linear-interpolated sine over one cycle. Phases are either cycles (double) or
// 32-bit fixed point, where wrapping around is free and harmonics are products.
class SineTable
{
public:
    // 4096 steps per cycle: the top 12 bits of a 32-bit phase pick the entry and the low 20 bits
    // are the fraction between entries.
    static constexpr int kBits = 12;
    static constexpr int kSize = 1 << kBits;

    // Fills one entry past the cycle, so at() can read m_table[i + 1] for the last index, 4095,
    // without wrapping.
    SineTable()
    {
        for (int i = 0; i <= kSize; ++i)
            m_table[static_cast<std::size_t>(i)] = static_cast<float>(
                std::sin(2 * kPi * i / kSize));
    }

    // Takes a phase in cycles and drops the whole ones: 2.25 becomes 0.25, which is 1073741824 in
    // fixed point.
    float operator()(double phase) const
    {
        phase -= std::floor(phase);
        return at(static_cast<std::uint32_t>(phase * 4294967296.0));
    }

    float at(std::uint32_t phase) const
    {
        const std::uint32_t i = phase >> (32 - kBits);
        // Both constants are powers of two and the fraction has 20 bits, so it fits a float
        // exactly and stays below 1.
        const float fraction = static_cast<float>(phase & ((1u << (32 - kBits)) - 1))
                               * (1.0f / (1u << (32 - kBits)));
        const float a = m_table[i];
        return a + (m_table[i + 1] - a) * fraction;
    }

private:
    std::array<float, kSize + 1> m_table{};
};

// Cycles per sample as a 32-bit phase increment.
std::uint32_t phaseStep(double hz, int rate)
{
    // 2^32 stands for one full cycle, so 12000 Hz at a rate of 48000 gives a quarter of it,
    // 1073741824. The result fits 32 bits only while hz is below the rate.
    return static_cast<std::uint32_t>(std::llround(hz / rate * 4294967296.0));
}

const SineTable &sine()
{
    // Built on the first call and then shared by every renderer; C++ makes the initialisation of a
    // local static thread-safe.
    static const SineTable table;
    return table;
}

// Note 69 is 440 Hz and every 12 steps double it, so 57 gives 220 Hz. Fractions are allowed, which
// addPadNote uses for detuning.
double midiToHz(double midi)
{
    return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0);
}

// Puts a MIDI note into [low, low + 12).
int foldInto(int note, int low)
{
    while (note < low)
        note += 12;
    while (note >= low + 12)
        note -= 12;
    return note;
}

// The settings that make one genre sound different from another. kStyles fills them by position,
// so a field added or moved here must be added or moved in every row too.
struct Style
{
    // These are linear gains, except kickDecay, which is an exponential rate per second. A zero
    // level skips the snare, clap, rim, keys, pluck or lead altogether.
    double kick, kickDecay, snare, clap, rim, hatClosed, hatOpen, bass, pad, keys, pluck, lead;
    int hatPattern;  // 0 offbeat 8ths, 1 all 8ths, 2 16ths, 3 sparse
    int bassPattern; // 0 quarters, 1 offbeat 8ths, 2 octave 8ths, 3 long, 4 syncopated
    int keysPattern; // 0 arpeggio, 1 offbeat stabs, 2 syncopated comp (plucked)
    double swing;    // delay of the off-8ths, fraction of an 8th
    bool sevenths;
    double padBright; // level of the pad's second harmonic
    // Used as a divisor in chordAt() and renderBar(), so it must be at least 1.
    int barsPerChord;
    bool softBackbeatKick; // kick on 2 and 4 quieter (snare carries them)
};

// One style per generated genre, in the genres' order.
constexpr std::array<Style, 8> kStyles = {{
    // lounge
    {0.70, 8.0,  0.00, 0.00, 0.35, 0.18, 0.00, 0.55, 0.22, 0.30,
     0.00, 0.10, 1,    4,    0,    0.12, true, 0.25, 2,    false},
    // deep house
    {1.00, 7.0,  0.00, 0.45, 0.00, 0.10, 0.22, 0.60, 0.25, 0.20,
     0.00, 0.00, 0,    1,    1,    0.05, true, 0.40, 2,    false},
    // nu-disco
    {0.95, 7.5,  0.00, 0.50, 0.00, 0.15, 0.15,  0.60, 0.18, 0.28,
     0.00, 0.18, 2,    2,    1,    0.00, false, 0.50, 1,    false},
    // jazz-hop
    {0.85, 9.0,  0.55, 0.00, 0.00, 0.20, 0.00, 0.55, 0.15, 0.32,
     0.00, 0.00, 1,    4,    1,    0.25, true, 0.20, 1,    true},
    // ambient
    {0.70, 10.0, 0.00, 0.00, 0.00, 0.06, 0.00, 0.35, 0.35, 0.18,
     0.00, 0.12, 3,    3,    0,    0.00, true, 0.15, 2,    false},
    // bossa nova
    {0.85, 9.0,  0.00, 0.00, 0.40, 0.14, 0.00, 0.45, 0.10, 0.00,
     0.40, 0.00, 1,    4,    2,    0.00, true, 0.20, 2,    false},
    // chillout
    {0.75, 8.0,  0.35, 0.00, 0.00, 0.12, 0.00,  0.50, 0.28, 0.22,
     0.00, 0.20, 0,    3,    0,    0.05, false, 0.30, 2,    false},
    // synth-pop
    {0.95, 7.5,  0.50, 0.20, 0.00, 0.16, 0.00,  0.55, 0.20, 0.25,
     0.00, 0.24, 1,    2,    1,    0.00, false, 0.55, 1,    false},
}};

// Roots are relative, so one loop serves every key: with A as the key root, 0, 8, 3 and 10 in the
// first minor loop give A minor, F, C and G.
struct Chord
{
    int root;   // semitones above the key root
    bool minor; // minor third
};

// Four-chord loops, one set for major keys and one for minor keys.
constexpr std::array<std::array<Chord, 4>, 4> kMajorLoops = {{
    {{{0, false}, {7, false}, {9, true}, {5, false}}},
    {{{0, false}, {9, true}, {5, false}, {7, false}}},
    {{{2, true}, {7, false}, {0, false}, {9, true}}},
    {{{5, false}, {0, false}, {7, false}, {9, true}}},
}};
constexpr std::array<std::array<Chord, 4>, 4> kMinorLoops = {{
    {{{0, true}, {8, false}, {3, false}, {10, false}}},
    {{{0, true}, {5, true}, {10, false}, {3, false}}},
    {{{0, true}, {10, false}, {8, false}, {10, false}}},
    {{{0, true}, {7, true}, {5, true}, {0, true}}},
}};

// Renders one track into buffers owned by the caller. It keeps references to the recipe, the track
// and the send buffer, so they must outlive it. Notes are added to what the buffers hold, so
// render() is meant to run once per object: a second run would mix over the mastered result.
class Renderer
{
public:
    Renderer(const TrackRecipe &recipe, int sampleRate, SynthesizedTrack &track,
             std::vector<float> &send)
        : m_recipe(recipe)
        , m_style(kStyles[static_cast<std::size_t>(
              std::clamp(recipe.style, 0, static_cast<int>(kStyles.size()) - 1))])
        , m_rate(sampleRate)
        , m_random(recipe.seed * 0x2545F4914F6CDD1Dull + 17)
        , m_left(track.left)
        , m_right(track.right)
        , m_send(send)
        , m_track(track)
    {
        m_beat = 60.0 / std::clamp(recipe.bpm, 40.0, 220.0);
        m_bar = 4 * m_beat;
        // Rounded to a whole frame, so the first kick falls exactly on a sample and the firstBeat
        // reported by render() is exact.
        m_leadIn = std::round(std::max(0.0, recipe.leadIn) * m_rate) / m_rate;
        m_tail = 0.6 * m_bar;
        // Only whole bars are used, so the track usually comes out a little shorter than asked. At
        // 120 BPM a bar is 2 s and the tail 1.2 s: 60 s without a lead-in gives floor(29.4) = 29
        // bars, or 59.2 s in total. The minimum of 4 makes very short requests longer instead.
        m_bars = std::max(
            4, static_cast<int>(std::floor((recipe.seconds - m_leadIn - m_tail) / m_bar)));
        const double total = m_leadIn + m_bars * m_bar + m_tail;
        const auto frames = static_cast<std::size_t>(std::ceil(total * m_rate));
        // The mixing methods use +=, so all three buffers must start at zero and at equal length.
        // assign() does both and can reuse the capacity of buffers passed in again.
        m_left.assign(frames, 0.0f);
        m_right.assign(frames, 0.0f);
        m_send.assign(frames, 0.0f);
        const auto &loops = recipe.minor ? kMinorLoops : kMajorLoops;
        // Drawn before the drum noise, whose number of draws depends on the sample rate, so a seed
        // gets the same loop at any rate.
        m_loop = loops[static_cast<std::size_t>(m_random.below(static_cast<int>(loops.size())))];
        makeDrumSamples();
    }

    // The order matters: the echo reads the send buffer, so all notes must be in it first, and
    // master() must measure the mix with the echoes included.
    void render()
    {
        renderLeadIn();
        for (int bar = 0; bar < m_bars; ++bar)
            renderBar(bar);
        renderEnding();
        applyDelay();
        m_track.sampleRate = m_rate;
        // Bar 0 starts right after the lead-in with a kick on its first beat.
        m_track.firstBeat = m_leadIn;
        m_track.bars = m_bars;
        m_track.duration = static_cast<double>(m_left.size()) / m_rate;
        m_track.loudnessDb = master();
    }

private:
    // Sections differ in what renderBar() lets play: Intro has no backbeat, bass or keys, Break
    // has no backbeat or hats, and B is A plus the lead.
    enum class Part { Intro, A, B, Break, Outro };

    // The middle runs in blocks of 8 bars between an intro and an outro of equal length. With 40
    // bars the edge is 4: intro 0 to 3, A 4 to 11, B 12 to 19, A 20 to 27, break 28 to 35, outro
    // 36 to 39. In shorter tracks the outro simply cuts the cycle off.
    Part partOf(int bar) const
    {
        const int edge = m_bars >= 16 ? 4 : 2;
        if (bar < edge)
            return Part::Intro;
        if (bar >= m_bars - edge)
            return Part::Outro;
        static constexpr std::array<Part, 4> cycle = {Part::A, Part::B, Part::A, Part::Break};
        return cycle[static_cast<std::size_t>(((bar - edge) / 8) % 4)];
    }

    // With two bars per chord, bars 0 and 1 share the first chord and the loop repeats after 8
    // bars.
    Chord chordAt(int bar) const
    {
        return m_loop[static_cast<std::size_t>((bar / m_style.barsPerChord) % 4)];
    }

    // Rounds to the nearest frame, and negative times become frame 0, since the unsigned result
    // cannot hold them.
    std::size_t frameAt(double seconds) const
    {
        return static_cast<std::size_t>(std::llround(std::max(0.0, seconds) * m_rate));
    }

    double barStart(int bar) const { return m_leadIn + bar * m_bar; }

    // Start of an 8th or 16th inside a bar, with swing on the off-8ths.
    double slotTime(int bar, int sixteenth) const
    {
        double t = barStart(bar) + sixteenth * (m_beat / 4);
        // Only sixteenths 2, 6, 10 and 14 move. With a swing of 0.25 at 120 BPM an 8th lasts 0.25
        // s, so they come 62.5 ms late, while beats and odd sixteenths stay on the grid.
        if (sixteenth % 4 == 2)
            t += m_style.swing * (m_beat / 2);
        return t;
    }

    // Renders each drum once, so that a hit only costs a mix in addSample(). The sounds take noise
    // from the shared generator in turn, so changing a length or the order also changes the later
    // notes.
    void makeDrumSamples()
    {
        const auto length = [this](double seconds) {
            return static_cast<std::size_t>(seconds * m_rate);
        };
        m_kick.resize(length(0.45));
        double phase = 0;
        for (std::size_t i = 0; i < m_kick.size(); ++i) {
            const double t = static_cast<double>(i) / m_rate;
            // The pitch drops from 166 Hz towards 46 Hz and is near 52 Hz after 0.1 s. Because it
            // moves, the phase is summed step by step; frequency times t would give the wrong
            // pitch during the sweep.
            const double frequency = 46 + 120 * std::exp(-t * 30);
            phase += frequency / m_rate;
            const double attack = std::min(1.0, t / 0.002);
            // A noise tick that fades out over the first 4 ms. It is added outside the attack
            // ramp, which would otherwise swallow its start.
            const double click = t < 0.004 ? 0.25 * m_random.noise() * (1 - t / 0.004) : 0.0;
            m_kick[i] = static_cast<float>(attack * std::exp(-t * m_style.kickDecay) * sine()(phase)
                                           + click);
        }

        m_snare.resize(length(0.25));
        float previous = 0;
        for (std::size_t i = 0; i < m_snare.size(); ++i) {
            const double t = static_cast<double>(i) / m_rate;
            const float white = m_random.noise();
            // Subtracting the previous sample takes out low frequencies, which leaves that range
            // to the 185 Hz tone below.
            const float bright = white - previous;
            previous = white;
            m_snare[i] = static_cast<float>(0.6 * bright * std::exp(-t * 20)
                                            + 0.5 * std::exp(-t * 28) * sine()(185 * t));
        }

        m_clap.resize(length(0.3));
        previous = 0;
        for (std::size_t i = 0; i < m_clap.size(); ++i) {
            const double t = static_cast<double>(i) / m_rate;
            const float white = m_random.noise();
            const float bright = white - 0.7f * previous;
            previous = white;
            // Imitates several hands: full level for the first 4 ms of each 10 ms and 0.3 for the
            // rest, three times over, then a decaying tail from 30 ms. So 12 ms gives 1.0 and 17
            // ms gives 0.3.
            const double bursts = t < 0.03 ? (std::fmod(t, 0.01) < 0.004 ? 1.0 : 0.3)
                                           : std::exp(-(t - 0.03) * 16);
            m_clap[i] = static_cast<float>(0.55 * bright * bursts);
        }

        // Differences the noise twice, which cuts the lows more steeply than the snare's single
        // difference. Both hats share this and vary only in length and decay.
        const auto hat = [&](std::vector<float> &out, double seconds, double decay) {
            out.resize(length(seconds));
            float a = 0;
            float b = 0;
            for (std::size_t i = 0; i < out.size(); ++i) {
                const double t = static_cast<double>(i) / m_rate;
                const float white = m_random.noise();
                const float once = white - a;
                a = white;
                const float twice = once - b;
                b = once;
                out[i] = static_cast<float>(0.5 * twice * std::exp(-t * decay));
            }
        };
        hat(m_hatClosed, 0.08, 55);
        hat(m_hatOpen, 0.35, 11);

        m_rim.resize(length(0.06));
        for (std::size_t i = 0; i < m_rim.size(); ++i) {
            const double t = static_cast<double>(i) / m_rate;
            m_rim[i] = static_cast<float>(std::exp(-t * 90)
                                          * (0.6 * sine()(1700 * t) + 0.4 * sine()(820 * t)));
        }
    }

    // Mixes a prepared drum at a time in seconds. It does not feed the send buffer, so drums get
    // no echo.
    void addSample(const std::vector<float> &sample, double at, double gain, double pan)
    {
        const std::size_t start = frameAt(at);
        // Equal-power panning: the squares of the two gains add up to gain squared, so loudness
        // holds across the stereo field. Pan runs from -1 to 1, and 0 gives each side about 0.707.
        const auto left = static_cast<float>(gain * std::sqrt(0.5 * (1 - pan)));
        const auto right = static_cast<float>(gain * std::sqrt(0.5 * (1 + pan)));
        // Hits running past the end are cut, and one starting beyond it leaves the loop without a
        // pass.
        const std::size_t end = std::min(m_left.size(), start + sample.size());
        for (std::size_t i = start; i < end; ++i) {
            const float v = sample[i - start];
            m_left[i] += v * left;
            m_right[i] += v * right;
        }
    }

    // A tone with harmonics (levels h2, h3), attack and exponential or held envelope.
    void addTone(double at, double seconds, double midi, double gain, double pan, double h2,
                 double h3, double decay, double attack, double release, bool toSend,
                 double vibrato = 0)
    {
        const SineTable &table = sine();
        const std::size_t start = frameAt(at);
        const std::size_t held = static_cast<std::size_t>(seconds * m_rate);
        // At least one frame, because releaseStep divides by it.
        const std::size_t releaseFrames = std::max<std::size_t>(
            1, static_cast<std::size_t>(release * m_rate));
        // The release comes after the held time, so a tone sounds for seconds plus release.
        const std::size_t end = std::min(m_left.size(), start + held + releaseFrames);
        const std::uint32_t step = phaseStep(midiToHz(midi), m_rate);
        const std::uint32_t vibratoStep = phaseStep(5.5, m_rate);
        const auto left = static_cast<float>(gain * std::sqrt(0.5 * (1 - pan)));
        const auto right = static_cast<float>(gain * std::sqrt(0.5 * (1 + pan)));
        const auto sendLevel = toSend ? 0.5f * (left + right) : 0.0f;
        const double attackStep = 1.0 / std::max(1.0, attack * m_rate);
        const double releaseStep = 1.0 / static_cast<double>(releaseFrames);
        // One multiplication per frame replaces an exp() call. A decay of 3.5 leaves about half
        // the level after 0.2 s, and 0 gives a factor of 1, a steady tone.
        const double decayPerFrame = std::exp(-decay / m_rate);
        const auto second = static_cast<float>(h2);
        const auto third = static_cast<float>(h3);
        double level = 1;
        double ramp = 0;
        double fade = 1;
        // A random start phase keeps the notes of a chord from all peaking together. The attack
        // ramp hides the jump from silence to a non-zero value.
        auto phase = static_cast<std::uint32_t>(m_random.next());
        std::uint32_t vibratoPhase = 0;
        for (std::size_t i = start; i < end; ++i) {
            const std::size_t n = i - start;
            ramp = std::min(1.0, ramp + attackStep);
            // The release multiplies whatever level the attack and decay have reached, so it
            // starts without a step even if the attack is unfinished.
            if (n >= held)
                fade = std::max(0.0, fade - releaseStep);
            const auto envelope = static_cast<float>(level * ramp * fade);
            level *= decayPerFrame;
            if (vibrato > 0) {
                vibratoPhase += vibratoStep;
                // Scales the step by a 5.5 Hz sine. The lead's 0.004 bends the pitch by 0.4
                // percent each way, about 7 cents.
                phase += static_cast<std::uint32_t>(step * (1 + vibrato * table.at(vibratoPhase)));
            } else {
                phase += step;
            }
            float value = table.at(phase);
            // Doubling the phase wraps modulo 2^32, which is a whole cycle, so the harmonic stays
            // locked to the fundamental.
            if (second != 0)
                value += second * table.at(phase * 2);
            if (third != 0)
                value += third * table.at(phase * 3);
            value *= envelope;
            m_left[i] += value * left;
            m_right[i] += value * right;
            m_send[i] += value * sendLevel;
        }
    }

    // A pad note: two slightly detuned oscillators panned apart, slow attack and release.
    void addPadNote(double at, double seconds, double midi, double gain, double pan)
    {
        const SineTable &table = sine();
        const std::size_t start = frameAt(at);
        const std::size_t held = static_cast<std::size_t>(seconds * m_rate);
        const std::size_t releaseFrames = static_cast<std::size_t>(0.3 * m_rate);
        const std::size_t end = std::min(m_left.size(), start + held + releaseFrames);
        const std::uint32_t stepA = phaseStep(midiToHz(midi), m_rate);
        // 0.06 of a semitone higher: at 440 Hz the two oscillators differ by about 1.5 Hz and beat
        // slowly against each other.
        const std::uint32_t stepB = phaseStep(midiToHz(midi + 0.06), m_rate);
        const auto leftA = static_cast<float>(gain * std::sqrt(0.5 * (1 - pan)));
        const auto rightA = static_cast<float>(gain * std::sqrt(0.5 * (1 + pan)));
        const float bright = static_cast<float>(m_style.padBright);
        // A quarter of a bar is one beat, so the pad takes a beat to reach full level.
        const float attackStep = 1.0f / static_cast<float>(std::max(1.0, 0.25 * m_bar * m_rate));
        const float releaseStep = 1.0f / static_cast<float>(releaseFrames);
        auto phaseA = static_cast<std::uint32_t>(m_random.next());
        auto phaseB = static_cast<std::uint32_t>(m_random.next());
        float envelope = 0;
        for (std::size_t i = start; i < end; ++i) {
            // The 0.3 s release runs into the next chord's attack, so chords blend instead of
            // leaving a gap.
            envelope = i - start < held ? std::min(1.0f, envelope + attackStep)
                                        : std::max(0.0f, envelope - releaseStep);
            phaseA += stepA;
            phaseB += stepB;
            const float a = envelope * (table.at(phaseA) + bright * table.at(phaseA * 2));
            const float b = envelope * (table.at(phaseB) + bright * table.at(phaseB * 2));
            // The second oscillator uses the same two gains swapped, which puts it on the opposite
            // side of the first.
            m_left[i] += a * leftA + b * rightA;
            m_right[i] += a * rightA + b * leftA;
        }
    }

    // Karplus-Strong string, for the plucked comping.
    void addPluck(double at, double midi, double gain, double pan)
    {
        const std::size_t start = frameAt(at);
        // The delay line's length sets the pitch: 48000 / 440 is 109.09, cut to 109 samples. The
        // minimum of 2 makes sure a cell has a different neighbour to average with.
        const auto period = std::max<std::size_t>(
            2, static_cast<std::size_t>(m_rate / midiToHz(midi)));
        std::vector<float> line(period);
        for (auto &v : line)
            v = m_random.noise();
        const std::size_t end = std::min(m_left.size(),
                                         start + static_cast<std::size_t>(0.7 * m_rate));
        const auto left = static_cast<float>(gain * std::sqrt(0.5 * (1 - pan)));
        const auto right = static_cast<float>(gain * std::sqrt(0.5 * (1 + pan)));
        std::size_t index = 0;
        for (std::size_t i = start; i < end; ++i) {
            const std::size_t nextIndex = index + 1 == period ? 0 : index + 1;
            const float value = line[index];
            // Averaging neighbours damps high frequencies first, so the noise burst settles into a
            // mellow string tone. The weights add up to 0.994, just under 1, so the string also
            // dies away on each pass.
            line[index] = 0.497f * (line[index] + line[nextIndex]);
            index = nextIndex;
            m_left[i] += value * left;
            m_right[i] += value * right;
            m_send[i] += value * 0.3f * (left + right);
        }
    }

    // Each note is folded on its own into the octave above low, so chords change inversion rather
    // than jump. For keyRoot 0, a major chord on 7 and low 55, the notes are 55, 59 and 62, plus
    // 65 with sevenths. Sorting matters to callers that arpeggiate or strum upwards.
    std::vector<int> chordNotes(const Chord &chord, int low) const
    {
        const int root = m_recipe.keyRoot + chord.root;
        std::vector<int> notes = {foldInto(root, low), foldInto(root + (chord.minor ? 3 : 4), low),
                                  foldInto(root + 7, low)};
        // Minor chords get a minor seventh, and so does a major chord on the fifth degree (root
        // 7), making it a dominant. Other major chords get a major seventh.
        if (m_style.sevenths)
            notes.push_back(foldInto(root + (chord.minor ? 10 : (chord.root == 7 ? 10 : 11)), low));
        std::sort(notes.begin(), notes.end());
        return notes;
    }

    // Keeps bass roots in 33 to 44, about 55 to 104 Hz.
    int bassNote(const Chord &chord) const { return foldInto(m_recipe.keyRoot + chord.root, 33); }

    void renderLeadIn()
    {
        // Below 50 ms there is no room for a swell. Otherwise the attack lasts the whole lead-in,
        // so it peaks at the downbeat and releases as the pad rises.
        if (m_leadIn < 0.05)
            return;
        // The first chord swells in, so the first downbeat lands on a sounding pad.
        for (const int note : chordNotes(chordAt(0), 55))
            addTone(0, m_leadIn, note, 0.35 * m_style.pad, 0, m_style.padBright, 0, 0, m_leadIn,
                    0.05, false);
    }

    // Layers one bar from its section and chord. Beats are counted from 0, so 1 and 3 are the
    // backbeats. Kick and pad play in every section.
    void renderBar(int bar)
    {
        const Part part = partOf(bar);
        const Chord chord = chordAt(bar);
        const double start = barStart(bar);

        // Kick on every beat: the steady pulse that transitions line up with.
        for (int beat = 0; beat < 4; ++beat) {
            // The reductions multiply: a jazz-hop kick on beat 1 is 0.85 * 0.92 * 0.85, about
            // 0.66, and a break takes a further fifth off.
            double gain = m_style.kick * (beat == 0 ? 1.0 : 0.92);
            if (m_style.softBackbeatKick && (beat == 1 || beat == 3))
                gain *= 0.85;
            if (part == Part::Break)
                gain *= 0.8;
            addSample(m_kick, start + beat * m_beat, gain, 0);
        }
        if (part != Part::Intro && part != Part::Break) {
            for (const int beat : {1, 3}) {
                if (m_style.snare > 0)
                    addSample(m_snare, start + beat * m_beat, m_style.snare, 0.05);
                if (m_style.clap > 0)
                    addSample(m_clap, start + beat * m_beat, m_style.clap, -0.05);
            }
            if (m_style.rim > 0) {
                for (const int sixteenth : {0, 3, 6, 10, 13})
                    addSample(m_rim, slotTime(bar, sixteenth),
                              m_style.rim * (sixteenth == 0 ? 1.0 : 0.8), 0.3);
            }
        }
        if (part != Part::Break)
            renderHats(bar);

        // The bass leaves for the last two bars, so the outro thins out; when the outro is only
        // two bars long, it has no bass at all.
        if (part != Part::Intro && !(part == Part::Outro && bar >= m_bars - 2))
            renderBass(bar, chord);

        // Pad: one chord per span, started on the span's first bar.
        if (bar % m_style.barsPerChord == 0) {
            // Shortens the last span if the bars run out: with 29 bars and two per chord, bar 28
            // gets a span of 1.
            const int span = std::min(m_style.barsPerChord, m_bars - bar);
            const double gain = m_style.pad * (part == Part::Break ? 1.3 : 1.0);
            int voice = 0;
            for (const int note : chordNotes(chord, 55)) {
                addPadNote(start, span * m_bar, note, gain * 0.5, voice % 2 == 0 ? -0.45 : 0.45);
                ++voice;
            }
        }

        if (part == Part::A || part == Part::B || part == Part::Break || part == Part::Outro)
            renderKeys(bar, chord);
        if (part == Part::B && m_style.lead > 0)
            renderLead(bar, chord);
    }

    void renderHats(int bar)
    {
        // Goes through slotTime(), so hats on the off-8ths follow the style's swing.
        const auto hit = [&](int sixteenth, double gain, bool open) {
            addSample(open ? m_hatOpen : m_hatClosed, slotTime(bar, sixteenth), gain, 0.35);
        };
        switch (m_style.hatPattern) {
        case 0:
            for (int beat = 0; beat < 4; ++beat)
                hit(beat * 4 + 2, m_style.hatOpen > 0 ? m_style.hatOpen : m_style.hatClosed,
                    m_style.hatOpen > 0);
            break;
        case 1:
            for (int eighth = 0; eighth < 8; ++eighth)
                hit(eighth * 2, m_style.hatClosed * (eighth % 2 == 1 ? 1.0 : 0.6), false);
            break;
        case 2:
            for (int sixteenth = 0; sixteenth < 16; ++sixteenth)
                hit(sixteenth, m_style.hatClosed * (sixteenth % 4 == 2 ? 1.0 : 0.55), false);
            // The open hat is added on top of the closed hit already placed at 14, as a lift into
            // the next bar.
            if (m_style.hatOpen > 0)
                hit(14, m_style.hatOpen, true);
            break;
        default:
            hit(6, m_style.hatClosed, false);
            hit(14, m_style.hatClosed, false);
            break;
        }
    }

    void renderBass(int bar, const Chord &chord)
    {
        const int root = bassNote(chord);
        const double gain = m_style.bass;
        // Times come straight from the bar start, so the bass ignores swing. Lengths stop short of
        // the next note: at 120 BPM, 0.9 beats plus the 30 ms release is 0.48 s of a 0.5 s beat.
        const auto note = [&](double beatOffset, double beats, int midi) {
            // A soft 20 ms attack: the kick, not the bass, marks the beat.
            addTone(barStart(bar) + beatOffset * m_beat, beats * m_beat, midi, gain, 0, 0.35, 0.1,
                    1.5, 0.02, 0.03, false);
        };
        switch (m_style.bassPattern) {
        case 0:
            for (int beat = 0; beat < 4; ++beat)
                note(beat, 0.9, root);
            break;
        case 1:
            for (int beat = 0; beat < 4; ++beat)
                note(beat + 0.5, 0.4, root);
            break;
        case 2:
            for (int eighth = 0; eighth < 8; ++eighth)
                note(eighth * 0.5, 0.42, root + (eighth % 2 == 1 ? 12 : 0));
            break;
        case 3: note(0, 3.8, root); break;
        default:
            note(0, 1.4, root);
            // The fifth above the root is not folded again, so it can go past the usual bass
            // octave, up to 51.
            note(1.5, 0.45, root + 7);
            note(2, 0.9, root);
            note(3.5, 0.45, root + 7);
            break;
        }
    }

    // Voices the chord from 62, seven semitones above the pad's lower limit, and sends every note
    // to the echo. If the pattern's instrument is at level zero it returns early, without using
    // any random draws.
    void renderKeys(int bar, const Chord &chord)
    {
        const std::vector<int> notes = chordNotes(chord, 62);
        switch (m_style.keysPattern) {
        case 0:
            if (m_style.keys <= 0)
                return;
            for (int eighth = 0; eighth < 8; ++eighth) {
                // With four notes the second half repeats the first an octave up. With three the
                // index keeps cycling, so the eight steps use notes 0, 1, 2, 0, then 1, 2, 0, 1 an
                // octave higher.
                const int midi = notes[static_cast<std::size_t>(eighth) % notes.size()]
                                 + (eighth >= 4 ? 12 : 0);
                addTone(slotTime(bar, eighth * 2), 0.2, midi, m_style.keys * 0.45, -0.3, 0.3, 0.05,
                        3.5, 0.003, 0.25, true);
            }
            break;
        case 1:
            if (m_style.keys <= 0)
                return;
            // The 8ths after beats 1, 3 and 4, counting from 1; all three are swung.
            for (const int sixteenth : {2, 10, 14}) {
                for (const int midi : notes)
                    addTone(slotTime(bar, sixteenth), 0.12, midi, m_style.keys * 0.25, -0.2, 0.3,
                            0.05, 6, 0.003, 0.08, true);
            }
            break;
        default:
            if (m_style.pluck <= 0)
                return;
            for (const int sixteenth : {0, 3, 6, 10, 12}) {
                int voice = 0;
                for (const int midi : notes) {
                    // Each string starts 8 ms after the one below it, so four notes spread over 24
                    // ms like a strum.
                    addPluck(slotTime(bar, sixteenth) + voice * 0.008, midi, m_style.pluck * 0.35,
                             -0.25);
                    ++voice;
                }
            }
            break;
        }
    }

    // Plays one half of the motif per bar, moving it by scale steps to suit the chord.
    void renderLead(int bar, const Chord &chord)
    {
        // A two-bar motif, made once and moved with the chords.
        if (m_motif.empty()) {
            int degree = m_random.below(5);
            for (int slot = 0; slot < 16; ++slot) {
                if (m_random.uniform() < 0.45) {
                    // Moves at most two scale steps from the last note and stays in 0 to 7, so the
                    // line has no wide leaps.
                    degree = std::clamp(degree + m_random.below(5) - 2, 0, 7);
                    m_motif.push_back({slot, degree});
                }
            }
            // An empty motif would be silent and would be drawn again on each lead bar.
            if (m_motif.empty())
                m_motif.push_back({0, 2});
        }
        static constexpr std::array<int, 5> majorPentatonic = {0, 2, 4, 7, 9};
        static constexpr std::array<int, 5> minorPentatonic = {0, 3, 5, 7, 10};
        const auto &scale = m_recipe.minor ? minorPentatonic : majorPentatonic;
        const int half = bar % 2;
        // Chords on roots 5 to 8 lift the motif by one pentatonic step.
        const int shift = chord.root >= 5 && chord.root <= 8 ? 1 : 0;
        for (std::size_t i = 0; i < m_motif.size(); ++i) {
            const auto [slot, degree] = m_motif[i];
            if (slot / 8 != half)
                continue;
            const int nextSlot = i + 1 < m_motif.size() ? m_motif[i + 1].first : 16;
            // A note lasts until the next one, but never more than three 8ths. The last note
            // measures up to slot 16, the end of the motif.
            const int length = std::clamp(nextSlot - slot, 1, 3);
            const int d = degree + shift;
            const int midi = 67 + m_recipe.keyRoot % 12 + scale[static_cast<std::size_t>(d % 5)]
                             + 12 * (d / 5);
            // foldInto() removes every octave, so the upper one is put back for d of 5 or more.
            // With keyRoot 0 in major, d = 6 gives 81, folds to 69 and ends at 81 again.
            addTone(slotTime(bar, (slot % 8) * 2), length * m_beat / 2 * 0.9,
                    foldInto(midi, 67) + (d >= 5 ? 12 : 0), m_style.lead * 0.5, 0.2, 0.2, 0.11, 1.2,
                    0.01, 0.08, true, 0.004);
        }
    }

    // Relies on the 0.6 bar tail set in the constructor. Even at 220 BPM, where the tail is about
    // 0.65 s, the 0.05 s hold plus the release of 0.9 tails fits in.
    void renderEnding()
    {
        // A last downbeat with the home chord rings out in the tail.
        const double end = barStart(m_bars);
        addSample(m_kick, end, m_style.kick, 0);
        for (const int note : chordNotes(m_loop[0], 55))
            addTone(end, 0.05, note, m_style.pad * 0.6, 0, m_style.padBright, 0.05, 3.0, 0.005,
                    m_tail * 0.9, false);
    }

    void applyDelay()
    {
        // Ping-pong echo of keys and lead, three 16ths long; ring buffers keep memory small.
        const auto delay = std::max<std::size_t>(1,
                                                 static_cast<std::size_t>(0.75 * m_beat * m_rate));
        std::vector<float> echoLeft(delay, 0.0f);
        std::vector<float> echoRight(delay, 0.0f);
        std::size_t slot = 0;
        for (std::size_t i = 0; i < m_left.size(); ++i) {
            // The slot holds the echoes written one delay ago.
            const float input = i >= delay ? m_send[i - delay] : 0.0f;
            // The channels feed each other, so both values are worked out before either slot is
            // overwritten. An input of 1 returns on the left at 0.35, then on the right at about
            // 0.16, then on the left at about 0.07, each one delay later.
            const float left = 0.35f * input + 0.45f * echoRight[slot];
            const float right = 0.45f * echoLeft[slot];
            echoLeft[slot] = left;
            echoRight[slot] = right;
            m_left[i] += left;
            m_right[i] += right;
            slot = slot + 1 == delay ? 0 : slot + 1;
        }
    }

    double rmsDb(std::size_t from, std::size_t to) const
    {
        double sum = 0;
        for (std::size_t i = from; i < to; ++i)
            sum += static_cast<double>(m_left[i]) * m_left[i]
                   + static_cast<double>(m_right[i]) * m_right[i];
        // Averages over both channels, hence the factor 2, and an empty range divides by 1. The
        // floor of 1e-12 turns silence into -120 dB instead of the logarithm of zero.
        const double mean = sum / std::max<std::size_t>(1, 2 * (to - from));
        return 10 * std::log10(std::max(mean, 1e-12));
    }

    // Levels the music to the recipe's loudness, then rounds off peaks and the end.
    double master()
    {
        // Measures the bars only, so the quiet lead-in and the tail do not push the gain up.
        const std::size_t from = frameAt(m_leadIn);
        const std::size_t to = std::min(m_left.size(), frameAt(barStart(m_bars)));
        // A decibel difference becomes a linear factor: a target of -14 against a measured -8
        // gives about 0.5.
        const double gain = std::pow(10.0, (m_recipe.loudnessDb - rmsDb(from, to)) / 20);
        const auto limit = [](float x) {
            constexpr float knee = 0.8f;
            const float magnitude = std::fabs(x);
            if (magnitude <= knee)
                return x;
            // Bends smoothly from 0.8 towards 1, with no kink at the knee: 1.2 becomes about
            // 0.993. Samples at or below the knee pass unchanged.
            const float shaped = knee + (1 - knee) * std::tanh((magnitude - knee) / (1 - knee));
            return x < 0 ? -shaped : shaped;
        };
        const std::size_t fade = static_cast<std::size_t>(0.3 * m_rate);
        for (std::size_t i = 0; i < m_left.size(); ++i) {
            float l = limit(static_cast<float>(m_left[i] * gain));
            float r = limit(static_cast<float>(m_right[i] * gain));
            // A straight fade over the last 0.3 s, down to 1 / fade on the final frame. It lies
            // within the tail, so it does not affect the level measured below.
            if (i + fade > m_left.size()) {
                const auto f = static_cast<float>(m_left.size() - i) / static_cast<float>(fade);
                l *= f;
                r *= f;
            }
            m_left[i] = l;
            m_right[i] = r;
        }
        // Measured again because the limiter takes energy from the peaks, so the level reported
        // can be below the one asked for.
        return rmsDb(from, to);
    }

    const TrackRecipe &m_recipe;
    const Style &m_style;
    int m_rate;
    // The single source of chance; it must be initialised before the constructor body draws the
    // chord loop.
    SeededRandom m_random;
    double m_beat = 0.5;
    double m_bar = 2;
    double m_leadIn = 0;
    double m_tail = 1;
    int m_bars = 0;
    std::array<Chord, 4> m_loop{};
    std::vector<float> &m_left;
    std::vector<float> &m_right;
    // Mono sum of the notes that should echo. It is the caller's scratch buffer and still holds
    // this data afterwards.
    std::vector<float> &m_send;
    SynthesizedTrack &m_track;
    std::vector<float> m_kick, m_snare, m_clap, m_hatClosed, m_hatOpen, m_rim;
    // Pairs of 8th-note slot (0 to 15) and scale degree, in rising slot order, which the note
    // lengths in renderLead() depend on.
    std::vector<std::pair<int, int>> m_motif;
};

} // namespace

// Style indices run from 0 to one less than this; the Renderer clamps values outside that range to
// the nearest valid one.
int styleCount()
{
    return static_cast<int>(kStyles.size());
}

SynthesizedTrack synthesizeTrack(const TrackRecipe &recipe, int sampleRate)
{
    SynthesizedTrack track;
    std::vector<float> scratch;
    synthesizeTrack(recipe, track, scratch, sampleRate);
    return track;
}

// For callers making many tracks: the same track and scratch can be passed again, and their old
// contents are replaced. The scratch must not be one of the track's own channels, because all
// three are written separately.
void synthesizeTrack(const TrackRecipe &recipe, SynthesizedTrack &track,
                     std::vector<float> &scratch, int sampleRate)
{
    Renderer(recipe, sampleRate, track, scratch).render();
}

} // namespace orvanta::demo

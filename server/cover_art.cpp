/*
 * Paints a square picture from a seed and a hue, computing each pixel on its own from a few random
 * parameters. draw first takes all its parameters from one Random, then lays a gradient and one
 * motif over every pixel, with colour channels as doubles from 0 to 1 until they are written as
 * bytes. png passes the same pixels to the encoder.
 */
#include "cover_art.h"

#include "media_codec.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace orvanta::demo {

namespace {

struct Colour
{
    double r, g, b;
};

// Converts hue in degrees, with saturation and value from 0 to 1, to RGB.
Colour fromHsv(double hue, double saturation, double value)
{
    // fmod keeps the sign, so 360 is added before the second fmod: -30 becomes 330.
    hue = std::fmod(std::fmod(hue, 360.0) + 360.0, 360.0);
    const double c = value * saturation;
    const double x = c * (1 - std::fabs(std::fmod(hue / 60.0, 2.0) - 1));
    const double m = value - c;
    Colour out{0, 0, 0};
    // Each case covers 60 degrees of the colour wheel. Hue 90 gives 1.5, so x is half of c and
    // case 1 yields (x, c, 0), a yellowish green.
    switch (static_cast<int>(hue / 60.0)) {
    case 0: out = {c, x, 0}; break;
    case 1: out = {x, c, 0}; break;
    case 2: out = {0, c, x}; break;
    case 3: out = {0, x, c}; break;
    case 4: out = {x, 0, c}; break;
    default: out = {c, 0, x}; break;
    }
    return {out.r + m, out.g + m, out.b + m};
}

Colour mix(const Colour &a, const Colour &b, double t)
{
    // Clamping lets callers pass a blend factor outside 0 to 1, as the gradient in draw may do.
    t = std::clamp(t, 0.0, 1.0);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Rises from 0 at edge0 to 1 at edge1 with flat ends, which softens the motif borders. The edges
// must differ, or the division is by zero.
double smoothstep(double edge0, double edge1, double x)
{
    const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// A small SplitMix64 generator. Its integer arithmetic is fully specified, whereas the results of
// the standard distributions may differ between libraries.
class Random
{
public:
    explicit Random(std::uint64_t seed)
        : m_state(seed ^ 0x9E3779B97F4A7C15ull)
    {
    }
    double uniform()
    {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        // The top 53 bits fill a double's precision, and the factor is 2^-53, so the result is at
        // least 0 and below 1.
        return static_cast<double>(z >> 11) * (1.0 / 9007199254740992.0);
    }

private:
    std::uint64_t m_state;
};

} // namespace

std::vector<std::uint8_t> CoverArt::draw(std::uint64_t seed, double hue)
{
    Random random(seed);
    // The first hue stays within 20 degrees of the requested one; the second lies 30 to 120
    // degrees beyond the first.
    const double hueA = hue + (random.uniform() - 0.5) * 40;
    const double hueB = hueA + 30 + random.uniform() * 90;
    const Colour dark = fromHsv(hueA, 0.7, 0.22 + random.uniform() * 0.15);
    const Colour bright = fromHsv(hueB, 0.55 + random.uniform() * 0.3,
                                  0.75 + random.uniform() * 0.2);
    const Colour accent = fromHsv(hueB + 150, 0.5, 0.95);
    // uniform() stays below 1, so truncation gives 0 to 3.
    const int motif = static_cast<int>(random.uniform() * 4);
    const double angle = random.uniform() * 6.283;
    const double cx = 0.3 + random.uniform() * 0.4;
    const double cy = 0.3 + random.uniform() * 0.4;
    const double frequency = 6 + random.uniform() * 10;
    // The circles are drawn from the generator for every motif, though only one motif uses them.
    std::array<std::array<double, 3>, 5> circles{};
    for (auto &circle : circles)
        circle = {random.uniform(), random.uniform(), 0.08 + random.uniform() * 0.25};

    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kSize) * kSize * 3);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            // Samples at pixel centres, in coordinates from 0 to 1.
            const double u = (x + 0.5) / kSize;
            const double v = (y + 0.5) / kSize;
            const double along = u * std::cos(angle) + v * std::sin(angle);
            Colour colour = mix(dark, bright, 0.5 + 0.6 * (along - 0.5));
            switch (motif) {
            case 0: { // rings
                const double r = std::hypot(u - cx, v - cy);
                const double ring = 0.5 + 0.5 * std::sin(r * frequency * 6.283);
                // The second factor fades the rings out between radius 0.35 and 0.7.
                colour = mix(colour, accent,
                             0.25 * smoothstep(0.6, 0.9, ring) * (1 - smoothstep(0.35, 0.7, r)));
                break;
            }
            case 1: { // stripes
                const double stripe = 0.5
                                      + 0.5
                                            * std::sin((u * std::sin(angle) - v * std::cos(angle))
                                                       * frequency * 3.14);
                colour = mix(colour, dark, 0.35 * smoothstep(0.4, 0.6, stripe));
                break;
            }
            case 2: { // circles
                for (const auto &circle : circles) {
                    const double r = std::hypot(u - circle[0], v - circle[1]);
                    // The rim is blended over 0.02 of the width, about 5 pixels. Overlapping
                    // circles build up more accent.
                    colour = mix(colour, accent,
                                 0.35 * (1 - smoothstep(circle[2] - 0.01, circle[2] + 0.01, r)));
                }
                break;
            }
            default: { // waves
                // v grows downwards, so wave is positive below the curve: the accent marks a thin
                // line on it, and the area beneath darkens gradually.
                const double wave = v - 0.5 - 0.12 * std::sin(u * frequency + angle);
                colour = mix(colour, accent, 0.3 * (1 - smoothstep(0.0, 0.02, std::fabs(wave))));
                colour = mix(colour, dark, 0.3 * smoothstep(0.0, 0.4, wave));
                break;
            }
            }
            // Rows are stored top to bottom, three bytes per pixel: x = 3, y = 2 starts at (2 *
            // 256 + 3) * 3 = 1545.
            const std::size_t at =
                (static_cast<std::size_t>(y) * kSize + static_cast<std::size_t>(x)) * 3;
            rgb[at] = static_cast<std::uint8_t>(std::lround(std::clamp(colour.r, 0.0, 1.0) * 255));
            rgb[at + 1] = static_cast<std::uint8_t>(
                std::lround(std::clamp(colour.g, 0.0, 1.0) * 255));
            rgb[at + 2] = static_cast<std::uint8_t>(
                std::lround(std::clamp(colour.b, 0.0, 1.0) * 255));
        }
    }
    return rgb;
}

std::vector<std::uint8_t> CoverArt::png(std::uint64_t seed, double hue)
{
    return MediaCodec::encodePng(draw(seed, hue), kSize, kSize);
}

} // namespace orvanta::demo

#pragma once

#include <cstdint>
#include <vector>

namespace orvanta::demo {

// Abstract square cover pictures: a two-colour gradient with one of a few motifs
// (rings, stripes, circles, waves). Colours lean towards `hue` (degrees).
class CoverArt
{
public:
    static constexpr int kSize = 256;

    // RGB24 pixels, kSize x kSize, deterministic for (seed, hue).
    static std::vector<std::uint8_t> draw(std::uint64_t seed, double hue);

    // The same as PNG bytes.
    static std::vector<std::uint8_t> png(std::uint64_t seed, double hue);
};

} // namespace orvanta::demo

#pragma once

#include <cstdint>

namespace orvanta::demo {

// A small deterministic generator (splitmix64): the same seed gives the same library on every
// machine, so generated tracks, names and covers are stable between starts.
class SeededRandom
{
public:
    explicit SeededRandom(std::uint64_t seed)
        : m_state(seed)
    {
    }

    std::uint64_t next()
    {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    // Uniform in [-1, 1).
    float noise() { return static_cast<float>(uniform() * 2 - 1); }
    // Uniform in [0, n).
    template<typename Int>
    Int below(Int n)
    {
        return static_cast<Int>(next() % static_cast<std::uint64_t>(n));
    }

private:
    std::uint64_t m_state;
};

} // namespace orvanta::demo

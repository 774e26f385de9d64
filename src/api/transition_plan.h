#pragma once

#include <nlohmann/json.hpp>

#include <optional>

namespace orvanta {

// One server-planned blend between two tracks. Times are in seconds.
struct TransitionPlan
{
    double startAt = 0;      // position in the outgoing track where the blend starts
    double crossfadeSec = 0; // overlap length
    double nextStartAt = 0;  // position in the incoming track where it starts
    double playbackRate = 1; // incoming speed during the overlap
    double gain = 1;         // incoming loudness factor during the overlap, at most 1

    // The plan under "transition", or nothing when it is null, absent or malformed.
    static std::optional<TransitionPlan> fromAnswer(const nlohmann::json &answer);
};

} // namespace orvanta

/*
 * Reads a blend plan out of a JSON answer, returning nothing instead of throwing when the shape is
 * wrong.
 */
#include "api/transition_plan.h"

#include <algorithm>

namespace orvanta {

std::optional<TransitionPlan> TransitionPlan::fromAnswer(const nlohmann::json &answer)
{
    if (!answer.is_object())
        return std::nullopt;
    const auto it = answer.find("transition");
    if (it == answer.end() || !it->is_object())
        return std::nullopt;

    bool wellFormed = true;
    // Absent or null gives the fallback; another non-number clears wellFormed, which is tested
    // once after all the reads and discards the whole plan.
    auto number = [&](const char *key, double fallback) {
        const auto member = it->find(key);
        if (member == it->end() || member->is_null())
            return fallback;
        if (!member->is_number()) {
            wellFormed = false;
            return fallback;
        }
        return member->get<double>();
    };
    TransitionPlan plan;
    plan.startAt = number("start_at", 0);
    plan.crossfadeSec = number("crossfade_sec", 0);
    plan.nextStartAt = number("next_start_at", 0);
    plan.playbackRate = number("playback_rate", 1);
    // Caps the factor at 1: 1.4 becomes 1, 0.7 stays.
    plan.gain = std::min(number("gain", 1), 1.0);
    if (!wellFormed)
        return std::nullopt;
    return plan;
}

} // namespace orvanta

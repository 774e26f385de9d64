#pragma once

#include "crypto.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta::demo {

// RFC 6238 time-based one-time codes: HMAC-SHA1, 30-second steps, 6 digits.
class Totp
{
public:
    static constexpr std::int64_t kStepSeconds = 30;
    static constexpr int kDigits = 6;

    // RFC 4226 code for one counter value, zero-padded to `digits`.
    static std::string code(const Bytes &secret, std::uint64_t counter, int digits = kDigits);
    static std::uint64_t stepAt(std::int64_t unixSeconds);

    // The step whose code equals `code` within one step of `unixSeconds`, checked
    // without early exit; nullopt when none matches or the code is not 6 digits.
    static std::optional<std::uint64_t> matchingStep(const Bytes &secret, std::string_view code,
                                                     std::int64_t unixSeconds);
};

} // namespace orvanta::demo

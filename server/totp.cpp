/*
 * Turns a shared secret and a time step into a short decimal code, and finds which nearby step a
 * submitted code belongs to. Checking recomputes the codes through the same function that
 * generates them, so nothing is stored here.
 */
#include "totp.h"

namespace orvanta::demo {

std::string Totp::code(const Bytes &secret, std::uint64_t counter, int digits)
{
    // The counter is hashed as eight bytes, most significant first, so the loop fills from the
    // end.
    Bytes message(8);
    for (int i = 7; i >= 0; --i) {
        message[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(counter & 0xFF);
        counter >>= 8;
    }
    const Bytes mac = hmacSha1(secret, message);
    // The offset is 0..15, so the last read is at most byte 18 of SHA-1's 20. Masking the first
    // byte keeps the value to 31 bits.
    const std::size_t offset = mac.back() & 0x0F;
    const std::uint32_t binary = (static_cast<std::uint32_t>(mac[offset] & 0x7F) << 24)
                                 | (static_cast<std::uint32_t>(mac[offset + 1]) << 16)
                                 | (static_cast<std::uint32_t>(mac[offset + 2]) << 8)
                                 | static_cast<std::uint32_t>(mac[offset + 3]);
    // A 32-bit modulus holds powers of ten up to 9 digits.
    std::uint32_t modulus = 1;
    for (int i = 0; i < digits; ++i)
        modulus *= 10;
    std::string text = std::to_string(binary % modulus);
    if (text.size() < static_cast<std::size_t>(digits))
        text.insert(0, static_cast<std::size_t>(digits) - text.size(), '0');
    return text;
}

std::uint64_t Totp::stepAt(std::int64_t unixSeconds)
{
    return unixSeconds <= 0 ? 0 : static_cast<std::uint64_t>(unixSeconds / kStepSeconds);
}

std::optional<std::uint64_t> Totp::matchingStep(const Bytes &secret, std::string_view code,
                                                std::int64_t unixSeconds)
{
    if (code.size() != static_cast<std::size_t>(kDigits))
        return std::nullopt;
    for (const char c : code) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    const std::uint64_t now = stepAt(unixSeconds);
    // Starting at 0 when now is 0 avoids unsigned wrap-around.
    std::optional<std::uint64_t> found;
    // Clock drift of one step either way; every candidate is compared.
    for (std::uint64_t step = now > 0 ? now - 1 : 0; step <= now + 1; ++step) {
        // The comparison stands first so that it runs even after a match; the earliest matching
        // step is kept.
        if (constantTimeEquals(Totp::code(secret, step), code) && !found)
            found = step;
    }
    return found;
}

} // namespace orvanta::demo

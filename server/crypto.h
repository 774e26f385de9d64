#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::demo {

using Bytes = std::vector<std::uint8_t>;

// Cryptographically secure random bytes (OpenSSL's RAND_bytes); throws when the
// generator fails, never falls back to a weaker source.
Bytes randomBytes(std::size_t count);

std::string sha256Hex(std::string_view data);
Bytes hmacSha1(const Bytes &key, const Bytes &message);

// RFC 4648 base32 (upper case, no padding) and base64url (no padding).
std::string base32Encoded(const Bytes &data);
std::optional<Bytes> base32Decoded(std::string_view text);
std::string base64UrlEncoded(const Bytes &data);
std::optional<Bytes> base64UrlDecoded(std::string_view text);

bool constantTimeEquals(std::string_view a, std::string_view b);

// Salted scrypt (N = 2^15, r = 8, p = 1), stored as
// "scrypt$<log2 N>$<r>$<p>$<salt>$<key>" so that the cost can change later.
std::string hashPassword(std::string_view password);
bool verifyPassword(std::string_view password, std::string_view stored);

// A new session token: 256 random bits as base64url text.
std::string newSessionToken();

} // namespace orvanta::demo

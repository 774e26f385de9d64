/*
 * Wraps OpenSSL for random bytes, hashing and password storage, and adds the text encodings that
 * go with them. hashPassword packs the scrypt settings, salt and key into one "$"-separated
 * string, and verifyPassword reads them back to derive a comparable key. Malformed input yields
 * nullopt or false, while failures of the library while producing random bytes, digests or new
 * password hashes throw.
 */
#include "crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <charconv>
#include <stdexcept>

namespace orvanta::demo {

namespace {
constexpr std::string_view kBase32Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::string_view kBase64UrlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The cost is given as a power of two: 2^15 = 32768. With r = 8, scrypt needs about 128 * 32768 *
// 8 bytes, or 32 MiB, well under kScryptMaxMemory.
constexpr unsigned kScryptLog2N = 15;
constexpr unsigned kScryptR = 8;
constexpr unsigned kScryptP = 1;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kKeyBytes = 32;
constexpr std::uint64_t kScryptMaxMemory = 256ull * 1024 * 1024;

std::optional<Bytes> scrypt(std::string_view password, const Bytes &salt, unsigned log2N,
                            unsigned r, unsigned p, std::size_t keyBytes)
{
    // These values can come from a stored string, so they are bounded before the shift and the
    // allocation. A key length of 0 must be refused, since an empty key would compare equal to any
    // other empty key.
    if (log2N < 10 || log2N > 20 || r == 0 || r > 32 || p == 0 || p > 16 || keyBytes == 0
        || keyBytes > 128)
        return std::nullopt;
    Bytes key(keyBytes);
    // Settings inside the bounds can still need more than kScryptMaxMemory; the call then fails
    // and the result is nullopt.
    if (EVP_PBE_scrypt(password.data(), password.size(), salt.data(), salt.size(),
                       std::uint64_t{1} << log2N, r, p, kScryptMaxMemory, key.data(), key.size())
        != 1)
        return std::nullopt;
    return key;
}

std::optional<unsigned> parseUnsigned(std::string_view text)
{
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number: "", "-1", "15x" and values too large for unsigned are all
    // rejected.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}
} // namespace

Bytes randomBytes(std::size_t count)
{
    Bytes out(count);
    // The return value is checked so that a failed generator never passes off the zero-filled
    // buffer as random.
    if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1)
        throw std::runtime_error("random generator failed");
    return out;
}

std::string sha256Hex(std::string_view data)
{
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("sha256 failed");
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) {
        // The high half of the byte comes first, so 0x3A is written as "3a".
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

Bytes hmacSha1(const Bytes &key, const Bytes &message)
{
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (!HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), message.data(), message.size(),
              out.data(), &length))
        throw std::runtime_error("hmac failed");
    // The buffer starts at the largest digest size and is cut to the actual one, 20 bytes for
    // SHA-1.
    out.resize(length);
    return out;
}

std::string base32Encoded(const Bytes &data)
{
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const auto byte : data) {
        buffer = (buffer << 8) | byte;
        bits += 8;
        // At most 4 bits wait here between bytes, so the 32-bit buffer suffices; bits already
        // written simply shift out at the top.
        while (bits >= 5) {
            out.push_back(kBase32Alphabet[(buffer >> (bits - 5)) & 31]);
            bits -= 5;
        }
    }
    // Leftover bits are padded with zeros on the right, and no "=" is added. The byte 0xFF gives
    // 31 and then binary 11100 = 28, so "74".
    if (bits > 0)
        out.push_back(kBase32Alphabet[(buffer << (5 - bits)) & 31]);
    return out;
}

std::optional<Bytes> base32Decoded(std::string_view text)
{
    Bytes out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        // Padding and spaces are skipped wherever they occur, and lower case is accepted below, so
        // keys typed in groups still decode.
        if (c == '=' || c == ' ')
            continue;
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
        const auto index = kBase32Alphabet.find(c);
        if (index == std::string_view::npos)
            return std::nullopt;
        buffer = (buffer << 5) | static_cast<std::uint32_t>(index);
        bits += 5;
        if (bits >= 8) {
            out.push_back(static_cast<std::uint8_t>((buffer >> (bits - 8)) & 0xFF));
            bits -= 8;
        }
    }
    // Fewer than 8 remaining bits are dropped: "74" holds 10 bits and gives the single byte 0xFF.
    return out;
}

std::string base64UrlEncoded(const Bytes &data)
{
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const auto byte : data) {
        buffer = (buffer << 8) | byte;
        bits += 8;
        // The same scheme with 6-bit groups: 0xFF gives 63 and then binary 110000 = 48, so "_w".
        while (bits >= 6) {
            out.push_back(kBase64UrlAlphabet[(buffer >> (bits - 6)) & 63]);
            bits -= 6;
        }
    }
    if (bits > 0)
        out.push_back(kBase64UrlAlphabet[(buffer << (6 - bits)) & 63]);
    return out;
}

std::optional<Bytes> base64UrlDecoded(std::string_view text)
{
    Bytes out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const char c : text) {
        // Stricter than base32Decoded: "=" and spaces are outside the alphabet and make the whole
        // text invalid.
        const auto index = kBase64UrlAlphabet.find(c);
        if (index == std::string_view::npos)
            return std::nullopt;
        buffer = (buffer << 6) | static_cast<std::uint32_t>(index);
        bits += 6;
        if (bits >= 8) {
            out.push_back(static_cast<std::uint8_t>((buffer >> (bits - 8)) & 0xFF));
            bits -= 8;
        }
    }
    return out;
}

bool constantTimeEquals(std::string_view a, std::string_view b)
{
    // CRYPTO_memcmp needs equal lengths. Its running time does not depend on where the contents
    // differ.
    if (a.size() != b.size())
        return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string hashPassword(std::string_view password)
{
    // A fresh salt each time gives equal passwords different hashes.
    const Bytes salt = randomBytes(kSaltBytes);
    const auto key = scrypt(password, salt, kScryptLog2N, kScryptR, kScryptP, kKeyBytes);
    if (!key)
        throw std::runtime_error("password hashing failed");
    // The settings travel with the hash, so the constants can change while older hashes still
    // verify.
    return "scrypt$" + std::to_string(kScryptLog2N) + "$" + std::to_string(kScryptR) + "$"
           + std::to_string(kScryptP) + "$" + base64UrlEncoded(salt) + "$" + base64UrlEncoded(*key);
}

bool verifyPassword(std::string_view password, std::string_view stored)
{
    std::array<std::string_view, 6> parts;
    std::size_t count = 0;
    std::size_t start = 0;
    // Splits at "$" without copying; parts points into stored. Fewer than six fields fail the
    // check below.
    while (count < parts.size()) {
        const auto end = stored.find('$', start);
        parts[count++] = stored.substr(start, end == std::string_view::npos ? std::string_view::npos
                                                                            : end - start);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    if (count != parts.size() || parts[0] != "scrypt")
        return false;
    const auto log2N = parseUnsigned(parts[1]);
    const auto r = parseUnsigned(parts[2]);
    const auto p = parseUnsigned(parts[3]);
    const auto salt = base64UrlDecoded(parts[4]);
    const auto expected = base64UrlDecoded(parts[5]);
    if (!log2N || !r || !p || !salt || !expected)
        return false;
    // Derives with the stored settings and the stored key's length, so both keys have the same
    // size in the comparison below.
    const auto key = scrypt(password, *salt, *log2N, *r, *p, expected->size());
    if (!key)
        return false;
    return CRYPTO_memcmp(key->data(), expected->data(), key->size()) == 0;
}

std::string newSessionToken()
{
    // 32 bytes are 256 bits, which take 43 characters of 6 bits each.
    return base64UrlEncoded(randomBytes(32));
}

} // namespace orvanta::demo

#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta::demo {

class Database;

struct DeviceInfo
{
    std::string id;   // X-Device-ID, already checked
    std::string name; // X-Device-Name, percent-decoded and checked
};

// What a registration or sign-in came to; the routes turn it into a status.
struct AuthOutcome
{
    enum class Kind {
        SignedIn,     // token set
        BadInput,     // error set
        Taken,        // address already registered
        WrongLogin,   // unknown address or wrong password
        NeedsCode,    // two-factor account, no code sent
        WrongCode,    // two-factor account, code wrong or reused
        TooManyTries, // throttled
    };
    Kind kind = Kind::BadInput;
    std::string token;
    std::string error;
};

// Accounts, passwords, two-factor codes and sessions. Passwords are kept as salted
// scrypt hashes and session tokens only as SHA-256 hashes; neither is ever logged.
class AccountStore
{
public:
    static constexpr std::int64_t kSessionLifetimeSeconds = 30 * 24 * 3600;
    static constexpr int kMaxFailures = 10;
    static constexpr std::int64_t kFailureWindowSeconds = 15 * 60;

    explicit AccountStore(Database &database);

    AuthOutcome registerAccount(std::string_view email, std::string_view password,
                                const DeviceInfo &device, std::int64_t now);
    AuthOutcome signIn(std::string_view email, std::string_view password,
                       std::optional<std::string_view> code, const DeviceInfo &device,
                       std::int64_t now);

    // The user of a live (not revoked, not expired) token.
    std::optional<std::int64_t> userForToken(std::string_view token, std::int64_t now);
    // Revokes one token; false when it was not a live token.
    bool revoke(std::string_view token, std::int64_t now);
    // Revokes every token of a user; returns how many.
    int revokeAll(std::int64_t userId, std::int64_t now);

    // Creates the account or brings its password and TOTP secret (base32, or none)
    // in line with the given ones. Returns the user id.
    std::int64_t seedAccount(std::string_view email, std::string_view password,
                             const std::optional<std::string> &totpSecret, std::int64_t now);

    std::optional<std::int64_t> userIdForEmail(std::string_view email);

    // Normalised address (trimmed, ASCII lower case) when it looks like one.
    static std::optional<std::string> normalisedEmail(std::string_view email);

private:
    std::string issueToken(std::int64_t userId, const DeviceInfo &device, std::int64_t now);
    bool throttled(const std::string &email, std::int64_t now);
    void noteFailure(const std::string &email, std::int64_t now);
    void clearFailures(const std::string &email);

    const std::string &decoyHash();

    Database &m_database;
    // Checked for unknown addresses, so that timing does not tell them apart; made on
    // first use, which keeps start-up quick.
    std::once_flag m_decoyOnce;
    std::string m_decoyHash;

    struct Failures
    {
        int count = 0;
        std::int64_t windowStart = 0;
    };
    std::mutex m_failuresMutex;
    std::map<std::string, Failures, std::less<>> m_failures;
};

} // namespace orvanta::demo

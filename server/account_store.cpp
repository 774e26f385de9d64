/*
 * Keeps accounts and sessions in the database and counts failed sign-ins in memory, so those
 * counts are lost on restart. Addresses go through normalisedEmail before they reach a query or
 * the failure map, which makes one spelling the key everywhere. Sign-in checks the input, the
 * throttle, the password and then the code, and issues a token only when all of them pass. The
 * token itself goes to the caller while the sessions table gets its hash, so later lookups hash
 * what they are given. Times are seconds supplied by the caller as `now`.
 */
#include "account_store.h"

#include "crypto.h"
#include "database.h"
#include "text_util.h"
#include "totp.h"

namespace orvanta::demo {

namespace {
// As the client's registration form counts (UTF-16 code units), so that what it lets through
// is accepted here.
constexpr std::size_t kMinPassword = 6;
// Compared with size(), so this limit is in bytes: 512 Cyrillic letters at two bytes each fill it.
constexpr std::size_t kMaxPassword = 1024;

// Shared by unknown addresses and wrong passwords, so the reply does not tell which it was.
const char *const kWrongLogin = "Неверный e-mail или пароль";
const char *const kCodeRequired = "Введите код из приложения-аутентификатора";
const char *const kWrongCode = "Неверный код. Проверьте время на устройстве и введите новый код";
const char *const kTooManyTries = "Слишком много попыток входа. Попробуйте через 15 минут";
} // namespace

AccountStore::AccountStore(Database &database)
    : m_database(database)
{
}

// call_once lets simultaneous first sign-ins share one hash; after that the string never changes
// and can be read without a lock. It is made by the same hashPassword as real hashes, so checking
// it takes comparable work.
const std::string &AccountStore::decoyHash()
{
    std::call_once(m_decoyOnce,
                   [this] { m_decoyHash = hashPassword(base64UrlEncoded(randomBytes(16))); });
    return m_decoyHash;
}

std::optional<std::string> AccountStore::normalisedEmail(std::string_view email)
{
    std::string text = trimmed(email);
    if (text.empty() || text.size() > 254 || !isCleanUtf8(text))
        return std::nullopt;
    const auto at = text.find('@');
    // Exactly one @ with text on both sides: "a@b@c" fails because the first and last positions
    // differ, "a@" because nothing follows. The domain is therefore not empty when front() and
    // back() are called below.
    if (at == std::string::npos || at == 0 || at != text.rfind('@') || at + 1 >= text.size())
        return std::nullopt;
    const std::string_view domain = std::string_view(text).substr(at + 1);
    // Asks for a dot inside the domain, so "a@host", "a@.ru" and "a@b..ru" are all refused.
    if (domain.find('.') == std::string_view::npos || domain.front() == '.' || domain.back() == '.'
        || domain.find("..") != std::string_view::npos)
        return std::nullopt;
    for (char &c : text) {
        if (c == ' ' || c == '\t' || c == ',' || c == ';' || c == '<' || c == '>' || c == '"'
            || c == '\\')
            return std::nullopt;
        // Only ASCII letters are folded, 'A' (65) to 'a' (97). Other letters keep their case, so
        // addresses that differ in it are separate accounts.
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    }
    return text;
}

AuthOutcome AccountStore::registerAccount(std::string_view email, std::string_view password,
                                          const DeviceInfo &device, std::int64_t now)
{
    const auto address = normalisedEmail(email);
    if (!address)
        return {AuthOutcome::Kind::BadInput, {}, "Введите корректный e-mail"};
    if (password.size() > kMaxPassword || !isCleanUtf8(password))
        return {AuthOutcome::Kind::BadInput,
                {},
                "Пароль содержит недопустимые символы или слишком длинный"};
    // Counted in UTF-16 units, not bytes: a password of five Cyrillic letters is ten bytes long
    // but still too short.
    if (utf16Length(password) < kMinPassword)
        return {AuthOutcome::Kind::BadInput, {}, "Пароль должен быть не короче 6 символов"};

    // Hashing is slow: do it before taking the write lock.
    const std::string hash = hashPassword(password);
    // The lookup and the insert share one write, so two registrations of the same address cannot
    // both find it free.
    const auto userId = m_database.write([&](Connection &db) -> std::optional<std::int64_t> {
        auto existing = db.query("SELECT id FROM users WHERE email = ?", *address);
        if (existing.step())
            return std::nullopt;
        db.run("INSERT INTO users (email, password_hash, created_at) VALUES (?, ?, ?)", *address,
               hash, now);
        return db.lastInsertId();
    });
    if (!userId)
        return {AuthOutcome::Kind::Taken,
                {},
                "Этот e-mail уже зарегистрирован. Войдите или используйте другой"};
    return {AuthOutcome::Kind::SignedIn, issueToken(*userId, device, now), {}};
}

AuthOutcome AccountStore::signIn(std::string_view email, std::string_view password,
                                 std::optional<std::string_view> code, const DeviceInfo &device,
                                 std::int64_t now)
{
    const auto address = normalisedEmail(email);
    // A malformed address gets the same answer as a wrong password and is not noted as a failure.
    if (!address || password.empty() || password.size() > kMaxPassword)
        return {AuthOutcome::Kind::WrongLogin, {}, kWrongLogin};
    // Comes before the slow password check, so a throttled attempt costs no hashing. Even the
    // right password is refused until the window ends.
    if (throttled(*address, now))
        return {AuthOutcome::Kind::TooManyTries, {}, kTooManyTries};

    struct Account
    {
        std::int64_t id = 0;
        std::string passwordHash;
        std::optional<std::string> totpSecret;
        std::int64_t lastStep = 0;
    };
    const auto account = m_database.read([&](Connection &db) -> std::optional<Account> {
        auto row = db.query(
            "SELECT id, password_hash, totp_secret, totp_last_step FROM users WHERE email = ?",
            *address);
        if (!row.step())
            return std::nullopt;
        // Columns are read by their position in the SELECT above, so the two must change together.
        // A null totp_secret means the account signs in by password alone.
        return Account{row.integer(0), row.text(1), row.optionalText(2), row.integer(3)};
    });

    const bool passwordOk = verifyPassword(password, account ? account->passwordHash : decoyHash());
    // The account is tested as well as the password, because a match with the decoy hash must not
    // sign anyone in.
    if (!account || !passwordOk) {
        noteFailure(*address, now);
        return {AuthOutcome::Kind::WrongLogin, {}, kWrongLogin};
    }

    if (account->totpSecret) {
        // Reached only with the right password. A missing code is not noted as a failure, and
        // earlier failures stay counted.
        if (!code)
            return {AuthOutcome::Kind::NeedsCode, {}, kCodeRequired};
        // Codes may be typed in groups: "123 456" becomes "123456".
        std::string digits;
        for (const char c : *code) {
            if (c != ' ')
                digits.push_back(c);
        }
        const auto secret = base32Decoded(*account->totpSecret);
        // A stored secret that does not decode gives no step, so the attempt ends as a wrong code.
        const auto step = secret ? Totp::matchingStep(*secret, digits, now) : std::nullopt;
        // A code counts once: only a step after the last accepted one may sign in.
        const bool accepted = step && m_database.write([&](Connection &db) {
            // The comparison and the update are one statement, so two sign-ins with the same code
            // cannot both pass. With 100 stored, a code for step 100 or 99 changes no row, while
            // 101 changes one and is accepted.
            db.run("UPDATE users SET totp_last_step = ? WHERE id = ? AND totp_last_step < ?",
                   static_cast<std::int64_t>(*step), account->id, static_cast<std::int64_t>(*step));
            return db.changes() == 1;
        });
        if (!accepted) {
            noteFailure(*address, now);
            return {AuthOutcome::Kind::WrongCode, {}, kWrongCode};
        }
    }

    // Waits until the code has passed too; clearing after the password alone would reset the count
    // between wrong codes.
    clearFailures(*address);
    return {AuthOutcome::Kind::SignedIn, issueToken(account->id, device, now), {}};
}

// The returned string is the only copy of the token, since the row holds just its hash. Expiry is
// fixed here at now + 2,592,000 seconds, and userForToken does not extend it.
std::string AccountStore::issueToken(std::int64_t userId, const DeviceInfo &device,
                                     std::int64_t now)
{
    const std::string token = newSessionToken();
    m_database.write([&](Connection &db) {
        db.run("INSERT INTO sessions (token_hash, user_id, device_id, device_name, created_at, "
               "expires_at) "
               "VALUES (?, ?, ?, ?, ?, ?)",
               sha256Hex(token), userId, device.id, device.name, now,
               now + kSessionLifetimeSeconds);
    });
    return token;
}

std::optional<std::int64_t> AccountStore::userForToken(std::string_view token, std::int64_t now)
{
    // Bounds the input before it is hashed.
    if (token.empty() || token.size() > 256)
        return std::nullopt;
    // The comparison is strict, so a session is already dead in the second that equals expires_at.
    return m_database.read([&](Connection &db) -> std::optional<std::int64_t> {
        auto row = db.query("SELECT user_id FROM sessions WHERE token_hash = ? AND revoked_at IS "
                            "NULL AND expires_at > ?",
                            sha256Hex(token), now);
        if (!row.step())
            return std::nullopt;
        return row.integer(0);
    });
}

bool AccountStore::revoke(std::string_view token, std::int64_t now)
{
    if (token.empty() || token.size() > 256)
        return false;
    return m_database.write([&](Connection &db) {
        // The NULL condition keeps the first revocation time and makes a repeated call return
        // false.
        db.run("UPDATE sessions SET revoked_at = ? WHERE token_hash = ? AND revoked_at IS NULL",
               now, sha256Hex(token));
        return db.changes() == 1;
    });
}

int AccountStore::revokeAll(std::int64_t userId, std::int64_t now)
{
    return m_database.write([&](Connection &db) {
        // Sessions revoked earlier keep their time and are left out of the count.
        db.run("UPDATE sessions SET revoked_at = ? WHERE user_id = ? AND revoked_at IS NULL", now,
               userId);
        return db.changes();
    });
}

std::int64_t AccountStore::seedAccount(std::string_view email, std::string_view password,
                                       const std::optional<std::string> &totpSecret,
                                       std::int64_t now)
{
    const auto address = normalisedEmail(email);
    if (!address)
        throw std::invalid_argument("seed account needs an e-mail address");
    struct Existing
    {
        std::int64_t id;
        std::string hash;
    };
    // Ends before the hashing below, so the slow work runs inside neither the read nor the write.
    const auto existing = m_database.read([&](Connection &db) -> std::optional<Existing> {
        auto row = db.query("SELECT id, password_hash FROM users WHERE email = ?", *address);
        if (!row.step())
            return std::nullopt;
        return Existing{row.integer(0), row.text(1)};
    });
    // Rehash only when the password changed, so a restart stays quick.
    const bool keepHash = existing && verifyPassword(password, existing->hash);
    // keepHash is false for a new account as well as for a changed password, so both get a fresh
    // hash.
    const std::string hash = keepHash ? existing->hash : hashPassword(password);
    return m_database.write([&](Connection &db) {
        if (existing) {
            // The secret is written every time, so passing none turns two-factor sign-in off.
            // totp_last_step is left alone, which keeps accepted codes used up.
            db.run("UPDATE users SET password_hash = ?, totp_secret = ? WHERE id = ?", hash,
                   totpSecret, existing->id);
            // A changed password signs the user out everywhere; a change of the secret alone
            // leaves sessions running.
            if (!keepHash)
                db.run(
                    "UPDATE sessions SET revoked_at = ? WHERE user_id = ? AND revoked_at IS NULL",
                    now, existing->id);
            return existing->id;
        }
        db.run(
            "INSERT INTO users (email, password_hash, totp_secret, created_at) VALUES (?, ?, ?, ?)",
            *address, hash, totpSecret, now);
        return db.lastInsertId();
    });
}

// Gives no value for a malformed address as well as for an unknown one.
std::optional<std::int64_t> AccountStore::userIdForEmail(std::string_view email)
{
    const auto address = normalisedEmail(email);
    if (!address)
        return std::nullopt;
    return m_database.read([&](Connection &db) -> std::optional<std::int64_t> {
        auto row = db.query("SELECT id FROM users WHERE email = ?", *address);
        if (!row.step())
            return std::nullopt;
        return row.integer(0);
    });
}

bool AccountStore::throttled(const std::string &email, std::int64_t now)
{
    const std::lock_guard lock(m_failuresMutex);
    const auto found = m_failures.find(email);
    if (found == m_failures.end())
        return false;
    // The window is 900 seconds: after a first failure at 1000 the count still holds at 1899, and
    // at 1900 the entry is dropped.
    if (now - found->second.windowStart >= kFailureWindowSeconds) {
        m_failures.erase(found);
        return false;
    }
    // The tenth failure in a window fills it, so the next attempt is the first to be refused.
    return found->second.count >= kMaxFailures;
}

void AccountStore::noteFailure(const std::string &email, std::int64_t now)
{
    const std::lock_guard lock(m_failuresMutex);
    // Bounded: a flood of made-up addresses cannot grow the map without end.
    if (m_failures.size() > 10000)
        m_failures.clear();
    Failures &entry = m_failures[email];
    // A count of 0 marks an entry that operator[] has just created. The window runs from its first
    // failure and does not slide: failures at 1000 and 1800 share one that ends at 1900.
    if (entry.count == 0 || now - entry.windowStart >= kFailureWindowSeconds) {
        entry.count = 0;
        entry.windowStart = now;
    }
    ++entry.count;
}

void AccountStore::clearFailures(const std::string &email)
{
    const std::lock_guard lock(m_failuresMutex);
    m_failures.erase(email);
}

} // namespace orvanta::demo

// Accounts: registration, sign-in, two-factor codes, sessions and how secrets are kept.
#include "account_store.h"
#include "crypto.h"
#include "service_fixture.h"
#include "totp.h"

#include <QtTest>

#include <sqlite3.h>

#include <ctime>

using namespace orvanta::demo;
using namespace orvanta::demo::test;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

std::string body(const ordered_json &value)
{
    return value.dump();
}

// Every text of one column of the service's database; `parameter` is bound to "?".
QStringList columnTexts(const std::filesystem::path &dataDir, const char *sql,
                        const std::optional<std::string> &parameter = std::nullopt)
{
    QStringList out;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2((dataDir / "orvanta-demo.sqlite").c_str(), &db, SQLITE_OPEN_READONLY,
                        nullptr)
        != SQLITE_OK) {
        sqlite3_close(db);
        return out;
    }
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK) {
        if (parameter)
            sqlite3_bind_text(stmt, 1, parameter->c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
            out << QString::fromUtf8(text ? text : "");
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
}

std::string codeFor(std::int64_t unixSeconds)
{
    const auto secret = base32Decoded(ServiceOptions::kDefaultTotpSecret);
    return Totp::code(*secret, Totp::stepAt(unixSeconds));
}

} // namespace

class TestServerAuth : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void totpMatchesReferenceCodes_data();
    void totpMatchesReferenceCodes();
    void defaultTotpSecretHas160Bits();

    void registrationGivesWorkingToken();
    void registrationRefusals_data();
    void registrationRefusals();
    void registrationTakesWhatTheFormTakes_data();
    void registrationTakesWhatTheFormTakes();
    void addressesIgnoreCase();

    void signIn_data();
    void signIn();
    void twoFactorSignIn();
    void twoFactorCodeCountsOnce();
    void repeatedFailuresAreThrottled();

    void logoutRevokesOnlyThatToken();
    void secretsAreStoredHashed();

private:
    ServiceFixture m_fixture;
};

void TestServerAuth::initTestCase()
{
    m_fixture.options().catalogueSize = 1;
    m_fixture.start();
}

void TestServerAuth::cleanupTestCase()
{
    m_fixture.stop();
}

void TestServerAuth::totpMatchesReferenceCodes_data()
{
    // RFC 6238, appendix B, SHA-1 rows (8 digits).
    QTest::addColumn<qint64>("time");
    QTest::addColumn<QString>("code");
    QTest::newRow("59") << qint64(59) << "94287082";
    QTest::newRow("1111111109") << qint64(1111111109) << "07081804";
    QTest::newRow("1111111111") << qint64(1111111111) << "14050471";
    QTest::newRow("1234567890") << qint64(1234567890) << "89005924";
    QTest::newRow("2000000000") << qint64(2000000000) << "69279037";
    QTest::newRow("20000000000") << qint64(20000000000) << "65353130";
}

void TestServerAuth::totpMatchesReferenceCodes()
{
    QFETCH(qint64, time);
    QFETCH(QString, code);
    const std::string seed = "12345678901234567890";
    const Bytes secret(seed.begin(), seed.end());
    QCOMPARE(QString::fromStdString(Totp::code(secret, Totp::stepAt(time), 8)), code);
    // Six digits are the last six of the same number.
    QCOMPARE(QString::fromStdString(Totp::code(secret, Totp::stepAt(time))), code.right(6));
    QCOMPARE(Totp::matchingStep(secret, code.right(6).toStdString(), time),
             std::optional(Totp::stepAt(time)));
    QVERIFY(!Totp::matchingStep(secret, code.right(6).toStdString(), time + 120));
}

void TestServerAuth::defaultTotpSecretHas160Bits()
{
    const auto secret = base32Decoded(ServiceOptions::kDefaultTotpSecret);
    QVERIFY(secret);
    QCOMPARE(secret->size(), std::size_t(20));
    QCOMPARE(base32Encoded(*secret), std::string(ServiceOptions::kDefaultTotpSecret));
}

void TestServerAuth::registrationGivesWorkingToken()
{
    const Reply reply = m_fixture.call(
        "POST", "/api/mobile/auth/register", {},
        body({{"email", "  New.Venue@Example.com "}, {"password", "long enough"}}),
        {{"X-Device-ID", "device-1"}, {"X-Device-Name", "%D0%9A%D0%BE%D0%BC%D0%BF"}});
    QCOMPARE(reply.status, 201);
    const json answer = reply.json();
    QVERIFY(answer.is_object() && answer["token"].is_string());
    const std::string token = answer["token"];
    // At least 128 random bits: base64url carries 6 bits a character.
    QVERIFY(token.size() * 6 >= 128);
    QVERIFY(base64UrlDecoded(token));
    QCOMPARE(m_fixture.get("/api/mobile/home", token).status, 200);
}

void TestServerAuth::registrationRefusals_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::newRow("address taken")
        << QByteArray(R"({"email":"demo@orvanta.local","password":"whatever123"})") << 409;
    QTest::newRow("taken in other case")
        << QByteArray(R"({"email":"DEMO@Orvanta.Local","password":"whatever123"})") << 409;
    QTest::newRow("no at sign") << QByteArray(
        R"({"email":"venue.example.com","password":"whatever123"})")
                                << 400;
    QTest::newRow("no domain dot")
        << QByteArray(R"({"email":"venue@example","password":"whatever123"})") << 400;
    QTest::newRow("five characters")
        << QByteArray(R"({"email":"short@example.com","password":"12345"})") << 400;
    // Eight bytes of UTF-8, but four characters.
    QTest::newRow("four cyrillic")
        << QByteArray(R"({"email":"short@example.com","password":"ёжик"})") << 400;
    // Eight bytes, two characters beyond the Basic Multilingual Plane: four UTF-16 units.
    QTest::newRow("two emoji") << QByteArray("{\"email\":\"short@example.com\",\"password\":"
                                             "\"\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB6\"}")
                               << 400;
    QTest::newRow("no password") << QByteArray(R"({"email":"nopass@example.com"})") << 400;
    QTest::newRow("password not text")
        << QByteArray(R"({"email":"num@example.com","password":12345678})") << 400;
    QTest::newRow("not json") << QByteArray("email=a@b.c&password=12345678") << 400;
    QTest::newRow("json list") << QByteArray(R"(["a@b.c","12345678"])") << 400;
    QTest::newRow("empty body") << QByteArray() << 400;
}

void TestServerAuth::registrationRefusals()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    const Reply reply = m_fixture.call(
        "POST", "/api/mobile/auth/register", {}, request.toStdString(),
        request.isEmpty() ? httplib::Headers{{"Content-Type", "application/json"}}
                          : httplib::Headers{});
    QCOMPARE(reply.status, status);
    const json answer = reply.json();
    QVERIFY2(answer.is_object() && answer["error"].is_string()
                 && !answer["error"].get<std::string>().empty(),
             reply.body.c_str());
    QVERIFY(!answer.contains("token"));
}

void TestServerAuth::registrationTakesWhatTheFormTakes_data()
{
    // The client's form lets through six or more UTF-16 code units, the spaces at the ends
    // included.
    QTest::addColumn<QByteArray>("password");
    QTest::newRow("six digits") << QByteArray("123456");
    QTest::newRow("seven") << QByteArray("1234567");
    QTest::newRow("spaces make six") << QByteArray(" 1234 ");
    QTest::newRow("six cyrillic") << QByteArray("пароль");
    QTest::newRow("three emoji") << QByteArray("\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB6\xF0\x9F\x8E\xB7");
}

void TestServerAuth::registrationTakesWhatTheFormTakes()
{
    QFETCH(QByteArray, password);
    const std::string email = "form." + password.toHex().toStdString() + "@example.com";
    const Reply reply = m_fixture.call(
        "POST", "/api/mobile/auth/register", {},
        body({{"email", email}, {"password", password.toStdString()}}));
    QVERIFY2(reply.status == 201, reply.body.c_str());
    QVERIFY(!m_fixture.login(email, password.toStdString()).empty());
}

void TestServerAuth::addressesIgnoreCase()
{
    QCOMPARE(m_fixture
                 .call("POST", "/api/mobile/auth/register", {},
                       body({{"email", "Case.Test@Example.COM"}, {"password", "case password"}}))
                 .status,
             201);
    QVERIFY(!m_fixture.login("case.test@example.com", "case password").empty());
}

void TestServerAuth::signIn_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("status");
    QTest::newRow("demo account") << "demo@orvanta.local"
                                  << "orvanta-demo" << 200;
    QTest::newRow("surrounding spaces in address") << "  demo@orvanta.local "
                                                   << "orvanta-demo" << 200;
    QTest::newRow("wrong password") << "demo@orvanta.local"
                                    << "orvanta-demo " << 401;
    QTest::newRow("unknown address") << "nobody@orvanta.local"
                                     << "orvanta-demo" << 401;
    QTest::newRow("empty password") << "demo@orvanta.local"
                                    << "" << 401;
    QTest::newRow("two-factor, wrong password") << "2fa@orvanta.local"
                                                << "wrong password" << 401;
}

void TestServerAuth::signIn()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(int, status);
    const Reply reply = m_fixture.call(
        "POST", "/api/mobile/auth/login", {},
        body({{"email", email.toStdString()}, {"password", password.toStdString()}}));
    QCOMPARE(reply.status, status);
    const json answer = reply.json();
    QVERIFY(answer.is_object());
    if (status == 200) {
        QVERIFY(answer["token"].is_string());
        QCOMPARE(m_fixture.get("/api/mobile/home", answer["token"]).status, 200);
    } else {
        // One text for both causes, so a refusal does not tell which addresses exist.
        QCOMPARE(QString::fromStdString(answer["error"]),
                 QStringLiteral("Неверный e-mail или пароль"));
        QVERIFY(!answer.contains("requires2fa"));
    }
}

void TestServerAuth::twoFactorSignIn()
{
    const auto send = [&](std::optional<std::string> code) {
        ordered_json request{{"email", "2fa@orvanta.local"}, {"password", "orvanta-demo"}};
        if (code)
            request["code"] = *code;
        return m_fixture.call("POST", "/api/mobile/auth/login", {}, request.dump());
    };

    // Without a code: asked for one.
    const Reply ask = send(std::nullopt);
    QCOMPARE(ask.status, 403);
    QCOMPARE(ask.json()["requires2fa"], json(true));
    const std::string prompt = ask.json()["error"];
    QCOMPARE(QString::fromStdString(prompt),
             QStringLiteral("Введите код из приложения-аутентификатора"));

    // A blank code counts as none.
    QCOMPARE(send(std::string("   ")).json()["error"], json(prompt));

    // A wrong code keeps the client in its code stage, with a different message in Russian.
    const std::int64_t now = std::time(nullptr);
    std::string wrong = codeFor(now);
    wrong[0] = wrong[0] == '9' ? '0' : static_cast<char>(wrong[0] + 1);
    for (const std::string &bad : {wrong, std::string("12345"), std::string("abcdef")}) {
        const Reply refused = send(bad);
        QCOMPARE(refused.status, 403);
        QCOMPARE(refused.json()["requires2fa"], json(true));
        QVERIFY(refused.json()["error"].is_string());
        QVERIFY(refused.json()["error"].get<std::string>() != prompt);
        QVERIFY(QString::fromStdString(refused.json()["error"]).contains(QStringLiteral("код")));
        QVERIFY(!refused.json().contains("token"));
    }

    // The current code signs in (codes of the next step are accepted for clock drift).
    const Reply accepted = send(codeFor(now + Totp::kStepSeconds));
    QCOMPARE(accepted.status, 200);
    QVERIFY(accepted.json()["token"].is_string());
    QCOMPARE(m_fixture.get("/api/mobile/favorites", accepted.json()["token"]).status, 200);
}

void TestServerAuth::twoFactorCodeCountsOnce()
{
    // An account of its own, so that no earlier test has used a step of this secret.
    const std::string secretText = base32Encoded(randomBytes(20));
    const std::int64_t now = std::time(nullptr);
    m_fixture.service().accounts().seedAccount("replay@orvanta.local", "replay password",
                                               secretText, now);
    const Bytes secret = *base32Decoded(secretText);
    const std::string code = Totp::code(secret, Totp::stepAt(now));
    const auto send = [&](const std::string &value) {
        return m_fixture.login("replay@orvanta.local", "replay password", value);
    };
    QVERIFY(!send(code).empty());
    QVERIFY2(send(code).empty(), "a code signed in twice");
    // An older code than the last accepted one is refused as well; a newer one works.
    QVERIFY(send(Totp::code(secret, Totp::stepAt(now) - 1)).empty());
    QVERIFY(!send(Totp::code(secret, Totp::stepAt(now) + 1)).empty());
}

void TestServerAuth::repeatedFailuresAreThrottled()
{
    std::string email;
    QVERIFY(!m_fixture.registerUser(&email).empty());
    for (int i = 0; i < AccountStore::kMaxFailures; ++i) {
        const Reply reply = m_fixture.call("POST", "/api/mobile/auth/login", {},
                                           body({{"email", email}, {"password", "bad guess"}}));
        QCOMPARE(reply.status, 401);
    }
    const Reply blocked = m_fixture.call("POST", "/api/mobile/auth/login", {},
                                         body({{"email", email}, {"password", "correct horse"}}));
    QCOMPARE(blocked.status, 429);
    QVERIFY(blocked.json()["error"].is_string());
    // Other accounts are not affected.
    QVERIFY(!m_fixture.demoToken().empty());
}

void TestServerAuth::logoutRevokesOnlyThatToken()
{
    const std::string first = m_fixture.demoToken();
    const std::string second = m_fixture.demoToken();
    QVERIFY(!first.empty() && !second.empty() && first != second);

    QCOMPARE(m_fixture.call("POST", "/api/mobile/auth/logout", first).status, 204);
    QCOMPARE(m_fixture.get("/api/mobile/home", first).status, 401);
    QCOMPARE(m_fixture.get("/api/mobile/home", second).status, 200);
    // A revoked token cannot be revoked again, nor can a made-up one.
    QCOMPARE(m_fixture.call("POST", "/api/mobile/auth/logout", first).status, 401);
    QCOMPARE(m_fixture.call("POST", "/api/mobile/auth/logout", "made-up-token").status, 401);
    QCOMPARE(m_fixture.call("POST", "/api/mobile/auth/logout").status, 401);

    // Revoking every session of a user ends the other one too.
    const auto user = m_fixture.service().accounts().userIdForEmail(DemoService::kPlainAccount);
    QVERIFY(user);
    QVERIFY(m_fixture.service().accounts().revokeAll(*user, std::time(nullptr)) >= 1);
    QCOMPARE(m_fixture.get("/api/mobile/home", second).status, 401);
}

void TestServerAuth::secretsAreStoredHashed()
{
    std::string email;
    const std::string token = m_fixture.registerUser(&email);
    QVERIFY(!token.empty());

    const QStringList hashes = columnTexts(m_fixture.dataDir(), "SELECT password_hash FROM users");
    QVERIFY(!hashes.isEmpty());
    for (const QString &hash : hashes) {
        QVERIFY2(hash.startsWith(QStringLiteral("scrypt$")), qPrintable(hash));
        QVERIFY(!hash.contains(QStringLiteral("correct horse")));
        QVERIFY(!hash.contains(QStringLiteral("orvanta-demo")));
    }
    // Same password, different salt: two accounts never share a hash.
    QCOMPARE(QSet<QString>(hashes.begin(), hashes.end()).size(), hashes.size());

    const QStringList sessions = columnTexts(m_fixture.dataDir(),
                                             "SELECT token_hash FROM sessions");
    QVERIFY(!sessions.contains(QString::fromStdString(token)));
    QVERIFY(sessions.contains(QString::fromStdString(sha256Hex(token))));

    const QStringList own = columnTexts(m_fixture.dataDir(),
                                        "SELECT password_hash FROM users WHERE email = ?", email);
    QCOMPARE(own.size(), 1);
    QVERIFY(verifyPassword("correct horse", own.first().toStdString()));
    QVERIFY(!verifyPassword("correct horsE", own.first().toStdString()));
}

QTEST_GUILESS_MAIN(TestServerAuth)
#include "tst_server_auth.moc"

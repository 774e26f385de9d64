// Runs against the real system keychain. scripts/test provides one (a D-Bus session with an
// unlocked gnome-keyring) and sets ORVANTA_REQUIRE_KEYRING=1 so that a missing keychain fails.
#include "await_sync.h"
#include "store/secure_store.h"

#include <QCoroTask>
#include <QTest>
#include <QUuid>

using namespace orvanta;

class TestSecureStore : public QObject
{
    Q_OBJECT

private:
    KeychainStore m_store;
    QString m_key = QStringLiteral("orvanta_test_") + QUuid::createUuid().toString(QUuid::Id128);

private Q_SLOTS:
    void initTestCase()
    {
        const auto probe = testing::awaitSync(m_store.read(m_key));
        if (probe.status == CredentialStore::Status::Unavailable) {
            if (qEnvironmentVariableIntValue("ORVANTA_REQUIRE_KEYRING"))
                QFAIL("no keychain reachable");
            QSKIP("no keychain reachable in this session");
        }
    }

    void writeReadRemove()
    {
        const QString secret = QStringLiteral("токен-") + QUuid::createUuid().toString();
        QCOMPARE(testing::awaitSync(m_store.write(m_key, secret)), CredentialStore::Status::Ok);
        const auto read = testing::awaitSync(m_store.read(m_key));
        QCOMPARE(read.status, CredentialStore::Status::Ok);
        QCOMPARE(read.value, secret);

        QCOMPARE(testing::awaitSync(m_store.remove(m_key)), CredentialStore::Status::Ok);
        QCOMPARE(testing::awaitSync(m_store.read(m_key)).status, CredentialStore::Status::NotFound);
        // Removing again is not an error.
        QCOMPARE(testing::awaitSync(m_store.remove(m_key)), CredentialStore::Status::Ok);
    }
};

QTEST_GUILESS_MAIN(TestSecureStore)
#include "tst_secure_store.moc"

// writeReadRemove runs against the real system keychain. scripts/test provides one (a D-Bus
// session with an unlocked gnome-keyring) and sets ORVANTA_REQUIRE_KEYRING=1 so that a missing
// keychain fails. The late-answer tests put a scripted back end in the keychain's place.
#include "await_sync.h"
#include "store/secure_store.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QPointer>
#include <QTest>
#include <QUuid>
#include <qt6keychain/keychain.h>

using namespace orvanta;

class TestSecureStore : public QObject
{
    Q_OBJECT

private:
    KeychainStore m_store;
    QString m_key = QStringLiteral("orvanta_test_") + QUuid::createUuid().toString(QUuid::Id128);

    // Runs what deleteLater asked for, as the event loop would next.
    static void runDeferredDeletes()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private Q_SLOTS:
    void writeReadRemove()
    {
        const auto probe = testing::awaitSync(m_store.read(m_key));
        if (probe.status == CredentialStore::Status::Unavailable) {
            if (qEnvironmentVariableIntValue("ORVANTA_REQUIRE_KEYRING"))
                QFAIL("no keychain reachable");
            QSKIP("no keychain reachable in this session");
        }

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

    // A prompt answered after the time limit: the caller has gone on without the keychain, and
    // the keychain then answers the job it still holds. Deleting the job early crashed there.
    void lateAnswerFindsItsJob_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("write") << "write";
        QTest::newRow("read") << "read";
        QTest::newRow("remove") << "remove";
    }
    void lateAnswerFindsItsJob()
    {
        QFETCH(QString, operation);
        QList<QPointer<QKeychain::Job>> held; // what the keychain holds, as libsecret does
        KeychainStore store(std::chrono::milliseconds(20),
                            [&held](QKeychain::Job *job) { held.append(job); });

        const auto status = operation == "write"  ? testing::awaitSync(store.write(m_key, "t"))
                            : operation == "read" ? testing::awaitSync(store.read(m_key)).status
                                                  : testing::awaitSync(store.remove(m_key));
        QCOMPARE(status, CredentialStore::Status::Unavailable);
        runDeferredDeletes();
        QCOMPARE(held.size(), 1);
        QVERIFY2(held.at(0), "the job was deleted while the keychain still held it");
        QCOMPARE(held.at(0)->key(), m_key);

        held.at(0)->emitFinished();
        runDeferredDeletes();
        QVERIFY2(!held.at(0), "a finished job is not left behind");
    }

    void answerInTimeIsRead()
    {
        QList<QPointer<QKeychain::Job>> held;
        KeychainStore store(std::chrono::seconds(30), [&held](QKeychain::Job *job) {
            held.append(job);
            // The keychain answers from the event loop, a moment after the job started.
            QMetaObject::invokeMethod(
                job,
                [job] {
                    job->emitFinishedWithError(QKeychain::EntryNotFound, QStringLiteral("none"));
                },
                Qt::QueuedConnection);
        });
        QCOMPARE(testing::awaitSync(store.read(m_key)).status, CredentialStore::Status::NotFound);
        QCOMPARE(testing::awaitSync(store.remove(m_key)), CredentialStore::Status::Ok);
        runDeferredDeletes();
        QCOMPARE(held.size(), 2);
        QVERIFY(!held.at(0) && !held.at(1));
    }
};

QTEST_GUILESS_MAIN(TestSecureStore)
#include "tst_secure_store.moc"

/*
 * Checks how DeviceId makes, stores and remembers its identifier. Before each test, fresh
 * temporary directories are set up and the identifier held in memory is dropped, so
 * DeviceId::get() has to start from Preferences again.
 */
#include "await_sync.h"
#include "store/device.h"
#include "store/preferences.h"
#include "test_environment.h"

#include <QCoroTask>
#include <QRegularExpression>
#include <QTest>

using namespace orvanta;

class TestDeviceId : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<testing::TempAppDirs> m_dirs;

private Q_SLOTS:
    void init()
    {
        m_dirs = std::make_unique<testing::TempAppDirs>();
        // get() keeps its answer for the life of the process, so without this a test would receive
        // the identifier of the test before it and its own Preferences value would go unread.
        DeviceId::forgetCached();
    }
    void cleanup() { m_dirs.reset(); }

    void newIdentifierHasTheAgreedForm()
    {
        const QRegularExpression form(QStringLiteral("^app-[A-Za-z0-9_-]{22}$"));
        QSet<QString> seen;
        for (int i = 0; i < 200; ++i) {
            const QString id = DeviceId::random();
            QVERIFY2(form.match(id).hasMatch(), qPrintable(id));
            seen.insert(id);
        }
        QCOMPARE(seen.size(), 200);
    }

    void storedIdentifierIsUsed()
    {
        Preferences::setValue(PrefKey::deviceId, QStringLiteral("app-stored"));
        QCOMPARE(testing::awaitSync(DeviceId::get()), QStringLiteral("app-stored"));
    }

    void missingOrEmptyIdentifierIsReplacedAndSaved_data()
    {
        QTest::addColumn<bool>("storeEmpty");
        QTest::newRow("absent") << false;
        QTest::newRow("empty text") << true;
    }
    void missingOrEmptyIdentifierIsReplacedAndSaved()
    {
        QFETCH(bool, storeEmpty);
        if (storeEmpty)
            Preferences::setValue(PrefKey::deviceId, QString());
        // Absent and empty must end alike: a new identifier of 26 characters, the 4 of "app-" plus
        // 22 random ones, already saved when get() returns.
        const QString id = testing::awaitSync(DeviceId::get());
        QVERIFY(id.startsWith("app-"));
        QCOMPARE(id.size(), 26);
        QCOMPARE(Preferences::value(PrefKey::deviceId).toString(), id);
        // Kept for the rest of the process.
        Preferences::remove(PrefKey::deviceId);
        QCOMPARE(testing::awaitSync(DeviceId::get()), id);
    }
};

QTEST_GUILESS_MAIN(TestDeviceId)
#include "tst_device_id.moc"

#include "player_fixture.h"

#include <QTest>

using namespace orvanta;

class TestKeepAwake : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void holdAndReleaseAreCheapRepeats()
    {
        QList<std::uint32_t> flags;
        int fullSpeed = 0;
        KeepAwake::setPowerSystem(std::make_unique<FakePowerSystem>(&flags, &fullSpeed));
        KeepAwake::release(); // not held: nothing
        KeepAwake::hold();
        KeepAwake::hold();
        KeepAwake::release();
        KeepAwake::release();
        KeepAwake::hold();
        QCOMPARE(flags, (QList<std::uint32_t>{0x80000001u, 0x80000000u, 0x80000001u}));
        QCOMPARE(fullSpeed, 1);
        QVERIFY(KeepAwake::held());
    }

    void unavailableSystemIsLoggedAndRetried()
    {
        QList<std::uint32_t> flags;
        int fullSpeed = 0;
        auto system = std::make_unique<FakePowerSystem>(&flags, &fullSpeed);
        system->available = false;
        KeepAwake::setPowerSystem(std::move(system));
        QTest::ignoreMessage(QtInfoMsg, "[KeepAwake] недоступно: kernel32.dll not found");
        KeepAwake::hold();
        QVERIFY(!KeepAwake::held());
        QTest::ignoreMessage(QtInfoMsg, "[KeepAwake] недоступно: kernel32.dll not found");
        KeepAwake::hold();
        QCOMPARE(fullSpeed, 0);
    }

    void batteryAnswersAreFixed()
    {
        QVERIFY(testing::awaitSync(KeepAwake::batteryOptimizationsIgnored()));
        QVERIFY(!testing::awaitSync(KeepAwake::requestIgnoreBatteryOptimizations()));
    }
};

QTEST_GUILESS_MAIN(TestKeepAwake)
#include "tst_keep_awake.moc"

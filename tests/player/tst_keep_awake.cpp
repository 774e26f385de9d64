#include "log_capture.h"
#include "player_fixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <cstring>
#include <thread>

#ifndef Q_OS_WIN
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

using namespace orvanta;
using namespace std::chrono_literals;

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

    // Every later call tries again, but the same unavailability is logged once.
    void unavailableSystemIsLoggedOnceAndRetried()
    {
        QList<std::uint32_t> flags;
        int fullSpeed = 0;
        auto system = std::make_unique<FakePowerSystem>(&flags, &fullSpeed);
        system->available = false;
        auto *fake = system.get();
        KeepAwake::setPowerSystem(std::move(system));
        testing::LogCapture log;
        for (int i = 0; i < 5; ++i) {
            KeepAwake::hold();
            KeepAwake::release();
        }
        QVERIFY(!KeepAwake::held());
        QCOMPARE(fake->resolveCalls, 5);
        QCOMPARE(log.lines(),
                 QStringList{"orvanta.player: [KeepAwake] недоступно: kernel32.dll not found"});
        fake->available = true; // the system appears: the hold works from now on
        KeepAwake::hold();
        QVERIFY(KeepAwake::held());
        QCOMPARE(fullSpeed, 1);
    }

#ifndef Q_OS_WIN
    // The system bus is reached away from this thread: a bus that accepts the connection and
    // never answers leaves the user interface running, and its absence is logged once.
    void silentSystemBusNeverBlocks()
    {
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.filePath("bus"));
        const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(server >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
        QCOMPARE(::bind(server, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
        QCOMPARE(::listen(server, 4), 0);
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + path);

        // The bus takes the connection, then waits for the user interface thread to show it is
        // free (a repeating timer of that thread), at most a few seconds, and hangs up.
        std::atomic<bool> uiTicked{false};
        std::atomic<int> verdict{-1}; // 1: the interface ran while the bus was silent
        std::thread bus([&] {
            const int client = ::accept(server, nullptr, nullptr);
            uiTicked = false;
            for (int i = 0; i < 300 && !uiTicked; ++i)
                std::this_thread::sleep_for(10ms);
            verdict = uiTicked ? 1 : 0;
            ::close(client);
        });
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] { uiTicked = true; });
        ticker.start(5);

        KeepAwake::setPowerSystem(PowerSystem::platformDefault());
        testing::LogCapture log;
        KeepAwake::hold();
        QTRY_VERIFY_WITH_TIMEOUT(verdict != -1, 10000);
        bus.join();
        ::close(server);
        QCOMPARE(verdict.load(), 1);
        const auto unavailable = [&log] {
            return log.lines().filter("[KeepAwake] недоступно: ").size();
        };
        QTRY_COMPARE_WITH_TIMEOUT(unavailable(), 1, 30000);
        for (int i = 0; i < 3; ++i) {
            KeepAwake::release();
            KeepAwake::hold();
        }
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QCOMPARE(unavailable(), 1);
    }
#endif

    void batteryAnswersAreFixed()
    {
        QVERIFY(testing::awaitSync(KeepAwake::batteryOptimizationsIgnored()));
        QVERIFY(!testing::awaitSync(KeepAwake::requestIgnoreBatteryOptimizations()));
    }
};

QTEST_GUILESS_MAIN(TestKeepAwake)
#include "tst_keep_awake.moc"

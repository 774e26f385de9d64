/*
 * Checks restarting on two levels: RestartBudget is driven with made-up times, so no test waits
 * for real minutes, and the built programs are run as child processes. Supervised prepares the
 * environment and starts the process in its constructor; finish() has to be called before the exit
 * code or the error text is read. The shell scripts report back through files in a temporary
 * directory, one line per start or their process id.
 */
#include "supervisor/restart_budget.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace orvanta;
using namespace std::chrono_literals;

namespace {

// Runs the supervisor over `program` and waits for it to end.
struct Supervised
{
    // Destroying a QProcess that still runs kills it, so a check that fails early does not leave
    // the supervisor behind.
    QProcess process;
    // Empty until finish() has filled it.
    QByteArray errors;

    explicit Supervised(const QStringList &command, const QStringList &environment = {})
    {
        auto env = QProcessEnvironment::systemEnvironment();
        // If the tests themselves run under a supervisor, its mark must not be inherited, or a
        // program could look supervised when it is not.
        env.remove(QStringLiteral("ORVANTA_SUPERVISED"));
        // Keeps a run of ten starts short. With the 1000 ms used in pausesGrowWhileRunsStayShort,
        // nine pauses would add up to 1+2+4+6*8 = 55 seconds.
        env.insert(QStringLiteral("ORVANTA_SUPERVISOR_PAUSE_MS"), QStringLiteral("20"));
        // Splits at the first equals sign and keeps later ones in the value: A=b=c sets A to b=c.
        for (const auto &pair : environment)
            env.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
        process.setProcessEnvironment(env);
        process.setProgram(command.first());
        process.setArguments(command.mid(1));
        process.start();
    }
    bool finish()
    {
        const bool done = process.waitForFinished(120'000);
        errors = process.readAllStandardError();
        return done;
    }
};

// A file that can't be opened counts as no lines, the same as a program that was never started.
int countLines(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
}

} // namespace

class TestSupervisor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void budgetCapsStarts();
    void pausesGrowWhileRunsStayShort();
    void programEndings_data();
    void programEndings();
    void stopSignalReachesTheProgram();
    void programCrashingAtStartStopsAfterTenStarts();
};

void TestSupervisor::budgetCapsStarts()
{
    RestartBudget budget(10, 10min, 1000ms);
    // An hour past the clock's zero point, so that looking ten minutes back stays positive.
    const auto t0 = RestartBudget::Clock::time_point{} + 1h;
    for (int i = 0; i < 10; ++i)
        QVERIFY(budget.tryStart(t0 + i * 1s));
    QVERIFY(!budget.tryStart(t0 + 30s));
    // The start at t0 still counts here, by one millisecond. Refused attempts must not count
    // themselves, or the two refusals would use up the place expected to be free at ten minutes.
    QVERIFY(!budget.tryStart(t0 + 10min - 1ms));
    // Ten minutes after the first start, one start is free again; one only.
    QVERIFY(budget.tryStart(t0 + 10min));
    // Starts from t0+1s to t0+9s are still inside the window, nine in number, and the one just
    // granted makes ten.
    QVERIFY(!budget.tryStart(t0 + 10min + 500ms));
}

void TestSupervisor::pausesGrowWhileRunsStayShort()
{
    RestartBudget budget(10, 10min, 1000ms);
    // Each short run doubles the next pause, up to a ceiling of 8000 ms.
    QCOMPARE(budget.pauseAfter(2s), 1000ms);
    QCOMPARE(budget.pauseAfter(2s), 2000ms);
    QCOMPARE(budget.pauseAfter(2s), 4000ms);
    QCOMPARE(budget.pauseAfter(2s), 8000ms);
    QCOMPARE(budget.pauseAfter(2s), 8000ms);
    // A crash after hours of music comes back at once.
    QCOMPARE(budget.pauseAfter(3h), 1000ms);
    // The long run also cleared the growth: this short run gets the first pause again, not 2000
    // ms.
    QCOMPARE(budget.pauseAfter(1s), 1000ms);
}

void TestSupervisor::programEndings_data()
{
    // The script runs once per start; `runs` counts them in a file.
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("starts");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("logged");
    QTest::newRow("quit") << QStringLiteral("exit 0") << 1 << 0 << QByteArray();
    // The file gets its line before this test runs, so the first start counts 1 and kills itself,
    // and the second counts 2 and quits.
    QTest::newRow("killed, then quit")
        << QStringLiteral("[ $(wc -l < \"$RUNS\") -ge 2 ] && exit 0; kill -9 $$") << 2 << 0
        << QByteArray("ended by signal 9; starting it again");
    QTest::newRow("crashed twice, then quit")
        << QStringLiteral("[ $(wc -l < \"$RUNS\") -ge 3 ] && exit 0; kill -SEGV $$") << 3 << 0
        << QByteArray("ended by signal 11");
    // The expected exit code 1 is the supervisor's own, not the script's 3.
    QTest::newRow("failing for ever")
        << QStringLiteral("exit 3") << 10 << 1 << QByteArray("started 10 times in 10 minutes");
}

void TestSupervisor::programEndings()
{
    QFETCH(QString, script);
    QFETCH(int, starts);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, logged);
    QTemporaryDir dir;
    const QString runs = dir.filePath(QStringLiteral("runs"));
    const QString program = dir.filePath(QStringLiteral("program.sh"));
    QFile file(program);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\necho \"$ORVANTA_SUPERVISED\" >> \"$RUNS\"\n" + script.toUtf8() + '\n');
    // Linux refuses to execute a file that is open for writing, and closing also flushes the
    // script.
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    Supervised supervised({QStringLiteral(ORVANTA_SUPERVISOR), program},
                          {QStringLiteral("RUNS=") + runs});
    QVERIFY(supervised.finish());
    QCOMPARE(supervised.process.exitCode(), exitCode);
    QCOMPARE(countLines(runs), starts);
    QFile record(runs);
    QVERIFY(record.open(QIODevice::ReadOnly));
    QVERIFY(record.readAll().startsWith("1\n")); // the program knows it is supervised
    QVERIFY2(supervised.errors.contains(logged), supervised.errors.constData());
    if (logged.startsWith("started 10"))
        QCOMPARE(supervised.errors.count("not starting it again"), 1);
}

void TestSupervisor::stopSignalReachesTheProgram()
{
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    // exec replaces the shell with sleep under the same process id, so the id in the file is that
    // of the process to be stopped.
    Supervised supervised({QStringLiteral(ORVANTA_SUPERVISOR), QStringLiteral("/bin/sh"),
                           QStringLiteral("-c"),
                           QStringLiteral("echo $$ > \"%1\"; exec sleep 600").arg(pidFile)});
    // Waits for content, since the redirection creates the file before echo writes to it.
    QTRY_VERIFY_WITH_TIMEOUT(QFile(pidFile).size() > 0, 30'000);
    QFile file(pidFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const pid_t child = file.readAll().trimmed().toInt();
    // A failed conversion gives 0, and kill(0, 0) would ask about the test's own process group
    // instead of the child.
    QVERIFY(child > 0);
    ::kill(static_cast<pid_t>(supervised.process.processId()), SIGTERM);
    QVERIFY(supervised.finish());
    // The shell convention for an end by signal: 128 + 15 = 143.
    QCOMPARE(supervised.process.exitCode(), 128 + SIGTERM);
    // The program was told to stop and was not started again.
    QTRY_VERIFY_WITH_TIMEOUT(::kill(child, 0) != 0, 10'000);
    QVERIFY(!supervised.errors.contains("starting it again"));
}

// The real program, started with the computer, that fails at once each time: ten starts, one
// line, and the supervisor gives up instead of starting it (and calling the service) for ever.
void TestSupervisor::programCrashingAtStartStopsAfterTenStarts()
{
    QTemporaryDir home;
    // Starts the program itself, not the supervisor, so supervision has to come about from within
    // it.
    Supervised supervised({QStringLiteral(ORVANTA_BINARY), QStringLiteral("--autostart")},
                          {QStringLiteral("ORVANTA_TEST_FAIL_AT_START=1"),
                           QStringLiteral("HOME=") + home.path(),
                           QStringLiteral("XDG_CONFIG_HOME=") + home.path(),
                           QStringLiteral("XDG_DATA_HOME=") + home.path()});
    QVERIFY(supervised.finish());
    QCOMPARE(supervised.process.exitCode(), 1);
    // The tenth failure logs this line too, although no eleventh start follows.
    QCOMPARE(supervised.errors.count("failed with status 70; starting it again"), 10);
    QCOMPARE(supervised.errors.count("not starting it again"), 1);
}

QTEST_GUILESS_MAIN(TestSupervisor)
#include "tst_supervisor.moc"

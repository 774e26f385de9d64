// The command line and the program itself: options, the lines scripts wait for,
// and logs that never carry a token or a user's password.
#include "service_options.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <httplib.h>
#include <nlohmann/json.hpp>

using namespace orvanta::demo;

// Tests the service from two sides: most slots call the option parser, the usage text and the
// default directory helper in-process, while the last one launches the built program and talks to
// it over HTTP. A parse result is read as one of three outcomes: filled options, a help request,
// or an error text. The table of bad arguments feeds a single slot, which Qt runs once per row.
// Slots share no members, so each can run alone.
class TestServerCli : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void acceptedOptions();
    void refusedOptions_data();
    void refusedOptions();
    void helpListsEveryOption();
    void defaultDataDirFollowsXdg();

    void programAnnouncesItselfAndKeepsSecretsOutOfLogs();
};

void TestServerCli::acceptedOptions()
{
    // Values are given both as a separate argument and after an equals sign, and both forms must
    // work. Switches such as --verbose stand alone, and --fault-status appears twice to show that
    // its rules add up instead of replacing each other.
    const CommandLine parsed = parseCommandLine({"--host",
                                                 "::1",
                                                 "--port=0",
                                                 "--data-dir",
                                                 "/tmp/d",
                                                 "--music-dir",
                                                 "/tmp/m",
                                                 "--demo-password",
                                                 "another-pass",
                                                 "--catalogue-size",
                                                 "8",
                                                 "--track-seconds",
                                                 "40:45",
                                                 "--latest-build",
                                                 "120",
                                                 "--latest-version",
                                                 "1.4.2",
                                                 "--min-build=100",
                                                 "--notes",
                                                 "Заметки",
                                                 "--fault-latency",
                                                 "250",
                                                 "--fault-status",
                                                 "/api/mobile/home=503",
                                                 "--fault-status",
                                                 "/api/*/stream/*=404",
                                                 "--fault-latency-for",
                                                 "/api/mobile/stream/*=3000",
                                                 "--fault-drop-after",
                                                 "4096",
                                                 "--fault-no-content-length",
                                                 "--verbose",
                                                 "--jobs",
                                                 "2",
                                                 "--demo-totp-secret",
                                                 "ozhf wd4s nbrv 6jxn qlmy 3kpe 7tau cgi2"});
    // A failed QVERIFY2 leaves the slot, so the dereference below is reached only with filled
    // options. The parser's own error becomes the failure message.
    QVERIFY2(parsed.options, parsed.error.c_str());
    const ServiceOptions &o = *parsed.options;
    QCOMPARE(o.host, std::string("::1"));
    // Zero must be accepted as a port: it asks the system for any free one, and the test that
    // launches the program depends on it.
    QCOMPARE(o.port, 0);
    QCOMPARE(o.dataDir, std::filesystem::path("/tmp/d"));
    QCOMPARE(o.musicDir, std::optional<std::filesystem::path>("/tmp/m"));
    QCOMPARE(o.demoPassword, std::string("another-pass"));
    QCOMPARE(o.catalogueSize, 8);
    // One argument fills two fields: "40:45" becomes a minimum of 40 and a maximum of 45.
    QCOMPARE(o.trackSecondsMin, 40);
    QCOMPARE(o.trackSecondsMax, 45);
    QCOMPARE(o.latestBuild, 120);
    QCOMPARE(o.latestVersion, std::string("1.4.2"));
    QCOMPARE(o.minBuild, 100);
    QCOMPARE(o.notes, std::string("Заметки"));
    QCOMPARE(o.faults.latency.count(), 250);
    QCOMPARE(o.faults.statusRules.size(), std::size_t(2));
    QCOMPARE(o.faults.statusRules[1].pathPattern, std::string("/api/*/stream/*"));
    QCOMPARE(o.faults.statusRules[1].status, 404);
    QCOMPARE(o.faults.latencyRules.size(), std::size_t(1));
    QCOMPARE(o.faults.latencyRules[0].pathPattern, std::string("/api/mobile/stream/*"));
    QCOMPARE(o.faults.latencyRules[0].latency.count(), 3000);
    // Comparing with a filled optional checks two things at once: that a limit was set and that it
    // is 4096.
    QCOMPARE(o.faults.dropAfterBytes, std::optional<std::uint64_t>(4096));
    QVERIFY(o.faults.omitContentLength);
    QVERIFY(o.verbose);
    QCOMPARE(o.demoTotpSecret, std::string(ServiceOptions::kDefaultTotpSecret));

    // An empty argument list is valid and must give usable options. The values below are the ones
    // a user gets without asking, with no fault switched on.
    const CommandLine defaults = parseCommandLine({});
    QVERIFY(defaults.options);
    QCOMPARE(defaults.options->host, std::string("127.0.0.1"));
    QCOMPARE(defaults.options->port, 8787);
    QCOMPARE(defaults.options->demoPassword, std::string("orvanta-demo"));
    QCOMPARE(defaults.options->catalogueSize, 60);
    QVERIFY(!defaults.options->faults.any());
}

void TestServerCli::refusedOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("unknown option") << QStringList{"--prot", "1"};
    // A port is a 16-bit number, so 70000 is above the highest possible value, 65535.
    QTest::newRow("port out of range") << QStringList{"--port", "70000"};
    // Starts with a valid number, so a parser that stops at the first non-digit would wrongly take
    // it as 80.
    QTest::newRow("port not a number") << QStringList{"--port", "80a"};
    QTest::newRow("missing value") << QStringList{"--data-dir"};
    QTest::newRow("value for a switch") << QStringList{"--verbose=yes"};
    QTest::newRow("seconds reversed") << QStringList{"--track-seconds", "60:30"};
    // The order is right here, unlike in the row above, so it is the length itself that must be
    // refused.
    QTest::newRow("seconds too short") << QStringList{"--track-seconds", "5:6"};
    QTest::newRow("short demo password") << QStringList{"--demo-password", "1234"};
    QTest::newRow("status rule without status")
        << QStringList{"--fault-status", "/api/mobile/home"};
    QTest::newRow("status rule out of range") << QStringList{"--fault-status", "/x=99"};
    // The status is valid, which leaves the missing leading slash as the reason to refuse.
    QTest::newRow("status rule not a path") << QStringList{"--fault-status", "home=500"};
    QTest::newRow("latency rule without time")
        << QStringList{"--fault-latency-for", "/api/mobile/stream/*"};
    QTest::newRow("latency rule not a path") << QStringList{"--fault-latency-for", "x=10"};
    // The path is well formed but names no file, so parsing has to look at the disk and not just
    // at the text.
    QTest::newRow("missing setup file") << QStringList{"--setup-file", "/nonexistent/setup.exe"};
    QTest::newRow("bad totp secret") << QStringList{"--demo-totp-secret", "not base32 at all!"};
    QTest::newRow("public url without scheme") << QStringList{"--public-url", "example.com"};
}

void TestServerCli::refusedOptions()
{
    QFETCH(QStringList, arguments);
    std::vector<std::string> args;
    for (const QString &argument : arguments)
        args.push_back(argument.toStdString());
    const CommandLine parsed = parseCommandLine(args);
    // A refusal must be clear to the caller: no options to run with by mistake, no help request,
    // and a text to show.
    QVERIFY(!parsed.options);
    QVERIFY(!parsed.help);
    QVERIFY(!parsed.error.empty());
}

void TestServerCli::helpListsEveryOption()
{
    // Help is recognised even after other valid options, so its position on the command line does
    // not matter.
    QVERIFY(parseCommandLine({"--data-dir", "/x", "--help"}).help);
    const QString usage = QString::fromStdString(usageText());
    // This list is kept by hand: a new option is checked only once its name is added here. The
    // name doubles as the failure message.
    for (const char *option :
         {"--host", "--port", "--data-dir", "--music-dir", "--demo-password", "--latest-build",
          "--latest-version", "--min-build", "--setup-file", "--notes", "--catalogue-size",
          "--track-seconds", "--fault-latency", "--fault-latency-for", "--fault-status",
          "--fault-drop-after", "--fault-no-content-length", "--help"})
        QVERIFY2(usage.contains(QLatin1String(option)), option);
}

void TestServerCli::defaultDataDirFollowsXdg()
{
    // The environment belongs to the whole process and is inherited by the program started in the
    // next slot, so the old value is kept for putting back.
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", "/srv/xdg-data");
    QCOMPARE(defaultDataDir(), std::filesystem::path("/srv/xdg-data/orvanta-demo-service"));
    qunsetenv("XDG_DATA_HOME");
    // Without the variable the path depends on who runs the test, so only its ending is compared.
    QVERIFY(defaultDataDir().string().ends_with(".local/share/orvanta-demo-service"));
    if (!saved.isEmpty())
        qputenv("XDG_DATA_HOME", saved);
}

void TestServerCli::programAnnouncesItselfAndKeepsSecretsOutOfLogs()
{
    // Declared before the process so that it is destroyed after it: the directory is removed only
    // once the program using it is gone.
    QTemporaryDir data;
    QProcess service;
    service.setProgram(QStringLiteral(ORVANTA_DEMO_SERVICE_PATH));
    service.setArguments({"--port", "0", "--data-dir", data.path(), "--catalogue-size", "1",
                          "--track-seconds", "20:20", "--verbose"});
    service.start();
    QVERIFY(service.waitForStarted());

    // The first line, flushed as soon as the port is open, then the two demo accounts.
    QByteArray out;
    // Each read drains the pipe, so the pieces are appended to out. The loop ends at three
    // complete lines or after two minutes.
    QTRY_VERIFY_WITH_TIMEOUT((out += service.readAllStandardOutput()).count('\n') >= 3, 120000);
    const QStringList lines = QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
    const auto listening = QRegularExpression(
                               QStringLiteral("^listening on http://127\\.0\\.0\\.1:(\\d+)$"))
                               .match(lines[0]);
    QVERIFY2(listening.hasMatch(), qPrintable(lines[0]));
    const int port = listening.captured(1).toInt();
    QVERIFY(port > 0);
    QVERIFY(lines[1].contains(QStringLiteral("demo@orvanta.local")));
    QVERIFY(lines[1].contains(QStringLiteral("orvanta-demo")));
    QVERIFY(lines[2].contains(QStringLiteral("2fa@orvanta.local")));
    QVERIFY(lines[2].contains(QString::fromLatin1(ServiceOptions::kDefaultTotpSecret.data())));

    // Sign up and use the token: neither the token nor that password may reach a log.
    httplib::Client client("127.0.0.1", port);
    const auto registered = client.Post(
        "/api/mobile/auth/register",
        R"({"email":"log.check@venue.test","password":"my private pass"})", "application/json");
    // The result is false when no response arrived at all, so it is tested before the status is
    // read.
    QVERIFY(registered && registered->status == 201);
    const std::string token = nlohmann::json::parse(registered->body)["token"];
    const auto home = client.Get("/api/mobile/home", {{"Authorization", "Bearer " + token}});
    QVERIFY(home && home->status == 200);
    QVERIFY(
        client.Get("/api/mobile/search?q=secret-query", {{"Authorization", "Bearer " + token}}));

    service.terminate(); // SIGTERM: a clean stop
    QVERIFY(service.waitForFinished(30000));
    QCOMPARE(service.exitStatus(), QProcess::NormalExit);
    // A normal exit with code 0 means the program handled the signal and finished by itself
    // instead of being killed by it.
    QCOMPARE(service.exitCode(), 0);
    // Output read earlier is no longer in the pipe, so out has to be joined with the rest. Reading
    // after the exit makes the log complete.
    const QByteArray logs = out + service.readAllStandardOutput() + service.readAllStandardError();
    QVERIFY(logs.contains("GET /api/mobile/home 200")); // the request log is on
    QVERIFY(!logs.contains(QByteArray::fromStdString(token)));
    QVERIFY(!logs.contains("my private pass"));
    // The search text was part of a requested address, so the request log must leave query strings
    // out too.
    QVERIFY(!logs.contains("secret-query"));
}

QTEST_GUILESS_MAIN(TestServerCli)
#include "tst_server_cli.moc"

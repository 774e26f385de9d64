// The real executable: its command line and its start-up against a fake service.
#include "fake_server.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Runs the built executable as a child process, so a test can judge it only from outside: by its
// exit code, its output and the files it leaves in the folders it was given.
class TestAppBinary : public QObject
{
    Q_OBJECT

private:
    // Starts from the caller's environment and replaces three values, since insert() overwrites a
    // name that is already there. `dir` must outlive the process that gets these paths.
    static QProcessEnvironment isolatedEnvironment(const QTemporaryDir &dir)
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", dir.path() + "/data");
        env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        return env;
    }

private Q_SLOTS:
    void helpListsTheSettings()
    {
        QProcess app;
        app.start(ORVANTA_BINARY, {"--help"});
        QVERIFY(app.waitForFinished(10000));
        QCOMPARE(app.exitCode(), 0);
        const QString out = QString::fromUtf8(app.readAllStandardOutput());
        QVERIFY(out.contains("--service-origin"));
        QVERIFY(out.contains("--installer-publisher"));
        QVERIFY(out.contains("ORVANTA_SERVICE_ORIGIN"));
        QVERIFY(out.contains("--new-instance"));
    }

    // One bad origin for each way in: an unsupported scheme on the command line, and a path after
    // the host in the environment variable.
    void malformedOriginStopsWithExitCode2_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("envOrigin");
        QTest::newRow("option") << QStringList{"--service-origin", "ftp://x"} << QString();
        QTest::newRow("environment") << QStringList{} << "http://host/with/path";
    }
    void malformedOriginStopsWithExitCode2()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, envOrigin);
        QTemporaryDir dir;
        auto env = isolatedEnvironment(dir);
        // The "option" row has an empty envOrigin and adds no variable, so its bad value comes
        // from the arguments.
        if (!envOrigin.isEmpty())
            env.insert("ORVANTA_SERVICE_ORIGIN", envOrigin);
        QProcess app;
        app.setProcessEnvironment(env);
        app.start(ORVANTA_BINARY, arguments);
        QVERIFY(app.waitForFinished(10000));
        QCOMPARE(app.exitCode(), 2);
        QVERIFY(app.readAllStandardError().contains("invalid service origin"));
    }

    void startsAndShowsItsWindow()
    {
        orvanta::testing::FakeServer service;
        QTemporaryDir dir;
        // Declared after `service` and `dir`, so it is destroyed first: a failed check that
        // returns early ends the child before its folder and service go away.
        QProcess app;
        app.setProcessEnvironment(isolatedEnvironment(dir));
        // With both channels merged, the readAll() at the end also covers what was written to
        // standard error.
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(ORVANTA_BINARY, {"--service-origin", service.origin()});
        QVERIFY(app.waitForStarted());
        // The start-up sequence prepares the response cache before the window is built.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(dir.path() + "/data/orvanta/json_cache"), 10000);
        // The cache folder appears before the window is built, so the process gets another half
        // second in which a later failure could end it.
        QTest::qWait(500);
        QCOMPARE(app.state(), QProcess::Running);
        app.terminate();
        QVERIFY(app.waitForFinished(5000));
        QVERIFY2(!app.readAll().contains("failed"), "start-up reported a failure");
    }

    void secondStartShowsTheFirstAndEnds()
    {
        orvanta::testing::FakeServer service;
        QTemporaryDir dir;
        auto env = isolatedEnvironment(dir);
        const QString runtime = dir.path() + "/runtime";
        QVERIFY(QDir().mkpath(runtime));
        // The XDG rules want the runtime folder to be accessible to its owner alone.
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert("XDG_RUNTIME_DIR", runtime);
        const QStringList arguments{"--service-origin", service.origin()};

        QProcess first;
        first.setProcessEnvironment(env);
        first.setProcessChannelMode(QProcess::MergedChannels);
        QByteArray firstOutput;
        connect(&first, &QProcess::readyRead, this, [&] { firstOutput += first.readAll(); });
        first.start(ORVANTA_BINARY, arguments);
        QVERIFY(first.waitForStarted());
        // The second process may start only once the first one's socket exists, or it could find
        // no instance to ask. QDir::System is needed because sockets are not listed as ordinary
        // files.
        QTRY_VERIFY_WITH_TIMEOUT(
            !QDir(runtime).entryList({"orvanta-*.socket"}, QDir::System).isEmpty(), 10000);

        QProcess second;
        second.setProcessEnvironment(env);
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.start(ORVANTA_BINARY, arguments);
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        // The output of `first` arrives through readyRead, which needs the event loop that this
        // wait keeps running.
        QTRY_VERIFY_WITH_TIMEOUT(firstOutput.contains("a second start asks for the window"), 5000);
        QCOMPARE(first.state(), QProcess::Running);

        first.terminate();
        QVERIFY(first.waitForFinished(5000));
    }
};

QTEST_GUILESS_MAIN(TestAppBinary)
#include "tst_app_binary.moc"

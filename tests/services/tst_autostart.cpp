/*
 * Runs XdgAutostart against throwaway folders and checks the desktop entry it leaves on disk. Each
 * test passes its own folder to the constructor, so the real autostart folder of whoever runs the
 * tests stays untouched. One test takes an entry through enable and disable from several starting
 * states, another makes the folder refuse the write, and the last two look at the text: first the
 * escaping in the Exec line, then the whole file through an external validator.
 */
#include "services/autostart.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace orvanta;

namespace {

// Gives empty bytes when the file cannot be opened, so a missing entry fails the caller's content
// checks.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestAutostart : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void entryIsWrittenReplacedAndRemoved_data();
    void entryIsWrittenReplacedAndRemoved();
    void unwritableFolderIsReported_data();
    void unwritableFolderIsReported();
    void execLineSurvivesAwkwardPaths_data();
    void execLineSurvivesAwkwardPaths();
    void entryIsAValidDesktopFile();
};

void TestAutostart::entryIsWrittenReplacedAndRemoved_data()
{
    QTest::addColumn<QByteArray>("before"); // what the folder holds first; "-" for no folder
    QTest::newRow("fresh") << QByteArray();
    QTest::newRow("folder missing") << QByteArray("-");
    // Same shape as a current entry but for another program, so enable has to replace the text
    // rather than accept any file it finds.
    QTest::newRow("stale path") << XdgAutostart::entryText(
        QStringLiteral("/opt/old-orvanta/bin/orvanta"));
    QTest::newRow("already present") << XdgAutostart::entryText(QStringLiteral("/usr/bin/orvanta"));
}

void TestAutostart::entryIsWrittenReplacedAndRemoved()
{
    QFETCH(QByteArray, before);
    QTemporaryDir root;
    const QString folder = root.path() + QStringLiteral("/config/autostart");
    // With "-" even the parent "config" is absent, so enable must create the whole path.
    if (before != "-") {
        QVERIFY(QDir().mkpath(folder));
        if (!before.isEmpty()) {
            // The block scope closes this file, which flushes the old bytes to disk before enable
            // runs.
            QFile old(folder + QStringLiteral("/orvanta.desktop"));
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write(before);
        }
    }
    XdgAutostart autostart(folder);
    QVERIFY(autostart.enable(QStringLiteral("/usr/bin/orvanta")));
    QVERIFY(autostart.enabled());
    // Exactly one entry, naming this program with the quiet start.
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("orvanta.desktop")});
    const auto text = readAll(autostart.entryPath());
    // The newlines on both sides pin the entire line: extra arguments or a prefix would not match.
    QVERIFY(text.contains("\nExec=\"/usr/bin/orvanta\" --autostart\n"));
    QVERIFY(!text.contains("old-orvanta"));
    QCOMPARE(text.count("Exec="), 1);

    QVERIFY(autostart.disable());
    QVERIFY(!autostart.enabled());
    QVERIFY(QDir(folder).entryList(QDir::Files).isEmpty());
    QVERIFY(autostart.disable()); // nothing left to remove is no failure
}

void TestAutostart::unwritableFolderIsReported_data()
{
    QTest::addColumn<QString>("blocker");
    QTest::newRow("folder is a file") << QStringLiteral("file");
    QTest::newRow("read-only folder") << QStringLiteral("read-only");
}

void TestAutostart::unwritableFolderIsReported()
{
    QFETCH(QString, blocker);
    QTemporaryDir root;
    const QString folder = root.path() + QStringLiteral("/autostart");
    if (blocker == QLatin1String("file")) {
        QFile file(folder);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        if (geteuid() == 0)
            QSKIP("permissions do not bind the superuser");
        QVERIFY(QDir().mkpath(folder));
        // Read and execute without write: the folder can be entered and listed, but no file can be
        // created in it.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    XdgAutostart autostart(folder);
    QVERIFY(!autostart.enable(QStringLiteral("/usr/bin/orvanta")));
    QVERIFY(!autostart.enabled());
    // Write access comes back before the temporary directory is removed at the end of the test.
    QFile::setPermissions(folder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void TestAutostart::execLineSurvivesAwkwardPaths_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QByteArray>("exec");
    QTest::newRow("space") << QStringLiteral("/home/a b/orvanta")
                           << QByteArray(R"(Exec="/home/a b/orvanta" --autostart)");
    // Two layers of escaping add up here. Quoting the argument turns " into \", then the desktop
    // file's string escaping doubles that backslash, giving \\" in the file; $ becomes \\$ the
    // same way.
    QTest::newRow("quote and dollar")
        << QStringLiteral("/x/\"$HOME\"/orvanta")
        << QByteArray(R"(Exec="/x/\\"\\$HOME\\"/orvanta" --autostart)");
    // A lone % would start a field code such as %f, so a literal one is doubled.
    QTest::newRow("percent") << QStringLiteral("/x/100%/orvanta")
                             << QByteArray(R"(Exec="/x/100%%/orvanta" --autostart)");
    // One backslash in the path becomes two by quoting and four by string escaping.
    QTest::newRow("backslash") << QStringLiteral("/x/a\\b/orvanta")
                               << QByteArray(R"(Exec="/x/a\\\\b/orvanta" --autostart)");
}

void TestAutostart::execLineSurvivesAwkwardPaths()
{
    QFETCH(QString, program);
    QFETCH(QByteArray, exec);
    const auto text = XdgAutostart::entryText(program);
    QVERIFY2(text.contains('\n' + exec + '\n'), text.constData());
}

void TestAutostart::entryIsAValidDesktopFile()
{
    const QString validator = QStandardPaths::findExecutable(
        QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty())
        QSKIP("desktop-file-validate is not installed (scripts/setup installs it)");
    QTemporaryDir root;
    XdgAutostart autostart(root.path());
    // A space and a percent sign together, so the validator sees both quoting and doubling.
    QVERIFY(autostart.enable(QStringLiteral("/home/a b/100%/orvanta")));
    QProcess check;
    check.start(validator, {autostart.entryPath()});
    QVERIFY(check.waitForFinished(30'000));
    const auto output = check.readAllStandardOutput() + check.readAllStandardError();
    // Either sign of trouble fails the test: a nonzero exit code or the word "error" in the
    // combined output, which is then shown.
    QVERIFY2(check.exitCode() == 0 && !output.contains("error"), output.constData());
}

QTEST_GUILESS_MAIN(TestAutostart)
#include "tst_autostart.moc"

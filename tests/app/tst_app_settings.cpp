/*
 * Checks how the command line and the ORVANTA_ environment variables become settings, without
 * starting the application. Origins are first tested alone through parseOrigin(), then as part of
 * AppSettings::parse(), whose result carries an action, the settings and a text for failures. The
 * tests change the environment of their own process, which is state they all share, so cleanup()
 * has to clear it between them.
 */
#include "app/app_settings.h"

#include <QTest>

using namespace orvanta;

class TestAppSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after each test function and after each data row, so a variable set by
    // one row cannot reach the next.
    void cleanup()
    {
        qunsetenv("ORVANTA_SERVICE_ORIGIN");
        qunsetenv("ORVANTA_INSTALLER_PUBLISHER");
        qunsetenv("ORVANTA_UPDATE_ANCHORS");
        qunsetenv("ORVANTA_NEW_INSTANCE");
    }

    void origins_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // empty: rejected
        QTest::newRow("https") << "https://music.example"
                               << "https://music.example";
        QTest::newRow("port") << "http://127.0.0.1:8787"
                              << "http://127.0.0.1:8787";
        // The one accepted text that comes back changed: a lone slash is dropped, while a real
        // path such as /api gets the origin refused.
        QTest::newRow("trailing slash") << "https://music.example/"
                                        << "https://music.example";
        QTest::newRow("ftp") << "ftp://music.example"
                             << "";
        QTest::newRow("no scheme") << "music.example"
                                   << "";
        QTest::newRow("path") << "https://music.example/api"
                              << "";
        QTest::newRow("query") << "https://music.example?x=1"
                               << "";
        QTest::newRow("fragment") << "https://music.example#top"
                                  << "";
        QTest::newRow("user info") << "https://user:pw@music.example"
                                   << "";
        QTest::newRow("no host") << "https://"
                                 << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void origins()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const auto origin = AppSettings::parseOrigin(text);
        // A refused origin becomes a null QString, which compares equal to the empty text in the
        // `expected` column.
        QCOMPARE(origin ? origin->toString() : QString(), expected);
    }

    // Goes up through the sources in order: built-in defaults, then the environment over them,
    // then arguments over both. The defaults have to be read before the first qputenv().
    void precedence()
    {
        // parse() expects the program name first, as in argv, so parse({}) here passes on the list
        // {"orvanta"}.
        auto parse = [](QStringList args) {
            args.prepend("orvanta");
            return AppSettings::parse(args);
        };
        const auto defaults = parse({});
        QCOMPARE(defaults.action, AppSettings::Parsed::Action::Run);
        QVERIFY(defaults.settings.serviceOrigin.isValid());
        QVERIFY(!defaults.settings.installerPublisher.isEmpty());
        QCOMPARE(defaults.settings.updateAnchors, QStringList());

        qputenv("ORVANTA_SERVICE_ORIGIN", "https://env.example");
        qputenv("ORVANTA_INSTALLER_PUBLISHER", "Env Publisher");
        // The doubled colon leaves an empty entry between the two paths; it is dropped, so the
        // list has two items and not three.
        qputenv("ORVANTA_UPDATE_ANCHORS", "/etc/a.pem::/etc/b.pem");
        auto fromEnv = parse({});
        QCOMPARE(fromEnv.settings.updateAnchors, QStringList({"/etc/a.pem", "/etc/b.pem"}));
        QCOMPARE(fromEnv.settings.serviceOrigin.toString(), QStringLiteral("https://env.example"));
        QCOMPARE(fromEnv.settings.installerPublisher, QStringLiteral("Env Publisher"));

        // The variables are still set here, so these values show that arguments win. The anchors
        // are replaced, not joined: one path is left, not three.
        auto fromArgs = parse({"--service-origin", "https://arg.example:8443",
                               "--installer-publisher", "Arg Publisher", "--update-anchors",
                               "/opt/root.pem"});
        QCOMPARE(fromArgs.settings.updateAnchors, QStringList{"/opt/root.pem"});
        QCOMPARE(fromArgs.settings.serviceOrigin.toString(),
                 QStringLiteral("https://arg.example:8443"));
        QCOMPARE(fromArgs.settings.installerPublisher, QStringLiteral("Arg Publisher"));

        // A malformed origin stops the parse instead of falling back to the default, and the
        // failure text quotes the value so that the user can find it.
        qputenv("ORVANTA_SERVICE_ORIGIN", "https://env.example/path");
        const auto bad = parse({});
        QCOMPARE(bad.action, AppSettings::Parsed::Action::Fail);
        QVERIFY(bad.text.contains("https://env.example/path"));
    }

    void newInstance_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("environment"); // ORVANTA_NEW_INSTANCE, empty: unset
        QTest::addColumn<bool>("expected");
        QTest::newRow("default") << QStringList{} << QByteArray() << false;
        QTest::newRow("option") << QStringList{"--new-instance"} << QByteArray() << true;
        QTest::newRow("environment") << QStringList{} << QByteArray("1") << true;
        // Being set is not enough to turn the option on: the value "0" counts as off.
        QTest::newRow("environment 0") << QStringList{} << QByteArray("0") << false;
    }
    void newInstance()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, environment);
        QFETCH(bool, expected);
        // An empty value is not set at all; the variable is then absent because cleanup() removed
        // it after the row before.
        if (!environment.isEmpty())
            qputenv("ORVANTA_NEW_INSTANCE", environment);
        arguments.prepend("orvanta");
        const auto parsed = AppSettings::parse(arguments);
        QCOMPARE(parsed.action, AppSettings::Parsed::Action::Run);
        QCOMPARE(parsed.settings.newInstance, expected);
    }

    // A toolkit option with its value passes through and the action stays Run, while an unknown
    // option that is not the toolkit's still fails.
    void toolkitOptionsAreLeftToTheToolkit()
    {
        const auto parsed = AppSettings::parse({"orvanta", "-platform", "offscreen"});
        QCOMPARE(parsed.action, AppSettings::Parsed::Action::Run);
        QCOMPARE(AppSettings::parse({"orvanta", "--no-such-option"}).action,
                 AppSettings::Parsed::Action::Fail);
    }
};

QTEST_GUILESS_MAIN(TestAppSettings)
#include "tst_app_settings.moc"

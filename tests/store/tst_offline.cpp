/*
 * Exercises the JSON cache, the mix mode setting and the start-up work of Offline against real
 * files in a temporary directory. Each test begins with new directories and a completed
 * Offline::init(), which creates json_cache, so the tests of init() itself run it a second time
 * over a state they have prepared. Offline is reached through static calls, so what a test sets
 * there, such as the cache scope, can outlast it.
 */
#include "await_sync.h"
#include "store/offline.h"
#include "store/preferences.h"
#include "test_environment.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using namespace orvanta;

class TestOffline : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<testing::TempAppDirs> m_dirs;

    // Puts raw bytes where readJson will look, without going through saveJson, so that content
    // which is not valid JSON can be tested. The file is closed when the local QFile goes out of
    // scope, so the bytes are on disk before the read.
    void writeCacheFile(const QString &name, const QByteArray &bytes)
    {
        QFile file(*Offline::jsonFile(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

private Q_SLOTS:
    void init()
    {
        m_dirs = std::make_unique<testing::TempAppDirs>();
        testing::awaitSync(Offline::init());
    }
    void cleanup() { m_dirs.reset(); }

    // One file per name and scope: names that differ never share a file, nothing leaves the
    // cache directory.
    void cacheFileNames_data()
    {
        QTest::addColumn<QString>("scope");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("plain") << ""
                               << "home"
                               << "home.json";
        QTest::newRow("scoped") << "3f2a"
                                << "home"
                                << "3f2a~home.json";
        // An underscore starts an escape of four hex digits, so a literal one has to be escaped
        // too: "_" becomes _005f. The capital Z becomes _005a, which keeps names that differ only
        // in case apart on a file system that ignores case. The hyphen, digits and small letters
        // stay as they are.
        QTest::newRow("playlist id") << ""
                                     << "playlist_ab-12_Z"
                                     << "playlist_005fab-12_005f_005a.json";
        QTest::newRow("slash") << ""
                               << "playlist_a/b"
                               << "playlist_005fa_002fb.json";
        QTest::newRow("space") << ""
                               << "playlist_a b"
                               << "playlist_005fa_0020b.json";
        QTest::newRow("cyrillic") << "" << QStringLiteral("playlist_джаз")
                                  << "playlist_005f_0434_0436_0430_0437.json";
        // With dots and slashes escaped, the path has no parent steps left and the file stays
        // inside json_cache.
        QTest::newRow("dots") << ""
                              << "../../etc"
                              << "_002e_002e_002f_002e_002e_002fetc.json";
        // The tilde joins scope and name, so one inside the scope is escaped. Scope "a~b" with
        // name "c" gives a_007eb~c.json, where the only bare tilde is the separator.
        QTest::newRow("tilde in the scope") << "a~b"
                                            << "c"
                                            << "a_007eb~c.json";
    }
    void cacheFileNames()
    {
        QFETCH(QString, scope);
        QFETCH(QString, name);
        QFETCH(QString, fileName);
        Offline::setCacheScope(scope);
        const auto path = Offline::jsonFile(name);
        // The scope is cleared before the checks, because a failing QVERIFY returns at once and
        // would leave it set for the tests that follow.
        Offline::setCacheScope({});
        QVERIFY(path);
        QCOMPARE(*path, m_dirs->appSupportDir() + "/json_cache/" + fileName);
    }

    void readJsonGivesOnlyObjects_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("readable");
        QTest::newRow("object") << QByteArray(R"({"tracks":[]})") << true;
        QTest::newRow("cyrillic object") << QStringLiteral(R"({"name":"Утро"})").toUtf8() << true;
        QTest::newRow("array") << QByteArray("[1,2]") << false;
        QTest::newRow("number") << QByteArray("42") << false;
        QTest::newRow("broken text") << QByteArray(R"({"tracks":[)") << false;
        // Apart from the bytes ff and fe, which never occur in UTF-8, this is a well-formed
        // object, so the encoding alone must make it unreadable.
        QTest::newRow("invalid utf-8") << QByteArray("{\"name\":\"\xff\xfe\"}") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void readJsonGivesOnlyObjects()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, readable);
        writeCacheFile("home", content);
        QCOMPARE(Offline::readJson("home").has_value(), readable);
    }

    void missingFileGivesNothing() { QVERIFY(!Offline::readJson("never_saved")); }

    void saveReplacesWholeFileAndLeavesNoTemporaries()
    {
        testing::awaitSync(Offline::saveJson("home", R"({"popular":[1,2,3,4,5,6,7,8]})"));
        // The second text is shorter than the first, so an overwrite in place without truncation
        // would leave a tail behind and the comparison below would fail.
        testing::awaitSync(Offline::saveJson("home", R"({"popular":[]})"));
        const auto cached = Offline::readJson("home");
        QVERIFY(cached);
        QCOMPARE(cached->dump(), std::string(R"({"popular":[]})"));
        const QStringList files =
            QDir(m_dirs->appSupportDir() + "/json_cache").entryList(QDir::Files);
        QCOMPARE(files, QStringList{"home.json"});
    }

    void mixModeDefaultsToAutoAndIsRestored()
    {
        QCOMPARE(Offline::instance().mixMode(), QStringLiteral("auto"));
        QSignalSpy changed(&Offline::instance(), &Offline::mixModeChanged);
        testing::awaitSync(Offline::setMixMode("off"));
        // Setting the same mode again must not signal: two calls with "off" give one
        // mixModeChanged.
        testing::awaitSync(Offline::setMixMode("off"));
        QCOMPARE(changed.count(), 1);

        // A later start reads back what setMixMode saved.
        testing::awaitSync(Offline::setMixMode("fade"));
        testing::awaitSync(Offline::init());
        QCOMPARE(Offline::instance().mixMode(), QStringLiteral("fade"));
    }

    void initRemovesLegacyAudioCache()
    {
        const QString legacy = m_dirs->appSupportDir() + "/audio_cache/sub";
        QVERIFY(QDir().mkpath(legacy));
        QFile file(legacy + "/track.mp3");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("data");
        file.close();
        Preferences::setValue(PrefKey::legacyCacheAudio, true);

        testing::awaitSync(Offline::init());
        QVERIFY(!QDir(m_dirs->appSupportDir() + "/audio_cache").exists());
        QVERIFY(!Preferences::contains(PrefKey::legacyCacheAudio));
        QVERIFY(QDir(m_dirs->appSupportDir() + "/json_cache").exists());
    }

    void initFailsWhenCacheDirectoryCannotBeMade()
    {
        // A plain file where the directory should be.
        QDir().mkpath(m_dirs->appSupportDir());
        // The fixture's init() has already made this directory, and it must go before a plain file
        // can take its name.
        QDir(m_dirs->appSupportDir() + "/json_cache").removeRecursively();
        QFile blocker(m_dirs->appSupportDir() + "/json_cache");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, testing::awaitSync(Offline::init()));
    }

    void initRefusesAnEmptyApplicationSupportDirectory()
    {
        // An empty directory would put the cache and the legacy purge at the file system's root.
        const bool cacheWasAtRoot = QFileInfo::exists("/json_cache");
        bool refused = false;
        // Caught by hand rather than with QVERIFY_THROWS_EXCEPTION, so that the clean-up below
        // runs before any check can leave the function.
        try {
            testing::awaitSync(Offline::init(QString()));
        } catch (const std::runtime_error &) {
            refused = true;
        }
        const bool cacheIsAtRoot = QFileInfo::exists("/json_cache");
        // Only a directory that appeared during this call is removed; one that was there before
        // does not belong to the test.
        if (cacheIsAtRoot && !cacheWasAtRoot)
            QDir("/json_cache").removeRecursively();
        QVERIFY(refused);
        QCOMPARE(cacheIsAtRoot, cacheWasAtRoot);
    }
};

QTEST_GUILESS_MAIN(TestOffline)
#include "tst_offline.moc"

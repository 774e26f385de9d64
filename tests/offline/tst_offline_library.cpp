/*
 * Checks how the offline library keeps downloaded tracks and saved playlists on disk, in two
 * preference texts (the index and the playlists) and in in-memory maps. Most tests write fixture
 * texts and files, load them as at start-up, make one library call, and then compare the published
 * maps, the change signals, the files and the stored texts. The library's state is shared across
 * the process, so a fresh temporary directory is set up before a test and the library is emptied
 * after it. The restart test goes further: it starts this same executable twice as a child, which
 * saves in one run and reports in the next.
 */
#include "api/api.h"
#include "await_sync.h"
#include "fake_server.h"
#include "offline/offline_library.h"
#include "store/preferences.h"
#include "test_environment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <cstdio>

using namespace orvanta;
using testing::awaitSync;
using Json = nlohmann::ordered_json;

namespace {

// One index member as the stored text holds it; the path is made from `dir`.
Json trackJson(const QString &dir, const QString &id, const QStringList &owners = {"~single"},
               qint64 bytes = 3)
{
    // The order and set of keys matter: ordered_json keeps insertion order, and one test compares
    // the dump of this object with the text the library itself saved. A key added, dropped or
    // moved here breaks that comparison.
    Json track = Json::object();
    track["id"] = id.toStdString();
    track["title"] = "Title " + id.toStdString();
    track["artist"] = "Artist";
    track["coverUrl"] = nullptr;
    track["duration"] = 120;
    track["genre"] = nullptr;
    // The name comes from storedFileName, while several tests spell the same file as id plus
    // ".mp3", so the two must agree for the short ids used here.
    track["path"] = (dir + QLatin1Char('/') + OfflineLibrary::storedFileName(id)).toStdString();
    track["bytes"] = bytes;
    track["savedAt"] = "2024-05-01T12:00:00.000";
    Json list = Json::array();
    for (const auto &owner : owners)
        list.push_back(owner.toStdString());
    track["owners"] = list;
    return track;
}

// The ids need not belong to stored tracks; some tests list "gone" on purpose to cover an entry
// without a record.
Json playlistJson(const QString &id, const QStringList &trackIds)
{
    Json playlist = Json::object();
    playlist["id"] = id.toStdString();
    playlist["name"] = "Playlist " + id.toStdString();
    playlist["coverUrl"] = nullptr;
    Json list = Json::array();
    for (const auto &trackId : trackIds)
        list.push_back(trackId.toStdString());
    playlist["trackIds"] = list;
    playlist["savedAt"] = "2024-05-01T12:00:00.000";
    return playlist;
}

QString text(const Json &json)
{
    // Indented, so that any save (which writes compact text) shows as a change.
    return QString::fromStdString(json.dump(2));
}

// Reads the preference text and not the library's map, so a test can tell what was saved from what
// is only in memory.
QString storedIndex()
{
    return Preferences::value(PrefKey::offlineIndex).toString();
}

QString storedPlaylists()
{
    return Preferences::value(PrefKey::offlinePlaylists).toString();
}

// Json::parse throws on text that is not JSON, so call this only once valid text has been stored.
Json storedIndexJson()
{
    return Json::parse(storedIndex().toStdString());
}

// An empty result means either an unknown track or one without owners; tests that care check has()
// as well. The list is returned by value, so it stays valid after the library publishes another
// map.
QStringList ownersOf(const QString &trackId)
{
    const auto *record = OfflineLibrary::downloaded()->find(trackId);
    return record ? record->owners : QStringList{};
}

// The child processes of the restart test: one run stores a track and a playlist, the next
// reports what it finds.
int runChild(const QByteArray &role)
{
    // The credential store is put in place before saveToken runs, and origin and token are set
    // before the download that needs them.
    testing::installMemoryCredentialStore();
    Api::setOrigin(QUrl(QString::fromUtf8(qgetenv("OFFLINE_CHILD_ORIGIN"))));
    awaitSync(Api::saveToken(QStringLiteral("child-token")));
    // Nothing in the child calls loadIndex, so init itself has to bring back what the earlier run
    // stored. It must come before the download and before the report.
    awaitSync(OfflineLibrary::init());
    if (role == "save") {
        Track track;
        track.id = QStringLiteral("t1");
        // Non-ASCII text here and in the playlist name sends more than plain Latin letters through
        // the stored texts; the title is compared again by the parent.
        track.title = QStringLiteral("Первый");
        track.artist = QStringLiteral("Lumen");
        track.duration = 95;
        // Exit code 2 makes a failed download show in the parent as a failed "save" run, before
        // the "load" run is started.
        if (!awaitSync(OfflineLibrary::download(track, QStringLiteral("p1"))))
            return 2;
        // Awaited before returning, because the process ends right after and the next run can only
        // see what has been saved by then.
        awaitSync(OfflineLibrary::rememberPlaylist(QStringLiteral("p1"), QStringLiteral("Утро"),
                                                   std::nullopt, {QStringLiteral("t1")}));
        return 0;
    }
    // "load": what the new run sees, as one JSON line.
    QJsonObject report;
    report[QStringLiteral("has")] = OfflineLibrary::has(QStringLiteral("t1"));
    // Without a record these keys are left out, and the parent would read empty strings and zeros.
    // That is why it checks "has" first.
    if (const auto *record = OfflineLibrary::downloaded()->find(QStringLiteral("t1"))) {
        report[QStringLiteral("title")] = record->title;
        report[QStringLiteral("owners")] = record->owners.join(QLatin1Char(','));
        report[QStringLiteral("bytes")] = record->bytes;
        report[QStringLiteral("duration")] = record->durationOrMinus();
    }
    QByteArray body;
    // Starting at 0 with sizeOf as the bound covers the whole stored file, here the 11 bytes of
    // "stored body".
    auto stream = OfflineLibrary::readRangeStream(QStringLiteral("t1"), 0,
                                                  OfflineLibrary::sizeOf(QStringLiteral("t1")));
    for (;;) {
        // The variant can hold something other than bytes; that and an empty chunk both end the
        // loop. A read that stops early therefore shows as a shorter body in the report, not as a
        // hang.
        auto chunk = stream->next({});
        if (!std::holds_alternative<QByteArray>(chunk) || std::get<QByteArray>(chunk).isEmpty())
            break;
        body += std::get<QByteArray>(chunk);
    }
    report[QStringLiteral("body")] = QString::fromLatin1(body);
    report[QStringLiteral("playlists")] = OfflineLibrary::savedPlaylists()->keys().join(
        QLatin1Char(','));
    report[QStringLiteral("savedCount")] = OfflineLibrary::savedCount(QStringLiteral("p1"));
    // The parent parses the whole standard output as one JSON document, so nothing else may be
    // printed there by the child.
    std::printf("%s\n", QJsonDocument(report).toJson(QJsonDocument::Compact).constData());
    return 0;
}

} // namespace

// Qt Test calls init() and cleanup() around each test function, and around each data row of those
// that have a _data function. A test may thus change the library and the directory freely, but
// can't rely on what another test left.
class TestOfflineLibrary : public QObject
{
    Q_OBJECT

private:
    // Must exist before the library is initialised and outlive the final clearAll, since the
    // library's directory lies inside it.
    std::unique_ptr<testing::TempAppDirs> m_dirs;

    QString dir() const { return OfflineLibrary::offlineDir(); }

    // Writes only the file and adds no index record, so it also serves for stray files and for
    // changing the size of a recorded one: opening with WriteOnly truncates what was there.
    QString storeFile(const QString &id, const QByteArray &content = "abc")
    {
        const QString path = dir() + QLatin1Char('/') + OfflineLibrary::storedFileName(id);
        QFile file(path);
        // qFatal is used because QVERIFY returns without a value and so doesn't compile in a
        // function that returns a QString.
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write a fixture file");
        return path;
    }

    // Stores the given records (with files) and playlists and loads them as at start-up.
    void loadLibrary(const QList<Json> &tracks, const QList<Json> &playlists = {})
    {
        Json index = Json::object();
        for (const auto &track : tracks) {
            // Keyed by id as in the stored text; the order of the given list becomes the order of
            // the index.
            index[track.at("id").get<std::string>()] = track;
            QFile file(QString::fromStdString(track.at("path").get<std::string>()));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The file gets as many bytes as its record claims, so a record with bytes 10 has a
            // 10-byte file. The QFile is closed at the end of each pass, so the content is on disk
            // before loadIndex looks at it.
            file.write(QByteArray(int(track.value("bytes", 3)), 'x'));
        }
        Json saved = Json::object();
        for (const auto &playlist : playlists)
            saved[playlist.at("id").get<std::string>()] = playlist;
        // Both keys are written even when no playlists are given; that key then holds an empty
        // object instead of text from an earlier load.
        Preferences::setValue(PrefKey::offlineIndex, text(index));
        Preferences::setValue(PrefKey::offlinePlaylists, text(saved));
        awaitSync(OfflineLibrary::loadIndex());
    }

private Q_SLOTS:
    void init()
    {
        // The directories come first, so that init() places the library's folder inside them.
        m_dirs = std::make_unique<testing::TempAppDirs>();
        awaitSync(OfflineLibrary::init());
    }
    void cleanup()
    {
        // The library is emptied while its directory still exists; this also clears the maps,
        // which would otherwise carry records over to the next test.
        awaitSync(OfflineLibrary::clearAll());
        m_dirs.reset();
    }

    // Has no action of its own: the directory must already be there from the init() slot.
    void initCreatesTheOfflineDirectory()
    {
        QCOMPARE(dir(), m_dirs->appSupportDir() + QStringLiteral("/offline"));
        QVERIFY(QFileInfo(dir()).isDir());
    }

    // Qt Test runs this once before init(), when no temporary directory exists yet. The rows
    // therefore hold the placeholders $DIR and $ROOT, which the test body fills in.
    void indexReading_data()
    {
        QTest::addColumn<QString>("index");     // "-" for no stored text
        QTest::addColumn<QString>("playlists"); // "-" for no stored text
        QTest::addColumn<QStringList>("files"); // ids whose stored file exists
        QTest::addColumn<QStringList>("tracks");
        QTest::addColumn<QStringList>("saved");

        // Valid playlists text, used in most rows to show that a damaged index doesn't take the
        // playlists with it.
        const QString P = QStringLiteral(R"({"p1":{"id":"p1","name":"A","trackIds":["a"]}})");
        // The extra text goes straight after the path, so it must begin with a comma. For example,
        // member("b", R"(,"bytes":"3")") yields a member "b" whose size is a string.
        const auto member = [](const char *id, const char *extra = "") {
            return QStringLiteral(R"("%1":{"id":"%1","path":"$DIR/%1.mp3"%2})")
                .arg(QLatin1String(id), QLatin1String(extra));
        };
        const auto index = [](const QStringList &members) {
            return QLatin1Char('{') + members.join(QLatin1Char(',')) + QLatin1Char('}');
        };
        // The playlists text is present and valid, yet no playlist is expected: without an index
        // text the playlists aren't taken over either.
        QTest::newRow("first start") << "-" << P << QStringList{} << QStringList{} << QStringList{};
        // The order b, a, c must survive, so the index can't be read through a container that
        // sorts its keys.
        QTest::newRow("in stored order")
            << index({member("b"), member("a"), member("c")}) << P << QStringList{"a", "b", "c"}
            << QStringList{"b", "a", "c"} << QStringList{"p1"};
        // A missing file costs only its own record; "a" stays. The next rows differ: there the
        // text itself is malformed.
        QTest::newRow("file deleted outside")
            << index({member("a"), member("b")}) << P << QStringList{"a"} << QStringList{"a"}
            << QStringList{"p1"};
        // One malformed member voids the whole index: "a" is well formed and its file exists, yet
        // no track is expected. The playlists are still read.
        QTest::newRow("member without path")
            << index({member("a"), QStringLiteral(R"("b":{"id":"b"})")}) << P
            << QStringList{"a", "b"} << QStringList{} << QStringList{"p1"};
        QTest::newRow("member with a wrong type")
            << index({member("a"), member("b", R"(,"bytes":"3")")}) << P << QStringList{"a", "b"}
            << QStringList{} << QStringList{"p1"};
        QTest::newRow("member not an object")
            << index({member("a"), QStringLiteral(R"("b":[])")}) << P << QStringList{"a"}
            << QStringList{} << QStringList{"p1"};
        QTest::newRow("not JSON") << "{\"a\":" << P << QStringList{"a"} << QStringList{}
                                  << QStringList{"p1"};
        QTest::newRow("not an object")
            << "[]" << P << QStringList{} << QStringList{} << QStringList{"p1"};
        // The test body creates outside.mp3 for each row, so "b" is dropped for where its path
        // lies and not because the file is absent.
        QTest::newRow("path outside the offline directory")
            << index({member("a"), QStringLiteral(R"("b":{"id":"b","path":"$ROOT/outside.mp3"})")})
            << P << QStringList{"a"} << QStringList{"a"} << QStringList{"p1"};
        // The path exists, but as a directory, so mere existence isn't enough to keep a record.
        QTest::newRow("path naming a directory")
            << index({member("a"), QStringLiteral(R"("b":{"id":"b","path":"$DIR"})")}) << P
            << QStringList{"a"} << QStringList{"a"} << QStringList{"p1"};
        // The number among the track ids voids the playlists text, while the index next to it
        // still loads.
        QTest::newRow("playlists unreadable")
            << index({member("a")}) << R"({"p1":{"id":"p1","trackIds":[1]}})" << QStringList{"a"}
            << QStringList{"a"} << QStringList{};
        QTest::newRow("no playlists text")
            << index({member("a")}) << "-" << QStringList{"a"} << QStringList{"a"} << QStringList{};
    }
    void indexReading()
    {
        QFETCH(QString, index);
        QFETCH(QString, playlists);
        QFETCH(QStringList, files);
        QFETCH(QStringList, tracks);
        QFETCH(QStringList, saved);

        // What an earlier test left in the maps must not survive a load.
        awaitSync(OfflineLibrary::rememberPlaylist(QStringLiteral("stale"), QStringLiteral("S"),
                                                   std::nullopt, {}));
        // Done after rememberPlaylist, because that call saves both keys, and the "-" rows need
        // them to be absent.
        Preferences::remove(PrefKey::offlineIndex);
        Preferences::remove(PrefKey::offlinePlaylists);
        // These files are empty, so a record is kept because its file exists, whatever its size.
        for (const auto &id : files)
            QVERIFY(QFile(dir() + QLatin1Char('/') + id + QStringLiteral(".mp3"))
                        .open(QIODevice::WriteOnly));
        QVERIFY(QFile(m_dirs->root() + QStringLiteral("/outside.mp3")).open(QIODevice::WriteOnly));
        // Takes the text by value because replace() edits in place and the fetched columns must
        // stay as they are.
        const auto fill = [&](QString value) {
            return value.replace(QStringLiteral("$DIR"), dir())
                .replace(QStringLiteral("$ROOT"), m_dirs->root());
        };
        if (index != QLatin1String("-"))
            Preferences::setValue(PrefKey::offlineIndex, fill(index));
        if (playlists != QLatin1String("-"))
            Preferences::setValue(PrefKey::offlinePlaylists, fill(playlists));
        // Read back after the placeholders are filled, so the comparison at the end is with the
        // text the load actually saw.
        const QString indexBefore = storedIndex();

        awaitSync(OfflineLibrary::loadIndex());

        // Comparing the key lists checks the order as well as the set of ids.
        QCOMPARE(OfflineLibrary::downloaded()->keys(), tracks);
        QCOMPARE(OfflineLibrary::savedPlaylists()->keys(), saved);
        for (const auto &id : tracks)
            QVERIFY(OfflineLibrary::has(id));
        // Loading never writes back.
        QCOMPARE(storedIndex(), indexBefore);
    }

    void defaultsOfAnOldIndex()
    {
        storeFile(QStringLiteral("a"));
        storeFile(QStringLiteral("b"), "12345");
        // Member "a" lacks owners, title, artist and bytes; "b" has owners set to null. Both forms
        // must read as the single owner "~single".
        const QString index =
            QStringLiteral(R"({"a":{"id":"a","path":"%1"},)"
                           R"("b":{"id":"b","path":"%2","owners":null,"bytes":5}})")
                .arg(dir() + QStringLiteral("/a.mp3"), dir() + QStringLiteral("/b.mp3"));
        Preferences::setValue(PrefKey::offlineIndex, index);
        Preferences::setValue(PrefKey::offlinePlaylists,
                              QStringLiteral(R"({"p1":{"id":"p1","trackIds":["a","b"]}})"));
        awaitSync(OfflineLibrary::loadIndex());

        const auto *a = OfflineLibrary::downloaded()->find(QStringLiteral("a"));
        QVERIFY(a);
        QCOMPARE(a->owners, QStringList{"~single"});
        QCOMPARE(a->title, QStringLiteral("Трек"));
        QCOMPARE(a->artist, QStringLiteral("Amber Drift"));
        // The file holds three bytes, yet the size stays 0: loading takes it from the record and
        // doesn't measure the file.
        QCOMPARE(a->bytes, qint64(0));
        QCOMPARE(ownersOf(QStringLiteral("b")), QStringList{"~single"});
        QCOMPARE(OfflineLibrary::savedPlaylists()->find(QStringLiteral("p1"))->name,
                 QStringLiteral("Подборка"));
        // "a" has no recorded size: it adds nothing.
        QCOMPARE(OfflineLibrary::playlistBytes(QStringLiteral("p1")), qint64(5));
        // A track of unknown size still counts as saved. The bytes above are 0 + 5 = 5, not the 3
        // + 5 = 8 found on disk, so playlistBytes works from the records.
        QCOMPARE(OfflineLibrary::savedCount(QStringLiteral("p1")), 2);
    }

    void droppedRecordLeavesTheStoredTextAtTheNextSave()
    {
        loadLibrary({trackJson(dir(), QStringLiteral("a")), trackJson(dir(), QStringLiteral("b"))});
        // The file goes after the first load, so the second load has to drop a record that was
        // good before.
        QVERIFY(QFile::remove(dir() + QStringLiteral("/b.mp3")));
        awaitSync(OfflineLibrary::loadIndex());
        QCOMPARE(OfflineLibrary::downloaded()->keys(), QStringList{"a"});
        // The map has lost "b" but the text still names it, since loading writes nothing.
        QVERIFY(storedIndexJson().contains("b"));

        // Any call that saves would do; remembering a playlist also writes the index, from the
        // current map and thus without "b".
        awaitSync(OfflineLibrary::rememberPlaylist(QStringLiteral("p"), QStringLiteral("P"),
                                                   std::nullopt, {QStringLiteral("a")}));
        const Json index = storedIndexJson();
        QVERIFY(!index.contains("b"));
        // Compares the dumps, so the loaded record must be written back with the same keys, values
        // and key order.
        QCOMPARE(index.at("a").dump(), trackJson(dir(), QStringLiteral("a")).dump());
    }

    void removeOneOwner_data()
    {
        QTest::addColumn<QStringList>("owners");
        QTest::addColumn<QString>("owner"); // empty: no owner given
        QTest::addColumn<bool>("fileKept");
        QTest::addColumn<QStringList>("remaining");

        QTest::newRow("playlist beside single")
            << QStringList{"p1", "~single"} << "p1" << true << QStringList{"~single"};
        QTest::newRow("last owner") << QStringList{"p1"} << "p1" << false << QStringList{};
        // Giving up a claim that isn't held leaves owners and file as they were, although the test
        // body still expects one change signal.
        QTest::newRow("owner not among them")
            << QStringList{"p1"} << "p2" << true << QStringList{"p1"};
        QTest::newRow("single of two")
            << QStringList{"~single", "p2"} << "~single" << true << QStringList{"p2"};
        // Without an owner the track goes entirely, however many playlists claim it.
        QTest::newRow("no owner, two playlists")
            << QStringList{"p1", "p2"} << "" << false << QStringList{};
    }
    void removeOneOwner()
    {
        QFETCH(QStringList, owners);
        QFETCH(QString, owner);
        QFETCH(bool, fileKept);
        QFETCH(QStringList, remaining);

        loadLibrary({trackJson(dir(), QStringLiteral("t"), owners),
                     trackJson(dir(), QStringLiteral("other"))});
        const QString path = dir() + QStringLiteral("/t.mp3");
        // Created after loadLibrary, so signals from the load aren't counted.
        QSignalSpy changes(&OfflineLibrary::instance(), &OfflineLibrary::downloadedChanged);

        awaitSync(OfflineLibrary::remove(QStringLiteral("t"),
                                         owner.isEmpty() ? std::nullopt : std::optional(owner)));

        // Holds for each row, even where the owner list stays the same.
        QCOMPARE(changes.count(), 1);
        QCOMPARE(QFile::exists(path), fileKept);
        QCOMPARE(OfflineLibrary::has(QStringLiteral("t")), fileKept);
        QCOMPARE(ownersOf(QStringLiteral("t")), remaining);
        QVERIFY(OfflineLibrary::has(QStringLiteral("other")));
        // Saved at once.
        const Json index = storedIndexJson();
        QCOMPARE(index.contains("t"), fileKept);
        // at() throws for a missing key, so the owners are looked up only where the record should
        // remain.
        if (fileKept)
            QCOMPARE(index.at("t").at("owners").get<std::vector<std::string>>().size(),
                     std::size_t(remaining.size()));
    }

    void removeWithoutOwnerKeepsThePlaylistsLists()
    {
        loadLibrary({trackJson(dir(), QStringLiteral("a"), {"p1", "p2"}),
                     trackJson(dir(), QStringLiteral("b"), {"p1"}),
                     trackJson(dir(), QStringLiteral("c"), {"p2"})},
                    {playlistJson(QStringLiteral("p1"), {"a", "b"}),
                     playlistJson(QStringLiteral("p2"), {"a", "c"})});
        QCOMPARE(OfflineLibrary::savedCount(QStringLiteral("p1")), 2);

        // Removing the file leaves the playlists' lists alone, so "a" is still listed afterwards,
        // though no longer stored.
        awaitSync(OfflineLibrary::remove(QStringLiteral("a")));

        QVERIFY(!QFile::exists(dir() + QStringLiteral("/a.mp3")));
        QVERIFY(!OfflineLibrary::has(QStringLiteral("a")));
        QCOMPARE(OfflineLibrary::savedPlaylists()->find(QStringLiteral("p1"))->trackIds,
                 (QStringList{"a", "b"}));
        QCOMPARE(OfflineLibrary::savedPlaylists()->find(QStringLiteral("p2"))->trackIds,
                 (QStringList{"a", "c"}));
        // savedCount counts listed tracks that are stored, not the list's length: p1 lists "a" and
        // "b", and only "b" is left, which gives 1.
        QCOMPARE(OfflineLibrary::savedCount(QStringLiteral("p1")), 1);
        QCOMPARE(OfflineLibrary::savedCount(QStringLiteral("p2")), 1);
    }

    void unknownIdsChangeAndSaveNothing_data()
    {
        QTest::addColumn<bool>("playlist");
        QTest::newRow("remove") << false;
        QTest::newRow("removePlaylist") << true;
    }
    // An unknown track id must not even signal, unlike a known track with a foreign owner, for
    // which remove still signals once.
    void unknownIdsChangeAndSaveNothing()
    {
        QFETCH(bool, playlist);
        loadLibrary({trackJson(dir(), QStringLiteral("a"))},
                    {playlistJson(QStringLiteral("p1"), {"a"})});
        const QString indexBefore = storedIndex();
        const QString playlistsBefore = storedPlaylists();
        QSignalSpy tracks(&OfflineLibrary::instance(), &OfflineLibrary::downloadedChanged);
        QSignalSpy playlists(&OfflineLibrary::instance(), &OfflineLibrary::savedPlaylistsChanged);

        if (playlist)
            awaitSync(OfflineLibrary::removePlaylist(QStringLiteral("nope")));
        else
            awaitSync(OfflineLibrary::remove(QStringLiteral("nope"), QStringLiteral("p1")));

        QCOMPARE(tracks.count(), 0);
        QCOMPARE(playlists.count(), 0);
        // The indented text would have become compact had anything been saved.
        QCOMPARE(storedIndex(), indexBefore);
        QCOMPARE(storedPlaylists(), playlistsBefore);
    }

    void removePlaylistReleasesItsClaim()
    {
        // The tracks cover the possible outcomes: "a" belongs to p1 alone and goes, "b" and "c"
        // keep their other owner, and "gone" is listed without a record and must not disturb the
        // rest.
        loadLibrary({trackJson(dir(), QStringLiteral("a"), {"p1"}),
                     trackJson(dir(), QStringLiteral("b"), {"p1", "p2"}),
                     trackJson(dir(), QStringLiteral("c"), {"~single", "p1"})},
                    {playlistJson(QStringLiteral("p1"), {"a", "b", "c", "gone"}),
                     playlistJson(QStringLiteral("p2"), {"b"})});

        awaitSync(OfflineLibrary::removePlaylist(QStringLiteral("p1")));

        QVERIFY(!QFile::exists(dir() + QStringLiteral("/a.mp3")));
        QVERIFY(QFile::exists(dir() + QStringLiteral("/b.mp3")));
        QVERIFY(QFile::exists(dir() + QStringLiteral("/c.mp3")));
        QCOMPARE(OfflineLibrary::downloaded()->keys(), (QStringList{"b", "c"}));
        QCOMPARE(ownersOf(QStringLiteral("b")), QStringList{"p2"});
        QCOMPARE(ownersOf(QStringLiteral("c")), QStringList{"~single"});
        QCOMPARE(OfflineLibrary::savedPlaylists()->keys(), QStringList{"p2"});
        QVERIFY(!OfflineLibrary::hasPlaylist(QStringLiteral("p1")));
        const Json playlists = Json::parse(storedPlaylists().toStdString());
        QVERIFY(!playlists.contains("p1") && playlists.contains("p2"));
        QCOMPARE(storedIndexJson().at("c").at("owners").dump(), std::string(R"(["~single"])"));
    }

    // Taking a track out of a saved playlist: the playlist stops listing it (its place and date
    // stay) and gives up its claim; the file stays while another owner remains. Both keys are
    // saved, also when the track is no longer stored.
    void removeFromPlaylist_data()
    {
        QTest::addColumn<QString>("trackId");
        QTest::addColumn<bool>("fileKept");
        QTest::addColumn<QStringList>("remaining"); // owners left
        QTest::newRow("also in another playlist") << "b" << true << QStringList{"p2"};
        QTest::newRow("also single") << "c" << true << QStringList{"~single"};
        QTest::newRow("only this playlist") << "a" << false << QStringList{};
        // This id has no file or record from the start, so false here means it stays absent; the
        // playlist must still stop listing it.
        QTest::newRow("no longer stored") << "gone" << false << QStringList{};
    }
    void removeFromPlaylist()
    {
        QFETCH(QString, trackId);
        QFETCH(bool, fileKept);
        QFETCH(QStringList, remaining);
        loadLibrary({trackJson(dir(), QStringLiteral("a"), {"p1"}),
                     trackJson(dir(), QStringLiteral("b"), {"p1", "p2"}),
                     trackJson(dir(), QStringLiteral("c"), {"~single", "p1"})},
                    {playlistJson(QStringLiteral("p1"), {"a", "b", "c", "gone"}),
                     playlistJson(QStringLiteral("p2"), {"b"})});
        // Copied by value, since the call below publishes another map and the earlier list and
        // date are needed for comparison.
        const auto before = *OfflineLibrary::savedPlaylists()->find(QStringLiteral("p1"));

        awaitSync(OfflineLibrary::removeFromPlaylist(QStringLiteral("p1"), trackId));

        // The expected list keeps the order of the rest: taking out "b" leaves a, c, gone.
        QStringList listed = before.trackIds;
        listed.removeAll(trackId);
        const auto *p1 = OfflineLibrary::savedPlaylists()->find(QStringLiteral("p1"));
        QVERIFY(p1);
        QCOMPARE(p1->trackIds, listed);
        QCOMPARE(p1->savedAt, before.savedAt);
        QCOMPARE(OfflineLibrary::savedPlaylists()->keys(), (QStringList{"p1", "p2"}));
        QCOMPARE(OfflineLibrary::has(trackId), fileKept);
        QCOMPARE(QFile::exists(dir() + QLatin1Char('/') + OfflineLibrary::storedFileName(trackId)),
                 fileKept);
        QCOMPARE(ownersOf(trackId), remaining);
        const Json stored = Json::parse(storedPlaylists().toStdString());
        QCOMPARE(stored.at("p1").at("trackIds").size(), std::size_t(listed.size()));
        QCOMPARE(storedIndexJson().contains(trackId.toStdString()), fileKept);
    }

    void rememberPlaylistReplacesAnEarlierEntry()
    {
        awaitSync(OfflineLibrary::rememberPlaylist(QStringLiteral("p1"), QStringLiteral("Old"),
                                                   QStringLiteral("http://x/1.jpg"),
                                                   {QStringLiteral("a")}));
        awaitSync(OfflineLibrary::rememberPlaylist(QStringLiteral("p2"), QStringLiteral("Other"),
                                                   std::nullopt, {}));
        const QDateTime first =
            OfflineLibrary::savedPlaylists()->find(QStringLiteral("p1"))->savedAt;
        QTest::qWait(5); // the clock must move for the new date to be told apart
        awaitSync(OfflineLibrary::rememberPlaylist(QStringLiteral("p1"), QStringLiteral("New"),
                                                   std::nullopt,
                                                   {QStringLiteral("b"), QStringLiteral("c")}));

        // The second p1 takes the place of the first instead of moving behind p2.
        QCOMPARE(OfflineLibrary::savedPlaylists()->keys(), (QStringList{"p1", "p2"}));
        const auto *p1 = OfflineLibrary::savedPlaylists()->find(QStringLiteral("p1"));
        QCOMPARE(p1->name, QStringLiteral("New"));
        // The new entry replaces the old one as a whole: no cover is given this time, so the
        // earlier address must not linger. In the stored text it becomes null.
        QVERIFY(!p1->coverUrl);
        QCOMPARE(p1->trackIds, (QStringList{"b", "c"}));
        QVERIFY(p1->savedAt > first);
        const Json stored = Json::parse(storedPlaylists().toStdString());
        QCOMPARE(stored.at("p1").at("name").get<std::string>(), std::string("New"));
        QVERIFY(stored.at("p1").at("coverUrl").is_null());
    }

    void totalBytesMeasuresTheDisk()
    {
        QCOMPARE(awaitSync(OfflineLibrary::totalBytes()), qint64(0));
        loadLibrary({trackJson(dir(), QStringLiteral("a"), {"~single"}, 10),
                     trackJson(dir(), QStringLiteral("b"), {"~single"}, 20),
                     trackJson(dir(), QStringLiteral("c"), {"~single"}, 30)});
        // Changes the disk only; the record of "a" still says 10, and "c" below keeps its record
        // of 30 without a file.
        storeFile(QStringLiteral("a"), QByteArray(300, 'x')); // grew since it was recorded
        QVERIFY(QFile::remove(dir() + QStringLiteral("/c.mp3")));
        // The records would add up to 10 + 20 + 30 = 60. The disk gives 300 for "a", 20 for "b"
        // and nothing for "c".
        QCOMPARE(awaitSync(OfflineLibrary::totalBytes()), qint64(300 + 20));
    }

    void clearAllEmptiesTheDirectory_data()
    {
        QTest::addColumn<bool>("logout");
        QTest::newRow("clearAll") << false;
        QTest::newRow("onLogout") << true;
    }
    void clearAllEmptiesTheDirectory()
    {
        QFETCH(bool, logout);
        loadLibrary({trackJson(dir(), QStringLiteral("a")), trackJson(dir(), QStringLiteral("b"))},
                    {playlistJson(QStringLiteral("p1"), {"a"})});
        // Files that no index record names must go as well, so clearing has to walk the directory
        // and not just the map.
        storeFile(QStringLiteral("x.mp3.part"));
        storeFile(QStringLiteral("notes.txt"));
        // Subdirectories are the exception: neither the folder nor the file inside it may be
        // touched.
        QVERIFY(QDir(dir()).mkpath(QStringLiteral("keep")));
        QVERIFY(QFile(dir() + QStringLiteral("/keep/inner.txt")).open(QIODevice::WriteOnly));

        if (logout)
            awaitSync(OfflineLibrary::onLogout());
        else
            QVERIFY(awaitSync(OfflineLibrary::clearAll()));

        // Hidden and system entries are included, so a leftover of that kind would fail the test
        // too.
        QCOMPARE(QDir(dir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                       | QDir::NoDotAndDotDot),
                 QStringList{"keep"});
        QVERIFY(QFile::exists(dir() + QStringLiteral("/keep/inner.txt")));
        QVERIFY(OfflineLibrary::downloaded()->isEmpty());
        QVERIFY(OfflineLibrary::savedPlaylists()->isEmpty());
        // The keys stay, holding empty objects, so the next load finds an index text and differs
        // from a first start.
        QCOMPARE(storedIndex(), QStringLiteral("{}"));
        QCOMPARE(storedPlaylists(), QStringLiteral("{}"));
    }

    // A published map never changes: a reader that holds it keeps seeing the same content.
    void publishedMapsAreSnapshots()
    {
        loadLibrary({trackJson(dir(), QStringLiteral("a"), {"p1"})});
        // Keeps hold of the published map itself, not a copy, so any change made in place would
        // show up here.
        const auto before = OfflineLibrary::downloaded();
        QSignalSpy changes(&OfflineLibrary::instance(), &OfflineLibrary::downloadedChanged);
        awaitSync(OfflineLibrary::addOwner(QStringLiteral("a"), QStringLiteral("p2")));
        QCOMPARE(changes.count(), 1);
        QCOMPARE(before->find(QStringLiteral("a"))->owners, QStringList{"p1"});
        QCOMPARE(ownersOf(QStringLiteral("a")), (QStringList{"p1", "p2"}));
        // Compares the two handles, not their contents: a change must publish a new map object.
        QVERIFY(before != OfflineLibrary::downloaded());
        // Already an owner: nothing is published.
        awaitSync(OfflineLibrary::addOwner(QStringLiteral("a"), QStringLiteral("p1")));
        QCOMPARE(changes.count(), 1);
        // The screens' view of the same map.
        const QVariantList list = OfflineLibrary::instance().property("downloaded").toList();
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first().value<OfflineTrack>().owners, (QStringList{"p1", "p2"}));
        QCOMPARE(OfflineLibrary::instance().property("downloadedCount").toInt(), 1);
    }

    void indexSurvivesAProcessRestart()
    {
        testing::FakeServer server;
        // The body is 11 bytes long, which is the size the second run has to report.
        server.route("GET", "/api/mobile/stream/t1", testing::Reply::json(200, "stored body"));
        const auto runChildProcess = [&](const char *role) {
            QProcess child;
            // Both runs get the same environment apart from the role, so the second looks for its
            // data where the first saved it.
            auto environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("OFFLINE_CHILD_ROLE"), QString::fromLatin1(role));
            environment.insert(QStringLiteral("OFFLINE_CHILD_ORIGIN"), server.origin());
            child.setProcessEnvironment(environment);
            // Starts this test executable again without arguments; main() sees the role and takes
            // the child's path. waitForFinished blocks this thread without running its event loop,
            // so the server has to answer without it.
            child.start(QCoreApplication::applicationFilePath(), {});
            if (!child.waitForFinished(30'000))
                child.kill();
            return std::make_pair(child.exitCode(), child.readAllStandardOutput().trimmed());
        };

        const auto saved = runChildProcess("save");
        QCOMPARE(saved.first, 0);
        const auto loaded = runChildProcess("load");
        QCOMPARE(loaded.first, 0);
        const QJsonObject report = QJsonDocument::fromJson(loaded.second).object();
        // On failure the raw report is printed, which shows whether the child found nothing or
        // wrote something unreadable.
        QVERIFY2(report.value(QStringLiteral("has")).toBool(), loaded.second.constData());
        QCOMPARE(report.value(QStringLiteral("title")).toString(), QStringLiteral("Первый"));
        QCOMPARE(report.value(QStringLiteral("owners")).toString(), QStringLiteral("p1"));
        QCOMPARE(report.value(QStringLiteral("bytes")).toInteger(), qint64(11));
        QCOMPARE(report.value(QStringLiteral("duration")).toInt(), 95);
        QCOMPARE(report.value(QStringLiteral("body")).toString(), QStringLiteral("stored body"));
        QCOMPARE(report.value(QStringLiteral("playlists")).toString(), QStringLiteral("p1"));
        QCOMPARE(report.value(QStringLiteral("savedCount")).toInt(), 1);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Checked before any test runs: a child that ran the suite would reach the restart test and
    // start further children. The application object already exists, as the child's asynchronous
    // calls need it too.
    const QByteArray role = qgetenv("OFFLINE_CHILD_ROLE");
    if (!role.isEmpty())
        return runChild(role);
    TestOfflineLibrary test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_offline_library.moc"

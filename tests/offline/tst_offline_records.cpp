/*
 * Checks how offline track and playlist records are read from and written to JSON, how a track id
 * becomes a stored file name, and how the progress map orders its keys. The track tests start from
 * one complete record and change parts of it, so a failing row points at the member it names. For
 * a bad member, reading either fills in a default or throws RecordError for the whole record, and
 * the rows fix which of the two applies. Writing is compared as exact JSON text, so the order of
 * members counts as much as their values.
 */
#include "api/api.h"
#include "offline/offline_library.h"
#include "offline/offline_records.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTest>

using namespace orvanta;
using Json = nlohmann::ordered_json;

namespace {

// A complete stored record; rows take members out or change them.
Json fullTrack()
{
    // The members stand in the order that toJson() must produce, because trackWrittenInItsOrder
    // compares the dump with this same text. Moving a member here makes no difference to reading,
    // which goes by name.
    return Json::parse(std::string(R"({"id":"t1","title":"Night Walk","artist":"Lumen",)")
                       + R"("coverUrl":"http://x/c.jpg","duration":215,"genre":"Lounge",)"
                       + R"("path":"/data/offline/t1.mp3","bytes":4096,)"
                       + R"("savedAt":"2024-05-01T12:30:15.250","owners":["p1","~single"]})");
}

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus _data, where there is one. The class has no fields, so rows and tests share nothing through
// it.
class TestOfflineRecords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row changes one member of the full record. Readable rows name the property to inspect
    // and its expected value. The other rows must throw, so they leave those two columns at their
    // defaults.
    void trackReading_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("value"); // JSON text; empty removes the member
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("expected");

        const auto row = [](const char *name, const char *member, const char *value, bool readable,
                            const char *field = "", QVariant expected = {}) {
            QTest::newRow(name) << QString::fromUtf8(member) << QString::fromUtf8(value) << readable
                                << QString::fromUtf8(field) << expected;
        };
        // An empty member name leaves the record untouched, so this row checks the unmodified
        // input.
        row("complete", "", "", true, "owners", QStringList{"p1", "~single"});
        // Missing and null are tested side by side because both must end in the same default.
        row("title missing", "title", "", true, "title", QStringLiteral("Трек"));
        row("title null", "title", "null", true, "title", QStringLiteral("Трек"));
        row("artist missing", "artist", "", true, "artist", QStringLiteral("Amber Drift"));
        row("artist null", "artist", "null", true, "artist", QStringLiteral("Amber Drift"));
        row("cover null", "coverUrl", "null", true, "coverUrl", QString());
        row("genre missing", "genre", "", true, "genre", QString());
        // The fraction is cut off, not rounded: 215.9 gives 215, where rounding would give 216.
        row("duration fractional", "duration", "215.9", true, "duration", 215);
        // An absent duration is an empty optional in the record, but the property read by name
        // shows it as -1.
        row("duration missing", "duration", "", true, "duration", -1);
        row("bytes missing", "bytes", "", true, "bytes", qint64(0));
        row("bytes fractional", "bytes", "4096.7", true, "bytes", qint64(4096));
        // 6442450944 is one and a half times 2^32. Cut to 32 bits it would become 2147483648, so
        // this row fails if the size passes through a narrower type.
        row("bytes beyond 32 bits", "bytes", "6442450944", true, "bytes", qint64(6442450944));
        // A track is never left without an owner: missing, null and an empty list all become the
        // single entry "~single".
        row("owners missing", "owners", "", true, "owners", QStringList{"~single"});
        row("owners null", "owners", "null", true, "owners", QStringList{"~single"});
        // Repeats are dropped and the first occurrence keeps its place, so p2, p1, p2 becomes p2,
        // p1 and is not sorted.
        row("owners repeated", "owners", R"(["p2","p1","p2"])", true, "owners",
            QStringList{"p2", "p1"});
        row("owners empty", "owners", "[]", true, "owners", QStringList{"~single"});
        // Digits beyond milliseconds are dropped, so .250123 becomes 250 ms. The text carries no
        // offset and is taken as local time, which is also what this QDateTime constructor
        // assumes.
        row("savedAt with microseconds and T", "savedAt", R"("2024-05-01T12:30:15.250123")", true,
            "savedAt", QDateTime(QDate(2024, 5, 1), QTime(12, 30, 15, 250)));
        row("savedAt with a space", "savedAt", R"("2024-05-01 12:30:15.250")", true, "savedAt",
            QDateTime(QDate(2024, 5, 1), QTime(12, 30, 15, 250)));

        // The id and the path have no default, so a missing or null one rejects the record. The
        // rows after them show that a wrong type is rejected even for members that may be absent.
        row("id missing", "id", "", false);
        row("id null", "id", "null", false);
        row("id a number", "id", "7", false);
        row("path missing", "path", "", false);
        row("path null", "path", "null", false);
        row("title a number", "title", "5", false);
        row("cover an object", "coverUrl", "{}", false);
        row("duration text", "duration", R"("215")", false);
        row("bytes text", "bytes", R"("4096")", false);
        // A number is an error here, while text that is no date is replaced by the current time,
        // as unreadableSavedAtIsNow checks.
        row("savedAt a number", "savedAt", "1714560000", false);
        row("owners a string", "owners", R"("~single")", false);
        // One bad element rejects the whole record; it is not skipped to keep p1.
        row("owners with a number", "owners", R"(["p1", 2])", false);
    }
    void trackReading()
    {
        QFETCH(QString, member);
        QFETCH(QString, value);
        QFETCH(bool, readable);
        QFETCH(QString, field);
        QFETCH(QVariant, expected);

        Json object = fullTrack();
        // Erasing without setting again gives the missing case, while a value of "null" sets the
        // member to JSON null. A member set again moves to the end of the ordered object, which
        // reading by name does not notice.
        if (!member.isEmpty()) {
            object.erase(member.toStdString());
            if (!value.isEmpty())
                object[member.toStdString()] = Json::parse(value.toStdString());
        }
        // These rows have an empty field name, so they must return before the property lookup,
        // which would give -1 for it.
        if (!readable) {
            QVERIFY_THROWS_EXCEPTION(RecordError, OfflineTrack::fromJson(object));
            return;
        }
        const OfflineTrack track = OfflineTrack::fromJson(object);
        // Going through the meta-object lets a row pick the property by name. A misspelt name
        // fails the index check instead of comparing an invalid value.
        const QMetaObject &meta = OfflineTrack::staticMetaObject;
        const int index = meta.indexOfProperty(field.toLatin1());
        QVERIFY(index >= 0);
        const QVariant actual = meta.property(index).readOnGadget(&track);
        // 64-bit expectations are compared as numbers, so the property's own integer type does not
        // have to be exactly qint64.
        if (expected.metaType() == QMetaType::fromType<qint64>())
            QCOMPARE(actual.toLongLong(), expected.toLongLong());
        else
            QCOMPARE(actual, expected);
        // Whichever member the row changed, the id and the path must come through as they were.
        QCOMPARE(track.id, QStringLiteral("t1"));
        QCOMPARE(track.path, QStringLiteral("/data/offline/t1.mp3"));
    }

    // Every row must read without an exception and take the current time. In the last one,
    // 23:59:59.999 at -14:00 is 13:59:59.999 UTC on 1 January 10000, and even a zone twelve hours
    // behind UTC is then already in that year.
    void unreadableSavedAtIsNow_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("missing") << QString();
        QTest::newRow("null") << QStringLiteral("null");
        QTest::newRow("not a date") << QStringLiteral(R"("yesterday")");
        QTest::newRow("impossible month") << QStringLiteral(R"("2024-13-01T00:00:00")");
        // Year 10000 in every local time: written back as five digits it would not read again.
        QTest::newRow("past year 9999 locally")
            << QStringLiteral(R"("9999-12-31T23:59:59.999-14:00")");
    }
    void unreadableSavedAtIsNow()
    {
        QFETCH(QString, value);
        Json object = fullTrack();
        object.erase("savedAt");
        if (!value.isEmpty())
            object["savedAt"] = Json::parse(value.toStdString());
        // The clock is read on both sides of the call, so the stored time can be checked without a
        // tolerance: it has to lie between the two readings.
        const QDateTime before = QDateTime::currentDateTime();
        const OfflineTrack track = OfflineTrack::fromJson(object);
        const QDateTime after = QDateTime::currentDateTime();
        QVERIFY(track.savedAt >= before && track.savedAt <= after);
    }

    void trackWrittenInItsOrder()
    {
        OfflineTrack track = OfflineTrack::fromJson(fullTrack());
        QCOMPARE(
            QString::fromStdString(track.toJson().dump()),
            QStringLiteral(R"({"id":"t1","title":"Night Walk","artist":"Lumen",)"
                           R"("coverUrl":"http://x/c.jpg","duration":215,"genre":"Lounge",)"
                           R"("path":"/data/offline/t1.mp3","bytes":4096,)"
                           R"("savedAt":"2024-05-01T12:30:15.250","owners":["p1","~single"]})"));

        // Empty optionals are written as null and not left out. The at() calls below throw if a
        // member is absent, so they check its presence too.
        track.coverUrl.reset();
        track.duration.reset();
        track.genre.reset();
        const Json bare = track.toJson();
        QVERIFY(bare.at("coverUrl").is_null() && bare.at("duration").is_null()
                && bare.at("genre").is_null());
        // What is written reads back the same.
        const OfflineTrack again = OfflineTrack::fromJson(bare);
        // The text comparison covers every written member; the second check compares the times
        // themselves, not their written form.
        QCOMPARE(again.toJson().dump(), bare.dump());
        QCOMPARE(again.savedAt, track.savedAt);
    }

    // The expected value is the original's JSON with the owners replaced. Assigning to an existing
    // key keeps its position in an ordered object, so the whole dumps can be compared and any
    // other changed member shows up.
    void withOwnersChangesOnlyTheOwners()
    {
        const OfflineTrack track = OfflineTrack::fromJson(fullTrack());
        const OfflineTrack copy = track.withOwners({QStringLiteral("p9")});
        QCOMPARE(copy.owners, QStringList{"p9"});
        Json expected = track.toJson();
        expected["owners"] = Json::array({"p9"});
        QCOMPARE(copy.toJson().dump(), expected.dump());
    }

    void toTrackRebuildsTheStreamAddress()
    {
        // The record holds no stream address, so toTrack() builds it from the origin, which
        // therefore has to be set first. The id must stay one path segment: in "a b/7" the space
        // becomes %20 and the slash %2F.
        Api::setOrigin(QUrl(QStringLiteral("https://music.example:8443")));
        Json object = fullTrack();
        object["id"] = "a b/7";
        const Track track = OfflineTrack::fromJson(object).toTrack();
        QCOMPARE(track.streamUrl,
                 QStringLiteral("https://music.example:8443/api/mobile/stream/a%20b%2F7"));
        QCOMPARE(track.title, QStringLiteral("Night Walk"));
        QCOMPARE(track.artist, QStringLiteral("Lumen"));
        QCOMPARE(track.coverUrl, std::optional<QString>(QStringLiteral("http://x/c.jpg")));
        QCOMPARE(track.duration, std::optional<int>(215));
        QCOMPARE(track.genre, std::optional<QString>(QStringLiteral("Lounge")));

        // A dot id would leave its segment: /api/mobile/stream/.. is sent as /api/mobile.
        object["id"] = "..";
        QVERIFY(OfflineTrack::fromJson(object).toTrack().streamUrl.isEmpty());
    }

    // A missing name gets a default and missing or null tracks give an empty list, but a missing
    // id, a wrong type or a single bad track id rejects the playlist.
    void playlistReading_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("trackIds");
        QTest::newRow("complete")
            << R"({"id":"p1","name":"Утро","coverUrl":null,"trackIds":["a","b"],"savedAt":"2024-05-01T10:00:00.000"})"
            << true << QStringLiteral("Утро") << QStringList{"a", "b"};
        QTest::newRow("name and tracks missing")
            << R"({"id":"p1"})" << true << QStringLiteral("Подборка") << QStringList{};
        QTest::newRow("tracks null") << R"({"id":"p1","name":"X","trackIds":null})" << true
                                     << QStringLiteral("X") << QStringList{};
        QTest::newRow("id missing") << R"({"name":"X"})" << false << QString() << QStringList{};
        QTest::newRow("track id a number")
            << R"({"id":"p1","trackIds":["a",3]})" << false << QString() << QStringList{};
        QTest::newRow("name a list")
            << R"({"id":"p1","name":[]})" << false << QString() << QStringList{};
    }
    // The expected name and tracks are fetched after the early return because unreadable rows hold
    // nothing meaningful there. Readable rows all use the id p1, which is why it is fixed in the
    // comparison.
    void playlistReading()
    {
        QFETCH(QString, json);
        QFETCH(bool, readable);
        const Json object = Json::parse(json.toStdString());
        if (!readable) {
            QVERIFY_THROWS_EXCEPTION(RecordError, OfflinePlaylist::fromJson(object));
            return;
        }
        QFETCH(QString, name);
        QFETCH(QStringList, trackIds);
        const OfflinePlaylist playlist = OfflinePlaylist::fromJson(object);
        QCOMPARE(playlist.id, QStringLiteral("p1"));
        QCOMPARE(playlist.name, name);
        QCOMPARE(playlist.trackIds, trackIds);
    }

    // An unset cover is written as null, tracks keep the given order b, a, and 6 ms is padded to
    // .006. The last argument of dump() turns off ASCII escaping, so the Cyrillic name stays as
    // typed.
    void playlistWrittenInItsOrder()
    {
        OfflinePlaylist playlist;
        playlist.id = QStringLiteral("p1");
        playlist.name = QStringLiteral("Вечер");
        playlist.trackIds = {QStringLiteral("b"), QStringLiteral("a")};
        playlist.savedAt = QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 6));
        QCOMPARE(QString::fromStdString(playlist.toJson().dump(-1, ' ', false)),
                 QStringLiteral(R"({"id":"p1","name":"Вечер","coverUrl":null,"trackIds":["b","a"],)"
                                R"("savedAt":"2024-01-02T03:04:05.006"})"));
    }

    // Lower-case letters, digits, dash and underscore stay as they are. Other characters become a
    // percent sign and two hex digits for each UTF-8 byte, so "й" gives %D0%B9.
    void storedFileName_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("name");
        QTest::newRow("digits") << QStringLiteral("1234") << QStringLiteral("1234.mp3");
        QTest::newRow("lower case and dashes")
            << QStringLiteral("a1-b_2") << QStringLiteral("a1-b_2.mp3");
        QTest::newRow("parent directory")
            << QStringLiteral("../../x") << QStringLiteral("%2E%2E%2F%2E%2E%2Fx.mp3");
        QTest::newRow("absolute path")
            << QStringLiteral("/etc/passwd") << QStringLiteral("%2Fetc%2Fpasswd.mp3");
        QTest::newRow("backslash") << QStringLiteral("a\\b") << QStringLiteral("a%5Cb.mp3");
        QTest::newRow("drive letter") << QStringLiteral("C:x") << QStringLiteral("%43%3Ax.mp3");
        QTest::newRow("NUL character")
            << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b"))
            << QStringLiteral("a%00b.mp3");
        QTest::newRow("dots only") << QStringLiteral("..") << QStringLiteral("%2E%2E.mp3");
        // Capitals are escaped too, A being 0x41, so "Ab" and "ab" stay apart on a file system
        // that ignores case.
        QTest::newRow("upper case") << QStringLiteral("Ab") << QStringLiteral("%41b.mp3");
        // Windows reserves names such as nul and com1 even with an extension. Escaping the first
        // letter, n as %6E, is enough to avoid them.
        QTest::newRow("device name") << QStringLiteral("nul") << QStringLiteral("%6Eul.mp3");
        QTest::newRow("numbered device") << QStringLiteral("com1") << QStringLiteral("%63om1.mp3");
        // The percent sign is itself escaped as %25. Otherwise the id "%41b" would get the same
        // file name as the id "Ab".
        QTest::newRow("percent") << QStringLiteral("%41b") << QStringLiteral("%2541b.mp3");
        QTest::newRow("non-ASCII") << QStringLiteral("й") << QStringLiteral("%D0%B9.mp3");
        QTest::newRow("empty") << QString() << QStringLiteral("%.mp3");
    }
    void storedFileName()
    {
        QFETCH(QString, id);
        QFETCH(QString, name);
        QCOMPARE(OfflineLibrary::storedFileName(id), name);
    }

    // Whatever the id, the name stays one entry of the offline directory and ids never share it.
    void storedFileNameStaysInside()
    {
        const QString dir = QStringLiteral("/srv/app/offline");
        // Several ids are chosen to collide if a rule is dropped: "Ab", "ab" and "%41b", then
        // "nul" and "%6Eul". The two long ones differ in their letter alone, so shortening them
        // must still tell them apart.
        QStringList ids{QStringLiteral(".."),
                        QStringLiteral("."),
                        QStringLiteral("a/../../b"),
                        QStringLiteral("C:\\Windows\\x"),
                        QStringLiteral("Ab"),
                        QStringLiteral("ab"),
                        QStringLiteral("%41b"),
                        QStringLiteral("nul"),
                        QStringLiteral("%6Eul"),
                        QString(300, QLatin1Char('x')),
                        QString(300, QLatin1Char('y')),
                        QString(QChar(0)),
                        QStringLiteral(" "),
                        QStringLiteral("a:b")};
        QSet<QString> names;
        for (const auto &id : ids) {
            const QString name = OfflineLibrary::storedFileName(id);
            QVERIFY2(!name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
                         && !name.contains(QLatin1Char(':')) && !name.contains(QChar(0))
                         && !name.contains(QLatin1String("..")),
                     qPrintable(name));
            // A 300-character id must be shortened, since file systems commonly limit a name to
            // 255 bytes.
            QVERIFY(name.size() < 200);
            // absolutePath() drops the last component, so a name with a directory part of its own
            // would give something other than dir. Nothing has to exist on disk for this.
            QCOMPARE(QFileInfo(dir + QLatin1Char('/') + name).absolutePath(), dir);
            QCOMPARE(OfflineLibrary::storedFileName(id), name); // stable
            names.insert(name);
        }
        // A set drops duplicates, so equal sizes prove that no two ids got the same name.
        QCOMPARE(names.size(), ids.size());
    }

    // Inserting an existing key replaces its value in place: "a" stays second and goes from 0.2 to
    // 0.9. remove() reports whether the key was there.
    void orderedMapKeepsInsertionOrder()
    {
        ProgressMap map;
        map.insert(QStringLiteral("c"), 0.1);
        map.insert(QStringLiteral("a"), 0.2);
        map.insert(QStringLiteral("b"), 0.3);
        map.insert(QStringLiteral("a"), 0.9); // keeps its place
        QCOMPARE(map.keys(), (QStringList{"c", "a", "b"}));
        QVERIFY(map.remove(QStringLiteral("c")));
        QVERIFY(!map.remove(QStringLiteral("c")));
        QCOMPARE(map.keys(), (QStringList{"a", "b"}));
        // The first entry is gone by now, so these lookups also check that the entries behind it
        // are still found with their own values.
        QCOMPARE(*map.find(QStringLiteral("a")), 0.9);
        QCOMPARE(*map.find(QStringLiteral("b")), 0.3);
        QVERIFY(!map.find(QStringLiteral("c")));
    }
};

// A core application without a GUI is enough here. The class is declared in a .cpp file, so its
// moc output has to be included below it.
QTEST_GUILESS_MAIN(TestOfflineRecords)
#include "tst_offline_records.moc"

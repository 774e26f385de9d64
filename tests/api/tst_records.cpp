/*
 * Parses small JSON texts into the records of the service and compares the fields, or expects a
 * RecordError where the text breaks a rule. Most tests come in pairs: a data function lists the
 * texts with the expected values, and the test of the same name runs once per row. The rules
 * covered are which members are required, which fall back to a default when absent or null, and
 * which wrong types reject the whole record. Transition plans differ in that a bad one yields no
 * plan and no exception. Nothing is sent over the network, but the API origin must be set first
 * because addresses are built from it.
 */
#include "api/api.h"
#include "api/records.h"

#include <QTest>

using namespace orvanta;
using nlohmann::json;

class TestRecords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the other tests. The origin has no slash at its end, because the paths
    // joined to it begin with one.
    void initTestCase() { Api::setOrigin(QUrl("https://music.example")); }

    // Rows marked invalid still have to fill each column, but tracks() returns before it reads the
    // rest, so their "", 0 and "" mean nothing.
    void tracks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("cover"); // "-" for none
        QTest::addColumn<int>("duration");  // -1 for none
        QTest::addColumn<QString>("genre"); // "-" for none

        // The required members without the braces, so that a row can append more. The extra text
        // must therefore be empty or start with a comma.
        const char *base = R"("id":"t1","title":"Song","stream_url":"/api/mobile/stream/t1")";
        auto row = [&](const char *name, const std::string &extra, bool valid, QString artist,
                       QString cover, int duration, QString genre) {
            const std::string text = "{" + std::string(base) + extra + "}";
            QTest::newRow(name) << QString::fromStdString(text) << valid << artist << cover
                                << duration << genre;
        };
        // "Amber Drift" is the artist given to a track that names none.
        row("minimal", "", true, "Amber Drift", "-", -1, "-");
        row("artist null", R"(,"artist":null)", true, "Amber Drift", "-", -1, "-");
        // Only an absent or null artist gets the default; an empty string is a value and stays
        // empty.
        row("artist empty kept", R"(,"artist":"")", true, "", "-", -1, "-");
        row("artist", R"(,"artist":"Кино")", true, "Кино", "-", -1, "-");
        // An empty cover counts as no cover, unlike the empty artist above.
        row("cover empty", R"(,"cover_url":"")", true, "Amber Drift", "-", -1, "-");
        // A path gets the origin put in front, while the full address in the next row is kept as
        // it is.
        row("cover relative", R"(,"cover_url":"/c/1.png")", true, "Amber Drift",
            "https://music.example/c/1.png", -1, "-");
        row("cover absolute", R"(,"cover_url":"http://cdn.example/1.png")", true, "Amber Drift",
            "http://cdn.example/1.png", -1, "-");
        // The fraction is cut off, not rounded: 215.9 becomes 215.
        row("duration fractional", R"(,"duration":215.9)", true, "Amber Drift", "-", 215, "-");
        // Cutting towards zero gives 0, where rounding down would give -1. The result is a present
        // duration of 0, not a missing one.
        row("duration negative fractional", R"(,"duration":-0.5)", true, "Amber Drift", "-", 0,
            "-");
        row("duration null", R"(,"duration":null)", true, "Amber Drift", "-", -1, "-");
        row("genre", R"(,"genre":"Jazz")", true, "Amber Drift", "-", -1, "Jazz");
        // An optional member may be absent or null, but a wrong type rejects the whole track, even
        // for text that reads as a number.
        row("duration text", R"(,"duration":"215")", false, "", "", 0, "");
        row("artist number", R"(,"artist":5)", false, "", "", 0, "");
        row("cover number", R"(,"cover_url":1)", false, "", "", 0, "");
        row("genre list", R"(,"genre":["a"])", false, "", "", 0, "");
        // 1e20 is beyond even a 64-bit integer, whose maximum is about 9.2e18. Converting such a
        // value is undefined in C++, so the range has to be checked before the conversion.
        row("duration huge", R"(,"duration":1e20)", false, "", "", 0, "");
        // From here the texts are written out in full, because the required members are themselves
        // what varies.
        QTest::newRow("id missing") << R"({"title":"x","stream_url":"/s"})" << false << ""
                                    << "" << 0 << "";
        QTest::newRow("id null") << R"({"id":null,"title":"x","stream_url":"/s"})" << false << ""
                                 << "" << 0 << "";
        QTest::newRow("id number") << R"({"id":1,"title":"x","stream_url":"/s"})" << false << ""
                                   << "" << 0 << "";
        QTest::newRow("title missing") << R"({"id":"1","stream_url":"/s"})" << false << ""
                                       << "" << 0 << "";
        QTest::newRow("stream missing") << R"({"id":"1","title":"x"})" << false << ""
                                        << "" << 0 << "";
        QTest::newRow("not an object") << R"(["id"])" << false << ""
                                       << "" << 0 << "";
    }
    void tracks()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        // Parsed outside the exception check below, so a RecordError can come only from the
        // record's rules and not from malformed JSON.
        const auto object = json::parse(text.toStdString());
        if (!valid) {
            QVERIFY_THROWS_EXCEPTION(RecordError, Track::fromJson(object));
            return;
        }
        QFETCH(QString, artist);
        QFETCH(QString, cover);
        QFETCH(int, duration);
        QFETCH(QString, genre);
        const Track track = Track::fromJson(object);
        QCOMPARE(track.id, QStringLiteral("t1"));
        QCOMPARE(track.title, QStringLiteral("Song"));
        QCOMPARE(track.artist, artist);
        // An absent value is mapped to the table's marker, "-" here and -1 for the duration, so
        // that one comparison covers both cases.
        QCOMPARE(track.coverUrl.value_or("-"), cover);
        QCOMPARE(track.duration.value_or(-1), duration);
        QCOMPARE(track.genre.value_or("-"), genre);
        // The stream address is the origin and the path, whatever it looks like.
        QCOMPARE(track.streamUrl, QStringLiteral("https://music.example/api/mobile/stream/t1"));
    }

    // Unlike a cover, a stream address is always the origin and the value as sent, so a full
    // address ("http" at the start) cannot take the stream and its token elsewhere.
    void streamAddresses_data()
    {
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("address");
        QTest::newRow("path") << "/api/mobile/stream/t1"
                              << "https://music.example/api/mobile/stream/t1";
        QTest::newRow("http") << "http://cdn.example/t1.mp3"
                              << "https://music.examplehttp://cdn.example/t1.mp3";
        QTest::newRow("https") << "https://cdn.example/t1.mp3"
                               << "https://music.examplehttps://cdn.example/t1.mp3";
    }
    void streamAddresses()
    {
        QFETCH(QString, sent);
        QFETCH(QString, address);
        json object = json::parse(R"({"id":"t1","title":"Song"})");
        // Set through the JSON object, so the library does the escaping and the address needs no
        // care with quotes.
        object["stream_url"] = sent.toStdString();
        QCOMPARE(Track::fromJson(object).streamUrl, address);
    }

    // In the invalid rows the last three columns are fillers that playlists() reads but does not
    // compare.
    void playlists_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("trackCount");
        QTest::addColumn<bool>("isOwn");
        QTest::addColumn<bool>("isVenue");
        QTest::newRow("minimal") << R"({"id":"p","name":"N"})" << true << 0 << false << false;
        // A whole number written as a real is accepted as a count, so 12.0 gives 12.
        QTest::newRow("count 12.0")
            << R"({"id":"p","name":"N","track_count":12.0})" << true << 12 << false << false;
        // Null is treated like an absent count and gives 0.
        QTest::newRow("count null")
            << R"({"id":"p","name":"N","track_count":null})" << true << 0 << false << false;
        QTest::newRow("own") << R"({"id":"p","name":"N","is_own":true})" << true << 0 << true
                             << false;
        QTest::newRow("venue") << R"({"id":"p","name":"N","category":"venue"})" << true << 0
                               << false << true;
        // The category is compared with its case, so only the exact "venue" makes isVenue() true.
        QTest::newRow("Venue is not venue")
            << R"({"id":"p","name":"N","category":"Venue"})" << true << 0 << false << false;
        // A flag must be a JSON boolean; text is not converted but rejects the playlist.
        QTest::newRow("own as text")
            << R"({"id":"p","name":"N","is_own":"yes"})" << false << 0 << false << false;
        QTest::newRow("count as text")
            << R"({"id":"p","name":"N","track_count":"3"})" << false << 0 << false << false;
        QTest::newRow("name missing") << R"({"id":"p"})" << false << 0 << false << false;
        QTest::newRow("category number")
            << R"({"id":"p","name":"N","category":1})" << false << 0 << false << false;
    }
    void playlists()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(int, trackCount);
        QFETCH(bool, isOwn);
        QFETCH(bool, isVenue);
        const auto object = json::parse(text.toStdString());
        if (!valid) {
            QVERIFY_THROWS_EXCEPTION(RecordError, Playlist::fromJson(object));
            return;
        }
        const Playlist playlist = Playlist::fromJson(object);
        QCOMPARE(playlist.trackCount, trackCount);
        QCOMPARE(playlist.isOwn, isOwn);
        QCOMPARE(playlist.isVenue(), isVenue);
    }

    void genres_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("full")
            << R"({"id":3,"name":"Jazz","slug":"jazz","track_count":4,"cover_url":"/g.png"})"
            << true;
        QTest::newRow("slug null") << R"({"id":"x","name":"Jazz","slug":null})" << true;
        // The id is not checked for its type, so even a list passes. The slug in the next row is
        // optional but must be text if it is there.
        QTest::newRow("id of any type") << R"({"id":[1],"name":"Jazz"})" << true;
        QTest::newRow("slug number") << R"({"id":3,"name":"Jazz","slug":7})" << false;
        QTest::newRow("name missing") << R"({"id":3,"slug":"jazz"})" << false;
    }
    void genres()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const auto object = json::parse(text.toStdString());
        // Only the name is compared, so each valid row has to use "Jazz".
        if (valid)
            QCOMPARE(Genre::fromJson(object).name, QStringLiteral("Jazz"));
        else
            QVERIFY_THROWS_EXCEPTION(RecordError, Genre::fromJson(object));
    }

    // Covers both ways a list can be missing: "genres" is null and the other empty ones are not
    // sent at all. All of them end up as empty lists.
    void homeListsMayBeAbsent()
    {
        const auto home = HomeData::fromJson(json::parse(
            R"({"popular":[{"id":"a","title":"A","stream_url":"/s/a"}],"genres":null})"));
        QCOMPARE(home.popular.size(), 1);
        QVERIFY(home.myPlaylists.isEmpty() && home.curated.isEmpty() && home.genres.isEmpty()
                && home.recent.isEmpty());
        // One bad element rejects the whole answer.
        QVERIFY_THROWS_EXCEPTION(
            RecordError, HomeData::fromJson(json::parse(
                             R"({"recent":[{"id":"a","title":"A","stream_url":"/s/a"}, 5]})")));
        // An object in place of a list is an error even when it is empty; only null and absence
        // count as an empty list.
        QVERIFY_THROWS_EXCEPTION(RecordError, HomeData::fromJson(json::parse(R"({"curated":{}})")));
    }

    // In contrast to the home answer, a search needs both its lists and a playlist answer needs
    // both "playlist" and "tracks". Leaving out any one of them throws.
    void resultListsAreRequired()
    {
        QVERIFY_THROWS_EXCEPTION(RecordError,
                                 SearchResult::fromJson(json::parse(R"({"tracks":[]})")));
        // Empty lists are a valid answer, and isEmpty() then tells that nothing was found.
        QVERIFY(SearchResult::fromJson(json::parse(R"({"tracks":[],"playlists":[]})")).isEmpty());
        QVERIFY_THROWS_EXCEPTION(RecordError,
                                 PlaylistDetail::fromJson(json::parse(R"({"tracks":[]})")));
        QVERIFY_THROWS_EXCEPTION(
            RecordError, PlaylistDetail::fromJson(json::parse(R"({"playlist":{"name":"x"}})")));
        // The inner playlist has a name but no id, and that is enough here, although
        // Playlist::fromJson is not tested with such an object.
        const auto detail = PlaylistDetail::fromJson(json::parse(
            R"({"playlist":{"name":"Утро"},"tracks":[{"id":"a","title":"A","stream_url":"/s/a"}]})"));
        QCOMPARE(detail.name, QStringLiteral("Утро"));
        QCOMPARE(detail.tracks.size(), 1);
    }

    // Where no plan is expected, the three numbers are fillers, since transitionPlans() stops
    // before it reads them.
    void transitionPlans_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("planned");
        QTest::addColumn<double>("crossfade");
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("gain");
        QTest::newRow("full reals")
            << R"({"transition":{"start_at":180.5,"crossfade_sec":8.0,"next_start_at":1.2,"playback_rate":1.04,"gain":0.8,"beatmatched":true}})"
            << true << 8.0 << 1.04 << 0.8;
        // Whole numbers are accepted for the real members, so 8 is read as 8.0.
        QTest::newRow("integers")
            << R"({"transition":{"start_at":180,"crossfade_sec":8,"next_start_at":0,"playback_rate":1,"gain":1}})"
            << true << 8.0 << 1.0 << 1.0;
        // An empty object is still a plan: no crossfade, normal rate and full gain. Null members
        // in the next row fall back to the same values.
        QTest::newRow("defaults") << R"({"transition":{}})" << true << 0.0 << 1.0 << 1.0;
        QTest::newRow("null members")
            << R"({"transition":{"gain":null,"playback_rate":null}})" << true << 0.0 << 1.0 << 1.0;
        // Gain is capped at 1, so 1.4 becomes 1.0 and the plan remains valid.
        QTest::newRow("gain above 1")
            << R"({"transition":{"gain":1.4}})" << true << 0.0 << 1.0 << 1.0;
        // A null, absent or wrongly typed plan gives an empty optional and no RecordError, so an
        // answer without a usable plan is not a failure.
        QTest::newRow("null plan") << R"({"transition":null})" << false << 0.0 << 0.0 << 0.0;
        QTest::newRow("absent plan") << R"({})" << false << 0.0 << 0.0 << 0.0;
        QTest::newRow("plan not object") << R"({"transition":[1]})" << false << 0.0 << 0.0 << 0.0;
        // One member of the wrong type drops the whole plan; it does not fall back to that
        // member's default as null does.
        QTest::newRow("member text")
            << R"({"transition":{"crossfade_sec":"8"}})" << false << 0.0 << 0.0 << 0.0;
        // A boolean is not taken as the number 1, so this plan is dropped too.
        QTest::newRow("member bool")
            << R"({"transition":{"gain":true}})" << false << 0.0 << 0.0 << 0.0;
    }
    void transitionPlans()
    {
        QFETCH(QString, text);
        QFETCH(bool, planned);
        const auto plan = TransitionPlan::fromAnswer(json::parse(text.toStdString()));
        // Checked before the values are read, so a row that wrongly gives or lacks a plan fails
        // here and the pointer access below is never reached with an empty optional.
        QCOMPARE(plan.has_value(), planned);
        if (!plan)
            return;
        QFETCH(double, crossfade);
        QFETCH(double, rate);
        QFETCH(double, gain);
        // QCOMPARE allows doubles a tiny relative difference, which suits values such as 1.04. For
        // an expected 0.0 that margin is nil, so the default crossfade has to be exactly zero.
        QCOMPARE(plan->crossfadeSec, crossfade);
        QCOMPARE(plan->playbackRate, rate);
        QCOMPARE(plan->gain, gain);
    }
};

// Supplies main() with a core application and no GUI. The test class is defined in this source
// file, so the moc output has to be included after it.
QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"

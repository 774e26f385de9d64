// Audio streams with ranges, transition plans, update information with the
// installer download, and the two web pages.
#include "catalogue_store.h"
#include "mix_planner.h"
#include "service_fixture.h"

#include <QtTest>

#include <cmath>
#include <fstream>
#include <iterator>

using namespace orvanta::demo;
using namespace orvanta::demo::test;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Opened in binary mode so that the comparison with a response body is exact; an unreadable file
// gives an empty string.
std::string fileBytes(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

// The stream, plan and page tests share one running service and don't change its options. The
// tests that announce an installer start a second fixture, because update options are set before
// start.
class TestServerMedia : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void streamWholeTrack();
    void streamRanges_data();
    void streamRanges();
    void streamRefusals();
    void rangeHeadersLeaveJsonAlone();

    void planner_data();
    void planner();
    void mixPlanForCataloguePairs();
    void mixRefusals();

    void versionDefaults();
    void versionAnnouncesInstaller();
    void versionAnnouncesLinuxInstaller();
    void webPages_data();
    void webPages();

private:
    ServiceFixture m_fixture;
    std::string m_token;
    std::string m_trackId;
    // The track file as read from disk, against which whole and partial streams are compared.
    std::string m_trackBytes;
};

void TestServerMedia::initTestCase()
{
    m_fixture.start();
    m_token = m_fixture.registerUser();
    // at() throws if the catalogue has fewer than three tracks.
    m_trackId = m_fixture.trackIds().at(2);
    const auto media = m_fixture.service().catalogue().media(std::stoll(m_trackId));
    QVERIFY(media);
    m_trackBytes = fileBytes(media->file);
    // The fixed offsets in streamRanges_data(), up to byte 5999, must lie inside the file.
    QVERIFY(m_trackBytes.size() > 100000);
}

void TestServerMedia::cleanupTestCase()
{
    m_fixture.stop();
}

void TestServerMedia::streamWholeTrack()
{
    const Reply reply = m_fixture.get("/api/mobile/stream/" + m_trackId, m_token);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.header("Content-Type"), std::string("audio/mpeg"));
    QCOMPARE(reply.header("Accept-Ranges"), std::string("bytes"));
    QCOMPARE(reply.header("Content-Length"), std::to_string(m_trackBytes.size()));
    QVERIFY(reply.body == m_trackBytes);
    // The stream begins with the ID3 signature, so the tags are sent along with the audio.
    QCOMPARE(reply.body.substr(0, 3), std::string("ID3"));
}

// Two columns use -1 as a marker that streamRanges() resolves once the track size is known: as
// first it means "counted from the end", as length it means "up to the end". A row must not use it
// for both.
void TestServerMedia::streamRanges_data()
{
    QTest::addColumn<QString>("range");
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("first"); // expected first byte; -1: counted from the end
    QTest::addColumn<qint64>("length");
    QTest::newRow("first bytes") << "bytes=0-99" << 206 << qint64(0) << qint64(100);
    QTest::newRow("middle") << "bytes=1000-5999" << 206 << qint64(1000) << qint64(5000);
    QTest::newRow("open end") << "bytes=100-" << 206 << qint64(100) << qint64(-1);
    QTest::newRow("whole as range") << "bytes=0-" << 206 << qint64(0) << qint64(-1);
    QTest::newRow("suffix") << "bytes=-500" << 206 << qint64(-1) << qint64(500);
    // The end is far beyond the file and also beyond 32 bits. It must be cut back to the last
    // byte, not refused.
    QTest::newRow("last past the end") << "bytes=10-99999999999" << 206 << qint64(10) << qint64(-1);
    QTest::newRow("single byte") << "bytes=7-7" << 206 << qint64(7) << qint64(1);
    // Several ranges in one request are not split into parts; the answer is the plain 200 with the
    // whole file.
    QTest::newRow("two ranges: whole body") << "bytes=0-1,5-6" << 200 << qint64(0) << qint64(-1);
    // Here first and length are placeholders: the 416 branch returns before they are compared.
    QTest::newRow("start past the end") << "bytes=99999999999-" << 416 << qint64(0) << qint64(0);
}

void TestServerMedia::streamRanges()
{
    QFETCH(QString, range);
    QFETCH(int, status);
    QFETCH(qint64, first);
    QFETCH(qint64, length);
    const auto size = static_cast<qint64>(m_trackBytes.size());
    // first must be resolved before length, since the second step uses it. For a file of 120000
    // bytes, "bytes=-500" gives first 119500 and length 500, and "bytes=100-" gives first 100 and
    // length 119900.
    if (first < 0)
        first = size - length;
    if (length < 0)
        length = size - first;

    const Reply reply = m_fixture.get("/api/mobile/stream/" + m_trackId, m_token,
                                      {{"Range", range.toStdString()}});
    QCOMPARE(reply.status, status);
    if (status == 416) {
        QCOMPARE(reply.header("Content-Range"), "bytes */" + std::to_string(size));
        QVERIFY(reply.json()["error"].is_string());
        return;
    }
    QCOMPARE(reply.header("Accept-Ranges"), std::string("bytes"));
    QCOMPARE(reply.header("Content-Length"), std::to_string(length));
    QCOMPARE(static_cast<qint64>(reply.body.size()), length);
    QVERIFY(
        reply.body
        == m_trackBytes.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(length)));
    // The last position in Content-Range is inclusive, hence the minus one: first 1000 and length
    // 5000 give "bytes 1000-5999/size". A full answer must not carry the header.
    if (status == 206)
        QCOMPARE(reply.header("Content-Range"), "bytes " + std::to_string(first) + "-"
                                                    + std::to_string(first + length - 1) + "/"
                                                    + std::to_string(size));
    else
        QVERIFY(!reply.hasHeader("Content-Range"));
}

// The token is checked ahead of the range: both requests without one get 401.
void TestServerMedia::streamRefusals()
{
    QCOMPARE(m_fixture.get("/api/mobile/stream/" + m_trackId).status, 401);
    QCOMPARE(m_fixture.get("/api/mobile/stream/" + m_trackId, {}, {{"Range", "bytes=0-9"}}).status,
             401);
    // These cover an unknown number, text, zero, a parent path and an encoded zero byte. The last
    // must not be shortened to the id "1". Each gets a plain 404.
    for (const std::string id : {"987654", "abc", "0", "..", "1%00"})
        QCOMPARE(m_fixture.get("/api/mobile/stream/" + id, m_token).status, 404);
}

void TestServerMedia::rangeHeadersLeaveJsonAlone()
{
    // A range on an answer that is not a file is ignored, even one past the end.
    for (const std::string range : {"bytes=0-5", "bytes=900000-", "bytes=-3"}) {
        const Reply home = m_fixture.get("/api/mobile/home", m_token, {{"Range", range}});
        QCOMPARE(home.status, 200);
        QVERIFY(home.json().is_object());
        const Reply missing = m_fixture.get("/api/mobile/playlists/987654", m_token,
                                            {{"Range", range}});
        // Without this check a range past the end could turn a missing playlist into a 416.
        QCOMPARE(missing.status, 404);
        QVERIFY(missing.json()["error"].is_string());
    }
}

// Rates are outgoing tempo divided by incoming tempo, and gain is the level difference turned into
// a factor. The planner must keep the rate within 0.92 to 1.08.
void TestServerMedia::planner_data()
{
    QTest::addColumn<double>("outBpm");
    QTest::addColumn<double>("inBpm");
    QTest::addColumn<double>("outLoudness");
    QTest::addColumn<double>("inLoudness");
    QTest::addColumn<double>("rate");
    QTest::addColumn<bool>("beatmatched");
    QTest::addColumn<double>("gain");
    QTest::newRow("same tempo, same level")
        << 120.0 << 120.0 << -14.0 << -14.0 << 1.0 << true << 1.0;
    // 120 / 125 = 0.96, within the limits. The incoming track is 6 dB quieter, and 10^(6/20) is
    // about 1.995, which matches 2.0 within the tolerance of 0.01.
    QTest::newRow("slightly faster incoming")
        << 120.0 << 125.0 << -14.0 << -20.0 << 0.96 << true << 2.0;
    // 140 is exactly twice 70, so the beats line up without any speed change. The incoming track
    // is 6 dB louder, so it is turned down to about half.
    QTest::newRow("double time") << 70.0 << 140.0 << -20.0 << -14.0 << 1.0 << true << 0.5;
    // 90 / 120 = 0.75 is below the limit, so the rate stops at 0.92 and the tracks are not treated
    // as beatmatched. The next row hits the upper limit: 124 / 100 = 1.24 becomes 1.08.
    QTest::newRow("too far apart: slowest")
        << 90.0 << 120.0 << -14.0 << -14.0 << 0.92 << false << 1.0;
    QTest::newRow("too far apart: fastest")
        << 124.0 << 100.0 << -14.0 << -14.0 << 1.08 << false << 1.0;
    // Zero stands for "no tempo" in this table; planner() turns it into an empty optional.
    QTest::newRow("unknown tempo") << 0.0 << 120.0 << -14.0 << -14.0 << 1.0 << false << 1.0;
}

void TestServerMedia::planner()
{
    QFETCH(double, outBpm);
    QFETCH(double, inBpm);
    QFETCH(double, outLoudness);
    QFETCH(double, inLoudness);
    QFETCH(double, rate);
    QFETCH(bool, beatmatched);
    QFETCH(double, gain);
    // The values are duration, tempo, first beat and loudness, in that order. The odd duration and
    // the first beat of 0.8 keep the bar grid from coinciding with the start or end of the track.
    const TrackTiming outgoing{183.7, outBpm > 0 ? std::optional(outBpm) : std::nullopt, 0.8,
                               outLoudness};
    const TrackTiming incoming{150.0, inBpm, 1.25, inLoudness};
    const auto plan = planTransition(outgoing, incoming);
    QVERIFY(plan);
    QVERIFY(std::fabs(plan->playbackRate - rate) < 1e-3);
    QCOMPARE(plan->beatmatched, beatmatched);
    QVERIFY(std::fabs(plan->gain - gain) < 0.01);
    // The incoming track starts at its own first beat, 1.25 s, so that beat falls on the start of
    // the blend.
    QCOMPARE(plan->nextStartAt, 1.25);

    // A bar is four beats, so it lasts 240 / BPM seconds: 2.0 s at 120. With no tempo the planner
    // is expected to work on a 2-second grid.
    const double bar = outBpm > 0 ? 240.0 / outBpm : 2.0;
    const double bars = plan->crossfadeSec / bar;
    // The blend must last a whole number of bars, at least one. The tiny tolerance only absorbs
    // floating-point error.
    QVERIFY2(std::fabs(bars - std::round(bars)) < 1e-9 && bars >= 1,
             qPrintable(QString::number(bars)));
    QVERIFY(plan->crossfadeSec <= 20.0);
    // On the outgoing track's bar grid, ending at least a bar before its end, inside the
    // last 24 s where the client has asked already.
    const double fromFirstBeat = (plan->startAt - outgoing.firstBeat) / bar;
    // At 120 BPM, a start at 164.8 s would be (164.8 - 0.8) / 2 = 82 bars in. With a 16-second
    // blend it would end at 180.8, more than a bar before 183.7, and begin 18.9 s before the end,
    // so it would pass all three checks.
    QVERIFY(std::fabs(fromFirstBeat - std::round(fromFirstBeat)) < 1e-9);
    QVERIFY(plan->startAt + plan->crossfadeSec + bar <= outgoing.duration + 1e-9);
    QVERIFY(outgoing.duration - plan->startAt <= 24.0);
    // Matched tempi get the long blend, others the short one.
    QVERIFY(beatmatched ? plan->crossfadeSec > 12 : plan->crossfadeSec <= 10);
}

// Repeats the planner's rules through the HTTP interface with real catalogue timings, one request
// for each pair of neighbours.
void TestServerMedia::mixPlanForCataloguePairs()
{
    const std::vector<std::string> ids = m_fixture.trackIds();
    // Written as i + 1 < size because size - 1 would wrap round on an empty list.
    for (std::size_t i = 0; i + 1 < ids.size(); ++i) {
        const Reply reply = m_fixture.call(
            "POST", "/api/mix/next", m_token,
            ordered_json{{"current_track_id", ids[i]}, {"next_track_id", ids[i + 1]}}.dump());
        QCOMPARE(reply.status, 200);
        const json plan = reply.json()["transition"];
        QVERIFY2(plan.is_object(), reply.body.c_str());
        // The answer uses these snake-case names, and the checks below read the numbers through
        // them.
        for (const char *key :
             {"start_at", "crossfade_sec", "next_start_at", "playback_rate", "gain"})
            QVERIFY2(plan.contains(key) && plan[key].is_number(), key);
        const auto outgoing = *m_fixture.service().catalogue().timing(std::stoll(ids[i]));
        const auto incoming = *m_fixture.service().catalogue().timing(std::stoll(ids[i + 1]));
        // Relies on generated tracks having a tempo; an imported track might have none.
        const double bar = 240.0 / *outgoing.bpm;
        const double bars = plan["crossfade_sec"].get<double>() / bar;
        // Wider than the tolerance in planner(), which leaves room for rounding in the JSON
        // numbers.
        QVERIFY(std::fabs(bars - std::round(bars)) < 0.01);
        QVERIFY(plan["start_at"].get<double>() > 0);
        QVERIFY(plan["start_at"].get<double>() + plan["crossfade_sec"].get<double>()
                < outgoing.duration);
        QVERIFY(std::fabs(plan["next_start_at"].get<double>() - incoming.firstBeat) < 0.001);
        const double rate = plan["playback_rate"];
        QVERIFY(rate >= 0.92 && rate <= 1.08);
        // Decibels become an amplitude factor: -14 against -20 gives 10^(6/20), about 2.0. The
        // limits 0.1 and 4.0 correspond to -20 dB and about +12 dB, so a larger difference is only
        // partly evened out.
        const double expectedGain = std::pow(10.0,
                                             (outgoing.loudnessDb - incoming.loudnessDb) / 20);
        QVERIFY(std::fabs(plan["gain"].get<double>() - std::clamp(expectedGain, 0.1, 4.0)) < 0.002);
    }
}

void TestServerMedia::mixRefusals()
{
    const std::string known = m_fixture.trackIds().front();
    // The token is a parameter so that the same helper can also send a request without one.
    const auto ask = [&](const std::string &body, const std::string &token) {
        return m_fixture.call("POST", "/api/mix/next", token, body);
    };
    // An unknown track on either side: no plan, but a proper answer.
    for (const auto &[current, next] : std::vector<std::pair<std::string, std::string>>{
             {known, "987654"}, {"987654", known}, {"x", known}, {known, ""}}) {
        const Reply reply = ask(
            ordered_json{{"current_track_id", current}, {"next_track_id", next}}.dump(), m_token);
        QCOMPARE(reply.status, 200);
        QVERIFY(reply.json().contains("transition"));
        // The transition key must be present and null: the client can then tell "no plan" from a
        // malformed answer.
        QVERIFY(reply.json()["transition"].is_null());
    }
    // Ids are strings in this interface. Numbers, or a missing id, make the request itself invalid
    // and give 400, unlike an unknown id, which is a valid question.
    QCOMPARE(ask(R"({"current_track_id":1,"next_track_id":2})", m_token).status, 400);
    QCOMPARE(ask(R"({"current_track_id":"1"})", m_token).status, 400);
    // Both ids are valid here, so the refusal can only come from the missing token.
    QCOMPARE(
        ask(ordered_json{{"current_track_id", known}, {"next_track_id", known}}.dump(), {}).status,
        401);
}

void TestServerMedia::versionDefaults()
{
    // No token needed for the update check.
    const Reply reply = m_fixture.get("/api/mobile/version");
    QCOMPARE(reply.status, 200);
    const json body = reply.json();
    QCOMPARE(body["windows"]["latest_build"], json(1));
    QCOMPARE(body["windows"]["latest_version"], json("0.1.0"));
    QCOMPARE(body["windows"]["min_build"], json(0));
    // With no installer configured the address is an empty string, not a missing key, and the
    // download route answers 404.
    QCOMPARE(body["windows"]["setup_url"], json(""));
    QCOMPARE(body["notes"], json(""));
    QCOMPARE(m_fixture.get("/downloads/orvanta-setup-1.exe").status, 404);
}

void TestServerMedia::versionAnnouncesInstaller()
{
    QTemporaryDir dir;
    const std::filesystem::path setup = std::filesystem::path(dir.path().toStdString())
                                        / "Orvanta-Setup.exe";
    {
        // The block closes the file before the service starts and before its bytes are compared.
        std::ofstream out(setup, std::ios::binary);
        // The values run through 0 to 250 and repeat every 251 bytes, so a block that was lost,
        // doubled or shifted would not match unless the offset is a multiple of 251. They include
        // zero and line-end bytes, which a text-mode copy would damage.
        for (int i = 0; i < 300000; ++i)
            out.put(static_cast<char>(i * 7 % 251));
    }
    ServiceFixture updated;
    updated.options().catalogueSize = 1;
    updated.options().latestBuild = 120;
    updated.options().latestVersion = "1.4.2";
    updated.options().minBuild = 100;
    updated.options().notes = "Быстрее переходы между треками";
    updated.options().setupFile = setup;
    updated.start();

    const json body = updated.get("/api/mobile/version").json();
    QCOMPARE(body["windows"]["latest_build"], json(120));
    QCOMPARE(body["windows"]["latest_version"], json("1.4.2"));
    QCOMPARE(body["windows"]["min_build"], json(100));
    QCOMPARE(body["notes"], json("Быстрее переходы между треками"));
    const std::string url = body["windows"]["setup_url"];
    const std::string origin = "http://127.0.0.1:" + std::to_string(updated.port());
    // rfind with position 0 tests for a prefix. The address must be absolute and carry the port
    // the service really listens on.
    QVERIFY2(url.rfind(origin + "/", 0) == 0, url.c_str());

    // The fixture's get() takes a path, so the origin is cut off the announced address.
    const Reply download = updated.get(url.substr(origin.size()));
    QCOMPARE(download.status, 200);
    QCOMPARE(download.header("Content-Length"), std::to_string(300000));
    QVERIFY(download.body == fileBytes(setup));
    // The route serves the announced file name, not any name ending in .exe.
    QCOMPARE(updated.get("/downloads/other.exe").status, 404);
    // No Linux build was configured, so its member is left out entirely.
    QVERIFY(!body.contains("linux"));
}

// The Linux member: the installer and its detached signature beside it; without a signature
// file the signature's address answers 404.
void TestServerMedia::versionAnnouncesLinuxInstaller()
{
    QTemporaryDir dir;
    const std::filesystem::path setup = std::filesystem::path(dir.path().toStdString())
                                        / "orvanta-setup.sh";
    // The temporary stream is destroyed at the end of the statement, which writes and closes the
    // file before the service starts.
    std::ofstream(setup, std::ios::binary) << "#!/bin/sh\nexit 0\n";
    ServiceFixture updated;
    updated.options().catalogueSize = 1;
    // linuxBuild is an optional and has to be created before its fields can be set. Version and
    // minimum build are left alone, so the checks below see their defaults.
    updated.options().linuxBuild.emplace();
    updated.options().linuxBuild->latestBuild = 7;
    updated.options().linuxBuild->setupFile = setup;
    updated.start();

    const json body = updated.get("/api/mobile/version").json();
    QCOMPARE(body["linux"]["latest_build"], json(7));
    QCOMPARE(body["linux"]["latest_version"], json("0.1.0"));
    QCOMPARE(body["linux"]["min_build"], json(0));
    const std::string origin = "http://127.0.0.1:" + std::to_string(updated.port());
    // Reduces the announced address to a path. The signature's path is the same with ".p7s" added,
    // just as its file lies beside the installer.
    const std::string path = body["linux"]["setup_url"].get<std::string>().substr(origin.size());
    const Reply download = updated.get(path);
    QCOMPARE(download.status, 200);
    QVERIFY(download.body == fileBytes(setup));
    QCOMPARE(updated.get(path + ".p7s").status, 404);

    // Written while the service is running and found without a restart, so the signature file is
    // looked up at request time.
    std::ofstream(setup.string() + ".p7s", std::ios::binary) << "signature";
    QCOMPARE(updated.get(path + ".p7s").body, std::string("signature"));
}

void TestServerMedia::webPages_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("heading");
    QTest::newRow("legal") << "/legal"
                           << "<h1>Документы</h1>";
    QTest::newRow("certificate") << "/settings/certificate"
                                 << "<h1>Сертификат на заведение</h1>";
}

void TestServerMedia::webPages()
{
    QFETCH(QString, path);
    QFETCH(QString, heading);
    const Reply reply = m_fixture.get(path.toStdString()); // opened in a browser: no token
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.header("Content-Type"), std::string("text/html; charset=utf-8"));
    // The body is decoded as UTF-8, as the Content-Type promises, so the Cyrillic headings compare
    // correctly.
    const QString html = QString::fromStdString(reply.body);
    QVERIFY(html.contains(heading));
    QVERIFY(html.contains(QStringLiteral("<html lang=\"ru\">")));
}

// Generates main() with a core application only; the moc include after it supplies the meta-object
// code for the class above.
QTEST_GUILESS_MAIN(TestServerMedia)
#include "tst_server_media.moc"

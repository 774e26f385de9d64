// Fault injection for client tests: latency, forced statuses, bodies cut short and
// bodies without a length. Off unless switched on.
#include "catalogue_store.h"
#include "service_fixture.h"

#include <QElapsedTimer>
#include <QtTest>

#include <fstream>
#include <iterator>

using namespace orvanta::demo;
using namespace orvanta::demo::test;
using nlohmann::json;

namespace {

// Outcome of one transfer. The status and headers are stored as soon as they arrive, so they stay
// valid when complete is false and body holds only the first part of the answer.
struct Download
{
    bool complete = false; // the client saw the whole announced body
    int status = 0;
    httplib::Headers headers;
    std::string body;
};

// Reads a body chunk by chunk, keeping what arrived even when the connection drops.
Download download(int port, const std::string &path, const std::string &token,
                  const httplib::Headers &extra = {})
{
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(10, 0);
    httplib::Headers headers = extra;
    // An empty token sends no Authorization header at all; the installer download uses it that
    // way.
    if (!token.empty())
        headers.emplace("Authorization", "Bearer " + token);
    Download out;
    // The streaming form of Get is needed here: both callbacks write into out, so the bytes
    // received before a dropped connection survive even though the returned result then holds only
    // an error. Returning true from a callback keeps the transfer going; false would cancel it and
    // look like a server fault.
    const auto result = client.Get(
        path, headers,
        [&](const httplib::Response &response) {
            out.status = response.status;
            out.headers = response.headers;
            return true;
        },
        [&](const char *data, std::size_t length) {
            out.body.append(data, length);
            return true;
        });
    // The result converts to true for any answer received in full, whatever its HTTP status, so a
    // complete 404 also counts as complete.
    out.complete = static_cast<bool>(result);
    return out;
}

// A missing header gives an empty string, which bodyWithoutLength() uses to prove that a header is
// absent. The lookup ignores case, as httplib's header map does.
std::string header(const Download &download, const std::string &name)
{
    const auto found = download.headers.find(name);
    return found == download.headers.end() ? std::string() : found->second;
}

// Binary mode keeps line-end bytes untouched on Windows. A file that can't be opened yields an
// empty string rather than an error, so initTestCase() checks the size of what it read.
std::string fileBytes(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

// Qt Test runs the slots in the order declared here, all on one fixture. Each test names the
// faults it wants through restart(), so none depends on what the one before it left switched on.
class TestServerFaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void offByDefault();
    void latencyDelaysEveryAnswer();
    void forcedStatus_data();
    void forcedStatus();
    void bodyDroppedAfterBytes_data();
    void bodyDroppedAfterBytes();
    void bodyWithoutLength();

private:
    void restart(const FaultOptions &faults);

    ServiceFixture m_fixture; // one data directory: the library is made once
    std::filesystem::path m_setup;
    std::string m_trackId;
    std::string m_trackBytes;
    // False until the first start. The first restart({}) asks for the faults the options already
    // hold, so without this flag it would return early and no server would run.
    bool m_running = false;
};

// Prepares the reference data for the other tests: the id and bytes of one track, and an installer
// file. The options must be filled in before restart(), because the service is started from them
// there.
void TestServerFaults::initTestCase()
{
    m_fixture.options().catalogueSize = 2;
    m_setup = m_fixture.dataDir() / "setup.exe";
    {
        // The inner scope closes the stream, so all 200000 bytes are on disk before the service
        // starts.
        std::ofstream out(m_setup, std::ios::binary);
        out << std::string(200000, 'S');
    }
    m_fixture.options().setupFile = m_setup;
    m_fixture.options().latestBuild = 5;
    restart({});
    m_trackId = m_fixture.trackIds().front();
    m_trackBytes = fileBytes(m_fixture.service().catalogue().media(std::stoll(m_trackId))->file);
    // The later tests cut at 5000 bytes, once after skipping the first 1000. A track above 50000
    // bytes guarantees that such a cut falls well inside the body.
    QVERIFY(m_trackBytes.size() > 50000);
}

// Starts the service with the given faults, or leaves it running when they are unchanged. Qt Test
// calls a test once per data row, so the six rows of forcedStatus() share one start. Callers fetch
// the port and a token after this call, since both belong to the running service.
void TestServerFaults::restart(const FaultOptions &faults)
{
    // Compares field by field. A field added to FaultOptions must be added here too, or a change
    // in it alone would not restart the server. The rules are compared in order, so the same rules
    // in another order count as different.
    const auto same = [](const FaultOptions &a, const FaultOptions &b) {
        if (a.latency != b.latency || a.dropAfterBytes != b.dropAfterBytes
            || a.omitContentLength != b.omitContentLength
            || a.statusRules.size() != b.statusRules.size())
            return false;
        // The sizes were found equal above, so i is a valid index into both lists.
        for (std::size_t i = 0; i < a.statusRules.size(); ++i) {
            if (a.statusRules[i].pathPattern != b.statusRules[i].pathPattern
                || a.statusRules[i].status != b.statusRules[i].status)
                return false;
        }
        return true;
    };
    if (m_running && same(m_fixture.options().faults, faults))
        return;
    m_fixture.options().faults = faults;
    m_fixture.start();
    m_running = true;
}

void TestServerFaults::offByDefault()
{
    // Checks the defaults of a fresh options object, apart from the fixture's own copy, which
    // restart() overwrites.
    QVERIFY(!ServiceOptions().faults.any());
    restart({});
    const std::string token = m_fixture.demoToken();
    const Download whole = download(m_fixture.port(), "/api/mobile/stream/" + m_trackId, token);
    QVERIFY(whole.complete);
    QCOMPARE(header(whole, "Content-Length"), std::to_string(m_trackBytes.size()));
    QVERIFY(whole.body == m_trackBytes);
    QCOMPARE(m_fixture.get("/api/mobile/home", token).status, 200);
}

void TestServerFaults::latencyDelaysEveryAnswer()
{
    FaultOptions faults;
    faults.latency = std::chrono::milliseconds(400);
    restart(faults);

    QElapsedTimer timer;
    // Started after restart(), so the time the service needs to come up can't hide a missing
    // delay.
    timer.start();
    const Reply reply = m_fixture.get("/api/mobile/version");
    QCOMPARE(reply.status, 200);
    // The injected delay is a lower bound that a sleep guarantees.
    QVERIFY2(timer.elapsed() >= 400, qPrintable(QString::number(timer.elapsed())));

    // A client with a shorter time limit gives up.
    httplib::Client impatient("127.0.0.1", m_fixture.port());
    // The second argument is in microseconds: 100000 is 0.1 s, a quarter of the injected 400 ms,
    // so the read times out before the answer comes.
    impatient.set_read_timeout(0, 100000);
    QVERIFY(!impatient.Get("/api/mobile/version"));
}

void TestServerFaults::forcedStatus_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("withToken");
    QTest::addColumn<int>("status");
    QTest::newRow("exact path") << "/api/mobile/home" << true << 503;
    // Without a token this path would normally be refused with 401. Getting 503 shows that the
    // rule is applied first.
    QTest::newRow("before the token check") << "/api/mobile/home" << false << 503;
    QTest::newRow("wildcard match") << "/api/mobile/playlists/1" << true << 500;
    QTest::newRow("wildcard needs the slash") << "/api/mobile/playlists" << true << 200;
    QTest::newRow("stream pattern") << "/api/mobile/stream/1" << true << 404;
    QTest::newRow("other path untouched") << "/api/mobile/version" << false << 200;
}

void TestServerFaults::forcedStatus()
{
    QFETCH(QString, path);
    QFETCH(bool, withToken);
    QFETCH(int, status);
    FaultOptions faults;
    // All three rules are active for each row, so the rows that expect 200 also prove that rules
    // for other paths don't leak.
    faults.statusRules = {
        {"/api/mobile/home", 503}, {"/api/mobile/playlists/*", 500}, {"/api/mobile/stream/*", 404}};
    restart(faults);
    const std::string token = withToken ? m_fixture.demoToken() : std::string();
    const Reply reply = m_fixture.get(path.toStdString(), token);
    QCOMPARE(reply.status, status);
    // Forced statuses must keep the API's error shape, a JSON object with an error text, so that a
    // client parses them like real ones.
    QVERIFY2(reply.json().is_object(), reply.body.c_str());
    if (status >= 400)
        QVERIFY(reply.json()["error"].is_string());
}

void TestServerFaults::bodyDroppedAfterBytes_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("range");
    QTest::newRow("stream") << "stream"
                            << "";
    // The start of 1000 is repeated as a plain number in bodyDroppedAfterBytes(). A row with
    // another start needs a change there as well.
    QTest::newRow("stream from a range") << "stream"
                                         << "bytes=1000-";
    QTest::newRow("installer") << "installer"
                               << "";
}

void TestServerFaults::bodyDroppedAfterBytes()
{
    QFETCH(QString, what);
    QFETCH(QString, range);
    FaultOptions faults;
    faults.dropAfterBytes = 5000;
    restart(faults);

    const bool stream = what == QStringLiteral("stream");
    const std::string path = stream ? "/api/mobile/stream/" + m_trackId
                                    : "/downloads/orvanta-setup-5.exe";
    const std::string whole = stream ? m_trackBytes : fileBytes(m_setup);
    // Offset of the first byte sent. With the range row the announced length is the track size
    // less 1000, and the bytes that arrive are 1000 to 5999 of the file.
    const std::size_t start = range.isEmpty() ? 0 : 1000;
    httplib::Headers extra;
    if (!range.isEmpty())
        extra.emplace("Range", range.toStdString());

    const Download cut = download(m_fixture.port(), path,
                                  stream ? m_fixture.demoToken() : std::string(), extra);
    // The status comes with the headers, before the cut, so a broken transfer still reports 200 or
    // 206.
    QCOMPARE(cut.status, range.isEmpty() ? 200 : 206);
    // The full length is announced, then the connection closes after exactly 5000 bytes.
    QCOMPARE(header(cut, "Content-Length"), std::to_string(whole.size() - start));
    // For the installer the client is promised 200000 bytes and gets 5000; that mismatch is how it
    // notices the loss.
    QVERIFY(!cut.complete);
    QCOMPARE(cut.body.size(), std::size_t(5000));
    QVERIFY(cut.body == whole.substr(start, 5000));
    // JSON answers are not cut.
    QVERIFY(m_fixture.get("/api/mobile/home", m_fixture.demoToken()).json().is_object());
}

void TestServerFaults::bodyWithoutLength()
{
    FaultOptions faults;
    faults.omitContentLength = true;
    restart(faults);

    const std::string token = m_fixture.demoToken();
    // Both kinds of file answer are covered, the audio stream and the installer. Each is asked for
    // 100 bytes and must return the whole file.
    for (const auto &[path, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"/api/mobile/stream/" + m_trackId, m_trackBytes},
             {"/downloads/orvanta-setup-5.exe", fileBytes(m_setup)}}) {
        // Ranges need a length, so a range request gets the whole body too.
        const Download got = download(m_fixture.port(), path, token, {{"Range", "bytes=100-199"}});
        // In a chunked body the closing empty chunk marks the end, so the client can tell a
        // finished transfer without knowing the length.
        QVERIFY(got.complete);
        QCOMPARE(got.status, 200);
        QVERIFY(header(got, "Content-Length").empty());
        QCOMPARE(header(got, "Transfer-Encoding"), std::string("chunked"));
        QVERIFY(got.body == bytes);
    }

    // Both faults together: no length, and the body stops early.
    faults.dropAfterBytes = 3000;
    // The faults object still has omitContentLength set, so this start combines both faults.
    restart(faults);
    const Download cut = download(m_fixture.port(), "/api/mobile/stream/" + m_trackId,
                                  m_fixture.demoToken());
    // With no length to compare against, the client sees the cut because the connection ends
    // before the closing chunk.
    QVERIFY(!cut.complete);
    QVERIFY(header(cut, "Content-Length").empty());
    // The receiver gets decoded data, so the 3000 bytes are file content and exclude the chunk
    // framing.
    QCOMPARE(cut.body.size(), std::size_t(3000));
}

// Builds a main() without a GUI application. The moc include below it is needed because the
// Q_OBJECT class is defined in this source file instead of a header.
QTEST_GUILESS_MAIN(TestServerFaults)
#include "tst_server_faults.moc"

// What an answer may cost: bodies bounded in bytes, JSON bounded in nesting, each asserted with
// this process's own peak memory (the fake server runs inside it too, from a small buffer).

#include "api/api.h"
#include "api/http_client.h"
#include "await_sync.h"
#include "core/json_nesting.h"
#include "fake_server.h"
#include "store/offline.h"
#include "test_environment.h"

#include <QFile>
#include <QTest>

using namespace orvanta;
using namespace std::chrono_literals;
using testing::awaitSync;
using testing::FakeServer;
using testing::Reply;
using Outcome = HttpResponse::Outcome;

Q_DECLARE_METATYPE(Outcome)

namespace {

constexpr qint64 kMiB = 1024 * 1024;
// What one exchange may add to the process's peak: the body limit and Qt's read buffer, each
// held at most twice over, with room to spare.
constexpr qint64 kCeiling = 64 * kMiB;

// A line of /proc/self/status in bytes ("VmHWM", "VmRSS").
qint64 statusBytes(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

// Starts the peak over from what is resident now; gives that.
qint64 resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        return -1;
    clear.close();
    return statusBytes("VmRSS");
}

std::string nested(std::size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

} // namespace

class TestHttpLimits : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<testing::TempAppDirs> m_dirs;
    std::unique_ptr<FakeServer> m_server;

private Q_SLOTS:
    void init()
    {
        m_dirs = std::make_unique<testing::TempAppDirs>();
        testing::installMemoryCredentialStore();
        m_server = std::make_unique<FakeServer>();
        Api::setOrigin(QUrl(m_server->origin()));
        awaitSync(Api::saveToken(std::nullopt));
        awaitSync(Offline::init());
    }
    void cleanup()
    {
        m_server.reset();
        m_dirs.reset();
    }

    // Answers of every size against the default limit, as the service calls send them.
    void bodies_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<Outcome>("outcome");
        QTest::newRow("endless, no Content-Length") << 0 << Outcome::TooLarge;
        QTest::newRow("64 GB announced") << 1 << Outcome::TooLarge;
        QTest::newRow("one byte over, no Content-Length") << 2 << Outcome::TooLarge;
        QTest::newRow("exactly the limit") << 3 << Outcome::Answered;
    }
    void bodies()
    {
        QFETCH(int, kind);
        QFETCH(Outcome, outcome);
        const qint64 limit = HttpRequest().maxBodyBytes;
        Reply reply;
        reply.body = std::string(64 * 1024, 'x');
        switch (kind) {
        case 0: reply.repeat = 0; break;
        case 1: reply.contentLength = 64ull << 30; break;
        case 2:
            reply.repeat = std::size_t(limit / qint64(reply.body.size()));
            reply.body.push_back('x'); // one byte more per repeat
            reply.omitContentLength = true;
            break;
        case 3: reply.repeat = std::size_t(limit / qint64(reply.body.size())); break;
        }
        m_server->route("GET", "/answer", reply);

        const qint64 before = resetPeak();
        QVERIFY(before > 0);
        HttpRequest request;
        request.url = QUrl(m_server->origin() + QStringLiteral("/answer"));
        request.timeLimit = 20s;
        const HttpResponse response = awaitSync(HttpClient::send(std::move(request)));
        const qint64 grown = statusBytes("VmHWM") - before;
        QVERIFY2(grown < kCeiling,
                 qPrintable(QStringLiteral("peak grew by %1 MiB").arg(grown / kMiB)));
        QCOMPARE(response.outcome, outcome);
        if (outcome == Outcome::Answered)
            QCOMPARE(response.body.size(), limit);
        else
            QVERIFY(response.body.isEmpty());
    }

    // A catalogue answer nested millions deep is refused before the reader builds it, and the
    // call fails as for any unusable answer.
    void deepNesting_data()
    {
        QTest::addColumn<std::size_t>("depth");
        QTest::addColumn<bool>("read");
        QTest::newRow("an object a few levels deep") << std::size_t(0) << true;
        QTest::newRow("2 million levels") << std::size_t(2'000'000) << false;
        QTest::newRow("one level over the limit") << std::size_t(kMaxJsonNesting) << false;
    }
    void deepNesting()
    {
        QFETCH(std::size_t, depth);
        QFETCH(bool, read);
        // {"items":[...]}: two levels of the answer itself around the nested value.
        m_server->route("GET", "/api/mobile/home",
                        Reply::json(200, "{\"items\":[" + nested(depth) + "]}"));
        const qint64 before = resetPeak();
        QVERIFY(before > 0);
        const Api::CachedCall call{QStringLiteral("/api/mobile/home"), 20s, QStringLiteral("home"),
                                   QStringLiteral("Не удалось загрузить главную")};
        bool gotItems = false;
        try {
            gotItems = awaitSync(Api::fetchCached(
                call, [](const nlohmann::json &object) { return object.contains("items"); }));
        } catch (const std::exception &) {
        }
        const qint64 grown = statusBytes("VmHWM") - before;
        QVERIFY2(grown < kCeiling,
                 qPrintable(QStringLiteral("peak grew by %1 MiB").arg(grown / kMiB)));
        QCOMPARE(gotItems, read);
    }

    void nestingScan_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("within");
        QTest::newRow("flat") << QByteArray("{\"a\":1,\"b\":[1,2]}") << true;
        QTest::newRow("three deep, limit 3") << QByteArray("{\"a\":[{\"b\":1}]}") << true;
        QTest::newRow("four deep, limit 3") << QByteArray("{\"a\":[{\"b\":[]}]}") << false;
        QTest::newRow("brackets in a string") << QByteArray("{\"a\":\"[[[[[[{{{{\"}") << true;
        QTest::newRow("escaped quote in a string")
            << QByteArray("{\"a\":\"\\\"[[[[[[\",\"b\":1}") << true;
        QTest::newRow("escaped backslash ends the string")
            << QByteArray("{\"a\":\"\\\\\",\"b\":[[[[]]]]}") << false;
        QTest::newRow("more closing than opening") << QByteArray("]]]]{[[]]}") << true;
    }
    void nestingScan()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, within);
        QCOMPARE(jsonNestingWithin(text, 3), within);
    }
};

QTEST_GUILESS_MAIN(TestHttpLimits)
#include "tst_http_limits.moc"

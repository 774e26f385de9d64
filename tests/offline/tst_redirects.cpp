// One redirect rule for the three ways the app reaches the service: the API client, the
// engine's network stream and the track download. Each case runs through all three.
#include "api/api.h"
#include "api/http_client.h"
#include "audio/sources/network_loop.h"
#include "audio/sources/network_source.h"
#include "await_sync.h"
#include "core/redirect_chain.h"
#include "fake_server.h"
#include "offline/offline_library.h"
#include "test_environment.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>

using namespace orvanta;
using namespace std::chrono_literals;
using testing::awaitSync;
using testing::FakeServer;
using testing::RecordedRequest;
using testing::Reply;

namespace {

// The download caller builds its own address from the track id "t1" and ignores the start URL, so
// this path has to end in that id. With any other path, the download rows would miss the first
// scripted hop.
const std::string kStart = "/api/mobile/stream/t1";
const std::string kFinal = "/final";
const QByteArray kBody = "posted";

Reply redirectTo(int status, const QString &location)
{
    Reply reply;
    reply.status = status;
    reply.headers = {{"Location", location.toStdString()}};
    return reply;
}

// A certificate for 127.0.0.1 made for these tests (valid 2000 to 2100) and its key, trusted by
// these tests only.
QByteArray testData(const char *name)
{
    // QFINDTESTDATA looks the file up relative to this source or the build directory. A file that
    // is not found or cannot be opened gives an empty array, and the certificate or key built from
    // it is then null.
    QFile file(QFINDTESTDATA(QString::fromLatin1("../data/tls/") + QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
QSslCertificate testCertificate()
{
    return QSslCertificate(testData("loopback.crt"));
}
QSslKey testKey()
{
    // QSslKey has to be told the algorithm, so a replacement key must also be an elliptic-curve
    // key or this returns a null key.
    return QSslKey(testData("loopback.key"), QSsl::Ec);
}

// An https server on 127.0.0.1 and its own thread (the engine's stream blocks the test's
// thread), giving every request the same scripted answer.
class TlsServer
{
public:
    explicit TlsServer(QByteArray answer)
    {
        // Anything invoked on the context runs in the new thread once the context has moved there.
        // The move comes from the constructing thread, because an object can only be pushed away
        // by the thread it lives in.
        m_context.moveToThread(&m_thread);
        m_thread.start();
        // The call blocks until the lambda has run, so when the constructor returns the server is
        // listening and origin() has its port. That ordering is also why m_port can be a plain
        // int.
        QMetaObject::invokeMethod(
            &m_context,
            [this, answer = std::move(answer)] {
                QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
                tls.setLocalCertificate(testCertificate());
                tls.setPrivateKey(testKey());
                // Created inside the lambda because a QObject and its parent must live in the same
                // thread. As a child of the context, the server is found by the destructor's
                // sweep.
                auto *server = new QSslServer(&m_context);
                server->setSslConfiguration(tls);
                // QSslServer queues a connection only after its TLS handshake, so serve() gets
                // sockets that already carry decrypted data, and a client that rejects the
                // certificate never raises the request count. The loop empties the queue in case
                // one signal finds several connections waiting.
                QObject::connect(server, &QTcpServer::pendingConnectionAvailable, server,
                                 [this, server, answer] {
                                     while (auto *socket = server->nextPendingConnection())
                                         serve(socket, answer);
                                 });
                // No port is given, so the system picks a free one; it can be read only after
                // listen().
                server->listen(QHostAddress::LocalHost);
                m_port = server->serverPort();
            },
            Qt::BlockingQueuedConnection);
    }
    ~TlsServer()
    {
        // The server and the sockets it owns must be deleted in their own thread, and that needs
        // its event loop still running. After quit() this blocking call would wait forever, so the
        // sweep comes first and wait() last, before the members are destroyed.
        QMetaObject::invokeMethod(
            &m_context, [this] { qDeleteAll(m_context.children()); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    QString origin() const { return QStringLiteral("https://127.0.0.1:%1").arg(m_port); }
    int requestCount() const { return m_requests; }

private:
    void serve(QTcpSocket *socket, const QByteArray &answer)
    {
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // A request may arrive in pieces, so the bytes gather in a property on the socket,
        // separately for each connection. The blank line that ends the headers triggers the
        // answer; a request body is not waited for, which suits the GETs sent here.
        // disconnectFromHost() closes only after the written answer has gone out.
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, answer] {
            socket->setProperty("received",
                                socket->property("received").toByteArray() + socket->readAll());
            if (!socket->property("received").toByteArray().contains("\r\n\r\n"))
                return;
            ++m_requests;
            socket->write(answer);
            socket->disconnectFromHost();
        });
    }

    QThread m_thread;
    QObject m_context;
    // Raised in the server's thread and read from the test's, hence atomic.
    std::atomic<int> m_requests{0};
    int m_port = 0;
};

// What a caller made of the exchange: whether the final answer's body reached it.
using Caller = std::function<bool(const QUrl &start, const QByteArray &method)>;

bool throughClient(const QUrl &start, const QByteArray &method)
{
    HttpRequest request;
    request.method = method;
    request.url = start;
    // Offers the token for whatever address it is asked about, so keeping it from another origin
    // is left to the client, which is what the rows check.
    request.headers = [](const QUrl &) { return HeaderList{{"Authorization", "Bearer tok"}}; };
    if (method == "POST")
        request.body = kBody;
    request.timeLimit = 10s;
    const auto response = awaitSync(HttpClient::send(std::move(request)));
    // A 300 or 305 handed back as the answer fails the status test, so it counts as not delivered,
    // the same as a refused redirect.
    return response.answered() && response.status == 200 && response.body == "x";
}

// Runs the stream on the calling thread until it ends. The method is ignored because this caller
// only reads.
bool throughEngine(const QUrl &start, const QByteArray &)
{
    auto loop = std::make_shared<audio::NetworkLoop>();
    audio::NetworkPolicy policy;
    // No reconnects, so a single attempt decides the row.
    policy.maxReconnects = 0;
    audio::NetworkSource source(loop, start, {{"Authorization", "Bearer tok"}}, policy);
    auto result = source.request(std::nullopt, std::nullopt, std::stop_token());
    auto *answer = std::get_if<audio::RangeAnswer>(&result);
    if (!answer || !answer->body)
        return false;
    QByteArray body;
    // An empty chunk marks the end of the stream, and a chunk that holds no bytes object is a
    // failure. The one-byte answer therefore takes two rounds: "x" is collected, then the empty
    // chunk leads to the comparison.
    for (;;) {
        auto chunk = answer->body->next(std::stop_token());
        const auto *bytes = std::get_if<QByteArray>(&chunk);
        if (!bytes)
            return false;
        if (bytes->isEmpty())
            return body == "x";
        body += *bytes;
    }
}

// Takes its address from the origin given to Api::setOrigin, so that must be set before the call.
// Success is what the download itself reports; the library is cleared afterwards whether or not
// the track was stored.
bool throughDownload(const QUrl &, const QByteArray &)
{
    Track track;
    track.id = QStringLiteral("t1");
    const bool stored = awaitSync(OfflineLibrary::download(track));
    awaitSync(OfflineLibrary::clearAll());
    return stored;
}

const char *const kCallers[] = {"client", "engine", "download"};

bool through(const QString &caller, const QUrl &start, const QByteArray &method)
{
    static const std::map<QString, Caller> callers{
        {"client", throughClient}, {"engine", throughEngine}, {"download", throughDownload}};
    // at() throws for an unknown name, so an entry added to kCallers needs one in this map too.
    return callers.at(caller)(start, method);
}

} // namespace

class TestRedirects : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<testing::TempAppDirs> m_dirs;

private Q_SLOTS:
    void initTestCase()
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // The server's certificate is added as its own authority. This has to happen before any
        // connection is made, since a connection copies the default configuration when it is set
        // up.
        tls.addCaCertificate(testCertificate());
        QSslConfiguration::setDefaultConfiguration(tls);
    }
    void init()
    {
        m_dirs = std::make_unique<testing::TempAppDirs>();
        testing::installMemoryCredentialStore();
        awaitSync(OfflineLibrary::init());
    }
    // Drops the old directories before the next row's init(); otherwise make_unique would build
    // the new ones while the old still existed.
    void cleanup() { m_dirs.reset(); }

    void callersFollowOneRule_data()
    {
        QTest::addColumn<QString>("caller");
        // Hops as "<server><status>" ("A302": the service answers 302 to the next hop; the
        // last hop's target is /final on the server named by finalServer), or a literal Location.
        QTest::addColumn<QStringList>("hops");
        QTest::addColumn<QString>("finalServer");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<bool>("delivered");

        struct Case
        {
            const char *name;
            QStringList hops;
            const char *finalServer;
            QByteArray method;
            bool delivered;
        };
        // The hop limit lies between two rows: five redirects reach /final, a sixth does not. A
        // 307 repeats the POST with its body, so it is refused towards B, while a 303 turns the
        // request into a GET without a body and may go there.
        const QList<Case> cases{
            {"307 on the service", {"A307"}, "A", "GET", true},
            {"302 to another origin", {"A302"}, "B", "GET", true},
            {"back to the service", {"A302", "B302"}, "A", "GET", true},
            {"every redirect status, five hops",
             {"A301", "A302", "A303", "A307", "A308"},
             "A",
             "GET",
             true},
            {"six hops", {"A302", "A302", "A302", "A302", "A302", "A302"}, "A", "GET", false},
            {"300 is an answer", {"A300"}, "A", "GET", false},
            {"305 is an answer", {"A305"}, "A", "GET", false},
            {"to another scheme", {"A302 ftp://127.0.0.1/x"}, "A", "GET", false},
            {"body kept on the service", {"A307"}, "A", "POST", true},
            {"body never to another origin", {"A307"}, "B", "POST", false},
            {"303 to another origin drops the body", {"A303"}, "B", "POST", true},
        };
        for (const auto &c : cases) {
            for (const char *caller : kCallers) {
                if (c.method != "GET" && QByteArray(caller) != "client")
                    continue; // the stream and the download only read
                QTest::addRow("%s: %s", caller, c.name)
                    << QString::fromLatin1(caller) << c.hops << QString::fromLatin1(c.finalServer)
                    << c.method << c.delivered;
            }
        }
    }
    void callersFollowOneRule()
    {
        QFETCH(QString, caller);
        QFETCH(QStringList, hops);
        QFETCH(QString, finalServer);
        QFETCH(QByteArray, method);
        QFETCH(bool, delivered);
        const QChar finalAt = finalServer.at(0);

        // New servers for each row, so the recorded requests checked at the end belong to this row
        // alone.
        FakeServer service;
        FakeServer other;
        auto server = [&](QChar name) -> FakeServer & { return name == u'A' ? service : other; };
        Api::setOrigin(QUrl(service.origin()));
        awaitSync(Api::saveToken(QStringLiteral("tok")));

        // The method a correct caller would use at the next hop. Only a 303 changes it here, which
        // is enough because the POST rows use just 303 and 307.
        QByteArray hopMethod = method;
        // Hop i answers at its own path and sends on to hop i + 1, the last one to /final.
        auto pathOf = [&](int i) { return i == 0 ? kStart : "/hop" + std::to_string(i); };
        for (int i = 0; i < hops.size(); ++i) {
            const QStringList parts = hops[i].split(u' ');
            const bool last = i + 1 == hops.size();
            const QChar next = last ? finalAt : hops[i + 1].at(0);
            const QString location =
                parts.size() > 1
                    ? parts[1]
                    : server(next).origin() + QString::fromStdString(last ? kFinal : pathOf(i + 1));
            server(parts[0].at(0))
                .route(hopMethod.toStdString(), pathOf(i),
                       redirectTo(parts[0].mid(1).toInt(), location));
            if (parts[0].mid(1) == "303")
                hopMethod = "GET";
        }
        auto finalReply = Reply::json(200, "x");
        // Both methods are answered, so a caller that wrongly kept its POST after a 303 would
        // still be recorded at /final, and the body check below would catch it.
        for (const char *m : {"GET", "POST"})
            server(finalAt).route(m, kFinal, finalReply);

        const QUrl start(service.origin() + QString::fromStdString(kStart));
        QCOMPARE(through(caller, start, method), delivered);

        // The token only ever reached the service; a body only ever the origin it was sent to.
        const auto finalRequests = server(finalAt).requests();
        const bool finalAsked = std::any_of(finalRequests.begin(), finalRequests.end(),
                                            [](const auto &r) { return r.path == kFinal; });
        // A refusal has to come before the target is contacted; fetching the answer and throwing
        // it away would fail here.
        QCOMPARE(finalAsked, delivered);
        // This covers the way back too: after A, B, A the final request must carry the token
        // again, though the middle one went without it.
        for (const auto &request : service.requests())
            QCOMPARE(request.header("Authorization").value_or(""), std::string("Bearer tok"));
        for (const auto &request : other.requests()) {
            QVERIFY(!request.header("Authorization"));
            QVERIFY(request.body.empty());
        }
    }

    // A sign-in sent on to another origin: the device headers, like the token, stay with the
    // service; a redirect on the service keeps them.
    void deviceHeadersStayWithTheService_data()
    {
        QTest::addColumn<bool>("elsewhere");
        QTest::newRow("to another origin") << true;
        QTest::newRow("on the service") << false;
    }
    void deviceHeadersStayWithTheService()
    {
        QFETCH(bool, elsewhere);
        FakeServer service;
        FakeServer other;
        Api::setOrigin(QUrl(service.origin()));
        FakeServer &target = elsewhere ? other : service;
        // The 303 turns the sign-in's POST into a GET, so /final is routed for GET only.
        service.route("POST", "/api/mobile/auth/login",
                      redirectTo(303, target.origin() + QString::fromStdString(kFinal)));
        target.route("GET", kFinal, Reply::json(200, R"({"token":"t"})"));
        (void)awaitSync(Api::login(QStringLiteral("a@b.c"), QStringLiteral("pw")));
        const auto requests = target.requests();
        // Searched by path because, when the redirect stays on the service, the list begins with
        // the sign-in itself.
        const auto last = std::find_if(requests.begin(), requests.end(),
                                       [](const auto &r) { return r.path == kFinal; });
        // A failed QVERIFY leaves the function, so the iterator is never dereferenced at the end
        // of the list.
        QVERIFY(last != requests.end());
        QCOMPARE(last->header("X-Device-ID").has_value(), !elsewhere);
        QCOMPARE(last->header("X-Device-Name").has_value(), !elsewhere);
        // Shows that the sign-in did send the header, so its absence at the other origin means it
        // was removed on the way. The list cannot be empty, as /final was reached through this
        // request.
        QVERIFY(service.requests().front().header("X-Device-ID"));
    }

    // https is never given up for http; the control row shows that https itself works.
    void httpsNeverFallsToHttp_data()
    {
        QTest::addColumn<QString>("caller");
        QTest::addColumn<bool>("downgrade");
        for (const char *caller : kCallers) {
            QTest::addRow("%s: https answers", caller) << QString::fromLatin1(caller) << false;
            QTest::addRow("%s: https to http", caller) << QString::fromLatin1(caller) << true;
        }
    }
    void httpsNeverFallsToHttp()
    {
        QFETCH(QString, caller);
        QFETCH(bool, downgrade);
        FakeServer plain;
        // The plain server would give a full, valid answer, so a caller that did follow the
        // downgrade would report delivery and fail the row.
        plain.route("GET", kFinal, Reply::json(200, "x"));
        // TlsServer writes these bytes as they stand, so each Content-Length must match its body
        // (0 and 1), and "Connection: close" matches the way serve() hangs up.
        const QByteArray answer = downgrade
                                      ? "HTTP/1.1 302 Found\r\nLocation: " + plain.origin().toUtf8()
                                            + QByteArray::fromStdString(kFinal)
                                            + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                                      : QByteArray(
                                          "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\n"
                                          "Content-Length: 1\r\nConnection: close\r\n\r\nx");
        TlsServer service(answer);
        Api::setOrigin(QUrl(service.origin()));
        awaitSync(Api::saveToken(QStringLiteral("tok")));

        const QUrl start(service.origin() + QString::fromStdString(kStart));
        QCOMPARE(through(caller, start, "GET"), !downgrade);
        // At least one request got through TLS, so a downgrade row cannot pass merely because the
        // handshake failed.
        QVERIFY(service.requestCount() >= 1);
        QCOMPARE(plain.requestCount(), 0u);
    }

    // The scheme rules, hop by hop.
    void chainRefusesToLeaveHttps_data()
    {
        QTest::addColumn<QStringList>("addresses"); // the start, then each Location in turn
        QTest::addColumn<bool>("followed");
        QTest::newRow("https to http")
            << QStringList{"https://music.example/a", "http://music.example/b"} << false;
        // The first hop is followed and the second refused, so the rule must also hold for an
        // address that was itself reached by a redirect.
        QTest::newRow("https to http at the second hop")
            << QStringList{"https://music.example/a", "https://cdn.example/b",
                           "http://cdn.example/c"}
            << false;
        QTest::newRow("https to https")
            << QStringList{"https://music.example/a", "https://cdn.example/b"} << true;
        QTest::newRow("http to https")
            << QStringList{"http://music.example/a", "https://music.example/b"} << true;
    }
    void chainRefusesToLeaveHttps()
    {
        QFETCH(QStringList, addresses);
        QFETCH(bool, followed);
        // takeFirst() removes the start, leaving only the Locations for the loop below.
        RedirectChain chain{QUrl(addresses.takeFirst())};
        const RedirectChain::Headers auth{{"Authorization", "Bearer tok"}};
        RedirectChain::Step step = RedirectChain::Step::Follow;
        for (const QString &location : addresses) {
            step = chain.next(302, QUrl(location));
            // Stopping at the first refusal keeps its step and its message for the checks that
            // follow.
            if (step != RedirectChain::Step::Follow)
                break;
        }
        // The refusal text is compared word for word, so rewording it in RedirectChain means
        // changing it here as well.
        QCOMPARE(step == RedirectChain::Step::Follow, followed);
        if (!followed)
            QCOMPARE(chain.refusal(), QStringLiteral("refused a redirect from https to http"));
        else // both left the first origin (a scheme is part of it)
            QVERIFY(chain.headersFor(auth).isEmpty());
    }
};

// Gives the tests a QCoreApplication, whose event loop the network code needs, without requiring a
// display.
QTEST_GUILESS_MAIN(TestRedirects)
#include "tst_redirects.moc"

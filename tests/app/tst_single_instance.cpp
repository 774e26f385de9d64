// One running copy: the socket a first copy listens on, a second copy's request, a crashed
// copy's socket file, and what is not a copy of the program.
#include "app/single_instance.h"
#include "await_sync.h"

#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace orvanta;
using orvanta::testing::awaitSync;
using Outcome = SingleInstance::Outcome;

// The tests share one temporary directory and keep apart by giving their sockets different file
// names. The two rows of otherRequestsAreRefused reuse one name, so the second row can listen only
// once the first row's instance has let go of it.
class TestSingleInstance : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // A full path, not a bare name, so that QLocalServer and the plain bind() in leaveStaleSocket
    // mean the same file.
    QString socketPath(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    // What a copy killed while listening leaves behind: a socket file nobody listens on.
    static bool leaveStaleSocket(const QString &path)
    {
        // Zeroed, so the path copied in below without its terminator still ends in a null byte.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray native = QFile::encodeName(path);
        // Equal length is refused too, as one byte must stay for the terminator: with the 108
        // bytes Linux gives sun_path, 107 is the longest path that fits.
        if (native.size() >= qsizetype(sizeof(address.sun_path)))
            return false;
        std::copy(native.cbegin(), native.cend(), address.sun_path);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // bind() alone creates the socket file. As listen() is not called, a later connect to it
        // is refused, just as after a crash.
        const bool bound = fd >= 0
                           && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address)
                                  == 0;
        // Closing the descriptor does not unlink the file, and that leftover is what the caller
        // wants.
        if (fd >= 0)
            ::close(fd);
        return bound && QFileInfo(path).exists();
    }

private Q_SLOTS:
    void secondStartAsksTheFirstToShow()
    {
        SingleInstance first(socketPath("one.socket"));
        // The spy has to exist before claim(), or a request arriving early would go uncounted.
        QSignalSpy shown(&first, &SingleInstance::showRequested);
        QCOMPARE(awaitSync(first.claim()), Outcome::Listening);

        SingleInstance second(first.name());
        QSignalSpy secondShown(&second, &SingleInstance::showRequested);
        QCOMPARE(awaitSync(second.claim()), Outcome::OtherShown);
        // Compared without waiting: the first copy must have emitted the signal by the time the
        // second one's claim has finished.
        QCOMPARE(shown.size(), 1);
        QCOMPARE(secondShown.size(), 0);

        // The first keeps answering: a third start is handled the same way.
        SingleInstance third(first.name());
        QCOMPARE(awaitSync(third.claim()), Outcome::OtherShown);
        QCOMPARE(shown.size(), 2);
    }

    void copiesWithDistinctNamesDoNotMeet()
    {
        SingleInstance first(socketPath("a.socket"));
        // Neither name is known to the other copy, so both must end up Listening in the same
        // process.
        SingleInstance other(socketPath("b.socket"));
        QSignalSpy shown(&first, &SingleInstance::showRequested);
        QCOMPARE(awaitSync(first.claim()), Outcome::Listening);
        QCOMPARE(awaitSync(other.claim()), Outcome::Listening);
        QCOMPARE(shown.size(), 0);
    }

    void onlyTheUserCanReachTheSocket()
    {
        SingleInstance first(socketPath("private.socket"));
        QCOMPARE(awaitSync(first.claim()), Outcome::Listening);
        const QFileInfo info(first.name());
        QVERIFY(info.exists());
        QCOMPARE(info.ownerId(), ::getuid());
        const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
                            | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        // Masking leaves just the group and other bits. Mode 0700 gives an empty set and passes;
        // 0755 keeps ReadGroup among others and fails.
        QCOMPARE(info.permissions() & others, QFile::Permissions());
    }

    void staleSocketOfACrashedCopyIsReplaced()
    {
        const QString path = socketPath("stale.socket");
        // From here the path exists but nobody answers on it, so claim() must not take the file's
        // presence as proof of a running copy.
        QVERIFY(leaveStaleSocket(path));

        SingleInstance restarted(path);
        QSignalSpy shown(&restarted, &SingleInstance::showRequested);
        QCOMPARE(awaitSync(restarted.claim()), Outcome::Listening);
        // Listening alone would not show that the new socket can be reached; a later start has to
        // get through to it.
        SingleInstance later(path);
        QCOMPARE(awaitSync(later.claim()), Outcome::OtherShown);
        QCOMPARE(shown.size(), 1);
    }

    void socketGoesWithTheCopy()
    {
        const QString path = socketPath("ends.socket");
        {
            // The inner block destroys the instance, which must remove both its socket and the
            // lock file beside it.
            SingleInstance first(path);
            QCOMPARE(awaitSync(first.claim()), Outcome::Listening);
        }
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(!QFileInfo::exists(path + ".lock"));
        SingleInstance next(path);
        QCOMPARE(awaitSync(next.claim()), Outcome::Listening);
    }

    void otherRequestsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("unknown line") << QByteArray("quit\n");
        // These 104 bytes begin like a known request but hold no newline, so the server has to
        // refuse on length and not wait for the end of the line.
        QTest::newRow("show without end of line, then too long")
            << QByteArray("show").append(QByteArray(100, 'x'));
    }
    void otherRequestsAreRefused()
    {
        QFETCH(QByteArray, request);
        SingleInstance first(socketPath("refuses.socket"));
        QSignalSpy shown(&first, &SingleInstance::showRequested);
        QCOMPARE(awaitSync(first.claim()), Outcome::Listening);

        QLocalSocket client;
        // Connected before the request is sent, so that a quick refusal is not missed.
        QSignalSpy closed(&client, &QLocalSocket::disconnected);
        client.connectToServer(first.name());
        QVERIFY(client.waitForConnected(1000));
        client.write(request);
        // The server lives in this same thread. QTRY_COMPARE keeps the event loop running while it
        // waits; a blocking wait would stop the server from reading the request.
        QTRY_COMPARE(closed.size(), 1);
        QCOMPARE(client.readAll(), QByteArray());
        QCOMPARE(shown.size(), 0);
    }

    // Connections that send nothing are not held: beyond a few they are closed at once, and
    // each is closed after the answer time at the latest; a second start is still answered.
    void idleConnectionsAreNotHeld()
    {
        SingleInstance first(socketPath("idle.socket"));
        QSignalSpy shown(&first, &SingleInstance::showRequested);
        QCOMPARE(awaitSync(first.claim()), Outcome::Listening);

        constexpr int count = 300;
        // Keeps the clients alive. Destroying one here would end its connection from this side,
        // and the test would no longer measure what the server closes.
        std::vector<std::unique_ptr<QLocalSocket>> idle;
        int closed = 0;
        for (int i = 0; i < count; ++i) {
            auto client = std::make_unique<QLocalSocket>();
            connect(client.get(), &QLocalSocket::disconnected, this, [&closed] { ++closed; });
            client->connectToServer(first.name());
            // Runs the event loop after each connect so that the server can take the connection. A
            // client already turned away has also left ConnectingState, so it passes as well.
            QTRY_VERIFY(client->state() != QLocalSocket::ConnectingState);
            idle.push_back(std::move(client));
        }
        // First stage: the connections over the limit go. With a limit of 8, for example, 292 of
        // the 300 would have to close.
        QTRY_COMPARE_WITH_TIMEOUT(closed, count - SingleInstance::maxConnections, 20000);
        QVERIFY(first.openConnections() <= SingleInstance::maxConnections);
        // Second stage: the clients within the limit sent nothing either and must run into the
        // answer time. Four times that value leaves room for a slow machine.
        QTRY_COMPARE_WITH_TIMEOUT(closed, count, 4 * SingleInstance::answerTimeoutMs);
        QTRY_COMPARE(first.openConnections(), 0);

        SingleInstance second(first.name());
        QCOMPARE(awaitSync(second.claim()), Outcome::OtherShown);
        QCOMPARE(shown.size(), 1);
    }

    void aCopyThatDoesNotAnswerIsReported()
    {
        // Listens but has no code that reads or replies, so a client can connect and then hears
        // nothing.
        QLocalServer hung;
        QVERIFY(hung.listen(socketPath("hung.socket")));
        SingleInstance second(hung.fullServerName());
        QCOMPARE(awaitSync(second.claim()), Outcome::OtherSilent);
    }

    void noNameRunsWithoutTheCheck()
    {
        // Braces are needed: with round brackets this line would declare a function.
        SingleInstance unnamed{QString()};
        QCOMPARE(awaitSync(unnamed.claim()), Outcome::Unavailable);
    }

    void defaultNameIsPrivateAndPerSettingsFolder()
    {
        QTemporaryDir runtime;
        // Owner-only access is what the XDG rules demand of a runtime directory.
        QFile::setPermissions(runtime.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The environment belongs to the whole process, so changes made here would reach later
        // tests.
        const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", m_dir.filePath("config-a").toLocal8Bit());
        const QString a = SingleInstance::defaultName();
        const QString aAgain = SingleInstance::defaultName();
        qputenv("XDG_CONFIG_HOME", m_dir.filePath("config-b").toLocal8Bit());
        const QString b = SingleInstance::defaultName();
        // Done before the checks, because a failed check leaves the function at once and would
        // skip these lines.
        qputenv("XDG_RUNTIME_DIR", oldRuntime);
        qputenv("XDG_CONFIG_HOME", oldConfig);

        QVERIFY2(a.startsWith(runtime.path() + u'/'), qPrintable(a));
        QCOMPARE(aAgain, a);
        // Only XDG_CONFIG_HOME changed between the two calls, so the name must depend on it.
        QVERIFY(a != b);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"

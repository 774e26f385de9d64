#include "app/single_instance.h"

#include "app/app_log.h"

#include <QCoroLocalSocket>
#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QTimer>

namespace orvanta {

namespace {

const QByteArray showRequest = QByteArrayLiteral("show\n");
const QByteArray shownAnswer = QByteArrayLiteral("shown\n");
// A request is one short line; anything longer is not from a copy of this program.
constexpr qint64 requestLimit = 64;

} // namespace

SingleInstance::SingleInstance(QString name, QObject *parent)
    : QObject(parent)
    , m_name(std::move(name))
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultName()
{
    // Qt makes sure the runtime folder belongs to this user and is closed to others (0700).
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    const QString settings = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    const QString key = QString::fromLatin1(
        QCryptographicHash::hash(QDir::cleanPath(settings).toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(16));
#ifdef Q_OS_UNIX
    if (runtime.isEmpty())
        return {};
    return runtime + QStringLiteral("/orvanta-") + key + QStringLiteral(".socket");
#else
    Q_UNUSED(runtime);
    return QStringLiteral("orvanta-") + key;
#endif
}

QString SingleInstance::lockPath() const
{
    const QString base = QDir::isAbsolutePath(m_name) ? m_name : QDir::tempPath() + u'/' + m_name;
    return base + QStringLiteral(".lock");
}

QCoro::Task<SingleInstance::Outcome> SingleInstance::claim()
{
    if (m_name.isEmpty()) {
        qCWarning(lcApp) << "no private runtime folder: running without the one-copy check";
        co_return Outcome::Unavailable;
    }
    // Two starts at the same moment (a double click) must not both find no server and listen.
    QLockFile lock(lockPath());
    if (!lock.tryLock(answerTimeoutMs)) {
        qCWarning(lcApp) << "one-copy check: cannot lock" << lock.fileName() << lock.error();
        co_return Outcome::Unavailable;
    }

    QLocalSocket socket;
    const std::chrono::milliseconds timeout(answerTimeoutMs);
    // A local connect succeeds or fails at once unless the server's backlog is full; QCoro's
    // connectToServer would wait out the whole timeout on a failure (it awaits `connected` only).
    socket.connectToServer(m_name);
    if (socket.state() == QLocalSocket::ConnectingState)
        co_await qCoro(socket).waitForConnected(timeout);
    if (socket.state() == QLocalSocket::ConnectedState) {
        lock.unlock();
        socket.write(showRequest);
        QByteArray answer;
        while (!answer.contains('\n') && answer.size() < requestLimit) {
            if (!co_await qCoro(socket).waitForReadyRead(timeout))
                break;
            answer += socket.readAll();
        }
        if (answer == shownAnswer)
            co_return Outcome::OtherShown;
        qCWarning(lcApp) << "the running copy did not answer the request to show its window";
        co_return Outcome::OtherSilent;
    }

    // Nothing answers: a socket file left here belongs to a copy that crashed.
    if (socket.error() != QLocalSocket::ServerNotFoundError)
        qCInfo(lcApp) << "one-copy check: replacing a stale socket:" << socket.errorString();
    QLocalServer::removeServer(m_name);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_name)) {
        qCWarning(lcApp) << "one-copy check: cannot listen on" << m_name << ":"
                         << m_server->errorString();
        delete m_server;
        m_server = nullptr;
        co_return Outcome::Unavailable;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *connection = m_server->nextPendingConnection())
            serve(connection);
    });
    co_return Outcome::Listening;
}

void SingleInstance::serve(QLocalSocket *connection)
{
    // A connection that is not a second start sending its line at once is not kept: at most a
    // few at a time, each for as long as a start waits for its answer.
    if (m_connections >= maxConnections) {
        connection->abort();
        connection->deleteLater();
        return;
    }
    ++m_connections;
    connect(connection, &QObject::destroyed, this, [this] { --m_connections; });
    QTimer::singleShot(answerTimeoutMs, connection, [connection] {
        connection->abort();
        connection->deleteLater();
    });
    connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
    connect(connection, &QLocalSocket::readyRead, this, [this, connection] {
        if (!connection->canReadLine()) {
            if (connection->bytesAvailable() > requestLimit) {
                connection->abort();
                connection->deleteLater();
            }
            return;
        }
        const QByteArray request = connection->readLine(requestLimit);
        if (request != showRequest) {
            qCWarning(lcApp) << "one-copy socket: unknown request ignored";
            connection->abort();
            connection->deleteLater();
            return;
        }
        qCInfo(lcApp) << "a second start asks for the window";
        Q_EMIT showRequested();
        connection->write(shownAnswer);
        connection->disconnectFromServer();
    });
}

} // namespace orvanta

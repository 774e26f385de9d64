// Downloading one track into the offline directory.

#include "offline/offline_library.h"

#include "api/api.h"
#include "api/api_log.h"
#include "api/http_client.h"
#include "api/http_stream.h"
#include "offline/fs_path.h"
#include "offline/offline_log.h"
#include "store/later_ptr.h"
#include "store/redirect_chain.h"
#include "store/wakeup.h"

#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QtConcurrent/QtConcurrentRun>

#include <filesystem>
#include <functional>
#include <system_error>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace orvanta {

namespace {

constexpr qint64 kChunkBytes = 256 * 1024;
// How often a download whose body stalls is asked again from where it stopped.
constexpr int kMaxResumes = 3;

// Creates or truncates the partial file, never through a link at its name (a link planted
// there would have the download written wherever it points).
bool openPartial(QFile &file)
{
#ifdef Q_OS_WIN
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
#else
    const int fd = ::open(QFile::encodeName(file.fileName()).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    return file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered,
                     QFileDevice::AutoCloseHandle);
#endif
}

// Puts a file's data on the disk, so that a record saved after the rename never names a file
// whose content a power cut could still take. Any thread.
bool syncToDisk(int fd)
{
    if (fd < 0)
        return true; // no descriptor to sync through; the rename still keeps the file whole
#ifdef Q_OS_WIN
    return _commit(fd) == 0;
#else
    return ::fsync(fd) == 0;
#endif
}

} // namespace

// Marks a track's download as running for as long as the call lives, and on its end clears
// its progress entry and wakes calls waiting for the same track.
class OfflineLibrary::ActiveDownload
{
public:
    ActiveDownload(OfflineLibrary &library, QString trackId)
        : m_library(library)
        , m_trackId(std::move(trackId))
    {
        m_library.m_active.insert(m_trackId);
    }
    ~ActiveDownload()
    {
        m_library.clearProgress(m_trackId);
        m_library.m_active.remove(m_trackId);
        // Waiters resume from the event loop, not from inside this call's unwinding.
        QMetaObject::invokeMethod(
            &m_library,
            [library = &m_library, id = m_trackId] { Q_EMIT library->downloadEnded(id); },
            Qt::QueuedConnection);
    }
    ActiveDownload(const ActiveDownload &) = delete;
    ActiveDownload &operator=(const ActiveDownload &) = delete;

private:
    OfflineLibrary &m_library;
    QString m_trackId;
};

QCoro::Task<bool> OfflineLibrary::download(Track track, std::optional<QString> forPlaylist)
{
    auto &self = instance();
    const QString owner = forPlaylist.value_or(singleOwner());
    if (self.m_dir.isEmpty())
        co_return false;

    // Each track has one partial file: a second call waits until the running one has ended.
    // A clearAll (sign-out) after this point ends the call; it then writes nothing more.
    const quint64 clearCount = self.m_clearCount;
    const auto cancelled = [&self, clearCount] { return self.m_clearCount != clearCount; };

    while (self.m_active.contains(track.id)) {
        Wakeup ended;
        ended.wakeOn(&self, &OfflineLibrary::downloadEnded);
        co_await ended.next();
    }
    if (cancelled())
        co_return false;

    if (has(track.id)) {
        co_await addOwner(track.id, owner);
        co_return true;
    }
    const auto token = Api::token();
    if (!token)
        co_return false;
    if (!Api::isSegment(track.id)) {
        qCWarning(lcOffline) << "download refused for the track id" << cutForLog(track.id);
        co_return false;
    }

    ActiveDownload active(self, track.id);
    const QString target = self.m_dir + QLatin1Char('/') + storedFileName(track.id);
    const QString partial = target + QLatin1String(partialSuffix);

    // The request for the body from byte `from` on (0: the whole body).
    const auto requestFrom = [&](qint64 from) {
        HttpStream::Request request;
        request.url = Api::url(QStringLiteral("/api/mobile/stream/") + Api::segment(track.id));
        request.headers = {{"Authorization", "Bearer " + token->toUtf8()}};
        if (from > 0)
            request.headers.append({"Range", "bytes=" + QByteArray::number(from) + '-'});
        request.timeLimit = responseTimeLimit();
        request.cancelled = cancelled;
        request.wakeOn = [&self](Wakeup &waiter) {
            waiter.wakeOn(&self, &OfflineLibrary::downloadsCancelled);
        };
        return request;
    };
    auto first = requestFrom(0);
    const auto start = co_await HttpStream::open(std::move(first));
    LaterPtr<QNetworkReply> reply(start.reply);
    if (!reply) {
        if (!start.failure.isEmpty())
            qCInfo(lcOffline).noquote() << "download:" << start.failure;
        QFile::remove(partial);
        co_return false;
    }
    if (start.status != 200) {
        qCInfo(lcOffline) << "download refused with status" << start.status;
        HttpStream::discard(reply.get());
        co_return false;
    }

    qint64 announced = 0;
    bool lengthCheckable = false;
    const auto readLength = [&] {
        const QVariant lengthHeader = reply->header(QNetworkRequest::ContentLengthHeader);
        announced = lengthHeader.isValid() ? lengthHeader.toLongLong() : 0;
        const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
        // The announced length counts the bytes on the wire; only an unencoded body must match.
        lengthCheckable = announced > 0 && (encoding.isEmpty() || encoding == "identity");
    };
    readLength();

    QFile file(partial);
    auto fail = [&](const char *why) {
        qCInfo(lcOffline) << "download failed:" << why;
        if (reply)
            HttpStream::discard(reply.get());
        file.close();
        QFile::remove(partial);
        return false;
    };
    if (!openPartial(file))
        co_return fail("cannot create the partial file");

    QByteArray buffer(kChunkBytes, Qt::Uninitialized);
    qint64 received = 0;
    int resumes = 0;
    for (;;) {
        // One response's body. Silence longer than the response limit is a stall.
        Wakeup waiter;
        waiter.wakeOn(reply.get(), &QNetworkReply::readyRead);
        waiter.wakeOn(reply.get(), &QNetworkReply::finished);
        waiter.wakeOn(&self, &OfflineLibrary::downloadsCancelled);
        waiter.setDeadline(responseTimeLimit());
        bool stalled = false;
        for (;;) {
            bool arrived = false;
            while (reply->bytesAvailable() > 0) {
                const qint64 got = reply->read(buffer.data(), buffer.size());
                if (got <= 0)
                    break;
                if (file.write(buffer.constData(), got) != got)
                    co_return fail("cannot write the partial file");
                arrived = true;
                received += got;
                if (announced > 0)
                    self.setProgress(track.id, double(received) / double(announced));
            }
            if (reply->isFinished())
                break;
            if (arrived)
                waiter.setDeadline(responseTimeLimit());
            else if (waiter.expired()) {
                stalled = true;
                break;
            }
            co_await waiter.next();
            if (cancelled())
                co_return fail("cancelled");
        }
        if (!stalled)
            break;

        // Asked again from the byte where it stopped; a server that sends the whole body
        // instead starts the file over.
        if (resumes++ == kMaxResumes)
            co_return fail("the body stalled");
        qCInfo(lcOffline) << "download stalled after" << received << "bytes; resuming";
        HttpStream::discard(reply.get());
        reply.reset();
        auto again = requestFrom(received);
        const auto resumed = co_await HttpStream::open(std::move(again));
        reply.reset(resumed.reply);
        if (!reply)
            co_return fail("the resumed request failed");
        if (cancelled())
            co_return fail("cancelled");
        const QByteArray range = reply->rawHeader("Content-Range").trimmed();
        if (resumed.status == 206
            && range.startsWith("bytes " + QByteArray::number(received) + '-'))
            continue;
        if (resumed.status != 200)
            co_return fail("the resumed request was refused");
        if (!file.resize(0) || !file.seek(0))
            co_return fail("cannot write the partial file");
        received = 0;
        readLength();
    }
    if (reply->error() != QNetworkReply::NoError)
        co_return fail("the connection broke off");
    if (lengthCheckable && received != announced)
        co_return fail("the body is shorter or longer than announced");

    const int descriptor = int(file.handle());
    const bool synced = co_await QtConcurrent::run([descriptor] { return syncToDisk(descriptor); });
    file.close();
    if (cancelled())
        co_return fail("cancelled");
    if (!synced || file.error() != QFileDevice::NoError)
        co_return fail("cannot write the partial file");

    std::error_code renameError;
    std::filesystem::rename(toFsPath(partial), toFsPath(target), renameError);
    if (renameError)
        co_return fail("cannot rename the partial file");

    const QFileInfo stored(target);
    if (!stored.isFile()) {
        qCInfo(lcOffline) << "the stored file vanished after its rename";
        co_return false;
    }
    OfflineTrack record;
    record.id = track.id;
    record.title = track.title;
    record.artist = track.artist;
    record.coverUrl = track.coverUrl;
    record.duration = track.duration;
    record.genre = track.genre;
    record.path = target;
    record.bytes = stored.size();
    record.savedAt = QDateTime::currentDateTime();
    record.owners = QStringList{owner};

    auto next = std::make_shared<OfflineTrackMap>(*downloaded());
    next->insert(track.id, std::move(record));
    self.publishDownloaded(std::move(next));
    if (co_await saveIndex())
        co_return true;
    // The index could not be written (a full disk, say): the stored file would be an orphan
    // that the next start knows nothing of and downloads again. The call fails instead, and
    // the caller shows it.
    auto without = std::make_shared<OfflineTrackMap>(*downloaded());
    without->remove(track.id);
    self.publishDownloaded(std::move(without));
    if (!QFile::remove(target))
        qCWarning(lcOffline) << "a stored track without a record could not be deleted";
    co_return false;
}

} // namespace orvanta

#include "api/file_download.h"

#include "api/api_log.h"
#include "core/fs_path.h"
#include "core/later_ptr.h"
#include "core/wakeup.h"

#include <QCoroFuture>
#include <QFile>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QtConcurrent/QtConcurrentRun>

#include <filesystem>
#include <system_error>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace orvanta::FileDownload {

namespace {

constexpr qint64 kChunkBytes = 256 * 1024;

// Creates or truncates the partial file, readable by its owner only, never through a link at
// its name (a link planted there would have the download written wherever it points).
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

// Puts a file's data on the disk, so that whatever the caller records after the rename never
// names a file whose content a power cut could still take. Any thread.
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

// The length a body must have: the announced one, unless an encoding makes it count other
// bytes than those read (0: unknown).
qint64 exactLength(const QNetworkReply &reply, qint64 announced)
{
    const QByteArray encoding = reply.rawHeader("Content-Encoding").trimmed().toLower();
    return encoding.isEmpty() || encoding == "identity" ? announced : 0;
}

qint64 announcedLength(const QNetworkReply &reply)
{
    const QVariant header = reply.header(QNetworkRequest::ContentLengthHeader);
    return header.isValid() ? std::max<qint64>(header.toLongLong(), 0) : 0;
}

} // namespace

QCoro::Task<bool> toFile(QString target, Options options)
{
    const QString partial = target + QLatin1String(partialSuffix);
    HttpStream::Request &base = options.request;
    if (!base.cancelled)
        base.cancelled = [] { return false; };
    const auto cancelled = base.cancelled;
    const auto category = options.category ? options.category : lcApi;
    const QString what = QString::fromLatin1(options.what);

    // The request for the body from byte `from` on (0: the whole body).
    const auto requestFrom = [&](qint64 from) {
        HttpStream::Request request = base;
        if (from > 0)
            request.headers.append({"Range", "bytes=" + QByteArray::number(from) + '-'});
        return request;
    };
    auto first = requestFrom(0);
    const auto start = co_await HttpStream::open(std::move(first));
    LaterPtr<QNetworkReply> reply(start.reply);
    if (!reply) {
        if (!start.failure.isEmpty())
            qCInfo(category).noquote() << what + u':' << start.failure;
        QFile::remove(partial);
        co_return false;
    }
    if (start.status != 200) {
        qCInfo(category).noquote() << what << "answered" << start.status;
        HttpStream::discard(reply.get());
        co_return false;
    }

    qint64 announced = announcedLength(*reply);
    qint64 expected = exactLength(*reply, announced);

    QFile file(partial);
    // Ends the download without a file; `why` (none for a cancellation) goes to the log.
    const auto fail = [&](const char *why) {
        if (why)
            qCInfo(category).noquote() << what << "failed:" << why;
        if (reply)
            HttpStream::discard(reply.get());
        file.close();
        QFile::remove(partial);
        return false;
    };
    const auto cancel = [&] { return fail(nullptr); };
    if (!openPartial(file))
        co_return fail("cannot create the partial file");

    QByteArray buffer(kChunkBytes, Qt::Uninitialized);
    qint64 received = 0;
    int resumes = 0;
    for (;;) {
        // One response's body. Silence longer than the time limit is a stall.
        Wakeup waiter;
        waiter.wakeOn(reply.get(), &QNetworkReply::readyRead);
        waiter.wakeOn(reply.get(), &QNetworkReply::finished);
        if (base.wakeOn)
            base.wakeOn(waiter);
        waiter.setDeadline(base.timeLimit);
        bool stalled = false;
        for (;;) {
            bool arrived = false;
            while (reply->bytesAvailable() > 0) {
                if (cancelled())
                    co_return cancel();
                const qint64 got = reply->read(buffer.data(), buffer.size());
                if (got <= 0)
                    break;
                if (file.write(buffer.constData(), got) != got)
                    co_return fail("cannot write the partial file");
                arrived = true;
                received += got;
                if (options.maxBytes > 0 && received > options.maxBytes)
                    co_return fail("larger than allowed");
                if (announced > 0 && options.progress)
                    options.progress(double(received) / double(announced));
            }
            if (reply->isFinished())
                break;
            if (arrived)
                waiter.setDeadline(base.timeLimit);
            else if (waiter.expired()) {
                stalled = true;
                break;
            }
            co_await waiter.next();
            if (cancelled())
                co_return cancel();
        }
        if (!stalled)
            break;

        // Asked again from the byte where it stopped; a server that sends the whole body
        // instead starts the file over.
        if (resumes++ == options.maxResumes)
            co_return fail("the body stalled");
        qCInfo(category).noquote() << what << "stalled after" << received << "bytes; resuming";
        HttpStream::discard(reply.get());
        reply.reset();
        auto again = requestFrom(received);
        const auto resumed = co_await HttpStream::open(std::move(again));
        reply.reset(resumed.reply);
        if (cancelled())
            co_return cancel();
        if (!reply)
            co_return fail("the resumed request failed");
        const QByteArray range = reply->rawHeader("Content-Range").trimmed();
        if (resumed.status == 206
            && range.startsWith("bytes " + QByteArray::number(received) + '-'))
            continue;
        if (resumed.status != 200)
            co_return fail("the resumed request was refused");
        if (!file.resize(0) || !file.seek(0))
            co_return fail("cannot write the partial file");
        received = 0;
        announced = announcedLength(*reply);
        expected = exactLength(*reply, announced);
    }
    if (cancelled())
        co_return cancel();
    if (reply->error() != QNetworkReply::NoError)
        co_return fail("the connection broke off");
    if (expected > 0 && received != expected)
        co_return fail(received < expected ? "the body is shorter than announced"
                                           : "the body is longer than announced");

    const int descriptor = int(file.handle());
    const bool synced = co_await QtConcurrent::run([descriptor] { return syncToDisk(descriptor); });
    file.close();
    if (cancelled())
        co_return cancel();
    if (!synced || file.error() != QFileDevice::NoError)
        co_return fail("cannot write the partial file");

    // One step that replaces the target (QFile::rename refuses an existing one).
    std::error_code renameError;
    std::filesystem::rename(toFsPath(partial), toFsPath(target), renameError);
    if (renameError)
        co_return fail("cannot rename the partial file");
    co_return true;
}

} // namespace orvanta::FileDownload

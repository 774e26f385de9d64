/*
 * Turns an address and a side into a decoded image. load() queues the caller under a key and
 * starts fetch() for the first one; fetch() awaits the reply, then a decode on a pool thread, and
 * hands the result to finish(), which keeps it in memory and calls the queued callbacks. The
 * waiting list is what joins equal requests, so its entry has to live as long as the fetch does.
 * load() does not look in the memory cache: a caller that wants an image already decoded has to
 * ask cached() first.
 */
#include "cover_loader.h"

#include "core/detached.h"
#include "core/later_ptr.h"
#include "store/app_paths.h"
#include "store/atomic_file.h"
#include "ui_log.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QThreadPool>

#include <algorithm>
#include <memory>

namespace orvanta::ui {

namespace {

constexpr qint64 kDiskCacheBytes = 200LL * 1024 * 1024;
// Decoded covers kept for views made again (a list scrolled back, a page reopened); the shown
// ones are held by their items anyway.
constexpr int kMemoryCacheKiB = 16 * 1024;
constexpr qint64 kLargestDownload = 32LL * 1024 * 1024;
constexpr int kTransferTimeoutMs = 20000;
// Counts the file about to be written, so at most 31 older ones stay beside it.
constexpr int kStoredCopies = 32; // the files for other programs kept beside the cache

// The side is part of the key because the decoded images differ: one address asked for at 48 and
// at 96 gives keys ending in @48 and @96, with a waiting list and a memory entry for each.
QString keyFor(const QUrl &url, int side)
{
    return url.toString(QUrl::FullyEncoded) + u'@' + QString::number(side);
}

// Runs on a pool thread.
QImage decode(const QByteArray &bytes, int side)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Turns the picture as its metadata asks. size() still reports the stored, unturned size,
    // which does no harm below: a centred square stays the centred square under quarter turns and
    // mirroring.
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (side > 0 && full.isValid() && !full.isEmpty()) {
        // The frame is square: cut the centred square first so nothing is stretched.
        const int edge = std::min(full.width(), full.height());
        // The clip is applied before the scaling. A 640 x 480 picture has edge 480 and is cut from
        // x 80, y 0, then scaled to side x side.
        reader.setClipRect(
            QRect((full.width() - edge) / 2, (full.height() - edge) / 2, edge, edge));
        reader.setScaledSize(QSize(side, side));
    }
    QImage image = reader.read();
    if (image.isNull())
        return {};
    if (side > 0 && image.size() != QSize(side, side)) // readers that ignore the request
        image = image.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The formats the raster engine draws from without a copy of its own.
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                         : QImage::Format_RGB32);
}

QFuture<QImage> decodeOffThread(QByteArray bytes, int side)
{
    // Shared because the pool takes a copyable callable and QPromise can only be moved. The task
    // holds a reference, so the promise lives until the result is in, even after this function has
    // returned.
    auto promise = std::make_shared<QPromise<QImage>>();
    QFuture<QImage> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, bytes = std::move(bytes), side] {
        promise->addResult(decode(bytes, side));
        promise->finish();
    });
    return future;
}

} // namespace

CoverLoader::CoverLoader(const QString &diskCacheDir, QObject *parent)
    : QObject(parent)
    , m_network(this)
    , m_memory(kMemoryCacheKiB)
{
    // setCache() passes ownership to the network manager; the plain pointer stays valid as long as
    // m_network does.
    m_diskCache = new QNetworkDiskCache(this);
    m_diskCache->setCacheDirectory(diskCacheDir);
    m_diskCache->setMaximumCacheSize(kDiskCacheBytes);
    m_network.setCache(m_diskCache);
}

CoverLoader::~CoverLoader() = default;

CoverLoader &CoverLoader::instance()
{
    // The loader belongs to the thread that makes the first call, and its network manager has to
    // be used from that thread.
    static auto *loader = new CoverLoader(AppPaths::appSupportDir()
                                          + QStringLiteral("/image_cache"));
    return *loader;
}

QString CoverLoader::diskCacheDir() const
{
    return m_diskCache->cacheDirectory();
}

QString CoverLoader::storedCopy(const QUrl &url)
{
    if (url.isLocalFile())
        return QFile::exists(url.toLocalFile()) ? url.toLocalFile() : QString();
    // data() gives the device to the caller, who must delete it. The cache is asked before the
    // copies, so a copy whose cache entry has expired is not returned.
    const std::unique_ptr<QIODevice> body(m_diskCache->data(url));
    if (!body)
        return {};
    QDir dir(QDir(m_diskCache->cacheDirectory()).filePath(QStringLiteral("files")));
    // A hash gives 40 hex digits for an address of whatever length or characters, which is a valid
    // file name everywhere.
    const QString name = QString::fromLatin1(
        QCryptographicHash::hash(url.toString(QUrl::FullyEncoded).toUtf8(),
                                 QCryptographicHash::Sha1)
            .toHex());
    const QString path = dir.filePath(name);
    if (QFile::exists(path))
        return path;
    dir.mkpath(QStringLiteral("."));
    // The oldest go first: the desktop only shows the cover of what plays now.
    const QStringList old = dir.entryList(QDir::Files, QDir::Time);
    // QDir::Time lists the newest first, so the tail is the oldest. With 33 files, indexes 31 and
    // 32 go, and the new copy makes 32 again.
    for (qsizetype i = kStoredCopies - 1; i < old.size(); ++i)
        dir.remove(old.at(i));
    // The exists check above takes a file at this path as complete, so it must not appear there
    // half written.
    if (QString why; !writeFileAtomically(path, body->readAll(), &why)) {
        qCWarning(lcUi) << "cover copy not written:" << path << why;
        return {};
    }
    return path;
}

QImage CoverLoader::cached(const QUrl &url, int side) const
{
    // The lookup also marks the entry as recently used, which puts off its eviction. The returned
    // QImage shares its pixels with the cached one.
    const QImage *image = m_memory.object(keyFor(url, side));
    return image ? *image : QImage();
}

void CoverLoader::load(const QUrl &url, int side, QObject *receiver, Callback done)
{
    const QString key = keyFor(url, side);
    auto waiting = m_waiting.find(key);
    if (waiting != m_waiting.end()) {
        waiting->append({receiver, std::move(done)});
        return;
    }
    // Stored before the fetch starts: for an invalid or relative address fetch() reaches finish()
    // without suspending, so the callback can run before load() returns.
    m_waiting.insert(key, {{receiver, std::move(done)}});
    runDetached(fetch(key, url, side), lcUi, "cover load");
}

// The arguments are taken by value because the coroutine outlives the caller's references.
// Failures leave the bytes or the image empty and still run on to finish(); an early return would
// leave the key in m_waiting, and later requests for it would wait forever.
QCoro::Task<void> CoverLoader::fetch(QString key, QUrl url, int side)
{
    QByteArray bytes;
    if (url.isValid() && !url.isRelative()) {
        QNetworkRequest request(url);
        // A cover address names one picture for good: a stored copy is used whatever its age
        // (Qt's PreferCache would still go to the network for a stale one), so covers show
        // without a network; anything else is fetched and stored.
        const bool stored = m_diskCache->metaData(url).isValid();
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                             stored ? QNetworkRequest::AlwaysCache
                                    : QNetworkRequest::PreferNetwork);
        // Qt's timeout restarts whenever data arrives, the wait below does not. A stalled transfer
        // ends after 20 s with an error; one that is still trickling in after 21 s is found
        // unfinished and aborted.
        request.setTransferTimeout(kTransferTimeoutMs);
        LaterPtr<QNetworkReply> reply(m_network.get(request));
        if (!reply->isFinished())
            co_await qCoro(reply.get())
                .waitForFinished(std::chrono::milliseconds(kTransferTimeoutMs + 1000));
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Replies for file: and qrc: addresses carry no HTTP status, so a missing status counts as
        // success and the error code decides.
        const bool httpOk = !status.isValid() || (status.toInt() >= 200 && status.toInt() < 300);
        if (reply->isFinished() && reply->error() == QNetworkReply::NoError && httpOk
            && reply->bytesAvailable() <= kLargestDownload) {
            bytes = reply->readAll();
        } else {
            qCDebug(lcUi) << "cover not fetched:" << url.toDisplayString(QUrl::RemoveQuery)
                          << reply->errorString();
            reply->abort();
        }
    }

    QImage image;
    if (!bytes.isEmpty())
        image = co_await decodeOffThread(bytes, side);
    if (image.isNull() && !bytes.isEmpty())
        qCDebug(lcUi) << "cover not decoded:" << url.toDisplayString(QUrl::RemoveQuery);
    finish(key, image);
}

void CoverLoader::finish(const QString &key, const QImage &image)
{
    // The cost is in KiB, at least 1: a 300 x 300 image of 4 bytes a pixel costs 351 of the 16384.
    // QCache deletes at once an object dearer than its whole budget, so the callbacks get `image`
    // and not the cached pointer. A null image is not kept, so the next load() tries again.
    if (!image.isNull())
        m_memory.insert(key, new QImage(image), std::max<qsizetype>(1, image.sizeInBytes() / 1024));
    // Taken out before the callbacks run: one that calls load() for the same key then starts a new
    // fetch instead of adding to the list being walked.
    const QList<Waiter> waiters = m_waiting.take(key);
    for (const Waiter &waiter : waiters) {
        // The QPointer is null once the receiver is destroyed, and also when load() was given no
        // receiver; the callback is skipped in both cases.
        if (waiter.receiver)
            waiter.done(image);
    }
}

} // namespace orvanta::ui

#pragma once

#include <QCache>
#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkDiskCache;

namespace orvanta::ui {

// Fetches cover images by address, keeps the downloaded bytes in a disk cache and the decoded
// images in memory, and decodes off the UI thread at the size a view asks for.
class CoverLoader : public QObject
{
    Q_OBJECT

public:
    using Callback = std::function<void(const QImage &)>;

    explicit CoverLoader(const QString &diskCacheDir, QObject *parent = nullptr);
    ~CoverLoader() override;

    // The process-wide loader, caching in "image_cache" under the application-support
    // directory. Created at first use, never torn down.
    static CoverLoader &instance();

    // The decoded image for this address and side if it is in memory, else a null image.
    QImage cached(const QUrl &url, int side) const;

    // Fetches `url` (http(s) through the disk cache, file: and qrc: directly) and decodes it:
    // with `side` > 0 cut to the centred square and scaled to side x side pixels, with 0 at its
    // own size. Calls `done` on the UI thread with the image, or with a null image when it
    // cannot be fetched or decoded; never once `receiver` is gone. Requests for the same
    // address and side share one download.
    void load(const QUrl &url, int side, QObject *receiver, Callback done);

    QString diskCacheDir() const;

    // A plain file with the picture stored for `url` (written once, under "files" in the disk
    // cache's directory; file: addresses are their own file), for programs outside the app;
    // empty when it is not stored.
    QString storedCopy(const QUrl &url);

private:
    struct Waiter
    {
        QPointer<QObject> receiver;
        Callback done;
    };

    QCoro::Task<void> fetch(QString key, QUrl url, int side);
    void finish(const QString &key, const QImage &image);

    QNetworkAccessManager m_network;
    QNetworkDiskCache *m_diskCache = nullptr;
    QCache<QString, QImage> m_memory;
    QHash<QString, QList<Waiter>> m_waiting;
};

} // namespace orvanta::ui

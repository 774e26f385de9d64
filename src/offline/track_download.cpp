// Downloading one track into the offline directory.

#include "offline/offline_library.h"

#include "api/api.h"
#include "api/api_log.h"
#include "api/file_download.h"
#include "core/wakeup.h"
#include "offline/offline_log.h"

#include <QFile>
#include <QFileInfo>

namespace orvanta {

namespace {

// How often a download whose body stalls is asked again from where it stopped.
constexpr int kMaxResumes = 3;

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

    FileDownload::Options options;
    options.request.url = Api::url(QStringLiteral("/api/mobile/stream/") + Api::segment(track.id));
    options.request.headers = {{"Authorization", "Bearer " + token->toUtf8()}};
    options.request.timeLimit = responseTimeLimit();
    options.request.cancelled = cancelled;
    options.request.wakeOn = [&self](Wakeup &waiter) {
        waiter.wakeOn(&self, &OfflineLibrary::downloadsCancelled);
    };
    options.maxResumes = kMaxResumes;
    options.progress = [&self, id = track.id](double share) { self.setProgress(id, share); };
    options.category = lcOffline;
    if (!co_await FileDownload::toFile(target, std::move(options)))
        co_return false;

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

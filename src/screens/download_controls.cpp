#include "screens/download_controls.h"

#include "api/api.h"
#include "core/detached.h"
#include "offline/offline_library.h"
#include "screens/screens_log.h"
#include "screens/stored_music.h"
#include "services/root_bridge.h"
#include "ui/format.h"

#include <QPointer>
#include <QSet>

namespace orvanta {

namespace {

// What the size estimate assumes of a track not stored yet.
constexpr qint64 kEstimatedTrackBytes = 4 * 1024 * 1024;

QString storedTip()
{
    return QStringLiteral("Скачано — нажмите, чтобы удалить");
}

// What the playlist's record lists after a batch: the tracks the batch stored, and those an
// earlier batch stored for it (listed by its record, or still owned by it). A batch that was
// stopped early or failed on a track thus never hides stored copies that removing the playlist
// has to release. Tracks of the list first, in its order.
QStringList recordedIds(const QString &playlistId, const QList<Track> &tracks,
                        const QStringList &stored)
{
    const auto downloaded = OfflineLibrary::downloaded();
    const auto playlists = OfflineLibrary::savedPlaylists();
    const auto *earlier = playlists->find(playlistId);
    const QStringList listed = earlier ? earlier->trackIds : QStringList();
    const auto ownedHere = [&downloaded, &playlistId](const QString &id) {
        const auto *record = downloaded->find(id);
        return record && record->owners.contains(playlistId);
    };
    // Sets, not list look-ups: a playlist may hold thousands of tracks.
    const QSet<QString> storedSet(stored.cbegin(), stored.cend());
    const QSet<QString> listedSet(listed.cbegin(), listed.cend());
    QStringList ids;
    QSet<QString> added;
    const auto add = [&ids, &added](const QString &id) {
        if (!added.contains(id)) {
            added.insert(id);
            ids.append(id);
        }
    };
    for (const auto &track : tracks) {
        if (storedSet.contains(track.id) || listedSet.contains(track.id) || ownedHere(track.id))
            add(track.id);
    }
    for (const auto &id : listed)
        add(id);
    for (const auto &[id, record] : *downloaded) {
        if (ownedHere(id))
            add(id);
    }
    return ids;
}

} // namespace

PlaylistDownload::PlaylistDownload(QObject *parent)
    : QObject(parent)
{
    auto &library = OfflineLibrary::instance();
    connect(&library, &OfflineLibrary::downloadedChanged, this, &PlaylistDownload::changed);
    // The track being stored ends at once; the batch must not go on to the next one.
    connect(&library, &OfflineLibrary::downloadsCancelled, this, [this] {
        if (m_downloading)
            m_cancelled = true;
    });
}

void PlaylistDownload::setTracks(const QList<Track> &tracks)
{
    m_tracks = tracks;
    Q_EMIT changed();
}

int PlaylistDownload::storedCount() const
{
    int stored = 0;
    for (const auto &track : m_tracks)
        stored += OfflineLibrary::has(track.id) ? 1 : 0;
    return stored;
}

QString PlaylistDownload::label() const
{
    return QString::number(m_done) + QStringLiteral(" из ") + QString::number(total());
}

QString PlaylistDownload::tip() const
{
    const int stored = storedCount();
    if (allStored())
        return storedTip();
    if (stored > 0)
        return QStringLiteral("Скачать остальное (%1 из %2)").arg(stored).arg(total());
    return QStringLiteral("Скачать на устройство");
}

QString PlaylistDownload::confirmationText(int missing)
{
    return QStringLiteral("Будет скачано ")
           + ui::plural(missing, QStringLiteral("трек"), QStringLiteral("трека"),
                        QStringLiteral("треков"))
           + QStringLiteral(" — примерно ") + ui::formatBytes(missing * kEstimatedTrackBytes)
           + QStringLiteral(".\n\nМожно скачивать и по одному: стрелка справа от трека.");
}

void PlaylistDownload::press()
{
    if (m_downloading) {
        m_stopRequested = true; // takes effect after the track being stored
        return;
    }
    if (allStored())
        runDetached(removeAll(), lcScreens, "removing a playlist's tracks");
    else
        runDetached(start(), lcScreens, "downloading a playlist");
}

QCoro::Task<void> PlaylistDownload::start()
{
    QPointer<PlaylistDownload> self(this);
    int missing = 0;
    for (const auto &track : m_tracks)
        missing += OfflineLibrary::has(track.id) ? 0 : 1;
    // Built before the co_await: GCC 12 mishandles braced temporaries inside it.
    RootBridge::Dialog dialog{QStringLiteral("Скачать плейлист?"),
                              confirmationText(missing),
                              {{QStringLiteral("Отмена"), RootBridge::Answer::No, false},
                               {QStringLiteral("Скачать"), RootBridge::Answer::Yes, false}}};
    const auto answer = co_await RootBridge::instance().ask(std::move(dialog));
    if (answer != RootBridge::Answer::Yes || !self || m_downloading)
        co_return;

    m_downloading = true;
    m_done = 0;
    m_stopRequested = false;
    m_cancelled = false;
    Q_EMIT changed();
    const Playlist playlist = m_playlist;
    const QList<Track> tracks = m_tracks;
    QStringList stored;
    int failures = 0;
    const quint64 session = Api::sessionGeneration();
    for (const auto &track : tracks) {
        if (m_stopRequested)
            break;
        const bool ok = co_await OfflineLibrary::download(track, playlist.id);
        if (!self)
            co_return; // the screen is gone: no record, no notice
        // Sign-out forgets the token before it clears the library: every later track would
        // fail (or be stored for the next account), and the person, not the network, ended
        // the batch.
        if (Api::sessionGeneration() != session)
            m_cancelled = true;
        if (m_cancelled)
            break;
        if (ok)
            stored.append(track.id);
        else
            ++failures;
        ++m_done;
        Q_EMIT changed();
    }
    if (m_cancelled) {
        // The library is being cleared: nothing to record, and nothing went wrong.
        m_downloading = false;
        Q_EMIT changed();
        Q_EMIT finished();
        co_return;
    }
    if (!stored.isEmpty())
        co_await OfflineLibrary::rememberPlaylist(playlist.id, playlist.name, playlist.coverUrl,
                                                  recordedIds(playlist.id, tracks, stored));
    if (!self)
        co_return;
    m_downloading = false;
    Q_EMIT changed();
    Q_EMIT finished();
    QString notice;
    if (m_stopRequested)
        notice = QStringLiteral("Скачивание остановлено — сохранено ")
                 + QString::number(stored.size());
    else if (failures > 0)
        notice = QStringLiteral("Скачано с ошибками: %1 из %2 не сохранились")
                     .arg(failures)
                     .arg(tracks.size());
    else
        notice = QStringLiteral("Подборка скачана — играет без интернета");
    RootBridge::instance().showNotice(notice);
}

QCoro::Task<void> PlaylistDownload::removeAll()
{
    QPointer<PlaylistDownload> self(this);
    const QString playlistId = m_playlist.id;
    if (OfflineLibrary::hasPlaylist(playlistId)) {
        co_await OfflineLibrary::removePlaylist(playlistId);
    } else {
        const QList<Track> tracks = m_tracks;
        const auto answer = co_await stored::confirmPlaylistRemoval(m_playlist.name);
        if (answer != RootBridge::Answer::Yes || !self)
            co_return;
        for (const auto &track : tracks) {
            // Read just before the removal: an earlier removal may have changed the maps.
            const auto downloaded = OfflineLibrary::downloaded();
            const auto *record = downloaded->find(track.id);
            if (!record)
                continue;
            if (!stored::inSavedPlaylist(*record, *OfflineLibrary::savedPlaylists()))
                co_await OfflineLibrary::remove(track.id);
            else if (record->owners.contains(playlistId)) // the copy stays for the others
                co_await OfflineLibrary::remove(track.id, playlistId);
        }
    }
    if (!self)
        co_return;
    Q_EMIT changed();
    Q_EMIT finished();
    RootBridge::instance().showNotice(QStringLiteral("Подборка удалена с устройства"), 4000);
}

TrackDownload::TrackDownload(QObject *parent)
    : QObject(parent)
{
    auto &library = OfflineLibrary::instance();
    connect(&library, &OfflineLibrary::downloadedChanged, this, &TrackDownload::changed);
    // Clearing the library (sign-out among others) ends this control's download: no failure.
    connect(&library, &OfflineLibrary::downloadsCancelled, this, [this] {
        if (m_busy)
            m_cancelled = true;
    });
    // A batch storing this track shows it busy too.
    connect(&library, &OfflineLibrary::downloadEnded, this, &TrackDownload::changed);
    connect(&library, &OfflineLibrary::progressChanged, this, [this] {
        if (!m_track.id.isEmpty() && OfflineLibrary::progress()->contains(m_track.id))
            Q_EMIT changed();
    });
}

void TrackDownload::setTrack(const QVariant &track)
{
    const auto value = track.value<Track>();
    if (value.id == m_track.id)
        return;
    m_track = value;
    m_busy = false;
    Q_EMIT trackChanged();
    Q_EMIT changed();
}

bool TrackDownload::stored() const
{
    return !m_track.id.isEmpty() && OfflineLibrary::has(m_track.id);
}

bool TrackDownload::busy() const
{
    return m_busy || (!m_track.id.isEmpty() && OfflineLibrary::progress()->contains(m_track.id));
}

QString TrackDownload::tip() const
{
    return stored() ? storedTip() : QStringLiteral("Скачать этот трек");
}

void TrackDownload::toggle()
{
    if (busy())
        return;
    runDetached(toggleTask(), lcScreens, "storing a track");
}

QCoro::Task<void> TrackDownload::toggleTask()
{
    if (m_track.id.isEmpty())
        co_return;
    QPointer<TrackDownload> self(this);
    if (OfflineLibrary::has(m_track.id)) {
        co_await OfflineLibrary::remove(m_track.id);
        co_return; // the library's change redraws
    }
    m_busy = true;
    m_cancelled = false;
    Q_EMIT changed();
    const bool ok = co_await OfflineLibrary::download(m_track);
    if (!self)
        co_return;
    m_busy = false;
    Q_EMIT changed();
    if (!ok && !m_cancelled)
        RootBridge::instance().showNotice(QStringLiteral("Не удалось скачать трек"), 4000);
}

} // namespace orvanta

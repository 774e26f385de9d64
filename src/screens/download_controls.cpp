#include "screens/download_controls.h"

#include "offline/offline_library.h"
#include "screens/screens_log.h"
#include "services/root_bridge.h"
#include "store/detached.h"
#include "ui/format.h"

#include <QPointer>

namespace orvanta {

namespace {

// What the size estimate assumes of a track not stored yet.
constexpr qint64 kEstimatedTrackBytes = 4 * 1024 * 1024;

QString storedTip()
{
    return QStringLiteral("Скачано — нажмите, чтобы удалить");
}

} // namespace

PlaylistDownload::PlaylistDownload(QObject *parent)
    : QObject(parent)
{
    connect(&OfflineLibrary::instance(), &OfflineLibrary::downloadedChanged, this,
            &PlaylistDownload::changed);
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
           + QStringLiteral(" — примерно ")
           + OfflineLibrary::formatBytes(missing * kEstimatedTrackBytes)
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
    Q_EMIT changed();
    const Playlist playlist = m_playlist;
    const QList<Track> tracks = m_tracks;
    QStringList stored;
    int failures = 0;
    for (const auto &track : tracks) {
        if (m_stopRequested)
            break;
        const bool ok = co_await OfflineLibrary::download(track, playlist.id);
        if (!self)
            co_return; // the screen is gone: no record, no notice
        if (ok)
            stored.append(track.id);
        else
            ++failures;
        ++m_done;
        Q_EMIT changed();
    }
    if (!stored.isEmpty())
        co_await OfflineLibrary::rememberPlaylist(playlist.id, playlist.name, playlist.coverUrl,
                                                  stored);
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
    if (OfflineLibrary::hasPlaylist(m_playlist.id)) {
        co_await OfflineLibrary::removePlaylist(m_playlist.id);
    } else {
        const QList<Track> tracks = m_tracks;
        for (const auto &track : tracks)
            co_await OfflineLibrary::remove(track.id);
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
    Q_EMIT changed();
    const bool ok = co_await OfflineLibrary::download(m_track);
    if (!self)
        co_return;
    m_busy = false;
    Q_EMIT changed();
    if (!ok)
        RootBridge::instance().showNotice(QStringLiteral("Не удалось скачать трек"), 4000);
}

} // namespace orvanta

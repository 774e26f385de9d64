/*
 * Shows the stored tracks of one saved playlist and keeps them in step with the offline library.
 * Each library signal leads to redraw(), which reads the track ids again, looks up the stored
 * files and rebuilds both the rows and the summary. Playing and removing work on m_listed, the
 * same list the rows were built from, so a row number means the same track in both. Removal leaves
 * the rows to redraw().
 */
#include "screens/offline_playlist_model.h"

#include "core/detached.h"
#include "offline/offline_library.h"
#include "player/player.h"
#include "screens/screens_log.h"
#include "ui/format.h"

#include <QPointer>

namespace orvanta {

OfflinePlaylistModel::OfflinePlaylistModel(QObject *parent)
    : QObject(parent)
    , m_tracks(RecordListModel::of<StoredEntry>(this))
{
    auto &library = OfflineLibrary::instance();
    connect(&library, &OfflineLibrary::downloadedChanged, this, &OfflinePlaylistModel::redraw);
    connect(&library, &OfflineLibrary::savedPlaylistsChanged, this, &OfflinePlaylistModel::redraw);
    if (auto *current = player())
        connect(current, &OrvantaPlayer::currentItemChanged, this,
                &OfflinePlaylistModel::followPlayer);
    // Picks up a track that was already current before this model connected to the player.
    followPlayer();
}

void OfflinePlaylistModel::setPlaylist(const QVariant &playlist)
{
    // A variant that holds no such record gives a default-constructed playlist.
    m_playlist = playlist.value<OfflinePlaylist>();
    Q_EMIT playlistChanged();
    redraw();
}

void OfflinePlaylistModel::redraw()
{
    // The tracks the playlist lists now (one may have been taken out of it); the last ones
    // seen once the playlist is no longer saved.
    const auto playlists = OfflineLibrary::savedPlaylists();
    if (const auto *current = playlists->find(m_playlist.id))
        m_playlist.trackIds = current->trackIds;
    m_listed = OfflineLibrary::lookUp(m_playlist.trackIds);
    QList<StoredEntry> rows;
    qint64 bytes = 0;
    for (const auto &track : std::as_const(m_listed)) {
        rows.append(StoredEntry::ofTrack(track));
        bytes += track.bytes;
    }
    m_tracks->replace(rows, [](const StoredEntry &entry) { return entry.id; });
    const QString summary = stored::countText(m_listed.size()) + QStringLiteral(" · ")
                            + ui::formatBytes(bytes);
    // Many library changes leave this playlist's count and size as they were, so the signal is
    // sent only when the text differs.
    if (summary != m_summary) {
        m_summary = summary;
        Q_EMIT summaryChanged();
    }
}

void OfflinePlaylistModel::followPlayer()
{
    const QString id = stored::currentTrackId();
    if (id == m_currentTrackId)
        return;
    m_currentTrackId = id;
    Q_EMIT currentTrackIdChanged();
}

void OfflinePlaylistModel::play(int row)
{
    runDetached(playTask(row), lcScreens, "playing a saved playlist");
}

QCoro::Task<void> OfflinePlaylistModel::playTask(int row)
{
    co_await stored::play(m_listed, row);
}

void OfflinePlaylistModel::removeOne(int row)
{
    runDetached(removeOneTask(row), lcScreens, "removing a stored copy from a saved playlist");
}

QCoro::Task<void> OfflinePlaylistModel::removeOneTask(int row)
{
    // The row comes from the view and may be out of date by now; at() needs a valid index.
    if (row < 0 || row >= m_listed.size())
        co_return;
    QPointer<OfflinePlaylistModel> self(this);
    co_await OfflineLibrary::removeFromPlaylist(m_playlist.id, m_listed.at(row).id);
    // Nothing here edits m_listed. It becomes empty through redraw(), when the library reports the
    // change.
    if (self && m_listed.isEmpty())
        Q_EMIT closeRequested();
}

} // namespace orvanta

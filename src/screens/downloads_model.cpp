/*
 * Turns the offline library's stored tracks and saved playlists into the rows of one list, and
 * plays, opens or removes what a row stands for. A library change rebuilds the lists and the rows
 * together, so the removals here leave the rows alone and let the library's signals redraw them.
 * The byte total is measured apart from that, at construction and after a removal or a clearing.
 * Work that waits runs as a detached coroutine, and those that touch the model after a wait first
 * check that it still exists.
 */
#include "screens/downloads_model.h"

#include "core/detached.h"
#include "offline/offline_library.h"
#include "player/player.h"
#include "screens/screens_log.h"
#include "services/navigation.h"
#include "services/root_bridge.h"
#include "ui/format.h"

#include <QPointer>

#include <algorithm>

namespace orvanta {

namespace {

// Record is named by the caller and Map is deduced; the sort works on a copy, so the library's map
// keeps its own order.
template<typename Record, typename Map>
QList<Record> newestFirst(const Map &map)
{
    QList<Record> out;
    out.reserve(map.size());
    for (const auto &entry : map)
        out.append(entry.second);
    // Stable: records saved in the same millisecond keep the library's order.
    std::stable_sort(out.begin(), out.end(),
                     [](const Record &a, const Record &b) { return a.savedAt > b.savedAt; });
    return out;
}

} // namespace

StoredLists StoredLists::of(const OfflineTrackMap &downloaded, const OfflinePlaylistMap &saved)
{
    StoredLists lists;
    lists.tracks = newestFirst<OfflineTrack>(downloaded);
    lists.playlists = newestFirst<OfflinePlaylist>(saved);
    // A track held by a saved playlist is left out of the singles but stays in `tracks`, so
    // playing everything still includes it.
    for (const auto &track : std::as_const(lists.tracks)) {
        if (!stored::inSavedPlaylist(track, saved))
            lists.singles.append(track);
    }
    return lists;
}

QList<StoredEntry> StoredLists::entries() const
{
    QList<StoredEntry> out;
    // Without a stored track there are no rows at all, even if playlist records remain.
    if (tracks.isEmpty())
        return out;
    for (const auto &playlist : playlists) {
        out.append({QStringLiteral("playlist"), playlist.id, playlist.name,
                    stored::countText(OfflineLibrary::savedCount(playlist.id))
                        + QStringLiteral(" · ")
                        + ui::formatBytes(OfflineLibrary::playlistBytes(playlist.id)),
                    playlist.coverUrlText()});
    }
    // The heading only separates the two groups: 2 playlists and 3 singles give 6 rows, 3 singles
    // alone give 3.
    if (!playlists.isEmpty() && !singles.isEmpty())
        out.append({QStringLiteral("heading"), QString(), QStringLiteral("Отдельные треки"),
                    QString(), QString()});
    for (const auto &track : singles)
        out.append(StoredEntry::ofTrack(track));
    return out;
}

DownloadsModel::DownloadsModel(QObject *parent)
    : QObject(parent)
    , m_entries(RecordListModel::of<StoredEntry>(this))
{
    auto &library = OfflineLibrary::instance();
    connect(&library, &OfflineLibrary::downloadedChanged, this, &DownloadsModel::redraw);
    connect(&library, &OfflineLibrary::savedPlaylistsChanged, this, &DownloadsModel::redraw);
    if (auto *current = player())
        connect(current, &OrvantaPlayer::currentItemChanged, this, &DownloadsModel::followPlayer);
    // The signals report only later changes, so the present state is read once here.
    followPlayer();
    redraw();
    measure();
}

QString DownloadsModel::footerText() const
{
    return QStringLiteral("Занято ") + ui::formatBytes(m_totalBytes)
           + QStringLiteral(". Крестик удаляет копию с телефона — в каталоге и плейлистах трек "
                            "остаётся.");
}

void DownloadsModel::redraw()
{
    m_lists = StoredLists::of(*OfflineLibrary::downloaded(), *OfflineLibrary::savedPlaylists());
    m_entries->replace(m_lists.entries(), [](const StoredEntry &entry) { return entry.key(); });
    Q_EMIT listsChanged();
}

void DownloadsModel::followPlayer()
{
    const QString id = stored::currentTrackId();
    if (id == m_currentTrackId)
        return;
    m_currentTrackId = id;
    Q_EMIT currentTrackIdChanged();
}

void DownloadsModel::measure()
{
    runDetached(refresh(), lcScreens, "measuring the stored music");
}

QCoro::Task<void> DownloadsModel::refresh()
{
    QPointer<DownloadsModel> self(this);
    const qint64 total = co_await OfflineLibrary::totalBytes();
    // `self` is tested first: the model may have gone during the wait, and then its total must not
    // be read.
    if (!self || total == m_totalBytes)
        co_return;
    m_totalBytes = total;
    Q_EMIT totalBytesChanged();
}

// The pointer leads into `m_lists` and lasts only until the next redraw, so it must not be used
// after a wait. Null for a row that is no playlist.
const OfflinePlaylist *DownloadsModel::playlistAt(int row) const
{
    const auto entry = m_entries->get(row).value<StoredEntry>();
    if (entry.kind != QStringLiteral("playlist"))
        return nullptr;
    const auto found = std::find_if(m_lists.playlists.cbegin(), m_lists.playlists.cend(),
                                    [&entry](const auto &p) { return p.id == entry.id; });
    return found == m_lists.playlists.cend() ? nullptr : &*found;
}

void DownloadsModel::playAll()
{
    runDetached(stored::play(m_lists.tracks, 0), lcScreens, "playing the stored music");
}

void DownloadsModel::play(int row)
{
    runDetached(playTask(row), lcScreens, "playing stored music");
}

QCoro::Task<void> DownloadsModel::playTask(int row)
{
    if (const auto *playlist = playlistAt(row)) {
        co_await stored::play(OfflineLibrary::lookUp(playlist->trackIds), 0);
        co_return;
    }
    const auto entry = m_entries->get(row).value<StoredEntry>();
    if (entry.kind != QStringLiteral("track"))
        co_return;
    // A copy, since the lists may be rebuilt while playing starts. Row numbers also count
    // playlists and the heading, so the start is found by id: after 2 playlists and the heading,
    // row 5 is index 2 here.
    const auto singles = m_lists.singles;
    const auto at = std::find_if(singles.cbegin(), singles.cend(),
                                 [&entry](const auto &track) { return track.id == entry.id; });
    co_await stored::play(singles, int(at - singles.cbegin()));
}

void DownloadsModel::open(int row)
{
    const auto *playlist = playlistAt(row);
    if (!playlist)
        return;
    Navigation::instance().openSavedPlaylist(*playlist); // not awaited
}

void DownloadsModel::remove(int row)
{
    runDetached(removeTask(row), lcScreens, "removing stored music");
}

QCoro::Task<void> DownloadsModel::removeTask(int row)
{
    QPointer<DownloadsModel> self(this);
    const auto entry = m_entries->get(row).value<StoredEntry>();
    // A single track goes without a question, a playlist only after one, and a heading row does
    // nothing.
    if (entry.kind == QStringLiteral("track")) {
        co_await OfflineLibrary::remove(entry.id);
    } else if (const auto *playlist = playlistAt(row)) {
        // Copied before the question: a redraw while it is open would leave `playlist` dangling.
        const QString id = playlist->id;
        const auto answer = co_await stored::confirmPlaylistRemoval(playlist->name);
        if (answer != RootBridge::Answer::Yes || !self)
            co_return;
        co_await OfflineLibrary::removePlaylist(id);
    } else {
        co_return;
    }
    if (self)
        co_await refresh();
}

void DownloadsModel::clearAll()
{
    runDetached(clearAllTask(), lcScreens, "clearing the stored music");
}

QCoro::Task<void> DownloadsModel::clearAllTask()
{
    QPointer<DownloadsModel> self(this);
    const auto answer = co_await RootBridge::instance().confirm(
        QStringLiteral("Удалить всё скачанное?"),
        QStringLiteral("Музыка останется доступной, пока есть интернет."),
        QStringLiteral("Удалить"));
    if (answer != RootBridge::Answer::Yes || !self)
        co_return;
    // Playback has been stopped before the clearing begins.
    if (auto *current = player())
        co_await current->stop();
    if (!co_await OfflineLibrary::clearAll())
        RootBridge::instance().showNotice(QStringLiteral("Не удалось удалить скачанное"), 4000);
    // Measured after a failed clearing too, so the total shows what is left.
    if (self)
        co_await refresh();
}

} // namespace orvanta

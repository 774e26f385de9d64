/*
 * Helpers for lists of music stored on the device: they build a track's row, turn stored tracks
 * into a player queue, read what is playing and ask before a removal. They keep no state of their
 * own; playback goes through the shared player.
 */
#include "screens/stored_music.h"

#include "offline/offline_library.h"
#include "player/player.h"
#include "ui/format.h"

#include <algorithm>

namespace orvanta {

StoredEntry StoredEntry::ofTrack(const OfflineTrack &track)
{
    // Filled by position in the order of the struct's fields; all five are strings, so a swapped
    // pair would still compile.
    return {QStringLiteral("track"), track.id,
            track.title.isEmpty() ? QStringLiteral("Трек") : track.title,
            track.artist + QStringLiteral(" · ") + ui::formatBytes(track.bytes),
            track.coverUrlText()};
}

namespace stored {

QCoro::Task<void> play(QList<OfflineTrack> tracks, int startIndex)
{
    auto *current = player();
    // Also ends an empty list, since index 0 is not below size 0.
    if (!current || startIndex < 0 || startIndex >= tracks.size())
        co_return;
    QList<Track> queue;
    queue.reserve(tracks.size());
    for (const auto &track : tracks)
        queue.append(track.toTrack());
    co_await current->setQueue(std::move(queue), startIndex);
    co_await current->play();
}

QString countText(qint64 count)
{
    // The forms that go with 1, 3 and 5: "1 трек", "3 трека", "5 треков".
    return ui::plural(count, QStringLiteral("трек"), QStringLiteral("трека"),
                      QStringLiteral("треков"));
}

QString currentTrackId()
{
    const auto *current = player();
    return current && current->currentItem() ? current->currentItem()->trackId : QString();
}

bool inSavedPlaylist(const OfflineTrack &track, const OfflinePlaylistMap &saved)
{
    // False for a track without owners; one match is enough.
    return std::any_of(track.owners.cbegin(), track.owners.cend(),
                       [&saved](const QString &owner) { return saved.contains(owner); });
}

QCoro::Task<RootBridge::Answer> confirmPlaylistRemoval(const QString &name)
{
    return RootBridge::instance().confirm(
        QStringLiteral("Удалить «") + name + QStringLiteral("» с устройства?"),
        QStringLiteral("Треки, которые входят и в другие скачанные подборки, останутся на "
                       "месте. Сама подборка никуда не денется — она будет играть, пока есть "
                       "интернет."),
        QStringLiteral("Удалить"));
}

} // namespace stored

} // namespace orvanta

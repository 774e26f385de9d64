/*
 * Plays lists of tracks and follows the player's current item, so that a screen can mark the row
 * being played. The playing methods start detached coroutines that copy the shown records into the
 * player's queue; the marked id comes back separately, through the player's change signal.
 */
#include "screens/track_list_model.h"

#include "core/detached.h"
#include "player/player.h"

namespace orvanta {

QCoro::Task<void> playTracks(QList<Track> tracks, int index)
{
    auto *current = player();
    if (!current || index < 0 || index >= tracks.size())
        co_return;
    co_await current->setQueue(std::move(tracks), index);
    co_await current->play();
}

TrackListModel::TrackListModel(QObject *parent)
    : ScreenModel(parent)
    , m_tracks(RecordListModel::of<Track>(this))
{
    if (auto *current = player())
        connect(current, &OrvantaPlayer::currentItemChanged, this, &TrackListModel::followPlayer);
    // The signal reports only later changes, so a track already playing is picked up here.
    followPlayer();
}

void TrackListModel::followPlayer()
{
    auto *current = player();
    const QString id = current && current->currentItem() ? current->currentItem()->trackId
                                                         : QString();
    // Another item with the same track id, such as a track queued twice in a row, sends no signal.
    if (id == m_currentTrackId)
        return;
    m_currentTrackId = id;
    Q_EMIT currentTrackIdChanged();
}

void TrackListModel::showTracks(const QList<Track> &tracks)
{
    m_tracks->replace(tracks, [](const Track &track) { return track.id; });
}

void TrackListModel::play(int index)
{
    runDetached(playTask(index), lcScreens, "playing a track list");
}

QCoro::Task<void> TrackListModel::playTask(int index)
{
    co_await playTracks(m_tracks->records<Track>(), index);
}

void TrackListModel::playAll()
{
    runDetached(playAllTask(), lcScreens, "playing a track list in order");
}

QCoro::Task<void> TrackListModel::playAllTask()
{
    // The model can be destroyed while setShuffle() is awaited, and m_tracks is read after that.
    QPointer<TrackListModel> self(this);
    auto *current = player();
    if (!current || m_tracks->count() == 0)
        co_return;
    co_await current->setShuffle(false);
    if (!self)
        co_return;
    co_await playTracks(m_tracks->records<Track>(), 0);
}

void TrackListModel::shuffleAll()
{
    runDetached(shuffleAllTask(), lcScreens, "shuffling a track list");
}

QCoro::Task<void> TrackListModel::shuffleAllTask()
{
    auto *current = player();
    if (!current || m_tracks->count() == 0)
        co_return;
    // The model's records are read before the first suspension and no member is touched later, so
    // this needs no guard like the one in playAllTask().
    co_await current->setQueue(m_tracks->records<Track>(), 0);
    co_await current->setShuffle(true);
    co_await current->play();
}

} // namespace orvanta

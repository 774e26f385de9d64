/*
 * Loads one playlist, shows its tracks and carries out the owner's edits. Reordering and removing
 * change the shown rows first and then ask the service; a refusal puts rows back from m_loaded and
 * shows a notice. Renaming, deleting and adding wait for their answer before anything changes on
 * screen. Accepted edits other than deletion meet in editAccepted(), which reloads, so the
 * service's version replaces the local guess. Each public action starts a detached coroutine,
 * which checks through a QPointer that the model still exists before using it after a wait.
 */
#include "screens/playlist_detail_model.h"

#include "api/api.h"
#include "core/detached.h"
#include "services/navigation.h"
#include "services/root_bridge.h"

#include <QPointer>

namespace orvanta {

namespace {

QStringList idsOf(const QList<Track> &tracks)
{
    QStringList ids;
    ids.reserve(tracks.size());
    for (const auto &track : tracks)
        ids.append(track.id);
    return ids;
}

} // namespace

PlaylistDetailModel::PlaylistDetailModel(QObject *parent)
    : TrackListModel(parent)
    , m_download(new PlaylistDownload(this))
{
}

void PlaylistDetailModel::setPlaylist(const QVariant &playlist)
{
    m_playlist = playlist.value<Playlist>();
    m_download->setPlaylist(m_playlist);
    Q_EMIT playlistChanged();
    // The opening record's name only fills the gap before the first load. Once data has arrived,
    // setting the record again does not replace the loaded name.
    if (!m_hasData && m_name != m_playlist.name) {
        m_name = m_playlist.name;
        Q_EMIT nameChanged();
    }
}

int PlaylistDetailModel::reload()
{
    // Taken before the coroutine starts, so that the caller gets the number of this very load.
    const int generation = startLoad();
    runDetached(runLoad(generation), lcScreens, "playlist reload");
    return generation;
}

QCoro::Task<void> PlaylistDetailModel::reloadTask()
{
    co_await runLoad(startLoad());
}

QCoro::Task<void> PlaylistDetailModel::runLoad(int generation)
{
    auto request = Api::playlist(m_playlist.id);
    const auto loaded = co_await load(generation, std::move(request));
    if (!loaded)
        co_return;
    // An empty name in the answer keeps the one already shown.
    if (loaded->name != m_name && !loaded->name.isEmpty()) {
        m_name = loaded->name;
        Q_EMIT nameChanged();
    }
    // The rows go in before hasData turns true, so whoever reacts to that signal finds them in
    // place.
    showLoaded(loaded->tracks);
    if (!m_hasData) {
        m_hasData = true;
        Q_EMIT hasDataChanged();
    }
}

void PlaylistDetailModel::showLoaded(const QList<Track> &tracks)
{
    // The only place where m_loaded changes. Local edits leave it alone, which is what makes it
    // fit for undoing them.
    m_loaded = tracks;
    showTracks(tracks);
    m_download->setTracks(tracks);
}

QCoro::Task<void> PlaylistDetailModel::editAccepted()
{
    // Set before the reload, so the mark stands even if that load brings nothing. It is never
    // cleared again.
    if (!m_edited) {
        m_edited = true;
        Q_EMIT editedChanged();
    }
    co_await reloadTask();
}

void PlaylistDetailModel::moveTrack(int from, int to)
{
    runDetached(moveTrackTask(from, to), lcScreens, "reordering a playlist");
}

QCoro::Task<void> PlaylistDetailModel::moveTrackTask(int from, int to)
{
    // The rows as shown: an earlier edit may still be on its way.
    QList<Track> reordered = tracks()->records<Track>();
    const int count = static_cast<int>(reordered.size());
    if (!isOwn() || from == to || from < 0 || to < 0 || from >= count || to >= count)
        co_return;
    // The list and the rows must make the same move, since the list's ids are what the service
    // receives. Moving 0 to 2 in A, B, C, D gives B, C, A, D.
    reordered.move(from, to);
    tracks()->moveRow(from, to);
    QPointer<PlaylistDetailModel> self(this);
    const bool ok = co_await Api::reorderPlaylist(m_playlist.id, idsOf(reordered));
    if (!self)
        co_return;
    if (ok) {
        co_await editAccepted();
        co_return;
    }
    // Back to the order last loaded: the one move undone when nothing else changed since.
    const auto shown = tracks()->records<Track>();
    // The same ids in the same order mean that no other edit or load has touched the rows, so the
    // opposite move is enough: 2 back to 0 restores A, B, C, D. Otherwise those positions may
    // belong to other tracks, and the whole loaded list is shown instead.
    if (idsOf(shown) == idsOf(reordered))
        tracks()->moveRow(to, from);
    else
        showTracks(m_loaded);
    RootBridge::instance().showNotice(QStringLiteral("Не удалось изменить порядок"), 4000);
}

void PlaylistDetailModel::removeTrack(int row)
{
    runDetached(removeTrackTask(row), lcScreens, "removing a track from a playlist");
}

QCoro::Task<void> PlaylistDetailModel::removeTrackTask(int row)
{
    if (!isOwn() || row < 0 || row >= tracks()->count())
        co_return;
    // Read before the row is taken out; afterwards this index would give the next track.
    const QString trackId = tracks()->get(row).value<Track>().id;
    tracks()->takeRow(row);
    QPointer<PlaylistDetailModel> self(this);
    const bool ok = co_await Api::removeTrackFromPlaylist(m_playlist.id, trackId);
    if (!self)
        co_return;
    if (ok) {
        co_await editAccepted();
        co_return;
    }
    showTracks(m_loaded); // the row comes back in its place
    RootBridge::instance().showNotice(QStringLiteral("Не удалось удалить трек"), 4000);
}

void PlaylistDetailModel::rename(const QString &name)
{
    runDetached(renameTask(name), lcScreens, "renaming a playlist");
}

// The name is taken by value, so the coroutine keeps its own copy while it waits.
QCoro::Task<void> PlaylistDetailModel::renameTask(QString name)
{
    name = name.trimmed();
    if (!isOwn() || name.isEmpty())
        co_return;
    QPointer<PlaylistDetailModel> self(this);
    const bool ok = co_await Api::renamePlaylist(m_playlist.id, name);
    if (!self)
        co_return;
    if (ok)
        co_await editAccepted();
    else
        RootBridge::instance().showNotice(QStringLiteral("Не удалось переименовать"), 4000);
}

void PlaylistDetailModel::deletePlaylist()
{
    runDetached(deletePlaylistTask(), lcScreens, "deleting a playlist");
}

QCoro::Task<void> PlaylistDetailModel::deletePlaylistTask()
{
    if (!isOwn())
        co_return;
    QPointer<PlaylistDetailModel> self(this);
    const auto answer = co_await RootBridge::instance().confirm(
        QStringLiteral("Удалить плейлист?"),
        QStringLiteral("Плейлист исчезнет и на сайте. Треки останутся в библиотеке."),
        QStringLiteral("Удалить"));
    // The screen may have gone while the question was open, and then even a yes deletes nothing.
    if (answer != RootBridge::Answer::Yes || !self)
        co_return;
    const bool ok = co_await Api::deletePlaylist(m_playlist.id);
    if (!self)
        co_return;
    if (ok)
        Q_EMIT closeRequested(QVariant(true));
    else
        RootBridge::instance().showNotice(QStringLiteral("Не удалось удалить плейлист"), 4000);
}

void PlaylistDetailModel::addTracks()
{
    runDetached(addTracksTask(), lcScreens, "adding tracks to a playlist");
}

QCoro::Task<void> PlaylistDetailModel::addTracksTask()
{
    if (!isOwn())
        co_return;
    QPointer<PlaylistDetailModel> self(this);
    const QVariant result = co_await Navigation::instance().openPlaylistEdit(m_playlist.id,
                                                                             idsOf(m_loaded));
    // An empty result converts to false, so a form closed without an answer causes no reload.
    if (self && result.toBool())
        co_await editAccepted();
}

} // namespace orvanta

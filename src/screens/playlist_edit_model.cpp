/*
 * Lets the user filter a pool of tracks, pick some and save them. The pool is loaded once; the
 * filter narrows only the visible rows, so picked tracks stay picked when they are filtered out.
 * Saving takes one of two paths: a new playlist is created in one request with all its tracks,
 * while an existing one receives them one by one and can end up with only a part. The saving flag
 * blocks a second save and any change of selection until the answers are in.
 */
#include "screens/playlist_edit_model.h"

#include "api/api.h"
#include "core/detached.h"

#include <QPointer>

namespace orvanta {

PlaylistEditModel::PlaylistEditModel(QObject *parent)
    : ScreenModel(parent)
    , m_visible(RecordListModel::of<Track>(this))
{
}

void PlaylistEditModel::setPlaylistId(const QString &id)
{
    if (id == m_playlistId)
        return;
    m_playlistId = id;
    Q_EMIT formChanged();
}

void PlaylistEditModel::setExistingIds(const QStringList &ids)
{
    m_existing = QSet<QString>(ids.cbegin(), ids.cend());
    Q_EMIT formChanged();
}

void PlaylistEditModel::setName(const QString &name)
{
    if (name == m_name)
        return;
    m_name = name;
    Q_EMIT nameChanged();
}

void PlaylistEditModel::setFilter(const QString &text)
{
    const QString filter = text.trimmed();
    // Compared after trimming, so a space typed at the end does not rebuild the rows.
    if (filter == m_filter)
        return;
    m_filter = filter;
    Q_EMIT filterChanged();
    refilter();
}

void PlaylistEditModel::refilter()
{
    const QString f = m_filter.toLower();
    QList<Track> visible;
    for (const auto &track : m_pool) {
        // Matches any part of the title or genre, whatever the case: "Rock" finds the genre "Hard
        // Rock". A track without a genre can match by title only.
        if (f.isEmpty() || track.title.toLower().contains(f)
            || track.genre.value_or(QString()).toLower().contains(f))
            visible.append(track);
    }
    m_visible->replace(visible, [](const Track &track) { return track.id; });
}

void PlaylistEditModel::toggle(const QString &trackId)
{
    if (m_saving || m_existing.contains(trackId) || trackId.isEmpty())
        return;
    // removeOne() returns false when the id was not selected, and that is the case for adding it
    // at the end.
    if (!m_selected.removeOne(trackId))
        m_selected.append(trackId);
    Q_EMIT selectionChanged();
}

void PlaylistEditModel::loadPool()
{
    runDetached(loadPoolTask(), lcScreens, "loading the track pool");
}

QCoro::Task<void> PlaylistEditModel::loadPoolTask()
{
    if (m_loadStarted)
        co_return;
    // Set before the first wait, so that a second call during the load does not start another.
    m_loadStarted = true;
    const int generation = startLoad();
    // The catalogue has no listing of its own: a one-letter search brings the whole pool.
    auto request = Api::search(QStringLiteral("а"));
    const auto found = co_await load(generation, std::move(request));
    if (!found) {
        // A load can also come back empty without having failed; the error text is left alone
        // then.
        if (state() == State::Failed)
            setError(QStringLiteral("Не удалось загрузить треки"));
        co_return;
    }
    m_pool = found->tracks;
    refilter();
}

void PlaylistEditModel::save()
{
    runDetached(saveTask(), lcScreens, "saving a playlist");
}

QCoro::Task<void> PlaylistEditModel::saveTask()
{
    if (m_saving)
        co_return;
    if (isNew() && m_name.trimmed().isEmpty()) {
        setError(QStringLiteral("Укажите название плейлиста"));
        co_return;
    }
    if (!isNew() && m_selected.isEmpty()) {
        // With nothing left to send the form just closes. m_added still reports tracks that went
        // in during an earlier, partly refused save.
        Q_EMIT finished(m_added);
        co_return;
    }
    setSaving(true);
    setError({});
    QPointer<PlaylistEditModel> self(this);
    // The loop below waits between tracks, so it runs over its own copy of the selection.
    const QStringList selected = m_selected;
    if (isNew()) {
        const auto id = co_await Api::createPlaylist(m_name, selected);
        if (!self)
            co_return;
        setSaving(false);
        if (id)
            Q_EMIT finished(true);
        else
            setError(QStringLiteral("Не удалось создать плейлист"));
        co_return;
    }
    QStringList refused;
    for (const auto &trackId : selected) {
        const bool ok = co_await Api::addTrackToPlaylist(m_playlistId, trackId);
        if (!self)
            co_return;
        // One refusal does not stop the rest; the refused ids are collected for the next attempt.
        if (!ok)
            refused.append(trackId);
    }
    setSaving(false);
    if (refused.isEmpty()) {
        Q_EMIT finished(true);
        co_return;
    }
    // With 5 selected and 2 refused, 3 become present, 2 stay selected and the message says 2 of
    // 5. When all are refused the selection is left as it was.
    if (refused.size() < selected.size()) {
        // What went in is part of the playlist now: shown as present and out of the
        // selection, so that the next save sends only what was refused.
        for (const auto &trackId : selected) {
            if (!refused.contains(trackId))
                m_existing.insert(trackId);
        }
        m_selected = refused;
        Q_EMIT formChanged();
        Q_EMIT selectionChanged();
        if (!m_added) {
            m_added = true;
            Q_EMIT addedChanged();
        }
    }
    setError(
        QStringLiteral("Не удалось добавить %1 из %2").arg(refused.size()).arg(selected.size()));
}

void PlaylistEditModel::setSaving(bool saving)
{
    if (saving == m_saving)
        return;
    m_saving = saving;
    Q_EMIT savingChanged();
}

void PlaylistEditModel::setError(const QString &error)
{
    if (error == m_error)
        return;
    m_error = error;
    Q_EMIT errorChanged();
}

} // namespace orvanta

/*
 * Lists one genre's tracks by searching for its name and filtering what comes back. Setting the
 * genre only stores it; the tracks change when a reload runs.
 */
#include "screens/genre_model.h"

#include "api/api.h"
#include "core/detached.h"

#include <QPointer>

namespace orvanta {

QList<Track> genreTracks(const QList<Track> &found, const QString &genre)
{
    const QString wanted = genre.toLower();
    QList<Track> matching;
    for (const auto &track : found) {
        if (track.genre.value_or(QString()).toLower() == wanted)
            matching.append(track);
    }
    // With found genres "Rock", "rock" and none, the name "ROCK" keeps the first two, while "Jazz"
    // matches nothing and returns all three.
    return matching.isEmpty() ? found : matching;
}

GenreModel::GenreModel(QObject *parent)
    : TrackListModel(parent)
{
}

void GenreModel::setGenre(const QVariant &genre)
{
    m_genre = genre.value<Genre>();
    Q_EMIT genreChanged();
}

int GenreModel::reload()
{
    const int generation = startLoad();
    runDetached(runLoad(generation), lcScreens, "genre reload");
    return generation;
}

QCoro::Task<void> GenreModel::reloadTask()
{
    co_await runLoad(startLoad());
}

QCoro::Task<void> GenreModel::runLoad(int generation)
{
    QPointer<GenreModel> self(this);
    // Copied before the wait, so results are filtered by the name that was searched even if
    // setGenre runs meanwhile.
    const QString name = m_genre.name;
    const auto found = co_await load(generation, Api::search(name));
    if (!self || !found)
        co_return;
    showTracks(genreTracks(found->tracks, name));
}

} // namespace orvanta

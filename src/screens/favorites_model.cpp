/*
 * Shows the liked tracks by combining two sources: the list fetched from the service, kept in
 * m_loaded, and the ids in FavoritesStore, which filter it. A load replaces m_loaded and redraws,
 * while a change in the store only redraws, without a request. A confirmed like of a track that
 * m_loaded lacks starts a quiet fetch. Each load records its generation in m_lastGeneration, which
 * is how a quiet fetch notices that a newer load has replaced it.
 */
#include "screens/favorites_model.h"

#include "api/api.h"
#include "api/favorites_store.h"
#include "core/detached.h"

#include <QPointer>

namespace orvanta {

FavoritesModel::FavoritesModel(QObject *parent)
    : TrackListModel(parent)
{
    connect(&FavoritesStore::instance(), &FavoritesStore::changed, this,
            &FavoritesModel::showFavorites);
    connect(&FavoritesStore::instance(), &FavoritesStore::likeConfirmed, this,
            &FavoritesModel::onLikeConfirmed);
}

int FavoritesModel::reload()
{
    return startLoading(true);
}

int FavoritesModel::loadList()
{
    return startLoading(false);
}

int FavoritesModel::startLoading(bool reloadStore)
{
    // Also ends the quiet phase of a fetch still under way, which later sees a newer generation
    // and leaves the flag alone.
    m_quietLoad = false;
    const int generation = m_lastGeneration = startLoad();
    runDetached(runLoad(generation, reloadStore), lcScreens, "favourites load");
    return generation;
}

QCoro::Task<void> FavoritesModel::reloadTask()
{
    m_quietLoad = false;
    co_await runLoad(m_lastGeneration = startLoad());
}

QCoro::Task<void> FavoritesModel::runLoad(int generation, bool reloadStore)
{
    // The model can be destroyed during the request, so self is tested before any member is
    // touched.
    QPointer<FavoritesModel> self(this);
    const auto loaded = co_await load(generation, Api::favorites());
    if (!self || !loaded)
        co_return; // a failed reload leaves the store as it is
    m_loaded = *loaded;
    m_hasLoaded = true;
    showFavorites();
    if (reloadStore)
        co_await FavoritesStore::instance().load(true);
}

void FavoritesModel::onLikeConfirmed(const QString &trackId)
{
    if (!m_hasLoaded || state() != State::Done)
        return; // a load is under way or failed: what it shows next comes from the service
    // A track liked again after being un-liked may still be in m_loaded; the store's change is
    // then enough to show it.
    for (const auto &track : m_loaded) {
        if (track.id == trackId)
            return;
    }
    runDetached(fetchQuietly(), lcScreens, "favourites refresh");
}

QCoro::Task<void> FavoritesModel::fetchQuietly()
{
    QPointer<FavoritesModel> self(this);
    m_quietLoad = true;
    const int generation = m_lastGeneration = startLoad();
    const auto loaded = co_await load(generation, Api::favorites());
    if (!self)
        co_return;
    if (loaded) {
        m_loaded = *loaded;
        showFavorites();
    }
    if (generation != m_lastGeneration)
        co_return; // a reload took over
    m_quietLoad = false;
    if (state() == State::Failed)
        setState(State::Done); // the list shown so far stays
    // quietLoad has no signal of its own, so its fall to false is announced here, even when the
    // state did not change.
    Q_EMIT stateChanged();
}

void FavoritesModel::showFavorites()
{
    const auto &store = FavoritesStore::instance();
    // Before the store has loaded, its ids cannot serve as a filter, so the list is shown whole.
    // Afterwards, a loaded list of a, b, c with a store holding c and a shows a, c: the order is
    // that of m_loaded.
    if (!store.loaded()) {
        showTracks(m_loaded);
        return;
    }
    QList<Track> shown;
    for (const auto &track : m_loaded) {
        if (store.contains(track.id))
            shown.append(track);
    }
    showTracks(shown);
}

} // namespace orvanta

#include "api/favorites_store.h"

#include "api/api.h"
#include "api/api_log.h"
#include "core/detached.h"

namespace orvanta {

FavoritesStore &FavoritesStore::instance()
{
    static auto *store = new FavoritesStore; // lives for the whole process
    return *store;
}

void FavoritesStore::notify()
{
    ++m_revision;
    Q_EMIT changed();
}

QCoro::Task<void> FavoritesStore::load(bool force)
{
    if (m_loaded && !force)
        co_return;
    QList<Track> tracks;
    try {
        tracks = co_await Api::favorites();
    } catch (const SessionChanged &) {
        co_return; // another account's likes
    } catch (const std::exception &error) {
        qCWarning(lcApi) << "favourites not loaded; the previous set stays:" << error.what();
        co_return;
    }
    m_ids.clear();
    for (const auto &track : tracks)
        m_ids.insert(track.id);
    m_loaded = true;
    notify();
}

QCoro::Task<void> FavoritesStore::toggle(QString trackId)
{
    const bool wasLiked = m_ids.contains(trackId);
    if (wasLiked)
        m_ids.remove(trackId);
    else
        m_ids.insert(trackId);
    notify();

    const quint64 session = Api::sessionGeneration();
    const auto answer = co_await Api::toggleFavorite(trackId);
    // The set belongs to another session now: this answer is not about it.
    if (session != Api::sessionGeneration())
        co_return;
    // A load may have replaced the set meanwhile: act on the set as it is now.
    if (!answer) {
        if (wasLiked)
            m_ids.insert(trackId);
        else
            m_ids.remove(trackId);
        notify();
        co_return;
    }
    if (*answer != m_ids.contains(trackId)) {
        if (*answer)
            m_ids.insert(trackId);
        else
            m_ids.remove(trackId);
        notify();
    }
    if (*answer)
        Q_EMIT likeConfirmed(trackId);
}

void FavoritesStore::clear()
{
    m_ids.clear();
    m_loaded = false;
    notify();
}

void FavoritesStore::toggleLater(const QString &trackId)
{
    runDetached(toggle(trackId), lcApi, "favourite toggle");
}

void FavoritesStore::loadLater(bool force)
{
    runDetached(load(force), lcApi, "favourites load");
}

} // namespace orvanta

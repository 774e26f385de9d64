#pragma once

#include "api/records.h"
#include "screens/track_list_model.h"

#include <QCoroTask>
#include <QtQml/qqmlregistration.h>

namespace orvanta {

// The liked tracks as loaded from the service; once the favourites store has loaded, a track it
// no longer holds (un-liked anywhere) leaves the list at once, and a track liked anywhere joins
// it as soon as the service has taken the like (the list is fetched again without a spinner:
// the store knows ids, not tracks). Plays them in order or shuffled.
class FavoritesModel : public orvanta::TrackListModel
{
    Q_OBJECT
    QML_ELEMENT
    // A load that keeps the list on screen (a like taken elsewhere) is running.
    Q_PROPERTY(bool quietLoad READ quietLoad NOTIFY stateChanged)

public:
    explicit FavoritesModel(QObject *parent = nullptr);

    bool quietLoad() const { return m_quietLoad; }

    // Loads the list again, then has the favourites store load again; returns the generation.
    int reload() override;
    QCoro::Task<void> reloadTask();
    // The first load of a new screen: the list alone (the store loads at start-up by itself).
    Q_INVOKABLE int loadList();

private:
    int startLoading(bool reloadStore);
    QCoro::Task<void> runLoad(int generation, bool reloadStore = true);
    QCoro::Task<void> fetchQuietly();
    void showFavorites();
    void onLikeConfirmed(const QString &trackId);

    QList<Track> m_loaded;
    bool m_hasLoaded = false;
    bool m_quietLoad = false;
    int m_lastGeneration = 0;
};

} // namespace orvanta

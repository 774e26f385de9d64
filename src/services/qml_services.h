#pragma once

// The process-wide objects as QML sees them (module Orvanta.Services). They are created by
// start-up before the QML root loads; every engine gets the same instance and none may delete it.

#include "api/favorites_store.h"
#include "api/records.h"
#include "offline/offline_library.h"
#include "player/player.h"
#include "services/refresh.h"
#include "services/root_bridge.h"
#include "store/offline.h"

#include <QJSEngine>
#include <QtQml/qqml.h>

namespace orvanta::qml {

template<typename T>
T *shared(T *object)
{
    if (object)
        QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
    return object;
}

struct PlayerForeign
{
    Q_GADGET
    QML_FOREIGN(orvanta::OrvantaPlayer)
    QML_NAMED_ELEMENT(Player)
    QML_SINGLETON
public:
    static OrvantaPlayer *create(QQmlEngine *, QJSEngine *) { return shared(player()); }
};

struct FavoritesForeign
{
    Q_GADGET
    QML_FOREIGN(orvanta::FavoritesStore)
    QML_NAMED_ELEMENT(Favorites)
    QML_SINGLETON
public:
    static FavoritesStore *create(QQmlEngine *, QJSEngine *)
    {
        return shared(&FavoritesStore::instance());
    }
};

struct RootForeign
{
    Q_GADGET
    QML_FOREIGN(orvanta::RootBridge)
    QML_NAMED_ELEMENT(Root)
    QML_SINGLETON
public:
    static RootBridge *create(QQmlEngine *, QJSEngine *) { return shared(&RootBridge::instance()); }
};

struct RefreshForeign
{
    Q_GADGET
    QML_FOREIGN(orvanta::AppRefresh)
    QML_NAMED_ELEMENT(Refresh)
    QML_SINGLETON
public:
    static AppRefresh *create(QQmlEngine *, QJSEngine *) { return shared(&AppRefresh::instance()); }
};

// The transition mode and the response cache; QML only reads the mode.
struct SettingsForeign
{
    Q_GADGET
    QML_FOREIGN(orvanta::Offline)
    QML_NAMED_ELEMENT(Settings)
    QML_SINGLETON
public:
    static Offline *create(QQmlEngine *, QJSEngine *) { return shared(&Offline::instance()); }
};

struct OfflineLibraryForeign
{
    Q_GADGET
    QML_FOREIGN(orvanta::OfflineLibrary)
    QML_NAMED_ELEMENT(OfflineLibrary)
    QML_SINGLETON
public:
    static OfflineLibrary *create(QQmlEngine *, QJSEngine *)
    {
        return shared(&OfflineLibrary::instance());
    }
};

// Values the services hand to QML, so that bindings to their fields are checked.
struct QueueItemForeign
{
    Q_GADGET
    QML_FOREIGN(orvanta::QueueItem)
    QML_VALUE_TYPE(queueItem)
};

struct PlayerStatusForeign
{
    Q_GADGET
    QML_FOREIGN(orvanta::PlayerStatus)
    QML_VALUE_TYPE(playerStatus)
};

struct TrackForeign
{
    Q_GADGET
    QML_FOREIGN(orvanta::Track)
    QML_VALUE_TYPE(track)
};

struct PlaylistForeign
{
    Q_GADGET
    QML_FOREIGN(orvanta::Playlist)
    QML_VALUE_TYPE(playlist)
};

struct GenreForeign
{
    Q_GADGET
    QML_FOREIGN(orvanta::Genre)
    QML_VALUE_TYPE(genre)
};

struct OfflinePlaylistForeign
{
    Q_GADGET
    QML_FOREIGN(orvanta::OfflinePlaylist)
    QML_VALUE_TYPE(savedPlaylist)
};

} // namespace orvanta::qml

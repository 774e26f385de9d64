#include "app/qml_services.h"

#include "api/favorites_store.h"
#include "app/refresh.h"
#include "app/root_bridge.h"
#include "offline/offline_library.h"
#include "player/player.h"
#include "store/offline.h"

#include <QQmlEngine>

namespace orvanta {

void registerQmlServices()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    const char *uri = "Orvanta.Services";
    qRegisterMetaType<QueueItem>();
    qRegisterMetaType<PlayerStatus>();
    qRegisterMetaType<Track>();
    qRegisterMetaType<Playlist>();
    qRegisterMetaType<Genre>();
    if (auto *instance = player())
        qmlRegisterSingletonInstance(uri, 1, 0, "Player", instance);
    qmlRegisterSingletonInstance(uri, 1, 0, "Favorites", &FavoritesStore::instance());
    qmlRegisterSingletonInstance(uri, 1, 0, "Root", &RootBridge::instance());
    qmlRegisterSingletonInstance(uri, 1, 0, "Refresh", &AppRefresh::instance());
    qmlRegisterSingletonInstance(uri, 1, 0, "Settings", &Offline::instance());
    qmlRegisterSingletonInstance(uri, 1, 0, "OfflineLibrary", &OfflineLibrary::instance());
    qmlRegisterUncreatableMetaObject(PlayerStatus::staticMetaObject, uri, 1, 0, "PlayerStatus",
                                     QStringLiteral("a value the player publishes"));
}

} // namespace orvanta

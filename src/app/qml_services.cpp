/*
 * Makes the process-wide C++ objects and their value types known to QML under one module, once per
 * process. Registration stores only how to find each object; an engine fetches it when QML first
 * uses the name.
 */
#include "app/qml_services.h"

#include "api/favorites_store.h"
#include "app/refresh.h"
#include "app/root_bridge.h"
#include "offline/offline_library.h"
#include "player/player.h"
#include "store/offline.h"

#include <QQmlEngine>

namespace orvanta {

namespace {

// Every engine gets the same process-wide object; none of them may delete it.
template<typename T>
void registerShared(const char *uri, const char *name, T *(*instance)())
{
    // The accessor is captured and not called here, so registering creates nothing. CppOwnership
    // keeps an engine from deleting the shared object when it is torn down.
    qmlRegisterSingletonType<T>(uri, 1, 0, name, [instance](QQmlEngine *, QJSEngine *) -> QObject * {
        T *object = instance();
        QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
        return object;
    });
}

} // namespace

void registerQmlServices()
{
    // A repeated call leaves before registering anything twice.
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
    registerShared<OrvantaPlayer>(uri, "Player", [] { return player(); });
    registerShared<FavoritesStore>(uri, "Favorites", [] { return &FavoritesStore::instance(); });
    registerShared<RootBridge>(uri, "Root", [] { return &RootBridge::instance(); });
    registerShared<AppRefresh>(uri, "Refresh", [] { return &AppRefresh::instance(); });
    registerShared<Offline>(uri, "Settings", [] { return &Offline::instance(); });
    registerShared<OfflineLibrary>(uri, "OfflineLibrary", [] { return &OfflineLibrary::instance(); });
    // QML can name this type, for instance for its enums, but trying to create one fails with this
    // text.
    qmlRegisterUncreatableMetaObject(PlayerStatus::staticMetaObject, uri, 1, 0, "PlayerStatus",
                                     QStringLiteral("a value the player publishes"));
}

} // namespace orvanta

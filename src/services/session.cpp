/*
 * Runs sign-out as a chain of replaceable steps, each awaited before the next begins, and prepares
 * the player and favourites for a new sign-in.
 */
#include "services/session.h"

#include "api/api.h"
#include "api/favorites_store.h"
#include "offline/offline_library.h"
#include "player/player.h"
#include "services/navigation.h"
#include "services/root_bridge.h"

namespace orvanta {

SignOutSteps SignOutSteps::real()
{
    SignOutSteps steps;
    steps.stopPlayer = []() -> QCoro::Task<void> {
        if (auto *current = player())
            co_await current->clear();
    };
    steps.forgetToken = [] { return Api::logout(); };
    steps.clearOfflineLibrary = [] { return OfflineLibrary::onLogout(); };
    steps.clearFavorites = [] { FavoritesStore::instance().clear(); };
    steps.leave = [] { Navigation::instance().showSignIn(); };
    return steps;
}

SignOutSteps SignOutSteps::afterExpiry()
{
    SignOutSteps steps = real();
    // A task that finishes at once, not an empty function: signOut calls every step unchecked, and
    // calling an empty std::function throws.
    steps.stopPlayer = []() -> QCoro::Task<void> { co_return; };
    steps.leave = [] {};
    return steps;
}

QCoro::Task<void> signOut(SignOutSteps steps)
{
    co_await steps.stopPlayer();
    co_await steps.forgetToken();
    co_await steps.clearOfflineLibrary();
    steps.clearFavorites();
    steps.leave();
}

QCoro::Task<void> afterSignIn()
{
    // Started first, so the hearts fill while the queue is emptied.
    auto favourites = FavoritesStore::instance().load(true);
    if (auto *current = player(); current && !current->queue().isEmpty())
        co_await current->clear();
    // Sent once the old queue is gone but without waiting for the favourites, so listeners must
    // not count on those being loaded.
    Q_EMIT RootBridge::instance().signedIn();
    co_await std::move(favourites);
}

} // namespace orvanta

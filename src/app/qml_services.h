#pragma once

namespace orvanta {

// Publishes the process-wide objects to QML as singletons of the module Orvanta.Services:
// Player, Favorites, Root, Refresh, Settings (the transition mode) and OfflineLibrary.
// Call after start-up has created them and before the QML root is loaded.
void registerQmlServices();

} // namespace orvanta

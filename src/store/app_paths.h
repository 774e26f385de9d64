#pragma once

#include <QString>

namespace orvanta {

// Where the application keeps its files. Both are looked up on every call, so a test that points
// XDG_DATA_HOME / XDG_CONFIG_HOME at a temporary directory gets a fresh store.
namespace AppPaths {
QString appSupportDir();
QString preferencesFile();
// The schedule, beside the preferences (a venue's tools may deploy it).
QString scheduleFile();
} // namespace AppPaths

} // namespace orvanta

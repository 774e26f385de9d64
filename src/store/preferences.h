#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>

namespace orvanta {

// Every preference key the program uses.
namespace PrefKey {
inline constexpr auto token =
    "orvanta_token"; // legacy location only; the token lives in the secure store
inline constexpr auto deviceId = "orvanta_device_id";
inline constexpr auto mixMode = "orvanta_mix_mode";
inline constexpr auto offlineIndex = "orvanta_offline_index";
inline constexpr auto offlinePlaylists = "orvanta_offline_playlists";
inline constexpr auto closeExplained = "orvanta_close_explained";
inline constexpr auto autoUpdate = "orvanta_auto_update";
inline constexpr auto skippedBuild = "orvanta_skipped_build";
inline constexpr auto launchAtLogin = "orvanta_launch_at_login";
inline constexpr auto playOnStart = "orvanta_play_on_start";
inline constexpr auto legacyCacheAudio = "orvanta_cache_audio";
} // namespace PrefKey

// The one preference store of the application. Writes are synced at once so that they survive a
// crash.
class Preferences
{
public:
    static QVariant value(const char *key, const QVariant &fallback = {});
    static bool contains(const char *key);
    static void setValue(const char *key, const QVariant &value);
    static void remove(const char *key);

private:
    static QSettings &settings();
};

} // namespace orvanta

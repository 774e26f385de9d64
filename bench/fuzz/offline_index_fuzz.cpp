// libFuzzer target for the offline index as the preferences hold it: the stored tracks' text and
// the saved playlists' text, read by the library's own start-up load. What was read must survive
// a save and a second load unchanged.
//
// Input: byte 0 bit 0 says whether the saved playlists' key exists; then the index text, a NUL,
// the playlists text.

#include "fuzz_support.h"

#include "offline/offline_library.h"
#include "store/app_paths.h"
#include "store/preferences.h"

#include <QSettings>

#include <cstdlib>

using namespace orvanta;

namespace {

bool samePlaylists(const OfflinePlaylistMap &a, const OfflinePlaylistMap &b)
{
    if (a.size() != b.size())
        return false;
    for (const auto &[id, playlist] : a) {
        const auto *other = b.find(id);
        if (!other || other->name != playlist.name || other->coverUrl != playlist.coverUrl
            || other->trackIds != playlist.trackIds
            // Local time without a zone: in the hour a clock change repeats, the text is what
            // stays, not the instant.
            || offline_time::format(other->savedAt) != offline_time::format(playlist.savedAt))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::setUpProcess();
    testing::awaitSync(OfflineLibrary::init());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto [selector, rest] = fuzz::split(data, size);
    const auto [index, playlists] = fuzz::cutAtNul(rest);
    // Put in place unsynced: the preference store reads the same file's state in this process,
    // and a synced write per input would make the run ten times slower.
    static QSettings store(AppPaths::preferencesFile(), QSettings::IniFormat);
    store.setValue(QLatin1String(PrefKey::offlineIndex),
                   QString::fromUtf8(index.data(), qsizetype(index.size())));
    if (selector & 1)
        store.setValue(QLatin1String(PrefKey::offlinePlaylists),
                       QString::fromUtf8(playlists.data(), qsizetype(playlists.size())));
    else
        store.remove(QLatin1String(PrefKey::offlinePlaylists));

    testing::awaitSync(OfflineLibrary::loadIndex());
    const auto tracks = OfflineLibrary::downloaded();
    for (const auto &[id, track] : *tracks) {
        if (track.owners.isEmpty()) // a stored file without an owner could never be removed
            std::abort();
        (void)track.toTrack();
    }
    const auto saved = OfflineLibrary::savedPlaylists();
    if (saved->size() == 0)
        return 0;
    for (const auto &[id, playlist] : *saved)
        (void)OfflineLibrary::savedCount(id);

    if (!testing::awaitSync(OfflineLibrary::saveIndex()))
        std::abort();
    testing::awaitSync(OfflineLibrary::loadIndex());
    if (!samePlaylists(*saved, *OfflineLibrary::savedPlaylists()))
        std::abort();
    return 0;
}

/*
 * Maps the icon names used by the app to glyphs of the icon font through one table fixed at
 * compile time, which the lookup walks from the top. The key is the first member of a row, not the
 * glyph name, and the two often differ: "search" stands for the glyph "magnify" at 0xF0349. Names
 * have to be unique, since the first match wins and a later row of the same name would never be
 * reached. A new icon needs no more than a row, as the array's length is deduced.
 */
#include "icons.h"

#include <array>

namespace orvanta::ui {

namespace {

// Code points from the @mdi/font package that scripts/setup installs; the icon test checks
// each one against the package's style sheet and the font itself.
constexpr std::array kIcons{
    IconEntry{"home", "home", 0xF02DC},
    IconEntry{"home-outline", "home-outline", 0xF06A1},
    IconEntry{"search", "magnify", 0xF0349},
    IconEntry{"search-off", "magnify-close", 0xF0980},
    IconEntry{"queue", "playlist-music", 0xF0CB8},
    IconEntry{"queue-outline", "playlist-music-outline", 0xF0CB9},
    IconEntry{"library", "music-box-multiple", 0xF0333},
    IconEntry{"library-outline", "music-box-multiple-outline", 0xF0F04},
    IconEntry{"heart", "heart", 0xF02D1},
    IconEntry{"heart-outline", "heart-outline", 0xF02D5},
    IconEntry{"offline-pin", "check-underline-circle", 0xF0E20},
    IconEntry{"offline-pin-outline", "check-underline-circle-outline", 0xF0E21},
    IconEntry{"person", "account", 0xF0004},
    IconEntry{"person-outline", "account-outline", 0xF0013},
    IconEntry{"download", "download", 0xF01DA},
    IconEntry{"download-done", "check-underline", 0xF0E1F},
    IconEntry{"download-circle", "arrow-down-circle-outline", 0xF0CDC},
    IconEntry{"equaliser", "equalizer", 0xF0EA2},
    IconEntry{"music-note", "music-note", 0xF0387},
    IconEntry{"music-off", "music-off", 0xF075B},
    IconEntry{"no-network", "wifi-off", 0xF05AA},
    IconEntry{"error", "alert-circle-outline", 0xF05D6},
    IconEntry{"chevron-left", "chevron-left", 0xF0141},
    IconEntry{"chevron-right", "chevron-right", 0xF0142},
    IconEntry{"chevron-down", "chevron-down", 0xF0140},
    IconEntry{"play", "play", 0xF040A},
    IconEntry{"pause", "pause", 0xF03E4},
    IconEntry{"play-circle", "play-circle", 0xF040C},
    IconEntry{"pause-circle", "pause-circle", 0xF03E5},
    IconEntry{"skip-next", "skip-next", 0xF04AD},
    IconEntry{"skip-previous", "skip-previous", 0xF04AE},
    IconEntry{"shuffle", "shuffle-variant", 0xF049F},
    IconEntry{"repeat", "repeat", 0xF0456},
    IconEntry{"repeat-one", "repeat-once", 0xF0458},
    IconEntry{"close", "close", 0xF0156},
    IconEntry{"delete", "delete-outline", 0xF09E7},
    IconEntry{"playlist-add", "playlist-plus", 0xF0412},
    IconEntry{"add", "plus", 0xF0415},
    IconEntry{"add-circle-outline", "plus-circle-outline", 0xF0419},
    IconEntry{"check-circle", "check-circle", 0xF05E0},
    IconEntry{"more", "dots-horizontal", 0xF01D8},
    IconEntry{"volume-off", "volume-off", 0xF0581},
    IconEntry{"volume-down", "volume-medium", 0xF0580},
    IconEntry{"volume-up", "volume-high", 0xF057E},
    IconEntry{"verified", "check-decagram", 0xF0791},
    IconEntry{"document", "file-document-outline", 0xF09EE},
    IconEntry{"logout", "logout", 0xF0343},
    IconEntry{"system-update", "cellphone-arrow-down", 0xF09D5},
    IconEntry{"battery-saver", "battery-heart-variant", 0xF1211},
    IconEntry{"arrow-back", "arrow-left", 0xF004D},
    IconEntry{"visibility", "eye-outline", 0xF06D0},
    IconEntry{"visibility-off", "eye-off-outline", 0xF06D1},
    IconEntry{"email", "email-outline", 0xF01F0},
    IconEntry{"lock", "lock-outline", 0xF0341},
    IconEntry{"refresh", "refresh", 0xF0450},
    IconEntry{"schedule", "calendar-clock", 0xF00F0},
    IconEntry{"schedule-outline", "calendar-clock-outline", 0xF16E1},
};

} // namespace

// The span points at the constant table itself: nothing is copied, it stays valid for the life of
// the process, and its length follows the rows.
std::span<const IconEntry> iconTable()
{
    return kIcons;
}

// The match is exact and case-sensitive: "heart" gives 0xF02D1, while "Heart", an empty name or
// the bare glyph name "magnify" give no value. IconImageProvider::render() turns that into a null
// image.
std::optional<char32_t> iconCodePoint(const QString &name)
{
    for (const IconEntry &entry : kIcons) {
        // Wraps the literal without building a QString for each row. This compares correctly
        // because the names are plain ASCII.
        if (name == QLatin1String(entry.name))
            return entry.codePoint;
    }
    return std::nullopt;
}

} // namespace orvanta::ui

/*
 * Turns parsed JSON from the service into typed records. Each fromJson first makes sure it was
 * given an object, then takes the fields through the small readers above it. They treat a missing
 * key and a JSON null alike, and they throw RecordError for a value of the wrong type, even in an
 * optional field, so a default stands in only for an absent value.
 */
#include "api/records.h"

#include "api/api.h"

#include <cmath>
#include <limits>

namespace orvanta {

namespace {

// Null means either no such key or a JSON null. The pointer leads into `object`, so it must not be
// used after that object changes or goes away.
const nlohmann::json *find(const nlohmann::json &object, const char *key)
{
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Has to run before the readers: find() on an array or a number finds nothing, so optional fields
// would quietly read as absent.
void requireObject(const nlohmann::json &value, const char *what)
{
    if (!value.is_object())
        throw RecordError(std::string(what) + " is not an object");
}

// An empty string is accepted; a missing, null or non-string value throws.
QString requiredString(const nlohmann::json &object, const char *key)
{
    const auto *value = find(object, key);
    if (!value)
        throw RecordError(std::string("missing \"") + key + '"');
    if (!value->is_string())
        throw RecordError(std::string("\"") + key + "\" is not a string");
    return QString::fromStdString(value->get<std::string>());
}

std::optional<QString> optionalString(const nlohmann::json &object, const char *key)
{
    const auto *value = find(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        throw RecordError(std::string("\"") + key + "\" is not a string");
    return QString::fromStdString(value->get<std::string>());
}

// A number cut toward zero.
std::optional<int> optionalWhole(const nlohmann::json &object, const char *key)
{
    const auto *value = find(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_number())
        throw RecordError(std::string("\"") + key + "\" is not a number");
    // Cutting comes before the range check, so 215.9 gives 215 and 2147483647.5 still fits. The
    // check must precede the cast, which is undefined for a double outside the range of int, and
    // isfinite is needed for NaN, which passes both comparisons.
    const double whole = std::trunc(value->get<double>());
    if (!std::isfinite(whole) || whole > std::numeric_limits<int>::max()
        || whole < std::numeric_limits<int>::min())
        throw RecordError(std::string("\"") + key + "\" is out of range");
    return static_cast<int>(whole);
}

// Numbers and strings are not converted: 1 or "true" throws.
bool optionalBool(const nlohmann::json &object, const char *key)
{
    const auto *value = find(object, key);
    if (!value)
        return false;
    if (!value->is_boolean())
        throw RecordError(std::string("\"") + key + "\" is not a boolean");
    return value->get<bool>();
}

// Empty when there is no cover_url, and also when Api::absolute gives no address for the text.
std::optional<QString> coverAddress(const nlohmann::json &object)
{
    const auto text = optionalString(object, "cover_url");
    return text ? Api::absolute(*text) : std::nullopt;
}

} // namespace

Track Track::fromJson(const nlohmann::json &object)
{
    requireObject(object, "track");
    Track track;
    track.id = requiredString(object, "id");
    track.title = requiredString(object, "title");
    track.artist = optionalString(object, "artist").value_or(QStringLiteral("Amber Drift"));
    track.coverUrl = coverAddress(object);
    // Joined directly onto the origin, so the value is expected to be a path on the service, not a
    // full address.
    track.streamUrl = Api::origin() + requiredString(object, "stream_url");
    track.duration = optionalWhole(object, "duration");
    track.genre = optionalString(object, "genre");
    return track;
}

Playlist Playlist::fromJson(const nlohmann::json &object)
{
    requireObject(object, "playlist");
    Playlist playlist;
    playlist.id = requiredString(object, "id");
    playlist.name = requiredString(object, "name");
    playlist.coverUrl = coverAddress(object);
    // An absent count becomes 0 and cannot be told from an empty playlist, whereas a track keeps
    // an absent duration empty.
    playlist.trackCount = optionalWhole(object, "track_count").value_or(0);
    playlist.isOwn = optionalBool(object, "is_own");
    playlist.category = optionalString(object, "category");
    return playlist;
}

Genre Genre::fromJson(const nlohmann::json &object)
{
    requireObject(object, "genre");
    Genre genre;
    genre.name = requiredString(object, "name");
    genre.trackCount = optionalWhole(object, "track_count").value_or(0);
    genre.coverUrl = coverAddress(object);
    optionalString(object, "slug"); // not kept, but a slug of the wrong type rejects the genre
    return genre;
}

HomeData HomeData::fromJson(const nlohmann::json &object)
{
    using json_read::Presence;
    requireObject(object, "home");
    HomeData home;
    home.myPlaylists = json_read::list<Playlist>(object, "my_playlists", Presence::Optional);
    home.curated = json_read::list<Playlist>(object, "curated", Presence::Optional);
    home.genres = json_read::list<Genre>(object, "genres", Presence::Optional);
    home.popular = json_read::list<Track>(object, "popular", Presence::Optional);
    home.recent = json_read::list<Track>(object, "recent", Presence::Optional);
    return home;
}

// The lists go in by position, tracks first. Braces evaluate from left to right, so a fault in the
// tracks is the one reported when both are bad.
SearchResult SearchResult::fromJson(const nlohmann::json &object)
{
    using json_read::Presence;
    requireObject(object, "search result");
    return {json_read::list<Track>(object, "tracks", Presence::Required),
            json_read::list<Playlist>(object, "playlists", Presence::Required)};
}

// Reads two levels: the name sits inside the nested "playlist" object, while the tracks stand
// beside it. Just the name is taken from the nested object, so a missing id there does not reject
// the answer.
PlaylistDetail PlaylistDetail::fromJson(const nlohmann::json &object)
{
    using json_read::Presence;
    requireObject(object, "playlist answer");
    const auto *playlist = find(object, "playlist");
    // Also reached for "playlist": null, and needed before the pointer is dereferenced below.
    if (!playlist)
        throw RecordError("missing \"playlist\"");
    requireObject(*playlist, "\"playlist\"");
    return {requiredString(*playlist, "name"),
            json_read::list<Track>(object, "tracks", Presence::Required)};
}

} // namespace orvanta

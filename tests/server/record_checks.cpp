/*
 * Checks JSON records field by field and describes the first rule broken, usually with the record
 * dumped into the message. Each record check first makes sure it has an object, then tests
 * presence and type before reading a value. The cover rule is shared by tracks, playlists and
 * genres, and listProblem runs one of these checks over an array.
 */
#include "record_checks.h"

namespace orvanta::demo::test {

namespace {

using nlohmann::json;

// The order matters: operator[] on a const object must not be given an absent key, so contains has
// to come first.
bool optionalString(const json &object, const char *key)
{
    return !object.contains(key) || object[key].is_null() || object[key].is_string();
}

// "cover_url": absent, null, empty, or an address the client can make absolute.
std::string coverProblem(const json &object)
{
    if (!optionalString(object, "cover_url"))
        return "cover_url is not a string";
    // Absent and null have already passed, so only a real string is examined further.
    if (object.contains("cover_url") && object["cover_url"].is_string()) {
        const std::string url = object["cover_url"];
        // rfind with position 0 can match only at the start, which makes it a prefix test.
        // "/c/1.png" passes and "c/1.png" fails; "http" also covers "https".
        if (!url.empty() && url.rfind("/", 0) != 0 && url.rfind("http", 0) != 0)
            return "cover_url is neither absolute nor \"/\"-relative: " + url;
    }
    return {};
}

} // namespace

std::string trackProblem(const json &value)
{
    if (!value.is_object())
        return "track is not an object: " + value.dump();
    // This must come before the stream_url check, which reads the id as a string and would throw
    // on another type.
    if (!value.contains("id") || !value["id"].is_string())
        return "track id is not a string: " + value.dump();
    if (!value.contains("title") || !value["title"].is_string())
        return "track title is not a string: " + value.dump();
    if (!optionalString(value, "artist") || !optionalString(value, "genre"))
        return "artist or genre is not a string: " + value.dump();
    if (const std::string problem = coverProblem(value); !problem.empty())
        return problem;
    // The path must match exactly: id "t1" needs "/api/mobile/stream/t1".
    if (!value.contains("stream_url") || !value["stream_url"].is_string()
        || value["stream_url"].get<std::string>()
               != "/api/mobile/stream/" + value["id"].get<std::string>())
        return "stream_url is not /api/mobile/stream/ + id: " + value.dump();
    // Whole and fractional numbers both pass, so 0.5 is accepted while 0 is refused.
    if (!value.contains("duration") || !value["duration"].is_number()
        || value["duration"].get<double>() <= 0)
        return "duration is not a positive number: " + value.dump();
    return {};
}

std::string playlistProblem(const json &value)
{
    if (!value.is_object())
        return "playlist is not an object: " + value.dump();
    if (!value.contains("id") || !value["id"].is_string())
        return "playlist id is not a string: " + value.dump();
    if (!value.contains("name") || !value["name"].is_string())
        return "playlist name is not a string: " + value.dump();
    if (const std::string problem = coverProblem(value); !problem.empty())
        return problem;
    // 3 passes, but 3.0 and "3" do not. Zero is allowed, unlike in a genre.
    if (!value.contains("track_count") || !value["track_count"].is_number_integer())
        return "track_count is not a whole number: " + value.dump();
    if (!value.contains("is_own") || !value["is_own"].is_boolean())
        return "is_own is not a boolean: " + value.dump();
    // The key itself is required here, though its value may be null; cover_url may be left out
    // altogether.
    if (!value.contains("category")
        || !(value["category"].is_null() || value["category"].is_string()))
        return "category is missing or not a string: " + value.dump();
    return {};
}

std::string genreProblem(const json &value)
{
    if (!value.is_object())
        return "genre is not an object: " + value.dump();
    // Any type but null will do for a genre id, whereas tracks and playlists need a string.
    if (!value.contains("id") || value["id"].is_null())
        return "genre id is missing: " + value.dump();
    if (!value.contains("name") || !value["name"].is_string())
        return "genre name is not a string: " + value.dump();
    if (!value.contains("slug") || !value["slug"].is_string()
        || value["slug"].get<std::string>().empty())
        return "genre slug is not a string: " + value.dump();
    // The type test guards the conversion, and a genre with no tracks is refused.
    if (!value.contains("track_count") || !value["track_count"].is_number_integer()
        || value["track_count"].get<long long>() < 1)
        return "genre track_count is not a positive whole number: " + value.dump();
    return coverProblem(value);
}

// Stops at the first bad element and returns its message unchanged, without its position. An empty
// array passes.
std::string listProblem(const json &list, std::string (*check)(const json &))
{
    if (!list.is_array())
        return "not a list: " + list.dump();
    for (const json &item : list) {
        if (std::string problem = check(item); !problem.empty())
            return problem;
    }
    return {};
}

} // namespace orvanta::demo::test

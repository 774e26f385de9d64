/*
 * Turns stored tracks and playlists into JSON objects and back. Writing lists the members
 * directly; reading goes through small typed readers that tell an absent value, which gets a
 * default or stays unset, from one of the wrong type, which throws RecordError and gives up the
 * whole record. The key names are the contract between the two directions, so a key renamed on one
 * side alone would be read as absent. Times pass through one pair of functions that write local
 * time and read it back.
 */
#include "offline/offline_records.h"

#include "api/api.h"

#include <cmath>
#include <limits>

namespace orvanta {

namespace {

using Json = nlohmann::ordered_json;

// A JSON null counts as absent, which lets the nulls written by orNull() read back as unset. The
// pointer refers into `object` and is valid only while that object lives unchanged.
const Json *find(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Builds the error without throwing it, so the `throw` stays visible in the reader that found the
// bad value.
RecordError typeError(const char *key, const char *what)
{
    return RecordError(std::string("\"") + key + "\" is not " + what);
}

QString toQString(const Json &value)
{
    // get_ref throws the JSON library's own error on anything but a string, so callers check
    // is_string() first.
    return QString::fromStdString(value.get_ref<const std::string &>());
}

std::optional<QString> optionalString(const Json &object, const char *key)
{
    const auto *value = find(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        throw typeError(key, "a string");
    return toQString(*value);
}

QString requiredString(const Json &object, const char *key)
{
    auto text = optionalString(object, key);
    if (!text)
        throw RecordError(std::string("missing \"") + key + '"');
    return *text;
}

// Any number, cut toward zero.
template<typename Int>
std::optional<Int> optionalWhole(const Json &object, const char *key)
{
    const auto *value = find(object, key);
    if (!value)
        return std::nullopt;
    if (value->is_number_integer()) {
        // Integers are taken as they are; doubles cannot hold every 64-bit length exactly.
        if (value->is_number_unsigned()) {
            // Compared while still unsigned: for an int, 3000000000 is above 2147483647 and throws
            // instead of wrapping to a negative number.
            const auto whole = value->get<std::uint64_t>();
            if (whole > std::uint64_t(std::numeric_limits<Int>::max()))
                throw typeError(key, "in range");
            return Int(whole);
        }
        // Parsed text gets here only with negative integers; the parser stores the others as
        // unsigned.
        const auto whole = value->get<std::int64_t>();
        if (whole > std::numeric_limits<Int>::max() || whole < std::numeric_limits<Int>::min())
            throw typeError(key, "in range");
        return Int(whole);
    }
    if (!value->is_number())
        throw typeError(key, "a number");
    const double whole = std::trunc(value->get<double>());
    // One above the largest Int: 2^31 for int, 2^63 for qint64. The largest qint64 itself would
    // round up to 2^63 as a double, hence `>=` against this bound, while -bound still fits and is
    // accepted. A duration of 215.9 becomes 215.
    const double bound = std::ldexp(1.0, std::numeric_limits<Int>::digits); // exact in a double
    if (!std::isfinite(whole) || whole >= bound || whole < -bound)
        throw typeError(key, "in range");
    return Int(whole);
}

std::optional<QStringList> optionalStrings(const Json &object, const char *key)
{
    const auto *value = find(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_array())
        throw typeError(key, "a list");
    QStringList out;
    out.reserve(qsizetype(value->size()));
    for (const auto &element : *value) {
        // One element that is not a string rejects the whole list; skipping it would silently
        // shorten a playlist or lose an owner.
        if (!element.is_string())
            throw typeError(key, "a list of strings");
        out.append(toQString(element));
    }
    return out;
}

// Missing or unreadable text gives the current time, but a value that is not a string still
// throws.
QDateTime savedAtOf(const Json &object)
{
    const auto text = optionalString(object, "savedAt");
    return text ? offline_time::parseOrNow(*text) : QDateTime::currentDateTime();
}

Json orNull(const std::optional<QString> &text)
{
    return text ? Json(text->toStdString()) : Json(nullptr);
}

Json stringArray(const QStringList &list)
{
    Json out = Json::array();
    for (const auto &item : list)
        out.push_back(item.toStdString());
    return out;
}

// Both fromJson functions run this before looking up a key: a lookup in a list or a number just
// finds nothing and would be reported as a missing "id".
void requireObject(const Json &value)
{
    if (!value.is_object())
        throw RecordError("an offline record is not an object");
}

} // namespace

namespace offline_time {

// The text names no zone and parseOrNow() takes such text as local time, so the conversion has to
// come first: 09:30 UTC on a machine at UTC+3 is written as 12:30:00.000.
QString format(const QDateTime &moment)
{
    return moment.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

QDateTime parseOrNow(const QString &text)
{
    // Qt reads fractions of any length, a space instead of the "T", "Z" and offsets.
    const QDateTime parsed = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs).toLocalTime();
    // A moment whose local year has not four digits would be written unreadable, and so move
    // to the time of the next start.
    const int year = parsed.date().year();
    // The year is checked after the conversion to local time, since that can cross a year's end:
    // 9999-12-31T23:30Z at UTC+3 falls in year 10000 and is replaced by the current time.
    return parsed.isValid() && year >= 1 && year <= 9999 ? parsed : QDateTime::currentDateTime();
}

} // namespace offline_time

// Changes a copy, because published maps are shared snapshots. The list is taken as given, so the
// caller must keep it free of duplicates and not empty.
OfflineTrack OfflineTrack::withOwners(QStringList newOwners) const
{
    OfflineTrack copy = *this;
    copy.owners = std::move(newOwners);
    return copy;
}

Track OfflineTrack::toTrack() const
{
    Track track;
    track.id = id;
    track.title = title;
    track.artist = artist;
    track.coverUrl = coverUrl;
    // An id that cannot be a path segment has no stream address (the stored copy still plays).
    track.streamUrl = Api::streamAddress(id);
    track.duration = duration;
    track.genre = genre;
    return track;
}

nlohmann::ordered_json OfflineTrack::toJson() const
{
    Json out = Json::object();
    out["id"] = id.toStdString();
    out["title"] = title.toStdString();
    out["artist"] = artist.toStdString();
    out["coverUrl"] = orNull(coverUrl);
    out["duration"] = duration ? Json(*duration) : Json(nullptr);
    out["genre"] = orNull(genre);
    out["path"] = path.toStdString();
    out["bytes"] = bytes;
    out["savedAt"] = offline_time::format(savedAt).toStdString();
    out["owners"] = stringArray(owners);
    return out;
}

OfflineTrack OfflineTrack::fromJson(const nlohmann::ordered_json &object)
{
    requireObject(object);
    OfflineTrack track;
    track.id = requiredString(object, "id");
    track.title = optionalString(object, "title").value_or(QStringLiteral("Трек"));
    track.artist = optionalString(object, "artist").value_or(QStringLiteral("Amber Drift"));
    track.coverUrl = optionalString(object, "coverUrl");
    track.duration = optionalWhole<int>(object, "duration");
    track.genre = optionalString(object, "genre");
    track.path = requiredString(object, "path");
    track.bytes = optionalWhole<qint64>(object, "bytes").value_or(0);
    track.savedAt = savedAtOf(object);
    // Duplicates go because owners act as a set: with ["a","a"], removing one "a" would leave a
    // claim behind. The first occurrence keeps its place.
    auto owners = optionalStrings(object, "owners").value_or(QStringList{singleOwner()});
    owners.removeDuplicates();
    // A stored file always has an owner; an empty list would leave it unremovable by owner.
    track.owners = owners.isEmpty() ? QStringList{singleOwner()} : owners;
    return track;
}

nlohmann::ordered_json OfflinePlaylist::toJson() const
{
    Json out = Json::object();
    out["id"] = id.toStdString();
    out["name"] = name.toStdString();
    out["coverUrl"] = orNull(coverUrl);
    out["trackIds"] = stringArray(trackIds);
    out["savedAt"] = offline_time::format(savedAt).toStdString();
    return out;
}

// Only the id is required. Unlike a track's owners, trackIds keeps its order, its duplicates and
// even an empty list.
OfflinePlaylist OfflinePlaylist::fromJson(const nlohmann::ordered_json &object)
{
    requireObject(object);
    OfflinePlaylist playlist;
    playlist.id = requiredString(object, "id");
    playlist.name = optionalString(object, "name").value_or(QStringLiteral("Подборка"));
    playlist.coverUrl = optionalString(object, "coverUrl");
    playlist.trackIds = optionalStrings(object, "trackIds").value_or(QStringList{});
    playlist.savedAt = savedAtOf(object);
    return playlist;
}

} // namespace orvanta

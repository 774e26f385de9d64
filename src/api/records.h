/*
 * Turns catalogue JSON into plain values: data enters through each record's static fromJson, and
 * QML reads the records that carry Q_GADGET through their properties. Fields that may have no
 * value are std::optional in C++, while the property getters flatten them to an empty string or
 * -1. The list template converts a JSON array by calling the element type's fromJson for one
 * element after another. A list that breaks the reading rules surfaces as RecordError.
 */
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>

namespace orvanta {

// A catalogue answer broke a reading rule (a required key missing, a value of the wrong type).
class RecordError : public std::runtime_error
{
public:
    explicit RecordError(const std::string &what)
        : std::runtime_error(what)
    {
    }
};

// One playable track.
struct Track
{
    // Q_GADGET ends by switching access to private, so the public label before the fields is
    // needed for other C++ code to reach them.
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString artist MEMBER artist CONSTANT)
    Q_PROPERTY(QString coverUrl READ coverUrlText CONSTANT)
    Q_PROPERTY(QString streamUrl MEMBER streamUrl CONSTANT)
    Q_PROPERTY(int duration READ durationOrMinus CONSTANT) // -1 when unknown
    Q_PROPERTY(QString genre READ genreText CONSTANT)

public:
    QString id;
    QString title;
    QString artist;
    std::optional<QString> coverUrl;
    QString streamUrl;
    std::optional<int> duration; // whole seconds
    std::optional<QString> genre;

    static Track fromJson(const nlohmann::json &object);

    QString coverUrlText() const { return coverUrl.value_or(QString()); }
    QString genreText() const { return genre.value_or(QString()); }
    // A stored length of 0 stays 0, so a reader can tell it from an unknown one.
    int durationOrMinus() const { return duration.value_or(-1); }
};

// One collection, the user's own or a curated one.
struct Playlist
{
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(QString coverUrl READ coverUrlText CONSTANT)
    Q_PROPERTY(int trackCount MEMBER trackCount CONSTANT)
    Q_PROPERTY(bool isOwn MEMBER isOwn CONSTANT)
    Q_PROPERTY(QString category READ categoryText CONSTANT)
    Q_PROPERTY(bool isVenue READ isVenue CONSTANT)

public:
    QString id;
    QString name;
    std::optional<QString> coverUrl;
    int trackCount = 0;
    bool isOwn = false;
    std::optional<QString> category;

    static Playlist fromJson(const nlohmann::json &object);

    // An absent category compares unequal and gives false. The match is exact, so "Venue" does not
    // count.
    bool isVenue() const { return category == QStringLiteral("venue"); }
    QString coverUrlText() const { return coverUrl.value_or(QString()); }
    QString categoryText() const { return category.value_or(QString()); }
};

// One genre shown on the home page.
struct Genre
{
    Q_GADGET
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(int trackCount MEMBER trackCount CONSTANT)
    Q_PROPERTY(QString coverUrl READ coverUrlText CONSTANT)

public:
    QString name;
    int trackCount = 0;
    std::optional<QString> coverUrl;

    static Genre fromJson(const nlohmann::json &object);

    QString coverUrlText() const { return coverUrl.value_or(QString()); }
};

// Not a gadget, unlike the records in its lists, so QML cannot read these members as properties.
struct HomeData
{
    QList<Playlist> myPlaylists;
    QList<Playlist> curated;
    QList<Genre> genres;
    QList<Track> popular;
    QList<Track> recent;

    static HomeData fromJson(const nlohmann::json &object);
};

struct SearchResult
{
    QList<Track> tracks;
    QList<Playlist> playlists;

    static SearchResult fromJson(const nlohmann::json &object);
    bool isEmpty() const { return tracks.isEmpty() && playlists.isEmpty(); }
};

struct PlaylistDetail
{
    QString name;
    QList<Track> tracks;

    static PlaylistDetail fromJson(const nlohmann::json &object);
};

// Reading helpers shared by the records and the endpoint results.
namespace json_read {
// Optional forgives only an absent or null key; a value of another type, such as a string, throws
// under either choice.
enum class Presence { Required, Optional };
// The list under `key` read element by element; absent or null gives an empty list only when
// the key is optional.
template<typename T>
QList<T> list(const nlohmann::json &object, const char *key, Presence presence)
{
    // On a value that is not an object, find gives end(), so that case is handled like an absent
    // key.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        if (presence == Presence::Optional)
            return {};
        throw RecordError(std::string("missing list \"") + key + '"');
    }
    if (!it->is_array())
        throw RecordError(std::string("\"") + key + "\" is not a list");
    QList<T> out;
    out.reserve(static_cast<qsizetype>(it->size()));
    // An exception from one element leaves the function before the return, so the caller gets the
    // whole list or none: if the second of three elements throws, the third is never read.
    for (const auto &element : *it)
        out.append(T::fromJson(element));
    return out;
}
} // namespace json_read

} // namespace orvanta

// The macro specialises a Qt template, so it has to stand outside namespace orvanta and use the
// full type name.
Q_DECLARE_METATYPE(orvanta::Track)
Q_DECLARE_METATYPE(orvanta::Playlist)
Q_DECLARE_METATYPE(orvanta::Genre)

#pragma once

#include "api/records.h"
#include "offline/ordered_map.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

namespace orvanta {

// The owner token of a track downloaded on its own; every other owner is a playlist id.
inline QString singleOwner()
{
    return QStringLiteral("~single");
}

// One stored track of the offline index.
struct OfflineTrack
{
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString artist MEMBER artist CONSTANT)
    Q_PROPERTY(QString coverUrl READ coverUrlText CONSTANT)
    Q_PROPERTY(int duration READ durationOrMinus CONSTANT) // -1 when unknown
    Q_PROPERTY(QString genre READ genreText CONSTANT)
    Q_PROPERTY(QString path MEMBER path CONSTANT)
    Q_PROPERTY(qint64 bytes MEMBER bytes CONSTANT)
    Q_PROPERTY(QDateTime savedAt MEMBER savedAt CONSTANT)
    Q_PROPERTY(QStringList owners MEMBER owners CONSTANT)

public:
    QString id;
    QString title;
    QString artist;
    std::optional<QString> coverUrl;
    std::optional<int> duration; // whole seconds
    std::optional<QString> genre;
    QString path; // the stored audio file
    qint64 bytes = 0;
    QDateTime savedAt;
    QStringList owners; // a set in insertion order, never empty once published

    OfflineTrack withOwners(QStringList newOwners) const;
    // The catalogue track, with the stream address rebuilt from the service origin.
    Track toTrack() const;
    nlohmann::ordered_json toJson() const;
    // Throws RecordError when a required member is missing or a member has the wrong type.
    static OfflineTrack fromJson(const nlohmann::ordered_json &object);

    QString coverUrlText() const { return coverUrl.value_or(QString()); }
    QString genreText() const { return genre.value_or(QString()); }
    int durationOrMinus() const { return duration.value_or(-1); }
};

// A playlist downloaded as a whole.
struct OfflinePlaylist
{
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(QString coverUrl READ coverUrlText CONSTANT)
    Q_PROPERTY(QStringList trackIds MEMBER trackIds CONSTANT)
    Q_PROPERTY(QDateTime savedAt MEMBER savedAt CONSTANT)

public:
    QString id;
    QString name;
    std::optional<QString> coverUrl;
    QStringList trackIds; // in playlist order
    QDateTime savedAt;

    nlohmann::ordered_json toJson() const;
    static OfflinePlaylist fromJson(const nlohmann::ordered_json &object);

    QString coverUrlText() const { return coverUrl.value_or(QString()); }
};

using OfflineTrackMap = OrderedMap<OfflineTrack>;
using OfflinePlaylistMap = OrderedMap<OfflinePlaylist>;
using ProgressMap = OrderedMap<double>;

namespace offline_time {
// Local date-time as ISO 8601 with milliseconds and no zone designator.
QString format(const QDateTime &moment);
// Lenient ISO 8601 reading (other builds write microseconds, a space or a zone); anything
// unreadable, or outside the years format() can write, gives the current time.
QDateTime parseOrNow(const QString &text);
} // namespace offline_time

} // namespace orvanta

Q_DECLARE_METATYPE(orvanta::OfflineTrack)
Q_DECLARE_METATYPE(orvanta::OfflinePlaylist)

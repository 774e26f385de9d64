#pragma once

#include "offline/offline_records.h"
#include "services/root_bridge.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

namespace orvanta {

// One row of a list of stored music: a saved playlist, the heading over the single tracks, or
// a stored track, with its texts ready to show.
struct StoredEntry
{
    Q_GADGET
    Q_PROPERTY(QString kind MEMBER kind CONSTANT) // "playlist", "heading" or "track"
    Q_PROPERTY(QString itemId MEMBER id CONSTANT) // the playlist or track id
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString subtitle MEMBER subtitle CONSTANT)
    Q_PROPERTY(QString coverUrl MEMBER coverUrl CONSTANT)

public:
    QString kind;
    QString id;
    QString title;
    QString subtitle;
    QString coverUrl;

    QString key() const { return kind + QLatin1Char(':') + id; }

    // A stored track's row: "Трек" when it has no title; the artist and the file's size below.
    static StoredEntry ofTrack(const OfflineTrack &track);
};

// What the screens of stored music share.
namespace stored {
// Queues the stored tracks from `startIndex` and plays them; nothing for an empty list or a
// position outside it. The player picks each stored copy by its id.
QCoro::Task<void> play(QList<OfflineTrack> tracks, int startIndex);
// "3 трека"
QString countText(qint64 count);
// The track id of the player's current item; empty when nothing is queued.
QString currentTrackId();
// Whether a saved playlist (one of `saved`) owns the stored track.
bool inSavedPlaylist(const OfflineTrack &track, const OfflinePlaylistMap &saved);
// The question asked before a playlist's stored copies are removed.
QCoro::Task<RootBridge::Answer> confirmPlaylistRemoval(const QString &name);
} // namespace stored

} // namespace orvanta

Q_DECLARE_METATYPE(orvanta::StoredEntry)

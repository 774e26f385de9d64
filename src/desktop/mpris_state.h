#pragma once

#include "player/player_types.h"

#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <optional>

namespace orvanta {

class OrvantaPlayer;

// The player as the MPRIS Player interface sees it: its property values, the controls mapped
// onto the player's operations, and the two notifications the interface has. Knows nothing of
// the bus, so it is tested without one.
class MprisPlayerState : public QObject
{
    Q_OBJECT
public:
    // Calls `done` with a local file: address of the cover at `cover`, or an empty one; never
    // after `context` is gone.
    using ArtLookup = std::function<void(const QUrl &cover, QObject *context,
                                         std::function<void(const QUrl &file)> done)>;

    explicit MprisPlayerState(OrvantaPlayer &player, ArtLookup art = {}, QObject *parent = nullptr);

    // Every property of the interface but Position, keyed by its interface name.
    QVariantMap properties() const { return m_published; }
    qint64 positionUs() const;

    void play();
    void pause();
    void playPause();
    void stop();
    void next();
    void previous();
    // Relative to the position; past the end it moves to the next track.
    void seek(qint64 offsetUs);
    // Ignored when `track` is no longer the current one or the position lies outside it.
    void setPosition(const QDBusObjectPath &track, qint64 positionUs);
    void setVolume(double volume);
    void setLoopStatus(const QString &status);
    void setShuffle(bool on);

    // The object path standing for a track id: any id gives a valid, distinct path.
    static QDBusObjectPath trackPath(const QString &trackId);
    static QString playbackStatus(const PlayerStatus &status, bool hasItem);
    static QVariantMap metadata(const std::optional<QueueItem> &item, const QUrl &art);

Q_SIGNALS:
    // The properties whose values changed, with their new values; never for the position alone.
    void propertiesChanged(const QVariantMap &changed);
    // The position jumped: a seek, or the track started over.
    void seeked(qint64 positionUs);

private:
    QVariantMap collect() const;
    void schedulePublish();
    void publish();
    void onCurrentItem();
    void watchPosition();
    // Takes the position now as the point later updates are measured from.
    void anchorPosition();
    QString itemKey() const;

    OrvantaPlayer &m_player;
    ArtLookup m_art;
    QVariantMap m_published;
    bool m_publishScheduled = false;
    QUrl m_cover; // the current item's cover address
    QUrl m_artFile;
    QPointer<QObject> m_artRequest; // drops the answer of a lookup for an earlier item

    // Where the position stood at the last update, and whether it was moving then.
    std::chrono::milliseconds m_anchor{0};
    QElapsedTimer m_anchorClock;
    bool m_anchorMoving = false;
    QString m_anchorItem;
};

} // namespace orvanta

#pragma once

#include "api/records.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

namespace orvanta {

// The published form of one queued track.
struct QueueItem
{
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString album MEMBER album CONSTANT)
    Q_PROPERTY(QString artist MEMBER artist CONSTANT)
    Q_PROPERTY(int duration READ durationOrMinus CONSTANT) // seconds; -1 when unknown
    Q_PROPERTY(QString coverUrl READ coverUrlText CONSTANT)
    Q_PROPERTY(QString trackId MEMBER trackId CONSTANT)

public:
    QString id; // the stream address; equal for two entries of the same track
    QString title;
    QString album; // the genre, or "Orvanta"
    QString artist;
    std::optional<int> duration;
    std::optional<QString> coverUrl;
    QString trackId; // the catalogue id

    static QueueItem fromTrack(const Track &track);

    int durationOrMinus() const { return duration.value_or(-1); }
    QString coverUrlText() const { return coverUrl.value_or(QString()); }
    bool operator==(const QueueItem &) const = default;
};

// The published playback status.
struct PlayerStatus
{
    Q_GADGET
    Q_PROPERTY(bool playing MEMBER playing CONSTANT)
    Q_PROPERTY(Phase phase MEMBER phase CONSTANT)
    Q_PROPERTY(int positionMs READ positionMs CONSTANT)
    Q_PROPERTY(int bufferedPositionMs READ bufferedPositionMs CONSTANT)
    Q_PROPERTY(double speed MEMBER speed CONSTANT)
    Q_PROPERTY(int queueIndex READ queueIndexOrMinus CONSTANT) // -1 when none
    Q_PROPERTY(ShuffleMode shuffleMode MEMBER shuffleMode CONSTANT)
    Q_PROPERTY(RepeatMode repeatMode MEMBER repeatMode CONSTANT)
    Q_PROPERTY(QString error MEMBER error CONSTANT)

public:
    enum class Phase { Idle, Loading, Buffering, Ready, Completed };
    Q_ENUM(Phase)
    enum class ShuffleMode { None, All };
    Q_ENUM(ShuffleMode)
    enum class RepeatMode { None, One, All };
    Q_ENUM(RepeatMode)

    bool playing = false;
    Phase phase = Phase::Idle;
    std::chrono::milliseconds position{0};
    std::chrono::milliseconds bufferedPosition{0};
    double speed = 1.0;
    std::optional<int> queueIndex;
    ShuffleMode shuffleMode = ShuffleMode::None;
    RepeatMode repeatMode = RepeatMode::None;
    // Why the primary last stopped by itself; empty once it loads or plays again.
    QString error;

    int positionMs() const { return static_cast<int>(position.count()); }
    int bufferedPositionMs() const { return static_cast<int>(bufferedPosition.count()); }
    int queueIndexOrMinus() const { return queueIndex.value_or(-1); }
    bool operator==(const PlayerStatus &) const = default;
};

// How a queue change goes: the service's plan when it starts within `planWindow`, else an
// equal-power fade of `fade` from the moment of the change.
struct ChangeStyle
{
    std::chrono::milliseconds planWindow{30000};
    std::chrono::milliseconds fade{6000};
};

} // namespace orvanta

Q_DECLARE_METATYPE(orvanta::QueueItem)
Q_DECLARE_METATYPE(orvanta::PlayerStatus)

#pragma once

#include "audio/audio_types.h"
#include "audio/sources/audio_source.h"

#include <QList>
#include <QObject>

#include <chrono>
#include <optional>

namespace orvanta::audio {

// One audio engine instance as the player sees it: a list of sources played in order (or in a
// shuffle order) with a loop mode, volume, speed, seeking, and state notifications.
//
// All methods belong to the thread that created the instance (the user interface thread) and
// return at once; the work happens on the instance's own threads, and its outcome arrives as
// signals on the creating thread. Failures of a source are reported as a playback event with an
// error message, after which the instance is idle and can be loaded or played again.
class PlaybackEngine : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~PlaybackEngine() override = default;

    // Replaces whatever was loaded: position zero on `startIndex`, a new random shuffle order
    // that begins with it. Playing goes on with the new list if the instance was playing.
    virtual void load(const QList<AudioSource> &sources, int startIndex) = 0;
    // A list of one source, starting at `position`.
    virtual void loadOne(const AudioSource &source, std::chrono::milliseconds position) = 0;
    // Requests playback; returns once requested. After a stop or an error it reopens the
    // current item at the kept position.
    virtual void play() = 0;
    virtual void pause() = 0;
    // Stops decoding and goes idle; the list, current item and position are kept.
    virtual void stop() = 0;
    // Moves within the current item, or to item `index` when given.
    virtual void seek(std::chrono::milliseconds position, std::optional<int> index = {}) = 0;
    // Moves to the next / previous item in play order at position zero; nothing without one.
    virtual void seekToNext() = 0;
    virtual void seekToPrevious() = 0;
    // Draws a fresh shuffle order that begins with the current item.
    virtual void shuffle() = 0;
    virtual void setShuffleModeEnabled(bool enabled) = 0;
    virtual void setLoopMode(LoopMode mode) = 0;
    // Linear gain, 0.0 (silent) to 1.0 (full).
    virtual void setVolume(double volume) = 0;
    // Playback rate with the pitch kept, 1.0 normal.
    virtual void setSpeed(double speed) = 0;
    // Opens the current item again where it is and wakes the output: for playback that stands
    // still with nothing to explain it (a source or an output that hangs without failing).
    virtual void recover() = 0;

    virtual bool playing() const = 0;
    virtual ProcessingState processingState() const = 0;
    virtual std::optional<int> currentIndex() const = 0;
    virtual int sourceCount() const = 0;
    virtual std::chrono::milliseconds position() const = 0;
    virtual std::chrono::milliseconds bufferedPosition() const = 0;
    virtual std::optional<std::chrono::milliseconds> duration() const = 0;
    virtual double volume() const = 0;
    virtual double speed() const = 0;
    virtual LoopMode loopMode() const = 0;
    virtual bool shuffleModeEnabled() const = 0;
    virtual QList<int> shuffleIndices() const = 0;
    // The items seekToNext / seekToPrevious would move to.
    virtual std::optional<int> nextIndex() const = 0;
    virtual std::optional<int> previousIndex() const = 0;

Q_SIGNALS:
    // Every change of state, index, duration, buffered position or playing flag, and every error.
    void playbackEvent(const orvanta::audio::PlaybackEvent &event);
    void playingChanged(bool playing);
    void processingStateChanged(orvanta::audio::ProcessingState state);
    void currentIndexChanged(std::optional<int> index);
    // At least four times a second while playing, and after seeks.
    void positionChanged(std::chrono::milliseconds position);
    void bufferedPositionChanged(std::chrono::milliseconds position);
    void durationChanged(std::optional<std::chrono::milliseconds> duration);
    void volumeChanged(double volume);
    void speedChanged(double speed);
    void loopModeChanged(orvanta::audio::LoopMode mode);
    void shuffleModeEnabledChanged(bool enabled);
};

} // namespace orvanta::audio

#pragma once

#include "audio/play_order.h"
#include "audio/playback_engine.h"

#include <QSet>
#include <QStringList>

// An engine instance without audio: it records every call, follows the real play-order rules,
// lets the test drive its position, duration and state, and signals what the real engine
// signals, in the same order (a failure and a stop: playing off, idle, then the event).
class FakeEngine final : public orvanta::audio::PlaybackEngine
{
    Q_OBJECT
public:
    using ms = std::chrono::milliseconds;
    using State = orvanta::audio::ProcessingState;

    QStringList calls;
    QList<orvanta::audio::AudioSource> sources;
    QList<double> volumes;  // every setVolume, in order
    QString failNextLoad;   // error message for the next load
    QSet<int> failingItems; // items that fail with "HTTP 404" whenever they are opened
    bool autoReady = true;  // a load reaches Ready on the next turn of the event loop

    void load(const QList<orvanta::audio::AudioSource> &list, int startIndex) override;
    void loadOne(const orvanta::audio::AudioSource &source, ms position) override;
    void play() override;
    void pause() override
    {
        calls << "pause";
        setPlayingFlag(false);
    }
    void stop() override;
    void seek(ms position, std::optional<int> index = {}) override;
    void seekToNext() override { move(m_order.nextIndex(), "next"); }
    void seekToPrevious() override { move(m_order.previousIndex(), "previous"); }
    void shuffle() override
    {
        calls << "shuffle";
        m_order.shuffle();
    }
    void setShuffleModeEnabled(bool enabled) override
    {
        calls << QStringLiteral("shuffleMode %1").arg(enabled);
        m_order.setShuffleEnabled(enabled);
    }
    void setLoopMode(orvanta::audio::LoopMode mode) override
    {
        calls << QStringLiteral("loop %1").arg(int(mode));
        m_order.setLoopMode(mode);
    }
    void setVolume(double volume) override
    {
        m_volume = volume;
        volumes << volume;
    }
    void setSpeed(double speed) override;
    void recover() override { calls << "recover"; }

    bool playing() const override { return m_playing; }
    State processingState() const override { return m_state; }
    std::optional<int> currentIndex() const override { return m_order.current(); }
    int sourceCount() const override { return m_order.count(); }
    ms position() const override { return m_position; }
    ms bufferedPosition() const override { return m_position; }
    std::optional<ms> duration() const override { return m_duration; }
    double volume() const override { return m_volume; }
    double speed() const override { return m_speed; }
    orvanta::audio::LoopMode loopMode() const override { return m_order.loopMode(); }
    bool shuffleModeEnabled() const override { return m_order.shuffleEnabled(); }
    QList<int> shuffleIndices() const override
    {
        return QList<int>(m_order.shuffleOrder().begin(), m_order.shuffleOrder().end());
    }
    std::optional<int> nextIndex() const override { return m_order.nextIndex(); }
    std::optional<int> previousIndex() const override { return m_order.previousIndex(); }

    // Test drivers.
    void setDuration(ms duration)
    {
        m_duration = duration;
        Q_EMIT durationChanged(duration);
    }
    void setPositionSilently(ms position) { m_position = position; }
    void reachPosition(ms position)
    {
        m_position = position;
        Q_EMIT positionChanged(position);
    }
    void advanceTo(int index);
    // The current item fails, as a decoding or network error does.
    void fail(const QString &message);
    void setState(State state);

private:
    void startLoading(ms position);
    void move(std::optional<int> index, const char *name);
    void setPlayingFlag(bool playing);
    // Like the real engine's setters: a signal only when the value changes.
    void changePlaying(bool playing);
    void changeState(State state);
    void emitEvent(const QString &error = {});

    orvanta::audio::PlayOrder m_order{42};
    bool m_playing = false;
    State m_state = State::Idle;
    ms m_position{0};
    std::optional<ms> m_duration;
    double m_volume = 1.0;
    double m_speed = 1.0;
};

/*
 * Turns playback commands into changes of plain fields and a play order, then reports them through
 * signals, so a player built on it runs with no sound and no clock. Opening an item passes through
 * startLoading, which announces Loading at once and leaves Ready or a failure to a later turn of
 * the event loop. A test can hold that outcome back with autoReady and settle it itself through
 * setState or fail. Events are snapshots of the fields, so a method must assign the fields before
 * it emits.
 */
#pragma once

#include "audio/play_order.h"
#include "audio/playback_engine.h"

#include <QStringList>
#include <QTimer>

// An engine instance without audio: it records every call, follows the real play-order rules,
// and lets the test drive its position, duration and state.
class FakeEngine final : public orvanta::audio::PlaybackEngine
{
    Q_OBJECT
public:
    using ms = std::chrono::milliseconds;
    using State = orvanta::audio::ProcessingState;

    // Tests compare these entries literally, so wording and argument order matter: seek(2650ms, 1)
    // is logged as "seek 2650 @1". Volume changes are not logged here.
    QStringList calls;
    QList<orvanta::audio::AudioSource> sources;
    QList<double> volumes; // every setVolume, in order
    // Works once: the next opening takes the message and clears it, even when autoReady is off.
    // Empty means the load succeeds.
    QString failNextLoad;  // error message for the next load
    bool autoReady = true; // a load reaches Ready on the next turn of the event loop

    void load(const QList<orvanta::audio::AudioSource> &list, int startIndex) override
    {
        calls << QStringLiteral("load %1 @%2").arg(list.size()).arg(startIndex);
        sources = list;
        m_order.reset(static_cast<int>(list.size()), startIndex);
        startLoading(ms(0));
        // Sent after the Loading signals, but the order was reset before them, so their event
        // already carries the new index.
        Q_EMIT currentIndexChanged(m_order.current());
    }
    void loadOne(const orvanta::audio::AudioSource &source, ms position) override
    {
        calls << QStringLiteral("loadOne %1 @%2").arg(source.url.toString()).arg(position.count());
        sources = {source};
        m_order.reset(1, 0);
        startLoading(position);
    }
    void play() override { calls << "play"; setPlayingFlag(true); }
    void pause() override { calls << "pause"; setPlayingFlag(false); }
    void stop() override
    {
        calls << "stop";
        // Cleared before setState, so a listener that reads playing() from its signals sees false.
        // No playingChanged is emitted on this path.
        m_playing = false;
        setState(State::Idle);
    }
    void seek(ms position, std::optional<int> index = {}) override
    {
        calls << (index ? QStringLiteral("seek %1 @%2").arg(position.count()).arg(*index)
                        : QStringLiteral("seek %1").arg(position.count()));
        // An index equal to the current one counts as a plain seek: with item 0 current,
        // seek(5000ms, 0) moves the position and never passes through Loading.
        if (index && index != m_order.current()) {
            // Another item is opened, as the real engine does: Loading, then Ready.
            m_order.setCurrent(*index);
            Q_EMIT currentIndexChanged(m_order.current());
            startLoading(position);
            return;
        }
        m_position = position;
        emitEvent();
    }
    void seekToNext() override { move(m_order.nextIndex(), "next"); }
    void seekToPrevious() override { move(m_order.previousIndex(), "previous"); }
    void shuffle() override { calls << "shuffle"; m_order.shuffle(); }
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
    void setVolume(double volume) override { m_volume = volume; volumes << volume; }
    void setSpeed(double speed) override { calls << QStringLiteral("speed %1").arg(speed); m_speed = speed; }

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
    void setDuration(ms duration) { m_duration = duration; Q_EMIT durationChanged(duration); }
    // For code that polls position(): the new value is there to read, but no listener is woken.
    void setPositionSilently(ms position) { m_position = position; }
    void reachPosition(ms position)
    {
        m_position = position;
        Q_EMIT positionChanged(position);
    }
    // Models the engine moving on by itself, so nothing is logged in calls and the processing
    // state stays as it was.
    void advanceTo(int index)
    {
        m_order.setCurrent(index);
        m_position = ms(0);
        Q_EMIT currentIndexChanged(index);
        emitEvent();
    }
    void fail(const QString &message)
    {
        // Only the event's errorMessage tells listeners of the failure; neither playingChanged nor
        // processingStateChanged is emitted.
        m_playing = false;
        m_state = State::Idle;
        orvanta::audio::PlaybackEvent event;
        event.errorMessage = message;
        event.currentIndex = m_order.current();
        Q_EMIT playbackEvent(event);
    }
    void setState(State state)
    {
        m_state = state;
        Q_EMIT processingStateChanged(state);
        emitEvent();
    }

private:
    void startLoading(ms position)
    {
        m_position = position;
        setState(State::Loading);
        // Taken now and captured by the timer, so the message belongs to this load and not to one
        // started before the timer fires.
        const QString failure = std::exchange(failNextLoad, QString());
        if (!autoReady)
            return;
        // Even a zero delay waits for the event loop, so the caller returns while the state is
        // still Loading. Passing this as context drops the callback if the engine is destroyed
        // first.
        QTimer::singleShot(0, this, [this, failure] {
            // A stop() or a setState() made in the meantime wins: the engine stays Idle, say,
            // instead of jumping to Ready.
            if (m_state != State::Loading)
                return;
            if (failure.isEmpty())
                setState(State::Ready);
            else
                fail(failure);
        });
    }
    void move(std::optional<int> index, const char *name)
    {
        calls << QString::fromLatin1(name);
        // At the end of the order the request is still logged, but nothing changes and no signal
        // is sent.
        if (!index)
            return;
        m_order.setCurrent(*index);
        m_position = ms(0);
        Q_EMIT currentIndexChanged(index);
        emitEvent();
    }
    void setPlayingFlag(bool playing)
    {
        // A repeated play() sends no second playingChanged, though it is logged and still emits an
        // event.
        if (m_playing != playing) {
            m_playing = playing;
            Q_EMIT playingChanged(playing);
        }
        emitEvent();
    }
    void emitEvent()
    {
        orvanta::audio::PlaybackEvent event;
        event.processingState = m_state;
        event.currentIndex = m_order.current();
        event.position = m_position;
        event.duration = m_duration;
        Q_EMIT playbackEvent(event);
    }

    orvanta::audio::PlayOrder m_order{42};
    bool m_playing = false;
    State m_state = State::Idle;
    ms m_position{0};
    // Empty until setDuration; a load does not clear it, so the value carries over to the next
    // item.
    std::optional<ms> m_duration;
    double m_volume = 1.0;
    double m_speed = 1.0;
};

/*
 * Plays the part of an audio engine using state alone: calls are logged as text, the play order
 * picks the item, and signals report the changes. Opening an item goes through startLoading, which
 * enters Loading at once and reaches Ready or a failure on a later turn of the event loop, so a
 * test has to let the loop run before it sees the outcome.
 */
#include "fake_engine.h"

#include <QTimer>

#include <utility>

using orvanta::audio::AudioSource;
using orvanta::audio::PlaybackEvent;

void FakeEngine::load(const QList<AudioSource> &list, int startIndex)
{
    calls << QStringLiteral("load %1 @%2").arg(list.size()).arg(startIndex);
    sources = list;
    // The order is reset before startLoading, which looks up the current item in failingItems.
    // Listeners hear of Loading first and of the index after it.
    m_order.reset(static_cast<int>(list.size()), startIndex);
    startLoading(ms(0));
    Q_EMIT currentIndexChanged(m_order.current());
}

void FakeEngine::loadOne(const AudioSource &source, ms position)
{
    calls << QStringLiteral("loadOne %1 @%2").arg(source.url.toString()).arg(position.count());
    sources = {source};
    m_order.reset(1, 0);
    startLoading(position);
}

void FakeEngine::stop()
{
    calls << "stop";
    changePlaying(false);
    changeState(State::Idle);
    emitEvent();
}

void FakeEngine::seek(ms position, std::optional<int> index)
{
    calls << (index ? QStringLiteral("seek %1 @%2").arg(position.count()).arg(*index)
                    : QStringLiteral("seek %1").arg(position.count()));
    // For example, seek(5000, 2) while item 0 is Ready logs "seek 5000 @2", signals index 2 and
    // goes through Loading at 5000 ms. In Idle only the index and position change, and play()
    // later opens the item there.
    if (index && index != m_order.current() && m_state != State::Idle) {
        // Another item is opened, as the real engine does: Loading, then Ready.
        m_order.setCurrent(*index);
        Q_EMIT currentIndexChanged(m_order.current());
        startLoading(position);
        return;
    }
    if (index && index != m_order.current()) {
        // Stopped or failed: the real engine opens the item at the next play.
        m_order.setCurrent(*index);
        Q_EMIT currentIndexChanged(m_order.current());
    }
    m_position = position;
    emitEvent();
}

void FakeEngine::setSpeed(double speed)
{
    calls << QStringLiteral("speed %1").arg(speed);
    if (speed == m_speed)
        return;
    m_speed = speed;
    // As the real engine: audio already decoded has the old speed, so an open item is decoded
    // (and fetched) again from where it is.
    if (!sources.isEmpty() && m_state != State::Idle && m_state != State::Completed) {
        calls << "reopen";
        startLoading(m_position);
    }
}

void FakeEngine::advanceTo(int index)
{
    m_order.setCurrent(index);
    m_position = ms(0);
    Q_EMIT currentIndexChanged(index);
    emitEvent();
}

void FakeEngine::fail(const QString &message)
{
    changePlaying(false);
    changeState(State::Idle);
    emitEvent(message);
}

void FakeEngine::setState(State state)
{
    changeState(state);
    emitEvent();
}

void FakeEngine::play()
{
    calls << "play";
    // Read before setPlayingFlag, whose signals can run slots that change the state.
    const bool reopen = m_state == State::Idle && !sources.isEmpty();
    setPlayingFlag(true);
    // As the real engine: a stopped or failed item is opened again where it was.
    if (reopen)
        startLoading(m_position);
}

void FakeEngine::startLoading(ms position)
{
    m_position = position;
    setState(State::Loading);
    // The message is used up by this load, even when failingItems replaces it with "HTTP 404".
    QString failure = std::exchange(failNextLoad, QString());
    if (m_order.current() && failingItems.contains(*m_order.current()))
        failure = QStringLiteral("HTTP 404");
    // Without autoReady the engine stays in Loading until the test calls setState or fail.
    if (!autoReady)
        return;
    QTimer::singleShot(0, this, [this, failure] {
        // A stop() made before the timer fires has set Idle, and the outdated load must not turn
        // that into Ready.
        if (m_state != State::Loading)
            return;
        if (failure.isEmpty())
            setState(State::Ready);
        else
            fail(failure);
    });
}

// At the end of the order there is no index: the call is logged and nothing else happens.
// Otherwise the item changes at position 0 with the state kept, without the Loading step that a
// seek to another item takes.
void FakeEngine::move(std::optional<int> index, const char *name)
{
    calls << QString::fromLatin1(name);
    if (!index)
        return;
    m_order.setCurrent(*index);
    m_position = ms(0);
    Q_EMIT currentIndexChanged(index);
    emitEvent();
}

// The event goes out even when the flag already had this value, while playingChanged does not.
void FakeEngine::setPlayingFlag(bool playing)
{
    changePlaying(playing);
    emitEvent();
}

void FakeEngine::changePlaying(bool playing)
{
    if (m_playing == playing)
        return;
    m_playing = playing;
    Q_EMIT playingChanged(playing);
}

void FakeEngine::changeState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT processingStateChanged(state);
}

void FakeEngine::emitEvent(const QString &error)
{
    PlaybackEvent event;
    event.processingState = m_state;
    event.currentIndex = m_order.current();
    event.position = m_position;
    event.bufferedPosition = m_position;
    event.duration = m_duration;
    event.errorMessage = error;
    Q_EMIT playbackEvent(event);
}

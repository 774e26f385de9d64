/*
 * Plays a list of sources by steering a decoder that fills a mixer channel, and reports what the
 * mixer has really reached. Each open, seek, speed change or recovery starts a chain under a new
 * serial; the channel is flushed to that serial, and results with a lower one are ignored. Decoder
 * callbacks are queued to this object's thread, while a timer running during playback drains the
 * channel's events and reads its play point. The setters signal a change only when the value
 * differs, and emitEvent() then sends a snapshot of the whole state.
 */
#include "audio/ffmpeg_playback_engine.h"

#include "audio/audio_log.h"
#include "audio/decode/decoder.h"
#include "audio/mix/audio_mixer.h"
#include "audio/mix/mixer_channel.h"
#include "audio/output/audio_device.h"
#include "audio/sources/network_loop.h"

#include <algorithm>
#include <cmath>

namespace orvanta::audio {

namespace {

using std::chrono::milliseconds;

constexpr int kTickMs = 100;
// A real-time output that renders nothing for this long shows as buffering.
constexpr std::int64_t kOutputStallMs = 500;

// Cuts off the fraction: 1,999 µs gives 1 ms.
milliseconds toMs(std::int64_t us)
{
    return milliseconds(us / 1000);
}

} // namespace

// A requested buffer shorter than a tenth of a second is raised to that length.
FfmpegPlaybackEngine::FfmpegPlaybackEngine(AudioDevice &device, EngineOptions options,
                                           QObject *parent)
    : PlaybackEngine(parent)
    , m_device(device)
    , m_options(options)
    , m_channel(std::make_shared<MixerChannel>(std::max(options.bufferFrames, kSampleRate / 10)))
    , m_network(std::make_shared<NetworkLoop>())
{
    m_channel->setGain(1.0f);
    if (!m_device.mixer().attach(m_channel))
        qCWarning(lcAudio) << "mixer has no free channel; this instance stays silent";

    // The callbacks post to this object's thread instead of touching members where they are
    // called. By the time a posted call runs, another chain may have begun, so the serial travels
    // with it and the handler compares it with m_serial.
    DecoderCallbacks callbacks;
    callbacks.opened = [this](std::uint32_t serial, int, std::int64_t durationUs) {
        QMetaObject::invokeMethod(
            this, [this, serial, durationUs] { onOpened(serial, durationUs); },
            Qt::QueuedConnection);
    };
    callbacks.primed = [this](std::uint32_t serial) {
        QMetaObject::invokeMethod(
            this, [this, serial] { onPrimed(serial); }, Qt::QueuedConnection);
    };
    callbacks.failed = [this](std::uint32_t serial, int index, QString message) {
        QMetaObject::invokeMethod(
            this, [this, serial, index, message] { onFailed(serial, index, message); },
            Qt::QueuedConnection);
    };
    m_decoder = std::make_unique<Decoder>(m_channel, m_network, m_options.network,
                                          std::move(callbacks));
    // The clock runs from here on because play() and tick() read it; the ticker only gets its
    // interval and is started by play().
    m_outputClock.start();
    m_ticker.setInterval(kTickMs);
    connect(&m_ticker, &QTimer::timeout, this, &FfmpegPlaybackEngine::tick);
    publishPlaylist();
}

// The decoder goes first: it fills the channel, uses the network loop, and its callbacks hold this
// pointer. Only then is the channel taken out of the mixer, which waits for a render still using
// it.
FfmpegPlaybackEngine::~FfmpegPlaybackEngine()
{
    m_ticker.stop();
    m_decoder.reset();
    m_device.mixer().detach(m_channel.get());
    m_network.reset();
}

// Builds a new playlist object for each change instead of editing the one handed over earlier, so
// the decoder's view does not change under it. Anything that alters the sources, order settings or
// speed has to call this.
void FfmpegPlaybackEngine::publishPlaylist()
{
    auto playlist = std::make_shared<DecoderPlaylist>();
    playlist->sources = m_sources;
    playlist->order = m_order;
    playlist->speed = m_speed;
    m_decoder->setPlaylist(std::move(playlist));
    m_device.renderSoon();
}

void FfmpegPlaybackEngine::load(const QList<AudioSource> &sources, int startIndex)
{
    load(sources, startIndex, 0);
}

void FfmpegPlaybackEngine::loadOne(const AudioSource &source, milliseconds position)
{
    // Negative positions become 0, and milliseconds become microseconds: 1500 ms is passed on as
    // 1,500,000.
    load({source}, 0, std::max<std::int64_t>(position.count(), 0) * 1000);
}

void FfmpegPlaybackEngine::load(const QList<AudioSource> &sources, int startIndex,
                                std::int64_t positionUs)
{
    m_sources = sources;
    m_order.reset(static_cast<int>(sources.size()), startIndex);
    // The decoder needs the new list before startChain() gives it an index into that list.
    publishPlaylist();
    setDurationUs(-1);
    // An empty list leaves nothing to open: the old chain is dropped, the state returns to Idle
    // and listeners get an empty index. The playing flag is left as it was.
    if (m_sources.isEmpty()) {
        halt();
        setPositionUs(0);
        setState(ProcessingState::Idle);
        Q_EMIT currentIndexChanged(std::nullopt);
        emitEvent();
        return;
    }
    Q_EMIT currentIndexChanged(m_order.current());
    startChain(*m_order.current(), positionUs, ProcessingState::Loading);
    emitEvent();
}

// Replaces whatever is being decoded or heard with a chain beginning at the given item and
// position. The serial is allocated and the channel flushed before the decoder opens, so what the
// old chain still delivers is already out of date. Playing or paused stays as it is; the caller
// chooses the state to show until audio is ready.
void FfmpegPlaybackEngine::startChain(int index, std::int64_t positionUs, ProcessingState state)
{
    m_serial = m_channel->allocateSerial();
    m_channel->flush(m_serial);
    m_chainHeard = false;
    m_primed = false;
    m_decoder->open(m_serial, index, positionUs);
    m_device.renderSoon(); // the mixer drops the old chain's audio
    setPositionUs(positionUs);
    setState(state);
}

// Drops the chain in hand: nothing decodes, the channel is silent.
void FfmpegPlaybackEngine::halt()
{
    m_decoder->stop();
    // The new serial belongs to no opened chain. It makes callbacks still queued and events still
    // in the channel from the old chain too low to be accepted.
    m_serial = m_channel->allocateSerial();
    m_channel->flush(m_serial);
    m_device.renderSoon();
    m_chainHeard = false;
    m_primed = false;
}

void FfmpegPlaybackEngine::play()
{
    if (m_playing)
        return;
    setPlaying(true);
    m_channel->setRunning(true);
    m_outputMovedMs = m_outputClock.elapsed(); // a resting output gets the usual time to start
    // After stop() or a failure no chain exists, so one is opened at the remembered item and
    // position. In other states the channel just resumes with what it holds.
    if (m_state == ProcessingState::Idle && !m_sources.isEmpty())
        startChain(*m_order.current(), m_positionUs, ProcessingState::Loading); // renders soon
    else
        m_device.renderSoon();
    m_ticker.start();
    emitEvent();
}

void FfmpegPlaybackEngine::pause()
{
    if (!m_playing)
        return;
    // Mixing is switched off first, then a last tick takes over the position reached. That must
    // precede the end of the playing state, because position() then falls back to the stored
    // value.
    m_channel->setRunning(false);
    tick();
    setPlaying(false);
    m_ticker.stop();
    emitEvent();
}

void FfmpegPlaybackEngine::stop()
{
    m_channel->setRunning(false);
    // Has to come before halt(), whose new serial would make this chain's events and play point
    // count as old. The position kept here is where a later play() starts.
    tick();
    m_ticker.stop();
    halt();
    setPlaying(false);
    setState(ProcessingState::Idle);
    emitEvent();
}

// Without an index the current item is meant. An index outside the list is ignored, and a negative
// position such as -200 ms becomes 0.
void FfmpegPlaybackEngine::seek(milliseconds position, std::optional<int> index)
{
    if (m_sources.isEmpty())
        return;
    const int target = index.value_or(*m_order.current());
    if (target < 0 || target >= m_sources.size())
        return;
    const bool otherItem = target != *m_order.current();
    const std::int64_t positionUs = std::max<std::int64_t>(position.count(), 0) * 1000;
    if (otherItem) {
        setIndex(target);
        setDurationUs(-1);
    }
    if (m_state == ProcessingState::Idle) {
        // Stopped or failed: play() opens the item here.
        setPositionUs(positionUs);
        emitEvent();
        return;
    }
    // Another item shows as Loading because its duration is not known yet; a jump within the same
    // item shows as Buffering and keeps the known duration.
    startChain(target, positionUs,
               otherItem ? ProcessingState::Loading : ProcessingState::Buffering);
    emitEvent();
}

void FfmpegPlaybackEngine::seekToNext()
{
    // With no next item this does nothing and playback goes on.
    if (const auto next = m_order.nextIndex())
        seek(milliseconds(0), *next);
}

void FfmpegPlaybackEngine::seekToPrevious()
{
    if (const auto previous = m_order.previousIndex())
        seek(milliseconds(0), *previous);
}

void FfmpegPlaybackEngine::shuffle()
{
    m_order.shuffle();
    publishPlaylist();
}

void FfmpegPlaybackEngine::setShuffleModeEnabled(bool enabled)
{
    if (m_order.shuffleEnabled() == enabled)
        return;
    m_order.setShuffleEnabled(enabled);
    // Published before the signal, so a listener reacting to it finds the decoder already supplied
    // with the new order.
    publishPlaylist();
    Q_EMIT shuffleModeEnabledChanged(enabled);
}

void FfmpegPlaybackEngine::setLoopMode(LoopMode mode)
{
    if (m_order.loopMode() == mode)
        return;
    m_order.setLoopMode(mode);
    publishPlaylist();
    Q_EMIT loopModeChanged(mode);
}

void FfmpegPlaybackEngine::setVolume(double volume)
{
    volume = std::clamp(volume, 0.0, 1.0);
    if (volume == m_volume)
        return;
    m_volume = volume;
    // Volume is applied while mixing, so buffered audio follows it at once and no new chain is
    // needed, unlike a change of speed.
    m_channel->setGain(static_cast<float>(volume));
    Q_EMIT volumeChanged(volume);
}

void FfmpegPlaybackEngine::setSpeed(double speed)
{
    speed = std::clamp(speed, 0.5, 4.0);
    // The tolerance keeps a rounding difference from restarting the decoder.
    if (std::abs(speed - m_speed) < 1e-9)
        return;
    m_speed = speed;
    publishPlaylist();
    // Audio already decoded has the old speed: decode again from where the mixer is.
    if (!m_sources.isEmpty() && m_state != ProcessingState::Idle
        && m_state != ProcessingState::Completed) {
        // Brings m_positionUs up to where the mixer is; the value from the last timer tick could
        // be about 100 ms old, and the new chain would repeat that much.
        tick();
        startChain(*m_order.current(), m_positionUs,
                   m_state == ProcessingState::Loading ? ProcessingState::Loading
                                                       : ProcessingState::Buffering);
    }
    Q_EMIT speedChanged(speed);
    emitEvent();
}

void FfmpegPlaybackEngine::recover()
{
    if (m_sources.isEmpty() || m_state == ProcessingState::Idle)
        return;
    tick();
    // A new chain opens the source anew (a network source asks from the byte it needs).
    startChain(*m_order.current(), m_positionUs, ProcessingState::Buffering);
    // The new attempt gets the full stall time before the output counts as stuck again.
    m_outputMovedMs = m_outputClock.elapsed();
    m_device.renderSoon();
    emitEvent();
}

milliseconds FfmpegPlaybackEngine::position() const
{
    // Read from the mixer while playing, not from the last tick: a hand-over between two
    // instances lines them up by it.
    if (m_playing && m_chainHeard) {
        const PlayPoint point = m_channel->playPoint();
        // The mixer can cross into the next item before tick() has seen its Started event. Until
        // then its position belongs to an index not yet reported, so the stored position is
        // returned instead.
        if (point.serial >= m_serial && point.index == m_order.current())
            return toMs(point.positionUs);
    }
    return toMs(m_positionUs);
}

milliseconds FfmpegPlaybackEngine::bufferedPosition() const
{
    // The stored buffer end moves in steps of about half a second and can lag behind the play
    // position; the maximum keeps it from showing less than what was already played.
    return toMs(std::max(m_bufferedUs, m_positionUs));
}

std::optional<milliseconds> FfmpegPlaybackEngine::duration() const
{
    if (m_durationUs < 0)
        return std::nullopt;
    return toMs(m_durationUs);
}

QList<int> FfmpegPlaybackEngine::shuffleIndices() const
{
    const auto &order = m_order.shuffleOrder();
    return QList<int>(order.begin(), order.end());
}

void FfmpegPlaybackEngine::onOpened(std::uint32_t serial, std::int64_t durationUs)
{
    if (serial != m_serial)
        return;
    setDurationUs(durationUs);
    emitEvent();
}

// The ticker rests while paused, so this callback is what turns a paused item from Loading to
// Ready. During playback a Started event may get there first, and then the state stays as it is.
void FfmpegPlaybackEngine::onPrimed(std::uint32_t serial)
{
    if (serial != m_serial)
        return;
    m_primed = true;
    if (m_state == ProcessingState::Loading || m_state == ProcessingState::Buffering) {
        setState(ProcessingState::Ready);
        emitEvent();
    }
}

void FfmpegPlaybackEngine::onFailed(std::uint32_t serial, int index, const QString &message)
{
    if (serial < m_serial)
        return;
    // A failure behind audio still to be heard is reported when the mixer gets there.
    if (serial == m_serial && !m_chainHeard)
        fail(index, message);
}

// Ends playback but keeps the sources and the failed item selected, so play() can try it again
// from Idle. The current item keeps its position; if the failure concerns another item, that one
// becomes current with position 0 and unknown duration.
void FfmpegPlaybackEngine::fail(int index, const QString &message)
{
    qCInfo(lcAudio) << "playback error on item" << index << ":" << message;
    m_channel->setRunning(false);
    m_ticker.stop();
    halt();
    if (index != *m_order.current()) {
        setIndex(index);
        setDurationUs(-1);
        setPositionUs(0);
    }
    setPlaying(false);
    setState(ProcessingState::Idle);
    emitEvent(message.isEmpty() ? QStringLiteral("playback failed") : message);
}

// Carries the mixer's progress over to the engine: events first, then position, output stalls and
// the buffer end. Also called directly by methods that need the latest position before they change
// the chain. Changes are collected so that at most one playback event is sent at the end.
void FfmpegPlaybackEngine::tick()
{
    bool changed = false;
    while (const auto event = m_channel->takeEvent()) {
        // Later items of the same chain may carry higher serials, so only lower ones are
        // discarded.
        if (event->serial < m_serial)
            continue;
        switch (event->kind) {
        case ChannelEvent::Kind::Started:
            m_chainHeard = true;
            setIndex(event->index);
            setDurationUs(event->durationUs);
            if (m_state == ProcessingState::Loading || m_state == ProcessingState::Buffering)
                setState(ProcessingState::Ready);
            changed = true;
            break;
        case ChannelEvent::Kind::Completed:
            setState(ProcessingState::Completed);
            changed = true;
            break;
        case ChannelEvent::Kind::Failed:
            fail(event->index, m_decoder->failureMessage(event->serial));
            // fail() has already dropped the chain and sent its own event; the rest of the tick
            // would work on a chain that is gone.
            return;
        case ChannelEvent::Kind::Underrun:
            // An underrun matters only once the item was Ready; while Loading or Buffering the
            // wait is already shown, and Completed must not be undone.
            if (m_state == ProcessingState::Ready) {
                setState(ProcessingState::Buffering);
                changed = true;
            }
            break;
        case ChannelEvent::Kind::Resumed:
            if (m_state == ProcessingState::Buffering && m_chainHeard) {
                setState(ProcessingState::Ready);
                changed = true;
            }
            break;
        }
    }
    // Read after the events, so that a Started event has set the new index before the new item's
    // position is stored.
    const PlayPoint point = m_channel->playPoint();
    if (m_chainHeard && point.serial >= m_serial)
        setPositionUs(point.positionUs);

    // The output itself may stop taking audio (a sound server starting a stream late, a device
    // hanging until it is given up): then the position stands still, and that shows.
    if (m_device.isRealTime()) {
        const std::int64_t rendered = m_device.mixer().framesRendered();
        const std::int64_t now = m_outputClock.elapsed();
        if (rendered != m_outputFrames) {
            m_outputFrames = rendered;
            m_outputMovedMs = now;
            // Buffering caused by the stall ends when frames move again, without waiting for a
            // Resumed event: the channel may not have run short at all.
            if (m_outputStalled) {
                m_outputStalled = false;
                if (m_state == ProcessingState::Buffering && m_chainHeard) {
                    setState(ProcessingState::Ready);
                    changed = true;
                }
            }
        } else if (m_playing && !m_outputStalled && now - m_outputMovedMs > kOutputStallMs) {
            m_outputStalled = true;
            if (m_state == ProcessingState::Ready) {
                setState(ProcessingState::Buffering);
                changed = true;
            }
        }
    }

    const auto [bufferedSerial, bufferedUs] = m_channel->buffered();
    std::int64_t buffered = m_positionUs;
    // Equal serials mean decoder and mixer are on the same item, so the two positions compare
    // directly. With a higher serial the current item is fully decoded: for a 180 s item the
    // buffer end becomes 180 s.
    if (bufferedSerial == point.serial)
        buffered = std::max(bufferedUs, m_positionUs);
    else if (bufferedSerial > point.serial && m_durationUs > 0)
        buffered = m_durationUs; // the decoder is already on a later item
    // Small moves are held back to limit signals: from 10.0 s, 10.3 s is not reported but 10.5 s
    // is. Reaching the end of the item is reported however small the last step.
    if (std::abs(buffered - m_bufferedUs) >= 500'000
        || (buffered == m_durationUs && m_bufferedUs != buffered)) {
        m_bufferedUs = buffered;
        Q_EMIT bufferedPositionChanged(toMs(buffered));
        changed = true;
    }
    if (changed)
        emitEvent();
}

void FfmpegPlaybackEngine::setIndex(int index)
{
    if (m_order.current() == index)
        return;
    m_order.setCurrent(index);
    Q_EMIT currentIndexChanged(index);
}

void FfmpegPlaybackEngine::setState(ProcessingState state)
{
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT processingStateChanged(state);
}

void FfmpegPlaybackEngine::setPlaying(bool playing)
{
    if (m_playing == playing)
        return;
    m_playing = playing;
    Q_EMIT playingChanged(playing);
}

void FfmpegPlaybackEngine::setDurationUs(std::int64_t durationUs)
{
    // Zero and negative lengths both mean unknown and are stored as -1, which duration() returns
    // as no value.
    durationUs = durationUs > 0 ? durationUs : -1;
    if (m_durationUs == durationUs)
        return;
    m_durationUs = durationUs;
    Q_EMIT durationChanged(duration());
}

void FfmpegPlaybackEngine::setPositionUs(std::int64_t positionUs)
{
    if (m_positionUs == positionUs)
        return;
    m_positionUs = positionUs;
    Q_EMIT positionChanged(toMs(positionUs));
}

void FfmpegPlaybackEngine::emitEvent(const QString &error)
{
    PlaybackEvent event;
    event.processingState = m_state;
    event.currentIndex = m_sources.isEmpty() ? std::nullopt : m_order.current();
    // Goes through position() rather than the member, so during playback the event carries the
    // mixer's position at this moment.
    event.position = position();
    event.bufferedPosition = bufferedPosition();
    event.duration = duration();
    event.errorMessage = error;
    Q_EMIT playbackEvent(event);
}

} // namespace orvanta::audio

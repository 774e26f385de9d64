/*
 * Passes decoded audio from one producer to one rendering consumer through a ring buffer, with a
 * queue of headers marking where items start, end or fail. Frame positions only grow, and their
 * remainder by the capacity gives the place in the ring. The producer pushes a header and then its
 * frames; mixInto() walks the boundaries, adds samples to the output and publishes the play point
 * and events. Serials let a flush or cancellation discard queued data without the two sides
 * sharing a lock. The mutex serves waiting and wake-ups.
 */
#include "audio/mix/mixer_channel.h"

#include "audio/audio_types.h"

#include <algorithm>
#include <cmath>

namespace orvanta::audio {

namespace {
// A new gain is reached over this many frames (5 ms): short enough to follow a blend step,
// long enough that a step is no click.
constexpr int kRampFrames = kSampleRate / 200;
} // namespace

MixerChannel::MixerChannel(int capacityFrames)
    : m_capacity(capacityFrames)
    , m_ring(static_cast<std::size_t>(capacityFrames) * kChannels, 0.0f)
{
}

// Reads three values as one consistent set without a lock. An odd counter means the writer is in
// the middle of an update, and a counter changed by the end means the values may be mixed; both
// cases read again.
PlayPoint MixerChannel::playPoint() const
{
    PlayPoint point;
    for (;;) {
        const std::uint32_t before = m_pointSeq.load(std::memory_order_acquire);
        if (before & 1u)
            continue;
        point.serial = m_pointSerial.load(std::memory_order_relaxed);
        point.index = m_pointIndex.load(std::memory_order_relaxed);
        point.positionUs = m_pointUs.load(std::memory_order_relaxed);
        // Keeps the field reads before the second look at the counter, without which a torn set
        // could pass the check.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (m_pointSeq.load(std::memory_order_relaxed) == before)
            return point;
    }
}

void MixerChannel::publishPlayPoint()
{
    const std::uint32_t seq = m_pointSeq.load(std::memory_order_relaxed);
    // The counter goes, say, from 4 to 5 during the update and to 6 after it. The fence makes sure
    // a reader that sees a new field also sees that the counter moved.
    m_pointSeq.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    m_pointSerial.store(m_current.serial, std::memory_order_relaxed);
    m_pointIndex.store(m_current.index, std::memory_order_relaxed);
    // Output frames are converted to time in the item: half a second of output at tempo 2.0
    // advances the position by one second.
    const double itemFrames = static_cast<double>(m_segmentFrames) * m_current.tempo;
    m_pointUs.store(m_current.mediaStartUs
                        + static_cast<std::int64_t>(itemFrames * 1e6 / kSampleRate),
                    std::memory_order_relaxed);
    m_pointSeq.store(seq + 2, std::memory_order_release);
}

bool MixerChannel::pushHeader(const SegmentHeader &header)
{
    SegmentHeader stamped = header;
    // The header applies from the next frame written, so it must be pushed before the frames it
    // describes. If the queue is full nothing is stored and false is returned.
    stamped.startFrame = m_writeFrame.load(std::memory_order_relaxed);
    if (!m_headers.push(stamped))
        return false;
    if (m_consumerWaiting.load(std::memory_order_acquire))
        m_dataCv.notify_one();
    return true;
}

int MixerChannel::writableFrames() const
{
    // Without room for another header no frames are accepted either, even if the ring has space.
    if (m_headers.full())
        return 0;
    const std::int64_t used = m_writeFrame.load(std::memory_order_relaxed)
                              - m_readFrame.load(std::memory_order_acquire);
    return m_capacity - static_cast<int>(used);
}

// The caller must keep count within writableFrames(); nothing here stops unread frames from being
// overwritten. With capacity 100, write position 290 and 30 frames, 10 go to places 90 to 99 and
// 20 to the start of the ring.
void MixerChannel::write(const float *frames, int count)
{
    const std::int64_t w = m_writeFrame.load(std::memory_order_relaxed);
    const int at = static_cast<int>(w % m_capacity);
    const int first = std::min(count, m_capacity - at);
    std::copy_n(frames, first * kChannels, m_ring.data() + at * kChannels);
    std::copy_n(frames + first * kChannels, (count - first) * kChannels, m_ring.data());
    // The release store comes after the copies, so a consumer that sees the new position also sees
    // the samples.
    m_writeFrame.store(w + count, std::memory_order_release);
    if (m_consumerWaiting.load(std::memory_order_acquire)
        && w + count >= m_consumerWants.load(std::memory_order_acquire))
        m_dataCv.notify_one();
}

void MixerChannel::setRunning(bool running)
{
    m_running.store(running, std::memory_order_release);
    // While paused the producer waits without a time limit and would not notice the change by
    // itself.
    if (running)
        wakeProducer();
}

void MixerChannel::waitForSpace(std::chrono::milliseconds timeout,
                                const std::function<bool()> &interrupted)
{
    std::unique_lock lock(m_waitMutex);
    m_producerWaiting.store(true, std::memory_order_seq_cst);
    // Waits for a quarter of the ring instead of a single free frame, so that the producer works
    // in batches; notifyProducer() uses the same threshold.
    const auto ready = [&] { return writableFrames() >= m_capacity / 4 || interrupted(); };
    // The consumer's wake-up takes no lock and can come just before the wait begins; the time
    // limit covers that, and only a running channel has a consumer. setRunning(true) and every
    // wakeProducer take the lock, so they are never missed.
    if (running())
        m_spaceCv.wait_for(lock, timeout, ready);
    else
        m_spaceCv.wait(lock, [&] { return ready() || running(); });
    m_producerWaiting.store(false, std::memory_order_release);
}

void MixerChannel::notifyProducer()
{
    if (m_producerWaiting.load(std::memory_order_seq_cst) && writableFrames() >= m_capacity / 4)
        m_spaceCv.notify_one();
}

void MixerChannel::wakeProducer()
{
    std::lock_guard lock(m_waitMutex);
    m_spaceCv.notify_all();
}

void MixerChannel::cancel(std::uint32_t serial)
{
    // Serials share the slots by remainder, so a newer cancellation in the same slot replaces the
    // older one. The full serial is stored, so others with the same remainder are not hit.
    m_cancelled[serial % m_cancelled.size()].store(serial, std::memory_order_release);
}

void MixerChannel::publishBuffered(std::uint32_t serial, std::int64_t positionUs)
{
    m_bufferedUs.store(positionUs, std::memory_order_relaxed);
    // Stored last with release: a reader that sees this serial sees a position at least as new as
    // the one stored with it.
    m_bufferedSerial.store(serial, std::memory_order_release);
}

std::pair<std::uint32_t, std::int64_t> MixerChannel::buffered() const
{
    const std::uint32_t serial = m_bufferedSerial.load(std::memory_order_acquire);
    return {serial, m_bufferedUs.load(std::memory_order_relaxed)};
}

bool MixerChannel::isStale(std::uint32_t serial) const
{
    return serial < m_validFrom.load(std::memory_order_acquire)
           || m_cancelled[serial % m_cancelled.size()].load(std::memory_order_acquire) == serial;
}

void MixerChannel::emitEvent(ChannelEvent::Kind kind, std::int64_t outputFrame)
{
    // A full queue means the engine thread stopped draining; dropping keeps this thread running.
    m_events.push(
        ChannelEvent{kind, m_current.serial, m_current.index, m_current.durationUs, outputFrame});
}

std::int64_t MixerChannel::segmentEnd(std::int64_t written) const
{
    const SegmentHeader *next = m_headers.peek();
    // The next header may have been pushed after the caller read the write position and then start
    // beyond it; the minimum keeps the result within frames known to be written.
    return next ? std::min(next->startFrame, written) : written;
}

// Handles the boundaries at the read position until playable frames or no further header remain.
// It loops because several can meet at one frame, such as the end of one item and the start of the
// next. outputFrame stamps the events raised.
void MixerChannel::advanceBoundaries(std::int64_t outputFrame)
{
    for (;;) {
        // Headers are pushed before their frames, so reading the write position first means
        // every frame below it is covered by a header that is already visible.
        const std::int64_t written = m_writeFrame.load(std::memory_order_acquire);
        std::int64_t read = m_readFrame.load(std::memory_order_relaxed);
        // A flush drops the segment being played; a cancellation only applies to segments
        // not yet begun.
        if (m_segmentActive && m_current.serial < m_validFrom.load(std::memory_order_acquire)) {
            m_segmentActive = false;
            m_discarding = true;
        }
        if (!m_segmentActive) {
            // Frames of a dropped segment (or none at all) are skipped up to the next header.
            const std::int64_t end = segmentEnd(written);
            if (end > read) {
                m_readFrame.store(end, std::memory_order_release);
                read = end;
                notifyProducer();
            }
        }
        const SegmentHeader *next = m_headers.peek();
        if (!next || next->startFrame > read)
            return;
        // Copied before pop(), which gives the queue entry back to the producer.
        const SegmentHeader header = *next;
        m_headers.pop();
        if (isStale(header.serial)) {
            m_segmentActive = false;
            m_discarding = true;
            continue;
        }
        m_discarding = false;
        switch (header.kind) {
        case SegmentHeader::Kind::Start:
            m_current = header;
            m_segmentActive = true;
            m_segmentFrames = 0;
            emitEvent(ChannelEvent::Kind::Started, outputFrame);
            publishPlayPoint();
            break;
        case SegmentHeader::Kind::End:
        case SegmentHeader::Kind::Failed:
            m_segmentActive = false;
            // emitEvent() takes serial and index from m_current, and a failed item may never have
            // had a Start header, so they are set here first.
            m_current.serial = header.serial;
            m_current.index = header.index;
            emitEvent(header.kind == SegmentHeader::Kind::End ? ChannelEvent::Kind::Completed
                                                              : ChannelEvent::Kind::Failed,
                      outputFrame);
            // Running dry at the end of the audio is no longer a shortage, and the next item must
            // not begin with a Resumed event for it.
            m_underrun = false;
            break;
        }
    }
}

void MixerChannel::mixInto(float *out, int frames, std::int64_t outputFrame)
{
    const bool running = m_running.load(std::memory_order_acquire);
    const float target = m_targetGain.load(std::memory_order_acquire);
    if (target != m_rampTarget) {
        // A change during a ramp starts a new one from the gain reached so far, so the level does
        // not jump.
        m_rampTarget = target;
        m_rampLeft = kRampFrames;
        m_rampStep = (target - m_gain) / kRampFrames;
    }
    int done = 0;
    for (;;) {
        // Counting the frames already done stamps an item starting inside the block with its exact
        // output frame. The call also runs once after the last frame, so an end on the block's
        // edge is reported now and not a block later.
        advanceBoundaries(outputFrame + done);
        if (!running || !m_segmentActive) {
            // Nothing audible: a new gain needs no ramp (and a paused channel starts again at
            // the gain it was given, not on the way to it).
            m_gain = m_rampTarget;
            m_rampLeft = 0;
        }
        if (!running || done == frames || !m_segmentActive)
            break;
        const std::int64_t read = m_readFrame.load(std::memory_order_relaxed);
        const std::int64_t available = segmentEnd(m_writeFrame.load(std::memory_order_acquire))
                                       - read;
        // The segment is still active but has no frames yet; the rest of the block stays untouched
        // and counts as an underrun below.
        if (available <= 0)
            break;
        // Up to the end of the ring at most; the loop comes round for the rest.
        const int at = static_cast<int>(read % m_capacity);
        const int count = static_cast<int>(
            std::min<std::int64_t>({available, frames - done, m_capacity - at}));
        float *dst = out + done * kChannels;
        const float *src = m_ring.data() + at * kChannels;
        int i = 0;
        for (; i < count && m_rampLeft > 0; ++i) {
            // The last step sets the target itself, so rounding errors from the repeated additions
            // do not remain.
            m_gain = --m_rampLeft == 0 ? m_rampTarget : m_gain + m_rampStep;
            dst[2 * i] += m_gain * src[2 * i];
            dst[2 * i + 1] += m_gain * src[2 * i + 1];
        }
        const float gain = m_gain;
        for (; i < count; ++i) {
            dst[2 * i] += gain * src[2 * i];
            dst[2 * i + 1] += gain * src[2 * i + 1];
        }
        // Moved on after the samples were used, because it hands their space back to the producer.
        m_readFrame.store(read + count, std::memory_order_release);
        m_segmentFrames += count;
        done += count;
        publishPlayPoint();
        notifyProducer();
    }
    if (running && m_segmentActive) {
        // Reported once per shortage. If 300 of 1,024 frames were there, Underrun is stamped 300
        // frames into the block; Resumed follows with the first block filled completely.
        if (done < frames && !m_underrun) {
            m_underrun = true;
            emitEvent(ChannelEvent::Kind::Underrun, outputFrame + done);
        } else if (done == frames && m_underrun) {
            m_underrun = false;
            emitEvent(ChannelEvent::Kind::Resumed, outputFrame);
        }
    }
}

// Tells whether rendering this many frames now would run short although the producer is still
// working. It moves past pending boundaries just as rendering does, so it belongs on the rendering
// thread.
bool MixerChannel::wantsData(int frames, std::int64_t outputFrame)
{
    if (!m_running.load(std::memory_order_acquire))
        return false;
    advanceBoundaries(outputFrame);
    const std::int64_t written = m_writeFrame.load(std::memory_order_acquire);
    const std::int64_t read = m_readFrame.load(std::memory_order_relaxed);
    if (m_headers.peek() && (!m_segmentActive || segmentEnd(written) - read < frames))
        return false; // a boundary lies inside the block; rendering moves past it
    if (m_segmentActive && written - read >= frames)
        return false;
    // A producer that is not busy has nothing on the way, and waiting for it would just use up the
    // timeout.
    return m_producerBusy.load(std::memory_order_acquire);
}

void MixerChannel::waitForData(int frames, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_waitMutex);
    // The wish is an absolute position: at read position 1,000 and 500 frames, write() wakes this
    // thread once it reaches 1,500.
    m_consumerWants.store(m_readFrame.load(std::memory_order_relaxed) + frames,
                          std::memory_order_release);
    m_consumerWaiting.store(true, std::memory_order_release);
    if (m_writeFrame.load(std::memory_order_acquire)
        < m_consumerWants.load(std::memory_order_relaxed))
        m_dataCv.wait_for(lock, timeout);
    m_consumerWaiting.store(false, std::memory_order_release);
}

} // namespace orvanta::audio

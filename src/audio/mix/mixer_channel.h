#pragma once

#include "audio/mix/spsc_queue.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace orvanta::audio {

// Marks where in a channel's ring an item starts, or where the data of a chain ends.
struct SegmentHeader
{
    enum class Kind : std::uint8_t { Start, End, Failed };
    Kind kind = Kind::Start;
    std::uint32_t serial = 0;
    int index = -1; // queue index of the item
    std::int64_t startFrame =
        0; // ring position of the first frame (of the next data, for a marker)
    std::int64_t mediaStartUs = 0; // item position of the first frame
    double tempo = 1.0;            // item time per output time (the speed)
    std::int64_t durationUs = -1;  // item duration; -1 when unknown
};

// What the mixer saw while rendering; read by the engine on its own thread.
struct ChannelEvent
{
    enum class Kind : std::uint8_t { Started, Completed, Failed, Underrun, Resumed };
    Kind kind = Kind::Started;
    std::uint32_t serial = 0;
    int index = -1;
    std::int64_t durationUs = -1;
    std::int64_t outputFrame = 0; // mixer output frame at which it happened
};

// Where the mixer is in a channel: the item and the item position of the next frame it renders.
struct PlayPoint
{
    std::uint32_t serial = 0;
    int index = -1;
    std::int64_t positionUs = 0;
};

// The decoded audio of one engine instance on its way to the mixer: a ring of frames in the
// output format, headers that cut it into items, and the instance's gain and run flag.
//
// Threads: the decoder thread is the only producer (pushHeader, write, cancel); the thread that
// renders the mixer is the only consumer (mixInto, wantsData); the engine's own thread controls
// it (setRunning, setGain, flush, takeEvent, playPoint). None of the consumer's calls locks or
// allocates.
class MixerChannel
{
public:
    explicit MixerChannel(int capacityFrames);
    MixerChannel(const MixerChannel &) = delete;
    MixerChannel &operator=(const MixerChannel &) = delete;

    // Any thread. Serials grow; 0 is never handed out.
    std::uint32_t allocateSerial() { return m_nextSerial.fetch_add(1); }

    // --- control (engine thread)
    // Starting wakes a producer waiting for space.
    void setRunning(bool running);
    bool running() const { return m_running.load(std::memory_order_acquire); }
    // Linear gain; the mixer reaches it through a short ramp.
    void setGain(float gain) { m_targetGain.store(gain, std::memory_order_release); }
    // Everything written before the chain that starts with `serial` is dropped unheard.
    void flush(std::uint32_t serial) { m_validFrom.store(serial, std::memory_order_release); }
    std::optional<ChannelEvent> takeEvent() { return m_events.pop(); }
    PlayPoint playPoint() const;
    // Set by the decoder while it has work; the memory output waits for busy producers.
    void setProducerBusy(bool busy) { m_producerBusy.store(busy, std::memory_order_release); }

    // --- producer (decoder thread)
    bool pushHeader(const SegmentHeader &header);
    std::int64_t writePosition() const { return m_writeFrame.load(std::memory_order_relaxed); }
    int writableFrames() const;
    // `count` must not exceed writableFrames().
    void write(const float *frames, int count);
    // Waits until the consumer frees a quarter of the ring, `interrupted` returns true, or
    // `timeout` passes: the ring is refilled in batches, since waking for every small block
    // would cost more than the decoding. `interrupted` is checked again at every wakeProducer.
    // While the channel is not running nothing frees space, so the wait has no time limit and
    // ends when the channel starts (or at wakeProducer): a paused instance's thread sleeps.
    void waitForSpace(std::chrono::milliseconds timeout, const std::function<bool()> &interrupted);
    // Wakes a producer in waitForSpace (any thread).
    void wakeProducer();
    // The segment or marker with this serial is skipped if the mixer has not begun it yet.
    void cancel(std::uint32_t serial);
    // How far the decoder has data for an item (item position, µs), for buffered positions.
    void publishBuffered(std::uint32_t serial, std::int64_t positionUs);
    std::pair<std::uint32_t, std::int64_t> buffered() const;

    // --- any thread
    std::int64_t readPosition() const { return m_readFrame.load(std::memory_order_acquire); }
    int capacity() const { return m_capacity; }

    // --- consumer (rendering thread)
    // Adds `frames` frames of this channel, with its gain, to `out` (interleaved stereo).
    // `outputFrame` is the mixer's running frame count at out[0], stamped on events.
    void mixInto(float *out, int frames, std::int64_t outputFrame);
    // Whether rendering `frames` now would starve a playing channel whose decoder is still
    // working. Used only by the memory output, which waits instead of rendering silence.
    bool wantsData(int frames, std::int64_t outputFrame);
    // Waits until `frames` frames are written, a header arrives, or `timeout` passes.
    void waitForData(int frames, std::chrono::milliseconds timeout);

private:
    void advanceBoundaries(std::int64_t outputFrame);
    std::int64_t segmentEnd(std::int64_t written) const;
    bool isStale(std::uint32_t serial) const;
    void emitEvent(ChannelEvent::Kind kind, std::int64_t outputFrame);
    void publishPlayPoint();
    void notifyProducer();

    const int m_capacity;
    std::vector<float> m_ring;
    alignas(64) std::atomic<std::int64_t> m_writeFrame{0};
    alignas(64) std::atomic<std::int64_t> m_readFrame{0};
    SpscQueue<SegmentHeader, 64> m_headers;
    SpscQueue<ChannelEvent, 256> m_events;

    std::atomic<std::uint32_t> m_nextSerial{1};
    std::atomic<std::uint32_t> m_validFrom{0};
    std::array<std::atomic<std::uint32_t>, 64> m_cancelled{};
    std::atomic<bool> m_running{false};
    std::atomic<float> m_targetGain{1.0f};
    std::atomic<bool> m_producerBusy{false};
    std::atomic<std::uint32_t> m_bufferedSerial{0};
    std::atomic<std::int64_t> m_bufferedUs{0};

    // Waiting without locking on the consumer side: the consumer only notifies when a flag says
    // somebody waits; a missed wake-up costs one short timeout.
    std::mutex m_waitMutex;
    std::condition_variable m_spaceCv;
    std::condition_variable m_dataCv;
    std::atomic<bool> m_producerWaiting{false};
    std::atomic<bool> m_consumerWaiting{false};
    std::atomic<std::int64_t> m_consumerWants{0}; // write position the waiting consumer needs

    // Published play point, a sequence lock written by the consumer only.
    std::atomic<std::uint32_t> m_pointSeq{0};
    std::atomic<std::uint32_t> m_pointSerial{0};
    std::atomic<int> m_pointIndex{-1};
    std::atomic<std::int64_t> m_pointUs{0};

    // Consumer-owned state.
    SegmentHeader m_current;
    bool m_segmentActive = false;
    bool m_discarding = false;
    bool m_underrun = false;
    std::int64_t m_segmentFrames = 0;
    float m_gain = 1.0f;
    float m_rampTarget = 1.0f;
    float m_rampStep = 0.0f;
    int m_rampLeft = 0;
};

} // namespace orvanta::audio

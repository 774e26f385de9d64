#pragma once

#include "audio/mix/mixer_channel.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace orvanta::audio {

// Sums the channels of all engine instances into one output, each with its own gain.
//
// Threads: attach/detach on the thread that owns the engines; process and the waiting helpers on
// the one thread that renders (the output thread, or the caller of the memory output).
// process neither locks nor allocates.
class AudioMixer
{
public:
    static constexpr int kMaxChannels = 8;

    AudioMixer() = default;
    AudioMixer(const AudioMixer &) = delete;
    AudioMixer &operator=(const AudioMixer &) = delete;

    // False when every slot is taken.
    bool attach(std::shared_ptr<MixerChannel> channel);
    // Returns once the rendering thread no longer uses the channel.
    void detach(const MixerChannel *channel);

    // Renders `frames` interleaved stereo frames into `out`.
    void process(float *out, int frames);
    std::int64_t framesRendered() const { return m_rendered.load(std::memory_order_acquire); }
    // Channels that were running in the last process call (rendering thread only).
    int runningAtLastRender() const { return m_runningAtLastRender; }

    // Memory output only: waits (bounded) while a playing channel's decoder has not delivered
    // the next `frames` frames yet. Returns false when the wait timed out.
    bool waitUntilFed(int frames, std::chrono::milliseconds timeout);

private:
    std::array<std::atomic<MixerChannel *>, kMaxChannels> m_slots{};
    std::array<std::shared_ptr<MixerChannel>, kMaxChannels> m_owners; // attach/detach thread only
    std::atomic<std::uint64_t> m_epoch{0};                            // odd while process runs
    std::atomic<std::int64_t> m_rendered{0};
    int m_runningAtLastRender = 0;
};

} // namespace orvanta::audio

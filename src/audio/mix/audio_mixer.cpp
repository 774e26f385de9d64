/*
 * Adds up the attached channels into one output block and lets the owning thread add or remove
 * channels while another thread renders. The renderer sees raw pointers in atomic slots, while
 * shared pointers beside them keep the channels alive. An epoch counter, odd during a render,
 * tells detach() when it may release one. The running frame count gives channels a common time
 * line for their events.
 */
#include "audio/mix/audio_mixer.h"

#include "audio/audio_types.h"

#include <algorithm>
#include <thread>

namespace orvanta::audio {

bool AudioMixer::attach(std::shared_ptr<MixerChannel> channel)
{
    for (std::size_t i = 0; i < m_slots.size(); ++i) {
        if (!m_owners[i]) {
            m_owners[i] = channel;
            // The owner is set first, so a pointer visible to the renderer already has something
            // keeping it alive.
            m_slots[i].store(channel.get(), std::memory_order_release);
            return true;
        }
    }
    return false;
}

void AudioMixer::detach(const MixerChannel *channel)
{
    for (std::size_t i = 0; i < m_slots.size(); ++i) {
        if (m_owners[i].get() != channel)
            continue;
        m_slots[i].store(nullptr, std::memory_order_seq_cst);
        // A render that began before the slot was cleared may still hold the pointer.
        const std::uint64_t epoch = m_epoch.load(std::memory_order_seq_cst);
        // Waits for this value to change, not for an even one: if 7 was read, both 8 and 9 prove
        // that render has ended, so back-to-back renders cannot hold it here.
        if (epoch & 1u) {
            while (m_epoch.load(std::memory_order_seq_cst) == epoch)
                std::this_thread::yield();
        }
        m_owners[i].reset();
    }
}

void AudioMixer::process(float *out, int frames)
{
    m_epoch.fetch_add(1, std::memory_order_seq_cst);
    // Channels add to the buffer, so it must start at zero; without channels the block is silence.
    std::fill_n(out, frames * kChannels, 0.0f);
    const std::int64_t at = m_rendered.load(std::memory_order_relaxed);
    int running = 0;
    for (auto &slot : m_slots) {
        if (MixerChannel *channel = slot.load(std::memory_order_acquire)) {
            running += channel->running() ? 1 : 0;
            channel->mixInto(out, frames, at);
        }
    }
    m_runningAtLastRender = running;
    m_rendered.store(at + frames, std::memory_order_release);
    m_epoch.fetch_add(1, std::memory_order_seq_cst);
}

bool AudioMixer::waitUntilFed(int frames, std::chrono::milliseconds timeout)
{
    const auto hungryFor = [this](int wanted) -> MixerChannel * {
        for (auto &slot : m_slots) {
            MixerChannel *channel = slot.load(std::memory_order_acquire);
            // Half the ring is the most asked of a channel, since a wish above its capacity could
            // never be met.
            if (channel
                && channel->wantsData(std::min(wanted, channel->capacity() / 2),
                                      m_rendered.load(std::memory_order_relaxed)))
                return channel;
        }
        return nullptr;
    };
    if (!hungryFor(frames))
        return true;
    // Once starved, wait for a good batch rather than wake for every decoded frame.
    const int batch = std::max(frames, kSampleRate / 4);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (MixerChannel *hungry = hungryFor(batch)) {
        // At the deadline the smaller need decides: a full batch may be lacking while the block
        // itself can be rendered.
        if (std::chrono::steady_clock::now() >= deadline)
            return !hungryFor(frames);
        hungry->waitForData(std::min(batch, hungry->capacity() / 2), std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace orvanta::audio

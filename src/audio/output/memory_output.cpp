/*
 * Pulls the mixer on the calling thread in blocks of at most kBlockFrames, waiting for the
 * decoders before each one; render() keeps the samples, discard() overwrites one stack buffer.
 */
#include "audio/output/memory_output.h"

#include "audio/audio_log.h"
#include "audio/audio_types.h"
#include "audio/mix/audio_mixer.h"

#include <algorithm>

namespace orvanta::audio {

MemoryOutput::MemoryOutput(AudioMixer &mixer)
    : m_mixer(mixer)
{
}

void MemoryOutput::renderBlock(float *out, int frames)
{
    // A timeout does not stop rendering, so a stuck decoder cannot hang the caller. With a zero
    // timeout, late data is expected and not logged.
    if (!m_mixer.waitUntilFed(frames, decoderTimeout) && decoderTimeout.count() > 0)
        qCWarning(lcAudio) << "memory output: a decoder delivered nothing in time";
    m_mixer.process(out, frames);
}

std::vector<float> MemoryOutput::render(qint64 frames)
{
    std::vector<float> out(static_cast<std::size_t>(frames) * kChannels);
    for (qint64 done = 0; done < frames;) {
        // The last block takes the remainder: 2.5 blocks' worth of frames renders as two full
        // blocks and a half.
        const int block = static_cast<int>(std::min<qint64>(kBlockFrames, frames - done));
        renderBlock(out.data() + done * kChannels, block);
        done += block;
    }
    return out;
}

void MemoryOutput::discard(qint64 frames)
{
    float block[kBlockFrames * kChannels];
    for (qint64 done = 0; done < frames;) {
        const int count = static_cast<int>(std::min<qint64>(kBlockFrames, frames - done));
        renderBlock(block, count);
        done += count;
    }
}

qint64 MemoryOutput::framesRendered() const
{
    return m_mixer.framesRendered();
}

} // namespace orvanta::audio

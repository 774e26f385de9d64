#pragma once

#include "audio/audio_types.h"

#include <QtGlobal>

#include <chrono>
#include <vector>

namespace orvanta::audio {

class AudioMixer;

// Renders the mixer into memory as fast as the decoders deliver, for tests and benchmarks.
// Where a real output would play silence because a decoder is still working (opening, a slow
// network), this one waits for it (up to `decoderTimeout`), so what it renders is the same on a
// slow or a fast machine. Call from one thread (the tests' thread).
class MemoryOutput
{
public:
    static constexpr int kBlockFrames = kSampleRate / 100; // 10 ms

    explicit MemoryOutput(AudioMixer &mixer);

    // `frames` interleaved stereo frames.
    std::vector<float> render(qint64 frames);
    // Renders and drops `frames` frames.
    void discard(qint64 frames);
    qint64 framesRendered() const;

    // Zero renders as a sound card does: silence where a decoder is late.
    std::chrono::milliseconds decoderTimeout{30'000};

private:
    void renderBlock(float *out, int frames);

    AudioMixer &m_mixer;
};

} // namespace orvanta::audio

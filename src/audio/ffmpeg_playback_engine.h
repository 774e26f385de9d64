#pragma once

#include "audio/play_order.h"
#include "audio/playback_engine.h"
#include "audio/sources/network_source.h"

#include <QElapsedTimer>
#include <QTimer>

#include <cstdint>
#include <memory>

namespace orvanta::audio {

class AudioDevice;
class Decoder;
class MixerChannel;
class NetworkLoop;

struct EngineOptions
{
    NetworkPolicy network;
    // Decoded audio held ahead of the mixer, in frames of the output format (1 s).
    int bufferFrames = kSampleRate;
};

// The real engine instance: FFmpeg decoding on a worker thread into a channel of the shared
// mixer of `device`, a network thread for streams, and the play-order logic on the creating
// thread. Create both instances on the same device; the device must outlive them.
class FfmpegPlaybackEngine final : public PlaybackEngine
{
    Q_OBJECT
public:
    explicit FfmpegPlaybackEngine(AudioDevice &device, EngineOptions options = {},
                                  QObject *parent = nullptr);
    // Stops the decoder (a pending network wait included) and leaves the mixer.
    ~FfmpegPlaybackEngine() override;

    void load(const QList<AudioSource> &sources, int startIndex) override;
    void loadOne(const AudioSource &source, std::chrono::milliseconds position) override;
    void play() override;
    void pause() override;
    void stop() override;
    void seek(std::chrono::milliseconds position, std::optional<int> index = {}) override;
    void seekToNext() override;
    void seekToPrevious() override;
    void shuffle() override;
    void setShuffleModeEnabled(bool enabled) override;
    void setLoopMode(LoopMode mode) override;
    void setVolume(double volume) override;
    void setSpeed(double speed) override;
    void recover() override;

    bool playing() const override { return m_playing; }
    ProcessingState processingState() const override { return m_state; }
    std::optional<int> currentIndex() const override { return m_order.current(); }
    int sourceCount() const override { return static_cast<int>(m_sources.size()); }
    std::chrono::milliseconds position() const override;
    std::chrono::milliseconds bufferedPosition() const override;
    std::optional<std::chrono::milliseconds> duration() const override;
    double volume() const override { return m_volume; }
    double speed() const override { return m_speed; }
    LoopMode loopMode() const override { return m_order.loopMode(); }
    bool shuffleModeEnabled() const override { return m_order.shuffleEnabled(); }
    QList<int> shuffleIndices() const override;
    std::optional<int> nextIndex() const override { return m_order.nextIndex(); }
    std::optional<int> previousIndex() const override { return m_order.previousIndex(); }

private:
    void load(const QList<AudioSource> &sources, int startIndex, std::int64_t positionUs);
    void startChain(int index, std::int64_t positionUs, ProcessingState state);
    void publishPlaylist();
    void tick();
    void onOpened(std::uint32_t serial, std::int64_t durationUs);
    void onPrimed(std::uint32_t serial);
    void onFailed(std::uint32_t serial, int index, const QString &message);
    void fail(int index, const QString &message);
    void halt();
    void setIndex(int index);
    void setState(ProcessingState state);
    void setPlaying(bool playing);
    void setDurationUs(std::int64_t durationUs);
    void setPositionUs(std::int64_t positionUs);
    void emitEvent(const QString &error = {});

    AudioDevice &m_device;
    EngineOptions m_options;
    std::shared_ptr<MixerChannel> m_channel;
    std::shared_ptr<NetworkLoop> m_network;
    std::unique_ptr<Decoder> m_decoder;
    QTimer m_ticker;
    QElapsedTimer m_outputClock;
    std::int64_t m_outputFrames = -1; // mixer frames at the last tick that saw them advance
    std::int64_t m_outputMovedMs = 0;
    bool m_outputStalled = false;

    QList<AudioSource> m_sources;
    PlayOrder m_order;
    std::uint32_t m_serial = 0; // the chain of the last open; the channel drops older data
    bool m_chainHeard = false;  // the mixer has begun an item of that chain
    bool m_primed = false;
    bool m_playing = false;
    ProcessingState m_state = ProcessingState::Idle;
    std::int64_t m_positionUs = 0;
    std::int64_t m_durationUs = -1;
    std::int64_t m_bufferedUs = 0;
    double m_volume = 1.0;
    double m_speed = 1.0;
};

} // namespace orvanta::audio

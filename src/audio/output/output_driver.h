#pragma once

#include "audio/output/audio_device.h"

#include <QElapsedTimer>
#include <QObject>

#include <vector>

class QMediaDevices;
class QTimer;

namespace orvanta::audio {

class DeviceSink;

// Drives the mixer on the output thread: the sound device (a DeviceSink) when there is one, the
// clock-driven null output otherwise, also while a sink is still connecting. Lives in and is used
// on the output thread only.
//
// The device is fed in push mode from this thread's own timer, always exactly as much as the
// sink can take. (In pull mode Qt 6.4's PulseAudio sink only ever writes whole 20 ms periods and
// stops asking when less than a period fits, which with some buffer sizes never fills the
// server's prebuffer: the stream never starts.)
class OutputDriver final : public QObject
{
    Q_OBJECT
public:
    OutputDriver(AudioMixer &mixer, bool useDevice);

    void start();
    // Renders what is due now rather than at the next tick, waking a resting output: a channel
    // has started, or was flushed or given new items (which the mixer must take in).
    void renderSoon();
    // Before the thread ends: closes the sink and stops the timers.
    void shutdown();

Q_SIGNALS:
    void outputChanged(orvanta::audio::AudioDevice::Output output, const QString &description);

private:
    void openDevice();
    void deviceOpened();
    void deviceFailed(const QString &reason);
    void closeDevice();
    void deviceLost(const QString &reason);
    void feedDevice();
    void startNullClock();
    // Announces the null output unless it is announced already.
    void showNullOutput();
    void renderNull();
    void retryDevice();
    void render();
    void pace();
    void rest();
    void wake();

    AudioMixer &m_mixer;
    const bool m_useDevice;
    DeviceSink *m_sink = nullptr; // connecting, or playing when m_sinkReady
    bool m_sinkReady = false;
    qint64 m_sinkOpenedMs = 0;
    AudioDevice::Output m_output = AudioDevice::Output::None;
    QMediaDevices *m_devices = nullptr;
    QTimer *m_tick = nullptr;  // feeds the device, or renders the null output
    QTimer *m_retry = nullptr; // looks for a device while on the null output
    QElapsedTimer m_clock;
    qint64 m_nullFrames = 0;
    qint64 m_lastProgressMs = 0;
    qint64 m_lastOverlapMs = -1'000'000; // when two channels last ran at once
    int m_steadyTickMs = 10;
    qint64 m_lastActiveMs = 0; // when a channel last ran or an engine last gave a command
    bool m_resting = false;
    std::vector<float> m_scratch;
    QByteArray m_bytes;
    bool m_warnedNoDevice = false;
    bool m_sinkFilled = false;  // the first write went in
    bool m_sinkStarted = false; // the sink has drained since
};

} // namespace orvanta::audio

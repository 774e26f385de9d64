#pragma once

#include "audio/audio_device.h"

#include <QAudioFormat>
#include <QElapsedTimer>
#include <QIODevice>
#include <QObject>

#include <atomic>
#include <vector>

class QAudioSink;
class QMediaDevices;
class QTimer;

namespace orvanta::audio {

// The mixer as a pull-mode QIODevice for QAudioSink. Output thread only.
class MixerIODevice final : public QIODevice
{
public:
    MixerIODevice(AudioMixer &mixer, const QAudioFormat &format);

    bool isSequential() const override { return true; }
    // QAudioSink asks how much it can read before reading: the mixer always delivers.
    qint64 bytesAvailable() const override;
    // Milliseconds since the sink last pulled (any thread).
    qint64 msSinceLastPull() const;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    AudioMixer &m_mixer;
    QAudioFormat m_format;
    std::vector<float> m_scratch;
    QElapsedTimer m_clock;
    std::atomic<qint64> m_lastPullMs{0};
};

// Drives the mixer on the output thread: the sound device when there is one, the clock-driven
// null output otherwise. Lives in and is used on the output thread only.
class OutputDriver final : public QObject
{
    Q_OBJECT
public:
    OutputDriver(AudioMixer &mixer, bool useDevice);

    void start();
    // Before the thread ends: closes the sink and stops the timers.
    void shutdown();

Q_SIGNALS:
    void outputChanged(orvanta::audio::AudioDevice::Output output, const QString &description);

private:
    bool openDevice();
    void closeDevice();
    void deviceLost(const char *reason);
    void startNullClock();
    void renderNull();
    void checkDevice();

    AudioMixer &m_mixer;
    const bool m_useDevice;
    QAudioSink *m_sink = nullptr;
    MixerIODevice *m_io = nullptr;
    QMediaDevices *m_devices = nullptr;
    QTimer *m_nullTimer = nullptr;
    QTimer *m_deviceTimer = nullptr;
    QElapsedTimer m_nullClock;
    qint64 m_nullFrames = 0;
    std::vector<float> m_scratch;
    bool m_warnedNoDevice = false;
};

} // namespace orvanta::audio

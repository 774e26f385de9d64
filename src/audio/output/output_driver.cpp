#include "audio/output/output_driver.h"

#include "audio/audio_log.h"
#include "audio/audio_types.h"
#include "audio/output/device_sink.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace orvanta::audio {

namespace {

constexpr int kScratchFrames = 4096;
// While tracks overlap, and for a while after (the blend's hand-over follows), the play points
// move in fine steps. Otherwise the device is fed less often, at most every kSteadyTickMs and at
// least three times per sink buffer: each tick wakes this thread, which costs more than mixing.
constexpr int kTickMs = 10;
constexpr int kSteadyTickMs = 40;
// Qt's PulseAudio sink wakes this thread every 20 ms by itself. A steady tick that is a
// multiple of it, on a coarse timer (which Qt may shift by a few percent to line timers up),
// mostly lands in the same wake-up. (libpulse's own stream does not wake this thread at all.)
constexpr int kSinkPeriodMs = 20;
constexpr qint64 kOverlapLingerMs = 6000;
// With nothing playing and no command for this long the output rests: no ticks, the sink
// suspended. The engines' commands wake it (renderSoon).
constexpr qint64 kRestAfterMs = 3000;
constexpr qint64 kMaxNullCatchUpFrames = kSampleRate / 5;
// A sink that has taken nothing for this long is treated as gone. A new stream may wait longer
// for its first drain: a sound server's virtual sink sleeps up to its latency (2 s) first.
// A connection that is not ready after kStartingSinkMs is given up for a new one.
constexpr qint64 kStalledSinkMs = 1500;
constexpr qint64 kStartingSinkMs = 4000;
constexpr int kRetryMs = 1000;

} // namespace

OutputDriver::OutputDriver(AudioMixer &mixer, bool useDevice)
    : m_mixer(mixer)
    , m_useDevice(useDevice)
    , m_scratch(static_cast<std::size_t>(kScratchFrames) * kChannels)
{
}

void OutputDriver::start()
{
    m_clock.start();
    m_tick = new QTimer(this);
    m_tick->setTimerType(Qt::PreciseTimer);
    m_tick->setInterval(kTickMs);
    connect(m_tick, &QTimer::timeout, this, &OutputDriver::render);
    startNullClock();
    if (m_useDevice) {
        // Qt's device list; libpulse's sinks find a returning server by the retry alone.
        if (preferredSinkKind() == SinkKind::Qt) {
            m_devices = new QMediaDevices(this);
            connect(m_devices, &QMediaDevices::audioOutputsChanged, this, [this] {
                if (!m_sink)
                    openDevice();
            });
        }
        m_retry = new QTimer(this);
        m_retry->setInterval(kRetryMs);
        connect(m_retry, &QTimer::timeout, this, &OutputDriver::retryDevice);
        m_retry->start();
        openDevice();
    } else {
        showNullOutput();
    }
    m_tick->start();
}

void OutputDriver::renderSoon()
{
    m_lastActiveMs = m_clock.elapsed();
    if (m_resting)
        wake();
    render();
}

void OutputDriver::render()
{
    if (m_sinkReady)
        feedDevice();
    else
        renderNull();
    pace();
}

void OutputDriver::wake()
{
    m_resting = false;
    const qint64 now = m_clock.elapsed();
    if (m_sinkReady) {
        m_sink->resume();
        m_lastProgressMs = now;
    } else {
        m_nullFrames = now * kSampleRate / 1000; // the null clock starts over, no catching up
    }
    m_tick->start();
}

void OutputDriver::rest()
{
    m_resting = true;
    m_tick->stop();
    if (m_sinkReady)
        m_sink->suspend();
}

void OutputDriver::pace()
{
    const qint64 now = m_clock.elapsed();
    if (m_mixer.runningAtLastRender() > 0)
        m_lastActiveMs = now;
    else if (now - m_lastActiveMs > kRestAfterMs)
        return rest();
    if (m_mixer.runningAtLastRender() > 1)
        m_lastOverlapMs = now;
    const int interval = m_sinkReady && now - m_lastOverlapMs > kOverlapLingerMs ? m_steadyTickMs
                                                                                 : kTickMs;
    if (m_tick->interval() != interval) {
        m_tick->setTimerType(interval == kTickMs ? Qt::PreciseTimer : Qt::CoarseTimer);
        m_tick->setInterval(interval);
    }
}

void OutputDriver::shutdown()
{
    if (m_retry)
        m_retry->stop();
    m_tick->stop();
    closeDevice();
}

void OutputDriver::openDevice()
{
    if (m_sink)
        return;
    std::unique_ptr<DeviceSink> sink = makeSink(preferredSinkKind());
    QString failure;
    if (!sink->open(&failure))
        return deviceFailed(failure);
    m_sink = sink.release();
    m_sink->setParent(this);
    m_sinkReady = false;
    m_sinkOpenedMs = m_clock.elapsed();
    connect(m_sink, &DeviceSink::ready, this, &OutputDriver::deviceOpened);
    connect(m_sink, &DeviceSink::failed, this, [this](const QString &reason) {
        if (m_sinkReady)
            deviceLost(reason);
        else
            deviceFailed(reason);
    });
    if (m_sink->isReady())
        deviceOpened();
}

void OutputDriver::deviceOpened()
{
    m_sinkReady = true;
    m_warnedNoDevice = false;
    m_lastProgressMs = m_clock.elapsed();
    m_sinkFilled = false;
    m_sinkStarted = false;
    m_steadyTickMs = std::clamp(m_sink->bufferMs() / 3 / kSinkPeriodMs * kSinkPeriodMs, kTickMs,
                                kSteadyTickMs);
    m_retry->stop();
    qCInfo(lcAudio) << "playing through" << m_sink->description() << "with a buffer of"
                    << m_sink->bufferMs() << "ms";
    m_output = AudioDevice::Output::Device;
    Q_EMIT outputChanged(m_output, m_sink->description());
    if (m_resting)
        m_sink->suspend();
    else
        feedDevice();
}

// A connection that could not be made: the null output goes on, and the next retry tries anew.
void OutputDriver::deviceFailed(const QString &reason)
{
    closeDevice();
    if (!m_warnedNoDevice)
        qCInfo(lcAudio).noquote() << reason << "- playing through the null output";
    m_warnedNoDevice = true;
    showNullOutput();
}

void OutputDriver::closeDevice()
{
    if (!m_sink)
        return;
    DeviceSink *sink = m_sink;
    m_sink = nullptr;
    m_sinkReady = false;
    sink->disconnect(this);
    sink->close();
    // Closing may come from the sink's own signal.
    sink->deleteLater();
}

void OutputDriver::deviceLost(const QString &reason)
{
    qCInfo(lcAudio).noquote() << "sound device lost:" << reason
                              << "- going on through the null output";
    closeDevice();
    startNullClock();
    m_warnedNoDevice = true; // the retries that fail say nothing more
    m_retry->start();
    showNullOutput();
}

void OutputDriver::showNullOutput()
{
    if (m_output == AudioDevice::Output::Null)
        return;
    m_output = AudioDevice::Output::Null;
    Q_EMIT outputChanged(m_output, QStringLiteral("null output"));
}

void OutputDriver::feedDevice()
{
    const bool isFloat = m_sink->sampleFormat() == QAudioFormat::Float;
    const int bytesPerFrame = kChannels * int(isFloat ? sizeof(float) : sizeof(qint16));
    qint64 frames = m_sink->bytesFree() / bytesPerFrame;
    if (frames <= 0) {
        const qint64 patience = m_sinkStarted ? kStalledSinkMs : kStartingSinkMs;
        if (m_clock.elapsed() - m_lastProgressMs > patience)
            deviceLost(QStringLiteral("the device stopped taking audio"));
        return;
    }
    m_sinkStarted = m_sinkStarted || m_sinkFilled;
    m_sinkFilled = true;
    while (frames > 0 && m_sink) {
        const int count = static_cast<int>(std::min<qint64>(kScratchFrames, frames));
        m_mixer.process(m_scratch.data(), count);
        m_bytes.resize(qsizetype(count) * bytesPerFrame);
        if (isFloat) {
            auto *out = reinterpret_cast<float *>(m_bytes.data());
            for (int i = 0; i < count * kChannels; ++i)
                out[i] = std::clamp(m_scratch[std::size_t(i)], -1.0f, 1.0f);
        } else {
            auto *out = reinterpret_cast<qint16 *>(m_bytes.data());
            for (int i = 0; i < count * kChannels; ++i)
                out[i] = static_cast<qint16>(
                    std::lrint(std::clamp(m_scratch[std::size_t(i)], -1.0f, 1.0f) * 32767.0f));
        }
        if (!m_sink->write(m_bytes)) {
            deviceLost(QStringLiteral("writing failed"));
            return;
        }
        frames -= count;
    }
    m_lastProgressMs = m_clock.elapsed();
}

void OutputDriver::retryDevice()
{
    // A connection still not ready (a server that accepts but does not answer) is started anew.
    if (m_sink && !m_sinkReady && m_clock.elapsed() - m_sinkOpenedMs > kStartingSinkMs)
        closeDevice();
    if (!m_sink)
        openDevice();
}

void OutputDriver::startNullClock()
{
    m_nullFrames = m_clock.elapsed() * kSampleRate / 1000;
}

void OutputDriver::renderNull()
{
    const qint64 due = m_clock.elapsed() * kSampleRate / 1000;
    if (due - m_nullFrames > kMaxNullCatchUpFrames)
        m_nullFrames = due - kMaxNullCatchUpFrames; // this thread was held up; skip, do not burst
    while (m_nullFrames < due) {
        const int count = static_cast<int>(std::min<qint64>(kScratchFrames, due - m_nullFrames));
        m_mixer.process(m_scratch.data(), count);
        m_nullFrames += count;
    }
}

} // namespace orvanta::audio

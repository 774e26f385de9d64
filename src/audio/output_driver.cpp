#include "audio/output_driver.h"

#include "audio/audio_log.h"
#include "audio/audio_types.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QMediaDevices>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>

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
// mostly lands in the same wake-up.
constexpr int kSinkPeriodMs = 20;
constexpr qint64 kOverlapLingerMs = 6000;
// With nothing playing and no command for this long the output rests: no ticks, the sink
// suspended. The engines' commands wake it (renderSoon).
constexpr qint64 kRestAfterMs = 3000;
// The sink's own buffer; the decoders keep a second ahead in the mixer's channels.
constexpr int kSinkBufferMs = 250;
constexpr qint64 kMaxNullCatchUpFrames = kSampleRate / 5;
// A sink that has taken nothing for this long is treated as gone. A new stream may wait longer
// for its first drain: a sound server's virtual sink sleeps up to its latency (2 s) first.
constexpr qint64 kStalledSinkMs = 1500;
constexpr qint64 kStartingSinkMs = 4000;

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
    if (m_useDevice) {
        m_devices = new QMediaDevices(this);
        connect(m_devices, &QMediaDevices::audioOutputsChanged, this, [this] {
            if (!m_sink)
                openDevice();
        });
        m_retry = new QTimer(this);
        m_retry->setInterval(1000);
        connect(m_retry, &QTimer::timeout, this, &OutputDriver::retryDevice);
        if (!openDevice())
            startNullClock();
    } else {
        startNullClock();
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
    if (m_sink)
        feedDevice();
    else
        renderNull();
    pace();
}

void OutputDriver::wake()
{
    m_resting = false;
    const qint64 now = m_clock.elapsed();
    if (m_sink) {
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
    if (m_sink)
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
    const int interval = m_sink && now - m_lastOverlapMs > kOverlapLingerMs ? m_steadyTickMs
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

bool OutputDriver::openDevice()
{
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        if (!m_warnedNoDevice)
            qCInfo(lcAudio) << "no sound device; playing through the null output";
        m_warnedNoDevice = true;
        return false;
    }
    QAudioFormat format;
    format.setSampleRate(kSampleRate);
    format.setChannelCount(kChannels);
    format.setSampleFormat(QAudioFormat::Float);
    if (!device.isFormatSupported(format))
        format.setSampleFormat(QAudioFormat::Int16);

    auto *sink = new QAudioSink(device, format, this);
    sink->setBufferSize(format.bytesForDuration(kSinkBufferMs * 1000));
    QIODevice *io = sink->start();
    if (!io || sink->error() != QAudio::NoError || sink->state() == QAudio::StoppedState) {
        if (!m_warnedNoDevice)
            qCInfo(lcAudio) << "sound device" << device.description()
                            << "cannot be opened; playing through the null output";
        m_warnedNoDevice = true;
        delete sink;
        return false;
    }
    m_sink = sink;
    m_sinkIo = io;
    m_format = format;
    m_warnedNoDevice = false;
    m_lastProgressMs = m_clock.elapsed();
    m_sinkFilled = false;
    m_sinkStarted = false;
    const int bufferMs = int(format.durationForBytes(sink->bufferSize()) / 1000);
    m_steadyTickMs = std::clamp(bufferMs / 3 / kSinkPeriodMs * kSinkPeriodMs, kTickMs,
                                kSteadyTickMs);
    if (m_retry)
        m_retry->stop();
    connect(m_sink, &QAudioSink::stateChanged, this, [this](QAudio::State state) {
        if (m_sink && state == QAudio::StoppedState && m_sink->error() != QAudio::NoError)
            deviceLost("the device stopped");
    });
    qCInfo(lcAudio) << "playing through" << device.description() << "with a buffer of"
                    << format.durationForBytes(m_sink->bufferSize()) / 1000 << "ms";
    Q_EMIT outputChanged(AudioDevice::Output::Device, device.description());
    feedDevice();
    return true;
}

void OutputDriver::closeDevice()
{
    if (!m_sink)
        return;
    QAudioSink *sink = m_sink;
    m_sink = nullptr;
    m_sinkIo = nullptr;
    sink->disconnect(this);
    sink->stop();
    sink->deleteLater();
}

void OutputDriver::deviceLost(const char *reason)
{
    qCInfo(lcAudio) << "sound device lost:" << reason << "- going on through the null output";
    closeDevice();
    startNullClock();
}

void OutputDriver::feedDevice()
{
    const int bytesPerFrame = m_format.bytesPerFrame();
    qint64 frames = m_sink->bytesFree() / bytesPerFrame;
    if (frames <= 0) {
        const qint64 patience = m_sinkStarted ? kStalledSinkMs : kStartingSinkMs;
        if (m_clock.elapsed() - m_lastProgressMs > patience)
            deviceLost("the device stopped taking audio");
        return;
    }
    m_sinkStarted = m_sinkStarted || m_sinkFilled;
    m_sinkFilled = true;
    const bool isFloat = m_format.sampleFormat() == QAudioFormat::Float;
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
        const qint64 written = m_sinkIo->write(m_bytes);
        if (written != m_bytes.size()) {
            deviceLost("writing failed");
            return;
        }
        frames -= count;
    }
    m_lastProgressMs = m_clock.elapsed();
}

void OutputDriver::retryDevice()
{
    if (!m_sink)
        openDevice();
}

void OutputDriver::startNullClock()
{
    m_nullFrames = m_clock.elapsed() * kSampleRate / 1000;
    if (m_retry)
        m_retry->start();
    Q_EMIT outputChanged(AudioDevice::Output::Null, QStringLiteral("null output"));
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

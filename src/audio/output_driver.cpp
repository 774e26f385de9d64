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
// The sink's own buffer; the decoders keep a second ahead in the mixer's channels.
constexpr int kSinkBufferMs = 100;
constexpr int kNullTickMs = 10;
constexpr qint64 kMaxNullCatchUpFrames = kSampleRate / 5;
// A sink that has not pulled for this long is treated as gone.
constexpr qint64 kStalledSinkMs = 1500;

} // namespace

MixerIODevice::MixerIODevice(AudioMixer &mixer, const QAudioFormat &format)
    : m_mixer(mixer)
    , m_format(format)
    , m_scratch(static_cast<std::size_t>(kScratchFrames) * kChannels)
{
    m_clock.start();
}

qint64 MixerIODevice::bytesAvailable() const
{
    return m_format.bytesForDuration(1'000'000) + QIODevice::bytesAvailable();
}

qint64 MixerIODevice::msSinceLastPull() const
{
    return m_clock.elapsed() - m_lastPullMs.load(std::memory_order_relaxed);
}

qint64 MixerIODevice::readData(char *data, qint64 maxSize)
{
    m_lastPullMs.store(m_clock.elapsed(), std::memory_order_relaxed);
    const int bytesPerFrame = m_format.bytesPerFrame();
    const qint64 frames = maxSize / bytesPerFrame;
    const bool isFloat = m_format.sampleFormat() == QAudioFormat::Float;
    for (qint64 done = 0; done < frames;) {
        const int count = static_cast<int>(std::min<qint64>(kScratchFrames, frames - done));
        m_mixer.process(m_scratch.data(), count);
        char *dst = data + done * bytesPerFrame;
        if (isFloat) {
            for (int i = 0; i < count * kChannels; ++i)
                m_scratch[static_cast<std::size_t>(i)]
                    = std::clamp(m_scratch[static_cast<std::size_t>(i)], -1.0f, 1.0f);
            std::memcpy(dst, m_scratch.data(), static_cast<std::size_t>(count) * bytesPerFrame);
        } else {
            auto *samples = reinterpret_cast<qint16 *>(dst);
            for (int i = 0; i < count * kChannels; ++i) {
                const float v = std::clamp(m_scratch[static_cast<std::size_t>(i)], -1.0f, 1.0f);
                samples[i] = static_cast<qint16>(std::lrint(v * 32767.0f));
            }
        }
        done += count;
    }
    return frames * bytesPerFrame;
}

OutputDriver::OutputDriver(AudioMixer &mixer, bool useDevice)
    : m_mixer(mixer)
    , m_useDevice(useDevice)
    , m_scratch(static_cast<std::size_t>(kScratchFrames) * kChannels)
{
}

void OutputDriver::start()
{
    m_nullTimer = new QTimer(this);
    m_nullTimer->setTimerType(Qt::PreciseTimer);
    m_nullTimer->setInterval(kNullTickMs);
    connect(m_nullTimer, &QTimer::timeout, this, &OutputDriver::renderNull);
    if (m_useDevice) {
        m_devices = new QMediaDevices(this);
        connect(m_devices, &QMediaDevices::audioOutputsChanged, this, [this] {
            if (!m_sink)
                openDevice();
        });
        m_deviceTimer = new QTimer(this);
        m_deviceTimer->setInterval(1000);
        connect(m_deviceTimer, &QTimer::timeout, this, &OutputDriver::checkDevice);
        m_deviceTimer->start();
        if (openDevice())
            return;
    }
    startNullClock();
}

void OutputDriver::shutdown()
{
    if (m_deviceTimer)
        m_deviceTimer->stop();
    m_nullTimer->stop();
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

    auto *io = new MixerIODevice(m_mixer, format);
    io->open(QIODevice::ReadOnly);
    auto *sink = new QAudioSink(device, format, this);
    sink->setBufferSize(format.bytesForDuration(kSinkBufferMs * 1000));
    sink->start(io);
    if (sink->error() != QAudio::NoError || sink->state() == QAudio::StoppedState) {
        if (!m_warnedNoDevice)
            qCInfo(lcAudio) << "sound device" << device.description()
                            << "cannot be opened; playing through the null output";
        m_warnedNoDevice = true;
        delete sink;
        delete io;
        return false;
    }
    m_nullTimer->stop();
    m_sink = sink;
    m_io = io;
    m_io->setParent(this);
    m_warnedNoDevice = false;
    connect(m_sink, &QAudioSink::stateChanged, this, [this](QAudio::State state) {
        if (m_sink && state == QAudio::StoppedState && m_sink->error() != QAudio::NoError)
            deviceLost("the device stopped");
    });
    qCInfo(lcAudio) << "playing through" << device.description();
    Q_EMIT outputChanged(AudioDevice::Output::Device, device.description());
    return true;
}

void OutputDriver::closeDevice()
{
    if (!m_sink)
        return;
    QAudioSink *sink = m_sink;
    MixerIODevice *io = m_io;
    m_sink = nullptr;
    m_io = nullptr;
    sink->disconnect(this);
    sink->stop();
    sink->deleteLater();
    io->deleteLater();
}

void OutputDriver::deviceLost(const char *reason)
{
    qCInfo(lcAudio) << "sound device lost:" << reason << "- going on through the null output";
    closeDevice();
    startNullClock();
}

void OutputDriver::checkDevice()
{
    if (m_sink) {
        if (m_io->msSinceLastPull() > kStalledSinkMs)
            deviceLost("the device stopped asking for audio");
        return;
    }
    openDevice();
}

void OutputDriver::startNullClock()
{
    m_nullClock.start();
    m_nullFrames = 0;
    m_nullTimer->start();
    Q_EMIT outputChanged(AudioDevice::Output::Null, QStringLiteral("null output"));
}

void OutputDriver::renderNull()
{
    const qint64 due = m_nullClock.elapsed() * kSampleRate / 1000;
    if (due - m_nullFrames > kMaxNullCatchUpFrames)
        m_nullFrames = due - kMaxNullCatchUpFrames; // this thread was held up; skip, do not burst
    while (m_nullFrames < due) {
        const int count = static_cast<int>(std::min<qint64>(kScratchFrames, due - m_nullFrames));
        m_mixer.process(m_scratch.data(), count);
        m_nullFrames += count;
    }
}

} // namespace orvanta::audio

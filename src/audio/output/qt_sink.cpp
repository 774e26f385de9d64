/*
 * Plays through the default output device with a QAudioSink that is fed by writing to the
 * QIODevice its start() returns. Opening is synchronous: when open() returns true the sink is
 * running and isReady() holds. A later stop with an error is reported through failed().
 */
#include "audio/output/qt_sink.h"

#include "audio/audio_types.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QMediaDevices>

namespace orvanta::audio {

QtSink::~QtSink()
{
    close();
}

bool QtSink::open(QString *failure)
{
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        *failure = QStringLiteral("no sound device");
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
        *failure = QStringLiteral("sound device %1 cannot be opened").arg(device.description());
        delete sink;
        return false;
    }
    m_sink = sink;
    m_io = io;
    m_format = format;
    m_description = device.description();
    // Connected only after a successful start, so a failure to open is reported by the return
    // value alone.
    connect(m_sink, &QAudioSink::stateChanged, this, [this](QAudio::State state) {
        if (m_sink && state == QAudio::StoppedState && m_sink->error() != QAudio::NoError)
            Q_EMIT failed(QStringLiteral("the device stopped"));
    });
    return true;
}

void QtSink::close()
{
    if (!m_sink)
        return;
    // The members are cleared before stop(), so a call that comes in while stopping finds the sink
    // closed.
    QAudioSink *sink = m_sink;
    m_sink = nullptr;
    m_io = nullptr;
    sink->disconnect(this);
    sink->stop();
    // Closing may come from the sink's own signal.
    sink->deleteLater();
}

qint64 QtSink::bytesFree()
{
    return m_sink ? m_sink->bytesFree() : 0;
}

bool QtSink::write(const QByteArray &bytes)
{
    // A partial write counts as failure, so callers should offer no more than bytesFree().
    return m_io && m_io->write(bytes) == bytes.size();
}

void QtSink::suspend()
{
    if (m_sink)
        m_sink->suspend();
}

void QtSink::resume()
{
    if (m_sink)
        m_sink->resume();
}

int QtSink::bufferMs() const
{
    // Uses the sink's actual buffer size, which may differ from the requested one; 200500
    // microseconds give 200 ms.
    return m_sink ? int(m_format.durationForBytes(m_sink->bufferSize()) / 1000) : 0;
}

} // namespace orvanta::audio

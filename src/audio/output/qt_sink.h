/*
 * Declares a device sink with no connecting phase: it is ready exactly while it holds a
 * QAudioSink, which open() stores only once started and close() clears.
 */
#pragma once

#include "audio/output/device_sink.h"

class QAudioSink;
class QIODevice;

namespace orvanta::audio {

// The default device through Qt Multimedia's QAudioSink.
class QtSink final : public DeviceSink
{
    Q_OBJECT
public:
    using DeviceSink::DeviceSink;
    ~QtSink() override;

    bool open(QString *failure) override;
    void close() override;
    bool isReady() const override { return m_sink != nullptr; }
    QAudioFormat::SampleFormat sampleFormat() const override { return m_format.sampleFormat(); }
    qint64 bytesFree() override;
    bool write(const QByteArray &bytes) override;
    void suspend() override;
    void resume() override;
    int bufferMs() const override;
    QString description() const override { return m_description; }

private:
    // Null when closed; also the flag behind isReady().
    QAudioSink *m_sink = nullptr;
    QIODevice *m_io = nullptr; // owned by the sink
    // Chosen by open(): float, or 16-bit integers if the device does not support float.
    QAudioFormat m_format;
    QString m_description;
};

} // namespace orvanta::audio

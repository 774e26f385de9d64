#pragma once

#include <QAudioFormat>
#include <QObject>
#include <QString>

#include <memory>

namespace orvanta::audio {

// The sink's own buffer; the decoders keep a second ahead in the mixer's channels.
inline constexpr int kSinkBufferMs = 250;

// One connection to the sound system that the output driver feeds in push mode: stereo at the
// mixer's rate, in the sink's sample format. Lives in and is used on the output thread only.
//
// open() starts the connection; the sink may take audio at once (isReady()) or report ready()
// later. Either way failed() tells that it cannot play (any more): the driver then closes it and
// goes on through the null output.
class DeviceSink : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // False, with the reason in `failure`, when no connection could be started.
    virtual bool open(QString *failure) = 0;
    // Ends the connection; nothing is signalled after it.
    virtual void close() = 0;
    virtual bool isReady() const = 0;
    virtual QAudioFormat::SampleFormat sampleFormat() const = 0;
    virtual qint64 bytesFree() = 0;
    // False when the sink did not take all of `bytes`.
    virtual bool write(const QByteArray &bytes) = 0;
    // Stops taking and playing audio until resume(), keeping what is buffered.
    virtual void suspend() = 0;
    virtual void resume() = 0;
    virtual int bufferMs() const = 0;
    virtual QString description() const = 0;

Q_SIGNALS:
    void ready();
    void failed(const QString &reason);
};

enum class SinkKind { Pulse, Qt };

// PulseAudio (or a server speaking its protocol) through libpulse where the build has it;
// QAudioSink otherwise. ORVANTA_AUDIO_OUTPUT=qt picks QAudioSink, for comparing the two.
SinkKind preferredSinkKind();
std::unique_ptr<DeviceSink> makeSink(SinkKind kind);

} // namespace orvanta::audio

#pragma once

#include "audio/output/device_sink.h"

#include <atomic>

struct pa_context;
struct pa_operation;
struct pa_sink_info;
struct pa_stream;
struct pa_threaded_mainloop;

namespace orvanta::audio {

// A playback stream on the PulseAudio server (PipeWire's pulse server too) through libpulse, on
// a connection of its own: a server that went away and came back is found by the next sink, which
// Qt Multimedia's process-wide connection does not do once its one reconnection has failed.
//
// The protocol runs on libpulse's threaded main loop. The output thread runs Qt's event loop, and
// driving a pa_mainloop from it would mean re-implementing libpulse's main loop interface over
// Qt's socket notifiers and timers; the loop's own thread sleeps until the server or a write needs
// it. The output thread writes under the loop's lock; the loop's callbacks only post update() to
// the output thread, so every decision is taken there.
class PulseSink final : public DeviceSink
{
    Q_OBJECT
public:
    using DeviceSink::DeviceSink;
    ~PulseSink() override;

    bool open(QString *failure) override;
    void close() override;
    bool isReady() const override { return m_ready; }
    QAudioFormat::SampleFormat sampleFormat() const override { return QAudioFormat::Float; }
    qint64 bytesFree() override;
    bool write(const QByteArray &bytes) override;
    void suspend() override;
    void resume() override;
    int bufferMs() const override { return m_bufferMs; }
    QString description() const override { return m_description; }

private:
    class Lock;

    void update();
    bool createStream();
    void cork(bool corked);
    QString errorText() const;
    static void post(void *self);
    static void sinkInfoArrived(pa_context *, const pa_sink_info *info, int eol, void *self);

    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    pa_stream *m_stream = nullptr;
    bool m_ready = false;
    bool m_failed = false;
    bool m_askedForSink = false;
    bool m_sinkKnown = false; // set on the loop's thread, under its lock
    QString m_description;    // likewise until ready
    int m_bufferMs = 0;
    std::atomic<int> m_underflows = 0; // counted on the loop's thread
    int m_loggedUnderflows = 0;
};

} // namespace orvanta::audio

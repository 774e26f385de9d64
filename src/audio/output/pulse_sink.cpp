/*
 * Plays audio over a PulseAudio connection whose setup advances in steps. open() only starts
 * connecting; state changes then queue update(), which creates the stream once the context is
 * ready, asks for the sink's description once the stream is ready, and emits ready() when that is
 * settled, or failed() at most once. Until then bytesFree(), write() and cork() do nothing;
 * afterwards they reach the stream under the loop's lock.
 */
#include "audio/output/pulse_sink.h"

#include "audio/audio_log.h"
#include "audio/audio_types.h"

#include <QCoreApplication>

#include <pulse/pulseaudio.h>

#include <cstdint>

namespace orvanta::audio {

// Holds the loop's lock for a scope, early returns included. Not for the loop's callbacks:
// libpulse forbids locking from the loop's own thread.
class PulseSink::Lock
{
public:
    explicit Lock(pa_threaded_mainloop *loop)
        : m_loop(loop)
    {
        pa_threaded_mainloop_lock(m_loop);
    }
    ~Lock() { pa_threaded_mainloop_unlock(m_loop); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

private:
    pa_threaded_mainloop *m_loop;
};

namespace {

const pa_sample_spec kSpec{PA_SAMPLE_FLOAT32NE, kSampleRate, kChannels};
// After running dry the server plays again once this much has come. Its default, the whole
// buffer, turns a stall of a few milliseconds into a quarter of a second of silence.
constexpr int kRefillAfterUnderrunMs = 20;

} // namespace

PulseSink::~PulseSink()
{
    close();
}

// True means only that connecting has begun; the result comes later through ready() or failed().
// On false nothing is left open.
bool PulseSink::open(QString *failure)
{
    m_loop = pa_threaded_mainloop_new();
    if (!m_loop) {
        *failure = QStringLiteral("the PulseAudio client cannot start");
        return false;
    }
    QByteArray name = QCoreApplication::applicationName().toUtf8();
    if (name.isEmpty())
        name = "orvanta";
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), name.constData());
    if (!m_context) {
        *failure = QStringLiteral("the PulseAudio client cannot start");
        close();
        return false;
    }
    pa_context_set_state_callback(
        m_context, [](pa_context *, void *self) { post(self); }, this);
    // No autospawn: a server that is not there is waited for by the next sink.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0
        || pa_threaded_mainloop_start(m_loop) < 0) {
        *failure = errorText();
        close();
        return false;
    }
    return true;
}

// Callbacks are removed before disconnecting, so the teardown itself posts nothing. The lock must
// be released before the loop is stopped, since stopping waits for a thread that needs it. A
// second call finds m_loop null and returns.
void PulseSink::close()
{
    if (!m_loop)
        return;
    {
        Lock lock(m_loop);
        if (m_stream) {
            pa_stream_set_state_callback(m_stream, nullptr, nullptr);
            pa_stream_set_underflow_callback(m_stream, nullptr, nullptr);
            pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
            m_stream = nullptr;
        }
        if (m_context) {
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
            m_context = nullptr;
        }
    }
    // Joins the loop's thread: no callback runs after this.
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
    m_loop = nullptr;
    m_ready = false;
}

// On the loop's thread, its lock held: the decision is taken on the output thread.
void PulseSink::post(void *self)
{
    // The sink is the call's context object: update() runs in its thread, and is dropped if the
    // sink is destroyed first.
    auto *sink = static_cast<PulseSink *>(self);
    QMetaObject::invokeMethod(
        sink, [sink] { sink->update(); }, Qt::QueuedConnection);
}

// Success comes as an entry with eol 0, then no entry with eol 1: the first call stores the name
// and posts, the second returns at once. An error comes as no entry with eol -1, which keeps the
// stream's device name and still lets update() finish.
void PulseSink::sinkInfoArrived(pa_context *, const pa_sink_info *info, int eol, void *self)
{
    auto *sink = static_cast<PulseSink *>(self);
    if (sink->m_sinkKnown)
        return;
    if (info)
        sink->m_description = QString::fromUtf8(info->description);
    if (info || eol != 0) {
        sink->m_sinkKnown = true;
        post(self);
    }
}

void PulseSink::update()
{
    // Read once into a local, as the loop's thread may count on meanwhile: with 5 counted and 2
    // logged, this reports 3.
    if (const int underflows = m_underflows; underflows != m_loggedUnderflows) {
        // Heard as a gap: the output thread or the decoders were held up.
        qCInfo(lcAudio) << "the sound server ran out of audio" << underflows - m_loggedUnderflows
                        << "time(s)";
        m_loggedUnderflows = underflows;
    }
    if (!m_loop || m_failed)
        return;
    bool nowReady = false;
    // Collected under the lock but emitted after its release: a slot may call close(), which
    // cannot stop the loop while this thread holds the lock.
    QString failure;
    {
        Lock lock(m_loop);
        const pa_context_state_t contextState = pa_context_get_state(m_context);
        const pa_stream_state_t streamState = m_stream ? pa_stream_get_state(m_stream)
                                                       : PA_STREAM_UNCONNECTED;
        if (!PA_CONTEXT_IS_GOOD(contextState)) {
            failure = errorText();
        } else if (contextState != PA_CONTEXT_READY) {
            return;
        } else if (!m_stream) {
            if (!createStream())
                failure = errorText();
        } else if (!PA_STREAM_IS_GOOD(streamState)) {
            failure = errorText();
        } else if (streamState == PA_STREAM_READY && !m_ready) {
            if (!m_askedForSink) {
                // The sink's own name for the log and the settings, as the device list has it.
                m_askedForSink = true;
                m_description = QString::fromUtf8(pa_stream_get_device_name(m_stream));
                if (pa_operation *op = pa_context_get_sink_info_by_index(
                        m_context, pa_stream_get_device_index(m_stream), &sinkInfoArrived, this))
                    pa_operation_unref(op);
                else
                    m_sinkKnown = true;
            }
            // Unless the request could not be sent, this holds only on a later call, after
            // sinkInfoArrived() has posted.
            if (m_sinkKnown) {
                // The server may grant another length than asked for, so the granted one is
                // reported: 200000 microseconds give 200 ms.
                const pa_buffer_attr *attr = pa_stream_get_buffer_attr(m_stream);
                m_bufferMs = attr ? int(pa_bytes_to_usec(attr->tlength, &kSpec) / 1000)
                                  : kSinkBufferMs;
                m_ready = nowReady = true;
            }
        }
    }
    if (!failure.isEmpty()) {
        m_failed = true;
        m_ready = false;
        Q_EMIT failed(failure);
    } else if (nowReady) {
        Q_EMIT ready();
    }
}

// Called with the lock held. True means the connect request went out, not that the stream is
// ready. After false, close() frees whatever was created.
bool PulseSink::createStream()
{
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    pa_proplist *properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "music");
    m_stream = pa_stream_new_with_proplist(m_context, "Music", &kSpec, &map, properties);
    pa_proplist_free(properties);
    if (!m_stream)
        return false;
    pa_stream_set_state_callback(
        m_stream, [](pa_stream *, void *self) { post(self); }, this);
    pa_stream_set_underflow_callback(
        m_stream,
        [](pa_stream *, void *self) {
            ++static_cast<PulseSink *>(self)->m_underflows;
            post(self);
        },
        this);
    // The server holds the whole buffer and starts playing when it is full; after an underrun
    // it starts again sooner. No timing updates are asked for: each would wake the loop.
    pa_buffer_attr attr;
    attr.maxlength = std::uint32_t(-1);
    attr.tlength = std::uint32_t(pa_usec_to_bytes(kSinkBufferMs * 1000, &kSpec));
    attr.prebuf = std::uint32_t(pa_usec_to_bytes(kRefillAfterUnderrunMs * 1000, &kSpec));
    attr.minreq = std::uint32_t(-1);
    attr.fragsize = std::uint32_t(-1);
    return pa_stream_connect_playback(m_stream, nullptr, &attr, PA_STREAM_NOFLAGS, nullptr, nullptr)
           >= 0;
}

// Reads the context's last error, so it must be called before close() clears the context.
QString PulseSink::errorText() const
{
    return QString::fromUtf8(pa_strerror(m_context ? pa_context_errno(m_context) : PA_ERR_UNKNOWN));
}

qint64 PulseSink::bytesFree()
{
    if (!m_ready)
        return 0;
    Lock lock(m_loop);
    const std::size_t free = pa_stream_writable_size(m_stream);
    return free == std::size_t(-1) ? 0 : qint64(free);
}

bool PulseSink::write(const QByteArray &bytes)
{
    if (!m_ready)
        return false;
    Lock lock(m_loop);
    // With no free callback libpulse copies the data, so the caller may reuse its bytes at once.
    // Offset 0, relative, appends to what is queued.
    return pa_stream_write(m_stream, bytes.constData(), std::size_t(bytes.size()), nullptr, 0,
                           PA_SEEK_RELATIVE)
           == 0;
}

// Pauses with the queued audio kept. A call before the stream is ready is dropped, not remembered.
void PulseSink::cork(bool corked)
{
    if (!m_ready)
        return;
    Lock lock(m_loop);
    if (pa_operation *op = pa_stream_cork(m_stream, corked ? 1 : 0, nullptr, nullptr))
        pa_operation_unref(op);
}

void PulseSink::suspend()
{
    cork(true);
}

void PulseSink::resume()
{
    cork(false);
}

} // namespace orvanta::audio

/*
 * Decodes playlist items one after another on a thread of its own and hands interleaved float
 * frames to a MixerChannel. Callers only leave a command or a playlist under m_mutex, raise
 * m_attention and wake the thread; run() picks these up and runChain() decodes item after item
 * until the order ends, an item fails or something newer arrives. Each Decoder::Item pulls bytes
 * through a SourceReader into FFmpeg and pushes converted audio into a sink, which is
 * writeFrames(). m_entries remembers which segments were pushed and where they start, so replan()
 * can cancel those a new order makes wrong.
 */
#include "audio/decoder.h"

#include "audio/audio_log.h"
#include "audio/audio_types.h"
#include "audio/ffmpeg_api.h"
#include "audio/file_source.h"
#include "audio/mixer_channel.h"
#include "audio/network_loop.h"
#include "audio/source_reader.h"

#include <algorithm>
#include <cmath>
#include <vector>

#ifdef __linux__
#include <pthread.h>
#endif

namespace orvanta::audio {

namespace {

using namespace std::chrono_literals;

// Size of the buffer FFmpeg fills through Item::readPacket; one callback is asked for at most
// about this much at a time.
constexpr int kAvioBufferBytes = 64 * 1024;
// Items decoded ahead are only re-decided while the mixer is at least this far from them, so it
// never starts one that is being cancelled.
constexpr std::int64_t kReplanMarginFrames = kSampleRate / 10;
// A tenth of a second of output; once an opened item has handed out this much, the primed callback
// fires.
constexpr std::int64_t kPrimedFrames = kSampleRate / 10;
// In microseconds: how far before the target a seek lands, so the codec has earlier frames to
// rebuild from.
constexpr std::int64_t kSeekPrerollUs = 200'000;
// Packets in a row that fail to decode before the item counts as undecodable.
constexpr int kMaxBadPackets = 64;
// Seeks further than this into a stream do not read their way to the target.
constexpr qint64 kExactSeekBytes = 1024 * 1024;

QString avError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    ffmpeg().av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// A ready-made range source wins over the URL. An address that is neither a local file nor http(s)
// gives null, which decodeItem() reports as a failed item.
std::shared_ptr<ByteRangeSource> makeSource(const AudioSource &source,
                                            const std::shared_ptr<NetworkLoop> &network,
                                            const NetworkPolicy &policy)
{
    if (source.rangeSource)
        return source.rangeSource;
    if (source.url.isLocalFile())
        return std::make_shared<FileSource>(source.url.toLocalFile());
    const QString scheme = source.url.scheme();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return std::make_shared<NetworkSource>(network, source.url, source.headers, policy);
    return nullptr;
}

} // namespace

// One opened item: container, codec and the filter chain to the mixer's format and speed.
class Decoder::Item
{
public:
    // Ok means call step() again, End that the codec and the chain have been emptied, Error that
    // the message is filled in, and Aborted that a stop was requested or the sink refused audio.
    enum class Step { Ok, End, Error, Aborted };
    using Sink = std::function<bool(const float *, int)>;

    // The reader gets a copy of the stop token before m_stop takes the original, which relies on
    // m_reader being declared first. The speed is clamped to 0.5 to 4, so 0.25 plays at 0.5 and 6
    // at 4.
    Item(std::shared_ptr<ByteRangeSource> source, std::stop_token stop, double tempo)
        : m_reader(std::move(source), stop)
        , m_stop(std::move(stop))
        , m_tempo(std::clamp(tempo, 0.5, 4.0))
    {
    }

    ~Item()
    {
        if (!ffmpeg().ok())
            return; // nothing was allocated
        // Freeing the graph also frees m_source and m_sink, which is why those two are not
        // released themselves.
        if (m_graph)
            ffmpegFilters().avfilter_graph_free(&m_graph);
        ffmpeg().swr_free(&m_resampler);
        ffmpeg().avcodec_free_context(&m_codec);
        // Closed before m_avio, because the format context still points at it.
        // AVFMT_FLAG_CUSTOM_IO keeps FFmpeg from closing m_avio itself, so that is left to the
        // next step.
        if (m_format)
            ffmpeg().avformat_close_input(&m_format);
        if (m_avio) {
            // Freed through the context and not through the pointer open() allocated, since FFmpeg
            // may have swapped the buffer for another.
            ffmpeg().av_freep(&m_avio->buffer);
            ffmpeg().avio_context_free(&m_avio);
        }
        ffmpeg().av_frame_free(&m_frame);
        ffmpeg().av_frame_free(&m_trimmed);
        ffmpeg().av_frame_free(&m_filtered);
        ffmpeg().av_packet_free(&m_packet);
        ffmpeg().av_channel_layout_uninit(&m_chainLayout);
    }

    // Goes from bytes to container to stream to codec; seekTo() and step() need it to have
    // succeeded. On failure it fills in the error and leaves what was already allocated to the
    // destructor.
    bool open(QString *error)
    {
        if (!ffmpeg().ok()) {
            *error = ffmpeg().error;
            return false;
        }
        if (!m_reader.open()) {
            *error = m_reader.error();
            return false;
        }
        auto *buffer = static_cast<unsigned char *>(ffmpeg().av_malloc(kAvioBufferBytes));
        m_avio = ffmpeg().avio_alloc_context(buffer, kAvioBufferBytes, 0, &m_reader,
                                             &Item::readPacket, nullptr, &Item::seekPacket);
        // With 0 here the demuxers treat the input as a stream and do not try to jump around in
        // it.
        m_avio->seekable = m_reader.seekable() ? AVIO_SEEKABLE_NORMAL : 0;
        m_format = ffmpeg().avformat_alloc_context();
        m_format->pb = m_avio;
        m_format->flags |= AVFMT_FLAG_CUSTOM_IO;
        // Lets a stop request break off FFmpeg's blocking work, including the opening and probing
        // below.
        m_format->interrupt_callback = {&Item::interrupted, this};
        // When this fails FFmpeg frees the context and sets m_format to null, so the destructor
        // then skips closing it.
        int result = ffmpeg().avformat_open_input(&m_format, nullptr, nullptr, nullptr);
        if (result < 0)
            return fail(error, result);
        // Enough to know the codec; more only delays the first sound of a stream.
        m_format->max_analyze_duration = AV_TIME_BASE / 2;
        result = ffmpeg().avformat_find_stream_info(m_format, nullptr);
        if (result < 0)
            return fail(error, result);
        const AVCodec *codec = nullptr;
        m_streamIndex = ffmpeg().av_find_best_stream(m_format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec,
                                                     0);
        // A read error can look like a file without audio, so the reader's own message takes
        // precedence.
        if (m_streamIndex < 0 || !codec) {
            *error = m_reader.error().isEmpty() ? QStringLiteral("no audio in the source")
                                                : m_reader.error();
            return false;
        }
        AVStream *stream = m_format->streams[m_streamIndex];
        // Demuxers may skip the data of discarded streams, such as cover art or video; step()
        // still drops any such packet that comes through.
        for (unsigned i = 0; i < m_format->nb_streams; ++i) {
            if (static_cast<int>(i) != m_streamIndex)
                m_format->streams[i]->discard = AVDISCARD_ALL;
        }
        m_codec = ffmpeg().avcodec_alloc_context3(codec);
        ffmpeg().avcodec_parameters_to_context(m_codec, stream->codecpar);
        // Tells the decoder the unit of the packet timestamps, which it needs when it adjusts
        // them, for example after cutting an encoder delay.
        m_codec->pkt_timebase = stream->time_base;
        result = ffmpeg().avcodec_open2(m_codec, codec, nullptr);
        if (result < 0)
            return fail(error, result);
        // Kept in the stream's own time base. It is subtracted from frame timestamps and added to
        // seek targets, so that position 0 is the start of the stream.
        m_startPts = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
        // The container's duration is already in microseconds (AV_TIME_BASE units), while the
        // stream's has to be rescaled. If neither is known m_durationUs stays -1.
        if (m_format->duration != AV_NOPTS_VALUE && m_format->duration > 0)
            m_durationUs = m_format->duration;
        else if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
            m_durationUs = ffmpeg().av_rescale_q(stream->duration, stream->time_base,
                                                 AV_TIME_BASE_Q);
        // Positions count from the first audible sample; an encoder delay before it (MP3) is
        // not part of the item.
        if (m_durationUs > 0)
            m_durationUs -= ffmpeg().av_rescale_q(m_startPts, stream->time_base, AV_TIME_BASE_Q);
        m_packet = ffmpeg().av_packet_alloc();
        m_frame = ffmpeg().av_frame_alloc();
        return true;
    }

    std::int64_t durationUs() const { return m_durationUs; }
    std::int64_t mediaStartUs() const { return m_mediaStartUs; }
    double tempo() const { return m_tempo; }
    std::int64_t framesOut() const { return m_framesOut; }
    SourceReader &reader() { return m_reader; }

    // Positions the item so that the first frame handed out is the one at `us`.
    void seekTo(std::int64_t us)
    {
        // Called after open() and before the first step(): the cut set up here is dropped as soon
        // as the first frame gets through. A target of 30,000,000 us seeks to 29,800,000; one of
        // 100,000 us seeks to 0.
        AVStream *stream = m_format->streams[m_streamIndex];
        // Codecs with overlapping frames (MP3, AAC) rebuild a frame from the ones before it:
        // started right at the target they hand out a silent frame first. So the container
        // lands a little earlier and the frames up to the target are decoded and cut away.
        const std::int64_t from = std::max<std::int64_t>(us - kSeekPrerollUs, 0);
        const std::int64_t ts = ffmpeg().av_rescale_q(from, AV_TIME_BASE_Q, stream->time_base)
                                + m_startPts;
        // An exact MP3 seek reads every byte up to the target. That is cheap for data at hand
        // (files, stored tracks) and near targets; far into a stream it would mean downloading
        // all of it first, so there the demuxer seeks by bit rate or its table (to about one
        // frame) with a range request.
        const bool far = m_reader.remote() && m_durationUs > 0 && m_reader.totalLength() > 0
                         && double(us) / double(m_durationUs) * double(m_reader.totalLength())
                                    - double(m_reader.position())
                                > double(kExactSeekBytes);
        // Suppose an item of 600 s and 24,000,000 bytes, with the reader at byte 65,536. A target
        // at 60 s is estimated at byte 2,400,000, more than 1 MiB ahead, so the seek is fast; one
        // at 20 s is 734,464 bytes ahead and stays exact. A target behind the reader gives a
        // negative distance and stays exact too.
        if (far)
            m_format->flags |= AVFMT_FLAG_FAST_SEEK;
        // The backward flag asks for a point at or before the target, leaving something to cut.
        // The flush drops what the codec holds from before the jump. If the seek fails, reading
        // goes on from where it was and frames are thrown away up to the target.
        if (ffmpeg().av_seek_frame(m_format, m_streamIndex, ts, AVSEEK_FLAG_BACKWARD) >= 0)
            ffmpeg().avcodec_flush_buffers(m_codec);
        else
            qCDebug(lcAudio) << "source cannot seek; decoding up to the position";
        m_format->flags &= ~AVFMT_FLAG_FAST_SEEK;
        // Whatever the container landed on, frames before the position are cut away.
        m_skipUntilUs = us;
    }

    // Reads one packet and passes on whatever audio it yields, which may be none. Keeping the unit
    // this small lets decodeItem() check for commands between packets.
    Step step(const Sink &sink, QString *error)
    {
        const int read = ffmpeg().av_read_frame(m_format, m_packet);
        // Tested before the error codes, because a read broken off by a stop is not a failure of
        // the item.
        if (read == AVERROR_EXIT || m_stop.stop_requested())
            return Step::Aborted;
        // A lost connection can also surface as end of file. Only without a reader error is it the
        // real end, where the codec and the chain still hold audio to hand out.
        if (read == AVERROR_EOF && m_reader.error().isEmpty())
            return drain(sink, error);
        if (read < 0)
            return failStep(error, read);
        if (m_packet->stream_index != m_streamIndex) {
            ffmpeg().av_packet_unref(m_packet);
            return Step::Ok;
        }
        // The decoder keeps its own reference to the data it accepts, so the packet can be
        // released at once and reused for the next read.
        const int sent = ffmpeg().avcodec_send_packet(m_codec, m_packet);
        ffmpeg().av_packet_unref(m_packet);
        if (sent < 0 && sent != AVERROR(EAGAIN)) {
            // A damaged packet is skipped and decoding goes on. The count is shared with receive()
            // and cleared by every decoded frame, so it takes 65 failures in a row to end the
            // item.
            if (++m_badPackets > kMaxBadPackets)
                return failStep(error, sent);
            return Step::Ok;
        }
        return receive(sink, error);
    }

private:
    // The opaque pointer of the two I/O callbacks is the SourceReader given to avio_alloc_context,
    // whereas interrupted() below gets the Item.
    static int readPacket(void *opaque, std::uint8_t *buffer, int size)
    {
        return static_cast<SourceReader *>(opaque)->read(buffer, size);
    }
    static std::int64_t seekPacket(void *opaque, std::int64_t offset, int whence)
    {
        return static_cast<SourceReader *>(opaque)->seek(offset, whence);
    }
    // A nonzero result makes FFmpeg give up its blocking call, usually with AVERROR_EXIT, which
    // step() turns into Aborted.
    static int interrupted(void *opaque)
    {
        return static_cast<Item *>(opaque)->m_stop.stop_requested() ? 1 : 0;
    }

    // Returns false in every case so that callers can return it directly. The reader's message is
    // preferred, as a broken transfer tends to show up as a vague decoding error.
    bool fail(QString *error, int code)
    {
        *error = !m_reader.error().isEmpty()
                     ? m_reader.error()
                     : QStringLiteral("cannot decode the audio (%1)").arg(avError(code));
        return false;
    }

    // Like fail(), except that a stop request turns the error into Aborted: I/O cut short by a
    // stop makes FFmpeg report errors that say nothing about the item.
    Step failStep(QString *error, int code)
    {
        if (m_stop.stop_requested())
            return Step::Aborted;
        fail(error, code);
        return Step::Error;
    }

    // Takes frames until the decoder asks for more input, since one packet can yield several or
    // none. Emptying it each time leaves room for the next packet.
    Step receive(const Sink &sink, QString *error)
    {
        for (;;) {
            const int result = ffmpeg().avcodec_receive_frame(m_codec, m_frame);
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
                return Step::Ok;
            if (result < 0) {
                if (++m_badPackets > kMaxBadPackets)
                    return failStep(error, result);
                return Step::Ok;
            }
            m_badPackets = 0;
            const Step step = filterFrame(m_frame, sink, error);
            // Released before the result is looked at, so no way out of the loop leaves the frame
            // holding data.
            ffmpeg().av_frame_unref(m_frame);
            if (step != Step::Ok)
                return step;
        }
    }

    // Empties the stages in the order audio passes through them: first the codec, then the
    // resampler or the filter graph. An item without a single decoded frame has built neither and
    // ends here at once.
    Step drain(const Sink &sink, QString *error)
    {
        // A null packet tells the decoder that no more input follows, so it gives up the frames it
        // has been holding back.
        ffmpeg().avcodec_send_packet(m_codec, nullptr);
        Step step = receive(sink, error);
        if (step != Step::Ok)
            return step;
        if (m_resampler) {
            step = convert(nullptr, sink, error);
            if (step != Step::Ok)
                return step;
        }
        if (m_graph) {
            // A null frame marks the end of the input, which makes atempo release its last samples
            // to pull().
            const int flushed = ffmpegFilters().av_buffersrc_add_frame_flags(m_source, nullptr, 0);
            if (flushed < 0)
                return failStep(error, flushed);
            step = pull(sink, error);
            if (step != Step::Ok)
                return step;
        }
        return Step::End;
    }

    // Works out where a decoded frame lies in the item, cuts what comes before the seek target,
    // and sends the rest through a chain built for its format.
    Step filterFrame(AVFrame *frame, const Sink &sink, QString *error)
    {
        AVStream *stream = m_format->streams[m_streamIndex];
        const int rate = frame->sample_rate;
        if (rate <= 0 || frame->nb_samples <= 0)
            return Step::Ok;
        // Without a timestamp the frame is taken to follow directly on the previous one. A frame
        // of 1152 samples at 44,100 Hz moves m_nextUs on by 26,122 us.
        std::int64_t startUs = m_nextUs;
        if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
            startUs = ffmpeg().av_rescale_q(frame->best_effort_timestamp - m_startPts,
                                            stream->time_base, AV_TIME_BASE_Q);
        m_nextUs = startUs + ffmpeg().av_rescale(frame->nb_samples, AV_TIME_BASE, rate);

        AVFrame *input = frame;
        // With a target of 30,000,000 us, a 1152-sample frame at 44,100 Hz starting at 29,990,000
        // loses its first 441 samples and keeps 711. One starting at 29,900,000 would have to lose
        // 4410, more than it has, and is dropped whole.
        if (m_skipUntilUs > startUs) {
            const std::int64_t skip = ffmpeg().av_rescale(m_skipUntilUs - startUs, rate,
                                                          AV_TIME_BASE);
            if (skip >= frame->nb_samples)
                return Step::Ok;
            if (skip > 0) {
                input = trimFront(frame, static_cast<int>(skip));
                if (!input)
                    return failStep(error, AVERROR(ENOMEM));
                startUs = m_skipUntilUs;
            }
        }
        // The first frame that gets through fixes the real start position. This must happen before
        // any audio reaches the sink, because writeFrames() puts it into the segment header on its
        // first call. Clearing the cut afterwards keeps a later backward jump in the timestamps
        // from dropping audio.
        if (!m_started) {
            m_started = true;
            m_mediaStartUs = std::max<std::int64_t>(startUs, 0);
            m_skipUntilUs = INT64_MIN;
        }
        // Some formats give only a channel count. The usual layout for that count is filled in,
        // because the converters need to know which channel is which to mix down to stereo.
        if (input->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
            const int channels = input->ch_layout.nb_channels;
            ffmpeg().av_channel_layout_uninit(&input->ch_layout);
            ffmpeg().av_channel_layout_default(&input->ch_layout, channels);
        }
        if (!chainFits(input) && !buildChain(input, error))
            return Step::Error;
        const Step step = m_resampler ? convert(input, sink, error) : filter(input, sink, error);
        // The trimmed frame is reused, and trimFront() needs it empty before it can allocate new
        // sample memory for it.
        if (input == m_trimmed)
            ffmpeg().av_frame_unref(m_trimmed);
        return step;
    }

    // Through the speed-changing filters; they keep their own reference to the frame.
    Step filter(AVFrame *input, const Sink &sink, QString *error)
    {
        // Timestamps are renumbered as a plain count of input samples, matching the 1/sample_rate
        // time base set in buildGraph(). Gaps or jumps in the source's own timestamps therefore do
        // not reach the filters.
        input->pts = m_filterPts;
        m_filterPts += input->nb_samples;
        const int added = ffmpegFilters().av_buffersrc_add_frame_flags(m_source, input,
                                                                       AV_BUFFERSRC_FLAG_KEEP_REF);
        if (added < 0)
            return failStep(error, added);
        return pull(sink, error);
    }

    // Copies the frame without its first `skip` samples into m_trimmed, which the item keeps;
    // returns null if memory runs out. Callers pass a skip below nb_samples, so at least one
    // sample is left.
    AVFrame *trimFront(AVFrame *frame, int skip)
    {
        if (!m_trimmed)
            m_trimmed = ffmpeg().av_frame_alloc();
        m_trimmed->format = frame->format;
        m_trimmed->sample_rate = frame->sample_rate;
        ffmpeg().av_channel_layout_copy(&m_trimmed->ch_layout, &frame->ch_layout);
        // Format, layout and sample count must be in place before av_frame_get_buffer, which sizes
        // the memory from them.
        m_trimmed->nb_samples = frame->nb_samples - skip;
        if (ffmpeg().av_frame_get_buffer(m_trimmed, 0) < 0)
            return nullptr;
        // The offsets are in samples per channel, and FFmpeg handles both planar and interleaved
        // formats, so no case is needed here.
        ffmpeg().av_samples_copy(m_trimmed->extended_data, frame->extended_data, 0, skip,
                                 m_trimmed->nb_samples, frame->ch_layout.nb_channels,
                                 static_cast<AVSampleFormat>(frame->format));
        return m_trimmed;
    }

    // Hands on everything the graph has ready. The aformat filter makes the output interleaved
    // float stereo, so data[0] holds all channels.
    Step pull(const Sink &sink, QString *error)
    {
        for (;;) {
            const int result = ffmpegFilters().av_buffersink_get_frame(m_sink, m_filtered);
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
                return Step::Ok;
            if (result < 0)
                return failStep(error, result);
            const int frames = m_filtered->nb_samples;
            const bool accepted = sink(reinterpret_cast<const float *>(m_filtered->data[0]),
                                       frames);
            ffmpeg().av_frame_unref(m_filtered);
            if (!accepted)
                return Step::Aborted;
            // Counts only frames the sink took, in the mixer's rate and after any speed change;
            // decodeItem() compares this with kPrimedFrames.
            m_framesOut += frames;
        }
    }

    // Converts decoded audio (or, with nullptr, what the resampler still holds) to the mixer's
    // format and hands it on.
    Step convert(const AVFrame *input, const Sink &sink, QString *error)
    {
        const int inFrames = input ? input->nb_samples : 0;
        // An upper bound that includes samples still held from earlier calls; the real count comes
        // from swr_convert, so the buffer is often larger than what is passed on.
        const int room = ffmpeg().swr_get_out_samples(m_resampler, inFrames);
        if (room < 0)
            return failStep(error, room);
        m_converted.resize(std::size_t(room) * kChannels);
        auto *out = reinterpret_cast<std::uint8_t *>(m_converted.data());
        const int frames = ffmpeg().swr_convert(
            m_resampler, &out, room,
            input ? const_cast<const std::uint8_t **>(input->extended_data) : nullptr, inFrames);
        if (frames < 0)
            return failStep(error, frames);
        // The resampler may keep a short input back entirely. Calling the sink with nothing would
        // already push the item's header, before there is audio to go with it.
        if (frames > 0) {
            if (!sink(m_converted.data(), frames))
                return Step::Aborted;
            m_framesOut += frames;
        }
        return Step::Ok;
    }

    // False until a chain exists, so the first frame builds one. After that, a different sample
    // format, rate or layout means building anew.
    bool chainFits(const AVFrame *frame) const
    {
        return (m_resampler || m_graph) && frame->format == m_chainFormat
               && frame->sample_rate == m_chainRate
               && ffmpeg().av_channel_layout_compare(&frame->ch_layout, &m_chainLayout) == 0;
    }

    // A change of format inside an item (rare) starts a new chain; its short tail is lost.
    bool buildChain(const AVFrame *frame, QString *error)
    {
        m_chainFormat = frame->format;
        m_chainRate = frame->sample_rate;
        ffmpeg().av_channel_layout_uninit(&m_chainLayout);
        ffmpeg().av_channel_layout_copy(&m_chainLayout, &frame->ch_layout);
        // The speed is fixed for the item, so it uses either the resampler or the graph and not
        // both; filterFrame() and drain() rely on that. The tolerance matches the six decimals
        // written for atempo.
        if (std::abs(m_tempo - 1.0) > 1e-6)
            return buildGraph(frame, error);
        AVChannelLayout stereo{};
        ffmpeg().av_channel_layout_default(&stereo, kChannels);
        ffmpeg().swr_free(&m_resampler);
        int result = ffmpeg().swr_alloc_set_opts2(
            &m_resampler, &stereo, AV_SAMPLE_FMT_FLT, kSampleRate, &m_chainLayout,
            static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
        if (result >= 0)
            result = ffmpeg().swr_init(m_resampler);
        if (result < 0) {
            // Leaves no half-initialised resampler behind that chainFits() would take for a usable
            // chain.
            ffmpeg().swr_free(&m_resampler);
            return fail(error, result);
        }
        return true;
    }

    // Speed changes go through FFmpeg's filters (atempo keeps the pitch).
    bool buildGraph(const AVFrame *frame, QString *error)
    {
        // The filter functions have their own table and are needed only here, so items at normal
        // speed play without them.
        if (!ffmpegFilters().ok()) {
            *error = ffmpegFilters().error;
            return false;
        }
        // This takes the old m_source and m_sink with it; both are set again below.
        if (m_graph)
            ffmpegFilters().avfilter_graph_free(&m_graph);
        m_graph = ffmpegFilters().avfilter_graph_alloc();
        if (!m_filtered)
            m_filtered = ffmpeg().av_frame_alloc();

        // Only allocated at this point: the source has to be given its format, rate and layout
        // before it is initialised.
        m_source = ffmpegFilters().avfilter_graph_alloc_filter(
            m_graph, ffmpegFilters().avfilter_get_by_name("abuffer"), "in");
        AVBufferSrcParameters *parameters = ffmpegFilters().av_buffersrc_parameters_alloc();
        parameters->format = frame->format;
        parameters->time_base = AVRational{1, frame->sample_rate};
        parameters->sample_rate = frame->sample_rate;
        ffmpeg().av_channel_layout_copy(&parameters->ch_layout, &frame->ch_layout);
        int result = ffmpegFilters().av_buffersrc_parameters_set(m_source, parameters);
        // The filter has copied the parameters by now, so they are released before the result is
        // checked and no failure leaks them.
        ffmpeg().av_channel_layout_uninit(&parameters->ch_layout);
        ffmpeg().av_free(parameters);
        if (result >= 0)
            result = ffmpegFilters().avfilter_init_str(m_source, nullptr);
        if (result >= 0)
            result = ffmpegFilters().avfilter_graph_create_filter(
                &m_sink, ffmpegFilters().avfilter_get_by_name("abuffersink"), "out", nullptr,
                nullptr, m_graph);
        if (result < 0)
            return fail(error, result);

        // Converts to the mixer's rate, then to interleaved float stereo, and changes the speed
        // last. A tempo of 1.5 is written as atempo=1.500000, with a decimal point whatever the
        // locale.
        const QByteArray chain =
            QStringLiteral("aresample=%1,aformat=sample_fmts=flt:channel_layouts=stereo,atempo=%2")
                .arg(kSampleRate)
                .arg(m_tempo, 0, 'f', 6)
                .toLatin1();
        // The names are seen from outside the chain: `outputs` is the open output of the source,
        // which feeds the chain's first input, and `inputs` is the open input of the sink at its
        // end.
        AVFilterInOut *outputs = ffmpegFilters().avfilter_inout_alloc();
        AVFilterInOut *inputs = ffmpegFilters().avfilter_inout_alloc();
        outputs->name = ffmpeg().av_strdup("in");
        outputs->filter_ctx = m_source;
        inputs->name = ffmpeg().av_strdup("out");
        inputs->filter_ctx = m_sink;
        result = ffmpegFilters().avfilter_graph_parse_ptr(m_graph, chain.constData(), &inputs,
                                                          &outputs, nullptr);
        // Parsing changes both pointers to whatever was left unconnected, so they are freed here
        // whether it succeeded or not.
        ffmpegFilters().avfilter_inout_free(&inputs);
        ffmpegFilters().avfilter_inout_free(&outputs);
        if (result >= 0)
            result = ffmpegFilters().avfilter_graph_config(m_graph, nullptr);
        if (result < 0)
            return fail(error, result);
        return true;
    }

    // m_avio points into this reader; the destructor's body frees m_avio first, and members are
    // destroyed only after that.
    SourceReader m_reader;
    std::stop_token m_stop;
    double m_tempo;
    AVIOContext *m_avio = nullptr;
    AVFormatContext *m_format = nullptr;
    AVCodecContext *m_codec = nullptr;
    AVPacket *m_packet = nullptr;
    AVFrame *m_frame = nullptr;
    AVFrame *m_trimmed = nullptr;
    AVFrame *m_filtered = nullptr;
    SwrContext *m_resampler = nullptr; // at normal speed
    std::vector<float> m_converted;
    AVFilterGraph *m_graph = nullptr; // at other speeds
    // Owned by m_graph, like m_sink, and valid only as long as that graph.
    AVFilterContext *m_source = nullptr;
    AVFilterContext *m_sink = nullptr;
    int m_chainFormat = -1;
    int m_chainRate = 0;
    AVChannelLayout m_chainLayout{};
    int m_streamIndex = -1;
    std::int64_t m_startPts = 0;
    // -1 while unknown, otherwise counted from the start of the stream and at normal speed.
    std::int64_t m_durationUs = -1;
    std::int64_t m_nextUs = 0;
    // The lowest value means there is nothing to cut, as no frame can start before it.
    std::int64_t m_skipUntilUs = INT64_MIN;
    std::int64_t m_mediaStartUs = 0;
    std::int64_t m_filterPts = 0;
    std::int64_t m_framesOut = 0;
    int m_badPackets = 0;
    bool m_started = false;
};

// The thread may enter run() before this constructor returns, so every member it uses has to be
// declared ahead of m_thread.
Decoder::Decoder(std::shared_ptr<MixerChannel> channel, std::shared_ptr<NetworkLoop> network,
                 NetworkPolicy policy, DecoderCallbacks callbacks)
    : m_channel(std::move(channel))
    , m_network(std::move(network))
    , m_policy(policy)
    , m_callbacks(std::move(callbacks))
    , m_thread([this](std::stop_token stop) { run(stop); })
{
}

Decoder::~Decoder()
{
    {
        // The order matters for a quick end: the job's stop breaks off blocking I/O, the thread's
        // stop ends the loops, and the two wake-ups reach a thread waiting for commands or for
        // space. After the join no callback can come from it.
        std::lock_guard lock(m_mutex);
        m_jobStop.request_stop();
    }
    m_thread.request_stop();
    m_cv.notify_all();
    m_channel->wakeProducer();
    m_thread.join();
}

void Decoder::setPlaylist(std::shared_ptr<const DecoderPlaylist> playlist)
{
    {
        // The decoder thread copies this to m_playlist itself, so m_playlist is read without a
        // lock. The job is not stopped: the current item goes on unless replan() decides
        // otherwise.
        std::lock_guard lock(m_mutex);
        m_sharedPlaylist = std::move(playlist);
        m_playlistChanged = true;
        m_attention = true;
    }
    m_cv.notify_all();
    m_channel->wakeProducer();
}

void Decoder::open(std::uint32_t serial, int index, std::int64_t positionUs)
{
    {
        // The latest command wins: it replaces an open not yet taken and cancels a pending stop.
        // Stopping the job frees the thread from a slow read for the old item.
        std::lock_guard lock(m_mutex);
        m_command = Job{serial, index, std::max<std::int64_t>(positionUs, 0), false};
        m_stopCommand = false;
        m_jobStop.request_stop();
        m_attention = true;
        // Set under the lock together with m_command. goIdleIfNothingPending() tests the command
        // under the same lock, so it cannot clear the flag for an open that has just arrived.
        m_channel->setProducerBusy(true);
    }
    m_cv.notify_all();
    m_channel->wakeProducer();
}

void Decoder::stop()
{
    {
        std::lock_guard lock(m_mutex);
        // Drops an open the thread has not taken yet. The busy flag is cleared by the thread
        // itself once it has let go of its item.
        m_command.reset();
        m_stopCommand = true;
        m_jobStop.request_stop();
        m_attention = true;
    }
    m_cv.notify_all();
    m_channel->wakeProducer();
}

// Returns a copy, or an empty string for a serial that has no stored failure or whose message has
// been dropped since.
QString Decoder::failureMessage(std::uint32_t serial) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_failures.find(serial);
    return it != m_failures.end() ? it->second : QString();
}

void Decoder::run(std::stop_token threadStop)
{
#ifdef __linux__
    pthread_setname_np(pthread_self(), "audio-decoder"); // tells it apart in profiles and top
#endif
    while (!threadStop.stop_requested()) {
        std::optional<Job> job;
        bool reconsider = false;
        {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, threadStop,
                      [&] { return m_command || m_stopCommand || m_playlistChanged; });
            if (threadStop.stop_requested())
                return;
            // Taken before the command, so that a chain started below already follows the newest
            // order.
            if (m_playlistChanged) {
                m_playlist = m_sharedPlaylist;
                m_playlistChanged = false;
                reconsider = true;
            }
            if (m_command || m_stopCommand) {
                job = m_command;
                m_command.reset();
                m_stopCommand = false;
                // A stop request cannot be taken back, so each command gets a new source; with the
                // old one the next item would be aborted before it began. The entries belong to
                // the chain just given up.
                m_jobStop = std::stop_source();
                m_entries.clear();
                reconsider = false;
            }
            // Cleared under the lock once everything is taken; a command set after this raises it
            // again.
            m_attention = false;
        }
        if (job) {
            runChain(*job, threadStop);
        } else if (reconsider) {
            // The order changed after the chain had ended: an end marker may now be wrong.
            m_continuation.reset();
            replan();
            if (m_continuation) {
                // Two levels of optional: the outer one says that replan() made a decision, the
                // inner one whether an item follows or the order ends.
                const auto next = *m_continuation;
                m_continuation.reset();
                if (next) {
                    m_channel->setProducerBusy(true);
                    runChain(*next, threadStop);
                }
            }
        }
        goIdleIfNothingPending();
    }
}

void Decoder::goIdleIfNothingPending()
{
    std::lock_guard lock(m_mutex);
    if (!m_command)
        m_channel->setProducerBusy(false);
}

// Works on a copy of the order, so asking does not move the playlist's current item. Empty means
// that nothing follows, or that the index is not in the order.
std::optional<int> Decoder::nextAfter(int index) const
{
    if (!m_playlist || index < 0 || index >= m_playlist->order.count())
        return std::nullopt;
    PlayOrder order = m_playlist->order;
    order.setCurrent(index);
    return order.nextIndex();
}

// Decodes the given item and then its successors, each with a serial of its own. It returns once
// an end or failure marker has been dealt with, or as soon as a command or shutdown interrupts it.
void Decoder::runChain(Job job, std::stop_token threadStop)
{
    for (;;) {
        m_job = job;
        m_jobActive = true;
        m_jobPushed = false;
        // Cleared before decoding, so that after an abort a value here can only be a decision
        // replan() made during this item.
        m_continuation.reset();
        QString failure;
        const ItemResult result = decodeItem(job, threadStop, &failure);
        m_jobActive = false;
        if (result == ItemResult::Aborted) {
            if (!m_continuation)
                return; // a new command; the run loop takes it
            const auto next = *m_continuation;
            m_continuation.reset();
            if (next) {
                job = *next;
                continue;
            }
            // The new order ends after the last segment still standing, so the end marker carries
            // that segment's index and not the one of the item given up.
            const int previous = m_entries.empty() ? job.index : m_entries.back().index;
            pushMarker(false, m_channel->allocateSerial(), previous);
            return;
        }
        if (result == ItemResult::Failed) {
            qCWarning(lcAudio) << "item" << job.index << "failed:" << failure;
            {
                std::lock_guard lock(m_mutex);
                // Stored before the marker and the callback go out, so whoever reacts to either
                // can already look the message up. At most 16 messages are kept.
                m_failures[job.serial] = failure;
                while (m_failures.size() > 16)
                    m_failures.erase(m_failures.begin());
            }
            pushMarker(true, job.serial, job.index);
            m_callbacks.failed(job.serial, job.index, failure);
            return;
        }
        const auto next = nextAfter(job.index);
        if (!next) {
            pushMarker(false, m_channel->allocateSerial(), job.index);
            return;
        }
        // Preloaded items start at 0, can be swapped for another while still opening, and do not
        // fire the primed callback.
        job = Job{m_channel->allocateSerial(), *next, 0, true};
    }
}

// Waits while the header queue is full. If interrupted it leaves without adding an entry, so
// m_entries lists only what really reached the channel.
void Decoder::pushMarker(bool failed, std::uint32_t serial, int index)
{
    SegmentHeader header;
    header.kind = failed ? SegmentHeader::Kind::Failed : SegmentHeader::Kind::End;
    header.serial = serial;
    header.index = index;
    const std::int64_t at = m_channel->writePosition();
    while (!m_channel->pushHeader(header)) {
        if (interrupted(m_thread.get_stop_token()))
            return;
        m_channel->waitForSpace(20ms, [&] { return interrupted(m_thread.get_stop_token()); });
    }
    // A failure after the item's own data shares its serial and needs no entry of its own.
    const bool sharesEntry = failed && !m_entries.empty() && m_entries.back().serial == serial;
    if (!sharesEntry)
        m_entries.push_back(Entry{serial, index, at,
                                  failed ? SegmentHeader::Kind::Failed : SegmentHeader::Kind::End});
}

// A cheap test without the lock, used as the wake-up condition while waiting for space. It only
// says that something is pending; keepGoing() finds out what.
bool Decoder::interrupted(const std::stop_token &threadStop) const
{
    return m_attention.load(std::memory_order_acquire) || threadStop.stop_requested();
}

// False means the current item must be given up, for shutdown, for a command or because the order
// changed. It may alter m_playlist, m_entries and m_continuation, so references into the entries
// must not be held across a call.
bool Decoder::keepGoing(std::stop_token threadStop)
{
    if (threadStop.stop_requested())
        return false;
    if (!m_attention.load(std::memory_order_acquire))
        return true;
    {
        std::lock_guard lock(m_mutex);
        // m_attention stays raised here, so checks further up keep failing until run() has taken
        // the command.
        if (m_command || m_stopCommand)
            return false;
        if (m_playlistChanged) {
            m_playlist = m_sharedPlaylist;
            m_playlistChanged = false;
        }
        m_attention = false;
    }
    return !replan();
}

// Compares what was decoded ahead with what the current order wants, and keeps everything up to
// the first difference. True means that later segments were cancelled and m_continuation holds
// what comes instead.
bool Decoder::replan()
{
    if (m_entries.empty() || !m_playlist)
        return false;
    const std::int64_t read = m_channel->readPosition();
    // Makes the front entry the segment being read. With starts at 0, 480,000 and 960,000 and the
    // mixer at 500,000, the first is dropped and the second stays.
    while (m_entries.size() >= 2 && m_entries[1].startFrame <= read)
        m_entries.pop_front();
    for (std::size_t k = 1; k <= m_entries.size(); ++k) {
        std::optional<int> actual;
        if (k == m_entries.size()) {
            // Past the last entry only an item still opening can be re-decided.
            if (!m_jobActive || m_jobPushed || !m_job.preload)
                return false;
            actual = m_job.index;
        } else {
            const Entry &entry = m_entries[k];
            // Too close to being played to be taken back, so it stays even if the order disagrees;
            // the entry after it is then checked against it.
            if (entry.startFrame < read + kReplanMarginFrames)
                continue;
            // An end marker leaves `actual` empty, which equals the empty answer of nextAfter()
            // when the order ends there.
            if (entry.kind != SegmentHeader::Kind::End)
                actual = entry.index;
        }
        const Entry &previous = m_entries[k - 1];
        if (previous.kind != SegmentHeader::Kind::Start)
            return false;
        const std::optional<int> expected = nextAfter(previous.index);
        if (expected == actual)
            continue;
        // Everything after the difference was chosen by following the wrong item, so it goes as
        // well, including the item now being decoded if its header is already out.
        for (std::size_t j = k; j < m_entries.size(); ++j)
            m_channel->cancel(m_entries[j].serial);
        m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(k), m_entries.end());
        qCDebug(lcAudio) << "order changed; item after" << previous.index << "is now"
                         << (expected ? *expected : -1);
        m_continuation = expected ? std::optional<Job>(
                             Job{m_channel->allocateSerial(), *expected, 0, true})
                                  : std::optional<Job>();
        return true;
    }
    return false;
}

bool Decoder::writeFrames(Item &item, const float *frames, int count, std::stop_token threadStop)
{
    // The header waits for the first audio: only then is the true start position known, and until
    // then replan() can swap a preloaded item without cancelling anything in the channel. It has
    // to go in ahead of the item's frames.
    if (!m_jobPushed) {
        SegmentHeader header;
        header.kind = SegmentHeader::Kind::Start;
        header.serial = m_job.serial;
        header.index = m_job.index;
        header.mediaStartUs = item.mediaStartUs();
        header.tempo = item.tempo();
        header.durationUs = item.durationUs();
        const std::int64_t at = m_channel->writePosition();
        while (!m_channel->pushHeader(header)) {
            if (!keepGoing(threadStop))
                return false;
            m_channel->waitForSpace(20ms, [&] { return interrupted(threadStop); });
        }
        m_entries.push_back(Entry{m_job.serial, m_job.index, at, SegmentHeader::Kind::Start});
        m_jobPushed = true;
    }
    // Writes in pieces as space opens up: 1024 frames with room for 600 go in as 600 and then 424.
    // Only a full channel leads to a check for commands here.
    while (count > 0) {
        const int space = m_channel->writableFrames();
        if (space == 0) {
            if (!keepGoing(threadStop))
                return false;
            // Commands and the stop wake the wait; the time limit only covers a missed wake-up.
            m_channel->waitForSpace(100ms, [&] { return interrupted(threadStop); });
            continue;
        }
        const int n = std::min(space, count);
        m_channel->write(frames, n);
        // A frame is one sample per channel, interleaved, so the pointer moves by kChannels for
        // each.
        frames += n * kChannels;
        count -= n;
    }
    return true;
}

Decoder::ItemResult Decoder::decodeItem(const Job &job, std::stop_token threadStop,
                                        QString *failure)
{
    std::stop_token ioStop;
    {
        // If open() or stop() was called since the command was taken, this token is already
        // stopped and the item gives up early.
        std::lock_guard lock(m_mutex);
        ioStop = m_jobStop.get_token();
    }
    if (!m_playlist || job.index < 0 || job.index >= m_playlist->sources.size()) {
        *failure = QStringLiteral("no such item");
        return ItemResult::Failed;
    }
    auto source = makeSource(m_playlist->sources[job.index], m_network, m_policy);
    if (!source) {
        *failure = QStringLiteral("unsupported address");
        return ItemResult::Failed;
    }
    // The speed is read once per item; a playlist with another speed affects only items opened
    // after it arrives.
    Item item(std::move(source), ioStop, m_playlist->speed);
    if (!item.open(failure))
        return ioStop.stop_requested() || !keepGoing(threadStop) ? ItemResult::Aborted
                                                                 : ItemResult::Failed;
    // Opening can take long over a network, so a command or a new order may have made the item
    // unwanted by now.
    if (!keepGoing(threadStop))
        return ItemResult::Aborted;
    m_callbacks.opened(job.serial, job.index, item.durationUs());
    if (job.startUs > 0)
        item.seekTo(job.startUs);

    // Counting a preloaded item as primed from the start keeps the callback for items that were
    // asked for directly.
    bool primed = job.preload;
    const auto sink = [&](const float *frames, int count) {
        return writeFrames(item, frames, count, threadStop);
    };
    for (;;) {
        if (!keepGoing(threadStop))
            return ItemResult::Aborted;
        const Item::Step step = item.step(sink, failure);
        const std::int64_t duration = item.durationUs();
        const qint64 total = item.reader().totalLength();
        // An estimate that treats bytes as evenly spread over time: with 2,000,000 of 8,000,000
        // bytes at hand, a 200 s item counts as buffered to 50 s. Without a known duration and
        // size nothing is published.
        if (duration > 0 && total > 0)
            m_channel->publishBuffered(
                job.serial,
                static_cast<std::int64_t>(static_cast<double>(duration)
                                          * static_cast<double>(item.reader().availableEnd())
                                          / static_cast<double>(total)));
        // An item shorter than the threshold is reported at its end, since it would otherwise
        // never count as primed.
        if (!primed && (item.framesOut() >= kPrimedFrames || step == Item::Step::End)) {
            primed = true;
            m_callbacks.primed(job.serial);
        }
        switch (step) {
        case Item::Step::Ok: break;
        case Item::Step::End: return ItemResult::Ended;
        case Item::Step::Aborted: return ItemResult::Aborted;
        case Item::Step::Error:
            // A failure that coincides with a stop, a command or a changed order counts as an
            // abort, so no error is reported for an item that is no longer wanted.
            return ioStop.stop_requested() || !keepGoing(threadStop) ? ItemResult::Aborted
                                                                     : ItemResult::Failed;
        }
    }
}

} // namespace orvanta::audio

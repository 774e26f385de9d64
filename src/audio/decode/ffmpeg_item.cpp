/*
 * Decodes one audio item, from container bytes to stereo float frames passed to a sink. open()
 * must succeed first; then an optional seekTo() and repeated step() calls until something other
 * than Ok comes back. A packet goes from step() to receive(), each decoded frame to filterFrame(),
 * which times and trims it, and then to convert() at normal speed or to filter() and pull() at
 * another. The chain behind that choice is built when the first frame arrives, because only the
 * frame tells the real format. Errors prefer the reader's message, and a requested stop turns them
 * into Aborted.
 */
#include "audio/decode/ffmpeg_item.h"

#include "audio/audio_log.h"
#include "audio/audio_types.h"

#include <algorithm>
#include <cmath>

namespace orvanta::audio {

namespace {

constexpr int kAvioBufferBytes = 64 * 1024;
// Distance in microseconds by which seekTo() starts early.
constexpr std::int64_t kSeekPrerollUs = 200'000;
// Packets in a row that fail to decode before the item counts as undecodable.
constexpr int kMaxBadPackets = 64;
// Seeks further than this into a stream do not read their way to the target.
constexpr qint64 kExactSeekBytes = 1024 * 1024;

// Needs a loaded core table, since the text comes from FFmpeg itself.
QString avError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    ffmpeg().av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

} // namespace

// m_reader is declared before m_stop, so the token is handed to the reader before it is moved
// away. The tempo is held between 0.5 and 4: a request for 8 plays at 4.
FfmpegItem::FfmpegItem(std::shared_ptr<ByteRangeSource> source, std::stop_token stop, double tempo)
    : m_reader(std::move(source), stop)
    , m_stop(std::move(stop))
    , m_tempo(std::clamp(tempo, 0.5, 4.0))
{
}

FfmpegItem::~FfmpegItem() = default;

// Steps depend on each other in this order: libraries, reader, I/O context, container, stream
// choice, codec. After a false return the item must not be stepped or seeked.
bool FfmpegItem::open(QString *error)
{
    if (!ffmpeg().ok()) {
        *error = ffmpeg().error;
        return false;
    }
    if (!m_reader.open()) {
        *error = m_reader.error();
        return false;
    }
    // The buffer is the I/O context's once it is made (FFmpeg may replace it by another).
    FfmpegMemoryPtr buffer(static_cast<std::uint8_t *>(ffmpeg().av_malloc(kAvioBufferBytes)));
    if (buffer) {
        m_avio.reset(ffmpeg().avio_alloc_context(buffer.get(), kAvioBufferBytes, 0, &m_reader,
                                                 &FfmpegItem::readPacket, nullptr,
                                                 &FfmpegItem::seekPacket));
    }
    if (!m_avio)
        return fail(error, AVERROR(ENOMEM));
    // Given up only now that the context exists; until here the local owner frees the buffer on
    // failure.
    buffer.release();
    m_avio->seekable = m_reader.seekable() ? AVIO_SEEKABLE_NORMAL : 0;
    m_format.reset(ffmpeg().avformat_alloc_context());
    if (!m_format)
        return fail(error, AVERROR(ENOMEM));
    m_format->pb = m_avio.get();
    // Tells FFmpeg that pb belongs to the caller, so closing the container leaves m_avio to its
    // own owner.
    m_format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The interrupt callback receives the item, while the two I/O callbacks above receive the
    // reader; each casts its pointer back to that type.
    m_format->interrupt_callback = {&FfmpegItem::interrupted, this};
    // On failure FFmpeg frees the context itself and leaves null behind.
    AVFormatContext *format = m_format.release();
    // No URL and no format are given, so FFmpeg probes the format from the bytes it reads.
    int result = ffmpeg().avformat_open_input(&format, nullptr, nullptr, nullptr);
    m_format.reset(format);
    if (result < 0)
        return fail(error, result);
    // Enough to know the codec; more only delays the first sound of a stream.
    m_format->max_analyze_duration = AV_TIME_BASE / 2;
    result = ffmpeg().avformat_find_stream_info(m_format.get(), nullptr);
    if (result < 0)
        return fail(error, result);
    const AVCodec *codec = nullptr;
    m_streamIndex = ffmpeg().av_find_best_stream(m_format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec,
                                                 0);
    // A broken read can look like a file without audio, so the reader's error is reported first.
    if (m_streamIndex < 0 || !codec) {
        *error = m_reader.error().isEmpty() ? QStringLiteral("no audio in the source")
                                            : m_reader.error();
        return false;
    }
    AVStream *stream = m_format->streams[m_streamIndex];
    // Lets the demuxer drop packets of other streams, such as cover art. step() still checks the
    // index.
    for (unsigned i = 0; i < m_format->nb_streams; ++i) {
        if (static_cast<int>(i) != m_streamIndex)
            m_format->streams[i]->discard = AVDISCARD_ALL;
    }
    m_codec.reset(ffmpeg().avcodec_alloc_context3(codec));
    if (!m_codec)
        return fail(error, AVERROR(ENOMEM));
    ffmpeg().avcodec_parameters_to_context(m_codec.get(), stream->codecpar);
    m_codec->pkt_timebase = stream->time_base;
    result = ffmpeg().avcodec_open2(m_codec.get(), codec, nullptr);
    if (result < 0)
        return fail(error, result);
    // Stream timestamp that counts as position 0 of the item.
    m_startPts = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    // The container's duration is already in microseconds; the stream's must be rescaled. With
    // neither, m_durationUs stays at -1. For a duration of 180,025,057 and a start of 1105 ticks
    // of 1/44100 s, 25,057 is taken off below, leaving 180,000,000.
    if (m_format->duration != AV_NOPTS_VALUE && m_format->duration > 0)
        m_durationUs = m_format->duration;
    else if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        m_durationUs = ffmpeg().av_rescale_q(stream->duration, stream->time_base, AV_TIME_BASE_Q);
    // Positions count from the first audible sample; an encoder delay before it (MP3) is
    // not part of the item.
    if (m_durationUs > 0)
        m_durationUs -= ffmpeg().av_rescale_q(m_startPts, stream->time_base, AV_TIME_BASE_Q);
    m_packet.reset(ffmpeg().av_packet_alloc());
    m_frame.reset(ffmpeg().av_frame_alloc());
    if (!m_packet || !m_frame)
        return fail(error, AVERROR(ENOMEM));
    return true;
}

void FfmpegItem::seekTo(std::int64_t us)
{
    AVStream *stream = m_format->streams[m_streamIndex];
    // Codecs with overlapping frames (MP3, AAC) rebuild a frame from the ones before it:
    // started right at the target they hand out a silent frame first. So the container
    // lands a little earlier and the frames up to the target are decoded and cut away.
    const std::int64_t from = std::max<std::int64_t>(us - kSeekPrerollUs, 0);
    // For a target of 5,000,000 and a time base of 1/44100, from is 4,800,000, which gives 211,680
    // ticks plus the start. Targets under 200,000 start at 0.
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
    // Halfway into a 10 MiB remote item with the reader at byte 0, the estimate is 5 MiB, so the
    // seek is fast; at 5 percent it is half a MiB and stays exact. An unknown length or duration
    // also means exact.
    if (far)
        m_format->flags |= AVFMT_FLAG_FAST_SEEK;
    // BACKWARD asks for a point at or before the target, so the rest can be cut. The decoder is
    // flushed because it may still hold audio from the old position.
    if (ffmpeg().av_seek_frame(m_format.get(), m_streamIndex, ts, AVSEEK_FLAG_BACKWARD) >= 0)
        ffmpeg().avcodec_flush_buffers(m_codec.get());
    else
        qCDebug(lcAudio) << "source cannot seek; decoding up to the position";
    m_format->flags &= ~AVFMT_FLAG_FAST_SEEK;
    // Whatever the container landed on, frames before the position are cut away.
    m_skipUntilUs = us;
}

FfmpegItem::Step FfmpegItem::step(const Sink &sink, QString *error)
{
    const int read = ffmpeg().av_read_frame(m_format.get(), m_packet.get());
    // Tested before other errors, so a read broken off by a stop is not reported as a failure.
    if (read == AVERROR_EXIT || m_stop.stop_requested())
        return Step::Aborted;
    // An end caused by a reader error is not the real end, so it falls through to the failure
    // below.
    if (read == AVERROR_EOF && m_reader.error().isEmpty())
        return drain(sink, error);
    if (read < 0)
        return failStep(error, read);
    if (m_packet->stream_index != m_streamIndex) {
        ffmpeg().av_packet_unref(m_packet.get());
        return Step::Ok;
    }
    const int sent = ffmpeg().avcodec_send_packet(m_codec.get(), m_packet.get());
    // The decoder keeps its own reference to what it needs, so the packet can be released whatever
    // the result.
    ffmpeg().av_packet_unref(m_packet.get());
    if (sent < 0 && sent != AVERROR(EAGAIN)) {
        // Up to 64 bad packets in a row are skipped and the next one fails the item. receive()
        // shares the counter and clears it on a decoded frame.
        if (++m_badPackets > kMaxBadPackets)
            return failStep(error, sent);
        return Step::Ok;
    }
    return receive(sink, error);
}

int FfmpegItem::readPacket(void *opaque, std::uint8_t *buffer, int size)
{
    return static_cast<SourceReader *>(opaque)->read(buffer, size);
}

std::int64_t FfmpegItem::seekPacket(void *opaque, std::int64_t offset, int whence)
{
    return static_cast<SourceReader *>(opaque)->seek(offset, whence);
}

// A nonzero result makes FFmpeg give up a blocking operation.
int FfmpegItem::interrupted(void *opaque)
{
    return static_cast<FfmpegItem *>(opaque)->m_stop.stop_requested() ? 1 : 0;
}

// Returns false so that callers can write return fail(...).
bool FfmpegItem::fail(QString *error, int code)
{
    *error = !m_reader.error().isEmpty()
                 ? m_reader.error()
                 : QStringLiteral("cannot decode the audio (%1)").arg(avError(code));
    return false;
}

// Leaves the error text untouched when a stop was requested.
FfmpegItem::Step FfmpegItem::failStep(QString *error, int code)
{
    if (m_stop.stop_requested())
        return Step::Aborted;
    fail(error, code);
    return Step::Error;
}

// One packet may yield no frame or several, so this loops until the decoder wants more input or is
// fully drained.
FfmpegItem::Step FfmpegItem::receive(const Sink &sink, QString *error)
{
    for (;;) {
        const int result = ffmpeg().avcodec_receive_frame(m_codec.get(), m_frame.get());
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return Step::Ok;
        if (result < 0) {
            if (++m_badPackets > kMaxBadPackets)
                return failStep(error, result);
            return Step::Ok;
        }
        m_badPackets = 0;
        const Step step = filterFrame(m_frame.get(), sink, error);
        // Released before the result is looked at, so early returns do not keep the buffers.
        ffmpeg().av_frame_unref(m_frame.get());
        if (step != Step::Ok)
            return step;
    }
}

// Empties the stages in the order audio passes them: decoder, then resampler or filters. The tempo
// is fixed for the item, so only one of those two exists, and neither if no frame was kept.
FfmpegItem::Step FfmpegItem::drain(const Sink &sink, QString *error)
{
    // A null packet marks the end of input and makes the decoder hand out delayed frames.
    ffmpeg().avcodec_send_packet(m_codec.get(), nullptr);
    Step step = receive(sink, error);
    if (step != Step::Ok)
        return step;
    if (m_resampler) {
        step = convert(nullptr, sink, error);
        if (step != Step::Ok)
            return step;
    }
    if (m_graph) {
        // A null frame tells the graph that its input has ended, so the filters release their
        // remainder.
        const int flushed = ffmpegFilters().av_buffersrc_add_frame_flags(m_source, nullptr, 0);
        if (flushed < 0)
            return failStep(error, flushed);
        step = pull(sink, error);
        if (step != Step::Ok)
            return step;
    }
    return Step::End;
}

FfmpegItem::Step FfmpegItem::filterFrame(AVFrame *frame, const Sink &sink, QString *error)
{
    AVStream *stream = m_format->streams[m_streamIndex];
    const int rate = frame->sample_rate;
    if (rate <= 0 || frame->nb_samples <= 0)
        return Step::Ok;
    // A frame without a timestamp is taken to follow the one before it.
    std::int64_t startUs = m_nextUs;
    if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
        startUs = ffmpeg().av_rescale_q(frame->best_effort_timestamp - m_startPts,
                                        stream->time_base, AV_TIME_BASE_Q);
    // Updated before trimming, so dropped frames still move the time on. 1152 samples at 44,100 Hz
    // add 26,122.
    m_nextUs = startUs + ffmpeg().av_rescale(frame->nb_samples, AV_TIME_BASE, rate);

    AVFrame *input = frame;
    if (m_skipUntilUs > startUs) {
        // With the target 10,000 us after the frame's start at 44,100 Hz, skip is 441, and a frame
        // of 1152 samples keeps 711.
        const std::int64_t skip = ffmpeg().av_rescale(m_skipUntilUs - startUs, rate, AV_TIME_BASE);
        if (skip >= frame->nb_samples)
            return Step::Ok;
        if (skip > 0) {
            input = trimFront(frame, static_cast<int>(skip));
            if (!input)
                return failStep(error, AVERROR(ENOMEM));
            startUs = m_skipUntilUs;
        }
    }
    // The first frame kept fixes the reported media start, which can lie after the seek target if
    // the container landed late. Cutting is then switched off.
    if (!m_started) {
        m_started = true;
        m_mediaStartUs = std::max<std::int64_t>(startUs, 0);
        m_skipUntilUs = INT64_MIN;
    }
    // Such a frame gives only a channel count, so the default layout for that count stands in for
    // it.
    if (input->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        const int channels = input->ch_layout.nb_channels;
        ffmpeg().av_channel_layout_uninit(&input->ch_layout);
        ffmpeg().av_channel_layout_default(&input->ch_layout, channels);
    }
    if (!chainFits(input) && !buildChain(input, error))
        return Step::Error;
    const Step step = m_resampler ? convert(input, sink, error) : filter(input, sink, error);
    // The trimmed frame must be empty before trimFront() can allocate buffers in it again.
    if (input == m_trimmed.get())
        ffmpeg().av_frame_unref(m_trimmed.get());
    return step;
}

FfmpegItem::Step FfmpegItem::filter(AVFrame *input, const Sink &sink, QString *error)
{
    // Filters see a running sample count, not container time: frames of 1152 get 0, 1152, 2304.
    // This matches the time base of 1/sample rate set in buildGraph().
    input->pts = m_filterPts;
    m_filterPts += input->nb_samples;
    const int added = ffmpegFilters().av_buffersrc_add_frame_flags(m_source, input,
                                                                   AV_BUFFERSRC_FLAG_KEEP_REF);
    if (added < 0)
        return failStep(error, added);
    return pull(sink, error);
}

// Copies the part after skip into m_trimmed, which keeps ownership. Returns null when memory runs
// out.
AVFrame *FfmpegItem::trimFront(AVFrame *frame, int skip)
{
    if (!m_trimmed)
        m_trimmed.reset(ffmpeg().av_frame_alloc());
    if (!m_trimmed)
        return nullptr;
    m_trimmed->format = frame->format;
    m_trimmed->sample_rate = frame->sample_rate;
    ffmpeg().av_channel_layout_copy(&m_trimmed->ch_layout, &frame->ch_layout);
    m_trimmed->nb_samples = frame->nb_samples - skip;
    // Format, layout and sample count must be set before this, as they decide the buffer size.
    if (ffmpeg().av_frame_get_buffer(m_trimmed.get(), 0) < 0)
        return nullptr;
    ffmpeg().av_samples_copy(m_trimmed->extended_data, frame->extended_data, 0, skip,
                             m_trimmed->nb_samples, frame->ch_layout.nb_channels,
                             static_cast<AVSampleFormat>(frame->format));
    return m_trimmed.get();
}

FfmpegItem::Step FfmpegItem::pull(const Sink &sink, QString *error)
{
    for (;;) {
        const int result = ffmpegFilters().av_buffersink_get_frame(m_sink, m_filtered.get());
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return Step::Ok;
        if (result < 0)
            return failStep(error, result);
        const int frames = m_filtered->nb_samples;
        // One data pointer is enough, because the graph's aformat step makes the samples
        // interleaved.
        const bool accepted = sink(reinterpret_cast<const float *>(m_filtered->data[0]), frames);
        ffmpeg().av_frame_unref(m_filtered.get());
        if (!accepted)
            return Step::Aborted;
        m_framesOut += frames;
    }
}

FfmpegItem::Step FfmpegItem::convert(const AVFrame *input, const Sink &sink, QString *error)
{
    const int inFrames = input ? input->nb_samples : 0;
    // An upper bound that includes samples the resampler still holds; the real count comes from
    // swr_convert().
    const int room = ffmpeg().swr_get_out_samples(m_resampler.get(), inFrames);
    if (room < 0)
        return failStep(error, room);
    m_converted.resize(std::size_t(room) * kChannels);
    auto *out = reinterpret_cast<std::uint8_t *>(m_converted.data());
    const int frames = ffmpeg().swr_convert(
        m_resampler.get(), &out, room,
        input ? const_cast<const std::uint8_t **>(input->extended_data) : nullptr, inFrames);
    if (frames < 0)
        return failStep(error, frames);
    // Zero frames is normal while the resampler is still gathering input.
    if (frames > 0) {
        if (!sink(m_converted.data(), frames))
            return Step::Aborted;
        m_framesOut += frames;
    }
    return Step::Ok;
}

// False for the first frame, as no chain exists yet, and whenever format, rate or layout changes.
bool FfmpegItem::chainFits(const AVFrame *frame) const
{
    return (m_resampler || m_graph) && frame->format == m_chainFormat
           && frame->sample_rate == m_chainRate
           && ffmpeg().av_channel_layout_compare(&frame->ch_layout, m_chainLayout.get()) == 0;
}

bool FfmpegItem::buildChain(const AVFrame *frame, QString *error)
{
    m_chainFormat = frame->format;
    m_chainRate = frame->sample_rate;
    m_chainLayout.copyFrom(frame->ch_layout);
    // The tolerance treats a tempo within a millionth of 1 as normal speed, so libavfilter is not
    // needed for it.
    if (std::abs(m_tempo - 1.0) > 1e-6)
        return buildGraph(frame, error);
    AVChannelLayout stereo{};
    ffmpeg().av_channel_layout_default(&stereo, kChannels);
    SwrContext *resampler = nullptr;
    int result = ffmpeg().swr_alloc_set_opts2(
        &resampler, &stereo, AV_SAMPLE_FMT_FLT, kSampleRate, m_chainLayout.get(),
        static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    m_resampler.reset(resampler);
    if (result >= 0)
        result = ffmpeg().swr_init(m_resampler.get());
    if (result < 0) {
        // Without this, chainFits() would take the failed resampler for a working chain.
        m_resampler.reset();
        return fail(error, result);
    }
    return true;
}

bool FfmpegItem::buildGraph(const AVFrame *frame, QString *error)
{
    if (!ffmpegFilters().ok()) {
        *error = ffmpegFilters().error;
        return false;
    }
    // Both point into the old graph, which the reset below frees.
    m_source = nullptr;
    m_sink = nullptr;
    m_graph.reset(ffmpegFilters().avfilter_graph_alloc());
    if (!m_filtered)
        m_filtered.reset(ffmpeg().av_frame_alloc());
    BufferSourceParametersPtr parameters(ffmpegFilters().av_buffersrc_parameters_alloc());
    if (!m_graph || !m_filtered || !parameters)
        return fail(error, AVERROR(ENOMEM));

    // Only allocated here: the source needs its format parameters before it is initialised.
    m_source = ffmpegFilters().avfilter_graph_alloc_filter(
        m_graph.get(), ffmpegFilters().avfilter_get_by_name("abuffer"), "in");
    parameters->format = frame->format;
    parameters->time_base = AVRational{1, frame->sample_rate};
    parameters->sample_rate = frame->sample_rate;
    ffmpeg().av_channel_layout_copy(&parameters->ch_layout, &frame->ch_layout);
    int result = ffmpegFilters().av_buffersrc_parameters_set(m_source, parameters.get());
    parameters.reset();
    if (result >= 0)
        result = ffmpegFilters().avfilter_init_str(m_source, nullptr);
    if (result >= 0)
        result = ffmpegFilters().avfilter_graph_create_filter(
            &m_sink, ffmpegFilters().avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr,
            m_graph.get());
    if (result < 0)
        return fail(error, result);

    // A tempo of 1.5 ends the text with atempo=1.500000. Resampling and stereo come first, so
    // atempo already works on the mixer's format.
    const QByteArray chain =
        QStringLiteral("aresample=%1,aformat=sample_fmts=flt:channel_layouts=stereo,atempo=%2")
            .arg(kSampleRate)
            .arg(m_tempo, 0, 'f', 6)
            .toLatin1();
    FilterInOutPtr outputs(ffmpegFilters().avfilter_inout_alloc());
    FilterInOutPtr inputs(ffmpegFilters().avfilter_inout_alloc());
    if (!outputs || !inputs)
        return fail(error, AVERROR(ENOMEM));
    // Names are seen from the chain: the source's open output feeds its input, labelled in, and
    // the sink takes from out. They are duplicated because freeing the list frees them too.
    outputs->name = ffmpeg().av_strdup("in");
    outputs->filter_ctx = m_source;
    inputs->name = ffmpeg().av_strdup("out");
    inputs->filter_ctx = m_sink;
    // The parser takes the lists and leaves behind what it did not link.
    AVFilterInOut *openInputs = inputs.release();
    AVFilterInOut *openOutputs = outputs.release();
    result = ffmpegFilters().avfilter_graph_parse_ptr(m_graph.get(), chain.constData(), &openInputs,
                                                      &openOutputs, nullptr);
    // Owned again before the result is checked, so leftovers are freed on failure too.
    inputs.reset(openInputs);
    outputs.reset(openOutputs);
    // Checks and connects the finished graph; frames can be sent only after it succeeds.
    if (result >= 0)
        result = ffmpegFilters().avfilter_graph_config(m_graph.get(), nullptr);
    if (result < 0)
        return fail(error, result);
    return true;
}

} // namespace orvanta::audio

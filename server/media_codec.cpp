/*
 * Wraps FFmpeg to write MP3 files, read the tags, length and cover of audio files, decode audio to
 * stereo float samples and encode PNG images. The operations keep no state between calls: their
 * contexts sit in small local owner structs, so a throw at any step still releases them. check()
 * turns FFmpeg's negative codes into MediaError. Encoding and decoding feed the codec, take out
 * what is ready, and send null at the end of the input to flush what the codec still holds.
 */
#include "media_codec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>

namespace orvanta::demo {

namespace {

// av_strerror fills the buffer with a generic text even for a code it does not know, so the result
// is usable either way.
std::string errorText(int code)
{
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buffer, sizeof buffer);
    return buffer;
}

// Only negative codes are errors. Zero and positive results pass, which matters for calls that
// return a count, such as swr_convert.
void check(int code, const char *what)
{
    if (code < 0)
        throw MediaError(std::string(what) + ": " + errorText(code));
}

// Owns a muxer context and the file opened for it. The file is closed first because its handle is
// stored inside the context. No trailer is written here, so a throw halfway leaves an incomplete
// file on disk.
struct FormatOutput
{
    AVFormatContext *context = nullptr;
    ~FormatOutput()
    {
        if (context) {
            if (context->pb && !(context->oformat->flags & AVFMT_NOFILE))
                avio_closep(&context->pb);
            avformat_free_context(context);
        }
    }
};

// avformat_close_input accepts a null context, so this also works when opening failed.
struct FormatInput
{
    AVFormatContext *context = nullptr;
    ~FormatInput() { avformat_close_input(&context); }
};

struct CodecContext
{
    AVCodecContext *context = nullptr;
    ~CodecContext() { avcodec_free_context(&context); }
};

// Allocation can fail and leave null here, so users test the pointer before the first use. Packet
// follows the same rule.
struct Frame
{
    AVFrame *frame = av_frame_alloc();
    ~Frame() { av_frame_free(&frame); }
};

struct Packet
{
    AVPacket *packet = av_packet_alloc();
    ~Packet() { av_packet_free(&packet); }
};

struct Resampler
{
    SwrContext *context = nullptr;
    ~Resampler() { swr_free(&context); }
};

} // namespace

// The log level is global to the process, so this affects every use of FFmpeg in it.
void MediaCodec::quietLibraries()
{
    av_log_set_level(AV_LOG_QUIET);
}

void MediaCodec::writeMp3(const std::filesystem::path &path, const std::vector<float> &left,
                          const std::vector<float> &right, int sampleRate, const AudioTags &tags)
{
    const AVCodec *codec = avcodec_find_encoder_by_name("libmp3lame");
    if (!codec)
        throw MediaError("FFmpeg has no MP3 encoder (libmp3lame)");

    FormatOutput output;
    // The format is named outright, so the file's extension plays no part and a temporary name
    // works.
    check(avformat_alloc_output_context2(&output.context, nullptr, "mp3", path.c_str()),
          "mp3 muxer");
    AVStream *stream = avformat_new_stream(output.context, nullptr);
    if (!stream)
        throw MediaError("cannot add an audio stream");

    CodecContext encoder;
    encoder.context = avcodec_alloc_context3(codec);
    if (!encoder.context)
        throw MediaError("out of memory");
    encoder.context->sample_rate = sampleRate;
    // Planar float keeps each channel in its own plane, matching the two input vectors, so samples
    // are copied without conversion.
    encoder.context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&encoder.context->ch_layout, 2);
    encoder.context->bit_rate = 128000;
    encoder.context->compression_level = 7; // LAME -q 7: fast, plenty for a demo
    // One tick is one sample, so a frame's timestamp is simply its sample offset.
    encoder.context->time_base = AVRational{1, sampleRate};
    check(avcodec_open2(encoder.context, codec, nullptr), "open MP3 encoder");
    // The parameters are copied after opening because the encoder fills in some of its own then.
    check(avcodec_parameters_from_context(stream->codecpar, encoder.context), "encoder parameters");
    // This is a request that the muxer may replace when the header is written, hence the rescaling
    // in drain.
    stream->time_base = AVRational{1, sampleRate};

    av_dict_set(&output.context->metadata, "title", tags.title.c_str(), 0);
    av_dict_set(&output.context->metadata, "artist", tags.artist.c_str(), 0);
    av_dict_set(&output.context->metadata, "album", tags.album.c_str(), 0);
    av_dict_set(&output.context->metadata, "genre", tags.genre.c_str(), 0);
    // TBPM is the ID3v2 tempo frame and holds a whole number: 117.6 is stored as 118. Without a
    // known tempo the tag is left out.
    if (tags.bpm)
        av_dict_set(&output.context->metadata, "TBPM",
                    std::to_string(std::lround(*tags.bpm)).c_str(), 0);

    check(avio_open(&output.context->pb, path.c_str(), AVIO_FLAG_WRITE), "open output file");
    // ID3v2 tags sit at the front of the file, so the metadata has to be complete before this
    // call.
    check(avformat_write_header(output.context, nullptr), "write header");

    Frame frame;
    Packet packet;
    if (!frame.frame || !packet.packet)
        throw MediaError("out of memory");
    // Writes out the packets that are ready. EAGAIN means the encoder wants more input and EOF
    // that it is fully flushed; both end the loop normally.
    const auto drain = [&]() {
        for (;;) {
            const int rc = avcodec_receive_packet(encoder.context, packet.packet);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return;
            check(rc, "encode");
            av_packet_rescale_ts(packet.packet, encoder.context->time_base, stream->time_base);
            packet.packet->stream_index = stream->index;
            // The muxer takes over the packet's data and leaves the packet blank, so no unref is
            // needed before the next receive.
            check(av_interleaved_write_frame(output.context, packet.packet), "write packet");
        }
    };

    const int frameSize = encoder.context->frame_size > 0 ? encoder.context->frame_size : 1152;
    // The shorter channel sets the length, and extra samples in the other are dropped.
    const std::size_t total = std::min(left.size(), right.size());
    // Only the last frame may be shorter than the encoder's frame size. With 3000 samples and
    // frames of 1152, the counts are 1152, 1152 and 696.
    for (std::size_t offset = 0; offset < total; offset += static_cast<std::size_t>(frameSize)) {
        const auto count = static_cast<int>(
            std::min<std::size_t>(static_cast<std::size_t>(frameSize), total - offset));
        // The encoder may still hold the previous buffer, so each round drops this reference and
        // allocates a new one. The unref also resets the fields, which is why they are all set
        // again; format, sample count and layout must be in place before av_frame_get_buffer.
        av_frame_unref(frame.frame);
        frame.frame->nb_samples = count;
        frame.frame->format = AV_SAMPLE_FMT_FLTP;
        frame.frame->sample_rate = sampleRate;
        check(av_channel_layout_copy(&frame.frame->ch_layout, &encoder.context->ch_layout),
              "channel layout");
        check(av_frame_get_buffer(frame.frame, 0), "frame buffer");
        std::memcpy(frame.frame->data[0], left.data() + offset,
                    static_cast<std::size_t>(count) * sizeof(float));
        std::memcpy(frame.frame->data[1], right.data() + offset,
                    static_cast<std::size_t>(count) * sizeof(float));
        frame.frame->pts = static_cast<std::int64_t>(offset);
        check(avcodec_send_frame(encoder.context, frame.frame), "encode");
        drain();
    }
    // A null frame marks the end of input. The encoder then releases the audio it held back, which
    // would otherwise be missing from the end of the track.
    check(avcodec_send_frame(encoder.context, nullptr), "flush encoder");
    drain();
    // The trailer comes after the last packet, because the muxer then goes back to complete the
    // header with the final totals.
    check(av_write_trailer(output.context), "write trailer");
}

// Reads metadata without decoding the whole track. A missing length, tag or cover leaves its field
// at the default; only a file that cannot be opened or analysed, or has no audio stream, throws.
MediaInfo MediaCodec::probe(const std::filesystem::path &path)
{
    FormatInput input;
    check(avformat_open_input(&input.context, path.c_str(), nullptr, nullptr), "open");
    check(avformat_find_stream_info(input.context, nullptr), "stream info");
    const int audio = av_find_best_stream(input.context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (audio < 0)
        throw MediaError("no audio stream");

    MediaInfo info;
    const AVStream *stream = input.context->streams[audio];
    // The container's length is preferred and counts in microseconds, so 215000000 gives 215 s.
    // The fallback counts in the stream's own time base. If neither is known, the duration stays
    // 0.
    if (input.context->duration != AV_NOPTS_VALUE && input.context->duration > 0)
        info.duration = static_cast<double>(input.context->duration) / AV_TIME_BASE;
    else if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        info.duration = static_cast<double>(stream->duration) * av_q2d(stream->time_base);

    const auto collect = [&](const AVDictionary *dictionary) {
        const AVDictionaryEntry *entry = nullptr;
        while ((entry = av_dict_get(dictionary, "", entry, AV_DICT_IGNORE_SUFFIX))) {
            std::string key = entry->key;
            std::transform(key.begin(), key.end(), key.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            // emplace keeps the value already there, so on a duplicate key the container's tag
            // wins over the stream's, as it is collected first. Keys differing only in case also
            // count as duplicates.
            info.tags.emplace(key, entry->value);
        }
    };
    collect(input.context->metadata);
    collect(stream->metadata);

    // Takes the first attached picture that is PNG or JPEG, which FFmpeg reports as MJPEG.
    // Pictures in other formats are passed over and the search goes on.
    for (unsigned i = 0; i < input.context->nb_streams; ++i) {
        const AVStream *candidate = input.context->streams[i];
        if (!(candidate->disposition & AV_DISPOSITION_ATTACHED_PIC)
            || candidate->attached_pic.size <= 0)
            continue;
        const AVCodecID id = candidate->codecpar->codec_id;
        if (id != AV_CODEC_ID_PNG && id != AV_CODEC_ID_MJPEG)
            continue;
        // The bytes are copied because the stream's buffer goes away with the input context.
        info.picture.assign(candidate->attached_pic.data,
                            candidate->attached_pic.data + candidate->attached_pic.size);
        info.pictureExtension = id == AV_CODEC_ID_PNG ? "png" : "jpg";
        break;
    }
    return info;
}

// Returns two channels of equal length, left then right. A track shorter than the limit gives a
// shorter result, without padding.
std::vector<std::vector<float>> MediaCodec::decodeStereo(const std::filesystem::path &path,
                                                         int sampleRate, double maxSeconds)
{
    FormatInput input;
    check(avformat_open_input(&input.context, path.c_str(), nullptr, nullptr), "open");
    check(avformat_find_stream_info(input.context, nullptr), "stream info");
    const AVCodec *codec = nullptr;
    const int audio = av_find_best_stream(input.context, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (audio < 0 || !codec)
        throw MediaError("no decodable audio stream");

    CodecContext decoder;
    decoder.context = avcodec_alloc_context3(codec);
    if (!decoder.context)
        throw MediaError("out of memory");
    check(avcodec_parameters_to_context(decoder.context, input.context->streams[audio]->codecpar),
          "decoder parameters");
    check(avcodec_open2(decoder.context, codec, nullptr), "open decoder");

    Resampler resampler;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    check(swr_alloc_set_opts2(&resampler.context, &stereo, AV_SAMPLE_FMT_FLTP, sampleRate,
                              &decoder.context->ch_layout, decoder.context->sample_fmt,
                              decoder.context->sample_rate, 0, nullptr),
          "resampler");
    check(swr_init(resampler.context), "resampler");

    // The limit is in samples per channel: 30 s at 22050 Hz is 661500. A zero or negative time
    // gives 0, so nothing is read and both channels come back empty.
    const auto limit = static_cast<std::size_t>(std::max(0.0, maxSeconds) * sampleRate);
    std::vector<std::vector<float>> out(2);
    Frame frame;
    Packet packet;
    if (!frame.frame || !packet.packet)
        throw MediaError("out of memory");

    // Appends one decoded frame to the output, or with null the samples the resampler still holds.
    // The capacity is an upper estimate, so the channels are grown to it first and cut back to
    // what was really produced.
    const auto convert = [&](const AVFrame *source) {
        const int capacity = swr_get_out_samples(resampler.context,
                                                 source ? source->nb_samples : 0);
        if (capacity <= 0)
            return;
        const std::size_t before = out[0].size();
        out[0].resize(before + static_cast<std::size_t>(capacity));
        out[1].resize(before + static_cast<std::size_t>(capacity));
        // These pointers are taken after both resizes, since a resize can move the storage.
        std::uint8_t *targets[2] = {reinterpret_cast<std::uint8_t *>(out[0].data() + before),
                                    reinterpret_cast<std::uint8_t *>(out[1].data() + before)};
        const int produced = swr_convert(
            resampler.context, targets, capacity,
            source ? const_cast<const std::uint8_t **>(source->extended_data) : nullptr,
            source ? source->nb_samples : 0);
        check(produced, "resample");
        out[0].resize(before + static_cast<std::size_t>(produced));
        out[1].resize(before + static_cast<std::size_t>(produced));
    };
    const auto receive = [&]() {
        for (;;) {
            const int rc = avcodec_receive_frame(decoder.context, frame.frame);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return;
            check(rc, "decode");
            convert(frame.frame);
            av_frame_unref(frame.frame);
        }
    };

    // The length is tested once per packet, so the output can run past the limit and is trimmed at
    // the end.
    while (out[0].size() < limit) {
        const int rc = av_read_frame(input.context, packet.packet);
        if (rc == AVERROR_EOF)
            break;
        check(rc, "read");
        // Packets of other streams, such as a cover picture, are read but not decoded.
        if (packet.packet->stream_index == audio) {
            // A damaged packet is skipped, as a player would.
            if (avcodec_send_packet(decoder.context, packet.packet) >= 0)
                receive();
        }
        av_packet_unref(packet.packet);
    }
    // The file ended before the limit, so the held-back tail is wanted. The decoder is flushed
    // first because its last frames still pass through the resampler, which is emptied after it.
    if (out[0].size() < limit) {
        avcodec_send_packet(decoder.context, nullptr);
        receive();
        convert(nullptr);
    }
    for (auto &channel : out) {
        if (channel.size() > limit)
            channel.resize(limit);
    }
    return out;
}

std::vector<std::uint8_t> MediaCodec::encodePng(const std::vector<std::uint8_t> &rgb, int width,
                                                int height)
{
    // Signs are tested first, so the casts cannot turn a negative size into a huge one, and the
    // product is computed in size_t rather than int. A 4 by 2 image needs 24 bytes; extra bytes
    // are ignored.
    if (width <= 0 || height <= 0
        || rgb.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3)
        throw MediaError("bad image size");
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (!codec)
        throw MediaError("FFmpeg has no PNG encoder");
    CodecContext encoder;
    encoder.context = avcodec_alloc_context3(codec);
    if (!encoder.context)
        throw MediaError("out of memory");
    encoder.context->width = width;
    encoder.context->height = height;
    encoder.context->pix_fmt = AV_PIX_FMT_RGB24;
    // Opening a video encoder requires a time base, though a single still image makes no use of
    // its value.
    encoder.context->time_base = AVRational{1, 25};
    check(avcodec_open2(encoder.context, codec, nullptr), "open PNG encoder");

    Frame frame;
    Packet packet;
    if (!frame.frame || !packet.packet)
        throw MediaError("out of memory");
    frame.frame->format = AV_PIX_FMT_RGB24;
    frame.frame->width = width;
    frame.frame->height = height;
    check(av_frame_get_buffer(frame.frame, 0), "frame buffer");
    // Rows are copied one by one because FFmpeg may pad its rows for alignment, making linesize
    // larger than the width times 3.
    for (int y = 0; y < height; ++y)
        std::memcpy(frame.frame->data[0]
                        + static_cast<std::ptrdiff_t>(y) * frame.frame->linesize[0],
                    rgb.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3,
                    static_cast<std::size_t>(width) * 3);
    frame.frame->pts = 0;
    check(avcodec_send_frame(encoder.context, frame.frame), "encode PNG");
    // There is only one frame, so the end of input can be sent at once and the loop below runs
    // until EOF.
    check(avcodec_send_frame(encoder.context, nullptr), "flush PNG");
    std::vector<std::uint8_t> png;
    for (;;) {
        const int rc = avcodec_receive_packet(encoder.context, packet.packet);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            break;
        check(rc, "encode PNG");
        png.insert(png.end(), packet.packet->data, packet.packet->data + packet.packet->size);
        av_packet_unref(packet.packet);
    }
    if (png.empty())
        throw MediaError("PNG encoder produced nothing");
    return png;
}

} // namespace orvanta::demo

#pragma once

#include "audio/decode/ffmpeg_owners.h"
#include "audio/sources/byte_range_source.h"
#include "audio/sources/source_reader.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

namespace orvanta::audio {

// One opened item: FFmpeg reads the container through a custom I/O context over the item's
// byte-range source, decodes its audio stream and converts it to the mixer's format (interleaved
// stereo float at kSampleRate): libswresample at normal speed, libavfilter (aresample, aformat,
// atempo) at other speeds. Every FFmpeg object it makes has an owner that frees it.
//
// Threads: made and used on one thread (the decoder's); its reads block on the source and end
// when `stop` is requested.
class FfmpegItem
{
public:
    enum class Step { Ok, End, Error, Aborted };
    // Takes converted frames; false stops the item (Step::Aborted).
    using Sink = std::function<bool(const float *frames, int count)>;

    FfmpegItem(std::shared_ptr<ByteRangeSource> source, std::stop_token stop, double tempo);
    ~FfmpegItem();
    FfmpegItem(const FfmpegItem &) = delete;
    FfmpegItem &operator=(const FfmpegItem &) = delete;

    // Opens the source, the container and the decoder. False with `error` set when any fails.
    bool open(QString *error);
    // Positions the item so that the first frame handed out is the one at `us`.
    void seekTo(std::int64_t us);
    // Reads one packet and hands what it decodes to `sink`; at the end of the stream, drains the
    // decoder and the conversion.
    Step step(const Sink &sink, QString *error);

    std::int64_t durationUs() const { return m_durationUs; }
    std::int64_t mediaStartUs() const { return m_mediaStartUs; }
    double tempo() const { return m_tempo; }
    std::int64_t framesOut() const { return m_framesOut; }
    SourceReader &reader() { return m_reader; }

private:
    static int readPacket(void *opaque, std::uint8_t *buffer, int size);
    static std::int64_t seekPacket(void *opaque, std::int64_t offset, int whence);
    static int interrupted(void *opaque);

    bool fail(QString *error, int code);
    Step failStep(QString *error, int code);
    Step receive(const Sink &sink, QString *error);
    Step drain(const Sink &sink, QString *error);
    Step filterFrame(AVFrame *frame, const Sink &sink, QString *error);
    // Through the speed-changing filters; they keep their own reference to the frame.
    Step filter(AVFrame *input, const Sink &sink, QString *error);
    AVFrame *trimFront(AVFrame *frame, int skip);
    Step pull(const Sink &sink, QString *error);
    // Converts decoded audio (or, with nullptr, what the resampler still holds) to the mixer's
    // format and hands it on.
    Step convert(const AVFrame *input, const Sink &sink, QString *error);
    bool chainFits(const AVFrame *frame) const;
    // A change of format inside an item (rare) starts a new chain; its short tail is lost.
    bool buildChain(const AVFrame *frame, QString *error);
    // Speed changes go through FFmpeg's filters (atempo keeps the pitch).
    bool buildGraph(const AVFrame *frame, QString *error);

    // Declared in the order they are made: the I/O context reads through the reader, and the
    // container reads through the I/O context, so each is freed before what it uses.
    SourceReader m_reader;
    std::stop_token m_stop;
    double m_tempo;
    IoContextPtr m_avio;
    FormatContextPtr m_format;
    CodecContextPtr m_codec;
    PacketPtr m_packet;
    FramePtr m_frame;
    FramePtr m_trimmed;
    FramePtr m_filtered;
    ChannelLayout m_chainLayout;
    ResamplerPtr m_resampler; // at normal speed
    std::vector<float> m_converted;
    FilterGraphPtr m_graph;              // at other speeds
    AVFilterContext *m_source = nullptr; // owned by m_graph
    AVFilterContext *m_sink = nullptr;   // owned by m_graph
    int m_chainFormat = -1;
    int m_chainRate = 0;
    int m_streamIndex = -1;
    std::int64_t m_startPts = 0;
    std::int64_t m_durationUs = -1;
    std::int64_t m_nextUs = 0;
    std::int64_t m_skipUntilUs = INT64_MIN;
    std::int64_t m_mediaStartUs = 0;
    std::int64_t m_filterPts = 0;
    std::int64_t m_framesOut = 0;
    int m_badPackets = 0;
    bool m_started = false;
};

} // namespace orvanta::audio

#pragma once

#include "audio/decode/ffmpeg_api.h"

#include <memory>

namespace orvanta::audio {

// One owner per kind of FFmpeg object: each frees its object with the function FFmpeg pairs with
// its allocation. An owner holds an object only once the table has loaded (nothing else could
// have made it), so the deleters call it without checking.
namespace ffmpeg_delete {

struct FormatContext
{
    void operator()(AVFormatContext *context) const { ffmpeg().avformat_close_input(&context); }
};
// The context and its buffer (which FFmpeg may have replaced by one of its own).
struct IoContext
{
    void operator()(AVIOContext *context) const
    {
        ffmpeg().av_freep(&context->buffer);
        ffmpeg().avio_context_free(&context);
    }
};
struct CodecContext
{
    void operator()(AVCodecContext *context) const { ffmpeg().avcodec_free_context(&context); }
};
struct Resampler
{
    void operator()(SwrContext *context) const { ffmpeg().swr_free(&context); }
};
struct Packet
{
    void operator()(AVPacket *packet) const { ffmpeg().av_packet_free(&packet); }
};
struct Frame
{
    void operator()(AVFrame *frame) const { ffmpeg().av_frame_free(&frame); }
};
// A graph frees the filters inside it.
struct FilterGraph
{
    void operator()(AVFilterGraph *graph) const { ffmpegFilters().avfilter_graph_free(&graph); }
};
struct FilterInOut
{
    void operator()(AVFilterInOut *inOut) const { ffmpegFilters().avfilter_inout_free(&inOut); }
};
struct BufferSourceParameters
{
    void operator()(AVBufferSrcParameters *parameters) const
    {
        ffmpeg().av_channel_layout_uninit(&parameters->ch_layout);
        ffmpeg().av_free(parameters);
    }
};
// Memory from av_malloc.
struct Memory
{
    void operator()(void *memory) const { ffmpeg().av_free(memory); }
};

} // namespace ffmpeg_delete

using FormatContextPtr = std::unique_ptr<AVFormatContext, ffmpeg_delete::FormatContext>;
using IoContextPtr = std::unique_ptr<AVIOContext, ffmpeg_delete::IoContext>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, ffmpeg_delete::CodecContext>;
using ResamplerPtr = std::unique_ptr<SwrContext, ffmpeg_delete::Resampler>;
using PacketPtr = std::unique_ptr<AVPacket, ffmpeg_delete::Packet>;
using FramePtr = std::unique_ptr<AVFrame, ffmpeg_delete::Frame>;
using FilterGraphPtr = std::unique_ptr<AVFilterGraph, ffmpeg_delete::FilterGraph>;
using FilterInOutPtr = std::unique_ptr<AVFilterInOut, ffmpeg_delete::FilterInOut>;
using BufferSourceParametersPtr =
    std::unique_ptr<AVBufferSrcParameters, ffmpeg_delete::BufferSourceParameters>;
using FfmpegMemoryPtr = std::unique_ptr<std::uint8_t, ffmpeg_delete::Memory>;

// A channel layout, which may hold a custom channel map of its own.
class ChannelLayout
{
public:
    ChannelLayout() = default;
    ~ChannelLayout() { clear(); }
    ChannelLayout(const ChannelLayout &) = delete;
    ChannelLayout &operator=(const ChannelLayout &) = delete;

    void clear()
    {
        // A layout never set holds nothing, and FFmpeg may not even be loaded then.
        if (m_layout.nb_channels != 0)
            ffmpeg().av_channel_layout_uninit(&m_layout);
    }
    void copyFrom(const AVChannelLayout &other)
    {
        clear();
        ffmpeg().av_channel_layout_copy(&m_layout, &other);
    }
    const AVChannelLayout *get() const { return &m_layout; }
    // Some FFmpeg versions take a layout they only read as non-const.
    AVChannelLayout *get() { return &m_layout; }

private:
    AVChannelLayout m_layout{};
};

} // namespace orvanta::audio

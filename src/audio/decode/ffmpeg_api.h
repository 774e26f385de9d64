/*
 * Turns two lists of FFmpeg function names into two tables of typed function pointers, so callers
 * reach FFmpeg without linking to it. Each list is a macro that applies another macro to its
 * (library, function) pairs: here that declares the members, and the loader applies the same lists
 * to look the names up, so the two cannot drift apart. Callers get a table from its accessor,
 * check ok(), and only then call through it, as in ffmpeg().av_frame_alloc(). The FFmpeg headers
 * are needed for types and constants as well as for the signatures.
 */
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <QString>

namespace orvanta::audio {

// The FFmpeg functions the decoder calls, by library: decoding and conversion to the mixer's
// format, and the filters that change the speed (opened only when a speed other than 1 is used).
#define ORVANTA_FFMPEG_FUNCTIONS(X)                                                                \
    X(avutil, av_channel_layout_compare)                                                           \
    X(avutil, av_channel_layout_copy)                                                              \
    X(avutil, av_channel_layout_default)                                                           \
    X(avutil, av_channel_layout_uninit)                                                            \
    X(avutil, av_frame_alloc)                                                                      \
    X(avutil, av_frame_free)                                                                       \
    X(avutil, av_frame_get_buffer)                                                                 \
    X(avutil, av_frame_unref)                                                                      \
    X(avutil, av_free)                                                                             \
    X(avutil, av_freep)                                                                            \
    X(avutil, av_log_format_line2)                                                                 \
    X(avutil, av_log_set_callback)                                                                 \
    X(avutil, av_malloc)                                                                           \
    X(avutil, av_rescale)                                                                          \
    X(avutil, av_rescale_q)                                                                        \
    X(avutil, av_samples_copy)                                                                     \
    X(avutil, av_strdup)                                                                           \
    X(avutil, av_strerror)                                                                         \
    X(avcodec, av_packet_alloc)                                                                    \
    X(avcodec, av_packet_free)                                                                     \
    X(avcodec, av_packet_unref)                                                                    \
    X(avcodec, avcodec_alloc_context3)                                                             \
    X(avcodec, avcodec_find_decoder)                                                               \
    X(avcodec, avcodec_flush_buffers)                                                              \
    X(avcodec, avcodec_free_context)                                                               \
    X(avcodec, avcodec_open2)                                                                      \
    X(avcodec, avcodec_parameters_to_context)                                                      \
    X(avcodec, avcodec_receive_frame)                                                              \
    X(avcodec, avcodec_send_packet)                                                                \
    X(avformat, av_find_best_stream)                                                               \
    X(avformat, av_read_frame)                                                                     \
    X(avformat, av_seek_frame)                                                                     \
    X(avformat, avformat_alloc_context)                                                            \
    X(avformat, avformat_close_input)                                                              \
    X(avformat, avformat_find_stream_info)                                                         \
    X(avformat, avformat_open_input)                                                               \
    X(avformat, avio_alloc_context)                                                                \
    X(avformat, avio_context_free)                                                                 \
    X(swresample, swr_alloc_set_opts2)                                                             \
    X(swresample, swr_convert)                                                                     \
    X(swresample, swr_free)                                                                        \
    X(swresample, swr_get_out_samples)                                                             \
    X(swresample, swr_init)

// Kept apart from the core list so that a system without libavfilter can still decode at normal
// speed: a failure here marks only the filter table as failed. To call another filter function,
// add one line here; the member and its lookup both follow from it. The first word of a pair must
// be a library that loadFilters() has opened.
#define ORVANTA_FFMPEG_FILTER_FUNCTIONS(X)                                                         \
    X(avfilter, av_buffersink_get_frame)                                                           \
    X(avfilter, av_buffersrc_add_frame_flags)                                                      \
    X(avfilter, av_buffersrc_parameters_alloc)                                                     \
    X(avfilter, av_buffersrc_parameters_set)                                                       \
    X(avfilter, avfilter_get_by_name)                                                              \
    X(avfilter, avfilter_graph_alloc)                                                              \
    X(avfilter, avfilter_graph_alloc_filter)                                                       \
    X(avfilter, avfilter_graph_config)                                                             \
    X(avfilter, avfilter_graph_create_filter)                                                      \
    X(avfilter, avfilter_graph_free)                                                               \
    X(avfilter, avfilter_graph_parse_ptr)                                                          \
    X(avfilter, avfilter_init_str)                                                                 \
    X(avfilter, avfilter_inout_alloc)                                                              \
    X(avfilter, avfilter_inout_free)

// Declares one pointer named like the function it stands for. The type comes from FFmpeg's own
// declaration, so a call through the table is checked against the real signature. For av_malloc
// the line becomes decltype(&::av_malloc) av_malloc = nullptr. The :: is needed because the member
// has the same name as the global function. decltype does not evaluate its operand, so no
// link-time reference to FFmpeg arises.
#define ORVANTA_FFMPEG_MEMBER(library, name) decltype(&::name) name = nullptr;

// FFmpeg, opened on first use rather than at program start: its libraries and their own
// dependencies (well over a hundred shared objects) cost the launch about a tenth of a second
// and the process tens of megabytes before any music plays. Thread-safe.
struct FfmpegLoad
{
    // Holds the first failure only, in words fit for a log or for the caller's own error. Text
    // here also makes the loader skip the lookups that remain, so pointers in a failed table may
    // be null.
    QString error; // empty when every library and function was found
    // Must be true before a call through the table, since the pointers themselves are not checked
    // at the call.
    bool ok() const { return error.isEmpty(); }
};

// Core table: memory, frames, logging, codecs, containers and resampling. The load is all or
// nothing, so one missing function makes ok() false even if the others were found. That lets the
// decoder test the table once when it opens an item and then call through it freely.
struct FfmpegApi : FfmpegLoad
{
    // Expands to one member for each pair in the list; the library name is dropped here and
    // matters only to the loader.
    ORVANTA_FFMPEG_FUNCTIONS(ORVANTA_FFMPEG_MEMBER)
};

// Filter table, with an error of its own. It also fails, with the core table's message, when the
// core libraries did not load, so a true ok() here means that both tables can be used.
struct FfmpegFilterApi : FfmpegLoad
{
    ORVANTA_FFMPEG_FILTER_FUNCTIONS(ORVANTA_FFMPEG_MEMBER)
};

#undef ORVANTA_FFMPEG_MEMBER

// Each loads its libraries the first time (on the calling thread) and returns the same table
// after.
const FfmpegApi &ffmpeg();
// Calls ffmpeg() itself, so callers need not load the core table first. The reference is to a
// static object and stays valid until program exit, and the table is const, so threads can read it
// without a lock.
const FfmpegFilterApi &ffmpegFilters();

} // namespace orvanta::audio

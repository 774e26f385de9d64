/*
 * Loads the FFmpeg libraries at run time and fills two tables of function pointers, one for
 * decoding and one for the speed filters. Both loaders work through a shared error string: the
 * first failure fills it, and the later opens and lookups then do nothing, so the message names
 * the root cause. Each table is built once inside a function-local static, and a failed load is
 * kept as well, not tried again.
 */
#include "audio/decode/ffmpeg_api.h"

#include "audio/audio_log.h"

#include <dlfcn.h>

#include <cstdarg>

namespace orvanta::audio {

namespace {

// The major versions built against: a library of another major has another ABI.
#define ORVANTA_SONAME(library, major) "lib" #library ".so." QT_STRINGIFY(major)

// Set before the log callback is installed, because the callback calls through it without a null
// check.
decltype(&::av_log_format_line2) formatLogLine = nullptr;

// FFmpeg's own messages go to our logging category instead of stderr.
void logFromFfmpeg(void *context, int level, const char *format, va_list arguments)
{
    // FFmpeg's levels grow with verbosity, so errors and warnings pass and info or debug lines
    // stop here.
    if (level > AV_LOG_WARNING)
        return;
    char line[1024];
    int printPrefix = 1;
    formatLogLine(context, level, format, arguments, line, sizeof line, &printPrefix);
    qCDebug(lcAudio).noquote() << "ffmpeg:" << QString::fromUtf8(line).trimmed();
}

void *open(const char *soname, QString &error)
{
    if (!error.isEmpty())
        return nullptr;
    // RTLD_NOW makes unresolved symbols fail here, where they can be reported, not at a later
    // call.
    void *handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        error = QStringLiteral("cannot load %1: %2")
                    .arg(QLatin1String(soname), QString::fromLocal8Bit(dlerror()));
    return handle;
}

template<typename Function>
void resolve(void *library, const char *libraryName, const char *name, Function &function,
             QString &error)
{
    if (!error.isEmpty())
        return;
    function = reinterpret_cast<Function>(dlsym(library, name));
    if (!function)
        error = QStringLiteral("%1 is missing from lib%2")
                    .arg(QLatin1String(name), QLatin1String(libraryName));
}

// The first argument serves both as the local handle variable and as text, so the handles in the
// loaders must be named exactly like the libraries in the lists.
#define ORVANTA_FFMPEG_RESOLVE(library, name)                                                      \
    resolve(library, #library, #name, api.name, api.error);

FfmpegApi loadCore()
{
    FfmpegApi api;
    // Opened in dependency order; the libraries stay loaded for the life of the process.
    void *avutil = open(ORVANTA_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR), api.error);
    void *swresample = open(ORVANTA_SONAME(swresample, LIBSWRESAMPLE_VERSION_MAJOR), api.error);
    void *avcodec = open(ORVANTA_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR), api.error);
    void *avformat = open(ORVANTA_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR), api.error);
    ORVANTA_FFMPEG_FUNCTIONS(ORVANTA_FFMPEG_RESOLVE)
    if (api.ok()) {
        formatLogLine = api.av_log_format_line2;
        api.av_log_set_callback(&logFromFfmpeg);
    } else {
        qCWarning(lcAudio) << "no audio decoding:" << api.error;
    }
    return api;
}

FfmpegFilterApi loadFilters()
{
    FfmpegFilterApi api;
    // Loads the core libraries first if nothing has yet, and passes their error on when they
    // failed.
    if (!ffmpeg().ok()) {
        api.error = ffmpeg().error;
        return api;
    }
    void *avfilter = open(ORVANTA_SONAME(avfilter, LIBAVFILTER_VERSION_MAJOR), api.error);
    ORVANTA_FFMPEG_FILTER_FUNCTIONS(ORVANTA_FFMPEG_RESOLVE)
    if (!api.ok())
        qCWarning(lcAudio) << "no speed change:" << api.error;
    return api;
}

#undef ORVANTA_FFMPEG_RESOLVE

} // namespace

const FfmpegApi &ffmpeg()
{
    static const FfmpegApi api = loadCore();
    return api;
}

const FfmpegFilterApi &ffmpegFilters()
{
    static const FfmpegFilterApi api = loadFilters();
    return api;
}

} // namespace orvanta::audio

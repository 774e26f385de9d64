/*
 * Loads the four FFmpeg libraries with dlopen and gathers their functions in one table of
 * pointers. The first call of ffmpeg() runs load(), and later calls return the same table. load()
 * opens the libraries, looks the functions up by name and stores the first error it meets in the
 * table, so a caller has to check ok() before it uses a pointer. After a complete load, FFmpeg's
 * log messages are routed to the audio log category.
 */
#include "audio/ffmpeg_api.h"

#include "audio/audio_log.h"

#include <dlfcn.h>

#include <cstdarg>

namespace orvanta::audio {

namespace {

// The major versions built against: a library of another major has another ABI.
#define ORVANTA_SONAME(library, major) "lib" #library ".so." QT_STRINGIFY(major)

struct Libraries
{
    void *avutil = nullptr;
    void *avcodec = nullptr;
    void *avformat = nullptr;
    void *avfilter = nullptr;
};

decltype(&::av_log_format_line2) formatLogLine = nullptr;

// FFmpeg's own messages go to our logging category instead of stderr.
void logFromFfmpeg(void *context, int level, const char *format, va_list arguments)
{
    // FFmpeg's level numbers rise with verbosity, so this drops the info and debug chatter.
    if (level > AV_LOG_WARNING)
        return;
    char line[1024];
    int printPrefix = 1;
    formatLogLine(context, level, format, arguments, line, sizeof line, &printPrefix);
    qCDebug(lcAudio).noquote() << "ffmpeg:" << QString::fromUtf8(line).trimmed();
}

void *open(const char *soname, QString &error)
{
    void *handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    // The first failure is the one kept; later ones do not overwrite it.
    if (!handle && error.isEmpty())
        error = QStringLiteral("cannot load %1: %2").arg(QLatin1String(soname),
                                                         QString::fromLocal8Bit(dlerror()));
    return handle;
}

FfmpegApi load()
{
    FfmpegApi api;
    Libraries libraries;
    libraries.avutil = open(ORVANTA_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR), api.error);
    libraries.avcodec = open(ORVANTA_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR), api.error);
    libraries.avformat = open(ORVANTA_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR), api.error);
    libraries.avfilter = open(ORVANTA_SONAME(avfilter, LIBAVFILTER_VERSION_MAJOR), api.error);
    if (!api.ok())
        return api;
#define ORVANTA_FFMPEG_RESOLVE(library, name)                                                     \
    api.name = reinterpret_cast<decltype(&::name)>(dlsym(libraries.library, #name));            \
    if (!api.name && api.ok())                                                                    \
        api.error = QStringLiteral("%1 is missing from lib%2").arg(QLatin1String(#name),          \
                                                                    QLatin1String(#library));
    ORVANTA_FFMPEG_FUNCTIONS(ORVANTA_FFMPEG_RESOLVE)
#undef ORVANTA_FFMPEG_RESOLVE
    if (api.ok()) {
        // Set before the callback is registered: logFromFfmpeg calls through this pointer and can
        // run from then on.
        formatLogLine = api.av_log_format_line2;
        api.av_log_set_callback(&logFromFfmpeg);
    }
    else
        qCWarning(lcAudio) << "no audio decoding:" << api.error;
    return api; // the libraries stay loaded for the life of the process
}

} // namespace

const FfmpegApi &ffmpeg()
{
    // C++ runs this initialiser once even if threads arrive together. A failed load is kept too
    // and not tried again.
    static const FfmpegApi api = load();
    return api;
}

} // namespace orvanta::audio

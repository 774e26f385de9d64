#include "audio/output/device_sink.h"

#include "audio/output/qt_sink.h"
#ifdef ORVANTA_HAVE_PULSE
#include "audio/output/pulse_sink.h"
#endif

namespace orvanta::audio {

SinkKind preferredSinkKind()
{
#ifdef ORVANTA_HAVE_PULSE
    // Qt Multimedia 6.4 reaches Linux sound through PulseAudio too, so where there is no server
    // QAudioSink has nothing to fall back on either.
    if (qgetenv("ORVANTA_AUDIO_OUTPUT") != "qt")
        return SinkKind::Pulse;
#endif
    return SinkKind::Qt;
}

std::unique_ptr<DeviceSink> makeSink(SinkKind kind)
{
#ifdef ORVANTA_HAVE_PULSE
    if (kind == SinkKind::Pulse)
        return std::make_unique<PulseSink>();
#endif
    Q_UNUSED(kind)
    return std::make_unique<QtSink>();
}

} // namespace orvanta::audio

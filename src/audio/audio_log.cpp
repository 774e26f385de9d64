#include "audio/audio_log.h"

namespace orvanta::audio {
// Debug lines (one per request, FFmpeg notes) are off unless the logging rules ask for them.
Q_LOGGING_CATEGORY(lcAudio, "orvanta.audio", QtInfoMsg)
}

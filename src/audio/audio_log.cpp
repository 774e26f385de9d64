#include "audio/audio_log.h"

namespace orvanta::audio {
// Debug lines are off unless the logging rules turn them on.
Q_LOGGING_CATEGORY(lcAudio, "orvanta.audio", QtInfoMsg)
} // namespace orvanta::audio

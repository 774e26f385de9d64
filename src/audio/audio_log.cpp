#include "audio/audio_log.h"

namespace orvanta::audio {
Q_LOGGING_CATEGORY(lcAudio, "orvanta.audio")
}

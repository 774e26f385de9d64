#include "player/player_log.h"

namespace orvanta {
// Debug lines are off unless the logging rules turn them on.
Q_LOGGING_CATEGORY(lcPlayer, "orvanta.player", QtInfoMsg)
} // namespace orvanta

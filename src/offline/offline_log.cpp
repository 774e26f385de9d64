#include "offline/offline_log.h"

namespace orvanta {
// Debug lines are off unless the logging rules turn them on.
Q_LOGGING_CATEGORY(lcOffline, "orvanta.offline", QtInfoMsg)
} // namespace orvanta

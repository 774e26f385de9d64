#include "api/api_log.h"

namespace orvanta {
// Debug lines are off unless the logging rules turn them on.
Q_LOGGING_CATEGORY(lcApi, "orvanta.api", QtInfoMsg)
} // namespace orvanta

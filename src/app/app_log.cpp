#include "app/app_log.h"

namespace orvanta {
// Debug lines are off unless the logging rules turn them on.
Q_LOGGING_CATEGORY(lcApp, "orvanta.app", QtInfoMsg)
} // namespace orvanta

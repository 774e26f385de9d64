#include "update/update_log.h"

namespace orvanta {
// Debug lines are off unless the logging rules turn them on.
Q_LOGGING_CATEGORY(lcUpdate, "orvanta.update", QtInfoMsg)
} // namespace orvanta

#include "schedule/schedule_log.h"

namespace orvanta {
// Debug lines are off unless the logging rules turn them on.
Q_LOGGING_CATEGORY(lcSchedule, "orvanta.schedule", QtInfoMsg)
} // namespace orvanta

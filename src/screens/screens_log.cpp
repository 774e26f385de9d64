#include "screens/screens_log.h"

namespace orvanta {
// Debug lines are off unless the logging rules turn them on.
Q_LOGGING_CATEGORY(lcScreens, "orvanta.screens", QtInfoMsg)
} // namespace orvanta

#include "desktop/desktop_log.h"

namespace orvanta {
// Debug lines are off unless the logging rules turn them on.
Q_LOGGING_CATEGORY(lcDesktop, "orvanta.desktop", QtInfoMsg)
} // namespace orvanta

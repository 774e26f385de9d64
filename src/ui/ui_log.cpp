#include "ui/ui_log.h"

namespace orvanta::ui {
// Debug lines are off unless the logging rules turn them on.
Q_LOGGING_CATEGORY(lcUi, "orvanta.ui", QtInfoMsg)
} // namespace orvanta::ui

#include "store/store_log.h"

namespace orvanta {
// Debug lines are off unless the logging rules turn them on.
Q_LOGGING_CATEGORY(lcStore, "orvanta.store", QtInfoMsg)
} // namespace orvanta

#pragma once

#include "app/app_settings.h"

#include <QCoroTask>

namespace orvanta {

// Brings the local state up in its fixed order, each step awaited, before anything is drawn.
QCoro::Task<void> startUp(AppSettings settings);

} // namespace orvanta

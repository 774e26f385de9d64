/*
 * Lets several source files write to one shared schedule log category.
 */
#pragma once

#include <QLoggingCategory>

namespace orvanta {
Q_DECLARE_LOGGING_CATEGORY(lcSchedule)
} // namespace orvanta

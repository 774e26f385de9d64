/*
 * Declares the logging category that user-interface code names in Qt's categorised logging macros.
 */
#pragma once

#include <QLoggingCategory>

namespace orvanta::ui {
Q_DECLARE_LOGGING_CATEGORY(lcUi)
} // namespace orvanta::ui

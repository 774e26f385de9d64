#pragma once

#include <QLoggingCategory>
#include <QString>

namespace orvanta {
Q_DECLARE_LOGGING_CATEGORY(lcApi)

// Text from outside (an id) as a log line may carry it: at most 64 characters, then "…".
QString cutForLog(const QString &text);
} // namespace orvanta

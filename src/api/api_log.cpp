#include "api/api_log.h"

namespace orvanta {
// Debug lines are off unless the logging rules turn them on.
Q_LOGGING_CATEGORY(lcApi, "orvanta.api", QtInfoMsg)

QString cutForLog(const QString &text)
{
    constexpr qsizetype kLogged = 64;
    return text.size() <= kLogged ? text : text.left(kLogged) + QStringLiteral("…");
}
} // namespace orvanta

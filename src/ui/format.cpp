/*
 * Builds short texts for counts, durations and sizes. The free functions do the work on whole
 * numbers; the Format methods take the doubles and variants QML passes, cut the fraction off and
 * call them.
 */
#include "format.h"

#include <cmath>

namespace orvanta::ui {

QString plural(qint64 n, const QString &one, const QString &few, const QString &many)
{
    // Non-negative remainders, so a negative count picks its form by its last digits too.
    const qint64 d1 = ((n % 10) + 10) % 10;
    const qint64 d2 = ((n % 100) + 100) % 100;
    // The two-digit remainder sets the teens apart: 21 has d1 1 and d2 21 and takes `one`, while
    // 111 with d2 11 and 112 with d2 12 fall through to `many`.
    const QString &form = (d1 == 1 && d2 != 11)                          ? one
                          : (d1 >= 2 && d1 <= 4 && (d2 < 10 || d2 > 19)) ? few
                                                                         : many;
    return QString::number(n) + u' ' + form;
}

QString formatDuration(std::optional<qint64> seconds)
{
    if (!seconds || *seconds < 0)
        return {};
    const qint64 minutes = *seconds / 60;
    const qint64 rest = *seconds % 60;
    // 65 seconds give 1 and 5, and the padding makes that 1:05 instead of 1:5.
    return QString::number(minutes) + u':' + QString::number(rest).rightJustified(2, u'0');
}

QString formatBytes(qint64 bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" Б");
    if (bytes < 1024 * 1024)
        return QString::number(std::llround(double(bytes) / 1024.0)) + QStringLiteral(" КБ");
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" МБ");
}

QString Format::plural(double n, const QString &one, const QString &few, const QString &many) const
{
    return ui::plural(static_cast<qint64>(std::trunc(n)), one, few, many);
}

QString Format::formatDuration(const QVariant &seconds) const
{
    if (!seconds.isValid() || seconds.isNull())
        return {};
    bool ok = false;
    const double value = seconds.toDouble(&ok);
    // Infinity and NaN have no integer value, so they must be stopped before the cast. The sign is
    // tested before the fraction is cut: -0.5 would otherwise become 0 and read 0:00.
    if (!ok || !std::isfinite(value) || value < 0)
        return {};
    return ui::formatDuration(static_cast<qint64>(std::trunc(value)));
}

} // namespace orvanta::ui

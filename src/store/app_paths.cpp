/*
 * Joins fixed file names to the per-user locations that QStandardPaths reports; it creates no
 * folder, so code that writes there must do so.
 */
#include "store/app_paths.h"

#include <QStandardPaths>

namespace orvanta::AppPaths {

QString appSupportDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString preferencesFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)
           + QStringLiteral("/preferences.ini");
}

QString scheduleFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)
           + QStringLiteral("/schedule.json");
}

} // namespace orvanta::AppPaths

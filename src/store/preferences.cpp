/*
 * Sends each read and write to one shared QSettings object, opened on first use and replaced when
 * the preferences path changes.
 */
#include "store/preferences.h"

#include "store/app_paths.h"

namespace orvanta {

QSettings &Preferences::settings()
{
    // Reopened when the location changes (each test runs against its own directory).
    static std::unique_ptr<QSettings> store;
    const QString path = AppPaths::preferencesFile();
    if (!store || store->fileName() != path)
        store = std::make_unique<QSettings>(path, QSettings::IniFormat);
    // The reference lasts only until a later call finds another path, so callers use it at once.
    return *store;
}

QVariant Preferences::value(const char *key, const QVariant &fallback)
{
    return settings().value(QLatin1String(key), fallback);
}

bool Preferences::contains(const char *key)
{
    return settings().contains(QLatin1String(key));
}

void Preferences::setValue(const char *key, const QVariant &value)
{
    settings().setValue(QLatin1String(key), value);
    // Without this, QSettings would write the change later.
    settings().sync();
}

void Preferences::remove(const char *key)
{
    settings().remove(QLatin1String(key));
    settings().sync();
}

} // namespace orvanta

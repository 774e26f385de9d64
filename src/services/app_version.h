#pragma once

#include <QString>

namespace orvanta {

// The application's own version name and build number, as the executable was built; set once
// at start-up (empty before, and in tests that set nothing).
struct AppVersion
{
    QString name;
    int build = 0;

    bool known() const { return !name.isEmpty(); }
    // "1.4.2 (57)"
    QString text() const { return name + QStringLiteral(" (") + QString::number(build) + u')'; }

    static AppVersion current() { return stored(); }
    static void setCurrent(AppVersion version) { stored() = std::move(version); }

private:
    static AppVersion &stored()
    {
        static AppVersion version;
        return version;
    }
};

} // namespace orvanta

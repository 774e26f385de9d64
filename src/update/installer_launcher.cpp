/*
 * Hands the installer to Qt as a detached process and reports whether it started.
 */
#include "update/installer_launcher.h"

#include <QProcess>

namespace orvanta {

bool DetachedLauncher::start(const QString &program, const QStringList &arguments)
{
    return QProcess::startDetached(program, arguments);
}

} // namespace orvanta

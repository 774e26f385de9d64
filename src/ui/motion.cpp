/*
 * Decides whether animations should be cut down. The environment variable is read at each call and
 * wins; otherwise the desktop's answer is used, asked for once and then kept. A Motion object
 * takes the value when it is made and does not follow later changes.
 */
#include "motion.h"

#include "ui_log.h"

#include <QProcess>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace orvanta::ui {

namespace {

// Failures of the query count as "no", so motion stays on when the desktop cannot be asked.
bool desktopAsksForReducedMotion()
{
#if defined(Q_OS_WIN)
    BOOL animations = TRUE;
    if (!SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &animations, 0))
        return false;
    // The system reports whether animations are enabled, the opposite of what is asked here.
    return !animations;
#elif defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // GNOME and the desktops that follow its settings schema; elsewhere motion stays on.
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (gsettings.isEmpty())
        return false;
    QProcess process;
    process.start(gsettings, {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"),
                              QStringLiteral("enable-animations")});
    // Blocks the caller for up to a second. The wait also fails when the program could not be
    // started.
    if (!process.waitForFinished(1000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        process.kill();
        process.waitForFinished(100);
        return false;
    }
    // The tool ends its answer with a newline, which has to go before the comparison.
    return process.readAllStandardOutput().trimmed() == "false";
#else
    return false;
#endif
}

} // namespace

bool reducedMotion()
{
    // An unset variable or another value falls through to the desktop's setting.
    const QByteArray forced = qgetenv("ORVANTA_REDUCED_MOTION").trimmed();
    if (forced == "1" || forced == "true")
        return true;
    if (forced == "0" || forced == "false")
        return false;
    // The desktop is asked once per process: the answer costs a child process on Linux.
    static const bool fromDesktop = [] {
        const bool reduced = desktopAsksForReducedMotion();
        qCDebug(lcUi) << "desktop reduced motion:" << reduced;
        return reduced;
    }();
    return fromDesktop;
}

Motion::Motion(QObject *parent)
    : QObject(parent)
    , m_reduced(reducedMotion())
{
}

} // namespace orvanta::ui

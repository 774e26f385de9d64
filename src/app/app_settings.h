#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace orvanta {

// Settings that are not user choices: each has a build-time default, an environment override and
// a command-line option (in rising order of precedence).
struct AppSettings
{
    QUrl serviceOrigin;
    QString installerPublisher;
    // PEM files of trust anchors an update installer's signature may also chain to.
    QStringList updateAnchors;
    // Start even when a copy already runs for this user and settings folder (tests that run
    // several copies side by side).
    bool newInstance = false;
    // Started with the computer: the window stays hidden in the tray, and the program runs
    // under its supervisor, which starts it again after a crash.
    bool autostart = false;

    struct Parsed;
    // Reads the defaults, the environment and the arguments (argv[0] first).
    static Parsed parse(const QStringList &arguments);
    // An origin is http(s)://host[:port] with nothing after it but an optional "/".
    static std::optional<QUrl> parseOrigin(const QString &text);
};

struct AppSettings::Parsed
{
    enum class Action { Run, ShowHelp, ShowVersion, Fail };
    Action action = Action::Run;
    AppSettings settings;
    QString text; // help or version text, or the error message
};

} // namespace orvanta

/*
 * Turns the command line, the environment and the build-time defaults into settings, or into an
 * action and a text for the caller to print; nothing here prints or exits. Bad options, help and
 * version return early, in that order, before an environment variable is read. After that each
 * text setting is picked by precedence, and the service origin must also pass parseOrigin or the
 * result is a failure.
 */
#include "app/app_settings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <algorithm>

namespace orvanta {

std::optional<QUrl> AppSettings::parseOrigin(const QString &text)
{
    // Surrounding blanks are forgiven, but StrictMode makes a malformed address invalid where the
    // default mode would try to repair it.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme();
    // QUrl stores the scheme in lower case, so "HTTPS" passes this comparison too.
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return std::nullopt;
    // A port may follow the host, but a user name or password is refused along with a query or
    // fragment.
    if (url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    if (!url.path().isEmpty() && url.path() != QLatin1String("/"))
        return std::nullopt;
    // Drops the single "/" that was let through, so an origin typed with or without it gives the
    // same value.
    return url.adjusted(QUrl::StripTrailingSlash | QUrl::RemovePath);
}

AppSettings::Parsed AppSettings::parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    // Without this mode, a single-dash word such as -platform would be read as a cluster of
    // one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Orvanta: licensed background music for venues."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption originOption(
        QStringLiteral("service-origin"),
        QStringLiteral(
            "Service origin, http(s)://host[:port]. Environment: ORVANTA_SERVICE_ORIGIN. "
            "Default: %1.")
            .arg(QStringLiteral(ORVANTA_DEFAULT_SERVICE_ORIGIN)),
        QStringLiteral("origin"));
    const QCommandLineOption publisherOption(
        QStringLiteral("installer-publisher"),
        QStringLiteral("Signer name an update installer must carry. "
                       "Environment: ORVANTA_INSTALLER_PUBLISHER. Default: %1.")
            .arg(QStringLiteral(ORVANTA_DEFAULT_INSTALLER_PUBLISHER)),
        QStringLiteral("name"));
    const QCommandLineOption anchorsOption(
        QStringLiteral("update-anchors"),
        QStringLiteral("PEM files of extra trust anchors for update signatures, separated by "
                       "'%1'. Environment: ORVANTA_UPDATE_ANCHORS. Default: %2.")
            .arg(QDir::listSeparator())
            .arg(QStringLiteral(ORVANTA_DEFAULT_UPDATE_ANCHORS).isEmpty()
                     ? QStringLiteral("none")
                     : QStringLiteral(ORVANTA_DEFAULT_UPDATE_ANCHORS)),
        QStringLiteral("files"));
    const QCommandLineOption newInstanceOption(
        QStringLiteral("new-instance"),
        QStringLiteral("Start a separate copy even when one already runs for this user and "
                       "settings folder (otherwise a second start shows the running copy's "
                       "window and ends). Environment: ORVANTA_NEW_INSTANCE=1."));
    const QCommandLineOption autostartOption(
        QStringLiteral("autostart"),
        QStringLiteral("The start with the computer: the window stays in the tray, and a crash "
                       "or kill brings the program back by itself."));
    parser.addOption(originOption);
    parser.addOption(newInstanceOption);
    parser.addOption(autostartOption);
    parser.addOption(publisherOption);
    parser.addOption(anchorsOption);

    Parsed parsed;
    // Options that QGuiApplication itself takes (-platform, -style, ...) are left to it.
    static const QStringList toolkitOptions = {
        QStringLiteral("platform"),        QStringLiteral("platformpluginpath"),
        QStringLiteral("platformtheme"),   QStringLiteral("plugin"),
        QStringLiteral("qwindowgeometry"), QStringLiteral("qwindowtitle"),
        QStringLiteral("qwindowicon"),     QStringLiteral("reverse"),
        QStringLiteral("session"),         QStringLiteral("style"),
        QStringLiteral("stylesheet"),      QStringLiteral("display"),
        QStringLiteral("geometry"),        QStringLiteral("qmljsdebugger")};
    // parse() only reports problems, whereas process() would print and end the program itself. The
    // separate value in "-platform xcb" lands among the positional arguments, which are not
    // examined here.
    const bool parsedAll = parser.parse(arguments);
    // Names are compared up to the first '=', so "style=fusion" would match "style".
    const bool onlyToolkitOptions = std::all_of(
        parser.unknownOptionNames().cbegin(), parser.unknownOptionNames().cend(),
        [](const QString &name) { return toolkitOptions.contains(name.section(u'=', 0, 0)); });
    // A failed parse with no unknown names has another cause, such as an option lacking its value,
    // and is fatal. One unknown name outside the toolkit list is enough to fail; toolkit names
    // alone let the start continue.
    if (!parsedAll && (parser.unknownOptionNames().isEmpty() || !onlyToolkitOptions)) {
        parsed.action = Parsed::Action::Fail;
        parsed.text = parser.errorText();
        return parsed;
    }
    if (parser.isSet(helpOption)) {
        parsed.action = Parsed::Action::ShowHelp;
        // Qt writes this placeholder into the usage line when no application object exists yet,
        // which is the case when main calls parse.
        parsed.text = parser.helpText().replace(QStringLiteral("<executable_name>"),
                                                QStringLiteral("orvanta"));
        return parsed;
    }
    if (parser.isSet(versionOption)) {
        parsed.action = Parsed::Action::ShowVersion;
        parsed.text = QCoreApplication::applicationName() + u' '
                      + QCoreApplication::applicationVersion();
        return parsed;
    }

    // An option given on the command line wins even with an empty value, while an empty
    // environment variable counts as unset and falls through to the default.
    auto pick = [&](const QCommandLineOption &option, const char *env, const char *fallback) {
        if (parser.isSet(option))
            return parser.value(option);
        const QString fromEnv = qEnvironmentVariable(env);
        return fromEnv.isEmpty() ? QString::fromUtf8(fallback) : fromEnv;
    };

    const QString originText = pick(originOption, "ORVANTA_SERVICE_ORIGIN",
                                    ORVANTA_DEFAULT_SERVICE_ORIGIN);
    const auto origin = parseOrigin(originText);
    // The check covers whichever source supplied the text, so a malformed build-time default stops
    // the start as well.
    if (!origin) {
        parsed.action = Parsed::Action::Fail;
        parsed.text = QStringLiteral(
                          "invalid service origin \"%1\": expected http(s)://host[:port] "
                          "without a path, query or fragment")
                          .arg(originText);
        return parsed;
    }
    parsed.settings.serviceOrigin = *origin;
    parsed.settings.installerPublisher = pick(publisherOption, "ORVANTA_INSTALLER_PUBLISHER",
                                              ORVANTA_DEFAULT_INSTALLER_PUBLISHER);
    // Empty pieces are skipped, so an empty text gives an empty list, and with ':' as separator
    // "a.pem::b.pem" gives two files.
    parsed.settings.updateAnchors = pick(anchorsOption, "ORVANTA_UPDATE_ANCHORS",
                                         ORVANTA_DEFAULT_UPDATE_ANCHORS)
                                        .split(QDir::listSeparator(), Qt::SkipEmptyParts);
    parsed.settings.autostart = parser.isSet(autostartOption);
    // The variable must be exactly "1"; "true" or "yes" leaves the check for a running copy on.
    parsed.settings.newInstance = parser.isSet(newInstanceOption)
                                  || qEnvironmentVariable("ORVANTA_NEW_INSTANCE") == u'1';
    return parsed;
}

} // namespace orvanta

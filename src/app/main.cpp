#include "app/app_settings.h"
#include "app/startup.h"

#include <QApplication>
#include <QCoroTask>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QTimer>

#include <cstdio>
#include <exception>

Q_IMPORT_QML_PLUGIN(OrvantaPlugin)

namespace {

Q_LOGGING_CATEGORY(lcApp, "orvanta.app")

QCoro::Task<void> run(orvanta::AppSettings settings, QQmlApplicationEngine &engine)
{
    try {
        co_await orvanta::startUp(std::move(settings));
    } catch (const std::exception &error) {
        qCCritical(lcApp) << "start-up failed:" << error.what();
        QCoreApplication::exit(1);
        co_return;
    }
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Orvanta/Main.qml")));
    if (engine.rootObjects().isEmpty())
        QCoreApplication::exit(1);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("orvanta"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVANTA_VERSION_TEXT));

    // Parsed before the application object exists, so --help works without a display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const auto parsed = orvanta::AppSettings::parse(arguments);
    using Action = orvanta::AppSettings::Parsed::Action;
    switch (parsed.action) {
    case Action::ShowHelp:
    case Action::ShowVersion:
        std::fputs(qPrintable(parsed.text + u'\n'), stdout);
        return 0;
    case Action::Fail:
        std::fputs(qPrintable(QStringLiteral("orvanta: ") + parsed.text + u'\n'), stderr);
        return 2;
    case Action::Run:
        break;
    }

    QApplication app(argc, argv);
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Orvanta"));

    QQmlApplicationEngine engine;
    QTimer::singleShot(0, &app, [&] { run(parsed.settings, engine); });
    return app.exec();
}

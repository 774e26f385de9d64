#include "api/api.h"
#include "app/app_log.h"
#include "app/app_settings.h"
#include "app/scene_graph_backend.h"
#include "app/single_instance.h"
#include "app/startup.h"
#include "app/supervision.h"
#include "core/detached.h"
#include "desktop/desktop_tray.h"
#include "services/app_version.h"
#include "ui/qml_setup.h"

#include <QApplication>
#include <QCoroTask>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <exception>

Q_IMPORT_QML_PLUGIN(OrvantaPlugin)
Q_IMPORT_QML_PLUGIN(Orvanta_UiPlugin)
Q_IMPORT_QML_PLUGIN(Orvanta_ViewsPlugin)
Q_IMPORT_QML_PLUGIN(Orvanta_ScreensPlugin)
Q_IMPORT_QML_PLUGIN(Orvanta_ServicesPlugin)

namespace {

QCoro::Task<void> run(orvanta::AppSettings settings, QQmlApplicationEngine &engine,
                      orvanta::SingleInstance &instance)
{
    const bool startHidden = settings.autostart;
    using Outcome = orvanta::SingleInstance::Outcome;
    Outcome outcome = Outcome::Unavailable;
    if (!settings.newInstance)
        outcome = co_await instance.claim();
    if (outcome == Outcome::OtherShown || outcome == Outcome::OtherSilent) {
        qCInfo(orvanta::lcApp) << "another copy is running; this one ends";
        QCoreApplication::exit(outcome == Outcome::OtherShown ? 0 : 1);
        co_return;
    }
    try {
        co_await orvanta::startUp(std::move(settings));
    } catch (const std::exception &error) {
        qCCritical(orvanta::lcApp) << "start-up failed:" << error.what();
        QCoreApplication::exit(1);
        co_return;
    }

    orvanta::ui::prepareEngine(engine);
    // The first screen is fixed by the token as it is now.
    engine.setInitialProperties({{QStringLiteral("signedIn"), orvanta::Api::hasToken()}});
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Orvanta/Main.qml")));
    auto *window = engine.rootObjects().isEmpty()
                       ? nullptr
                       : qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (!window) {
        QCoreApplication::exit(1);
        co_return;
    }
    auto *tray = co_await orvanta::finishStartUp(window);
    QObject::connect(tray, &orvanta::DesktopTray::quitRequested, qApp, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    QObject::connect(&instance, &orvanta::SingleInstance::showRequested, tray, [tray] {
        orvanta::runDetached(tray->choose(QStringLiteral("show")), orvanta::lcApp,
                             "showing the window for a second start");
    });
    // Started with the computer: the music carries on, the window waits in the tray.
    if (!startHidden)
        window->show();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("orvanta"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVANTA_VERSION_TEXT));
    orvanta::AppVersion::setCurrent({QStringLiteral(ORVANTA_VERSION_TEXT), ORVANTA_BUILD_NUMBER});

    // Parsed before the application object exists, so --help works without a display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const auto parsed = orvanta::AppSettings::parse(arguments);
    using Action = orvanta::AppSettings::Parsed::Action;
    switch (parsed.action) {
    case Action::ShowHelp:
    case Action::ShowVersion: std::fputs(qPrintable(parsed.text + u'\n'), stdout); return 0;
    case Action::Fail:
        std::fputs(qPrintable(QStringLiteral("orvanta: ") + parsed.text + u'\n'), stderr);
        return 2;
    case Action::Run: break;
    }
    // The start with the computer runs under the supervisor, which starts the program again
    // when it crashes; this replaces the process, so nothing of it has started yet.
    if (parsed.settings.autostart)
        orvanta::runUnderSupervisor(argc, argv);
    if (orvanta::failAtStartForTests())
        return 70;

    QApplication app(argc, argv);
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Orvanta"));
    // The launcher entry's name: Wayland's app id, so the desktop matches window and entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("orvanta"));
    // Closing the window hides it; only the tray's quit ends the program and the music.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    orvanta::chooseSceneGraphBackend();

    QQmlApplicationEngine engine;
    orvanta::SingleInstance instance(orvanta::SingleInstance::defaultName());
    QTimer::singleShot(0, &app, [&] {
        orvanta::runDetached(run(parsed.settings, engine, instance), orvanta::lcApp, "start-up");
    });
    return app.exec();
}

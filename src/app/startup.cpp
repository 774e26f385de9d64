#include "app/startup.h"

#include "api/api.h"
#include "api/api_errors.h"
#include "api/favorites_store.h"
#include "app/app_log.h"
#include "audio/ffmpeg_playback_engine.h"
#include "audio/output/audio_device.h"
#include "core/detached.h"
#include "desktop/media_controls.h"
#include "offline/offline_library.h"
#include "offline/offline_source.h"
#include "player/playback_resume.h"
#include "player/player.h"
#include "schedule/schedule_file.h"
#include "schedule/wall_clock.h"
#include "screens/schedule_model.h"
#include "services/autostart.h"
#include "services/root_bridge.h"
#include "services/schedule_conductor.h"
#include "services/session.h"
#include "store/offline.h"
#include "store/preferences.h"
#include "update/update_check.h"

#include <QCoreApplication>

namespace orvanta {

namespace {

ScheduleServices &scheduleSlot()
{
    static ScheduleServices services;
    return services;
}

} // namespace

const ScheduleServices &scheduleServices()
{
    return scheduleSlot();
}

QCoro::Task<void> startUp(AppSettings settings)
{
    Api::setOrigin(settings.serviceOrigin);
    RootBridge::instance().setSiteHost(settings.serviceOrigin.host());
    co_await Api::loadToken();
    co_await Offline::init();
    co_await OfflineLibrary::init();

    OrvantaPlayer::OfflineSources offline;
    offline.has = [](const QString &trackId) { return OfflineLibrary::has(trackId); };
    offline.open = [](const QString &trackId) -> std::shared_ptr<audio::ByteRangeSource> {
        return std::make_shared<OfflineAudioSource>(trackId);
    };
    // The output device and both engines live for the whole process.
    auto *device = new audio::AudioDevice(audio::AudioDevice::Kind::System);
    setPlayer(new OrvantaPlayer(std::make_unique<audio::FfmpegPlaybackEngine>(*device),
                                std::make_unique<audio::FfmpegPlaybackEngine>(*device),
                                std::move(offline)));
    QObject::connect(player(), &OrvantaPlayer::notice, &RootBridge::instance(),
                     [](const QString &text) { RootBridge::instance().showNotice(text); });
    auto *resume = new PlaybackResume(*player(), ResumeState::defaultPath(), qApp);
    // The schedule, its clock and its screen live for the whole process.
    auto &services = scheduleSlot();
    services.file = new schedule::ScheduleFile(schedule::ScheduleFile::defaultPath(), qApp);
    services.clock = new schedule::SystemWallClock(qApp);
    auto *conductor = new ScheduleConductor(*services.file, *services.clock,
                                            ScheduleConductor::forPlayer(*player()), qApp);
    auto *scheduleScreen = new ScheduleModel(*services.file, *services.clock, {}, qApp);
    ScheduleModel::setInstance(scheduleScreen);
    // The screen offers the way back while the person's own music holds the slot-time.
    QObject::connect(conductor, &ScheduleConductor::overriddenChanged, scheduleScreen,
                     &ScheduleModel::setOverridden);
    QObject::connect(scheduleScreen, &ScheduleModel::returnRequested, conductor,
                     &ScheduleConductor::returnToSchedule);
    // A new account starts with the slot in force, not with silence until the next boundary.
    QObject::connect(&RootBridge::instance(), &RootBridge::signedIn, conductor,
                     &ScheduleConductor::returnToSchedule);
    QObject::connect(conductor, &ScheduleConductor::nothingToPlay, &RootBridge::instance(),
                     [](const QString &text) { RootBridge::instance().showNotice(text); });
    // Carries on where the last run ended; a session the service has ended plays nothing (its
    // sign-in screen follows from the screens' own requests). With the schedule on, the
    // schedule decides what plays; it starts after the restore so that its music is the last
    // word.
    if (Api::hasToken()) {
        auto sessionEnded = []() -> QCoro::Task<bool> {
            try {
                co_await Api::favorites();
                co_return false;
            } catch (const SessionExpired &) {
                co_return true;
            }
        };
        const bool play = Preferences::value(PrefKey::playOnStart, false).toBool()
                          && !conductor->enabled();
        auto resumeThenSchedule = [](PlaybackResume *resume, ScheduleConductor *conductor,
                                     bool play,
                                     PlaybackResume::SessionCheck check) -> QCoro::Task<void> {
            co_await resume->resumeAtStart(play, std::move(check));
            conductor->start();
        };
        runDetached(resumeThenSchedule(resume, conductor, play, sessionEnded), lcApp,
                    "resuming playback");
    } else {
        conductor->start();
    }
    // The entry names this program's path, which an update or a move may have changed.
    if (Preferences::value(PrefKey::launchAtLogin, false).toBool()
        && !Autostart::forPlatform()->enable(QCoreApplication::applicationFilePath()))
        qCWarning(lcApp) << "the autostart entry could not be renewed";

    UpdateConfig updates;
    updates.runningBuild = QStringLiteral(ORVANTA_BUILD_NUMBER_TEXT);
    updates.runningVersion = QCoreApplication::applicationVersion();
    updates.verifier = makePlatformVerifier(settings.installerPublisher, settings.updateAnchors);
    updates.launcher = std::make_shared<DetachedLauncher>();
    auto *updateCheck = new UpdateCheck(std::move(updates), qApp);
    UpdateControls::setInstance(updateCheck);
    // Every shell, once drawn, runs one automatic check and restarts the periodic one.
    QObject::connect(&RootBridge::instance(), &RootBridge::shellFirstFrame, updateCheck,
                     [updateCheck](QObject *shell) {
                         runDetached(updateCheck->run(shell), lcApp, "update check");
                         runDetached(updateCheck->startPeriodic(), lcApp, "update timer");
                     });

    // The service ended the session: its token, cached answers, stored tracks and likes go, so
    // neither the next start nor the next account meets them.
    RootBridge::instance().setLogoutCleanup([] {
        runDetached(signOut(SignOutSteps::afterExpiry()), lcApp,
                    "clean-up after the session ended");
    });
}

QCoro::Task<DesktopTray *> finishStartUp(QWindow *window)
{
    auto *tray = new DesktopTray(*player(), std::make_unique<SystemTrayIcon>());
    co_await tray->init(window);
    // The desktop's media keys and player widgets, for the whole process as the tray; the
    // program runs the same without them.
    if (auto *controls = makePlatformMediaControls(*player()).release()) {
        QObject::connect(controls, &MediaControls::raiseRequested, tray, [tray] {
            runDetached(tray->choose(QStringLiteral("show")), lcApp, "media controls: raise");
        });
        QObject::connect(controls, &MediaControls::quitRequested, tray, [tray] {
            runDetached(tray->choose(QStringLiteral("quit")), lcApp, "media controls: quit");
        });
        controls->start();
    }
    if (Api::hasToken())
        runDetached(FavoritesStore::instance().load(false), lcApp, "favourites load");
    co_return tray;
}

} // namespace orvanta

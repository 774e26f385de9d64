#include "app/startup.h"

#include "api/api.h"
#include "api/api_errors.h"
#include "api/favorites_store.h"
#include "app/app_log.h"
#include "audio/audio_device.h"
#include "audio/ffmpeg_playback_engine.h"
#include "desktop/media_controls.h"
#include "offline/offline_library.h"
#include "offline/offline_source.h"
#include "player/playback_resume.h"
#include "player/player.h"
#include "services/autostart.h"
#include "services/root_bridge.h"
#include "services/session.h"
#include "store/detached.h"
#include "store/offline.h"
#include "store/preferences.h"
#include "update/update_check.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QPointer>

#include <memory>

namespace orvanta {

namespace {

using namespace std::chrono_literals;

// How long the start waits for the service to confirm the session before music of the last
// session plays; an unreachable service plays stored music rather than wait longer.
constexpr auto kSessionCheckWait = 3s;

// Whether the service still knows the saved session: yes, no, or not known yet.
QCoro::Task<void> checkSession(std::shared_ptr<std::optional<bool>> expired)
{
    try {
        co_await Api::favorites();
        *expired = false;
    } catch (const SessionExpired &) {
        *expired = true;
    } catch (const std::exception &) {
        *expired = false; // offline or failing: the session is not known to have ended
    }
}

// Carries on where the last run ended: the queue and position, and the music itself when the
// person asked for that. A session the service has ended plays nothing (its sign-in screen
// follows from the screens' own requests).
QCoro::Task<void> resumePlayback(PlaybackResume *resume)
{
    if (!Api::hasToken())
        co_return;
    const bool play = Preferences::value(PrefKey::playOnStart, false).toBool();
    auto expired = std::make_shared<std::optional<bool>>();
    runDetached(checkSession(expired), lcApp, "session check before resuming");
    for (auto waited = 0ms; !expired->has_value() && waited < kSessionCheckWait; waited += 50ms)
        co_await QCoro::sleepFor(50ms);
    if (expired->value_or(false))
        co_return;
    QPointer<PlaybackResume> guard(resume);
    const bool restored = co_await resume->restore(play);
    if (!restored || !guard)
        co_return;
    // The answer came after the music started: the ended session's music stops.
    while (!expired->has_value())
        co_await QCoro::sleepFor(200ms);
    if (expired->value_or(false) && player())
        co_await player()->clear();
}

} // namespace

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
    runDetached(resumePlayback(resume), lcApp, "resuming playback");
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

QCoro::Task<void> finishStartUp(QWindow *window)
{
    auto *tray = new DesktopTray(*player(), std::make_unique<SystemTrayIcon>());
    DesktopTray::setInstance(tray);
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
}

} // namespace orvanta

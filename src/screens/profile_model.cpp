/*
 * Backs the profile screen: its subtitles, its switches, its links to other screens and signing
 * out. Simple preferences are read at once in the constructor, while the update switch and the
 * background row are filled in by readSettings() as the answers arrive. Subtitles and the mix mode
 * are worked out on every read, so for them it is enough to pass on or send a change signal.
 * Switches keep a cached value that changes together with its signal. Where update controls exist
 * they own the automatic update setting; otherwise it lives in the preferences.
 */
#include "screens/profile_model.h"

#include "api/api.h"
#include "api/favorites_store.h"
#include "core/detached.h"
#include "offline/offline_library.h"
#include "player/keep_awake.h"
#include "player/player.h"
#include "screens/screens_log.h"
#include "screens/stored_music.h"
#include "services/app_version.h"
#include "services/navigation.h"
#include "services/root_bridge.h"
#include "services/update_controls.h"
#include "store/offline.h"
#include "store/preferences.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QPointer>
#include <QUrl>

namespace orvanta {

ProfileModel::ProfileModel(QObject *parent)
    : QObject(parent)
{
    // The subtitle is computed from the library when read, so the library's signal can be
    // forwarded as it is.
    connect(&OfflineLibrary::instance(), &OfflineLibrary::downloadedChanged, this,
            &ProfileModel::downloadsSubtitleChanged);
    connect(&Offline::instance(), &Offline::mixModeChanged, this, &ProfileModel::mixModeChanged);
    // Read into the fields directly: the setters would write the values back and touch the
    // autostart entry.
    m_launchAtLogin = Preferences::value(PrefKey::launchAtLogin, false).toBool();
    m_playOnStart = Preferences::value(PrefKey::playOnStart, false).toBool();
    runDetached(readSettings(), lcScreens, "reading the profile's settings");
}

QCoro::Task<void> ProfileModel::readSettings()
{
    QPointer<ProfileModel> self(this);
    // Comes before the first wait, so a known version is already there when the constructor
    // returns.
    if (const auto version = AppVersion::current(); version.known()) {
        m_versionText = version.text();
        Q_EMIT updateSubtitleChanged();
    }
    // Asked for here but awaited last, so the update switch does not have to wait for this answer.
    auto background = KeepAwake::batteryOptimizationsIgnored();
    if (auto *updates = UpdateControls::instance()) {
        const bool on = co_await updates->autoEnabled();
        if (!self)
            co_return;
        setAutoUpdateShown(on);
    } else {
        // Without update controls the stored choice is shown, and it counts as on until the user
        // has made one.
        setAutoUpdateShown(Preferences::value(PrefKey::autoUpdate, true).toBool());
    }
    // The row offers to lift the battery limits, so it is shown only while they still apply.
    const bool show = !co_await std::move(background);
    if (!self || show == m_showBackgroundRow)
        co_return;
    m_showBackgroundRow = show;
    Q_EMIT showBackgroundRowChanged();
}

QString ProfileModel::documentsSubtitle() const
{
    return RootBridge::instance().siteHost() + QStringLiteral("/legal");
}

QString ProfileModel::downloadsSubtitle() const
{
    const auto count = OfflineLibrary::downloaded()->size();
    if (count == 0)
        return QStringLiteral("Музыка на случай, если пропадёт интернет");
    return stored::countText(count) + QStringLiteral(" · играет без сети");
}

QString ProfileModel::mixMode() const
{
    return Offline::instance().mixMode();
}

QString ProfileModel::updateSubtitle() const
{
    return m_versionText.isEmpty() ? QStringLiteral("Версия приложения")
                                   : QStringLiteral("Установлена версия ") + m_versionText;
}

QString ProfileModel::autoUpdateSubtitle() const
{
    return m_autoUpdate
               ? QStringLiteral("Скачивает новую версию сама, спросит только про установку")
               : QStringLiteral("Проверять только вручную, кнопкой выше");
}

void ProfileModel::openSite(const QString &path)
{
    // What the browser makes of it is not checked.
    QDesktopServices::openUrl(QUrl(Api::origin() + path));
}

void ProfileModel::openDownloads()
{
    Navigation::instance().show(Navigation::Screen::Downloads);
}

void ProfileModel::openSchedule()
{
    Navigation::instance().show(Navigation::Screen::Schedule);
}

void ProfileModel::chooseMixMode(const QString &mode)
{
    // An empty mode is stored as "auto".
    runDetached(Offline::setMixMode(mode.isEmpty() ? QStringLiteral("auto") : mode), lcScreens,
                "storing the transition mode");
}

void ProfileModel::checkUpdates()
{
    if (auto *updates = UpdateControls::instance()) {
        runDetached(updates->checkNow(this), lcScreens, "checking for updates");
        return;
    }
    qCInfo(lcScreens) << "update check asked for, but this build has none";
    RootBridge::instance().showNotice(QStringLiteral("Проверка обновлений недоступна"));
}

// Changes only what the switch shows and stores nothing. That lets readSettings() use it for a
// value it has just read, and setAutoUpdateTask() for a press.
void ProfileModel::setAutoUpdateShown(bool on)
{
    if (on == m_autoUpdate)
        return;
    m_autoUpdate = on;
    Q_EMIT autoUpdateChanged();
}

void ProfileModel::setAutoUpdate(bool on)
{
    runDetached(setAutoUpdateTask(on), lcScreens, "switching automatic updates");
}

QCoro::Task<void> ProfileModel::setAutoUpdateTask(bool on)
{
    QPointer<ProfileModel> self(this);
    // The switch moves at once, before the choice has been stored.
    setAutoUpdateShown(on);
    auto *updates = UpdateControls::instance();
    if (!updates) {
        Preferences::setValue(PrefKey::autoUpdate, on);
        co_return;
    }
    co_await updates->setAuto(on);
    // Switching on also starts the periodic checks, provided the screen still exists. Switching
    // off ends with setAuto().
    if (on && self)
        co_await updates->startPeriodic();
}

void ProfileModel::setLaunchAtLogin(bool on)
{
    if (on == m_launchAtLogin)
        return;
    // The system entry is changed first, and the field and the preference follow only if that
    // worked. In the other order a failure would leave a stored choice that the system does not
    // carry out.
    const bool done = on ? m_autostart->enable(QCoreApplication::applicationFilePath())
                         : m_autostart->disable();
    if (!done) {
        qCWarning(lcScreens) << "the autostart entry could not be" << (on ? "written" : "removed");
        RootBridge::instance().showNotice(on ? QStringLiteral("Не удалось включить автозапуск")
                                             : QStringLiteral("Не удалось выключить автозапуск"));
        // The switch shows what is true: put it back where the press found it.
        Q_EMIT launchAtLoginChanged();
        return;
    }
    m_launchAtLogin = on;
    Preferences::setValue(PrefKey::launchAtLogin, on);
    Q_EMIT launchAtLoginChanged();
}

void ProfileModel::setPlayOnStart(bool on)
{
    if (on == m_playOnStart)
        return;
    m_playOnStart = on;
    Preferences::setValue(PrefKey::playOnStart, on);
    Q_EMIT playOnStartChanged();
}

void ProfileModel::allowBackground()
{
    runDetached(
        [](QPointer<ProfileModel> self) -> QCoro::Task<void> {
            co_await KeepAwake::requestIgnoreBatteryOptimizations();
            // The request alone does not say what the user chose, so the state is asked for again,
            // and the row stays if permission was refused.
            const bool show = !co_await KeepAwake::batteryOptimizationsIgnored();
            if (!self || self->m_showBackgroundRow == show)
                co_return;
            self->m_showBackgroundRow = show;
            Q_EMIT self->showBackgroundRowChanged();
        }(this),
        lcScreens, "asking to work in the background");
}

void ProfileModel::signOut()
{
    runDetached(signOutTask(), lcScreens, "signing out");
}

QCoro::Task<void> ProfileModel::signOutTask()
{
    QPointer<ProfileModel> self(this);
    const auto answer = co_await RootBridge::instance().confirm(
        QStringLiteral("Выйти из аккаунта?"),
        QStringLiteral("Воспроизведение остановится. Войти снова можно тем же e-mail и паролем."),
        QStringLiteral("Выйти"));
    // If the screen goes away while the question is open, even a yes does not sign out; m_steps
    // belongs to the model and cannot be reached without it.
    if (answer != RootBridge::Answer::Yes || !self)
        co_return;
    // The steps outlive the screen once started: signing out is finished whatever happens to it.
    co_await orvanta::signOut(m_steps);
}

} // namespace orvanta

#pragma once

#include "services/autostart.h"
#include "services/session.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace orvanta {

// The profile page: web links, the stored-music summary, the transition mode, the version and
// the update controls, and signing out.
class ProfileModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString documentsSubtitle READ documentsSubtitle CONSTANT)
    Q_PROPERTY(QString downloadsSubtitle READ downloadsSubtitle NOTIFY downloadsSubtitleChanged)
    // "auto", "fade" or "off", following the stored mode wherever it is changed.
    Q_PROPERTY(QString mixMode READ mixMode NOTIFY mixModeChanged)
    Q_PROPERTY(QString updateSubtitle READ updateSubtitle NOTIFY updateSubtitleChanged)
    Q_PROPERTY(bool autoUpdate READ autoUpdate NOTIFY autoUpdateChanged)
    Q_PROPERTY(QString autoUpdateSubtitle READ autoUpdateSubtitle NOTIFY autoUpdateChanged)
    Q_PROPERTY(bool showBackgroundRow READ showBackgroundRow NOTIFY showBackgroundRowChanged)
    // Unattended running: start with the computer, and carry on playing at start.
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin NOTIFY launchAtLoginChanged)
    Q_PROPERTY(bool playOnStart READ playOnStart NOTIFY playOnStartChanged)

public:
    explicit ProfileModel(QObject *parent = nullptr);

    QString documentsSubtitle() const;
    QString downloadsSubtitle() const;
    QString mixMode() const;
    QString updateSubtitle() const;
    bool autoUpdate() const { return m_autoUpdate; }
    QString autoUpdateSubtitle() const;
    bool showBackgroundRow() const { return m_showBackgroundRow; }
    bool launchAtLogin() const { return m_launchAtLogin; }
    bool playOnStart() const { return m_playOnStart; }

    void setSignOutSteps(SignOutSteps steps) { m_steps = std::move(steps); }
    void setAutostart(std::unique_ptr<Autostart> autostart) { m_autostart = std::move(autostart); }

    // Opens the service origin followed by `path` in the system's browser.
    Q_INVOKABLE void openSite(const QString &path);
    Q_INVOKABLE void openDownloads();
    Q_INVOKABLE void openSchedule();
    // "auto" when `mode` is empty.
    Q_INVOKABLE void chooseMixMode(const QString &mode);
    Q_INVOKABLE void checkUpdates();
    // Stores the choice at once, tells the update check, and restarts its periodic check when
    // turned on and the screen is still shown.
    Q_INVOKABLE void setAutoUpdate(bool on);
    QCoro::Task<void> setAutoUpdateTask(bool on);
    Q_INVOKABLE void allowBackground();
    // Writes or removes the entry that starts the program with the computer; a failure is
    // shown and leaves the switch as it was.
    Q_INVOKABLE void setLaunchAtLogin(bool on);
    Q_INVOKABLE void setPlayOnStart(bool on);
    // Asks, then signs out in the fixed order of the steps.
    Q_INVOKABLE void signOut();
    QCoro::Task<void> signOutTask();

    // The three values read once when the screen is made; done when all are applied.
    QCoro::Task<void> readSettings();

Q_SIGNALS:
    void downloadsSubtitleChanged();
    void mixModeChanged();
    void updateSubtitleChanged();
    void autoUpdateChanged();
    void showBackgroundRowChanged();
    void launchAtLoginChanged();
    void playOnStartChanged();

private:
    void setAutoUpdateShown(bool on);

    QString m_versionText;
    bool m_autoUpdate = true;
    bool m_showBackgroundRow = false;
    bool m_launchAtLogin = false;
    bool m_playOnStart = false;
    std::unique_ptr<Autostart> m_autostart = Autostart::forPlatform();
    SignOutSteps m_steps = SignOutSteps::real();
};

} // namespace orvanta

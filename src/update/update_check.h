#pragma once

#include "services/update_controls.h"
#include "update/installer_launcher.h"
#include "update/installer_verifier.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orvanta {

// The service's version information for this system, flattened.
struct VersionInfo
{
    qint64 latestBuild = 0;
    QString latestVersion;
    qint64 minBuild = 0;
    QString url; // the installer's absolute address
    QString notes;
};

struct UpdateConfig
{
    QString runningBuild; // this build's number, as the version information gives it
    QString runningVersion;
    std::shared_ptr<const InstallerVerifier> verifier;
    std::shared_ptr<InstallerLauncher> launcher;
    std::chrono::milliseconds period = std::chrono::hours(6);
    std::chrono::milliseconds autoTimeLimit = std::chrono::seconds(8);
    std::chrono::milliseconds manualTimeLimit = std::chrono::seconds(12);
    // The installer download: until its response begins, and the longest silence in its body.
    std::chrono::milliseconds responseTimeLimit = std::chrono::seconds(60);
};

// Looks for a newer build, fetches its installer quietly (automatic check) or with a progress
// dialog (manual check), verifies it and starts it. One per process, registered as the
// UpdateControls the screens use. Dialogs and notices go through RootBridge; a "screen" is the
// object they are shown for, and a screen that is gone counts as closed. UI thread.
class UpdateCheck final
    : public QObject
    , public UpdateControls
{
    Q_OBJECT

public:
    explicit UpdateCheck(UpdateConfig config, QObject *parent = nullptr);
    ~UpdateCheck() override;

    QCoro::Task<bool> autoEnabled() override;
    QCoro::Task<void> setAuto(bool on) override;
    QCoro::Task<void> startPeriodic() override;
    QCoro::Task<void> checkNow(QObject *screen) override;
    void stopPeriodic();
    bool periodicActive() const { return m_periodic != nullptr; }

    // The automatic check; it never reports errors.
    QCoro::Task<void> run(QObject *screen);

    // The member of the version answer that describes this system's builds.
    static QString platformMember();
    static VersionInfo forThisPlatform(const nlohmann::json &answer,
                                       const QString &platform = platformMember());
    // A whole number, or 0 for any other text.
    static qint64 buildNumber(const QString &text);

    // The two download paths and what they share. A download is busy from the start of a
    // path until its end (for the quiet path, until its ready dialog has closed and the
    // installer it accepted has been verified and started, or refused).
    bool busy() const { return m_busy; }
    QCoro::Task<void> silentUpdate(QObject *screen, qint64 latestBuild, bool compulsory,
                                   QString url, QString version);
    QCoro::Task<void> downloadAndInstall(QString url, QString version);
    // The installer file, or nothing. `progress` hears the fraction of the announced size;
    // `cancelled` is asked before each chunk.
    QCoro::Task<std::optional<QString>> fetchToFile(QString url,
                                                    std::function<void(double)> progress = {},
                                                    std::function<bool()> cancelled = {});
    // Verifies a copy of the installer in a fresh folder of its own and starts that copy.
    QCoro::Task<void> install(QObject *screen, QString installer);

    static QString installerPath();
    static const QStringList &installerArguments();
    static QString progressText(double progress);

private:
    QCoro::Task<std::optional<nlohmann::json>> requestVersion(std::chrono::milliseconds limit);
    QCoro::Task<void> show(QPointer<QObject> screen, VersionInfo info);
    QCoro::Task<void> periodicTick();
    QCoro::Task<void> silentUpdateInner(QPointer<QObject> screen, qint64 latestBuild,
                                        bool compulsory, QString installerFile, QString version);
    QCoro::Task<void> downloadAndInstallInner(QString url, QString version);
    QCoro::Task<bool> download(QString url, QString target, std::function<void(double)> progress,
                               std::function<bool()> cancelled, qint64 maxBytes);

    UpdateConfig m_config;
    std::unique_ptr<QTimer> m_periodic;
    bool m_busy = false;
};

} // namespace orvanta

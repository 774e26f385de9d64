/*
 * Finds out whether a newer build is on offer and leads on to the quiet download or to a dialog.
 * The automatic and the manual check both request the version JSON, flatten it for one platform
 * and compare build numbers; the first then goes to silentUpdate, the second to show, which starts
 * downloadAndInstall. They share the stored skipped build: declining an offer sets it, the
 * automatic check honours it and a manual check clears it. The screen can disappear while a
 * coroutine is suspended, so it is held in a QPointer and tested again before use.
 */
#include "update/update_check.h"

#include "api/api.h"
#include "api/http_client.h"
#include "core/detached.h"
#include "services/root_bridge.h"
#include "store/preferences.h"
#include "update/update_log.h"

#include <cmath>
#include <limits>

namespace orvanta {

namespace {

const QString kCheckFailed = QStringLiteral("Не удалось проверить обновления");

// Gives 0 for a missing key or a value that is not a number, so callers need no error path.
// Fractions are cut toward zero: 12.9 becomes 12 and -12.9 becomes -12.
qint64 truncatedNumber(const nlohmann::json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number())
        return 0;
    // An unsigned value above the qint64 maximum, such as 9223372036854775808, is clamped to
    // 9223372036854775807; a plain conversion would turn it negative.
    if (found->is_number_integer())
        return found->is_number_unsigned() ? qint64(std::min<std::uint64_t>(
                   found->get<std::uint64_t>(), std::numeric_limits<qint64>::max()))
                                           : found->get<qint64>();
    // Converting a double that does not fit into qint64 is undefined, so the range is tested
    // before the cast. The bound 9.0e15 lies below 2^53, up to which a double still holds whole
    // numbers exactly.
    const double value = std::trunc(found->get<double>());
    // Outside what a build number can be: the same as missing.
    return std::isfinite(value) && std::abs(value) < 9.0e15 ? qint64(value) : 0;
}

QString text(const nlohmann::json &object, const char *key)
{
    // The type is tested first because get<std::string>() throws on a value that is not a string.
    const auto found = object.find(key);
    return found != object.end() && found->is_string()
               ? QString::fromStdString(found->get<std::string>())
               : QString();
}

} // namespace

UpdateCheck::UpdateCheck(UpdateConfig config, QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
{
}

UpdateCheck::~UpdateCheck() = default;

QString UpdateCheck::platformMember()
{
#ifdef Q_OS_WIN
    return QStringLiteral("windows");
#else
    // No Windows installer is ever offered to another system.
    return QStringLiteral("linux");
#endif
}

VersionInfo UpdateCheck::forThisPlatform(const nlohmann::json &answer, const QString &platform)
{
    // Anything missing keeps its default. A latestBuild of 0 is what makes run() treat the answer
    // as offering nothing. The notes come from the top level, the rest from the platform's own
    // member.
    VersionInfo info;
    if (!answer.is_object())
        return info;
    info.notes = text(answer, "notes");
    const auto member = answer.find(platform.toStdString());
    if (member == answer.end() || !member->is_object())
        return info;
    info.latestBuild = truncatedNumber(*member, "latest_build");
    info.latestVersion = text(*member, "latest_version");
    info.minBuild = truncatedNumber(*member, "min_build");
    info.url = text(*member, "setup_url");
    return info;
}

qint64 UpdateCheck::buildNumber(const QString &text)
{
    bool ok = false;
    const qint64 number = text.toLongLong(&ok);
    return ok ? number : 0;
}

QCoro::Task<bool> UpdateCheck::autoEnabled()
{
    co_return Preferences::value(PrefKey::autoUpdate, true).toBool();
}

QCoro::Task<void> UpdateCheck::setAuto(bool on)
{
    // Switching on only stores the choice; the timer is created by startPeriodic().
    Preferences::setValue(PrefKey::autoUpdate, on);
    if (!on)
        stopPeriodic();
    co_return;
}

QCoro::Task<void> UpdateCheck::startPeriodic()
{
    const bool on = co_await autoEnabled();
    // Replaced in one step, so at most one timer ever runs.
    m_periodic.reset();
    if (!on)
        co_return;
    // The first tick comes one whole period after this call, six hours with the default, so a
    // check at startup has to be requested separately through run().
    m_periodic = std::make_unique<QTimer>();
    m_periodic->setInterval(m_config.period);
    connect(m_periodic.get(), &QTimer::timeout, this,
            [this] { runDetached(periodicTick(), lcUpdate, "periodic update check"); });
    m_periodic->start();
}

void UpdateCheck::stopPeriodic()
{
    m_periodic.reset();
}

QCoro::Task<void> UpdateCheck::periodicTick()
{
    if (!co_await autoEnabled()) {
        stopPeriodic();
        co_return;
    }
    // With no screen to show a dialog over, this tick is skipped and the timer keeps running.
    if (QObject *screen = RootBridge::instance().currentScreen())
        co_await run(screen);
}

QCoro::Task<std::optional<nlohmann::json>> UpdateCheck::requestVersion(
    std::chrono::milliseconds limit)
{
    HttpRequest request;
    request.url = Api::url(QStringLiteral("/api/mobile/version"));
    // Public information: the session token is not sent.
    request.headers = [](const QUrl &) { return HeaderList(); };
    request.timeLimit = limit;
    // The caller gets an empty optional for a missing answer, a status other than 200 and a body
    // that is not a JSON object alike; the last two are also logged here.
    const auto response = co_await HttpClient::send(std::move(request));
    if (!response.answered())
        co_return std::nullopt;
    if (response.status != 200) {
        HttpClient::logUnusable(response);
        co_return std::nullopt;
    }
    auto object = Api::parseObject(response.body);
    if (!object)
        HttpClient::logUnusable(response, "not a JSON object");
    co_return object;
}

QCoro::Task<void> UpdateCheck::run(QObject *screen)
{
    QPointer<QObject> shown(screen);
    try {
        if (!co_await autoEnabled() || !shown)
            co_return;
        const auto answer = co_await requestVersion(m_config.autoTimeLimit);
        if (!answer)
            co_return;
        const VersionInfo info = forThisPlatform(*answer);
        if (info.latestBuild < 1)
            co_return;
        const qint64 running = buildNumber(m_config.runningBuild);
        if (running >= info.latestBuild)
            co_return;
        // With running build 40, min_build 42 and latest_build 45 the update is compulsory, and a
        // stored skip of 45 is ignored. With running build 43 it is optional, and the same skip
        // ends the check until the service announces another build.
        const bool compulsory = running < info.minBuild;
        const QVariant skipped = Preferences::value(PrefKey::skippedBuild);
        if (!compulsory && skipped.isValid() && skipped.toLongLong() == info.latestBuild)
            co_return;
        if (!shown)
            co_return;
        co_await silentUpdate(shown, info.latestBuild, compulsory, info.url, info.latestVersion);
    } catch (const std::exception &error) {
        qCWarning(lcUpdate) << "automatic update check failed:" << error.what();
    }
}

QCoro::Task<void> UpdateCheck::checkNow(QObject *screen)
{
    QPointer<QObject> shown(screen);
    const auto answer = co_await requestVersion(m_config.manualTimeLimit);
    // Someone is waiting for this result, so a failure is shown here, whereas run() ends silently.
    if (!answer) {
        if (shown)
            RootBridge::instance().showNotice(kCheckFailed);
        co_return;
    }
    const VersionInfo info = forThisPlatform(*answer);
    const qint64 running = buildNumber(m_config.runningBuild);
    if (!shown)
        co_return;
    if (running >= info.latestBuild) {
        RootBridge::instance().showNotice(QStringLiteral("У вас последняя версия — ")
                                          + m_config.runningVersion);
        co_return;
    }
    // Asking by hand cancels an earlier postponement.
    Preferences::remove(PrefKey::skippedBuild);
    if (!shown)
        co_return;
    co_await show(shown, info);
}

QCoro::Task<void> UpdateCheck::show(QPointer<QObject> screen, VersionInfo info)
{
    Q_UNUSED(screen) // dialogs are drawn over the root
    QStringList lines;
    lines << (info.latestVersion.isEmpty() ? QStringLiteral("Доступно обновление приложения")
                                           : QStringLiteral("Версия ") + info.latestVersion);
    if (!info.notes.isEmpty())
        lines << info.notes;
    lines << QStringLiteral("Приложение скачает обновление и запустит установку. Оно закроется "
                            "на несколько секунд и откроется снова. Данные, вход и скачанная "
                            "музыка сохранятся.");
    using Answer = RootBridge::Answer;
    RootBridge::Dialog dialog;
    dialog.title = QStringLiteral("Есть новая версия");
    dialog.text = lines.join(QStringLiteral("\n\n"));
    dialog.buttons = {RootBridge::Button{QStringLiteral("Не сейчас"), Answer::No},
                      RootBridge::Button{QStringLiteral("Обновить"), Answer::Yes}};
    const Answer answer = co_await RootBridge::instance().ask(std::move(dialog));
    // Storing the build keeps run() from offering it again unless it becomes compulsory. An answer
    // other than No or Yes stores nothing.
    if (answer == Answer::No) {
        Preferences::setValue(PrefKey::skippedBuild, info.latestBuild);
    } else if (answer == Answer::Yes) {
        // Detached, so that checkNow() finishes with the dialog and does not last as long as the
        // download.
        runDetached(downloadAndInstall(info.url, info.latestVersion), lcUpdate, "update download");
    }
}

} // namespace orvanta

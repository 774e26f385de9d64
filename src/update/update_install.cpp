// The installer's download, verification and start.

#include "update/update_check.h"

#include "api/file_download.h"
#include "core/detached.h"
#include "services/root_bridge.h"
#include "store/app_paths.h"
#include "store/preferences.h"
#include "update/update_log.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orvanta {

namespace {

constexpr qint64 kChunkBytes = 256 * 1024;
// fetchToFile() uses this to delete the partial files of an interrupted download, so it has to be
// the suffix that FileDownload itself writes.
const QString kPartialSuffix = QLatin1String(FileDownload::partialSuffix);
const QString kDownloadFailed = QStringLiteral("Не удалось скачать обновление");
const QString kInstallFailed = QStringLiteral("Не удалось запустить установку");

void notice(const QString &text)
{
    // Without a current screen the text is dropped.
    if (RootBridge::instance().currentScreen())
        RootBridge::instance().showNotice(text);
}

bool removeIfPresent(const QString &path)
{
    // A file that is already absent counts as success; only a file that exists and cannot be
    // deleted gives false.
    return !QFile::exists(path) || QFile::remove(path);
}

// Shared by the code that creates the staging folders and the pattern that later deletes them;
// changing it in one place only would leave old folders behind.
const QString kStagePrefix = QStringLiteral("Orvanta-update-");

// Opens a downloaded file for reading without following a link at its name.
bool openNoFollow(QFile &file)
{
#ifdef Q_OS_WIN
    return file.open(QIODevice::ReadOnly);
#else
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, and
    // O_CLOEXEC keeps the descriptor out of programs started later, the installer among them.
    const int fd = ::open(QFile::encodeName(file.fileName()).constData(),
                          O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info
    {};
    // The check is made on the open descriptor, not on the path, so it describes the very file
    // that will be read even if the name is replaced meanwhile. Directories and devices are
    // refused.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    // From here the QFile owns the descriptor and closes it.
    return file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
#endif
}

bool copyInto(const QString &from, const QString &to)
{
    QFile source(from);
    QFile target(to);
    // NewOnly makes the copy fail if the target already exists, so an existing file is never
    // overwritten.
    if (!openNoFollow(source) || !target.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    QByteArray buffer(kChunkBytes, Qt::Uninitialized);
    for (;;) {
        // A read gives a negative number on error and 0 at the end, so the two must stay apart:
        // treating an error as the end would pass a shortened copy off as complete. A 600 KiB file
        // takes chunks of 256, 256 and 88 KiB, then the read of 0.
        const qint64 got = source.read(buffer.data(), buffer.size());
        if (got < 0)
            return false;
        if (got == 0)
            break;
        if (target.write(buffer.constData(), got) != got)
            return false;
    }
    // QFile buffers writes, so a full disk may show only when the last bytes are flushed; that
    // result decides whether the copy succeeded.
    return target.flush();
}

// The two fields together tell three outcomes apart: a verdict other than Valid means refused,
// Valid with an empty program means the copy could not be made executable, and Valid with a path
// means ready to start. The default verdict is a refusal, which install() relies on when there is
// no verifier.
struct Staged
{
    codesign::Verdict verdict = codesign::Verdict::Unsigned;
    QString program; // the verified copy, executable; empty unless the verdict is valid
};

// Copies the installer (and its detached signature) into a fresh folder only this user may
// enter, under a random name, and verifies that copy: what is verified is what is started, and
// nothing written to the download's path afterwards reaches it. Worker thread.
Staged stageAndVerify(const InstallerVerifier &verifier, const QString &installer)
{
    Staged result;
    // QTemporaryDir replaces the six X characters with random ones and deletes the folder in its
    // destructor, so each early return below also removes the copy.
    QTemporaryDir stage(QFileInfo(installer).absolutePath() + u'/' + kStagePrefix
                        + QStringLiteral("XXXXXX"));
    if (!stage.isValid()) {
        result.verdict = codesign::Verdict::Malformed;
        return result;
    }
    const QString copy = stage.filePath(QFileInfo(installer).fileName());
    const QString suffix = verifier.detachedSuffix();
    // A signature file that does not exist is no copy error: the verifier then judges the
    // installer without it. One that exists but cannot be copied ends the attempt as Malformed.
    if (!copyInto(installer, copy)
        || (!suffix.isEmpty() && QFile::exists(installer + suffix)
            && !copyInto(installer + suffix, copy + suffix))) {
        result.verdict = codesign::Verdict::Malformed;
        return result;
    }
    // The verifier gets the copy's path, so the signature has to lie beside it under the same name
    // plus the suffix.
    result.verdict = verifier.verify(copy);
    if (result.verdict != codesign::Verdict::Valid)
        return result;
    // Executable only once it has verified.
    if (!QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return result;
    // Comes last, because from here the folder outlives this function. install() deletes it if the
    // start fails; otherwise it stays until the next download, since the installer runs from it.
    stage.setAutoRemove(false);
    result.program = copy;
    return result;
}

// Folders of earlier installer starts.
void removeEarlierStages(const QString &folder)
{
    // The pattern requires the hyphen after "update" and lists folders only, so the downloaded
    // installer in the same folder is not matched.
    const QStringList stages = QDir(folder).entryList({kStagePrefix + u'*'},
                                                      QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : stages)
        QDir(folder + u'/' + name).removeRecursively();
}

// The manual path's dialog and what its button did.
struct ProgressState
{
    // Shared through a shared_ptr by the download and the dialog's watcher, because either can
    // finish first and the dialog holds a plain pointer to this member.
    DialogProgress progress;
    bool open = true;
    bool cancelled = false;
};

QCoro::Task<void> watchProgressDialog(std::shared_ptr<ProgressState> state,
                                      RootBridge::Dialog dialog)
{
    const auto answer = co_await RootBridge::instance().ask(std::move(dialog));
    // Recorded for any answer, so that the download does not close a dialog that has already gone.
    state->open = false;
    if (answer == RootBridge::Answer::No)
        state->cancelled = true;
}

} // namespace

QString UpdateCheck::installerPath()
{
#ifdef Q_OS_WIN
    return AppPaths::appSupportDir() + QStringLiteral("/Orvanta-update.exe");
#else
    return AppPaths::appSupportDir() + QStringLiteral("/Orvanta-update");
#endif
}

const QStringList &UpdateCheck::installerArguments()
{
    static const QStringList arguments = {
        QStringLiteral("/SILENT"), QStringLiteral("/FORCECLOSEAPPLICATIONS"),
        QStringLiteral("/RESTARTAPPLICATIONS"), QStringLiteral("/NOCANCEL")};
    return arguments;
}

QString UpdateCheck::progressText(double progress)
{
    // Zero means that no part has arrived yet, so it gets a connecting text instead of a
    // percentage.
    if (progress <= 0)
        return QStringLiteral("Соединяемся с сервером…");
    // Rounds to the nearest whole percent: 0.456 becomes 45.6, then 46.1 with the half added, and
    // is shown as 46.
    return QStringLiteral("Скачано %1%").arg(qint64(std::floor(progress * 100 + 0.5)));
}

QCoro::Task<void> UpdateCheck::silentUpdate(QObject *screen, qint64 latestBuild, bool compulsory,
                                            QString url, QString version)
{
    if (url.isEmpty() || m_busy)
        co_return;
    QPointer<QObject> shown(screen);
    // Nothing is awaited between the test of m_busy and this line, so two calls on the UI thread
    // cannot both pass. The scope guard clears the flag on each way out, an exception included.
    m_busy = true;
    const auto clear = qScopeGuard([this] { m_busy = false; });
    // Arguments in named locals: GCC 12 destroys temporaries inside co_await twice.
    std::function<void(double)> noProgress;
    std::function<bool()> notCancelled;
    const auto file = co_await fetchToFile(url, noProgress, notCancelled);
    if (!file)
        co_return;
    co_await silentUpdateInner(shown, latestBuild, compulsory, *file, std::move(version));
}

QCoro::Task<void> UpdateCheck::silentUpdateInner(QPointer<QObject> screen, qint64 latestBuild,
                                                 bool compulsory, QString installerFile,
                                                 QString version)
{
    // The download may have outlasted the screen it was started for; the dialog then goes over
    // whichever screen is current, and with none the offer is dropped until a later check.
    QPointer<QObject> over = screen ? screen.data() : RootBridge::instance().currentScreen();
    if (!over)
        co_return;
    using Answer = RootBridge::Answer;
    RootBridge::Dialog dialog;
    dialog.title = QStringLiteral("Обновление готово");
    dialog.text = (version.isEmpty()
                       ? QStringLiteral("Новая версия скачана")
                       : QStringLiteral("Версия ") + version + QStringLiteral(" скачана"))
                  + QStringLiteral("\n\nУстановка займёт несколько секунд: приложение "
                                   "закроется и откроется снова, музыка на это время "
                                   "прервётся.");
    if (!compulsory)
        dialog.buttons.append(RootBridge::Button{QStringLiteral("Позже"), Answer::No});
    dialog.buttons.append(RootBridge::Button{QStringLiteral("Установить"), Answer::Yes});
    dialog.dismissible = !compulsory;
    const Answer answer = co_await RootBridge::instance().ask(std::move(dialog));
    // Only an explicit No to an optional update is remembered. An answer that is neither No nor
    // Yes stores nothing, so the next automatic check may offer the build again.
    if (answer == Answer::No && !compulsory)
        Preferences::setValue(PrefKey::skippedBuild, latestBuild);
    else if (answer == Answer::Yes)
        co_await install(over, installerFile); // still busy: no download may replace it
}

QCoro::Task<void> UpdateCheck::downloadAndInstall(QString url, QString version)
{
    if (m_busy) {
        notice(QStringLiteral("Обновление уже загружается"));
        co_return;
    }
    m_busy = true;
    const auto clear = qScopeGuard([this] { m_busy = false; });
    co_await downloadAndInstallInner(std::move(url), std::move(version));
}

QCoro::Task<void> UpdateCheck::downloadAndInstallInner(QString url, QString version)
{
    if (!RootBridge::instance().currentScreen())
        co_return;
    auto state = std::make_shared<ProgressState>();
    state->progress.set(0, progressText(0));
    RootBridge::Dialog dialog;
    dialog.title = version.isEmpty() ? QStringLiteral("Загрузка обновления")
                                     : QStringLiteral("Загрузка ") + version;
    dialog.text = QStringLiteral("Музыка продолжает играть — можно не ждать у экрана.");
    dialog.buttons = {RootBridge::Button{QStringLiteral("Отмена"), RootBridge::Answer::No}};
    dialog.dismissible = false;
    dialog.progress = &state->progress;
    // Detached, because the dialog stays open for the whole download and awaiting it here would
    // keep the download from starting.
    runDetached(watchProgressDialog(state, std::move(dialog)), lcUpdate, "progress dialog");

    std::function<void(double)> progress = [state](double value) {
        state->progress.set(value, progressText(value));
    };
    std::function<bool()> cancelled = [state] { return state->cancelled; };
    const auto file = co_await fetchToFile(url, progress, cancelled);
    if (state->open)
        state->progress.close();
    // Tested whatever the fetch returned: a cancel that came after the last chunk still prevents
    // the installation, and a cancelled download shows no failure notice.
    if (state->cancelled)
        co_return;
    if (file) {
        QObject *screen = RootBridge::instance().currentScreen();
        co_await install(screen, *file);
    } else
        notice(kDownloadFailed);
}

QCoro::Task<std::optional<QString>> UpdateCheck::fetchToFile(QString url,
                                                             std::function<void(double)> progress,
                                                             std::function<bool()> cancelled)
{
    const QString installer = installerPath();
    const QString suffix = m_config.verifier ? m_config.verifier->detachedSuffix() : QString();
    const QString folder = QFileInfo(installer).absolutePath();
    // The folder is limited to its owner before anything is downloaded into it, and the download
    // is given up if that fails.
    if (!QDir().mkpath(folder)
        || !QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        co_return std::nullopt;
    removeEarlierStages(folder);
    // Stale files go first, so that an old signature cannot end up beside a new installer. With an
    // empty suffix the list names the same two paths twice, which does no harm since an absent
    // file counts as removed.
    for (const QString &path : {installer + kPartialSuffix, installer,
                                installer + suffix + kPartialSuffix, installer + suffix}) {
        if (!removeIfPresent(path)) {
            qCWarning(lcUpdate) << "cannot delete an earlier download";
            co_return std::nullopt;
        }
    }
    // Calling an empty std::function throws, and cancelled() is called directly further down.
    if (!cancelled)
        cancelled = [] { return false; };
    if (!co_await download(url, installer, progress, cancelled, 0))
        co_return std::nullopt;
    // The detached signature comes the same way; without it the installer is refused later.
    if (!suffix.isEmpty()) {
        const QString signatureUrl = url + suffix;
        const QString signatureFile = installer + suffix;
        const std::function<void(double)> noProgress;
        const bool signature = co_await download(signatureUrl, signatureFile, noProgress, cancelled,
                                                 OpenSslVerifier::maxSignatureBytes);
        // A signature that merely failed to arrive does not end the fetch. Only a cancel does, and
        // it also deletes the installer that is already complete.
        if (!signature && cancelled()) {
            QFile::remove(installer);
            co_return std::nullopt;
        }
    }
    co_return installer;
}

QCoro::Task<bool> UpdateCheck::download(QString url, QString target,
                                        std::function<void(double)> progress,
                                        std::function<bool()> cancelled, qint64 maxBytes)
{
    const QUrl address(url, QUrl::StrictMode);
    if (!address.isValid()
        || (address.scheme() != QLatin1String("https")
            && address.scheme() != QLatin1String("http"))) {
        qCInfo(lcUpdate) << "no usable installer address";
        co_return false;
    }

    FileDownload::Options options;
    options.request.url = address;
    options.request.timeLimit = m_config.responseTimeLimit;
    options.request.cancelled = std::move(cancelled);
    options.maxBytes = maxBytes;
    options.progress = std::move(progress);
    options.category = lcUpdate;
    options.what = "installer download";
    co_return co_await FileDownload::toFile(std::move(target), std::move(options));
}

QCoro::Task<void> UpdateCheck::install(QObject *screen, QString installer)
{
    QPointer<QObject> shown(screen);
    Staged staged;
    // The worker's lambda captures this shared pointer and a copy of the path, so both stay alive
    // until the check is done. With no verifier, staged keeps its default verdict and the
    // installer is refused below.
    if (const auto verifier = m_config.verifier) {
        // Copying and hashing a large file takes a while: off the UI thread. Built in a named
        // local first (GCC 12 destroys a lambda temporary inside co_await twice).
        auto check = QtConcurrent::run(
            [verifier, installer] { return stageAndVerify(*verifier, installer); });
        staged = co_await check;
    }
    bool started = false;
    if (staged.verdict != codesign::Verdict::Valid) {
        qCWarning(lcUpdate) << "installer refused:" << codesign::describe(staged.verdict);
    } else if (staged.program.isEmpty()) {
        qCWarning(lcUpdate) << "the verified installer could not be made executable";
    } else {
        // A missing launcher counts as a failed start.
        started = m_config.launcher
                  && m_config.launcher->start(staged.program, installerArguments());
        if (!started)
            qCWarning(lcUpdate) << "the installer did not start";
    }
    if (!started && !staged.program.isEmpty())
        QDir(QFileInfo(staged.program).absolutePath()).removeRecursively();
    // The reason goes to the log in each case; the notice appears only if the screen passed in
    // still exists.
    if (!started && shown)
        RootBridge::instance().showNotice(kInstallFailed);
}

} // namespace orvanta

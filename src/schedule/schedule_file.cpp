#include "schedule/schedule_file.h"

#include "schedule/schedule_log.h"
#include "store/app_paths.h"
#include "store/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>

namespace orvanta::schedule {

namespace {
constexpr auto kSettling = std::chrono::milliseconds(200);
} // namespace

ScheduleFile::ScheduleFile(QString path, QObject *parent)
    : QObject(parent)
    , m_path(std::move(path))
{
    m_settling.setSingleShot(true);
    m_settling.setInterval(kSettling);
    connect(&m_settling, &QTimer::timeout, this, &ScheduleFile::reload);
    const auto changedOnDisk = [this] { m_settling.start(); };
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, changedOnDisk);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, changedOnDisk);
    // The folder must exist to be watched: a file deployed later is then seen when it comes.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    reload();
}

QString ScheduleFile::defaultPath()
{
    return AppPaths::scheduleFile();
}

// The folder is watched as well as the file: a file put in place by a rename is a new file,
// which the watch on the old one never reports, and a file that did not exist has no watch.
// The file's watch is set again at every read, so it always follows the file now at the path.
void ScheduleFile::watch()
{
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!m_watcher.directories().contains(folder) && QFileInfo::exists(folder))
        m_watcher.addPath(folder);
    if (m_watcher.files().contains(m_path))
        m_watcher.removePath(m_path);
    if (QFileInfo::exists(m_path))
        m_watcher.addPath(m_path);
}

void ScheduleFile::reload()
{
    m_settling.stop();
    watch();
    QFile file(m_path);
    if (!file.exists()) {
        m_text.reset();
        settle(Schedule{}, QString()); // no file: no schedule, and nothing wrong
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        m_text.reset();
        const QString error =
            QStringLiteral("Файл расписания не открывается: %1").arg(file.errorString());
        if (error != m_error) // the folder's other changes read it again: one line is enough
            logRefused(error);
        settle(m_schedule, error);
        return;
    }
    // One byte past the limit is enough for the reader to refuse a file that is too large.
    const QByteArray text = file.read(kMaxScheduleBytes + 1);
    if (m_text == text)
        return; // another file of the folder changed, or this one was written unchanged
    m_text = text;
    const ReadResult read = fromJson(text);
    if (!read.schedule)
        logRefused(read.error);
    settle(read.schedule.value_or(m_schedule), read.error);
}

bool ScheduleFile::save(const Schedule &schedule)
{
    const QByteArray text = toJson(schedule);
    if (QString why; !writeFileAtomically(m_path, text, &why)) {
        qCWarning(lcSchedule).noquote() << "schedule not saved to" << m_path << "-" << why;
        setError(QStringLiteral("Расписание не сохранено: %1").arg(why));
        return false;
    }
    m_text = text;
    watch();
    settle(schedule, QString());
    return true;
}

void ScheduleFile::logRefused(const QString &error) const
{
    qCWarning(lcSchedule).noquote()
        << "schedule file" << m_path << "not read, the last good schedule stays:" << error;
}

void ScheduleFile::settle(const Schedule &schedule, const QString &error)
{
    if (schedule == m_schedule && error == m_error)
        return;
    m_schedule = schedule;
    m_error = error;
    Q_EMIT changed();
}

void ScheduleFile::setError(const QString &error)
{
    if (error == m_error)
        return;
    m_error = error;
    Q_EMIT changed();
}

} // namespace orvanta::schedule

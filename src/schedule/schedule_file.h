#pragma once

#include "schedule/schedule.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

namespace orvanta::schedule {

// The schedule kept in its file (schedule.json in the settings folder): read at start, read
// again whenever the file changes on disk (a deployment tool may replace it whole), written
// atomically by `save`. A file that does not read keeps the last good schedule and says why.
class ScheduleFile : public QObject
{
    Q_OBJECT

public:
    explicit ScheduleFile(QString path, QObject *parent = nullptr);

    // The settings folder's schedule.json.
    static QString defaultPath();

    const Schedule &schedule() const { return m_schedule; }
    // Why the file on disk is not the schedule in force; empty when it is (or there is none).
    const QString &error() const { return m_error; }
    const QString &path() const { return m_path; }

    // Writes `schedule` atomically; false (and `error` says why) when it cannot be written.
    bool save(const Schedule &schedule);
    // Reads the file again (also done by itself on every change on disk).
    void reload();

Q_SIGNALS:
    // The schedule in force or the error changed.
    void changed();

private:
    void watch();
    void settle(const Schedule &schedule, const QString &error);
    void setError(const QString &error);
    void logRefused(const QString &error) const;

    QString m_path;
    Schedule m_schedule;
    QString m_error;
    QFileSystemWatcher m_watcher;
    // A tool writing the file in place changes it several times in a row: it is read once the
    // changes have settled.
    QTimer m_settling;
    // The text last read (absent: no file), so a change elsewhere in the folder reads nothing new.
    std::optional<QByteArray> m_text;
};

} // namespace orvanta::schedule

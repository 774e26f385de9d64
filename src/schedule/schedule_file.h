#pragma once

#include "schedule/schedule.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>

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
    QString m_path;
    Schedule m_schedule;
    QString m_error;
    QFileSystemWatcher m_watcher;
};

} // namespace orvanta::schedule

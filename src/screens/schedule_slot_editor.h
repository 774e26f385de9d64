#pragma once

#include "schedule/schedule.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace orvanta {

namespace schedule {
class ScheduleFile;
} // namespace schedule

// The form of one slot of the week, or of one exception's own plan: days, start and end as
// typed, a playlist or silence, the volume. Saving checks what was typed and that the slot hits
// no other, and writes the file; what is wrong stays in `message` and nothing is written.
class ScheduleSlotEditor : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened by the schedule screen")
    // A slot already in the file: the form offers "Удалить".
    Q_PROPERTY(bool existing READ existing NOTIFY openedChanged)
    Q_PROPERTY(QString heading READ heading NOTIFY openedChanged)
    // Bit d for the day d (0 = Monday ... 6 = Sunday). In an exception's plan no day means
    // every day of the exception.
    Q_PROPERTY(int days READ days WRITE setDays NOTIFY formChanged)
    Q_PROPERTY(QString start READ start WRITE setStart NOTIFY formChanged)
    Q_PROPERTY(QString end READ end WRITE setEnd NOTIFY formChanged)
    Q_PROPERTY(QString playlist READ playlist WRITE setPlaylist NOTIFY formChanged)
    Q_PROPERTY(bool off READ off WRITE setOff NOTIFY formChanged)
    Q_PROPERTY(int volume READ volume WRITE setVolume NOTIFY formChanged)
    // Why the last save or removal was refused; empty otherwise.
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)

public:
    // The title of a slot as the week view shows it (the playlist's name, or "Тишина").
    using TitleOf = std::function<QString(const schedule::Slot &)>;

    ScheduleSlotEditor(schedule::ScheduleFile &file, TitleOf titleOf, QObject *parent = nullptr);

    // A new slot of the week (`exception` -1) or of the exception at `exception`.
    void openNew(int exception = -1);
    // The slot at `index` of the week or of the exception.
    void openSlot(int exception, int index);

    bool existing() const { return m_index >= 0; }
    QString heading() const;
    int days() const { return m_days; }
    void setDays(int days);
    Q_INVOKABLE void toggleDay(int day);
    QString start() const { return m_start; }
    void setStart(const QString &text);
    QString end() const { return m_end; }
    void setEnd(const QString &text);
    QString playlist() const { return m_playlist; }
    void setPlaylist(const QString &id);
    bool off() const { return m_off; }
    void setOff(bool off);
    int volume() const { return m_volume; }
    void setVolume(int volume);
    QString message() const { return m_message; }

    // True when the slot is written; the form is then closed.
    Q_INVOKABLE bool save();
    Q_INVOKABLE bool remove();
    // Closes the form without writing.
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void openedChanged();
    void formChanged();
    void messageChanged();
    // The file was written.
    void saved();

private:
    // The slots the form edits within `schedule`, or null when its exception is gone.
    QList<schedule::Slot> *target(schedule::Schedule &schedule) const;
    bool write(const schedule::Schedule &schedule);
    void setMessage(const QString &message);
    void fill(const schedule::Slot &slot);

    schedule::ScheduleFile &m_file;
    TitleOf m_titleOf;
    int m_exception = -1;
    int m_index = -1;
    int m_days = 0;
    QString m_start;
    QString m_end;
    QString m_playlist;
    bool m_off = false;
    int m_volume = 100;
    QString m_message;
};

} // namespace orvanta

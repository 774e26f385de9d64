#pragma once

#include <QDate>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace orvanta {

namespace schedule {
class ScheduleFile;
} // namespace schedule

// The form of a new exception: its dates, typed as "ДД.ММ.ГГГГ", and whether the place is
// closed then (otherwise the exception gets its own slots afterwards, through the slot form).
class ScheduleExceptionEditor : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened by the schedule screen")
    Q_PROPERTY(QString from READ from WRITE setFrom NOTIFY formChanged)
    Q_PROPERTY(QString to READ to WRITE setTo NOTIFY formChanged)
    Q_PROPERTY(bool closed READ closed WRITE setClosed NOTIFY formChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)

public:
    explicit ScheduleExceptionEditor(schedule::ScheduleFile &file, QObject *parent = nullptr);

    // An empty form for one day, `today`.
    void openNew(const QDate &today);

    QString from() const { return m_from; }
    void setFrom(const QString &text);
    QString to() const { return m_to; }
    void setTo(const QString &text);
    bool closed() const { return m_closed; }
    void setClosed(bool closed);
    QString message() const { return m_message; }

    // True when the exception is written.
    Q_INVOKABLE bool save();

Q_SIGNALS:
    void formChanged();
    void messageChanged();
    // The file was written.
    void saved();

private:
    void setMessage(const QString &message);

    schedule::ScheduleFile &m_file;
    QString m_from;
    QString m_to;
    bool m_closed = true;
    QString m_message;
};

} // namespace orvanta

/*
 * Holds the typed dates as text and turns them into a schedule exception only on saving. Saving
 * parses both dates, checks their order and their overlap with existing exceptions, then writes a
 * changed copy of the schedule through the file. The first problem found becomes the message and
 * ends the attempt.
 */
#include "screens/schedule_exception_editor.h"

#include "schedule/schedule_file.h"
#include "screens/schedule_texts.h"

namespace orvanta {

ScheduleExceptionEditor::ScheduleExceptionEditor(schedule::ScheduleFile &file, QObject *parent)
    : QObject(parent)
    , m_file(file)
{
}

void ScheduleExceptionEditor::openNew(const QDate &today)
{
    m_from = schedule_text::dateText(today);
    m_to = m_from;
    m_closed = true;
    setMessage({});
    Q_EMIT formChanged();
}

void ScheduleExceptionEditor::setFrom(const QString &text)
{
    // An unchanged text emits nothing, which keeps a two-way binding from echoing.
    if (text == m_from)
        return;
    m_from = text;
    Q_EMIT formChanged();
}

void ScheduleExceptionEditor::setTo(const QString &text)
{
    if (text == m_to)
        return;
    m_to = text;
    Q_EMIT formChanged();
}

void ScheduleExceptionEditor::setClosed(bool closed)
{
    if (closed == m_closed)
        return;
    m_closed = closed;
    Q_EMIT formChanged();
}

bool ScheduleExceptionEditor::save()
{
    const auto from = schedule_text::readDate(m_from);
    if (!from) {
        setMessage(QStringLiteral("«С»: дата в виде ДД.ММ.ГГГГ"));
        return false;
    }
    const auto to = schedule_text::readDate(m_to);
    if (!to) {
        setMessage(QStringLiteral("«По»: дата в виде ДД.ММ.ГГГГ"));
        return false;
    }
    if (*to < *from) {
        setMessage(QStringLiteral("«По» раньше, чем «С»"));
        return false;
    }
    schedule::Schedule changed = m_file.schedule();
    for (const auto &other : std::as_const(changed.exceptions)) {
        // Both ends are inclusive, so sharing a single day is an overlap: 5 to 7 May against an
        // existing 1 to 5 May passes both tests, as 5 <= 5 and 1 <= 7.
        if (*from <= other.to && other.from <= *to) {
            setMessage(QStringLiteral("Даты пересекаются с другим исключением: ")
                       + schedule_text::datesText(other.from, other.to));
            return false;
        }
    }
    schedule::Exception exception;
    exception.from = *from;
    exception.to = *to;
    exception.closed = m_closed;
    changed.exceptions.append(exception);
    // An empty result means the file was written. It also clears the message of an earlier failed
    // attempt.
    setMessage(schedule_text::save(m_file, changed));
    if (!m_message.isEmpty())
        return false;
    Q_EMIT saved();
    return true;
}

void ScheduleExceptionEditor::setMessage(const QString &message)
{
    if (message == m_message)
        return;
    m_message = message;
    Q_EMIT messageChanged();
}

} // namespace orvanta

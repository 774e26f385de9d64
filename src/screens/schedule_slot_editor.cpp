/*
 * Holds one slot as typed text and plain values, and turns it back into a slot only on saving.
 * openNew and openSlot set the place being edited, m_exception and m_index, where -1 stands for
 * the week and for a new slot. save and remove each take the schedule from the file at that
 * moment, find the list through target, change their own copy and pass it to write. The form
 * closes only after the file has accepted that copy, so a refusal leaves the typed values in
 * place.
 */
#include "screens/schedule_slot_editor.h"

#include "schedule/schedule_file.h"
#include "screens/schedule_texts.h"

#include <algorithm>

namespace orvanta {

namespace {

// Bits 0 to 6, Monday to Sunday.
constexpr quint8 kEveryDay = 0x7f;

// An exception's slot without days holds on every day of the exception: compared as such.
QList<schedule::Slot> everyDayWhereNone(QList<schedule::Slot> slots)
{
    // Works on its own copy, so the schedule keeps its slots without days; order and length stay
    // the same, so an index found here also fits the original list.
    for (auto &slot : slots) {
        if (slot.days == 0)
            slot.days = kEveryDay;
    }
    return slots;
}

} // namespace

ScheduleSlotEditor::ScheduleSlotEditor(schedule::ScheduleFile &file, TitleOf titleOf,
                                       QObject *parent)
    : QObject(parent)
    , m_file(file)
    , m_titleOf(std::move(titleOf))
{
}

void ScheduleSlotEditor::openNew(int exception)
{
    m_exception = exception;
    m_index = -1;
    schedule::Slot slot;
    slot.start = QTime(9, 0);
    slot.end = QTime(18, 0);
    fill(slot);
}

void ScheduleSlotEditor::openSlot(int exception, int index)
{
    // Set before target is called, which picks the list by it.
    m_exception = exception;
    schedule::Schedule current = m_file.schedule();
    const QList<schedule::Slot> *slots = target(current);
    // A position the file does not have opens a new slot with the default hours instead.
    if (!slots || index < 0 || index >= slots->size()) {
        openNew(exception);
        return;
    }
    m_index = index;
    fill(slots->at(index));
}

void ScheduleSlotEditor::fill(const schedule::Slot &slot)
{
    m_days = slot.days;
    m_start = schedule_text::timeText(slot.start);
    m_end = schedule_text::timeText(slot.end);
    m_playlist = slot.playlist;
    m_off = slot.off;
    m_volume = slot.volume;
    // A refusal left from an earlier slot must not show on this one.
    setMessage({});
    Q_EMIT openedChanged();
    Q_EMIT formChanged();
}

QString ScheduleSlotEditor::heading() const
{
    QString heading = existing() ? QStringLiteral("Изменить время") : QStringLiteral("Новое время");
    const auto &exceptions = m_file.schedule().exceptions;
    // For the week (-1), or an index past the end, the heading stays without dates.
    if (m_exception >= 0 && m_exception < exceptions.size()) {
        const auto &exception = exceptions.at(m_exception);
        heading += QStringLiteral(": ") + schedule_text::datesText(exception.from, exception.to);
    }
    return heading;
}

void ScheduleSlotEditor::setDays(int days)
{
    days &= kEveryDay;
    if (days == m_days)
        return;
    m_days = days;
    Q_EMIT formChanged();
}

void ScheduleSlotEditor::toggleDay(int day)
{
    // Flips one bit: with Monday and Wednesday set (5), day 2 gives 5 ^ 4 = 1, Monday alone.
    if (day >= 0 && day < 7)
        setDays(m_days ^ (1 << day));
}

void ScheduleSlotEditor::setStart(const QString &text)
{
    if (text == m_start)
        return;
    m_start = text;
    Q_EMIT formChanged();
}

void ScheduleSlotEditor::setEnd(const QString &text)
{
    if (text == m_end)
        return;
    m_end = text;
    Q_EMIT formChanged();
}

void ScheduleSlotEditor::setPlaylist(const QString &id)
{
    if (id == m_playlist)
        return;
    m_playlist = id;
    Q_EMIT formChanged();
}

void ScheduleSlotEditor::setOff(bool off)
{
    if (off == m_off)
        return;
    m_off = off;
    Q_EMIT formChanged();
}

void ScheduleSlotEditor::setVolume(int volume)
{
    // Clamped before the comparison, so 150 typed over 100 changes nothing and sends no signal.
    volume = std::clamp(volume, 0, 100);
    if (volume == m_volume)
        return;
    m_volume = volume;
    Q_EMIT formChanged();
}

QList<schedule::Slot> *ScheduleSlotEditor::target(schedule::Schedule &schedule) const
{
    if (m_exception < 0)
        return &schedule.slots;
    if (m_exception >= schedule.exceptions.size())
        return nullptr;
    // Points into the schedule passed in: edits land in the caller's copy, and the pointer is good
    // only while that copy lives.
    return &schedule.exceptions[m_exception].slots;
}

bool ScheduleSlotEditor::save()
{
    const bool week = m_exception < 0;
    // Only the week needs a day; in an exception, 0 is valid and is stored as 0.
    if (week && m_days == 0) {
        setMessage(QStringLiteral("Выберите хотя бы один день"));
        return false;
    }
    const auto start = schedule_text::readTime(m_start);
    if (!start) {
        setMessage(QStringLiteral("Начало: время в виде ЧЧ:ММ, например 08:00"));
        return false;
    }
    const auto end = schedule_text::readTime(m_end);
    if (!end) {
        setMessage(QStringLiteral("Конец: время в виде ЧЧ:ММ, например 12:00"));
        return false;
    }
    // Only equal times are refused; 22:00 to 02:00 passes as a slot running past midnight.
    if (*start == *end) {
        setMessage(QStringLiteral("Начало и конец совпадают"));
        return false;
    }
    if (!m_off && m_playlist.isEmpty()) {
        setMessage(QStringLiteral("Выберите плейлист или «Тишина»"));
        return false;
    }
    schedule::Slot slot;
    slot.days = static_cast<quint8>(m_days);
    slot.start = *start;
    slot.end = *end;
    slot.off = m_off;
    // Silence is stored without a playlist, while m_playlist keeps the choice if the form stays
    // open.
    slot.playlist = m_off ? QString() : m_playlist;
    slot.volume = m_volume;

    schedule::Schedule changed = m_file.schedule();
    QList<schedule::Slot> *slots = target(changed);
    // A new slot's -1 passes this check and is appended below.
    if (!slots || m_index >= slots->size()) {
        setMessage(QStringLiteral("Расписание изменилось, откройте время заново"));
        return false;
    }
    // Days 0 and Monday (1) share no bit, so in an exception both sides are widened first: 0
    // becomes 0x7f and meets Monday.
    const auto hit = week ? schedule::overlapping(*slots, slot, m_index)
                          : schedule::overlapping(everyDayWhereNone(*slots),
                                                  everyDayWhereNone({slot}).constFirst(), m_index);
    if (hit) {
        // Taken from the stored list, so a slot without days is described without them.
        const schedule::Slot &other = slots->at(*hit);
        setMessage(QStringLiteral("Время пересекается с другим: ")
                   + schedule_text::describeSlot(other, m_titleOf(other)));
        return false;
    }
    if (m_index >= 0)
        (*slots)[m_index] = slot;
    else
        slots->append(slot);
    return write(changed);
}

bool ScheduleSlotEditor::remove()
{
    schedule::Schedule changed = m_file.schedule();
    QList<schedule::Slot> *slots = target(changed);
    // Unlike in save, -1 is refused: a new slot has nothing to remove.
    if (!slots || m_index < 0 || m_index >= slots->size()) {
        setMessage(QStringLiteral("Расписание изменилось, откройте время заново"));
        return false;
    }
    slots->removeAt(m_index);
    return write(changed);
}

void ScheduleSlotEditor::cancel()
{
    m_exception = -1;
    m_index = -1;
    setMessage({});
    Q_EMIT openedChanged();
}

bool ScheduleSlotEditor::write(const schedule::Schedule &schedule)
{
    const QString failure = schedule_text::save(m_file, schedule);
    if (!failure.isEmpty()) {
        setMessage(failure);
        return false;
    }
    // Runs before saved is sent, so its receivers find the form already closed.
    cancel();
    Q_EMIT saved();
    return true;
}

void ScheduleSlotEditor::setMessage(const QString &message)
{
    if (message == m_message)
        return;
    m_message = message;
    Q_EMIT messageChanged();
}

} // namespace orvanta

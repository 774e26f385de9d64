/*
 * Turns slots, times and dates into the screen's text and parses typed text back. Reading is
 * looser than writing: surrounding spaces and missing leading zeros are accepted, and the next
 * output is padded again. Failed parsing gives nullopt, while a failed save gives a non-empty
 * text.
 */
#include "screens/schedule_texts.h"

#include "schedule/schedule_file.h"

#include <QStringList>

namespace orvanta::schedule_text {

namespace {

const char16_t *const kDays[] = {u"Пн", u"Вт", u"Ср", u"Чт", u"Пт", u"Сб", u"Вс"};

} // namespace

QString dayShort(int qtDay)
{
    // Qt counts days from 1 and the table from 0; a number outside 1 to 7 gives an empty string.
    return qtDay >= 1 && qtDay <= 7 ? QString::fromUtf16(kDays[qtDay - 1]) : QString();
}

QString daysText(quint8 days)
{
    QStringList parts;
    int day = 0;
    while (day < 7) {
        if (!(days & (1u << day))) {
            ++day;
            continue;
        }
        int last = day;
        while (last + 1 < 7 && (days & (1u << (last + 1))))
            ++last;
        // Mask 0x5f has a run 0 to 4 and a lone 6, giving "Пн–Пт, Вс". Runs do not wrap past
        // Sunday: 0x61 gives "Пн, Сб, Вс".
        if (last - day >= 2) {
            parts.append(dayShort(day + 1) + u'–' + dayShort(last + 1));
        } else {
            for (int d = day; d <= last; ++d)
                parts.append(dayShort(d + 1));
        }
        day = last + 1;
    }
    return parts.join(QStringLiteral(", "));
}

QString timeText(const QTime &time)
{
    return time.toString(QStringLiteral("HH:mm"));
}

QString timeRange(const schedule::Slot &slot)
{
    return timeText(slot.start) + u'–' + timeText(slot.end);
}

QString describeSlot(const schedule::Slot &slot, const QString &title)
{
    const QString days = daysText(slot.days);
    // Without days the space is left out too, so the text starts at the time.
    return (days.isEmpty() ? QString() : days + u' ') + timeRange(slot) + QStringLiteral(", ")
           + title;
}

QString dateText(const QDate &date)
{
    return date.toString(QStringLiteral("dd.MM.yyyy"));
}

QString datesText(const QDate &from, const QDate &to)
{
    return from == to ? dateText(from) : dateText(from) + QStringLiteral(" – ") + dateText(to);
}

std::optional<QTime> readTime(const QString &text)
{
    const QTime time = QTime::fromString(text.trimmed(), QStringLiteral("H:mm"));
    return time.isValid() ? std::optional(time) : std::nullopt;
}

std::optional<QDate> readDate(const QString &text)
{
    const QString trimmed = text.trimmed();
    QDate date = QDate::fromString(trimmed, QStringLiteral("d.M.yyyy"));
    // The typed day-first form is tried before the ISO one.
    if (!date.isValid())
        date = QDate::fromString(trimmed, Qt::ISODate);
    return date.isValid() ? std::optional(date) : std::nullopt;
}

QString save(schedule::ScheduleFile &file, const schedule::Schedule &schedule)
{
    if (file.save(schedule))
        return {};
    // The file has logged why.
    return file.error().isEmpty() ? QStringLiteral("Не удалось сохранить расписание")
                                  : file.error();
}

} // namespace orvanta::schedule_text

#pragma once

#include "schedule/schedule.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

#include <optional>

// How the schedule screen writes times, days and dates, and reads what the person types.
namespace orvanta::schedule {
class ScheduleFile;
} // namespace orvanta::schedule

namespace orvanta::schedule_text {

// "Пн" ... "Вс" for Qt's day 1 ... 7.
QString dayShort(int qtDay);
// The days of a slot's mask: runs of three and more as "Пн–Пт", the others listed
// ("Сб, Вс"); empty for no day.
QString daysText(quint8 days);
QString timeText(const QTime &time); // "08:00"
// "08:00–12:00"
QString timeRange(const schedule::Slot &slot);
// "Пн–Пт 08:00–12:00, Утро": the slot as the person finds it on the week view.
QString describeSlot(const schedule::Slot &slot, const QString &title);
QString dateText(const QDate &date); // "31.12.2026"
// "31.12.2026" or "31.12.2026 – 01.01.2027"
QString datesText(const QDate &from, const QDate &to);

// "8:00" and "08:00"; nothing for anything else.
std::optional<QTime> readTime(const QString &text);
// "31.12.2026" (and the file's own "2026-12-31"); nothing for anything else.
std::optional<QDate> readDate(const QString &text);

// Writes `schedule` to `file`; the words for the person when it could not, empty when written.
QString save(schedule::ScheduleFile &file, const schedule::Schedule &schedule);

} // namespace orvanta::schedule_text

#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QTime>
#include <QTimeZone>

#include <optional>

namespace orvanta::schedule {

// What plays where no slot covers the time.
enum class Between { Continue, Off };

// One stretch of a day: a playlist or silence from `start` to `end` (local wall time). An end at
// or before the start runs past midnight into the next day.
struct Slot
{
    // Bit (d - 1) set for each Qt day of the week d (1 = Monday ... 7 = Sunday). In an
    // exception's slots, no bit set means every day of the exception.
    quint8 days = 0;
    QTime start;
    QTime end;
    QString playlist; // the playlist id; empty when `off`
    bool off = false;
    int volume = 100; // percent of the person's own volume

    bool runsPastMidnight() const { return end <= start; }
    bool operator==(const Slot &) const = default;
};

// Dates from `from` to `to` (both included) played by their own plan instead of the week's:
// closed (silence all day) or `slots`. An exception owns its days from 00:00 to 24:00: a weekly
// slot running past midnight into an exception's first day stops at that midnight, and an
// exception's own slot running past the midnight of its last day stops there.
struct Exception
{
    QDate from;
    QDate to;
    bool closed = false;
    QList<Slot> slots;

    bool operator==(const Exception &) const = default;
};

struct Schedule
{
    bool enabled = false;
    Between between = Between::Continue;
    QList<Slot> slots;
    QList<Exception> exceptions;

    bool operator==(const Schedule &) const = default;
};

// What the schedule asks for at one instant.
struct Moment
{
    // The slot in force (a playlist or "off"); none where no slot covers the time (then
    // `Schedule::between` says what plays) or on a closed day (then `closed`).
    std::optional<Slot> slot;
    bool closed = false;
    // When what is in force began and when it next changes (instants); `since` is invalid when
    // it has held since before any boundary the schedule knows, `until` when it never changes.
    QDateTime since;
    QDateTime until;
    // What comes at `until`: the next slot, if one begins there.
    std::optional<Slot> next;

    // Two moments with the same key are the same stretch: a boundary is a change of key.
    QString key() const;
};

// What plays at `instant` under `schedule` in `zone` (the PC's own zone in the app). Local times
// are resolved by hand: a start or end inside a skipped hour happens at the first minute after
// the gap; inside a repeated hour, once, at its first occurrence. Neighbouring slots that ask for
// the same thing (one playlist at one volume, or silence) are one stretch. `Schedule::enabled`
// is not looked at: whether the schedule plays is the caller's to decide.
Moment momentAt(const Schedule &schedule, const QTimeZone &zone, const QDateTime &instant);

// The instant of wall time `time` on `date` in `zone`, resolved as above.
QDateTime resolveLocal(const QDate &date, const QTime &time, const QTimeZone &zone);

// The index of a slot in `slots` that shares time with `candidate` on one of its days (past
// midnight included), ignoring the slot at `ignore` (the one being edited).
std::optional<int> overlapping(const QList<Slot> &slots, const Slot &candidate, int ignore = -1);

// The file's form: reading checks everything and names what is wrong, in words for the person
// ("…: строка 3"), never half-applying a file.
struct ReadResult
{
    std::optional<Schedule> schedule;
    QString error; // empty when read
};
// A schedule file is a few hundred bytes a slot; a text longer than this is refused unread.
inline constexpr qsizetype kMaxScheduleBytes = 1024 * 1024;
ReadResult fromJson(const QByteArray &text);
QByteArray toJson(const Schedule &schedule);

} // namespace orvanta::schedule

#include "schedule/schedule.h"

#include "core/json_nesting.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <utility>

namespace orvanta::schedule {

namespace {

using Json = nlohmann::json;

constexpr std::array<const char *, 7> kDayNames{"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
constexpr int kMinutesPerDay = 24 * 60;
constexpr int kMinutesPerWeek = 7 * kMinutesPerDay;
constexpr qint64 kMsPerDay = 86'400'000;

QString dayLabel(int day)
{
    static const std::array<QString, 7> labels{
        QStringLiteral("пн"), QStringLiteral("вт"), QStringLiteral("ср"), QStringLiteral("чт"),
        QStringLiteral("пт"), QStringLiteral("сб"), QStringLiteral("вс")};
    return labels[static_cast<std::size_t>(day)];
}

QString hhmm(const QTime &time)
{
    return time.toString(QStringLiteral("HH:mm"));
}

int minuteOf(const QTime &time)
{
    return time.hour() * 60 + time.minute();
}

// How long a slot runs, in minutes: an end at or before the start is on the next day.
int lengthOf(const Slot &slot)
{
    const int length = minuteOf(slot.end) - minuteOf(slot.start);
    return length > 0 ? length : length + kMinutesPerDay;
}

bool playsOn(const Slot &slot, int weekday /* 0 = Monday */)
{
    return slot.days == 0 || (slot.days & (1u << weekday)) != 0;
}

// ---- Reading ---------------------------------------------------------------------------------

// Why a file is refused, in words for the person who wrote it.
struct Refusal
{
    QString message;
};

[[noreturn]] void refuse(QString message)
{
    throw Refusal{std::move(message)};
}

// A value from the file as the person wrote it, cut short when long.
QString shown(const Json &value)
{
    QString text = value.is_string() ? QString::fromStdString(value.get<std::string>())
                                     : QString::fromStdString(value.dump());
    if (text.size() > 40)
        text = text.left(40) + QStringLiteral("…");
    return QStringLiteral("«%1»").arg(text);
}

const Json *find(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

bool optionalBool(const Json &object, const char *key, const QString &where)
{
    const Json *value = find(object, key);
    if (!value)
        return false;
    if (!value->is_boolean())
        refuse(QStringLiteral("%1: «%2» должно быть true или false, а не %3")
                   .arg(where, QLatin1String(key), shown(*value)));
    return value->get<bool>();
}

// "HH:MM" exactly; "24:00" is taken as an end (the midnight that closes the day).
QTime readTime(const Json &object, const char *key, const QString &where)
{
    const bool isEnd = qstrcmp(key, "end") == 0;
    const QString what = isEnd ? QStringLiteral("конца") : QStringLiteral("начала");
    const Json *value = find(object, key);
    if (!value)
        refuse(
            QStringLiteral("%1: не указано время %2 («%3»)").arg(where, what, QLatin1String(key)));
    const QString text = value->is_string() ? QString::fromStdString(value->get<std::string>())
                                            : QString();
    const auto digit = [&](int i) { return text.at(i) >= u'0' && text.at(i) <= u'9'; };
    if (text.size() == 5 && digit(0) && digit(1) && text.at(2) == u':' && digit(3) && digit(4)) {
        const int hour = text.left(2).toInt();
        const int minute = text.mid(3).toInt();
        if (hour < 24 && minute < 60)
            return QTime(hour, minute);
        if (isEnd && hour == 24 && minute == 0)
            return QTime(0, 0);
    }
    refuse(QStringLiteral("%1: неверное время %2 %3 (нужно ЧЧ:ММ, от 00:00 до %4)")
               .arg(where, what, shown(*value),
                    isEnd ? QStringLiteral("24:00") : QStringLiteral("23:59")));
}

quint8 readDays(const Json &object, const QString &where, bool inException)
{
    const Json *value = find(object, "days");
    if (!value) {
        if (inException)
            return 0; // every day of the exception
        refuse(QStringLiteral("%1: не указаны дни («days»)").arg(where));
    }
    if (!value->is_array())
        refuse(QStringLiteral("%1: «days» должно быть списком дней, например [\"mon\", \"tue\"], "
                              "а не %2")
                   .arg(where, shown(*value)));
    quint8 days = 0;
    for (const Json &name : *value) {
        const auto it = std::find_if(kDayNames.begin(), kDayNames.end(), [&](const char *day) {
            return name.is_string() && name.get<std::string>() == day;
        });
        if (it == kDayNames.end())
            refuse(QStringLiteral("%1: неизвестный день %2 (дни пишутся так: mon, tue, wed, thu, "
                                  "fri, sat, sun)")
                       .arg(where, shown(name)));
        days |= static_cast<quint8>(1u << (it - kDayNames.begin()));
    }
    if (days == 0 && !inException)
        refuse(QStringLiteral("%1: список дней («days») пуст").arg(where));
    return days;
}

int readVolume(const Json &object, const QString &where)
{
    const Json *value = find(object, "volume");
    if (!value)
        return 100;
    const double number = value->is_number() ? value->get<double>() : -1;
    if (!value->is_number() || number != std::trunc(number) || number < 0 || number > 100)
        refuse(QStringLiteral("%1: громкость %2 вне пределов: нужно целое число от 0 до 100")
                   .arg(where, shown(*value)));
    return static_cast<int>(number);
}

Slot readSlot(const Json &object, const QString &where, bool inException)
{
    if (!object.is_object())
        refuse(QStringLiteral("%1: должен быть объектом { … }, а не %2").arg(where, shown(object)));
    Slot slot;
    slot.days = readDays(object, where, inException);
    slot.start = readTime(object, "start", where);
    slot.end = readTime(object, "end", where);
    slot.off = optionalBool(object, "off", where);
    const Json *playlist = find(object, "playlist");
    if (playlist) {
        if (!playlist->is_string() || playlist->get<std::string>().empty())
            refuse(QStringLiteral("%1: «playlist» должен быть непустой строкой (id плейлиста), "
                                  "а не %2")
                       .arg(where, shown(*playlist)));
        if (slot.off)
            refuse(
                QStringLiteral("%1: указаны и «playlist», и «off»: нужно что-то одно").arg(where));
        slot.playlist = QString::fromStdString(playlist->get<std::string>());
    } else if (!slot.off) {
        refuse(QStringLiteral("%1: нет ни «playlist», ни «off»: true, непонятно, что играть")
                   .arg(where));
    }
    slot.volume = readVolume(object, where);
    return slot;
}

// One stretch of a slot laid on a line of minutes, for finding overlaps.
struct Span
{
    int begin = 0;
    int end = 0;
    int slot = 0; // index in the list
    int day = 0;  // the day the slot starts on (a weekday, or a date's index)
};

// The slots' stretches on the week's circle of minutes; a stretch that runs past Sunday's
// midnight is cut in two.
void addWeekSpans(const Slot &slot, int index, QList<Span> &spans)
{
    for (int day = 0; day < 7; ++day) {
        if (!playsOn(slot, day))
            continue;
        const int begin = day * kMinutesPerDay + minuteOf(slot.start);
        const int end = begin + lengthOf(slot);
        spans.append({begin, std::min(end, kMinutesPerWeek), index, day});
        if (end > kMinutesPerWeek)
            spans.append({0, end - kMinutesPerWeek, index, day});
    }
}

// The slots' stretches on `count` days from `first` (an exception's days), cut at the last
// day's midnight as the exception's own days end there.
void addDateSpans(const Slot &slot, int index, const QDate &first, int count, QList<Span> &spans)
{
    for (int i = 0; i < count; ++i) {
        if (!playsOn(slot, first.addDays(i).dayOfWeek() - 1))
            continue;
        const int begin = i * kMinutesPerDay + minuteOf(slot.start);
        spans.append({begin, std::min(begin + lengthOf(slot), count * kMinutesPerDay), index, i});
    }
}

// The first two stretches of different slots that share time.
std::optional<std::pair<Span, Span>> findClash(QList<Span> spans)
{
    std::sort(spans.begin(), spans.end(),
              [](const Span &a, const Span &b) { return a.begin < b.begin; });
    std::optional<Span> reach; // the stretch seen so far that ends last
    for (const Span &span : spans) {
        if (reach && span.begin < reach->end && span.slot != reach->slot)
            return std::pair{*reach, span};
        if (!reach || span.end > reach->end)
            reach = span;
    }
    return std::nullopt;
}

// Refuses slots that share time: on the week's days, or on an exception's dates when
// `firstDate` is valid (an exception shorter than a week).
void checkOverlaps(const QList<Slot> &slots, const QString &lead, const QDate &firstDate,
                   int dayCount)
{
    QList<Span> spans;
    for (int i = 0; i < slots.size(); ++i) {
        if (firstDate.isValid())
            addDateSpans(slots[i], i, firstDate, dayCount, spans);
        else
            addWeekSpans(slots[i], i, spans);
    }
    const auto clash = findClash(std::move(spans));
    if (!clash)
        return;
    auto [a, b] = *clash;
    if (a.slot > b.slot)
        std::swap(a, b);
    const auto describe = [&](const Span &span) {
        const Slot &slot = slots[span.slot];
        const QString day = firstDate.isValid() ? firstDate.addDays(span.day).toString(Qt::ISODate)
                                                : dayLabel(span.day);
        return QStringLiteral("%1 %2–%3").arg(day, hhmm(slot.start), hhmm(slot.end));
    };
    refuse(QStringLiteral("%1 %2 и %3 пересекаются по времени: %4 и %5")
               .arg(lead, QString::number(a.slot + 1), QString::number(b.slot + 1), describe(a),
                    describe(b)));
}

QDate readDate(const Json &object, const char *key, const QString &where)
{
    const Json *value = find(object, key);
    if (!value)
        refuse(QStringLiteral("%1: не указана дата «%2»").arg(where, QLatin1String(key)));
    const QString text = value->is_string() ? QString::fromStdString(value->get<std::string>())
                                            : QString();
    const QDate date = text.size() == 10 ? QDate::fromString(text, Qt::ISODate) : QDate();
    if (!date.isValid())
        refuse(QStringLiteral("%1: неверная дата «%2» %3 (нужно ГГГГ-ММ-ДД, например 2027-01-07)")
                   .arg(where, QLatin1String(key), shown(*value)));
    return date;
}

Exception readException(const Json &object, const QString &where)
{
    if (!object.is_object())
        refuse(QStringLiteral("%1: должно быть объектом { … }, а не %2").arg(where, shown(object)));
    Exception exception;
    exception.from = readDate(object, "from", where);
    exception.to = readDate(object, "to", where);
    if (exception.from > exception.to)
        refuse(QStringLiteral("%1: дата «from» (%2) позже даты «to» (%3)")
                   .arg(where, exception.from.toString(Qt::ISODate),
                        exception.to.toString(Qt::ISODate)));
    exception.closed = optionalBool(object, "closed", where);
    const Json *slots = find(object, "slots");
    if (!slots && !exception.closed)
        refuse(QStringLiteral("%1: нужно «closed»: true или свои «slots»").arg(where));
    if (slots) {
        if (!slots->is_array())
            refuse(QStringLiteral("%1: «slots» должно быть списком").arg(where));
        if (exception.closed && !slots->empty())
            refuse(QStringLiteral("%1: указаны и «closed», и свои «slots»: нужно что-то одно")
                       .arg(where));
        int number = 0;
        for (const Json &slot : *slots)
            exception.slots.append(
                readSlot(slot, QStringLiteral("%1, слот %2").arg(where).arg(++number), true));
    }
    // An exception shorter than a week is checked on its own dates: a slot past the midnight
    // of its last day is cut there, so it meets nothing on the day after.
    const qint64 dayCount = exception.from.daysTo(exception.to) + 1;
    checkOverlaps(exception.slots, where + QStringLiteral(": слоты"),
                  dayCount < 8 ? exception.from : QDate(), static_cast<int>(dayCount));
    return exception;
}

// Refuses two exceptions that share a date: a day has one plan.
void checkExceptionsApart(const QList<Exception> &exceptions)
{
    QList<int> order(exceptions.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return exceptions[a].from < exceptions[b].from; });
    std::optional<int> reach; // of those seen, the one that ends last
    for (const int i : order) {
        if (reach && exceptions[i].from <= exceptions[*reach].to)
            refuse(QStringLiteral("Исключения %1 и %2 пересекаются: %3 есть в обоих")
                       .arg(QString::number(std::min(i, *reach) + 1),
                            QString::number(std::max(i, *reach) + 1),
                            exceptions[i].from.toString(Qt::ISODate)));
        if (!reach || exceptions[i].to > exceptions[*reach].to)
            reach = i;
    }
}

Schedule readSchedule(const Json &root)
{
    if (!root.is_object())
        refuse(QStringLiteral("Файл расписания должен быть объектом JSON { … }"));
    const QString top = QStringLiteral("Расписание");
    Schedule schedule;
    schedule.enabled = optionalBool(root, "enabled", top);
    if (const Json *between = find(root, "between")) {
        if (*between == "continue")
            schedule.between = Between::Continue;
        else if (*between == "off")
            schedule.between = Between::Off;
        else
            refuse(QStringLiteral("«between» должно быть \"continue\" или \"off\", а не %1")
                       .arg(shown(*between)));
    }
    if (const Json *slots = find(root, "slots")) {
        if (!slots->is_array())
            refuse(QStringLiteral("«slots» должно быть списком"));
        int number = 0;
        for (const Json &slot : *slots)
            schedule.slots.append(readSlot(slot, QStringLiteral("Слот %1").arg(++number), false));
        checkOverlaps(schedule.slots, QStringLiteral("Слоты"), QDate(), 0);
    }
    if (const Json *exceptions = find(root, "exceptions")) {
        if (!exceptions->is_array())
            refuse(QStringLiteral("«exceptions» должно быть списком"));
        int number = 0;
        for (const Json &exception : *exceptions)
            schedule.exceptions.append(
                readException(exception, QStringLiteral("Исключение %1").arg(++number)));
        checkExceptionsApart(schedule.exceptions);
    }
    return schedule;
}

// Where in the text a byte is, as the person's editor numbers it.
QString lineAndColumn(const QByteArray &text, std::size_t byte)
{
    const qsizetype end = std::min<qsizetype>(static_cast<qsizetype>(byte), text.size());
    const qsizetype lineStart = text.lastIndexOf('\n', end > 0 ? end - 1 : 0) + 1;
    const qsizetype line = text.left(lineStart).count('\n') + 1;
    return QStringLiteral("строка %1, позиция %2")
        .arg(QString::number(line), QString::number(std::max<qsizetype>(1, end - lineStart)));
}

// ---- Writing ---------------------------------------------------------------------------------

nlohmann::ordered_json slotJson(const Slot &slot)
{
    nlohmann::ordered_json out;
    if (slot.days != 0) {
        auto days = nlohmann::ordered_json::array();
        for (int day = 0; day < 7; ++day) {
            if (slot.days & (1u << day))
                days.push_back(kDayNames[static_cast<std::size_t>(day)]);
        }
        out["days"] = std::move(days);
    }
    out["start"] = hhmm(slot.start).toStdString();
    out["end"] = hhmm(slot.end).toStdString();
    if (slot.off)
        out["off"] = true;
    else
        out["playlist"] = slot.playlist.toStdString();
    if (slot.volume != 100)
        out["volume"] = slot.volume;
    return out;
}

nlohmann::ordered_json slotsJson(const QList<Slot> &slots)
{
    auto out = nlohmann::ordered_json::array();
    for (const Slot &slot : slots)
        out.push_back(slotJson(slot));
    return out;
}

// ---- The plan in time ------------------------------------------------------------------------

qint64 offsetMsAt(const QTimeZone &zone, qint64 instant)
{
    return qint64(zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(instant, Qt::UTC))) * 1000;
}

// Wall time `time` on `date` as an instant (ms since the epoch), worked out from the zone's
// offsets alone: Qt 6.4 has no say over how it resolves a gap or a repeated hour.
qint64 resolveMs(const QDate &date, const QTime &time, const QTimeZone &zone)
{
    // The wall reading taken as if it were UTC; the instant is this minus the offset in force.
    const qint64 wall = QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch();
    // No zone moves its offset twice within a day, and no offset is beyond ±14 h: the offsets a
    // day either side (and at the reading) are all the ones that may apply.
    const std::array<qint64, 3> offsets{offsetMsAt(zone, wall - kMsPerDay), offsetMsAt(zone, wall),
                                        offsetMsAt(zone, wall + kMsPerDay)};
    std::optional<qint64> earliest;
    for (const qint64 offset : offsets) {
        const qint64 instant = wall - offset;
        if (offsetMsAt(zone, instant) == offset && (!earliest || instant < *earliest))
            earliest = instant; // in a repeated hour both fit: the first occurrence wins
    }
    if (earliest)
        return *earliest;
    // The reading falls in a gap (the clock jumped over it): the instant the gap ends, which is
    // when the offset changes between the reading taken with the larger and the smaller one.
    const auto [low, high] = std::minmax_element(offsets.begin(), offsets.end());
    qint64 before = wall - *high;
    qint64 after = wall - *low;
    const qint64 offsetBefore = offsetMsAt(zone, before);
    while (after - before > 1) {
        const qint64 middle = before + (after - before) / 2;
        (offsetMsAt(zone, middle) == offsetBefore ? before : after) = middle;
    }
    return after;
}

// A slot's stretch on one day (or a closed day), as instants.
struct Piece
{
    qint64 start = 0;
    qint64 end = 0;
    const Slot *slot = nullptr; // null on a closed day
};

// Neighbouring pieces that ask for the same thing are one stretch: the same playlist at the
// same volume, silence, or a closed day.
bool sameStretch(const Piece &a, const Piece &b)
{
    if (!a.slot || !b.slot)
        return !a.slot && !b.slot;
    if (a.slot->off || b.slot->off)
        return a.slot->off && b.slot->off;
    return a.slot->playlist == b.slot->playlist && a.slot->volume == b.slot->volume;
}

enum class Step { Go, Stop, Restart };

// The schedule laid out on the calendar of one zone. Each day belongs to one plan: an
// exception's (the one whose dates hold it) or the week's. A plan owns its days from 00:00 to
// 24:00: a slot running past midnight into a day of another plan stops at that midnight. So a
// weekly slot from Friday 22:00 to 02:00 stops at 00:00 when Saturday is an exception's, and an
// exception's slot past the midnight of its last day stops there; within one plan it runs on.
class Timeline
{
public:
    Timeline(const Schedule &schedule, const QTimeZone &zone)
        : m_schedule(schedule)
        , m_zone(zone)
    {
    }

    QDate localDate(qint64 instant) const
    {
        return QDateTime::fromMSecsSinceEpoch(instant + offsetMsAt(m_zone, instant), Qt::UTC)
            .date();
    }

    // Calls `visit(piece, resumed)` on the pieces in time order from `day` on (forward) or
    // back from its end (backward) until it says Stop; returns whether it did. A plan's days
    // repeat week by week, so once `kRepeatDays` of one plan's days have passed with no Stop
    // (or Restart), the rest of that plan's run would pass the same way: the scan leaps to its
    // last days, and `resumed` tells the next visit that the pieces between were skipped. A run
    // with no end (the week's plan with no exception ahead) ends the scan.
    template<typename Visit>
    bool scan(QDate day, int direction, Visit &&visit) const
    {
        constexpr int kRepeatDays = 10;
        int owner = ownerOf(day);
        int seen = 0;
        bool resumed = false;
        while (day.isValid() && day.year() >= 1 && day.year() <= 9999) {
            if (const int dayOwner = ownerOf(day); dayOwner != owner) {
                owner = dayOwner;
                seen = 0;
            }
            QList<Piece> pieces = piecesStartingOn(day);
            if (direction < 0)
                std::reverse(pieces.begin(), pieces.end());
            for (const Piece &piece : pieces) {
                const Step step = visit(piece, std::exchange(resumed, false));
                if (step == Step::Stop)
                    return true;
                if (step == Step::Restart)
                    seen = 0;
            }
            QDate following = day.addDays(direction);
            if (++seen >= kRepeatDays) {
                const QDate edge = runEdge(owner, day, direction);
                if (!edge.isValid())
                    return false;
                const QDate resume = edge.addDays(-direction);
                if ((resume.toJulianDay() - day.toJulianDay()) * direction > 1) {
                    following = resume;
                    resumed = true;
                }
            }
            day = following;
        }
        return false;
    }

private:
    // The exception whose dates hold `day`, or -1 for the week's plan.
    int ownerOf(const QDate &day) const
    {
        for (int i = 0; i < m_schedule.exceptions.size(); ++i) {
            const Exception &exception = m_schedule.exceptions[i];
            if (exception.from <= day && day <= exception.to)
                return i;
        }
        return -1;
    }

    // The last (direction 1) or first (-1) day of the run of days of `owner` holding `day`;
    // invalid when the week's plan runs on for ever that way.
    QDate runEdge(int owner, const QDate &day, int direction) const
    {
        if (owner >= 0) {
            const Exception &exception = m_schedule.exceptions[owner];
            return direction > 0 ? exception.to : exception.from;
        }
        QDate edge;
        for (const Exception &exception : m_schedule.exceptions) {
            if (direction > 0 && exception.from > day
                && (!edge.isValid() || exception.from.addDays(-1) < edge))
                edge = exception.from.addDays(-1);
            if (direction < 0 && exception.to < day
                && (!edge.isValid() || exception.to.addDays(1) > edge))
                edge = exception.to.addDays(1);
        }
        return edge;
    }

    qint64 at(const QDate &date, const QTime &time) const { return resolveMs(date, time, m_zone); }

    // The pieces that start on `day` (local date), in time order.
    QList<Piece> piecesStartingOn(const QDate &day) const
    {
        QList<Piece> pieces;
        const int owner = ownerOf(day);
        const QDate nextDay = day.addDays(1);
        const QTime midnight(0, 0);
        if (owner >= 0 && m_schedule.exceptions[owner].closed) {
            pieces.append({at(day, midnight), at(nextDay, midnight), nullptr});
            return pieces;
        }
        const QList<Slot> &slots = owner >= 0 ? m_schedule.exceptions[owner].slots
                                              : m_schedule.slots;
        const int weekday = day.dayOfWeek() - 1;
        for (const Slot &slot : slots) {
            if (owner < 0 ? (slot.days & (1u << weekday)) == 0 : !playsOn(slot, weekday))
                continue;
            if (!slot.start.isValid() || !slot.end.isValid())
                continue; // only a schedule made in code can hold one; the reader refuses it
            const qint64 start = at(day, slot.start);
            qint64 end = 0;
            if (!slot.runsPastMidnight())
                end = at(day, slot.end);
            else
                end = at(nextDay, ownerOf(nextDay) == owner ? slot.end : midnight);
            if (end > start) // a slot wholly inside a skipped hour never plays
                pieces.append({start, end, &slot});
        }
        std::sort(pieces.begin(), pieces.end(),
                  [](const Piece &a, const Piece &b) { return a.start < b.start; });
        return pieces;
    }

    const Schedule &m_schedule;
    QTimeZone m_zone;
};

QDateTime instantOf(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

} // namespace

QString Moment::key() const
{
    QString what;
    if (closed)
        what = QStringLiteral("closed");
    else if (!slot)
        what = QStringLiteral("between");
    else if (slot->off)
        what = QStringLiteral("off");
    else
        what = QStringLiteral("play:%1:%2").arg(QString::number(slot->volume), slot->playlist);
    return what + u'@' + (since.isValid() ? QString::number(since.toMSecsSinceEpoch()) : QString());
}

QDateTime resolveLocal(const QDate &date, const QTime &time, const QTimeZone &zone)
{
    if (!date.isValid() || !time.isValid())
        return {};
    return instantOf(resolveMs(date, time, zone.isValid() ? zone : QTimeZone::utc()));
}

Moment momentAt(const Schedule &schedule, const QTimeZone &zone, const QDateTime &instant)
{
    Moment moment;
    if (!instant.isValid())
        return moment;
    const Timeline timeline(schedule, zone.isValid() ? zone : QTimeZone::utc());
    const qint64 t = instant.toMSecsSinceEpoch();

    // Forward: the piece holding t (if any), how far its stretch reaches, and what comes next.
    std::optional<Piece> current;
    std::optional<Piece> after;
    qint64 reach = 0;
    const bool changes = timeline.scan(
        timeline.localDate(t).addDays(-1), 1, [&](const Piece &piece, bool resumed) {
            if (!current) {
                if (piece.end <= t)
                    return Step::Go;
                if (piece.start > t) {
                    after = piece;
                    return Step::Stop;
                }
                current = piece;
                reach = piece.end;
                return Step::Restart;
            }
            if (resumed)
                reach = piece.start;
            if (piece.start < reach)
                return Step::Go;
            if (piece.start == reach && sameStretch(piece, *current)) {
                reach = piece.end;
                return Step::Go;
            }
            after = piece;
            return Step::Stop;
        });

    if (current) {
        moment.closed = !current->slot;
        if (current->slot)
            moment.slot = *current->slot;
        if (changes)
            moment.until = instantOf(reach);
        if (changes && after && after->start == reach && after->slot)
            moment.next = *after->slot;
        // Back: where the stretch began.
        qint64 begin = current->start;
        const bool began = timeline.scan(
            timeline.localDate(begin), -1, [&](const Piece &piece, bool resumed) {
                if (resumed)
                    begin = piece.end;
                if (piece.start >= begin)
                    return Step::Go;
                if (piece.end == begin && sameStretch(piece, *current)) {
                    begin = piece.start;
                    return Step::Go;
                }
                return Step::Stop;
            });
        if (began)
            moment.since = instantOf(begin);
        return moment;
    }

    if (after) {
        moment.until = instantOf(after->start);
        if (after->slot)
            moment.next = *after->slot;
    }
    // Back: where the last piece before t ended.
    qint64 lastEnd = 0;
    const bool ended = timeline.scan(timeline.localDate(t), -1,
                                     [&](const Piece &piece, bool /*resumed*/) {
                                         if (piece.start >= t)
                                             return Step::Go;
                                         lastEnd = piece.end;
                                         return Step::Stop;
                                     });
    if (ended)
        moment.since = instantOf(lastEnd);
    return moment;
}

std::optional<int> overlapping(const QList<Slot> &slots, const Slot &candidate, int ignore)
{
    for (int i = 0; i < slots.size(); ++i) {
        if (i == ignore)
            continue;
        QList<Span> spans;
        addWeekSpans(slots[i], 0, spans);
        addWeekSpans(candidate, 1, spans);
        if (findClash(std::move(spans)))
            return i;
    }
    return std::nullopt;
}

ReadResult fromJson(const QByteArray &text)
{
    ReadResult result;
    if (text.size() > kMaxScheduleBytes) {
        result.error = QStringLiteral("Файл расписания слишком большой: больше 1 МБ");
        return result;
    }
    if (!jsonNestingWithin(text)) {
        result.error = QStringLiteral("Файл расписания не читается: слишком глубокая вложенность");
        return result;
    }
    try {
        const Json root = Json::parse(text.begin(), text.end());
        result.schedule = readSchedule(root);
    } catch (const Json::parse_error &error) {
        result.error = QStringLiteral("Файл расписания не читается: ошибка JSON, %1")
                           .arg(lineAndColumn(text, error.byte));
    } catch (const Refusal &refusal) {
        result.error = refusal.message;
    } catch (const Json::exception &) {
        result.error = QStringLiteral("Файл расписания не читается");
    }
    return result;
}

QByteArray toJson(const Schedule &schedule)
{
    nlohmann::ordered_json root;
    root["enabled"] = schedule.enabled;
    root["between"] = schedule.between == Between::Off ? "off" : "continue";
    root["slots"] = slotsJson(schedule.slots);
    auto exceptions = nlohmann::ordered_json::array();
    for (const Exception &exception : schedule.exceptions) {
        nlohmann::ordered_json out;
        out["from"] = exception.from.toString(Qt::ISODate).toStdString();
        out["to"] = exception.to.toString(Qt::ISODate).toStdString();
        if (exception.closed)
            out["closed"] = true;
        else
            out["slots"] = slotsJson(exception.slots);
        exceptions.push_back(std::move(out));
    }
    root["exceptions"] = std::move(exceptions);
    return QByteArray::fromStdString(root.dump(2) + '\n');
}

} // namespace orvanta::schedule

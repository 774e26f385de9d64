/*
 * Checks the schedule library against small JSON timetables: reading and writing them, finding
 * what applies at an instant, turning wall times into instants, and finding overlapping slots.
 * Named texts pass through a fixture helper and the real reader, so the tests of moments and keys
 * depend on fromJson working. Table functions supply rows to the test of the same name, and short
 * helpers turn moments and instants into strings, so a failed comparison shows a readable word or
 * local time. Expected instants carry their UTC offset, which tells the two passes of a repeated
 * autumn hour apart. A walk over 400 days then checks that neighbouring stretches agree with each
 * other.
 */
#include "schedule/schedule.h"

#include <QTest>

using namespace orvanta::schedule;

namespace {

// The week of a café, with its holidays (December 2026: the 25th is a Friday).
constexpr char kWeek[] = R"({"enabled": true, "between": "continue",
  "slots": [
    {"days": ["mon","tue","wed","thu","fri"], "start": "08:00", "end": "12:00", "playlist": "morning", "volume": 80},
    {"days": ["mon","tue","wed","thu","fri"], "start": "12:00", "end": "14:00", "playlist": "lunch"},
    {"days": ["fri"], "start": "22:00", "end": "02:00", "playlist": "friday-night"},
    {"days": ["sat","sun"], "start": "10:00", "end": "18:00", "playlist": "weekend"},
    {"days": ["sun"], "start": "22:00", "end": "01:00", "off": true},
    {"days": ["wed"], "start": "14:00", "end": "16:00", "playlist": "lunch"}],
  "exceptions": [
    {"from": "2026-12-31", "to": "2027-01-01", "closed": true},
    {"from": "2027-01-07", "to": "2027-01-07", "slots": [
      {"start": "10:00", "end": "12:00", "playlist": "holiday"},
      {"start": "23:00", "end": "03:00", "playlist": "late"}]},
    {"from": "2026-12-26", "to": "2026-12-26", "slots": [
      {"start": "12:00", "end": "15:00", "playlist": "boxing"}]}]})";

// Boundaries at 01:30 and 02:30 every night: in or next to the hours the clocks change.
constexpr char kNight[] = R"({"enabled": true, "slots": [
    {"days": ["mon","tue","wed","thu","fri","sat","sun"], "start": "22:00", "end": "01:30", "playlist": "late"},
    {"days": ["mon","tue","wed","thu","fri","sat","sun"], "start": "01:30", "end": "02:30", "playlist": "small"},
    {"days": ["mon","tue","wed","thu","fri","sat","sun"], "start": "02:30", "end": "06:00", "playlist": "early"}]})";

// A slot wholly inside the hour that spring skips.
constexpr char kGhost[] = R"({"enabled": true, "slots": [
    {"days": ["mon","tue","wed","thu","fri","sat","sun"], "start": "02:10", "end": "02:40", "playlist": "ghost"},
    {"days": ["mon","tue","wed","thu","fri","sat","sun"], "start": "03:00", "end": "04:00", "playlist": "after"}]})";

// One hour a week: the next change is days away.
constexpr char kSparse[] = R"({"enabled": true, "slots": [
    {"days": ["wed"], "start": "10:00", "end": "11:00", "playlist": "weekly"}]})";

// Round the clock every day, with one closed day months ahead.
constexpr char kAlways[] = R"({"enabled": true, "slots": [
    {"days": ["mon","tue","wed","thu","fri","sat","sun"], "start": "00:00", "end": "00:00", "playlist": "radio"}],
  "exceptions": [{"from": "2027-06-01", "to": "2027-06-01", "closed": true}]})";

// Neither slots nor exceptions: momentAt must cope with a schedule that has no boundary to find in
// either direction.
constexpr char kEmpty[] = R"({"enabled": true})";

// Silence where no slot covers the time: the moment names no slot there, as with "continue".
constexpr char kQuietBetween[] = R"({"enabled": true, "between": "off", "slots": [
    {"days": ["mon"], "start": "08:00", "end": "12:00", "playlist": "morning"}]})";

// Looks the text up by name and reads it as a user's file would be read. A name that is not in the
// table yields an empty text, which fromJson refuses (see the "empty file" row), so a mistyped
// name stops the run instead of testing an empty schedule.
Schedule fixture(const QByteArray &name)
{
    // Static, so the table is built on the first call and reused by the later rows.
    static const QHash<QByteArray, QByteArray> texts{
        {"week", kWeek},
        {"night", kNight},
        {"ghost", kGhost},
        {"sparse", kSparse},
        {"always", kAlways},
        {"empty", kEmpty},
        {"quiet between", kQuietBetween},
    };
    const ReadResult read = fromJson(texts.value(name));
    // QVERIFY returns without a value and so cannot be used in a function that returns a Schedule;
    // qFatal ends the whole run with the reader's own message.
    if (!read.schedule)
        qFatal("fixture %s does not read: %s", name.constData(), qPrintable(read.error));
    return *read.schedule;
}

// Turns a table cell into an instant. An empty cell gives an invalid QDateTime, which stands for
// "no boundary on this side".
QDateTime instant(const QString &iso)
{
    // The text needs an offset or a Z. Without one Qt would read it as the machine's local time,
    // and the row would mean different instants on different machines.
    return iso.isEmpty() ? QDateTime() : QDateTime::fromString(iso, Qt::ISODate);
}

// What a moment asks for in one word: the playlist (with its volume when not full), "off",
// "closed", or "" where no slot covers the time.
QString describe(const Moment &moment)
{
    // Tested before the slot, so that a closed moment is not reported as "", the word for a plain
    // gap.
    if (moment.closed)
        return QStringLiteral("closed");
    if (!moment.slot)
        return QString();
    const QString what = moment.slot->off ? QStringLiteral("off") : moment.slot->playlist;
    // Only a volume other than 100 is added: the week's first slot gives "morning@80", while
    // "lunch", whose volume is left out and read as 100, stays "lunch".
    return moment.slot->volume == 100 ? what : what + u'@' + QString::number(moment.slot->volume);
}

// Words a bare slot, such as the one in Moment::next, exactly as a moment is worded. The
// initialiser is positional, so it depends on slot and closed being the first two members of
// Moment. With closed fixed to false this overload can never answer "closed".
QString describe(const std::optional<Slot> &slot)
{
    return slot ? describe(Moment{slot, false, {}, {}, {}}) : QString();
}

// Instants compared as instants, shown in the zone of the case when they differ.
QString shownIn(const QDateTime &at, const QTimeZone &zone)
{
    // Both sides of a comparison must be given the same zone, or equal instants would print
    // differently. An invalid instant becomes "(none)", so an expected absence compares equal to a
    // missing boundary and reads clearly in a failure.
    return at.isValid() ? at.toTimeZone(zone).toString(Qt::ISODate) : QStringLiteral("(none)");
}

// Builds a slot in memory, without the JSON reader, for the overlap tests. The slots all share one
// playlist and differ in days and times alone, so a hit also shows that having the same playlist
// does not excuse an overlap.
Slot weekly(quint8 days, QTime start, QTime end)
{
    Slot slot;
    slot.days = days;
    slot.start = start;
    slot.end = end;
    slot.playlist = QStringLiteral("p");
    return slot;
}

// One bit for each weekday, Monday lowest: Friday is 1 << 4 = 16 and Sunday 1 << 6 = 64. roundTrip
// checks the same layout from the reader's side, where Monday to Friday gives 0b0011111.
constexpr quint8 kMon = 1, kTue = 2, kFri = 16, kSat = 32, kSun = 64;

} // namespace

// Qt Test calls each function ending in _data first and then runs its partner once for each row,
// with QFETCH picking the columns by name. Some tests bear the name of the function they test,
// which hides it inside the class; that is why those calls are written out with orvanta::schedule.
// The section is marked Q_SLOTS because slots serves as an ordinary identifier here, which Qt's
// keyword macro of that name would erase.
class TestSchedule : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before the other tests; when it fails, Qt Test runs none of them. A system without time
    // zone data is thus reported once, by the name of the zone, and not as dozens of wrong
    // instants.
    void initTestCase()
    {
        for (const char *zone : {"Europe/Berlin", "America/New_York", "Asia/Tokyo", "UTC"})
            QVERIFY2(QTimeZone::isTimeZoneIdAvailable(zone), zone);
    }

    // Each row gives an instant and the whole answer expected there: what applies, the stretch
    // around it and what follows. An empty since or until means that the stretch has no boundary
    // on that side.
    void momentAt_data()
    {
        QTest::addColumn<QByteArray>("schedule");
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("at");
        QTest::addColumn<QString>("expected"); // see describe()
        QTest::addColumn<QString>("since");
        QTest::addColumn<QString>("until");
        // The slot that begins at until. It is empty when a gap or a closed day follows, or when
        // there is no later change.
        QTest::addColumn<QString>("next");

        // Converts the literals to the exact column types, which the row's << operator requires.
        // All eight arguments have the same type, so the compiler cannot notice two that are
        // swapped; keep to the order of the columns.
        const auto row = [](const char *name, const char *schedule, const char *zone,
                            const char *at, const char *expected, const char *since,
                            const char *until, const char *next) {
            QTest::newRow(name) << QByteArray(schedule) << QByteArray(zone) << QString(at)
                                << QString(expected) << QString(since) << QString(until)
                                << QString(next);
        };
        const char *b = "Europe/Berlin";
        // An ordinary week (14–20 December 2026), a day at a time.
        row("mon before opening", "week", b, "2026-12-14T07:59:00+01:00", "",
            "2026-12-14T01:00:00+01:00", "2026-12-14T08:00:00+01:00", "morning@80");
        // Slots include their start and exclude their end: 08:00:00 already belongs to the
        // morning, 11:59:59 still does, and 12:00:00 is lunch.
        row("mon at the start", "week", b, "2026-12-14T08:00:00+01:00", "morning@80",
            "2026-12-14T08:00:00+01:00", "2026-12-14T12:00:00+01:00", "lunch");
        row("mon last second", "week", b, "2026-12-14T11:59:59+01:00", "morning@80",
            "2026-12-14T08:00:00+01:00", "2026-12-14T12:00:00+01:00", "lunch");
        row("mon at the change", "week", b, "2026-12-14T12:00:00+01:00", "lunch",
            "2026-12-14T12:00:00+01:00", "2026-12-14T14:00:00+01:00", "");
        row("tue lunch", "week", b, "2026-12-15T13:00:00+01:00", "lunch",
            "2026-12-15T12:00:00+01:00", "2026-12-15T14:00:00+01:00", "");
        // A gap is a stretch like a slot and does not break at midnight: it runs from Tuesday
        // 14:00 to Wednesday 08:00, and next looks across into the following day.
        row("tue evening: between until wed", "week", b, "2026-12-15T18:00:00+01:00", "",
            "2026-12-15T14:00:00+01:00", "2026-12-16T08:00:00+01:00", "morning@80");
        // Wednesday has two lunch slots, 12:00–14:00 and 14:00–16:00. They touch and ask for the
        // same thing, so until is 16:00 and the seam at 14:00 is no boundary.
        row("wed lunch runs into the same playlist", "week", b, "2026-12-16T13:00:00+01:00",
            "lunch", "2026-12-16T12:00:00+01:00", "2026-12-16T16:00:00+01:00", "");
        row("wed afternoon: one stretch with lunch", "week", b, "2026-12-16T15:00:00+01:00",
            "lunch", "2026-12-16T12:00:00+01:00", "2026-12-16T16:00:00+01:00", "");
        row("thu morning", "week", b, "2026-12-17T09:00:00+01:00", "morning@80",
            "2026-12-17T08:00:00+01:00", "2026-12-17T12:00:00+01:00", "lunch");
        row("fri night", "week", b, "2026-12-18T23:00:00+01:00", "friday-night",
            "2026-12-18T22:00:00+01:00", "2026-12-19T02:00:00+01:00", "");
        // The slot lists only Friday, yet it still holds on Saturday at 01:00. The lookup must
        // therefore consider slots that began the day before, and since stays on Friday at 22:00.
        row("sat past midnight", "week", b, "2026-12-19T01:00:00+01:00", "friday-night",
            "2026-12-18T22:00:00+01:00", "2026-12-19T02:00:00+01:00", "");
        row("sat after the night", "week", b, "2026-12-19T02:00:00+01:00", "",
            "2026-12-19T02:00:00+01:00", "2026-12-19T10:00:00+01:00", "weekend");
        row("sat day", "week", b, "2026-12-19T12:00:00+01:00", "weekend",
            "2026-12-19T10:00:00+01:00", "2026-12-19T18:00:00+01:00", "");
        // Saturday has the same playlist at the same hours, but the gap from 18:00 to 10:00 lies
        // between, so since is Sunday 10:00 and not Saturday's start.
        row("sun day: a stretch of its own", "week", b, "2026-12-20T10:00:00+01:00", "weekend",
            "2026-12-20T10:00:00+01:00", "2026-12-20T18:00:00+01:00", "");
        // A slot with "off" is a slot in its own right, with its own start and end, unlike the gap
        // before it, which is described as "".
        row("sun night off", "week", b, "2026-12-20T23:00:00+01:00", "off",
            "2026-12-20T22:00:00+01:00", "2026-12-21T01:00:00+01:00", "");
        row("mon past midnight off", "week", b, "2026-12-21T00:30:00+01:00", "off",
            "2026-12-20T22:00:00+01:00", "2026-12-21T01:00:00+01:00", "");
        // Exceptions.
        row("weekly night cut by the exception's day", "week", b, "2026-12-25T23:00:00+01:00",
            "friday-night", "2026-12-25T22:00:00+01:00", "2026-12-26T00:00:00+01:00", "");
        // The exception replaces its whole calendar day, from midnight to midnight. Friday's slot
        // would have run to 02:00 on Saturday but ends at 00:00, so the gap starts there and lasts
        // until the exception's own slot at 12:00.
        row("exception's day after the cut", "week", b, "2026-12-26T01:00:00+01:00", "",
            "2026-12-26T00:00:00+01:00", "2026-12-26T12:00:00+01:00", "boxing");
        row("exception's own slot", "week", b, "2026-12-26T13:00:00+01:00", "boxing",
            "2026-12-26T12:00:00+01:00", "2026-12-26T15:00:00+01:00", "");
        // The 26th is a Saturday, and the weekly slot 10:00–18:00 would cover 16:00. An
        // exception's slots stand in place of the week's and are not added to them, so the next
        // music is Sunday's.
        row("weekend slot not on the exception's sat", "week", b, "2026-12-26T16:00:00+01:00", "",
            "2026-12-26T15:00:00+01:00", "2026-12-27T10:00:00+01:00", "weekend");
        // A closed day ends the gap at midnight although no slot starts there. The next column
        // stays empty because a closure is not a slot.
        row("before a closed day", "week", b, "2026-12-30T20:00:00+01:00", "",
            "2026-12-30T16:00:00+01:00", "2026-12-31T00:00:00+01:00", "");
        // Both dates of an exception are included: from the 31st to the 1st means closed until
        // 00:00 on the 2nd, as one stretch over the midnight between them.
        row("closed: where the week has lunch", "week", b, "2026-12-31T12:30:00+01:00", "closed",
            "2026-12-31T00:00:00+01:00", "2027-01-02T00:00:00+01:00", "");
        row("closed: its second day", "week", b, "2027-01-01T23:00:00+01:00", "closed",
            "2026-12-31T00:00:00+01:00", "2027-01-02T00:00:00+01:00", "");
        // The 1st is a Friday, but its weekly night slot never starts because the day is closed.
        // Had that slot run on, this gap would begin at 02:00; a since of 00:00 shows that it did
        // not.
        row("no weekly night into the day after closed", "week", b, "2027-01-02T05:00:00+01:00", "",
            "2027-01-02T00:00:00+01:00", "2027-01-02T10:00:00+01:00", "weekend");
        // Entering an exception is not a boundary in itself. The gap that began on Wednesday at
        // 16:00 simply goes on through midnight and past the dropped 08:00 slot, up to the
        // exception's slot at 10:00.
        row("exception in place of thu morning", "week", b, "2027-01-07T09:00:00+01:00", "",
            "2027-01-06T16:00:00+01:00", "2027-01-07T10:00:00+01:00", "holiday");
        // The slot is written as 23:00–03:00, but the exception covers one day only, so its night
        // is cut at 00:00 on the 8th and the week takes over from there.
        row("exception's night cut at its last midnight", "week", b, "2027-01-07T23:30:00+01:00",
            "late", "2027-01-07T23:00:00+01:00", "2027-01-08T00:00:00+01:00", "");
        row("the week again after the exception", "week", b, "2027-01-08T01:00:00+01:00", "",
            "2027-01-08T00:00:00+01:00", "2027-01-08T08:00:00+01:00", "morning@80");
        // Long stretches: the next change days or months away.
        row("next change six days on", "sparse", b, "2026-12-17T09:00:00+01:00", "",
            "2026-12-16T11:00:00+01:00", "2026-12-23T10:00:00+01:00", "weekly");
        // Daily slots from 00:00 to 00:00 join without a seam, and nothing interrupts them
        // earlier, so there is no since at all. The end lies months ahead in summer time, hence
        // the +02:00 on the boundary.
        row("round the clock until a closed day months on", "always", b,
            "2026-12-15T09:00:00+01:00", "radio", "", "2027-06-01T00:00:00+02:00", "");
        // After the closed day nothing changes any more, so until is absent while since is the
        // midnight that ended the closure.
        row("round the clock for ever after", "always", b, "2027-06-20T09:00:00+02:00", "radio",
            "2027-06-02T00:00:00+02:00", "", "");
        // The Monday slot is the only one, so the gap reaches back to noon a week earlier. Whether
        // a gap continues or is silent alters neither its bounds nor its description.
        row("between off: before the slot", "quiet between", b, "2026-12-14T07:00:00+01:00", "",
            "2026-12-07T12:00:00+01:00", "2026-12-14T08:00:00+01:00", "morning");
        row("between off: in the slot", "quiet between", b, "2026-12-14T09:00:00+01:00", "morning",
            "2026-12-14T08:00:00+01:00", "2026-12-14T12:00:00+01:00", "");
        // With nothing to change to, the moment has no slot, no boundaries and no next.
        row("empty schedule", "empty", b, "2026-12-15T09:00:00+01:00", "", "", "", "");
        // Berlin, 29 March 2026: 02:00 becomes 03:00.
        row("berlin spring: before the gap", "night", b, "2026-03-29T01:00:00+01:00", "late",
            "2026-03-28T22:00:00+01:00", "2026-03-29T01:30:00+01:00", "small");
        // The end at 02:30 does not exist on this night and moves to the end of the gap,
        // 03:00+02:00. That is the instant right after 01:59:59+01:00, so this slot lasts 30
        // minutes instead of an hour.
        row("berlin spring: end in the gap", "night", b, "2026-03-29T01:45:00+01:00", "small",
            "2026-03-29T01:30:00+01:00", "2026-03-29T03:00:00+02:00", "early");
        // The start at 02:30 moves to the same 03:00+02:00 as the other slot's end, so the two
        // still touch, with neither a hole nor an overlap between them.
        row("berlin spring: start in the gap", "night", b, "2026-03-29T03:00:00+02:00", "early",
            "2026-03-29T03:00:00+02:00", "2026-03-29T06:00:00+02:00", "");
        // 02:10 and 02:40 both resolve to 03:00+02:00, which leaves a slot of no length. It must
        // not show up even as next: the gap that began at 04:00 the day before leads straight to
        // "after".
        row("berlin spring: a slot wholly in the gap never plays", "ghost", b,
            "2026-03-29T01:59:00+01:00", "", "2026-03-28T04:00:00+01:00",
            "2026-03-29T03:00:00+02:00", "after");
        row("berlin spring: after the ghost", "ghost", b, "2026-03-29T03:30:00+02:00", "after",
            "2026-03-29T03:00:00+02:00", "2026-03-29T04:00:00+02:00", "");
        // Berlin, 25 October 2026: 03:00 becomes 02:00 again.
        row("berlin autumn: first 02:15", "night", b, "2026-10-25T02:15:00+02:00", "small",
            "2026-10-25T01:30:00+02:00", "2026-10-25T02:30:00+02:00", "early");
        // The change happens at the first 02:30. From there to 06:00+01:00 the slot lasts four and
        // a half hours, an hour more than on an ordinary night.
        row("berlin autumn: first 02:45", "night", b, "2026-10-25T02:45:00+02:00", "early",
            "2026-10-25T02:30:00+02:00", "2026-10-25T06:00:00+01:00", "");
        // The wall clock is back before 02:30, yet the earlier slot does not return: this instant
        // is 01:15 UTC, and the change was at 00:30 UTC. Boundaries have to be compared as
        // instants, not as times of day.
        row("berlin autumn: second 02:15 stays", "night", b, "2026-10-25T02:15:00+01:00", "early",
            "2026-10-25T02:30:00+02:00", "2026-10-25T06:00:00+01:00", "");
        row("berlin autumn: second 02:45 no second start", "night", b, "2026-10-25T02:45:00+01:00",
            "early", "2026-10-25T02:30:00+02:00", "2026-10-25T06:00:00+01:00", "");
        // New York, 8 March 2026: 02:00 becomes 03:00.
        const char *ny = "America/New_York";
        row("new york spring: end in the gap", "night", ny, "2026-03-08T01:45:00-05:00", "small",
            "2026-03-08T01:30:00-05:00", "2026-03-08T03:00:00-04:00", "early");
        row("new york spring: start in the gap", "night", ny, "2026-03-08T03:00:00-04:00", "early",
            "2026-03-08T03:00:00-04:00", "2026-03-08T06:00:00-04:00", "");
        // New York, 1 November 2026: 02:00 becomes 01:00 again.
        row("new york autumn: first 01:15", "night", ny, "2026-11-01T01:15:00-04:00", "late",
            "2026-10-31T22:00:00-04:00", "2026-11-01T01:30:00-04:00", "small");
        // Here the repeated hour is 01:00–02:00, so it contains the slot's start but not its end.
        // From 01:30-04:00 (05:30 UTC) to 02:30-05:00 (07:30 UTC) it lasts two hours.
        row("new york autumn: first 01:45", "night", ny, "2026-11-01T01:45:00-04:00", "small",
            "2026-11-01T01:30:00-04:00", "2026-11-01T02:30:00-05:00", "early");
        // A lookup by time of day would find 01:15 in the late slot, which ends at 01:30. That end
        // has already passed once, and it counts only the first time.
        row("new york autumn: second 01:15 not late again", "night", ny,
            "2026-11-01T01:15:00-05:00", "small", "2026-11-01T01:30:00-04:00",
            "2026-11-01T02:30:00-05:00", "early");
        row("new york autumn: second 01:45", "night", ny, "2026-11-01T01:45:00-05:00", "small",
            "2026-11-01T01:30:00-04:00", "2026-11-01T02:30:00-05:00", "early");
        // Zones without daylight saving: the same nights pass plainly.
        row("tokyo on berlin's spring night", "night", "Asia/Tokyo", "2026-03-29T02:45:00+09:00",
            "early", "2026-03-29T02:30:00+09:00", "2026-03-29T06:00:00+09:00", "");
        row("utc on berlin's autumn night", "night", "UTC", "2026-10-25T02:15:00Z", "small",
            "2026-10-25T01:30:00Z", "2026-10-25T02:30:00Z", "early");
    }

    void momentAt()
    {
        QFETCH(QByteArray, schedule);
        QFETCH(QByteArray, zone);
        QFETCH(QString, at);
        QFETCH(QString, expected);
        QFETCH(QString, since);
        QFETCH(QString, until);
        QFETCH(QString, next);
        const QTimeZone tz(zone);
        // Guards the table itself: a mistyped instant would parse as invalid and test something
        // other than what the row says.
        QVERIFY(instant(at).isValid());

        const Moment moment = orvanta::schedule::momentAt(fixture(schedule), tz, instant(at));

        QCOMPARE(describe(moment), expected);
        // Compared as text in the zone of the case, so a failure shows local times with their
        // offsets, while an absent boundary matches an empty cell.
        QCOMPARE(shownIn(moment.since, tz), shownIn(instant(since), tz));
        QCOMPARE(shownIn(moment.until, tz), shownIn(instant(until), tz));
        QCOMPARE(describe(moment.next), next);
    }

    // Over a whole year (both clock changes included): every stretch holds its key from its
    // `since` to just before its `until`, and at `until` a stretch with another key begins.
    void stretchesOverAYear_data()
    {
        QTest::addColumn<QByteArray>("schedule");
        QTest::addColumn<QByteArray>("zone");

        QTest::newRow("week, berlin") << QByteArray("week") << QByteArray("Europe/Berlin");
        QTest::newRow("night, berlin") << QByteArray("night") << QByteArray("Europe/Berlin");
        QTest::newRow("night, new york") << QByteArray("night") << QByteArray("America/New_York");
        // A slot of no length occurs on the spring night. If it ever appeared as a stretch, the
        // checks around until would fail there.
        QTest::newRow("ghost, berlin") << QByteArray("ghost") << QByteArray("Europe/Berlin");
        QTest::newRow("sparse, tokyo") << QByteArray("sparse") << QByteArray("Asia/Tokyo");
        // Covers a stretch without a since: that branch of the walk is skipped, and the checks on
        // until run against a boundary beyond the end of the walk.
        QTest::newRow("always, utc") << QByteArray("always") << QByteArray("UTC");
    }

    void stretchesOverAYear()
    {
        QFETCH(QByteArray, schedule);
        QFETCH(QByteArray, zone);
        const Schedule plan = fixture(schedule);
        const QTimeZone tz(zone);
        const auto at = [&](const QDateTime &t) {
            return orvanta::schedule::momentAt(plan, tz, t);
        };

        const QDateTime start = instant(QStringLiteral("2026-01-01T00:00:00Z"));
        // The 400 days run into February 2027 and so take in the exceptions of the week. 173
        // minutes shares no factor with the 1440 of a day, so the samples drift through the clock
        // and reach each minute of the UTC day within 173 days. The start is in UTC, so clock
        // changes do not disturb the step.
        for (QDateTime t = start; t < start.addDays(400); t = t.addSecs(173 * 60)) {
            const Moment moment = at(t);
            const QString where = t.toTimeZone(tz).toString(Qt::ISODate);
            if (moment.since.isValid()) {
                QVERIFY2(moment.since <= t, qPrintable(where));
                // Asking again at since itself must give the same stretch: the first instant
                // belongs to it.
                QVERIFY2(at(moment.since).key() == moment.key(), qPrintable(where));
            }
            if (moment.until.isValid()) {
                QVERIFY2(t < moment.until, qPrintable(where));
                // The last millisecond before until still belongs to the stretch and until itself
                // does not, so a boundary found too early or too late fails here.
                QVERIFY2(at(moment.until.addMSecs(-1)).key() == moment.key(), qPrintable(where));
                const Moment after = at(moment.until);
                QVERIFY2(after.key() != moment.key(), qPrintable(where));
                // Neighbouring stretches share their boundary exactly. Looking back from the later
                // one has to find the same instant as looking forward from the earlier one.
                QVERIFY2(after.since == moment.until, qPrintable(where));
                // Only the slots are compared, because next holds a slot and not a whole moment.
                // Before a gap or a closed day both sides must come out empty.
                QVERIFY2(describe(after.slot) == describe(moment.next), qPrintable(where));
            }
        }
    }

    // A boundary is a change of key: one stretch keeps its key at every instant in it.
    void key_data()
    {
        QTest::addColumn<QByteArray>("schedule");
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");

        // The two instants are given as a and b, and same says whether one stretch is expected to
        // hold them both.
        const auto row = [](const char *name, const char *schedule, const char *zone, const char *a,
                            const char *b, bool same) {
            QTest::newRow(name) << QByteArray(schedule) << QByteArray(zone) << QString(a)
                                << QString(b) << same;
        };
        const char *b = "Europe/Berlin";
        row("one slot past midnight", "week", b, "2026-12-18T22:00:00+01:00",
            "2026-12-19T01:59:00+01:00", true);
        row("two slots, one playlist", "week", b, "2026-12-16T12:00:00+01:00",
            "2026-12-16T15:59:00+01:00", true);
        row("morning then lunch", "week", b, "2026-12-14T11:59:00+01:00",
            "2026-12-14T12:00:00+01:00", false);
        // The playlist alone cannot be the key: Saturday and Sunday play the same one in two
        // separate stretches, and those must be told apart.
        row("the same playlist on two days", "week", b, "2026-12-19T12:00:00+01:00",
            "2026-12-20T12:00:00+01:00", false);
        row("between, one stretch", "week", b, "2026-12-15T14:00:00+01:00",
            "2026-12-16T07:59:00+01:00", true);
        // Neither instant has a slot, but Saturday's music lies between them, so a gap's key must
        // also say which gap it is.
        row("between on two nights", "week", b, "2026-12-19T03:00:00+01:00",
            "2026-12-20T03:00:00+01:00", false);
        // The week has "between": "continue", so going from a gap into an "off" slot is a real
        // change, though neither has a playlist.
        row("between then off", "week", b, "2026-12-20T21:59:00+01:00", "2026-12-20T22:00:00+01:00",
            false);
        row("closed over two days", "week", b, "2026-12-31T00:00:00+01:00",
            "2027-01-01T23:59:00+01:00", true);
        // Both read 02:45 on the wall and lie an hour apart. The key must not change when the
        // clock goes back.
        row("through the repeated hour", "night", b, "2026-10-25T02:45:00+02:00",
            "2026-10-25T02:45:00+01:00", true);
        row("round the clock for months", "always", b, "2026-12-15T09:00:00+01:00",
            "2027-05-31T23:59:00+02:00", true);
        // The same slot on both sides of the closure gives two keys: the earlier stretch has no
        // beginning, the later one begins on 2 June.
        row("round the clock either side of a closed day", "always", b, "2027-05-31T23:59:00+02:00",
            "2027-06-02T00:00:00+02:00", false);
    }

    void key()
    {
        QFETCH(QByteArray, schedule);
        QFETCH(QByteArray, zone);
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        const Schedule plan = fixture(schedule);
        const QTimeZone tz(zone);

        const QString first = orvanta::schedule::momentAt(plan, tz, instant(a)).key();
        const QString second = orvanta::schedule::momentAt(plan, tz, instant(b)).key();

        // Two empty keys would be equal, and the rows that expect the same key would then pass
        // without showing anything.
        QVERIFY(!first.isEmpty());
        QCOMPARE(first == second, same);
    }

    // Wall times go in without an offset, as slots hold them, and the instant comes out. Two cases
    // need a rule: a time skipped in spring gives the end of the gap, and a time that occurs twice
    // gives its first occurrence.
    void resolveLocal_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("wall"); // local date and time
        QTest::addColumn<QString>("expected");

        QTest::newRow("berlin winter") << QByteArray("Europe/Berlin") << "2026-12-14T08:00"
                                       << "2026-12-14T08:00:00+01:00";
        // The time is not carried forward by the lost hour, which would give 03:30. Every time
        // inside the gap lands on its end, so a start and an end in the same gap coincide.
        QTest::newRow("berlin in the gap: its end")
            << QByteArray("Europe/Berlin") << "2026-03-29T02:30"
            << "2026-03-29T03:00:00+02:00";
        QTest::newRow("berlin gap's first minute")
            << QByteArray("Europe/Berlin") << "2026-03-29T02:00"
            << "2026-03-29T03:00:00+02:00";
        // The offset decides: +02:00 is still summer time, the first of the two passes through
        // 02:30.
        QTest::newRow("berlin repeated: first") << QByteArray("Europe/Berlin") << "2026-10-25T02:30"
                                                << "2026-10-25T02:30:00+02:00";
        QTest::newRow("new york in the gap") << QByteArray("America/New_York") << "2026-03-08T02:59"
                                             << "2026-03-08T03:00:00-04:00";
        QTest::newRow("new york repeated: first")
            << QByteArray("America/New_York") << "2026-11-01T01:00"
            << "2026-11-01T01:00:00-04:00";
        QTest::newRow("tokyo") << QByteArray("Asia/Tokyo") << "2026-03-29T02:30"
                               << "2026-03-29T02:30:00+09:00";
    }

    void resolveLocal()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, wall);
        QFETCH(QString, expected);
        const QDateTime local = QDateTime::fromString(wall, Qt::ISODate);

        const QDateTime at = orvanta::schedule::resolveLocal(local.date(), local.time(),
                                                             QTimeZone(zone));

        // Compares the instants alone, whatever zone or offset the returned QDateTime is expressed
        // in.
        QCOMPARE(at.toMSecsSinceEpoch(), instant(expected).toMSecsSinceEpoch());
    }

    // Each row is a text with one thing wrong and the fragments its Russian message must contain:
    // where the fault is and, in many rows, the offending value. Rewording a message in the reader
    // can break rows here.
    void readRefuses_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("words"); // what the message must name

        // Valid by itself, Monday 08:00–12:00. It also serves as the other party in several of the
        // overlap rows.
        const QByteArray good =
            R"({"days": ["mon"], "start": "08:00", "end": "12:00", "playlist": "p"})";
        // Puts the bad slot after the good one, so a message naming "Слот 2" shows that counting
        // starts at one and that the first slot was accepted.
        const auto slots = [&](const QByteArray &bad) {
            return QByteArray(R"({"slots": [)") + good + ", " + bad + "]}";
        };
        // The body is pasted into the list as it stands, so a row can pass several exceptions
        // separated by commas.
        const auto exception = [](const QByteArray &body) {
            return QByteArray(R"({"exceptions": [)") + body + "]}";
        };
        QTest::newRow("not JSON") << QByteArray(R"({"enabled": tru})")
                                  << QStringList{"JSON", "строка 1"};
        // The stray comma stands after the second line break, so the reader has to turn the
        // parser's position into a line number.
        QTest::newRow("not JSON on line 3")
            << QByteArray("{\n  \"slots\": [\n    {,}\n  ]\n}") << QStringList{"JSON", "строка 3"};
        QTest::newRow("empty file") << QByteArray() << QStringList{"JSON"};
        QTest::newRow("not an object") << QByteArray("[]") << QStringList{"объектом"};
        // The brackets balance, so this is well-formed JSON. The expected word shows that depth is
        // reported, not the lack of an object at the top.
        QTest::newRow("nested too deep")
            << QByteArray(200, '[') + QByteArray(200, ']') << QStringList{"вложенность"};
        // Well-formed too, and just over 2 MiB: only its size is grounds for the parser to turn it
        // away.
        QTest::newRow("too large")
            << QByteArray("{\"x\": \"") + QByteArray(2 * 1024 * 1024, 'a') + "\"}"
            << QStringList{"большой"};
        QTest::newRow("enabled not a boolean")
            << QByteArray(R"({"enabled": "yes"})") << QStringList{"enabled", "yes"};
        QTest::newRow("between unknown")
            << QByteArray(R"({"between": "pause"})") << QStringList{"between", "pause"};
        QTest::newRow("slots not a list")
            << QByteArray(R"({"slots": {}})") << QStringList{"slots", "списком"};
        QTest::newRow("slot not an object") << slots("7") << QStringList{"Слот 2", "7"};
        QTest::newRow("unknown day") << slots(
            R"({"days": ["mon", "fr"], "start": "13:00", "end": "14:00", "playlist": "p"})")
                                     << QStringList{"Слот 2", "день", "fr"};
        // Day names are matched exactly, including case; "Tue" is refused and not silently
        // lowered.
        QTest::newRow("day in capitals")
            << slots(R"({"days": ["Tue"], "start": "13:00", "end": "14:00", "playlist": "p"})")
            << QStringList{"Слот 2", "Tue"};
        QTest::newRow("no days") << slots(R"({"start": "13:00", "end": "14:00", "playlist": "p"})")
                                 << QStringList{"Слот 2", "days"};
        QTest::newRow("days empty")
            << slots(R"({"days": [], "start": "13:00", "end": "14:00", "playlist": "p"})")
            << QStringList{"Слот 2", "пуст"};
        QTest::newRow("no start") << slots(R"({"days": ["tue"], "end": "14:00", "playlist": "p"})")
                                  << QStringList{"Слот 2", "начала", "start"};
        QTest::newRow("start without a leading zero")
            << slots(R"({"days": ["tue"], "start": "8:00", "end": "14:00", "playlist": "p"})")
            << QStringList{"Слот 2", "начала", "8:00"};
        // "24:00" is accepted as an end (see endOfDay) but not as a start, where the following
        // day's 00:00 is the way to write it.
        QTest::newRow("start at 24:00")
            << slots(R"({"days": ["tue"], "start": "24:00", "end": "14:00", "playlist": "p"})")
            << QStringList{"Слот 2", "начала", "24:00"};
        QTest::newRow("end hour 25")
            << slots(R"({"days": ["tue"], "start": "13:00", "end": "25:00", "playlist": "p"})")
            << QStringList{"Слот 2", "конца", "25:00"};
        QTest::newRow("end minute 60")
            << slots(R"({"days": ["tue"], "start": "13:00", "end": "13:60", "playlist": "p"})")
            << QStringList{"Слот 2", "конца", "13:60"};
        QTest::newRow("time as a number")
            << slots(R"({"days": ["tue"], "start": 800, "end": "13:00", "playlist": "p"})")
            << QStringList{"Слот 2", "800"};
        QTest::newRow("neither playlist nor off")
            << slots(R"({"days": ["tue"], "start": "13:00", "end": "14:00"})")
            << QStringList{"Слот 2", "playlist", "off"};
        // A false "off" counts as absent, so the slot still says nothing about what to play.
        QTest::newRow("off false and no playlist")
            << slots(R"({"days": ["tue"], "start": "13:00", "end": "14:00", "off": false})")
            << QStringList{"Слот 2", "playlist", "off"};
        QTest::newRow("both playlist and off") << slots(
            R"({"days": ["tue"], "start": "13:00", "end": "14:00", "playlist": "p", "off": true})")
                                               << QStringList{"Слот 2", "playlist", "off"};
        QTest::newRow("empty playlist")
            << slots(R"({"days": ["tue"], "start": "13:00", "end": "14:00", "playlist": ""})")
            << QStringList{"Слот 2", "playlist"};
        QTest::newRow("volume above 100") << slots(
            R"({"days": ["tue"], "start": "13:00", "end": "14:00", "playlist": "p", "volume": 150})")
                                          << QStringList{"Слот 2", "громкость", "150", "100"};
        QTest::newRow("volume below 0") << slots(
            R"({"days": ["tue"], "start": "13:00", "end": "14:00", "playlist": "p", "volume": -1})")
                                        << QStringList{"Слот 2", "громкость", "-1"};
        // A fraction is refused rather than rounded, and the message quotes the number as it was
        // written.
        QTest::newRow("volume a fraction") << slots(
            R"({"days": ["tue"], "start": "13:00", "end": "14:00", "playlist": "p", "volume": 50.5})")
                                           << QStringList{"Слот 2", "громкость", "50.5"};
        QTest::newRow("volume a word") << slots(
            R"({"days": ["tue"], "start": "13:00", "end": "14:00", "playlist": "p", "volume": "loud"})")
                                       << QStringList{"Слот 2", "громкость", "loud"};
        QTest::newRow("overlap on one day")
            << slots(R"({"days": ["mon"], "start": "11:00", "end": "13:00", "playlist": "p"})")
            << QStringList{"Слоты 1 и 2", "пересекаются", "пн 08:00–12:00", "пн 11:00–13:00"};
        // The slots share only Monday, and that is the day the message names. An "off" slot takes
        // part in overlaps like any other.
        QTest::newRow("overlap one inside the other")
            << slots(R"({"days": ["mon", "tue"], "start": "09:00", "end": "10:00", "off": true})")
            << QStringList{"Слоты 1 и 2", "пн 09:00–10:00"};
        // Friday's slot reaches Saturday 02:00 and meets the one that starts there at 01:00. The
        // numbers in the message follow the order of the list, not the order in time.
        QTest::newRow("overlap past midnight")
            << QByteArray(R"({"slots": [
                   {"days": ["sat"], "start": "01:00", "end": "05:00", "playlist": "p"},
                   {"days": ["fri"], "start": "22:00", "end": "02:00", "playlist": "q"}]})")
            << QStringList{"Слоты 1 и 2", "пт 22:00–02:00", "сб 01:00–05:00"};
        // The week is a circle: Sunday's slot runs to Monday 01:00 and meets the one from 00:30,
        // although Monday comes first in the week.
        QTest::newRow("overlap past sunday's midnight")
            << QByteArray(R"({"slots": [
                   {"days": ["mon"], "start": "00:30", "end": "02:00", "playlist": "p"},
                   {"days": ["sun"], "start": "23:00", "end": "01:00", "playlist": "q"}]})")
            << QStringList{"Слоты 1 и 2", "вс 23:00–01:00", "пн 00:30–02:00"};
        // Equal start and end mean a full 24 hours, not nothing. Sunday 09:00 to Monday 09:00
        // therefore meets the good slot between 08:00 and 09:00 on Monday.
        QTest::newRow("round the clock meets anything")
            << slots(R"({"days": ["sun"], "start": "09:00", "end": "09:00", "playlist": "q"})")
            << QStringList{"Слоты 1 и 2", "вс 09:00–09:00"};
        QTest::newRow("exception not an object")
            << exception("\"2027-01-01\"") << QStringList{"Исключение 1", "2027-01-01"};
        QTest::newRow("exception from after to")
            << exception(R"({"from": "2027-01-02", "to": "2027-01-01", "closed": true})")
            << QStringList{"Исключение 1", "from", "2027-01-02", "2027-01-01"};
        QTest::newRow("exception without to")
            << exception(R"({"from": "2027-01-02", "closed": true})")
            << QStringList{"Исключение 1", "to"};
        QTest::newRow("exception date that does not exist")
            << exception(R"({"from": "2026-02-30", "to": "2026-03-01", "closed": true})")
            << QStringList{"Исключение 1", "from", "2026-02-30"};
        QTest::newRow("exception date written the other way")
            << exception(R"({"from": "2026-12-31", "to": "01.01.2027", "closed": true})")
            << QStringList{"Исключение 1", "to", "01.01.2027"};
        QTest::newRow("exception neither closed nor slots")
            << exception(R"({"from": "2027-01-01", "to": "2027-01-01"})")
            << QStringList{"Исключение 1", "closed", "slots"};
        QTest::newRow("exception closed with slots")
            << exception(R"({"from": "2027-01-01", "to": "2027-01-01", "closed": true,
                             "slots": [{"start": "10:00", "end": "11:00", "playlist": "p"}]})")
            << QStringList{"Исключение 1", "closed", "slots"};
        QTest::newRow("exception's slot with a bad time")
            << exception(R"({"from": "2027-01-01", "to": "2027-01-01", "slots": [
                   {"start": "10:00", "end": "11:00", "playlist": "p"},
                   {"start": "10:00", "end": "1100", "playlist": "q"}]})")
            << QStringList{"Исключение 1, слот 2", "конца", "1100"};
        // Slots without days apply on each day of the exception. The night that starts on 1
        // January runs to 02:00 on the 2nd and there meets that day's 01:00 slot, so the message
        // names two different dates.
        QTest::newRow("exception's slots overlap")
            << exception(R"({"from": "2027-01-01", "to": "2027-01-03", "slots": [
                   {"start": "22:00", "end": "02:00", "playlist": "p"},
                   {"start": "01:00", "end": "03:00", "playlist": "q"}]})")
            << QStringList{"Исключение 1", "слоты 1 и 2", "2027-01-01 22:00–02:00",
                           "2027-01-02 01:00–03:00"};
        // Both dates count as part of an exception, so sharing the single day 1 January is already
        // an overlap.
        QTest::newRow("exceptions overlap")
            << exception(R"({"from": "2026-12-31", "to": "2027-01-01", "closed": true},
                           {"from": "2027-01-01", "to": "2027-01-07", "closed": true})")
            << QStringList{"Исключения 1 и 2", "2027-01-01"};
        // The first and third collide, so comparing only neighbours in the list would miss it. The
        // date expected is the first shared day, 5 January.
        QTest::newRow("exceptions overlap, another between them in the list")
            << exception(R"({"from": "2027-01-01", "to": "2027-01-10", "closed": true},
                           {"from": "2027-02-01", "to": "2027-02-01", "closed": true},
                           {"from": "2027-01-05", "to": "2027-01-06", "closed": true})")
            << QStringList{"Исключения 1 и 3", "2027-01-05"};
        // The date named is still the first shared day, the later of the two from dates, whichever
        // exception is listed first.
        QTest::newRow("exceptions overlap listed backwards")
            << exception(R"({"from": "2027-01-05", "to": "2027-01-09", "closed": true},
                           {"from": "2027-01-01", "to": "2027-01-06", "closed": true})")
            << QStringList{"Исключения 1 и 2", "2027-01-05"};
    }

    // A file that does not read gives no schedule at all, and says what is wrong and where.
    void readRefuses()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, words);

        const ReadResult read = fromJson(text);

        QVERIFY(!read.schedule);
        // Each fragment is looked for separately, so their order and the words around them are
        // free to change.
        for (const QString &word : words)
            QVERIFY2(read.error.contains(word),
                     qPrintable(word + QStringLiteral(" not in: ") + read.error));
    }

    // Texts close to a refusal that must still be read. They guard against a reader that is too
    // strict, as readRefuses guards against one that is too lax.
    void readAccepts_data()
    {
        QTest::addColumn<QByteArray>("text");

        QTest::newRow("empty object") << QByteArray("{}");
        // Each slot starts at the minute the one before ends, across midnight as well: Friday's
        // ends on Saturday at 02:00, and "24:00" on Saturday meets the 00:00 of Sunday. As ends
        // are excluded, none of them overlap.
        QTest::newRow("slots that touch") << QByteArray(R"({"slots": [
                   {"days": ["fri"], "start": "22:00", "end": "02:00", "playlist": "p"},
                   {"days": ["sat"], "start": "02:00", "end": "05:00", "playlist": "q"},
                   {"days": ["sat"], "start": "05:00", "end": "24:00", "playlist": "r"},
                   {"days": ["sun"], "start": "00:00", "end": "00:00", "off": true}]})");
        // The counterpart of the refused overlap in a three-day exception. With a single day the
        // first slot is cut at 24:00 and there is no second day on which 01:00–05:00 could meet
        // it.
        QTest::newRow("a one-day exception's night stops at its midnight")
            << QByteArray(R"({"exceptions": [{"from": "2027-01-07", "to": "2027-01-07", "slots": [
                   {"start": "22:00", "end": "02:00", "playlist": "p"},
                   {"start": "01:00", "end": "05:00", "playlist": "q"}]}]})");
        // The hours are the same, but the days differ, so the two never meet on any date in the
        // fortnight.
        QTest::newRow("an exception's slots on some of its days")
            << QByteArray(R"({"exceptions": [{"from": "2027-01-04", "to": "2027-01-17", "slots": [
                   {"days": ["mon"], "start": "10:00", "end": "12:00", "playlist": "p"},
                   {"days": ["tue"], "start": "10:00", "end": "12:00", "playlist": "q"}]}]})");
        // Other tools may keep their own keys in the file; the reader passes over them and does
        // not report an error.
        QTest::newRow("unknown keys left alone") << QByteArray(
            R"({"enabled": false, "note": "written by a deployment tool", "slots": []})");
    }

    void readAccepts()
    {
        QFETCH(QByteArray, text);

        const ReadResult read = fromJson(text);

        QVERIFY2(read.schedule, qPrintable(read.error));
        QVERIFY(read.error.isEmpty());
    }

    // What the reader makes of each field, and the writer gives the same file back.
    void roundTrip()
    {
        const ReadResult read = fromJson(kWeek);
        QVERIFY2(read.schedule, qPrintable(read.error));
        const Schedule &schedule = *read.schedule;
        QVERIFY(schedule.enabled);
        QCOMPARE(schedule.between, Between::Continue);
        QCOMPARE(schedule.slots.size(), 6);
        // Read from the right, the five set bits are Monday to Friday.
        QCOMPARE(schedule.slots[0].days, quint8(0b0011111));
        QCOMPARE(schedule.slots[0].start, QTime(8, 0));
        QCOMPARE(schedule.slots[0].end, QTime(12, 0));
        QCOMPARE(schedule.slots[0].playlist, QStringLiteral("morning"));
        QCOMPARE(schedule.slots[0].volume, 80);
        // This slot has no "volume" in the text, so 100 is the reader's default.
        QCOMPARE(schedule.slots[1].volume, 100);
        QVERIFY(schedule.slots[2].runsPastMidnight());
        QCOMPARE(schedule.slots[3].days, quint8(kSat | kSun));
        QVERIFY(schedule.slots[4].off);
        QVERIFY(schedule.slots[4].playlist.isEmpty());
        QCOMPARE(schedule.exceptions.size(), 3);
        QCOMPARE(schedule.exceptions[0].from, QDate(2026, 12, 31));
        QCOMPARE(schedule.exceptions[0].to, QDate(2027, 1, 1));
        QVERIFY(schedule.exceptions[0].closed);
        QCOMPARE(schedule.exceptions[1].slots.size(), 2);
        // No days in the text leaves the mask at zero. In an exception that means each of its
        // days, whereas a weekly slot without days is refused.
        QCOMPARE(schedule.exceptions[1].slots[1].days, quint8(0));

        const QByteArray written = toJson(schedule);
        const ReadResult again = fromJson(written);

        QVERIFY2(again.schedule, qPrintable(again.error + '\n' + written));
        QCOMPARE(*again.schedule, schedule);
        // The second writing must match the first byte for byte, so saving an unchanged schedule
        // again does not alter its text.
        QCOMPARE(toJson(*again.schedule), written);

        // The week above uses Continue, so the other value is checked separately, on a schedule
        // that is otherwise left at its defaults.
        Schedule quiet;
        quiet.between = Between::Off;
        const ReadResult empty = fromJson(toJson(quiet));
        QVERIFY(empty.schedule);
        QCOMPARE(*empty.schedule, quiet);
    }

    // The end "24:00" is the midnight that closes the day.
    void endOfDay()
    {
        const ReadResult read = fromJson(
            R"({"slots": [{"days": ["mon"], "start": "18:00", "end": "24:00", "off": true}]})");
        QVERIFY2(read.schedule, qPrintable(read.error));
        // QTime cannot hold 24:00, so the end is kept as 00:00. With a start of 18:00, an end that
        // is not later than the start is taken as lying on the next day.
        QCOMPARE(read.schedule->slots[0].end, QTime(0, 0));
        // The writer only has the stored time to go by, so "24:00" comes back as "00:00". Both
        // spellings mean the same midnight when read as an end.
        QVERIFY(toJson(*read.schedule).contains(R"("end": "00:00")"));
    }

    void overlapping_data()
    {
        QTest::addColumn<QList<Slot>>("slots");
        QTest::addColumn<Slot>("candidate");
        // Position in the list of a slot to leave out of the comparison, or -1 to compare with all
        // of them.
        QTest::addColumn<int>("ignore");
        QTest::addColumn<int>("expected"); // -1: none

        // The expected results are positions in this list: 0 is Monday and Tuesday morning, 1 is
        // Friday night, 2 is Sunday night.
        const QList<Slot> week{weekly(kMon | kTue, QTime(8, 0), QTime(12, 0)),
                               weekly(kFri, QTime(22, 0), QTime(2, 0)),
                               weekly(kSun, QTime(23, 0), QTime(1, 0))};
        QTest::newRow("touching the end")
            << week << weekly(kMon, QTime(12, 0), QTime(13, 0)) << -1 << -1;
        QTest::newRow("inside on one of its days")
            << week << weekly(kTue, QTime(9, 0), QTime(10, 0)) << -1 << 0;
        QTest::newRow("another day")
            << week << weekly(kSat | kFri, QTime(9, 0), QTime(10, 0)) << -1 << -1;
        // Friday's slot lasts until 02:00 on Saturday, so a candidate from 01:30 shares half an
        // hour with it without having a day in common.
        QTest::newRow("into friday's night")
            << week << weekly(kSat, QTime(1, 30), QTime(3, 0)) << -1 << 1;
        // Sunday's slot runs on to 01:00 on Monday, at the other end of the week. Monday's own
        // morning slot starts at 08:00 and is not touched.
        QTest::newRow("into sunday's night on monday")
            << week << weekly(kMon, QTime(0, 0), QTime(0, 30)) << -1 << 2;
        // The new hours 07:00–11:00 collide with the slot's own old hours, 08:00–12:00. Without
        // leaving it out, a slot could not be moved by less than its length.
        QTest::newRow("the slot being edited")
            << week << weekly(kMon | kTue, QTime(7, 0), QTime(11, 0)) << 0 << -1;
        // Only the slot at position 0 is left out; the candidate still meets Friday's night
        // between 00:00 and 02:00 on Saturday.
        QTest::newRow("edited, meeting another")
            << week << weekly(kSat, QTime(0, 0), QTime(3, 0)) << 0 << 1;
    }

    void overlapping()
    {
        QFETCH(QList<Slot>, slots);
        QFETCH(Slot, candidate);
        QFETCH(int, ignore);
        QFETCH(int, expected);

        const std::optional<int> hit = orvanta::schedule::overlapping(slots, candidate, ignore);

        // -1 stands for an empty result; it can never be a real position, so the two cannot be
        // confused.
        QCOMPARE(hit.value_or(-1), expected);
    }
};

// The tests need no window system, so the main function creates a QCoreApplication. The moc output
// is included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSchedule)
#include "tst_schedule.moc"

/*
 * Turns the stored schedule into rows for the week view, a list of exceptions and one line about
 * what is on now. Changes are made on a copy of the schedule and written through the file, after
 * which everything is drawn again from what the file holds. Playlist names are gathered from the
 * loaded list and the offline library, and must be collected before a redraw because titles are
 * looked up in them. A single timer wakes the model at the next change so that the line stays
 * current.
 */
#include "screens/schedule_model.h"

#include "api/api.h"
#include "core/detached.h"
#include "offline/offline_library.h"
#include "schedule/schedule_file.h"
#include "schedule/wall_clock.h"
#include "screens/schedule_texts.h"
#include "screens/screens_log.h"
#include "services/qml_services.h"

#include <QPointer>

#include <algorithm>

namespace orvanta {

namespace {

constexpr int kMinutesPerDay = 24 * 60;
// A boundary further ahead than a QTimer can wait is waited for in steps of a day.
constexpr qint64 kLongestWaitMs = 24LL * 60 * 60 * 1000;
constexpr qint64 kMissedBoundaryRetryMs = 1000;

const QString kSilence = QStringLiteral("Тишина");
const QString kNotDownloaded = QStringLiteral("Не скачан — без интернета не сыграет");

// The one pointer behind instance() and setInstance(). It does not own the model and is null until
// one is set.
ScheduleModel *&installed()
{
    static ScheduleModel *model = nullptr;
    return model;
}

// Seconds are dropped: 09:30:45 gives 570.
int minutesOf(const QTime &time)
{
    return time.hour() * 60 + time.minute();
}

// Monday comes first, matching QDate::dayOfWeek() less one.
const QString kDaysInline[] = {QStringLiteral("пн"), QStringLiteral("вт"), QStringLiteral("ср"),
                               QStringLiteral("чт"), QStringLiteral("пт"), QStringLiteral("сб"),
                               QStringLiteral("вс")};

} // namespace

// An empty playlist source falls back to the API request. The slot editor gets a callback rather
// than names, so it sees the names known at the time it asks.
ScheduleModel::ScheduleModel(schedule::ScheduleFile &file, schedule::WallClock &clock,
                             PlaylistSource playlists, QObject *parent)
    : QObject(parent)
    , m_file(file)
    , m_clock(clock)
    , m_source(playlists ? std::move(playlists) : PlaylistSource(&Api::playlists))
    , m_blocks(RecordListModel::of<ScheduleBlock>(this))
    , m_exceptions(RecordListModel::of<ScheduleExceptionEntry>(this))
    , m_playlists(RecordListModel::of<Playlist>(this))
    , m_slotEditor(new ScheduleSlotEditor(
          file, [this](const schedule::Slot &slot) { return titleOf(slot); }, this))
    , m_exceptionEditor(new ScheduleExceptionEditor(file, this))
{
    // Handed to QML by a call: owned here all the same.
    for (auto &day : m_dayBlocks) {
        day = RecordListModel::of<ScheduleBlock>(this);
        QJSEngine::setObjectOwnership(day, QJSEngine::CppOwnership);
    }
    m_boundary.setSingleShot(true);
    // The line changes at the boundary itself, not up to a twentieth of the wait later.
    m_boundary.setTimerType(Qt::PreciseTimer);
    connect(&m_boundary, &QTimer::timeout, this, &ScheduleModel::refreshNow);
    connect(&m_clock, &schedule::WallClock::jumped, this, &ScheduleModel::refreshNow);
    connect(&m_file, &schedule::ScheduleFile::changed, this, &ScheduleModel::redraw);
    connect(m_slotEditor, &ScheduleSlotEditor::saved, this, &ScheduleModel::redraw);
    connect(m_exceptionEditor, &ScheduleExceptionEditor::saved, this, &ScheduleModel::redraw);
    auto &library = OfflineLibrary::instance();
    connect(&library, &OfflineLibrary::savedPlaylistsChanged, this, [this] {
        collectNames();
        redraw();
    });
    collectNames();
    redraw();
}

ScheduleModel *ScheduleModel::instance()
{
    return installed();
}

void ScheduleModel::setInstance(ScheduleModel *model)
{
    installed() = model;
}

ScheduleModel *ScheduleModel::create(QQmlEngine *, QJSEngine *)
{
    return qml::shared(instance());
}

bool ScheduleModel::enabled() const
{
    return m_file.schedule().enabled;
}

// The current value is read from the file, not kept here, so the switch follows what the file
// holds after the write.
void ScheduleModel::setEnabled(bool on)
{
    if (on == enabled())
        return;
    schedule::Schedule changed = m_file.schedule();
    changed.enabled = on;
    write(changed);
}

QString ScheduleModel::error() const
{
    return m_file.error();
}

RecordListModel *ScheduleModel::blocksOn(int day) const
{
    return day >= 0 && day < 7 ? m_dayBlocks.at(static_cast<std::size_t>(day)) : nullptr;
}

// Silence is decided first, since an off slot needs no playlist. An id in neither the loaded nor
// the saved playlists gets the fallback title.
QString ScheduleModel::titleOf(const schedule::Slot &slot) const
{
    if (slot.off)
        return kSilence;
    return m_names.value(slot.playlist, QStringLiteral("Неизвестный плейлист"));
}

bool ScheduleModel::notDownloaded(const schedule::Slot &slot) const
{
    return !slot.off && !OfflineLibrary::hasPlaylist(slot.playlist);
}

void ScheduleModel::reloadPlaylists()
{
    runDetached(reloadPlaylistsTask(), lcScreens, "loading the schedule's playlists");
}

QCoro::Task<void> ScheduleModel::reloadPlaylistsTask()
{
    QPointer<ScheduleModel> self(this);
    QList<Playlist> loaded;
    bool failed = false;
    try {
        // The source is called inside the try, so an exception thrown while making the request is
        // handled like one from awaiting it.
        auto request = m_source();
        loaded = co_await std::move(request);
    } catch (const std::exception &error) {
        // The saved playlists still name and offer what they can.
        qCWarning(lcScreens) << "the playlists for the schedule did not load:" << error.what();
        failed = true;
    }
    if (!self)
        co_return;
    // After a failure the list from an earlier load stays in use, and the flag alone tells that
    // the latest attempt did not succeed.
    if (!failed)
        m_loaded = loaded;
    m_playlistsFailed = failed;
    collectNames();
    redraw();
}

// Loaded playlists win over saved ones with the same id: with 1 loaded and 1 and 2 saved, the
// choices are 1 under its loaded name, then 2. A playlist known only from the library carries just
// its id and name.
void ScheduleModel::collectNames()
{
    QList<Playlist> choices = m_loaded;
    QHash<QString, QString> names;
    for (const auto &playlist : std::as_const(m_loaded))
        names.insert(playlist.id, playlist.name);
    for (const auto &[id, saved] : *OfflineLibrary::savedPlaylists()) {
        if (names.contains(saved.id))
            continue;
        names.insert(saved.id, saved.name);
        Playlist playlist;
        playlist.id = saved.id;
        playlist.name = saved.name;
        choices.append(playlist);
    }
    m_names = std::move(names);
    m_playlists->replace(choices, [](const Playlist &playlist) { return playlist.id; });
    Q_EMIT playlistsChanged();
}

// Rebuilds the rows from the file's schedule and the names collected last. The row models apply
// just the differences, so calling this when little has changed is cheap for the views.
void ScheduleModel::redraw()
{
    const schedule::Schedule &current = m_file.schedule();
    QList<ScheduleBlock> blocks;
    for (int index = 0; index < current.slots.size(); ++index) {
        const schedule::Slot &slot = current.slots.at(index);
        ScheduleBlock block;
        block.title = titleOf(slot);
        block.timeText = schedule_text::timeRange(slot);
        block.off = slot.off;
        block.notDownloaded = notDownloaded(slot);
        block.slotIndex = index;
        const int start = minutesOf(slot.start);
        const int end = minutesOf(slot.end);
        for (int day = 0; day < 7; ++day) {
            // Bit 0 of the mask stands for day 0, and a slot yields a block for each day whose bit
            // is set.
            if (!(slot.days & (1u << day)))
                continue;
            block.day = day;
            block.start = start;
            block.end = slot.runsPastMidnight() ? kMinutesPerDay : end;
            blocks.append(block);
            // A slot from 22:00 to 02:00 on day 6 becomes 1320 to 1440 on day 6 and 0 to 120 on
            // day 0. One that ends exactly at midnight has an end of 0 and gets no second piece,
            // which would be empty.
            if (slot.runsPastMidnight() && end > 0) {
                ScheduleBlock after = block;
                after.day = (day + 1) % 7;
                after.start = 0;
                after.end = end;
                blocks.append(after);
            }
        }
    }
    std::sort(blocks.begin(), blocks.end(), [](const ScheduleBlock &a, const ScheduleBlock &b) {
        return std::pair(a.day, a.start) < std::pair(b.day, b.start);
    });
    // The gap is the free minutes since the previous block of the day, or since midnight for the
    // first: blocks 540 to 720 and 780 to 840 get 540 and 60. This relies on the sort above, and
    // overlapping blocks give 0.
    int lastDay = -1;
    int lastEnd = 0;
    for (auto &block : blocks) {
        if (block.day != lastDay)
            lastEnd = 0;
        block.gapBefore = std::max(0, block.start - lastEnd);
        lastDay = block.day;
        lastEnd = block.end;
    }
    // The start is part of the key because a nightly slot appears twice on one day: slot 0 from
    // 22:00 to 02:00 gives both 0/1/0 and 0/1/1320.
    const auto keyOf = [](const ScheduleBlock &block) {
        return QStringLiteral("%1/%2/%3").arg(block.slotIndex).arg(block.day).arg(block.start);
    };
    m_blocks->replace(blocks, keyOf);
    // The filtered lists keep the sorted order, and the gaps hold in them because they were
    // counted within a day.
    for (int day = 0; day < 7; ++day) {
        QList<ScheduleBlock> ofDay;
        std::copy_if(blocks.cbegin(), blocks.cend(), std::back_inserter(ofDay),
                     [day](const ScheduleBlock &block) { return block.day == day; });
        m_dayBlocks.at(static_cast<std::size_t>(day))->replace(ofDay, keyOf);
    }

    // Entries keep the order of the schedule's exceptions, so a row number here is the index that
    // removeException() expects.
    QList<ScheduleExceptionEntry> exceptions;
    for (const auto &exception : current.exceptions) {
        ScheduleExceptionEntry entry;
        entry.dates = schedule_text::datesText(exception.from, exception.to);
        entry.closed = exception.closed;
        for (const auto &slot : exception.slots) {
            QString text = schedule_text::describeSlot(slot, titleOf(slot));
            if (notDownloaded(slot))
                text += QStringLiteral(" · ") + kNotDownloaded;
            entry.slotTexts.append(text);
        }
        exceptions.append(entry);
    }
    m_exceptions->replace(exceptions,
                          [](const ScheduleExceptionEntry &entry) { return entry.dates; });
    Q_EMIT scheduleChanged();
    // The line depends on both the titles and the schedule, so it is worked out again even when
    // the time has not reached a boundary.
    refreshNow();
}

// Runs on the timer, on a clock jump and after each redraw. Stopping the timer first means that a
// disabled schedule, or one with no further change, leaves no wake-up pending.
void ScheduleModel::refreshNow()
{
    m_boundary.stop();
    QString line;
    const schedule::Schedule &current = m_file.schedule();
    if (current.enabled) {
        const schedule::Moment moment = schedule::momentAt(current, m_clock.zone(), m_clock.now());
        line = lineFor(moment);
        if (moment.until.isValid()) {
            // A change three days ahead waits 86400000 ms, finds the same line, and sets the timer
            // again. The cap also keeps the value within an int.
            qint64 wait = std::min(m_clock.now().msecsTo(moment.until), kLongestWaitMs);
            // A change that is already due was missed by the moment: look again shortly
            // rather than at once and again.
            if (wait <= 0)
                wait = kMissedBoundaryRetryMs;
            m_boundary.start(static_cast<int>(wait));
        }
    }
    if (line == m_nowLine)
        return;
    m_nowLine = line;
    Q_EMIT nowLineChanged();
}

// The cases go from the most specific: a silent slot, a playing slot, a closed period, then the
// next slot. Without a valid end the text leaves out the time.
QString ScheduleModel::lineFor(const schedule::Moment &moment) const
{
    const QDateTime now = m_clock.now();
    // The wall time of an instant; with its day when the same time comes sooner.
    const auto at = [&](const QDateTime &instant) {
        const QDateTime local = instant.toTimeZone(m_clock.zone());
        QString text = schedule_text::timeText(local.time());
        // On Monday at 10:00, a change on Tuesday at 09:00 is 23 hours away and shows the time
        // alone, while one at 10:00 is 24 hours away and gets "вт" in front.
        if (now.secsTo(instant) >= 24 * 60 * 60)
            text = kDaysInline[local.date().dayOfWeek() - 1] + u' ' + text;
        return text;
    };
    const bool ends = moment.until.isValid();
    if (moment.slot && moment.slot->off)
        return ends ? kSilence + QStringLiteral(" до ") + at(moment.until) : kSilence;
    if (moment.slot) {
        const QString playing = QStringLiteral("Сейчас: ") + titleOf(*moment.slot);
        return ends ? playing + QStringLiteral(" до ") + at(moment.until) : playing;
    }
    if (moment.closed)
        return ends ? QStringLiteral("Закрыто до ") + at(moment.until) : QStringLiteral("Закрыто");
    // Between slots, the end of the present moment is when the next one starts. With nothing ahead
    // the line is empty.
    if (moment.next && ends)
        return QStringLiteral("Дальше: ") + titleOf(*moment.next) + QStringLiteral(" в ")
               + at(moment.until);
    return {};
}

void ScheduleModel::addSlot()
{
    m_slotEditor->openNew();
}

void ScheduleModel::editSlot(int slot)
{
    // The -1 in place of an exception index selects the weekly slots.
    m_slotEditor->openSlot(-1, slot);
}

void ScheduleModel::addExceptionSlot(int exception)
{
    m_slotEditor->openNew(exception);
}

void ScheduleModel::editExceptionSlot(int exception, int slot)
{
    m_slotEditor->openSlot(exception, slot);
}

void ScheduleModel::addException()
{
    // Today is taken in the schedule clock's zone, which near midnight can differ from the
    // computer's own date.
    m_exceptionEditor->openNew(m_clock.now().toTimeZone(m_clock.zone()).date());
}

void ScheduleModel::removeException(int exception)
{
    schedule::Schedule changed = m_file.schedule();
    // An index outside the list, such as one from a row that has since gone, is ignored without
    // writing.
    if (exception < 0 || exception >= changed.exceptions.size())
        return;
    changed.exceptions.removeAt(exception);
    write(changed);
}

// Only passes the request on. The overridden state changes when setOverridden() is called.
void ScheduleModel::returnToSchedule()
{
    Q_EMIT returnRequested();
}

void ScheduleModel::setOverridden(bool overridden)
{
    if (overridden == m_overridden)
        return;
    m_overridden = overridden;
    Q_EMIT overriddenChanged();
}

void ScheduleModel::write(const schedule::Schedule &schedule)
{
    // An empty result clears the message of an earlier failed write.
    setMessage(schedule_text::save(m_file, schedule));
    // Whatever the file reports, the screen shows the schedule in force.
    redraw();
}

void ScheduleModel::setMessage(const QString &message)
{
    if (message == m_message)
        return;
    m_message = message;
    Q_EMIT messageChanged();
}

} // namespace orvanta

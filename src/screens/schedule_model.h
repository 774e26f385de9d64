#pragma once

#include "api/records.h"
#include "schedule/schedule.h"
#include "screens/record_list_model.h"
#include "screens/schedule_exception_editor.h"
#include "screens/schedule_slot_editor.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <functional>

class QQmlEngine;
class QJSEngine;

namespace orvanta {

namespace schedule {
class ScheduleFile;
class WallClock;
} // namespace schedule

// One block of the week view: a slot's stretch within one day (a slot past midnight gives two).
struct ScheduleBlock
{
    Q_GADGET
    Q_PROPERTY(int day MEMBER day CONSTANT)               // 0 = Monday ... 6 = Sunday
    Q_PROPERTY(int start MEMBER start CONSTANT)           // minutes from the day's 00:00
    Q_PROPERTY(int end MEMBER end CONSTANT)               // minutes, up to 1440
    Q_PROPERTY(int gapBefore MEMBER gapBefore CONSTANT)   // minutes since the day's block before
    Q_PROPERTY(QString title MEMBER title CONSTANT)       // the playlist's name, or "Тишина"
    Q_PROPERTY(QString timeText MEMBER timeText CONSTANT) // the slot's own "22:00–02:00"
    Q_PROPERTY(bool off MEMBER off CONSTANT)
    Q_PROPERTY(bool notDownloaded MEMBER notDownloaded CONSTANT)
    Q_PROPERTY(int slotIndex MEMBER slotIndex CONSTANT) // in the week's slots

public:
    int day = 0;
    int start = 0;
    int end = 0;
    int gapBefore = 0;
    QString title;
    QString timeText;
    bool off = false;
    bool notDownloaded = false;
    int slotIndex = -1;

    bool operator==(const ScheduleBlock &) const = default;
};

// One exception of the list under the week: its dates and its plan.
struct ScheduleExceptionEntry
{
    Q_GADGET
    Q_PROPERTY(QString dates MEMBER dates CONSTANT) // "31.12.2026 – 01.01.2027"
    Q_PROPERTY(bool closed MEMBER closed CONSTANT)
    // Its own slots, each "Пн 10:00–14:00, Утро" with the mark of a playlist not downloaded.
    Q_PROPERTY(QStringList slotTexts MEMBER slotTexts CONSTANT)

public:
    QString dates;
    bool closed = false;
    QStringList slotTexts;

    bool operator==(const ScheduleExceptionEntry &) const = default;
};

// The schedule screen, over the schedule's file and the wall clock: the switch, what plays now
// (or next) and until when, the week's slots as blocks, the exceptions, and the forms that
// change them. Every change is written to the file; a change of the file (from here or from
// outside) redraws everything. One object for the process, made at start-up.
class ScheduleModel : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(Schedule)
    QML_SINGLETON
    // "Играть по расписанию", kept in the file.
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY scheduleChanged)
    // "Сейчас: <playlist> до 12:00", "Тишина до 12:00", "Дальше: <playlist> в 08:00"; empty
    // while the schedule is off or has nothing ahead.
    Q_PROPERTY(QString nowLine READ nowLine NOTIFY nowLineChanged)
    // Why the file on disk is not the schedule shown (the last good one); empty when it is.
    Q_PROPERTY(QString error READ error NOTIFY scheduleChanged)
    // The person chose other music in the slot-time now in force: "Вернуться к расписанию".
    Q_PROPERTY(bool overridden READ overridden WRITE setOverridden NOTIFY overriddenChanged)
    Q_PROPERTY(orvanta::RecordListModel *blocks READ blocks CONSTANT)
    Q_PROPERTY(orvanta::RecordListModel *exceptions READ exceptions CONSTANT)
    // What a slot may play: the account's playlists (own and collections), else the saved ones.
    Q_PROPERTY(orvanta::RecordListModel *playlists READ playlists CONSTANT)
    Q_PROPERTY(bool playlistsFailed READ playlistsFailed NOTIFY playlistsChanged)
    Q_PROPERTY(orvanta::ScheduleSlotEditor *slotEditor READ slotEditor CONSTANT)
    Q_PROPERTY(orvanta::ScheduleExceptionEditor *exceptionEditor READ exceptionEditor CONSTANT)
    // Why the last change made here (the switch, a removal) was not written; empty otherwise.
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)

public:
    // Where the playlists' names and the choices come from (the service's list by default).
    using PlaylistSource = std::function<QCoro::Task<QList<Playlist>>()>;

    ScheduleModel(schedule::ScheduleFile &file, schedule::WallClock &clock,
                  PlaylistSource playlists = {}, QObject *parent = nullptr);

    // The process's schedule screen, installed by start-up; null before.
    static ScheduleModel *instance();
    static void setInstance(ScheduleModel *model);
    static ScheduleModel *create(QQmlEngine *, QJSEngine *);

    bool enabled() const;
    void setEnabled(bool on);
    QString nowLine() const { return m_nowLine; }
    QString error() const;
    bool overridden() const { return m_overridden; }
    RecordListModel *blocks() const { return m_blocks; }
    // The blocks of one day column (0 = Monday), in the order of their start.
    Q_INVOKABLE orvanta::RecordListModel *blocksOn(int day) const;
    RecordListModel *exceptions() const { return m_exceptions; }
    RecordListModel *playlists() const { return m_playlists; }
    bool playlistsFailed() const { return m_playlistsFailed; }
    ScheduleSlotEditor *slotEditor() const { return m_slotEditor; }
    ScheduleExceptionEditor *exceptionEditor() const { return m_exceptionEditor; }
    QString message() const { return m_message; }

    // The title a slot shows: its playlist's name, or "Тишина".
    QString titleOf(const schedule::Slot &slot) const;

    // Loads the names and the choices again (the screen does on showing).
    Q_INVOKABLE void reloadPlaylists();
    QCoro::Task<void> reloadPlaylistsTask();

    // The slot form: a new slot of the week, or the week's slot at `slot`.
    Q_INVOKABLE void addSlot();
    Q_INVOKABLE void editSlot(int slot);
    // The same within the exception at `exception`.
    Q_INVOKABLE void addExceptionSlot(int exception);
    Q_INVOKABLE void editExceptionSlot(int exception, int slot);
    Q_INVOKABLE void addException();
    Q_INVOKABLE void removeException(int exception);
    // "Вернуться к расписанию".
    Q_INVOKABLE void returnToSchedule();

public Q_SLOTS:
    void setOverridden(bool overridden);

Q_SIGNALS:
    void scheduleChanged();
    void nowLineChanged();
    void overriddenChanged();
    void playlistsChanged();
    void messageChanged();
    // The person asked to hand the music back to the schedule.
    void returnRequested();

private:
    void redraw();
    // What plays now, and the one timer at the next boundary.
    void refreshNow();
    QString lineFor(const schedule::Moment &moment) const;
    bool notDownloaded(const schedule::Slot &slot) const;
    void collectNames();
    void write(const schedule::Schedule &schedule);
    void setMessage(const QString &message);

    schedule::ScheduleFile &m_file;
    schedule::WallClock &m_clock;
    PlaylistSource m_source;
    QList<Playlist> m_loaded;        // the service's list, as last loaded
    QHash<QString, QString> m_names; // playlist id -> name
    RecordListModel *m_blocks;
    std::array<RecordListModel *, 7> m_dayBlocks{};
    RecordListModel *m_exceptions;
    RecordListModel *m_playlists;
    ScheduleSlotEditor *m_slotEditor;
    ScheduleExceptionEditor *m_exceptionEditor;
    QTimer m_boundary;
    QString m_nowLine;
    QString m_message;
    bool m_overridden = false;
    bool m_playlistsFailed = false;
};

} // namespace orvanta

#pragma once

#include "api/records.h"
#include "schedule/schedule.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace orvanta {

class OrvantaPlayer;

namespace schedule {
class ScheduleFile;
class WallClock;
} // namespace schedule

// What a schedule's boundary does to the music. The app's is the player
// (`ScheduleConductor::forPlayer`); tests record.
class ScheduleMusic : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    // The tracks a slot's playlist plays: the playlist itself, else its stored tracks, else
    // any stored music; empty when there is nothing to play.
    virtual QCoro::Task<QList<Track>> tracksOf(QString playlistId) = 0;
    // Moves to `tracks` from their first without a cut (plays when nothing plays).
    virtual QCoro::Task<void> changeTo(QList<Track> tracks) = 0;
    // Fades out and pauses.
    virtual QCoro::Task<void> fadeOut() = 0;
    // The share of the person's volume the music plays at; glides when music plays.
    virtual void setLevel(double level) = 0;
    virtual bool playing() const = 0;
    // Grows with every new queue, whoever set it.
    virtual int queueGeneration() const = 0;

Q_SIGNALS:
    void queueChanged();
    void playingChanged(bool playing);
};

// Carries the schedule out: at every boundary the music moves to what the new stretch asks for
// (a playlist at its volume, silence, or whatever played before), worked out from the wall clock
// each time, so a late boundary never delays the next one and a boundary missed while the
// machine slept is applied as soon as it wakes. Each stretch is applied once; music the person
// picks during a stretch plays until the next boundary.
class ScheduleConductor : public QObject
{
    Q_OBJECT

public:
    static std::unique_ptr<ScheduleMusic> forPlayer(OrvantaPlayer &player);

    ScheduleConductor(schedule::ScheduleFile &file, schedule::WallClock &clock,
                      std::unique_ptr<ScheduleMusic> music, QObject *parent = nullptr);
    ~ScheduleConductor() override;

    // Works out what plays now and applies it; from then on follows the clock and the file.
    void start();
    // Whether the schedule is on: it then decides what plays, from the start on (music left
    // from the last run does not start by itself).
    bool enabled() const;

    const schedule::Moment &moment() const { return m_moment; }
    // The person picked other music during the stretch in force.
    bool overridden() const { return m_overridden; }
    // Applies the stretch in force again, over the person's choice (and after a sign-in).
    void returnToSchedule();

    static constexpr std::chrono::milliseconds kLevelGlide{10000};
    static constexpr std::chrono::milliseconds kSilenceFade{5000};

Q_SIGNALS:
    void momentChanged();
    void overriddenChanged(bool overridden);
    // Nothing could be played for a slot (no connection and nothing stored).
    void nothingToPlay(const QString &text);

private:
    void evaluate();
    QCoro::Task<void> apply(schedule::Moment moment, int generation);
    void setOverridden(bool overridden);
    // The person acted on the music during a stretch the schedule had applied.
    void personActed();

    schedule::ScheduleFile &m_file;
    schedule::WallClock &m_clock;
    std::unique_ptr<ScheduleMusic> m_music;
    schedule::Moment m_moment;
    bool m_started = false;
    QString m_appliedKey;      // the stretch applied last; empty while the schedule is off
    int m_applyGeneration = 0; // a newer boundary supersedes an apply still under way
    bool m_applying = false;
    std::optional<int> m_ownQueue; // the queue generation the schedule set
    bool m_silenced = false;       // the stretch in force asked for silence
    bool m_overridden = false;
};

} // namespace orvanta

#pragma once

#include "api/transition_plan.h"
#include "audio/playback_engine.h"
#include "player/player_types.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orvanta {

// The server-planned blends between consecutive queue items. It follows the primary engine's
// position, asks the service for a plan in a track's last seconds, opens the incoming item on the
// secondary engine (which it owns) ahead of the planned start, runs the volume curve and hands
// the incoming item over to the primary. Between blends the secondary is stopped and silent.
// The player owns the queue, the controls and the primary; it tells the conductor what it plays
// (`setQueue`, `setVolume`) and ends a blend when the listener acts (`end`). The same blend
// carries the music into another queue (`changeQueue`).
class BlendConductor : public QObject
{
    Q_OBJECT

public:
    // `primary` outlives the conductor.
    BlendConductor(audio::PlaybackEngine &primary, std::unique_ptr<audio::PlaybackEngine> secondary,
                   QObject *parent = nullptr);
    ~BlendConductor() override;

    // The queue the primary has been given; a plan is made for one queue.
    void setQueue(QList<QueueItem> queue);
    // The volume the music plays at: the level the curve leads to and the primary gets back.
    void setVolume(double volume);

    // A move of the music into item `startIndex` of another queue.
    struct QueueChange
    {
        QList<QueueItem> queue;
        int startIndex = 0;
        QList<audio::AudioSource> sources; // the primary's, one per item
        audio::AudioSource incoming;       // the first item again, for the secondary
        std::chrono::milliseconds planWindow{0};
        std::chrono::milliseconds fade{0};
        // Called when the primary takes the new queue, just before it loads it.
        std::function<void()> adopt;
    };
    enum class ChangeOutcome {
        Changed,    // the primary plays the new queue
        NotPlaying, // nothing played: the caller sets the queue itself
        Dropped,    // replaced by a later change, ended by the listener, or failed
    };
    // Blends from what the primary plays into the new queue's first item: along the service's
    // plan when it starts within `planWindow`, else along an equal-power fade of `fade` from
    // now; then the primary takes the new queue over at the secondary's position. A blend that
    // sounds already is let finish first; one that does not yet, and a change still waiting,
    // are dropped.
    QCoro::Task<ChangeOutcome> changeQueue(QueueChange change);
    // Ends a running or planned blend: the secondary stops, the primary gets its volume back.
    // `resume`: whether the primary plays on when the blend had paused it for the hand-over.
    QCoro::Task<void> end(bool resume);

    bool blending() const { return m_blending; }
    // The incoming track sounds (a curve or its hand-over is under way): the primary's volume
    // is the curve's.
    bool sounding() const { return m_sounding; }
    bool changing() const { return m_changing; }
    // The primary is paused only to prepare the hand-over; listeners still see music playing.
    bool holdingPlay() const { return m_holdingPlay; }

Q_SIGNALS:
    // A blend or a change has ended, whichever way.
    void blendFinished();

private:
    // A plan made for item `outgoing` of the queue of `queueGeneration`, due at `startAt` of it.
    struct BlendRequest
    {
        int outgoing = 0;
        int incoming = 0;
        int queueGeneration = 0;
        std::chrono::milliseconds startAt{0};
        QString currentTrackId;
        QString address; // the incoming item's stream
        TransitionPlan plan;
        QString mode;
        const QueueChange *change = nullptr; // a move into another queue
    };
    enum class BlendOutcome { HandedOver, NotStarted, Failed, Ended };

    void maybeBlend(std::chrono::milliseconds position);
    QCoro::Task<void> requestPlan(int outgoing, int incoming, QString currentTrackId,
                                  QString nextTrackId, QString incomingAddress, QString mode);
    // A plan made for item `outgoing` of queue `generation` still fits what plays: the same
    // queue and item, playing, and not sought back before `earliest`.
    bool planFits(int outgoing, int generation, std::chrono::milliseconds earliest) const;
    // Forgets a plan that no longer fits, so the track is asked about again in its last seconds.
    void dropPlan(const QString &trackId);
    // Claims the conductor for a blend between consecutive items and runs it.
    QCoro::Task<void> runBlend(BlendRequest request);
    // Opens the incoming track on the secondary, starts it when the outgoing one reaches the
    // planned moment, runs the curve and hands over; blend `generation` has been claimed.
    QCoro::Task<BlendOutcome> blend(BlendRequest request, int generation);
    // The end of a claimed blend: the conductor is free again.
    void finishBlend();
    // Waits, with the incoming track ready, until the primary reaches the planned start; false
    // when the plan no longer fits or the blend was ended meanwhile.
    QCoro::Task<bool> untilPlannedStart(BlendRequest request, int blendGeneration);
    // Moves the primary to the incoming item at the secondary's position (into the new queue
    // for a change); returns that position.
    QCoro::Task<std::chrono::milliseconds> handOverTo(int incoming, double speed, int generation,
                                                      const QueueChange *change);

    audio::PlaybackEngine &m_primary;
    std::unique_ptr<audio::PlaybackEngine> m_secondary;
    QList<QueueItem> m_queue;
    int m_queueGeneration = 0; // counts setQueue calls; a plan is for one queue
    double m_volume = 1.0;
    bool m_blending = false;
    bool m_sounding = false;
    bool m_changing = false;
    int m_changeCalls = 0; // a later change replaces an earlier one
    // Tells a blend that was ended and replaced apart from the one now running.
    int m_blendGeneration = 0;
    std::optional<QString> m_plannedFor;
    std::unique_ptr<QTimer> m_blendTimer;
    bool m_holdingPlay = false;
};

} // namespace orvanta

#pragma once

#include "player/resume_state.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace orvanta {

class OrvantaPlayer;

// Keeps the player's state on disk while something is queued, and brings it back at start: the
// queue, the current entry, the position, the modes and the volume. Saved at every change of
// entry or mode and every few seconds while playing; nothing runs while nothing plays.
class PlaybackResume : public QObject
{
    Q_OBJECT

public:
    PlaybackResume(OrvantaPlayer &player, QString path, QObject *parent = nullptr);

    // Reads the saved state and puts it into the player. With `play` set and the state saying it
    // was playing, the music starts by itself a little before where it was, fading in; otherwise
    // it waits, paused, for a press. False when there was nothing (readable) to restore.
    QCoro::Task<bool> restore(bool play);

    // Whether the service says the saved session has ended (false when it cannot tell).
    using SessionCheck = std::function<QCoro::Task<bool>()>;
    // The start's restore: the session is checked first (for at most kSessionWait, so an
    // unreachable service does not hold stored music back); an ended session restores nothing,
    // and one found ended after the music started stops it again.
    QCoro::Task<void> resumeAtStart(bool play, SessionCheck sessionEnded);
    static constexpr std::chrono::milliseconds kSessionWait{3000};

    // What would be saved now; empty queue when nothing is queued.
    ResumeState snapshot() const;
    void saveNow();

    static constexpr std::chrono::milliseconds kSaveInterval{2000};
    static constexpr std::chrono::milliseconds kRewind{3000};
    static constexpr std::chrono::milliseconds kFadeIn{2000};

Q_SIGNALS:
    // The session check of the start has answered (m_sessionEnded holds the answer).
    void sessionAnswered();

private:
    QCoro::Task<void> checkSession(SessionCheck sessionEnded);

    void scheduleSave();
    void followPlaying(bool playing);
    QCoro::Task<void> fadeIn(double volume);

    OrvantaPlayer &m_player;
    QString m_path;
    QTimer m_soon;     // coalesces a burst of changes into one write
    QTimer m_periodic; // the position while playing
    bool m_restoring = false;
    // What the status last said of the entry and the modes; a change of these alone is saved.
    struct Modes
    {
        std::optional<int> index;
        bool playing = false;
        bool shuffle = false;
        bool repeatOne = false;
        bool operator==(const Modes &) const = default;
    };
    Modes m_modes;
    std::optional<bool> m_sessionEnded; // the start's session check, once it has answered
    // The volume the person chose; the player's own is lower while the start fades in.
    std::optional<double> m_fadingTo;
};

} // namespace orvanta

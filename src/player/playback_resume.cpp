/*
 * Writes the player's state to a file as it changes and rebuilds the player from that file at
 * start. Player signals arm a zero-length timer, and a second timer runs during playback; both end
 * in saveNow, which stores a snapshot or removes the file when the queue is empty. While restore
 * refills the player, m_restoring holds saves back so that half-restored states never reach the
 * disk. At start a session check runs beside the restore and can prevent it or clear the player
 * afterwards.
 */
#include "player/playback_resume.h"

#include "core/detached.h"
#include "player/player.h"
#include "player/player_log.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QPointer>

namespace orvanta {

using namespace std::chrono_literals;

namespace {

// The queue keeps what the views show; the catalogue record comes back from it whole.
Track trackOf(const QueueItem &item)
{
    Track track;
    track.id = item.trackId;
    track.title = item.title;
    track.artist = item.artist;
    track.coverUrl = item.coverUrl;
    track.duration = item.duration;
    // Undoes QueueItem::fromTrack, which puts this label in the album field when a track has no
    // genre; copying it back would invent one.
    if (item.album != QLatin1String("Orvanta"))
        track.genre = item.album;
    return track;
}

} // namespace

PlaybackResume::PlaybackResume(OrvantaPlayer &player, QString path, QObject *parent)
    : QObject(parent)
    , m_player(player)
    , m_path(std::move(path))
{
    m_soon.setSingleShot(true);
    // Fires on the next pass of the event loop, so signals emitted together lead to a single
    // write.
    m_soon.setInterval(0);
    connect(&m_soon, &QTimer::timeout, this, &PlaybackResume::saveNow);
    m_periodic.setInterval(kSaveInterval);
    connect(&m_periodic, &QTimer::timeout, this, &PlaybackResume::saveNow);

    connect(&player, &OrvantaPlayer::queueChanged, this, &PlaybackResume::scheduleSave);
    connect(&player, &OrvantaPlayer::currentItemChanged, this, &PlaybackResume::scheduleSave);
    connect(&player, &OrvantaPlayer::volumeChanged, this, &PlaybackResume::scheduleSave);
    // Shuffle, repeat and the entry's index arrive with the status; the position is left to
    // the periodic save, so a status change that only moves the position writes nothing.
    connect(&player, &OrvantaPlayer::statusChanged, this, [this] {
        const auto &status = m_player.status();
        const Modes now{status.queueIndex, status.playing, m_player.shuffleEnabled(),
                        m_player.repeatOne()};
        if (now == m_modes)
            return;
        m_modes = now;
        scheduleSave();
    });
    connect(&player, &OrvantaPlayer::playingChanged, this, &PlaybackResume::followPlaying);
}

void PlaybackResume::followPlaying(bool playing)
{
    // A timer already running is left alone, since starting it again would push the next save
    // back.
    if (playing && !m_periodic.isActive())
        m_periodic.start();
    else if (!playing)
        m_periodic.stop();
    // Pausing ends the periodic saves, so this one records where the music stopped.
    scheduleSave();
}

void PlaybackResume::scheduleSave()
{
    if (!m_restoring)
        m_soon.start();
}

ResumeState PlaybackResume::snapshot() const
{
    ResumeState state;
    for (const auto &item : m_player.queue())
        state.queue.append(trackOf(item));
    state.index = m_player.status().queueIndex.value_or(0);
    state.position = m_player.position();
    state.playing = m_player.status().playing;
    state.shuffle = m_player.shuffleEnabled();
    state.repeatOne = m_player.repeatOne();
    // During the fade the player's own volume is only a step on the way up; saving it would make
    // the next start too quiet.
    state.volume = m_fadingTo.value_or(m_player.volume());
    return state;
}

void PlaybackResume::saveNow()
{
    // Checked here as well because the periodic timer, or a save armed before the restore began,
    // gets here without scheduleSave.
    if (m_restoring)
        return;
    const auto state = snapshot();
    // Nothing queued (a sign-out empties the queue): nothing for the next start to pick up.
    if (state.queue.isEmpty()) {
        ResumeState::remove(m_path);
        return;
    }
    if (!ResumeState::save(state, m_path))
        qCWarning(lcPlayer) << "the playback state could not be saved";
}

// The order matters: the volume drops before anything can sound, and the queue is loaded before
// shuffle and seek, because setShuffle shuffles only loaded sources and the seek applies to the
// current entry.
QCoro::Task<bool> PlaybackResume::restore(bool play)
{
    QString why;
    const auto saved = ResumeState::load(m_path, &why);
    if (!saved) {
        if (!why.isEmpty())
            qCWarning(lcPlayer) << "the saved playback state is ignored:" << why;
        co_return false;
    }
    QPointer<PlaybackResume> self(this);
    const bool start = play && saved->playing;
    m_restoring = true;
    co_await m_player.setVolume(start ? 0.0 : saved->volume);
    co_await m_player.setQueue(saved->queue, saved->index);
    if (!self)
        co_return false;
    co_await m_player.setShuffle(saved->shuffle);
    co_await m_player.setRepeatOne(saved->repeatOne);
    // A saved 10000 ms resumes at 7000 ms; 1200 ms would give -1800 and is raised to 0.
    co_await m_player.seek(std::max(saved->position - kRewind, 0ms));
    m_restoring = false;
    if (start) {
        // Set before the next suspension, so no save can run between lifting m_restoring and this
        // line and store the silent start volume.
        m_fadingTo = saved->volume;
        co_await m_player.play();
        if (self)
            co_await fadeIn(saved->volume);
    }
    // The changes made during the restore were not saved, so the result is written once here.
    if (self)
        saveNow();
    co_return true;
}

QCoro::Task<void> PlaybackResume::resumeAtStart(bool play, SessionCheck sessionEnded)
{
    QPointer<PlaybackResume> self(this);
    runDetached(checkSession(std::move(sessionEnded)), lcPlayer, "session check before resuming");
    // The check may have answered before its first suspension; waiting then would miss the signal
    // and cost the full kSessionWait.
    if (!m_sessionEnded)
        co_await qCoro(this, &PlaybackResume::sessionAnswered, kSessionWait);
    // No answer in time counts as not ended, so the restore goes ahead.
    if (!self || m_sessionEnded.value_or(false))
        co_return;
    if (!co_await restore(play) || !self)
        co_return;
    // The answer may still be on its way (the service was slow); it decides what plays on.
    if (!m_sessionEnded)
        co_await qCoro(this, &PlaybackResume::sessionAnswered);
    if (self && m_sessionEnded.value_or(false)) {
        qCInfo(lcPlayer) << "the saved session has ended; the resumed music stops";
        // Emptying the queue also triggers a save, which removes the stored state.
        co_await m_player.clear();
    }
}

QCoro::Task<void> PlaybackResume::checkSession(SessionCheck sessionEnded)
{
    QPointer<PlaybackResume> self(this);
    bool ended = false;
    try {
        ended = co_await sessionEnded();
    } catch (const std::exception &) {
        ended = false; // offline or failing: not known to have ended
    }
    if (!self)
        co_return;
    // Stored before the signal, because resumeAtStart reads it as soon as it wakes.
    m_sessionEnded = ended;
    Q_EMIT sessionAnswered();
}

QCoro::Task<void> PlaybackResume::fadeIn(double volume)
{
    QPointer<PlaybackResume> self(this);
    constexpr int kSteps = 40;
    // setVolume stores the number unchanged, so an exact comparison with the last value set
    // reveals a change made elsewhere.
    double set = m_player.volume();
    for (int step = 1; step <= kSteps; ++step) {
        // 2000 ms over 40 steps gives 50 ms each.
        co_await QCoro::sleepFor(kFadeIn / kSteps);
        if (!self)
            co_return;
        // The person moved the volume meanwhile: theirs wins.
        if (m_player.volume() != set)
            break;
        const double fraction = static_cast<double>(step) / kSteps;
        // Squaring makes the rise gentle at first: for a volume of 0.8, step 20 gives 0.8 * 0.5 *
        // 0.5 = 0.2 and step 40 the full 0.8.
        set = volume * fraction * fraction;
        co_await m_player.setVolume(set);
        if (!self)
            co_return;
    }
    // Reached both at full volume and after a manual change; from here snapshot reads the player's
    // own volume again.
    m_fadingTo.reset();
    scheduleSave();
}

} // namespace orvanta

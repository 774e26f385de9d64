#pragma once

#include "api/records.h"
#include "audio/playback_engine.h"
#include "player/blend_conductor.h"
#include "player/player_types.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>
#include <QVariantList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orvanta {

// The one object that plays music: the queue, the controls, the published status and the
// recovery from items that fail or stall. The primary engine plays the queue; the blends between
// consecutive items are a `BlendConductor`'s, which owns the secondary engine.
class OrvantaPlayer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList queue READ queueForQml NOTIFY queueChanged)
    Q_PROPERTY(bool hasCurrentItem READ hasCurrentItem NOTIFY currentItemChanged)
    Q_PROPERTY(orvanta::QueueItem currentItem READ currentItemForQml NOTIFY currentItemChanged)
    Q_PROPERTY(orvanta::PlayerStatus status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool shuffleEnabled READ shuffleEnabled NOTIFY statusChanged)
    Q_PROPERTY(bool repeatOne READ repeatOne NOTIFY statusChanged)
    Q_PROPERTY(double volume READ volume NOTIFY volumeChanged)
    Q_PROPERTY(int positionMs READ positionMs NOTIFY positionMsChanged)

public:
    // Where stored tracks come from; wired to the offline library at start-up.
    struct OfflineSources
    {
        std::function<bool(const QString &trackId)> has;
        std::function<std::shared_ptr<audio::ByteRangeSource>(const QString &trackId)> open;
    };

    OrvantaPlayer(std::unique_ptr<audio::PlaybackEngine> primary,
                  std::unique_ptr<audio::PlaybackEngine> secondary, OfflineSources offline,
                  QObject *parent = nullptr);
    ~OrvantaPlayer() override;

    QCoro::Task<void> setQueue(QList<Track> tracks, int startIndex = 0);
    QCoro::Task<void> play();
    QCoro::Task<void> pause();
    QCoro::Task<void> stop();
    // Stops and empties the queue: nothing is current, nothing is left to play (a sign-out).
    QCoro::Task<void> clear();
    QCoro::Task<void> seek(std::chrono::milliseconds position);
    QCoro::Task<void> skipToNext();
    QCoro::Task<void> skipToPrevious();
    QCoro::Task<void> skipToQueueItem(int index);
    QCoro::Task<void> setShuffle(bool on);
    QCoro::Task<void> setRepeatOne(bool one);
    QCoro::Task<void> setVolume(double volume);

    // Moves the music to a new queue without a cut or a silence: while music plays, along a blend
    // from the playing track into item `startIndex` (see `ChangeStyle`), after which the new
    // queue plays as after setQueue and play; while nothing plays, the new queue simply starts.
    // A later change replaces one still under way. The playing track is never started again:
    // when it is the new queue's first item, the blend goes into the item after it.
    QCoro::Task<void> changeTo(QList<Track> tracks, int startIndex = 0, ChangeStyle style = {});
    // Fades the music out over `fade` and pauses; the next play is at the listener's volume
    // again. The listener's own play or pause meanwhile ends the fade at once.
    QCoro::Task<void> fadeOutAndPause(std::chrono::milliseconds fade);
    // The share (0..1) of the listener's volume the music plays at, reached by a glide over
    // `glide`; the listener's volume itself stays as it is.
    void setLevel(double level, std::chrono::milliseconds glide);
    double level() const { return m_level; }
    // Grows with every new queue (setQueue, clear, a change's hand-over).
    int queueGeneration() const { return m_queueGeneration; }

    const QList<QueueItem> &queue() const { return m_queue; }
    const std::optional<QueueItem> &currentItem() const { return m_currentItem; }
    const PlayerStatus &status() const { return m_status; }
    bool shuffleEnabled() const { return m_primary->shuffleModeEnabled(); }
    bool repeatOne() const { return m_primary->loopMode() == audio::LoopMode::One; }
    double volume() const { return m_volume; }
    std::chrono::milliseconds position() const { return m_primary->position(); }
    bool blending() const { return m_blends->blending(); }
    int positionMs() const { return static_cast<int>(m_primary->position().count()); }

    // For views: start an operation without waiting for it.
    Q_INVOKABLE void togglePlayPause();
    Q_INVOKABLE void next();
    Q_INVOKABLE void previous();
    Q_INVOKABLE void seekTo(int positionMs);
    Q_INVOKABLE void jumpTo(int index);
    Q_INVOKABLE void changeVolume(double volume);
    Q_INVOKABLE void changeShuffle(bool on);
    Q_INVOKABLE void changeRepeatOne(bool one);

    QVariantList queueForQml() const;
    bool hasCurrentItem() const { return m_currentItem.has_value(); }
    QueueItem currentItemForQml() const { return m_currentItem.value_or(QueueItem{}); }

Q_SIGNALS:
    void queueChanged();
    void currentItemChanged();
    void statusChanged();
    void volumeChanged();
    // The primary's playing flag, only when it changes.
    void playingChanged(bool playing);
    // The primary's position updates.
    void positionChanged(std::chrono::milliseconds position);
    // A transient message for the listener (an item skipped because it cannot be played).
    void notice(const QString &text);
    void positionMsChanged();

private:
    struct QueueSources
    {
        QList<audio::AudioSource> sources;
        QList<bool> stored; // per item: plays from a stored file
    };
    // Sets the queue and loads the primary with it (a change under way is the caller's).
    QCoro::Task<void> loadQueue(QList<Track> tracks, int startIndex);
    // The primary's sources for `tracks`: stored files where there are, streams elsewhere.
    QCoro::Task<QueueSources> sourcesFor(QList<Track> tracks);
    // What the engines play at: the listener's volume times the level and the fade-out.
    double gain() const { return m_volume * m_level * m_fadeOut; }
    void applyGain();
    void glideStep();
    // The listener acted: a fade-out under way ends and the volume is theirs again.
    void endFadeOut();
    // The playing flag listeners see: the engine's, or yes while the hand-over rests the primary.
    void announcePlaying();
    void onPrimaryEvent(const audio::PlaybackEvent &event);
    void onPrimaryIndex(std::optional<int> index);
    void onPrimaryState(audio::ProcessingState state);
    // An item that failed while the listener wanted music: move on after a moment.
    void scheduleSkip();
    void skipUnplayable();
    // The listener has acted: a pending skip and the count of failures in a row are forgotten.
    void forgetFailures();
    // The next item in play order that plays from a stored file, if any.
    std::optional<int> nextStoredIndex() const;
    void publishStatus(PlayerStatus status);
    void publishCurrentItem(std::optional<QueueItem> item);

    std::unique_ptr<audio::PlaybackEngine> m_primary;
    // Follows the primary: destroyed before it.
    std::unique_ptr<BlendConductor> m_blends;
    OfflineSources m_offline;

    double m_volume = 1.0;
    double m_level = 1.0;
    double m_fadeOut = 1.0; // 1 unless a fade-out is under way
    int m_fadeOutCalls = 0; // tells a fade-out ended by the listener
    // The level's glide: from, to, over, since; the timer runs only while it glides.
    double m_levelFrom = 1.0;
    double m_levelTo = 1.0;
    std::chrono::milliseconds m_levelGlide{0};
    QElapsedTimer m_levelSince;
    QTimer m_glideTimer;
    int m_queueGeneration = 0;
    int m_changeCalls = 0;     // tells a change replaced by a later one
    QList<bool> m_storedItems; // per queue item: plays from a stored file
    QTimer m_skipTimer;
    // Fires when the primary's position has stood still too long while music is wanted.
    QTimer m_stallTimer;
    void watchForStalls();
    void onStalled();
    int m_failuresInRow = 0;
    static constexpr std::chrono::milliseconds kShownPositionStep{250};
    qint64 m_shownPositionStep = -1; // positionMs was last announced in this step

    PlayerStatus m_status;
    QList<QueueItem> m_queue;
    std::optional<QueueItem> m_currentItem;
    bool m_lastPlaying = false;
    audio::ProcessingState m_lastState = audio::ProcessingState::Idle;
};

// The process-wide player; null until start-up installs it (tests install one on fakes).
OrvantaPlayer *player();
void setPlayer(OrvantaPlayer *instance);

} // namespace orvanta

#pragma once

#include "api/records.h"
#include "audio/playback_engine.h"
#include "player/blend_conductor.h"
#include "player/player_types.h"

#include <QCoroTask>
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

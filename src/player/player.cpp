#include "player/player.h"

#include "core/detached.h"
#include "player/keep_awake.h"
#include "player/player_log.h"
#include "player/stream_headers.h"

#include <QCoroTimer>
#include <QPointer>

#include <algorithm>

namespace orvanta {

using namespace std::chrono_literals;
using audio::LoopMode;
using audio::PlaybackEngine;
using audio::ProcessingState;
using std::chrono::milliseconds;

namespace {

constexpr milliseconds kRestartThreshold = 3000ms;
// An item that cannot be played is skipped after this pause, so the error is seen first; after
// this many items in a row failed (the network is down) only stored items are tried.
constexpr milliseconds kSkipDelay = 1500ms;
constexpr int kFailuresBeforeGivingUp = 3;
// Playing with the position standing still this long, the primary is made to recover; while it
// shows buffering the network source's own resume gets longer first.
constexpr milliseconds kStallLimit = 4s;
constexpr milliseconds kBufferingStallLimit = 20s;
// The steps of the level's glide and of a fade-out: small enough that none is heard as a step.
constexpr milliseconds kGlideStep = 40ms;

PlayerStatus::Phase phaseOf(ProcessingState state)
{
    switch (state) {
    case ProcessingState::Idle: return PlayerStatus::Phase::Idle;
    case ProcessingState::Loading: return PlayerStatus::Phase::Loading;
    case ProcessingState::Buffering: return PlayerStatus::Phase::Buffering;
    case ProcessingState::Ready: return PlayerStatus::Phase::Ready;
    case ProcessingState::Completed: return PlayerStatus::Phase::Completed;
    }
    return PlayerStatus::Phase::Idle;
}

QList<QueueItem> itemsOf(const QList<Track> &tracks)
{
    QList<QueueItem> items;
    items.reserve(tracks.size());
    for (const auto &track : tracks)
        items.append(QueueItem::fromTrack(track));
    return items;
}

} // namespace

QueueItem QueueItem::fromTrack(const Track &track)
{
    QueueItem item;
    item.id = track.streamUrl;
    item.title = track.title;
    item.album = track.genre.value_or(QStringLiteral("Orvanta"));
    item.artist = track.artist;
    item.duration = track.duration;
    item.coverUrl = track.coverUrl;
    item.trackId = track.id;
    return item;
}

OrvantaPlayer::OrvantaPlayer(std::unique_ptr<PlaybackEngine> primary,
                             std::unique_ptr<PlaybackEngine> secondary, OfflineSources offline,
                             QObject *parent)
    : QObject(parent)
    , m_primary(std::move(primary))
    , m_offline(std::move(offline))
{
    connect(m_primary.get(), &PlaybackEngine::playbackEvent, this, &OrvantaPlayer::onPrimaryEvent);
    connect(m_primary.get(), &PlaybackEngine::currentIndexChanged, this,
            &OrvantaPlayer::onPrimaryIndex);
    connect(m_primary.get(), &PlaybackEngine::processingStateChanged, this,
            &OrvantaPlayer::onPrimaryState);
    connect(m_primary.get(), &PlaybackEngine::playingChanged, this,
            &OrvantaPlayer::announcePlaying);
    connect(m_primary.get(), &PlaybackEngine::positionChanged, this, [this](milliseconds position) {
        Q_EMIT positionChanged(position);
        // Each change of positionMs redraws the window; views show whole seconds and a bar a
        // few hundred pixels wide, so quarter-second steps (and every jump) are enough.
        const qint64 step = position / kShownPositionStep;
        if (step != m_shownPositionStep) {
            m_shownPositionStep = step;
            Q_EMIT positionMsChanged();
        }
        watchForStalls();
    });
    // Connected after the player: on each position update the player's own work comes first.
    m_blends = std::make_unique<BlendConductor>(*m_primary, std::move(secondary));
    m_primary->setLoopMode(LoopMode::All);
    m_stallTimer.setSingleShot(true);
    connect(&m_stallTimer, &QTimer::timeout, this, &OrvantaPlayer::onStalled);
    m_skipTimer.setSingleShot(true);
    m_skipTimer.setInterval(kSkipDelay);
    connect(&m_skipTimer, &QTimer::timeout, this, &OrvantaPlayer::skipUnplayable);
    m_glideTimer.setInterval(kGlideStep);
    connect(&m_glideTimer, &QTimer::timeout, this, &OrvantaPlayer::glideStep);
}

OrvantaPlayer::~OrvantaPlayer() = default;

void OrvantaPlayer::announcePlaying()
{
    const bool playing = m_primary->playing() || m_blends->holdingPlay();
    if (playing == m_lastPlaying)
        return;
    m_lastPlaying = playing;
    Q_EMIT playingChanged(playing);
}

void OrvantaPlayer::onPrimaryEvent(const audio::PlaybackEvent &event)
{
    announcePlaying(); // the hand-over's rest ends without a change of the engine's flag
    const bool wanted = m_status.playing;
    if (event.isError()) {
        qCInfo(lcPlayer).noquote() << "playback error:" << event.errorMessage;
        if (wanted && !m_blends->holdingPlay())
            scheduleSkip();
        // The outgoing track is gone: a blend into the next one must not sound on alone. (While
        // the hand-over prepares, the primary's failure is the hand-over's to handle.)
        if (!m_blends->holdingPlay())
            runDetached(m_blends->end(false), lcPlayer, "ending the blend of a failed track");
    }
    // A failed item has stopped the engine: the status, the hold and the controls say so.
    const bool playing = m_primary->playing() || m_blends->holdingPlay();
    if (playing)
        KeepAwake::hold();
    else
        KeepAwake::release();

    PlayerStatus status = m_status;
    status.playing = playing;
    status.phase = event.isError() ? PlayerStatus::Phase::Idle
                                   : phaseOf(m_primary->processingState());
    status.position = m_primary->position();
    status.bufferedPosition = m_primary->bufferedPosition();
    status.speed = m_primary->speed();
    status.queueIndex = event.currentIndex;
    if (event.isError())
        status.error = event.errorMessage;
    else if (playing || status.phase != PlayerStatus::Phase::Idle)
        status.error.clear();
    if (playing && status.phase == PlayerStatus::Phase::Ready)
        m_failuresInRow = 0; // an item opened and plays
    const bool phaseChanged = status.phase != m_status.phase || status.playing != m_status.playing;
    publishStatus(status);
    if (phaseChanged)
        watchForStalls();
}

void OrvantaPlayer::watchForStalls()
{
    // Restarted by every position update and change of phase: it fires only when neither came
    // for its whole length, and it does not run at all while nothing plays.
    if (!m_status.playing || m_status.phase == PlayerStatus::Phase::Idle
        || m_status.phase == PlayerStatus::Phase::Completed) {
        m_stallTimer.stop();
        return;
    }
    m_stallTimer.start(m_status.phase == PlayerStatus::Phase::Ready ? kStallLimit
                                                                    : kBufferingStallLimit);
}

void OrvantaPlayer::onStalled()
{
    if (m_blends->holdingPlay() || !m_primary->playing())
        return;
    qCInfo(lcPlayer).noquote() << QStringLiteral(
                                      "playback stood still at %1 ms (%2) for %3 s; reopening")
                                      .arg(m_primary->position().count())
                                      .arg(m_status.phase == PlayerStatus::Phase::Ready
                                               ? QStringLiteral("ready")
                                               : QStringLiteral("buffering"))
                                      .arg(m_stallTimer.interval() / 1000);
    m_primary->recover();
    watchForStalls(); // a recovery that does not help is tried again
}

void OrvantaPlayer::scheduleSkip()
{
    ++m_failuresInRow;
    m_skipTimer.start();
}

void OrvantaPlayer::skipUnplayable()
{
    std::optional<int> target;
    if (m_failuresInRow < kFailuresBeforeGivingUp)
        target = m_primary->nextIndex();
    else if (m_failuresInRow < kFailuresBeforeGivingUp + m_storedItems.count(true))
        target = nextStoredIndex(); // the network is likely down: only stored music plays
    // Beyond that every stored item has had its turn and failed as well: trying them again
    // would only go round in circles.
    if (!target) {
        qCInfo(lcPlayer) << "stopped after" << m_failuresInRow << "items in a row failed";
        Q_EMIT notice(QStringLiteral("Не удаётся воспроизвести очередь"));
        return; // the status shows the error and not playing
    }
    qCInfo(lcPlayer) << "skipping an item that cannot be played to item" << *target;
    if (m_failuresInRow == 1)
        Q_EMIT notice(QStringLiteral("Трек недоступен, играет следующий"));
    m_primary->seek(0ms, *target);
    m_primary->play();
}

void OrvantaPlayer::forgetFailures()
{
    m_skipTimer.stop();
    m_failuresInRow = 0;
}

std::optional<int> OrvantaPlayer::nextStoredIndex() const
{
    const auto current = m_primary->currentIndex();
    const int count = static_cast<int>(m_storedItems.size());
    if (!current || count == 0 || count != m_primary->sourceCount() || count != m_queue.size())
        return std::nullopt;
    QList<int> order;
    if (m_primary->shuffleModeEnabled()) {
        order = m_primary->shuffleIndices();
    } else {
        for (int i = 0; i < count; ++i)
            order << i;
    }
    const auto at = order.indexOf(*current);
    for (int step = 1; at >= 0 && step <= count; ++step) {
        const int index = order.at((at + step) % count);
        // Stored when the queue was set, and still: a sign-out empties the library.
        if (m_storedItems.at(index) && m_offline.has && m_offline.has(m_queue.at(index).trackId))
            return index;
    }
    return std::nullopt;
}

void OrvantaPlayer::onPrimaryIndex(std::optional<int> index)
{
    if (index && *index >= 0 && *index < m_queue.size())
        publishCurrentItem(m_queue.at(*index));
}

void OrvantaPlayer::onPrimaryState(ProcessingState state)
{
    if (state == m_lastState)
        return;
    m_lastState = state;
    if (state == ProcessingState::Completed)
        runDetached(stop(), lcPlayer, "stop at the end of the queue");
}

void OrvantaPlayer::publishStatus(PlayerStatus status)
{
    if (status == m_status)
        return;
    m_status = status;
    Q_EMIT statusChanged();
}

void OrvantaPlayer::publishCurrentItem(std::optional<QueueItem> item)
{
    if (item == m_currentItem)
        return;
    m_currentItem = std::move(item);
    Q_EMIT currentItemChanged();
}

QVariantList OrvantaPlayer::queueForQml() const
{
    QVariantList list;
    list.reserve(m_queue.size());
    for (const auto &item : m_queue)
        list.append(QVariant::fromValue(item));
    return list;
}

QCoro::Task<void> OrvantaPlayer::setQueue(QList<Track> tracks, int startIndex)
{
    // The listener's queue wins over a change still under way.
    ++m_changeCalls;
    if (m_blends->changing())
        co_await m_blends->end(true);
    co_await loadQueue(std::move(tracks), startIndex);
}

QCoro::Task<void> OrvantaPlayer::loadQueue(QList<Track> tracks, int startIndex)
{
    const QList<QueueItem> items = itemsOf(tracks);
    m_queue = items;
    ++m_queueGeneration;
    m_blends->setQueue(items);
    Q_EMIT queueChanged();
    if (startIndex >= 0 && startIndex < items.size())
        publishCurrentItem(items.at(startIndex));

    forgetFailures();

    QPointer<OrvantaPlayer> self(this);
    QueueSources loaded = co_await sourcesFor(std::move(tracks));
    if (!self)
        co_return;
    m_storedItems = loaded.stored;
    m_primary->load(loaded.sources, startIndex);
}

QCoro::Task<OrvantaPlayer::QueueSources> OrvantaPlayer::sourcesFor(QList<Track> tracks)
{
    QPointer<OrvantaPlayer> self(this);
    QueueSources loaded;
    loaded.sources.reserve(tracks.size());
    for (const auto &track : tracks) {
        loaded.stored.append(m_offline.has && m_offline.open && m_offline.has(track.id));
        if (loaded.stored.last()) {
            loaded.sources.append(audio::AudioSource::fromRangeSource(m_offline.open(track.id)));
            continue;
        }
        const QUrl address(track.streamUrl);
        auto headers = co_await streamHeaders(address, true);
        if (!self)
            co_return loaded;
        loaded.sources.append(audio::AudioSource::fromUrl(address, std::move(headers)));
    }
    co_return loaded;
}

QCoro::Task<void> OrvantaPlayer::changeTo(QList<Track> tracks, int startIndex, ChangeStyle style)
{
    const int call = ++m_changeCalls;
    QPointer<OrvantaPlayer> self(this);
    auto replaced = [&] { return !self || call != m_changeCalls; };
    if (startIndex < 0 || startIndex >= tracks.size()) {
        qCInfo(lcPlayer) << "a queue change without an item to start at is ignored";
        co_return;
    }
    endFadeOut();
    if (!m_status.playing) {
        co_await loadQueue(std::move(tracks), startIndex);
        if (!replaced())
            co_await play();
        co_return;
    }
    // The engine restarts whatever it loads: the playing track plays on, and the blend goes
    // into the item after it.
    if (m_currentItem && m_currentItem->trackId == tracks.at(startIndex).id) {
        if (tracks.size() == 1) {
            qCInfo(lcPlayer) << "the new queue is the track playing now: it plays on";
            co_return;
        }
        startIndex = (startIndex + 1) % static_cast<int>(tracks.size());
    }

    QueueSources loaded = co_await sourcesFor(tracks);
    if (replaced())
        co_return;
    const Track &first = tracks.at(startIndex);
    audio::AudioSource incoming;
    if (loaded.stored.at(startIndex)) {
        incoming = audio::AudioSource::fromRangeSource(m_offline.open(first.id));
    } else {
        const QUrl address(first.streamUrl);
        auto headers = co_await streamHeaders(address, false);
        if (replaced())
            co_return;
        incoming = audio::AudioSource::fromUrl(address, std::move(headers));
    }
    const QList<QueueItem> items = itemsOf(tracks);
    BlendConductor::QueueChange change{items,
                                       startIndex,
                                       loaded.sources,
                                       incoming,
                                       style.planWindow,
                                       style.fade,
                                       [this, items, stored = loaded.stored] {
                                           m_queue = items;
                                           m_storedItems = stored;
                                           ++m_queueGeneration;
                                           forgetFailures();
                                           Q_EMIT queueChanged();
                                       }};
    const auto outcome = co_await m_blends->changeQueue(std::move(change));
    if (replaced())
        co_return;
    if (outcome == BlendConductor::ChangeOutcome::NotPlaying) {
        // Paused meanwhile: the new queue waits for the listener's play.
        co_await loadQueue(std::move(tracks), startIndex);
    } else if (outcome == BlendConductor::ChangeOutcome::Dropped) {
        qCInfo(lcPlayer) << "the queue change did not happen; the music plays on";
    }
}

QCoro::Task<void> OrvantaPlayer::fadeOutAndPause(milliseconds fade)
{
    const int call = ++m_fadeOutCalls;
    QPointer<OrvantaPlayer> self(this);
    QElapsedTimer since;
    since.start();
    while (m_status.playing) {
        const double done = fade > 0ms
                                ? std::min(1.0, double(since.elapsed()) / double(fade.count()))
                                : 1.0;
        m_fadeOut = 1.0 - done;
        applyGain();
        if (done >= 1.0)
            break;
        co_await QCoro::sleepFor(kGlideStep);
        if (!self || call != m_fadeOutCalls)
            co_return; // the listener has acted
    }
    co_await pause(); // which gives the volume back
}

void OrvantaPlayer::endFadeOut()
{
    ++m_fadeOutCalls;
    if (m_fadeOut == 1.0)
        return;
    m_fadeOut = 1.0;
    applyGain();
}

void OrvantaPlayer::setLevel(double level, milliseconds glide)
{
    m_levelTo = std::clamp(level, 0.0, 1.0);
    if (glide <= 0ms) {
        m_glideTimer.stop();
        m_level = m_levelTo;
        applyGain();
        return;
    }
    m_levelFrom = m_level;
    m_levelGlide = glide;
    m_levelSince.start();
    m_glideTimer.start();
}

void OrvantaPlayer::glideStep()
{
    const double done = std::min(1.0,
                                 double(m_levelSince.elapsed()) / double(m_levelGlide.count()));
    m_level = m_levelFrom + (m_levelTo - m_levelFrom) * done;
    if (done >= 1.0)
        m_glideTimer.stop();
    applyGain();
}

void OrvantaPlayer::applyGain()
{
    // While the incoming track sounds the primary follows the curve, which reads the gain at
    // each of its steps.
    if (!m_blends->sounding())
        m_primary->setVolume(gain());
    m_blends->setVolume(gain());
}

QCoro::Task<void> OrvantaPlayer::play()
{
    forgetFailures();
    endFadeOut();
    // Music is playing on the secondary; the hand-over starts the primary at the right moment.
    if (m_blends->holdingPlay())
        co_return;
    m_primary->play();
    co_return;
}

QCoro::Task<void> OrvantaPlayer::pause()
{
    forgetFailures();
    co_await m_blends->end(false);
    m_primary->pause();
    endFadeOut(); // silent now: the next play is at the listener's volume
}

QCoro::Task<void> OrvantaPlayer::stop()
{
    forgetFailures();
    co_await m_blends->end(false);
    m_primary->stop();
    endFadeOut();
    PlayerStatus status = m_status;
    status.playing = false;
    status.phase = PlayerStatus::Phase::Idle;
    publishStatus(status);
}

QCoro::Task<void> OrvantaPlayer::clear()
{
    QPointer<OrvantaPlayer> self(this);
    co_await stop();
    if (!self)
        co_return;
    co_await setQueue({});
    if (self)
        publishCurrentItem(std::nullopt);
}

QCoro::Task<void> OrvantaPlayer::seek(milliseconds position)
{
    m_primary->seek(position);
    co_return;
}

QCoro::Task<void> OrvantaPlayer::skipToNext()
{
    forgetFailures();
    co_await m_blends->end(true);
    if (m_primary->nextIndex())
        m_primary->seekToNext();
}

QCoro::Task<void> OrvantaPlayer::skipToPrevious()
{
    forgetFailures();
    if (m_primary->position() > kRestartThreshold)
        m_primary->seek(0ms);
    else if (m_primary->previousIndex())
        m_primary->seekToPrevious();
    co_return;
}

QCoro::Task<void> OrvantaPlayer::skipToQueueItem(int index)
{
    forgetFailures();
    if (index >= 0 && index < m_queue.size())
        m_primary->seek(0ms, index);
    co_return;
}

QCoro::Task<void> OrvantaPlayer::setShuffle(bool on)
{
    if (on && m_primary->sourceCount() > 0)
        m_primary->shuffle();
    m_primary->setShuffleModeEnabled(on);
    PlayerStatus status = m_status;
    status.shuffleMode = on ? PlayerStatus::ShuffleMode::All : PlayerStatus::ShuffleMode::None;
    publishStatus(status);
    co_return;
}

QCoro::Task<void> OrvantaPlayer::setRepeatOne(bool one)
{
    m_primary->setLoopMode(one ? LoopMode::One : LoopMode::All);
    PlayerStatus status = m_status;
    status.repeatMode = one ? PlayerStatus::RepeatMode::One : PlayerStatus::RepeatMode::All;
    publishStatus(status);
    co_return;
}

QCoro::Task<void> OrvantaPlayer::setVolume(double volume)
{
    m_volume = volume;
    applyGain();
    Q_EMIT volumeChanged();
    co_return;
}

void OrvantaPlayer::togglePlayPause()
{
    // The same value the views show: during a hand-over the primary rests while music plays.
    if (m_status.playing)
        runDetached(pause(), lcPlayer, "pause");
    else
        runDetached(play(), lcPlayer, "play");
}

void OrvantaPlayer::next()
{
    runDetached(skipToNext(), lcPlayer, "next");
}
void OrvantaPlayer::previous()
{
    runDetached(skipToPrevious(), lcPlayer, "previous");
}
void OrvantaPlayer::seekTo(int positionMs)
{
    runDetached(seek(milliseconds(positionMs)), lcPlayer, "seek");
}
void OrvantaPlayer::jumpTo(int index)
{
    runDetached(skipToQueueItem(index), lcPlayer, "jump");
}
void OrvantaPlayer::changeVolume(double volume)
{
    runDetached(setVolume(volume), lcPlayer, "volume change");
}
void OrvantaPlayer::changeShuffle(bool on)
{
    runDetached(setShuffle(on), lcPlayer, "shuffle");
}
void OrvantaPlayer::changeRepeatOne(bool one)
{
    runDetached(setRepeatOne(one), lcPlayer, "repeat mode");
}

// ---- Transitions --------------------------------------------------------------------------
// ---- The process-wide instance ------------------------------------------------------------

namespace {
OrvantaPlayer *&instanceSlot()
{
    static OrvantaPlayer *instance = nullptr;
    return instance;
}
} // namespace

OrvantaPlayer *player()
{
    return instanceSlot();
}

void setPlayer(OrvantaPlayer *instance)
{
    instanceSlot() = instance;
}

} // namespace orvanta

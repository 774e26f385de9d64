#include "player/player.h"

#include "api/api.h"
#include "core/detached.h"
#include "core/wakeup.h"
#include "player/keep_awake.h"
#include "player/player_log.h"
#include "store/device.h"
#include "store/offline.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QPointer>

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace orvanta {

using namespace std::chrono_literals;
using audio::LoopMode;
using audio::PlaybackEngine;
using audio::ProcessingState;
using std::chrono::milliseconds;

namespace {

constexpr int kBlendSteps = 40;
constexpr milliseconds kRestartThreshold = 3000ms;
constexpr int kPlanWindowSeconds = 25;
constexpr double kFadeOverlapSeconds = 2.5;
constexpr milliseconds kSecondaryLoadLimit = 15s;
// The incoming track is opened this long before its planned start, so that the start itself
// is only a play: opening a stream takes a round trip or more.
constexpr milliseconds kPrepareAhead = 3s;
// An incoming track whose position stands still this long during the overlap has stalled.
constexpr milliseconds kIncomingStallLimit = 1500ms;
// The hand-over opens the incoming track on the primary this far ahead of the secondary. When
// the switch comes late (this thread was busy), the primary repeats what the secondary played
// past that point, up to the tolerance: a few repeated milliseconds are not heard, a silence
// while the primary opened the track again would be.
constexpr milliseconds kHandOverLead = 400ms;
constexpr milliseconds kHandOverTolerance = 120ms;
constexpr milliseconds kHandOverLoadLimit = 5s;
// An item that cannot be played is skipped after this pause, so the error is seen first; after
// this many items in a row failed (the network is down) only stored items are tried.
constexpr milliseconds kSkipDelay = 1500ms;
constexpr int kFailuresBeforeGivingUp = 3;
// Playing with the position standing still this long, the primary is made to recover; while it
// shows buffering the network source's own resume gets longer first.
constexpr milliseconds kStallLimit = 4s;
constexpr milliseconds kBufferingStallLimit = 20s;
// A plan's moment counts as moved when the position went back by more than this.
constexpr milliseconds kSoughtBack = 1s;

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

// Rounded to the nearest integer, halves away from zero.
qint64 roundHalfAway(double value)
{
    return static_cast<qint64>(std::round(value));
}

// QCoro::sleepFor's timer may fire up to 5% late; a blend's schedule needs better.
QCoro::Task<void> sleepPrecisely(milliseconds duration)
{
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(std::max(duration, 0ms));
    co_await timer;
}

// Waits until the engine has its item open and ready to play; throws on an error or when
// the time limit passes.
QCoro::Task<void> waitUntilLoaded(PlaybackEngine *engine, milliseconds limit)
{
    QPointer<PlaybackEngine> guard(engine);
    Wakeup wakeup;
    QString failure;
    QObject::connect(engine, &PlaybackEngine::playbackEvent, &wakeup,
                     [&failure, &wakeup](const audio::PlaybackEvent &event) {
                         if (event.isError())
                             failure = event.errorMessage;
                         wakeup.wake();
                     });
    wakeup.setDeadline(limit);
    while (guard && engine->processingState() != ProcessingState::Ready) {
        co_await wakeup.next();
        if (!failure.isEmpty())
            throw std::runtime_error(failure.toStdString());
        if (wakeup.expired())
            throw std::runtime_error("the incoming track did not load in time");
    }
    if (!guard)
        throw std::runtime_error("the engine is gone");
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
    , m_secondary(std::move(secondary))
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
        maybeBlend(position);
    });
    m_primary->setLoopMode(LoopMode::All);
    m_secondary->setVolume(0);
    m_stallTimer.setSingleShot(true);
    connect(&m_stallTimer, &QTimer::timeout, this, &OrvantaPlayer::onStalled);
    m_skipTimer.setSingleShot(true);
    m_skipTimer.setInterval(kSkipDelay);
    connect(&m_skipTimer, &QTimer::timeout, this, &OrvantaPlayer::skipUnplayable);
}

OrvantaPlayer::~OrvantaPlayer() = default;

void OrvantaPlayer::announcePlaying()
{
    const bool playing = m_primary->playing() || m_holdingPlay;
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
        if (wanted && !m_holdingPlay)
            scheduleSkip();
        // The outgoing track is gone: a blend into the next one must not sound on alone. (While
        // the hand-over prepares, the primary's failure is the hand-over's to handle.)
        if (!m_holdingPlay)
            runDetached(endBlend(false), lcPlayer, "ending the blend of a failed track");
    }
    // A failed item has stopped the engine: the status, the hold and the controls say so.
    const bool playing = m_primary->playing() || m_holdingPlay;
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
    if (m_holdingPlay || !m_primary->playing())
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

QCoro::Task<QList<QPair<QByteArray, QByteArray>>> OrvantaPlayer::streamHeaders(const QUrl &address,
                                                                               bool withDevice)
{
    QList<QPair<QByteArray, QByteArray>> headers;
    // The session token travels only to the service itself.
    if (const auto token = Api::token(); token && Api::isServiceUrl(address))
        headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + token->toUtf8()));
    if (withDevice) {
        const QString device = co_await DeviceId::get();
        headers.append(qMakePair(QByteArray("X-Device-ID"), device.toUtf8()));
    }
    co_return headers;
}

QCoro::Task<void> OrvantaPlayer::setQueue(QList<Track> tracks, int startIndex)
{
    QList<QueueItem> items;
    items.reserve(tracks.size());
    for (const auto &track : tracks)
        items.append(QueueItem::fromTrack(track));
    m_queue = items;
    ++m_queueGeneration;
    Q_EMIT queueChanged();
    if (startIndex >= 0 && startIndex < items.size())
        publishCurrentItem(items.at(startIndex));

    forgetFailures();

    QPointer<OrvantaPlayer> self(this);
    QList<audio::AudioSource> sources;
    QList<bool> stored;
    sources.reserve(tracks.size());
    for (const auto &track : tracks) {
        stored.append(m_offline.has && m_offline.open && m_offline.has(track.id));
        if (stored.last()) {
            sources.append(audio::AudioSource::fromRangeSource(m_offline.open(track.id)));
            continue;
        }
        const QUrl address(track.streamUrl);
        auto headers = co_await streamHeaders(address, true);
        if (!self)
            co_return;
        sources.append(audio::AudioSource::fromUrl(address, std::move(headers)));
    }
    m_storedItems = stored;
    m_primary->load(sources, startIndex);
}

QCoro::Task<void> OrvantaPlayer::play()
{
    forgetFailures();
    // Music is playing on the secondary; the hand-over starts the primary at the right moment.
    if (m_holdingPlay)
        co_return;
    m_primary->play();
    co_return;
}

QCoro::Task<void> OrvantaPlayer::pause()
{
    forgetFailures();
    co_await endBlend(false);
    m_primary->pause();
}

QCoro::Task<void> OrvantaPlayer::stop()
{
    forgetFailures();
    co_await endBlend(false);
    m_primary->stop();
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
    co_await endBlend(true);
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
    m_primary->setVolume(volume);
    if (!m_blending)
        m_secondary->setVolume(0);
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

void OrvantaPlayer::maybeBlend(milliseconds position)
{
    // Runs on every position update: plain reads until the one request per track.
    const QString mode = Offline::instance().mixMode();
    if (mode == QLatin1String("off") || m_blending)
        return;
    if (!m_primary->playing())
        return;
    const auto index = m_primary->currentIndex();
    const QList<QueueItem> queue = m_queue;
    if (!index || *index < 0 || *index >= queue.size())
        return;
    const QString current = queue.at(*index).trackId;
    if (current.isEmpty() || m_plannedFor == current)
        return;
    const auto duration = m_primary->duration();
    if (!duration)
        return;
    const qint64 d = duration->count() / 1000;
    const qint64 p = position.count() / 1000;
    if (d <= 0 || d - p > kPlanWindowSeconds)
        return;

    int incoming;
    if (*index + 1 < queue.size())
        incoming = *index + 1;
    else if (m_primary->loopMode() == LoopMode::All && !queue.isEmpty())
        incoming = 0;
    else
        return;
    const QString next = queue.at(incoming).trackId;
    if (next.isEmpty())
        return;

    m_plannedFor = current;
    runDetached(requestPlan(*index, incoming, current, next, queue.at(incoming).id, mode), lcPlayer,
                "transition plan");
}

QCoro::Task<void> OrvantaPlayer::requestPlan(int outgoing, int incoming, QString currentTrackId,
                                             QString nextTrackId, QString incomingAddress,
                                             QString mode)
{
    QPointer<OrvantaPlayer> self(this);
    const int generation = m_queueGeneration;
    const milliseconds askedAt = m_primary->position();
    const auto plan = co_await Api::transition(currentTrackId, nextTrackId);
    if (!self || !plan || plan->crossfadeSec <= 0)
        co_return;
    // The listener may have skipped, replaced the queue, paused or sought back meanwhile.
    if (!planFits(outgoing, generation, askedAt - kSoughtBack)) {
        dropPlan(currentTrackId);
        co_return;
    }

    const double positionSeconds = static_cast<double>(m_primary->position().count()) / 1000.0;
    // The timer only starts the preparation; the start itself follows the primary's clock.
    qint64 delay = roundHalfAway((plan->startAt - positionSeconds) * 1000.0)
                   - kPrepareAhead.count();
    if (delay < 1)
        delay = 0;

    m_blendTimer = std::make_unique<QTimer>();
    m_blendTimer->setSingleShot(true);
    m_blendTimer->setTimerType(Qt::PreciseTimer);
    const auto startAt = milliseconds(roundHalfAway(plan->startAt * 1000.0));
    connect(m_blendTimer.get(), &QTimer::timeout, this,
            [this, outgoing, incoming, incomingAddress, plan = *plan, mode, generation, startAt,
             currentTrackId] {
                if (!planFits(outgoing, generation, startAt - kPrepareAhead - kSoughtBack)) {
                    dropPlan(currentTrackId);
                    return;
                }
                runDetached(runBlend(BlendRequest{outgoing, incoming, generation, startAt,
                                                  currentTrackId, incomingAddress, plan, mode}),
                            lcPlayer, "blend");
            });
    m_blendTimer->start(static_cast<int>(delay));
}

bool OrvantaPlayer::planFits(int outgoing, int generation, milliseconds earliest) const
{
    return generation == m_queueGeneration && m_primary->playing()
           && m_primary->currentIndex() == outgoing && m_primary->position() >= earliest;
}

void OrvantaPlayer::dropPlan(const QString &trackId)
{
    qCDebug(lcPlayer) << "transition plan for" << trackId << "no longer fits; dropped";
    if (m_plannedFor == trackId)
        m_plannedFor.reset();
}

QCoro::Task<void> OrvantaPlayer::runBlend(BlendRequest request)
{
    const int outgoing = request.outgoing;
    const int incoming = request.incoming;
    const TransitionPlan &plan = request.plan;
    const QString &mode = request.mode;
    if (m_blending || !m_primary->playing())
        co_return;
    m_blending = true;
    const int generation = ++m_blendGeneration;
    QPointer<OrvantaPlayer> self(this);
    // The blend is still ours: not ended (and possibly replaced) from outside.
    auto stillOurs = [&] { return self && m_blending && m_blendGeneration == generation; };
    bool failed = false;

    try {
        const QUrl url(request.address);
        auto headers = co_await streamHeaders(url, false);
        if (!stillOurs())
            co_return;
        // The speed first: set on an open item it makes the engine decode (and fetch) again.
        const bool fade = mode == QLatin1String("fade");
        m_secondary->setSpeed(fade ? 1.0 : plan.playbackRate);
        m_secondary->loadOne(audio::AudioSource::fromUrl(url, std::move(headers)),
                             milliseconds(roundHalfAway(plan.nextStartAt * 1000.0)));
        co_await waitUntilLoaded(m_secondary.get(), kSecondaryLoadLimit);
        if (!self)
            co_return;
        if (!stillOurs()) {
            m_secondary->stop(); // ended while loading: nothing more to fetch
            co_return;
        }
        if (!co_await untilPlannedStart(request, generation)) {
            if (!self)
                co_return;
            if (stillOurs()) {
                m_secondary->stop();
                m_blending = false;
                dropPlan(request.currentTrackId);
            }
            co_return;
        }

        qCInfo(lcPlayer).noquote() << "blend started:" << mode << "into item" << incoming;
        const double target = m_volume * std::min(plan.gain, 1.0);
        m_secondary->setVolume(0);
        m_secondary->play();

        const double overlap = fade ? kFadeOverlapSeconds : plan.crossfadeSec;
        const auto interval = milliseconds(roundHalfAway(overlap * 1000.0 / kBlendSteps));
        // The incoming track may fail or stall at any time of the overlap; then the outgoing
        // one is given back its volume and plays on.
        QObject incomingWatch;
        QString incomingError;
        connect(m_secondary.get(), &PlaybackEngine::playbackEvent, &incomingWatch,
                [&incomingError](const audio::PlaybackEvent &event) {
                    if (event.isError())
                        incomingError = event.errorMessage;
                });
        milliseconds incomingAt = m_secondary->position();
        QElapsedTimer incomingMoved;
        incomingMoved.start();
        // Each step is due at its time from the start, so late wake-ups do not add up.
        QElapsedTimer sinceStart;
        sinceStart.start();
        for (int k = 1; k <= kBlendSteps && stillOurs(); ++k) {
            co_await sleepPrecisely(interval * k - milliseconds(sinceStart.elapsed()));
            if (!stillOurs())
                break;
            if (m_primary->currentIndex() != outgoing)
                break;
            if (!incomingError.isEmpty() || !m_secondary->playing())
                throw std::runtime_error("the incoming track failed: "
                                         + incomingError.toStdString());
            if (m_secondary->position() != incomingAt) {
                incomingAt = m_secondary->position();
                incomingMoved.restart();
            } else if (incomingMoved.elapsed() > kIncomingStallLimit.count()) {
                throw std::runtime_error("the incoming track stalled");
            }
            const double a = static_cast<double>(k) / kBlendSteps * std::numbers::pi / 2.0;
            m_primary->setVolume(m_volume * std::cos(a));
            m_secondary->setVolume(target * std::sin(a));
        }
        if (!stillOurs())
            co_return;

        const milliseconds handOver = co_await handOverTo(incoming, fade ? 1.0 : plan.playbackRate,
                                                          generation);
        if (!stillOurs())
            co_return;
        qCInfo(lcPlayer).noquote() << "blend handed over at" << handOver.count() << "ms";
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        qCInfo(lcPlayer) << "blend failed:" << error.what();
        m_primary->setVolume(m_volume);
        m_secondary->stop();
        failed = true;
    }
    if (self && m_blendGeneration == generation) {
        m_blending = false;
        // After a failed blend the outgoing track plays to its end: asking again would only
        // start the same failing blend once more.
        if (!failed)
            m_plannedFor.reset();
    }
}

QCoro::Task<bool> OrvantaPlayer::untilPlannedStart(BlendRequest request, int blendGeneration)
{
    QPointer<OrvantaPlayer> self(this);
    QElapsedTimer waiting;
    waiting.start();
    const milliseconds readAt = m_primary->position();
    milliseconds furthest = readAt;
    while (self && m_blending && m_blendGeneration == blendGeneration) {
        if (!planFits(request.outgoing, request.queueGeneration, furthest - kSoughtBack))
            co_return false; // skipped, replaced, paused or sought back meanwhile
        const milliseconds position = m_primary->position();
        furthest = std::max(furthest, position);
        milliseconds left = request.startAt - position;
        // A position that has not moved since the wait began (not reported yet, or held) is
        // followed by the clock instead.
        if (position == readAt)
            left = std::min(left, request.startAt - readAt - milliseconds(waiting.elapsed()));
        if (left <= 0ms)
            co_return true;
        // Most of the way at once, the last stretch after reading the position again.
        co_await sleepPrecisely(left > 60ms ? left - 30ms : left);
    }
    co_return false;
}

QCoro::Task<milliseconds> OrvantaPlayer::handOverTo(int incoming, double speed, int generation)
{
    // Opening the incoming track at the moment of the switch would leave a silence as long as
    // the opening takes (a stream is requested anew). So the primary opens it, paused, a little
    // ahead of where the secondary is, and both switch when the secondary gets there. The
    // primary is practically silent at the end of the curve; its pause is not published.
    QPointer<OrvantaPlayer> self(this);
    auto stillOurs = [&] { return self && m_blending && m_blendGeneration == generation; };
    const auto lead = milliseconds(
        roundHalfAway(static_cast<double>(kHandOverLead.count()) * speed));
    const milliseconds target = m_secondary->position() + lead;
    m_holdingPlay = true;
    m_primary->pause();
    m_primary->setVolume(m_volume); // at once while paused, so it starts at full volume
    m_primary->seek(target, incoming);

    bool prepared = true;
    try {
        co_await waitUntilLoaded(m_primary.get(), kHandOverLoadLimit);
    } catch (const std::exception &error) {
        prepared = false;
        qCInfo(lcPlayer) << "hand-over without preparation:" << error.what();
    }
    QElapsedTimer waited;
    waited.start();
    while (prepared && stillOurs() && waited.elapsed() < 2 * lead.count()) {
        const milliseconds left = target - m_secondary->position();
        if (left <= 0ms)
            break;
        const auto wait = roundHalfAway(static_cast<double>(left.count()) / speed);
        co_await sleepPrecisely(milliseconds(std::max<qint64>(wait, 1)));
    }
    if (!stillOurs())
        co_return target; // ended from outside; endBlend has settled the primary

    milliseconds at = target;
    const milliseconds secondaryAt = m_secondary->position();
    if (!prepared || secondaryAt < target || secondaryAt - target > kHandOverTolerance) {
        at = secondaryAt; // late or stalled: where the secondary really is
        m_primary->seek(at, incoming);
        qCDebug(lcPlayer) << "hand-over follows the secondary: prepared" << prepared << "at"
                          << target.count() << "ms, secondary at" << secondaryAt.count() << "ms";
    }
    // The primary first: at worst both sound the same moment of the track for one block.
    m_primary->setVolume(m_volume);
    m_primary->play();
    m_secondary->stop(); // closes its stream: the primary has the track now
    m_holdingPlay = false;
    co_return at;
}

QCoro::Task<void> OrvantaPlayer::endBlend(bool resume)
{
    if (!m_blending && !m_blendTimer)
        co_return;
    m_blending = false;
    m_blendTimer.reset();
    m_plannedFor.reset();
    if (std::exchange(m_holdingPlay, false)) {
        // The primary rests on the incoming item, ahead of what the listener hears: it takes
        // over where the listener is, so that a later play goes on from there.
        if (const auto index = m_primary->currentIndex())
            m_primary->seek(m_secondary->position(), *index);
        m_secondary->stop();
        m_primary->setVolume(m_volume);
        if (resume)
            m_primary->play();
        co_return;
    }
    // Stopped rather than paused: a paused instance would keep its stream connection open.
    m_secondary->stop();
    m_primary->setVolume(m_volume);
}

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

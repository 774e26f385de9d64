#include "player/blend_conductor.h"

#include "api/api.h"
#include "core/detached.h"
#include "core/wakeup.h"
#include "player/player_log.h"
#include "player/stream_headers.h"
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
// A plan's moment counts as moved when the position went back by more than this.
constexpr milliseconds kSoughtBack = 1s;
// A queue change waits this long for the service's plan before it fades instead.
constexpr milliseconds kChangePlanLimit = 3s;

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

// The service's plan for a pair of tracks, or nothing when it has none or has not answered
// within `limit` (the request itself runs on; its late answer is dropped).
QCoro::Task<std::optional<TransitionPlan>> planWithin(QString currentTrackId, QString nextTrackId,
                                                      milliseconds limit)
{
    auto answer = std::make_shared<std::optional<std::optional<TransitionPlan>>>();
    Wakeup wakeup;
    QPointer<Wakeup> waiting(&wakeup);
    runDetached(
        [](QString current, QString next, decltype(answer) into,
           QPointer<Wakeup> waiter) -> QCoro::Task<void> {
            *into = co_await Api::transition(current, next);
            if (waiter)
                waiter->wake();
        }(currentTrackId, nextTrackId, answer, waiting),
        lcPlayer, "transition plan for a queue change");
    wakeup.setDeadline(limit);
    while (!answer->has_value() && !wakeup.expired())
        co_await wakeup.next();
    if (!answer->has_value())
        qCInfo(lcPlayer) << "no transition plan within" << limit.count() << "ms";
    co_return answer->value_or(std::nullopt);
}

} // namespace

BlendConductor::BlendConductor(PlaybackEngine &primary, std::unique_ptr<PlaybackEngine> secondary,
                               QObject *parent)
    : QObject(parent)
    , m_primary(primary)
    , m_secondary(std::move(secondary))
{
    connect(&m_primary, &PlaybackEngine::positionChanged, this, &BlendConductor::maybeBlend);
    m_secondary->setVolume(0);
}

BlendConductor::~BlendConductor() = default;

void BlendConductor::setQueue(QList<QueueItem> queue)
{
    m_queue = std::move(queue);
    ++m_queueGeneration;
}

void BlendConductor::setVolume(double volume)
{
    m_volume = volume;
    if (!m_blending)
        m_secondary->setVolume(0);
}

void BlendConductor::maybeBlend(milliseconds position)
{
    // Runs on every position update: plain reads until the one request per track.
    const QString mode = Offline::instance().mixMode();
    if (mode == QLatin1String("off") || m_blending)
        return;
    if (!m_primary.playing())
        return;
    const auto index = m_primary.currentIndex();
    const QList<QueueItem> queue = m_queue;
    if (!index || *index < 0 || *index >= queue.size())
        return;
    const QString current = queue.at(*index).trackId;
    if (current.isEmpty() || m_plannedFor == current)
        return;
    const auto duration = m_primary.duration();
    if (!duration)
        return;
    const qint64 d = duration->count() / 1000;
    const qint64 p = position.count() / 1000;
    if (d <= 0 || d - p > kPlanWindowSeconds)
        return;

    int incoming;
    if (*index + 1 < queue.size())
        incoming = *index + 1;
    else if (m_primary.loopMode() == LoopMode::All && !queue.isEmpty())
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

QCoro::Task<void> BlendConductor::requestPlan(int outgoing, int incoming, QString currentTrackId,
                                              QString nextTrackId, QString incomingAddress,
                                              QString mode)
{
    QPointer<BlendConductor> self(this);
    const int generation = m_queueGeneration;
    const milliseconds askedAt = m_primary.position();
    const auto plan = co_await Api::transition(currentTrackId, nextTrackId);
    if (!self || !plan || plan->crossfadeSec <= 0)
        co_return;
    // The listener may have skipped, replaced the queue, paused or sought back meanwhile.
    if (!planFits(outgoing, generation, askedAt - kSoughtBack)) {
        dropPlan(currentTrackId);
        co_return;
    }

    const double positionSeconds = static_cast<double>(m_primary.position().count()) / 1000.0;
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

bool BlendConductor::planFits(int outgoing, int generation, milliseconds earliest) const
{
    return generation == m_queueGeneration && m_primary.playing()
           && m_primary.currentIndex() == outgoing && m_primary.position() >= earliest;
}

void BlendConductor::dropPlan(const QString &trackId)
{
    qCDebug(lcPlayer) << "transition plan for" << trackId << "no longer fits; dropped";
    if (m_plannedFor == trackId)
        m_plannedFor.reset();
}

QCoro::Task<void> BlendConductor::runBlend(BlendRequest request)
{
    if (m_blending || !m_primary.playing())
        co_return;
    m_blending = true;
    const int generation = ++m_blendGeneration;
    QPointer<BlendConductor> self(this);
    const QString trackId = request.currentTrackId;
    const BlendOutcome outcome = co_await blend(std::move(request), generation);
    if (!self || m_blendGeneration != generation)
        co_return;
    if (outcome == BlendOutcome::NotStarted)
        dropPlan(trackId);
    // After a failed blend the outgoing track plays to its end: asking again would only start
    // the same failing blend once more.
    else if (outcome != BlendOutcome::Failed)
        m_plannedFor.reset();
    finishBlend();
}

void BlendConductor::finishBlend()
{
    m_blending = false;
    m_sounding = false;
    Q_EMIT blendFinished();
}

QCoro::Task<BlendConductor::BlendOutcome> BlendConductor::blend(BlendRequest request,
                                                                int generation)
{
    const int outgoing = request.outgoing;
    const int incoming = request.incoming;
    const TransitionPlan &plan = request.plan;
    const QString &mode = request.mode;
    QPointer<BlendConductor> self(this);
    // The blend is still ours: not ended (and possibly replaced) from outside.
    auto stillOurs = [&] { return self && m_blending && m_blendGeneration == generation; };

    try {
        // The speed first: set on an open item it makes the engine decode (and fetch) again.
        const bool fade = mode == QLatin1String("fade");
        const milliseconds incomingStart(roundHalfAway(plan.nextStartAt * 1000.0));
        if (request.change) {
            m_secondary->setSpeed(fade ? 1.0 : plan.playbackRate);
            m_secondary->loadOne(request.change->incoming, incomingStart);
        } else {
            const QUrl url(request.address);
            auto headers = co_await streamHeaders(url, false);
            if (!stillOurs())
                co_return BlendOutcome::Ended;
            m_secondary->setSpeed(fade ? 1.0 : plan.playbackRate);
            m_secondary->loadOne(audio::AudioSource::fromUrl(url, std::move(headers)),
                                 incomingStart);
        }
        co_await waitUntilLoaded(m_secondary.get(), kSecondaryLoadLimit);
        if (!self)
            co_return BlendOutcome::Ended;
        if (!stillOurs()) {
            m_secondary->stop(); // ended while loading: nothing more to fetch
            co_return BlendOutcome::Ended;
        }
        if (!co_await untilPlannedStart(request, generation)) {
            if (!stillOurs())
                co_return BlendOutcome::Ended;
            m_secondary->stop();
            co_return BlendOutcome::NotStarted;
        }

        qCInfo(lcPlayer).noquote() << "blend started:" << mode << "into item" << incoming
                                   << (request.change ? "of a new queue" : "");
        m_sounding = true;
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
            if (m_primary.currentIndex() != outgoing)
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
            // The volume is read at every step: the level may glide meanwhile.
            const double a = static_cast<double>(k) / kBlendSteps * std::numbers::pi / 2.0;
            m_primary.setVolume(m_volume * std::cos(a));
            m_secondary->setVolume(m_volume * std::min(plan.gain, 1.0) * std::sin(a));
        }
        if (!stillOurs())
            co_return BlendOutcome::Ended;

        const milliseconds handOver = co_await handOverTo(incoming, fade ? 1.0 : plan.playbackRate,
                                                          generation, request.change);
        if (!stillOurs())
            co_return BlendOutcome::Ended;
        qCInfo(lcPlayer).noquote() << "blend handed over at" << handOver.count() << "ms";
        co_return BlendOutcome::HandedOver;
    } catch (const std::exception &error) {
        if (!self)
            co_return BlendOutcome::Ended;
        qCInfo(lcPlayer) << "blend failed:" << error.what();
        if (m_blendGeneration == generation) {
            m_primary.setVolume(m_volume);
            m_secondary->stop();
            m_sounding = false;
        }
    }
    co_return BlendOutcome::Failed;
}

QCoro::Task<bool> BlendConductor::untilPlannedStart(BlendRequest request, int blendGeneration)
{
    QPointer<BlendConductor> self(this);
    QElapsedTimer waiting;
    waiting.start();
    const milliseconds readAt = m_primary.position();
    milliseconds furthest = readAt;
    while (self && m_blending && m_blendGeneration == blendGeneration) {
        if (!planFits(request.outgoing, request.queueGeneration, furthest - kSoughtBack))
            co_return false; // skipped, replaced, paused or sought back meanwhile
        const milliseconds position = m_primary.position();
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

QCoro::Task<milliseconds> BlendConductor::handOverTo(int incoming, double speed, int generation,
                                                     const QueueChange *change)
{
    // Opening the incoming track at the moment of the switch would leave a silence as long as
    // the opening takes (a stream is requested anew). So the primary opens it, paused, a little
    // ahead of where the secondary is, and both switch when the secondary gets there. The
    // primary is practically silent at the end of the curve; its pause is not published.
    QPointer<BlendConductor> self(this);
    auto stillOurs = [&] { return self && m_blending && m_blendGeneration == generation; };
    const auto lead = milliseconds(
        roundHalfAway(static_cast<double>(kHandOverLead.count()) * speed));
    const milliseconds target = m_secondary->position() + lead;
    m_holdingPlay = true;
    m_primary.pause();
    m_primary.setVolume(m_volume); // at once while paused, so it starts at full volume
    if (change) {
        change->adopt();
        setQueue(change->queue);
        m_primary.load(change->sources, incoming);
        m_primary.seek(target);
    } else {
        m_primary.seek(target, incoming);
    }

    bool prepared = true;
    try {
        co_await waitUntilLoaded(&m_primary, kHandOverLoadLimit);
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
        co_return target; // ended from outside; end() has settled the primary

    milliseconds at = target;
    const milliseconds secondaryAt = m_secondary->position();
    if (!prepared || secondaryAt < target || secondaryAt - target > kHandOverTolerance) {
        at = secondaryAt; // late or stalled: where the secondary really is
        m_primary.seek(at, incoming);
        qCDebug(lcPlayer) << "hand-over follows the secondary: prepared" << prepared << "at"
                          << target.count() << "ms, secondary at" << secondaryAt.count() << "ms";
    }
    // The primary first: at worst both sound the same moment of the track for one block.
    m_primary.setVolume(m_volume);
    m_primary.play();
    m_secondary->stop(); // closes its stream: the primary has the track now
    m_holdingPlay = false;
    co_return at;
}

QCoro::Task<void> BlendConductor::end(bool resume)
{
    if (!m_blending && !m_blendTimer)
        co_return;
    const bool wasBlending = std::exchange(m_blending, false);
    m_sounding = false;
    m_changing = false;
    m_blendTimer.reset();
    m_plannedFor.reset();
    if (wasBlending)
        Q_EMIT blendFinished();
    if (std::exchange(m_holdingPlay, false)) {
        // The primary rests on the incoming item, ahead of what the listener hears: it takes
        // over where the listener is, so that a later play goes on from there.
        if (const auto index = m_primary.currentIndex())
            m_primary.seek(m_secondary->position(), *index);
        m_secondary->stop();
        m_primary.setVolume(m_volume);
        if (resume)
            m_primary.play();
        co_return;
    }
    // Stopped rather than paused: a paused instance would keep its stream connection open.
    m_secondary->stop();
    m_primary.setVolume(m_volume);
}

QCoro::Task<BlendConductor::ChangeOutcome> BlendConductor::changeQueue(QueueChange change)
{
    QPointer<BlendConductor> self(this);
    const int call = ++m_changeCalls;
    auto replaced = [&] { return !self || call != m_changeCalls; };
    // A blend that sounds already is heard to its end: cutting it off would be a step.
    if (m_sounding) {
        Wakeup finished;
        finished.wakeOn(this, &BlendConductor::blendFinished);
        while (self && m_sounding && call == m_changeCalls)
            co_await finished.next();
    }
    if (replaced())
        co_return ChangeOutcome::Dropped;
    co_await end(true); // a plan not yet sounding, or a change still waiting for one
    const auto outgoing = m_primary.currentIndex();
    if (!m_primary.playing() || !outgoing || *outgoing < 0 || *outgoing >= m_queue.size())
        co_return ChangeOutcome::NotPlaying;

    m_blending = true;
    m_changing = true;
    const int generation = ++m_blendGeneration;
    auto stillOurs = [&] { return self && m_blending && m_blendGeneration == generation; };
    const QString currentTrackId = m_queue.at(*outgoing).trackId;
    const QString nextTrackId = change.queue.at(change.startIndex).trackId;
    const QString mode = Offline::instance().mixMode();
    const milliseconds askedAt = m_primary.position();
    const auto plan = co_await planWithin(currentTrackId, nextTrackId, kChangePlanLimit);
    if (!stillOurs()) {
        if (self && m_blendGeneration == generation)
            m_changing = false;
        co_return ChangeOutcome::Dropped;
    }

    BlendRequest request{*outgoing, change.startIndex, m_queueGeneration, 0ms,    currentTrackId,
                         QString(), TransitionPlan{},  QString(),         &change};
    const milliseconds now = m_primary.position();
    std::optional<milliseconds> plannedStart;
    if (plan && plan->crossfadeSec > 0 && m_primary.currentIndex() == outgoing) {
        const milliseconds startAt(roundHalfAway(plan->startAt * 1000.0));
        if (startAt >= now && startAt - askedAt <= change.planWindow)
            plannedStart = startAt;
    }
    BlendOutcome outcome = BlendOutcome::NotStarted;
    if (plannedStart) {
        qCInfo(lcPlayer) << "queue change along the service's plan in"
                         << (*plannedStart - now).count() << "ms";
        request.startAt = *plannedStart;
        request.plan = *plan;
        request.mode = mode == QLatin1String("fade") ? mode : QStringLiteral("auto");
        // The incoming track is opened shortly ahead of its start, not held open meanwhile; a
        // change ended or replaced meanwhile stops waiting at once.
        Wakeup prepare;
        prepare.wakeOn(this, &BlendConductor::blendFinished);
        prepare.setDeadline(*plannedStart - now - kPrepareAhead);
        while (stillOurs() && !prepare.expired())
            co_await prepare.next();
        if (stillOurs())
            outcome = co_await blend(request, generation);
    }
    // No plan, one that does not fit, or one that fell through: a fade from now.
    if (stillOurs() && outcome != BlendOutcome::HandedOver && m_primary.playing()) {
        qCInfo(lcPlayer) << "queue change along a fade of" << change.fade.count() << "ms";
        request.outgoing = m_primary.currentIndex().value_or(*outgoing);
        request.startAt = m_primary.position();
        request.plan = TransitionPlan{};
        request.plan.startAt = static_cast<double>(request.startAt.count()) / 1000.0;
        request.plan.crossfadeSec = static_cast<double>(change.fade.count()) / 1000.0;
        request.mode = QStringLiteral("auto"); // at normal speed, over the whole fade
        outcome = co_await blend(request, generation);
    }
    if (!self || m_blendGeneration != generation)
        co_return ChangeOutcome::Dropped;
    m_changing = false;
    if (m_blending) {
        m_plannedFor.reset();
        finishBlend();
    }
    co_return outcome == BlendOutcome::HandedOver ? ChangeOutcome::Changed : ChangeOutcome::Dropped;
}

} // namespace orvanta

/*
 * Turns the player's signals and getters into MPRIS property values, and MPRIS requests into
 * player operations. Signals lead to a queued publish(), which collects the values anew, compares
 * them with the snapshot in m_published and emits the differences; property reads get that
 * snapshot. The position takes a separate way: it is read live, and watchPosition() measures
 * updates against an anchor to tell a jump from playback. Requests are started detached, so they
 * return no result to the caller.
 */
#include "desktop/mpris_state.h"

#include "core/detached.h"
#include "desktop/desktop_log.h"
#include "player/player.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvanta {

using std::chrono::milliseconds;

namespace {

// Updates come several times a second; a move outside this slack is a jump, not playback.
constexpr milliseconds kForwardSlack{1000};
constexpr milliseconds kStillSlack{250}; // a last update after a pause
constexpr milliseconds kBackwardSlack{500};

QString loopStatus(bool repeatOne)
{
    // The player always goes round its queue; repeating one track is its only other mode.
    return repeatOne ? QStringLiteral("Track") : QStringLiteral("Playlist");
}

// Metadata and setPosition() both take the path from here, so a client can send back the path it
// was given and have it match. An item with an empty track id is identified by its own id instead.
QDBusObjectPath pathOf(const std::optional<QueueItem> &item)
{
    if (!item)
        return QDBusObjectPath(QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack"));
    return MprisPlayerState::trackPath(item->trackId.isEmpty() ? item->id : item->trackId);
}

// Seconds to microseconds: 180 becomes 180,000,000. An absent, zero or negative duration counts as
// unknown, which leaves the length out of Metadata and lifts the upper limit in seek() and
// setPosition(). The widening comes before the multiplication because 2,148 seconds already exceed
// 32 bits.
std::optional<qint64> lengthUs(const std::optional<QueueItem> &item)
{
    if (!item || !item->duration || *item->duration <= 0)
        return std::nullopt;
    return qint64(*item->duration) * 1'000'000;
}

} // namespace

MprisPlayerState::MprisPlayerState(OrvantaPlayer &player, ArtLookup art, QObject *parent)
    : QObject(parent)
    , m_player(player)
    , m_art(std::move(art))
{
    connect(&m_player, &OrvantaPlayer::currentItemChanged, this, &MprisPlayerState::onCurrentItem);
    for (auto signal : {&OrvantaPlayer::statusChanged, &OrvantaPlayer::queueChanged,
                        &OrvantaPlayer::volumeChanged})
        connect(&m_player, signal, this, &MprisPlayerState::schedulePublish);
    // The position is read when asked for; its updates only tell a jump from playback.
    connect(&m_player, &OrvantaPlayer::positionChanged, this, &MprisPlayerState::watchPosition);
    connect(&m_player, &OrvantaPlayer::statusChanged, this, &MprisPlayerState::watchPosition);
    // This call may queue a publish before there is a snapshot to compare with. Taking the
    // snapshot right after it means the queued publish finds no difference and stays silent,
    // unless something changes in between. Clearing the flag lets such a change queue a publish of
    // its own; a second run does no harm.
    onCurrentItem();
    m_published = collect();
    m_publishScheduled = false;
    anchorPosition();
}

// For example "a-b_1" becomes the element "ta_2db_5f1". Escaping the underscore too is what keeps
// an id that contains "_2d" apart from one that contains "-".
QDBusObjectPath MprisPlayerState::trackPath(const QString &trackId)
{
    // Path elements allow only [A-Za-z0-9_]: everything else, '_' included, becomes _XX per
    // UTF-8 byte, so distinct ids stay distinct. The leading letter keeps an empty id valid.
    QString element = QStringLiteral("t");
    const QByteArray bytes = trackId.toUtf8();
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z')
            || (byte >= '0' && byte <= '9'))
            element += QLatin1Char(c);
        else
            element += QStringLiteral("_%1").arg(byte, 2, 16, QLatin1Char('0'));
    }
    return QDBusObjectPath(QStringLiteral("/org/orvanta/track/") + element);
}

// The order of the tests decides: without an item nothing counts as playing, and the playing flag
// wins over the phase. What remains, such as an item loaded but not running, is "Paused".
QString MprisPlayerState::playbackStatus(const PlayerStatus &status, bool hasItem)
{
    if (!hasItem)
        return QStringLiteral("Stopped");
    if (status.playing)
        return QStringLiteral("Playing");
    if (status.phase == PlayerStatus::Phase::Idle || status.phase == PlayerStatus::Phase::Completed)
        return QStringLiteral("Stopped");
    return QStringLiteral("Paused");
}

// The track id is present even without an item, then as the NoTrack path. The artist is wrapped in
// a list because xesam:artist is a list of strings, and unknown values are left out rather than
// sent empty; the title alone is sent as it is.
QVariantMap MprisPlayerState::metadata(const std::optional<QueueItem> &item, const QUrl &art)
{
    QVariantMap map{{QStringLiteral("mpris:trackid"), QVariant::fromValue(pathOf(item))}};
    if (!item)
        return map;
    map.insert(QStringLiteral("xesam:title"), item->title);
    if (!item->artist.isEmpty())
        map.insert(QStringLiteral("xesam:artist"), QStringList{item->artist});
    if (!item->album.isEmpty())
        map.insert(QStringLiteral("xesam:album"), item->album);
    if (const auto length = lengthUs(item))
        map.insert(QStringLiteral("mpris:length"), *length);
    if (art.isValid())
        map.insert(QStringLiteral("mpris:artUrl"), art.toString());
    return map;
}

QVariantMap MprisPlayerState::collect() const
{
    const auto &item = m_player.currentItem();
    const bool hasItem = item.has_value();
    return {
        {QStringLiteral("PlaybackStatus"), playbackStatus(m_player.status(), hasItem)},
        {QStringLiteral("LoopStatus"), loopStatus(m_player.repeatOne())},
        {QStringLiteral("Rate"), 1.0},
        {QStringLiteral("MinimumRate"), 1.0},
        {QStringLiteral("MaximumRate"), 1.0},
        {QStringLiteral("Shuffle"), m_player.shuffleEnabled()},
        {QStringLiteral("Metadata"), metadata(item, m_artFile)},
        {QStringLiteral("Volume"), m_player.volume()},
        {QStringLiteral("CanGoNext"), m_player.queue().size() > 1},
        {QStringLiteral("CanGoPrevious"), hasItem},
        {QStringLiteral("CanPlay"), hasItem},
        {QStringLiteral("CanPause"), hasItem},
        {QStringLiteral("CanSeek"), hasItem},
        {QStringLiteral("CanControl"), true},
    };
}

void MprisPlayerState::schedulePublish()
{
    // Several player signals of one change come in one go: they make one notification.
    if (m_publishScheduled)
        return;
    m_publishScheduled = true;
    QMetaObject::invokeMethod(this, &MprisPlayerState::publish, Qt::QueuedConnection);
}

// The flag is cleared first, so a change made by a receiver of propertiesChanged queues another
// round. The snapshot is replaced before the signal for the same reason: receivers that read
// properties() get the new values. Metadata is compared as one value, so artwork arriving late
// sends the whole map again.
void MprisPlayerState::publish()
{
    m_publishScheduled = false;
    const QVariantMap now = collect();
    QVariantMap changed;
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        if (m_published.value(it.key()) != it.value())
            changed.insert(it.key(), it.value());
    }
    m_published = now;
    if (!changed.isEmpty())
        Q_EMIT propertiesChanged(changed);
}

void MprisPlayerState::onCurrentItem()
{
    const auto &item = m_player.currentItem();
    const QUrl cover = item && item->coverUrl ? QUrl(*item->coverUrl) : QUrl();
    if (cover != m_cover) {
        // Set before the lookup starts, since the answer is accepted only while its cover equals
        // m_cover, even if it comes during the call. Tracks that share a cover skip this block and
        // keep the file already found.
        m_cover = cover;
        m_artFile.clear();
        delete m_artRequest; // an answer for the earlier cover is of no use now
        if (m_art && cover.isValid()) {
            m_artRequest = new QObject(this);
            m_art(cover, m_artRequest, [this, cover](const QUrl &file) {
                if (cover != m_cover)
                    return;
                m_artFile = file;
                schedulePublish();
            });
        }
    }
    schedulePublish();
}

qint64 MprisPlayerState::positionUs() const
{
    return qint64(m_player.position().count()) * 1000;
}

void MprisPlayerState::anchorPosition()
{
    m_anchor = m_player.position();
    m_anchorClock.start();
    m_anchorMoving = m_player.status().playing;
    m_anchorItem = itemKey();
}

// Item "a" at queue index 2 gives "a#2", and an empty key means no item. Moving the playing entry
// within the queue also changes its key, which merely sets a new anchor.
QString MprisPlayerState::itemKey() const
{
    // The queue position tells two entries of one track apart.
    const auto &item = m_player.currentItem();
    return item ? item->id + u'#' + QString::number(m_player.status().queueIndexOrMinus())
                : QString();
}

// Say the anchor is 10,000 ms and playing, and 250 ms have passed at speed 1. An update may then
// have moved by up to 1,250 ms: 10,250 is playback, while 40,000 emits seeked(40,000,000). A move
// back counts beyond 500 ms. A paused anchor allows 250 ms forward. The state at the anchor is
// used, not the present one, so the first update after a pause is still judged as playback.
void MprisPlayerState::watchPosition()
{
    const QString key = itemKey();
    const milliseconds now = m_player.position();
    // Another track starts from its beginning by itself: listeners know that from Metadata.
    if (key == m_anchorItem && !key.isEmpty()) {
        const double speed = std::max(1.0, m_player.status().speed);
        const milliseconds played = m_anchorMoving
                                        ? milliseconds(qint64(m_anchorClock.elapsed() * speed))
                                        : milliseconds(0);
        const milliseconds moved = now - m_anchor;
        const milliseconds slack = m_anchorMoving ? kForwardSlack : kStillSlack;
        if (moved < -kBackwardSlack || moved > played + slack)
            Q_EMIT seeked(qint64(now.count()) * 1000);
    }
    // When nothing differs the anchor and its clock stay, so time spent at an unchanged position
    // adds to what the next update may cover.
    if (now != m_anchor || key != m_anchorItem || m_anchorMoving != m_player.status().playing)
        anchorPosition();
}

void MprisPlayerState::play()
{
    runDetached(m_player.play(), lcDesktop, "media controls: play");
}

void MprisPlayerState::pause()
{
    runDetached(m_player.pause(), lcDesktop, "media controls: pause");
}

void MprisPlayerState::playPause()
{
    if (m_player.status().playing)
        pause();
    else
        play();
}

void MprisPlayerState::stop()
{
    runDetached(m_player.stop(), lcDesktop, "media controls: stop");
}

void MprisPlayerState::next()
{
    runDetached(m_player.skipToNext(), lcDesktop, "media controls: next");
}

void MprisPlayerState::previous()
{
    runDetached(m_player.skipToPrevious(), lcDesktop, "media controls: previous");
}

// At 10 s, an offset of -15 s goes to 0. In a track of 180 s, +200 s gives 210 s and skips to the
// next track, while a target exactly at the end is still a seek.
void MprisPlayerState::seek(qint64 offsetUs)
{
    const auto &item = m_player.currentItem();
    if (!item)
        return;
    // Saturated: an offset near the limits of the type must not wrap round to the start.
    qint64 target = 0;
    if (__builtin_add_overflow(positionUs(), offsetUs, &target))
        target = offsetUs > 0 ? std::numeric_limits<qint64>::max() : 0;
    target = std::max<qint64>(0, target);
    if (const auto length = lengthUs(item); length && target > *length) {
        next();
        return;
    }
    runDetached(m_player.seek(milliseconds(target / 1000)), lcDesktop, "media controls: seek");
}

void MprisPlayerState::setPosition(const QDBusObjectPath &track, qint64 positionUs)
{
    const auto &item = m_player.currentItem();
    // A request made for a track that has ended since is stale.
    if (!item || track != pathOf(item))
        return;
    const auto length = lengthUs(item);
    if (positionUs < 0 || (length && positionUs > *length))
        return;
    runDetached(m_player.seek(milliseconds(positionUs / 1000)), lcDesktop,
                "media controls: set position");
}

// Infinities are dropped along with NaN; finite values are clamped, so 1.7 sets 1.0 and -0.2 sets
// 0.
void MprisPlayerState::setVolume(double volume)
{
    // NaN would pass the clamp and reach every sample.
    if (!std::isfinite(volume)) {
        qCInfo(lcDesktop) << "media controls: a volume that is not a number ignored";
        return;
    }
    runDetached(m_player.setVolume(std::clamp(volume, 0.0, 1.0)), lcDesktop,
                "media controls: volume");
}

// The comparison is exact, and any text other than "Track" switches repeating one track off.
void MprisPlayerState::setLoopStatus(const QString &status)
{
    // "None" has no counterpart: the queue goes round as with "Playlist".
    runDetached(m_player.setRepeatOne(status == QLatin1String("Track")), lcDesktop,
                "media controls: loop");
}

void MprisPlayerState::setShuffle(bool on)
{
    runDetached(m_player.setShuffle(on), lcDesktop, "media controls: shuffle");
}

} // namespace orvanta

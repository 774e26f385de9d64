/*
 * Fills the home page's lists from one request, keeps the greeting in step with the clock and
 * starts playback. A refresh tick or a caller starts a load, which ends in show, where all the
 * lists are replaced together. The greeting runs apart from loading, on a timer that each update
 * sets again. A playlist is fetched before it plays, while single tracks play straight from a list
 * already shown.
 */
#include "screens/home_model.h"
#include "screens/track_list_model.h"

#include "api/api.h"
#include "core/detached.h"
#include "player/player.h"
#include "screens/screens_log.h"
#include "services/refresh.h"
#include "services/root_bridge.h"

#include <QPointer>

namespace orvanta {

namespace {

// Called once for each value of venue, so every curated playlist lands in exactly one of the two
// lists, in its original order.
QList<Playlist> curatedWhere(const QList<Playlist> &curated, bool venue)
{
    QList<Playlist> out;
    for (const auto &playlist : curated)
        if (playlist.isVenue() == venue)
            out.append(playlist);
    return out;
}

const auto trackKey = [](const Track &track) { return track.id; };
const auto playlistKey = [](const Playlist &playlist) { return playlist.id; };
const auto genreKey = [](const Genre &genre) { return genre.name; };

// The hours at which the greeting changes.
constexpr int kGreetingHours[] = {0, 6, 12, 18};

} // namespace

HomeModel::HomeModel(QObject *parent)
    : ScreenModel(parent)
    , m_recent(RecordListModel::of<Track>(this))
    , m_myPlaylists(RecordListModel::of<Playlist>(this))
    , m_venue(RecordListModel::of<Playlist>(this))
    , m_mood(RecordListModel::of<Playlist>(this))
    , m_genres(RecordListModel::of<Genre>(this))
    , m_popular(RecordListModel::of<Track>(this))
{
    // Ticks reload the page also while it is hidden.
    connect(&AppRefresh::instance(), &AppRefresh::tickChanged, this, &HomeModel::reload);
    // Single shot because the wait differs each time: updateGreeting works out the next one and
    // starts the timer again.
    m_greetingTimer.setSingleShot(true);
    m_greetingTimer.setTimerType(Qt::VeryCoarseTimer);
    connect(&m_greetingTimer, &QTimer::timeout, this, &HomeModel::updateGreeting);
    updateGreeting();
}

bool HomeModel::isEmpty() const
{
    return m_myPlaylists->count() == 0 && m_venue->count() == 0 && m_mood->count() == 0
           && m_genres->count() == 0 && m_popular->count() == 0;
}

// The bounds must match kGreetingHours, or the timer would miss a change. Hour 5 is still night, 6
// is morning, 18 is already evening.
QString HomeModel::greetingFor(int hour)
{
    if (hour < 6)
        return QStringLiteral("Доброй ночи");
    if (hour < 12)
        return QStringLiteral("Доброе утро");
    if (hour < 18)
        return QStringLiteral("Добрый день");
    return QStringLiteral("Добрый вечер");
}

// The clock must be callable, since updateGreeting calls it at once. That call also replaces the
// pending wait, which was computed from the previous clock.
void HomeModel::setClock(Clock clock)
{
    m_clock = std::move(clock);
    updateGreeting();
}

// One timer to the next change of the part of the day, not a poll.
void HomeModel::updateGreeting()
{
    const QDateTime now = m_clock();
    const QString greeting = greetingFor(now.time().hour());
    if (greeting != m_greeting) {
        m_greeting = greeting;
        Q_EMIT greetingChanged();
    }
    // Looks for the first boundary strictly after now. At 13:30 that is 18:00, a wait of
    // 16,200,000 ms plus the margin; at exactly 12:00 it is also 18:00, not a wait of zero. At
    // 19:00 none is left today, so next stays invalid and midnight of the following day is taken.
    QDateTime next;
    for (int hour : kGreetingHours) {
        const QDateTime candidate(now.date(), QTime(hour, 0));
        if (candidate > now) {
            next = candidate;
            break;
        }
    }
    if (!next.isValid())
        next = QDateTime(now.date().addDays(1), QTime(0, 0));
    // A little after the boundary, so that a coarse timer never lands just before it.
    m_greetingTimer.start(static_cast<int>(now.msecsTo(next)) + 500);
}

int HomeModel::reload()
{
    const int generation = startLoad();
    runDetached(runLoad(generation), lcScreens, "home reload");
    return generation;
}

QCoro::Task<void> HomeModel::reloadTask()
{
    co_await runLoad(startLoad());
}

QCoro::Task<void> HomeModel::runLoad(int generation)
{
    auto request = Api::home();
    const auto loaded = co_await load(generation, std::move(request));
    if (loaded)
        show(*loaded);
}

void HomeModel::show(const HomeData &data)
{
    // Both values must be read before the lists are replaced, to compare the page before and
    // after. The first load signals even when it brings nothing; later ones signal only when the
    // page turns empty or stops being so.
    const bool hadData = m_hasData;
    const bool wasEmpty = isEmpty();
    m_recent->replace(data.recent, trackKey);
    m_myPlaylists->replace(data.myPlaylists, playlistKey);
    m_venue->replace(curatedWhere(data.curated, true), playlistKey);
    m_mood->replace(curatedWhere(data.curated, false), playlistKey);
    m_genres->replace(data.genres, genreKey);
    m_popular->replace(data.popular, trackKey);
    m_hasData = true;
    if (!hadData || wasEmpty != isEmpty())
        Q_EMIT contentChanged();
}

void HomeModel::playPlaylist(const QString &playlistId)
{
    runDetached(playPlaylistTask(playlistId), lcScreens, "playing a collection");
}

// The id is taken by value because the coroutine outlives the call that started it.
QCoro::Task<void> HomeModel::playPlaylistTask(QString playlistId)
{
    QPointer<HomeModel> self(this);
    try {
        const auto detail = co_await Api::playlist(playlistId);
        // A playlist without tracks ends here quietly and leaves the player's current queue
        // untouched.
        if (detail.tracks.isEmpty() || !self)
            co_return;
        auto *current = player();
        // Thrown rather than returned, so that a missing player gets the same log line and notice
        // as a failed request.
        if (!current)
            throw std::runtime_error("no player");
        co_await current->setQueue(detail.tracks, 0);
        co_await current->play();
    } catch (const std::exception &error) {
        qCWarning(lcScreens) << "playing playlist failed:" << error.what();
        if (self)
            RootBridge::instance().showNotice(QStringLiteral("Не удалось включить плейлист"), 4000);
    }
}

void HomeModel::playTracks(RecordListModel *list, int index)
{
    // Rejects an index that no longer fits the list, for example after a reload has shortened it.
    if (!list || index < 0 || index >= list->count())
        return;
    // The task owns its list of tracks, so a reload during playback start does not change what is
    // queued.
    runDetached(playTracksTask(list->records<Track>(), index), lcScreens, "play tracks");
}

QCoro::Task<void> HomeModel::playTracksTask(QList<Track> tracks, int index)
{
    // The qualified name is needed: a plain playTracks would find the member function of this
    // class instead of the free one.
    co_await orvanta::playTracks(std::move(tracks), index);
}

} // namespace orvanta

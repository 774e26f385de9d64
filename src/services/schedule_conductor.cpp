/*
 * Applies the schedule to the player and notices when a person overrules it. File changes, clock
 * alarms and clock jumps all lead to evaluate, which works out the current moment, sets the next
 * alarm and starts a detached apply only when the stretch's key is new. A generation number lets a
 * newer boundary outdate an apply still waiting on the player or the network. The queue number
 * recorded after a change of music separates the schedule's own queue from one set later by
 * somebody else.
 */
#include "services/schedule_conductor.h"

#include "api/api.h"
#include "core/detached.h"
#include "offline/offline_library.h"
#include "player/player.h"
#include "schedule/schedule_file.h"
#include "schedule/schedule_log.h"
#include "schedule/wall_clock.h"

#include <QLoggingCategory>
#include <QPointer>

using namespace std::chrono_literals;

namespace orvanta {

namespace {

// How long a slot's playlist may take to load before stored music plays instead: the boundary's
// blend must still begin within half a minute.
constexpr auto kLoadLimit = 10s;

QList<Track> storedTracks(const QStringList &ids)
{
    QList<Track> out;
    for (const auto &track : OfflineLibrary::lookUp(ids))
        out.append(track.toTrack());
    return out;
}

class PlayerMusic final : public ScheduleMusic
{
public:
    explicit PlayerMusic(OrvantaPlayer &player)
        : m_player(player)
    {
        connect(&player, &OrvantaPlayer::queueChanged, this, &ScheduleMusic::queueChanged);
        connect(&player, &OrvantaPlayer::playingChanged, this, &ScheduleMusic::playingChanged);
    }

    QCoro::Task<QList<Track>> tracksOf(QString playlistId) override
    {
        // The empty list returned here skips the stored music as well, so apply reports that there
        // is nothing to play.
        if (!Api::hasToken())
            co_return {}; // signed out: the schedule plays nobody's music
        try {
            auto detail = co_await Api::playlist(playlistId, kLoadLimit);
            if (!detail.tracks.isEmpty())
                co_return detail.tracks;
        } catch (const std::exception &error) {
            qCInfo(lcSchedule) << "the slot's playlist did not load:" << error.what();
        }
        // Reached after an error and after an empty reply alike. The first source with tracks
        // wins: a saved playlist whose tracks cannot be looked up still leads on to everything
        // downloaded.
        if (const auto saved = OfflineLibrary::savedPlaylists();
            const auto *playlist = saved->find(playlistId)) {
            if (auto tracks = storedTracks(playlist->trackIds); !tracks.isEmpty())
                co_return tracks;
        }
        co_return storedTracks(OfflineLibrary::downloaded()->keys());
    }

    QCoro::Task<void> changeTo(QList<Track> tracks) override
    {
        co_await m_player.changeTo(std::move(tracks));
    }

    QCoro::Task<void> fadeOut() override
    {
        co_await m_player.fadeOutAndPause(ScheduleConductor::kSilenceFade);
    }

    void setLevel(double level) override
    {
        // Without music there is nothing to glide, so the level is set in 0 ms.
        m_player.setLevel(level, playing() ? ScheduleConductor::kLevelGlide : 0ms);
    }

    bool playing() const override { return m_player.status().playing; }
    int queueGeneration() const override { return m_player.queueGeneration(); }

private:
    OrvantaPlayer &m_player;
};

} // namespace

std::unique_ptr<ScheduleMusic> ScheduleConductor::forPlayer(OrvantaPlayer &player)
{
    return std::make_unique<PlayerMusic>(player);
}

ScheduleConductor::ScheduleConductor(schedule::ScheduleFile &file, schedule::WallClock &clock,
                                     std::unique_ptr<ScheduleMusic> music, QObject *parent)
    : QObject(parent)
    , m_file(file)
    , m_clock(clock)
    , m_music(std::move(music))
{
    connect(&m_file, &schedule::ScheduleFile::changed, this, &ScheduleConductor::evaluate);
    connect(&m_clock, &schedule::WallClock::alarm, this, &ScheduleConductor::evaluate);
    connect(&m_clock, &schedule::WallClock::jumped, this, &ScheduleConductor::evaluate);
    // Changes during an apply may be its own, so they are ignored here and apply compares the
    // queue numbers itself. Afterwards any other number means a foreign queue: if the schedule set
    // 7 and the player reports 8, the person has chosen.
    connect(m_music.get(), &ScheduleMusic::queueChanged, this, [this] {
        if (!m_applying && m_ownQueue && m_music->queueGeneration() != *m_ownQueue)
            personActed();
    });
    // Only starting music breaks a silence; a pause is not taken as overruling the schedule.
    connect(m_music.get(), &ScheduleMusic::playingChanged, this, [this](bool playing) {
        if (!m_applying && playing && m_silenced)
            personActed();
    });
}

ScheduleConductor::~ScheduleConductor() = default;

void ScheduleConductor::start()
{
    m_started = true;
    evaluate();
}

bool ScheduleConductor::enabled() const
{
    return m_file.schedule().enabled;
}

void ScheduleConductor::returnToSchedule()
{
    setOverridden(false);
    // With no applied key, evaluate takes the stretch in force for a new one and applies it again.
    m_appliedKey.clear();
    evaluate();
}

void ScheduleConductor::evaluate()
{
    if (!m_started)
        return;
    const auto &plan = m_file.schedule();
    if (!plan.enabled) {
        m_clock.wakeAt({});
        if (!m_appliedKey.isEmpty()) {
            // Switched off: the music plays on as it is, at the person's own volume.
            m_appliedKey.clear();
            // Outdates an apply that is still waiting. It will then return without clearing
            // m_applying, which is why the flag is reset here.
            ++m_applyGeneration;
            m_applying = false;
            m_ownQueue.reset();
            m_silenced = false;
            m_music->setLevel(1.0);
            setOverridden(false);
        }
        if (!m_moment.key().isEmpty() || m_moment.until.isValid()) {
            m_moment = {};
            Q_EMIT momentChanged();
        }
        return;
    }
    const auto moment = schedule::momentAt(plan, m_clock.zone(), m_clock.now());
    // The next boundary, worked out afresh from the wall clock every time.
    m_clock.wakeAt(moment.until);
    const bool changed = moment.key() != m_moment.key() || moment.until != m_moment.until
                         || moment.next != m_moment.next;
    m_moment = moment;
    if (changed)
        Q_EMIT momentChanged();
    // An alarm, jump or file edit that leaves the key unchanged stops here, so music the person
    // picked is not replaced in mid-stretch.
    if (moment.key() == m_appliedKey)
        return; // this stretch has been applied already
    // Recorded before apply has finished, so another evaluate during a slow load does not start
    // the same stretch twice.
    m_appliedKey = moment.key();
    setOverridden(false);
    qCInfo(lcSchedule).noquote() << "boundary:"
                                 << (moment.slot ? (moment.slot->off ? QStringLiteral("silence")
                                                                     : QStringLiteral("playlist"))
                                                 : (moment.closed ? QStringLiteral("closed")
                                                                  : QStringLiteral("between")));
    // Raising the number retires the previous apply: if a second boundary comes while the first
    // still loads its playlist, the first gives up at its next check.
    runDetached(apply(moment, ++m_applyGeneration), lcSchedule, "schedule boundary");
}

QCoro::Task<void> ScheduleConductor::apply(schedule::Moment moment, int generation)
{
    QPointer<ScheduleConductor> self(this);
    // Must be asked after every wait before touching a member, because the conductor may be gone
    // or a newer apply in charge. The pointer is tested first for that reason. An outdated apply
    // leaves m_applying alone, as the flag then belongs to its successor.
    auto current = [&] { return self && m_applyGeneration == generation; };
    m_applying = true;
    m_ownQueue.reset();
    // Three cases ask for silence: a slot marked off, closed hours, and a gap between slots when
    // the schedule wants gaps silent.
    const bool silence = (moment.slot && moment.slot->off) || moment.closed
                         || (!moment.slot && m_file.schedule().between == schedule::Between::Off);
    m_silenced = silence;
    if (moment.slot && !moment.slot->off) {
        auto tracks = co_await m_music->tracksOf(moment.slot->playlist);
        if (!current())
            co_return;
        if (tracks.isEmpty()) {
            qCWarning(lcSchedule) << "nothing to play for the slot: no playlist, nothing stored";
            // Music already playing is left as it is. m_ownQueue stays empty, so a queue the
            // person sets later does not count as an override.
            Q_EMIT nothingToPlay(
                QStringLiteral("Расписание: плейлист не загрузился, а скачанной музыки нет"));
        } else {
            const double level = moment.slot->volume / 100.0;
            // A volume of 40 gives 0.4. Idle music gets it before starting, or it would begin at
            // the former level; playing music gets it after the change and glides there.
            if (!m_music->playing())
                m_music->setLevel(level); // starts at its level; a glide is for music playing
            // changeTo returns no result; an unchanged number afterwards shows that no new queue
            // was set.
            const int before = m_music->queueGeneration();
            co_await m_music->changeTo(std::move(tracks));
            if (!current())
                co_return;
            if (m_music->queueGeneration() == before) {
                // The person acted during the blend, or the new music would not play: the
                // music stays as it is, and the line offers to go back to the schedule.
                qCInfo(lcSchedule) << "the slot's music did not take over";
                // This path leaves before the common reset at the end, and a flag left set would
                // make the handlers ignore the person.
                m_applying = false;
                setOverridden(true);
                co_return;
            }
            m_ownQueue = m_music->queueGeneration();
            m_music->setLevel(level);
        }
    } else if (silence) {
        if (m_music->playing())
            co_await m_music->fadeOut();
        if (!current())
            co_return;
        // Restored after the fade, so that music the person starts during the silence plays at
        // their full volume.
        m_music->setLevel(1.0);
    } else {
        m_music->setLevel(1.0); // between slots the music plays on at the person's volume
    }
    m_applying = false;
}

void ScheduleConductor::personActed()
{
    // Without a queue of its own or a silence the schedule has imposed nothing, as in a gap where
    // music plays on, so there is nothing to override.
    if (!m_appliedKey.isEmpty() && (m_ownQueue || m_silenced))
        setOverridden(true);
}

void ScheduleConductor::setOverridden(bool overridden)
{
    if (m_overridden == overridden)
        return;
    m_overridden = overridden;
    Q_EMIT overriddenChanged(overridden);
}

} // namespace orvanta

/*
 * Drives a player with a fake engine and checks how its state appears to desktop media controls:
 * the published properties, the change and seek signals, and the effect of control requests. The
 * tests read the state as property maps and read the engine side from a list of recorded calls.
 * Player changes are published through the event loop, so a test acts and then polls with
 * QTRY_COMPARE or runs the loop before comparing. Engine and player positions are in milliseconds,
 * track lengths in seconds, and published times in microseconds.
 */
#include "await_sync.h"
#include "desktop/mpris_state.h"
#include "fake_engine.h"
#include "player/player.h"
#include "test_environment.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <limits>

using namespace orvanta;
using std::chrono::milliseconds;
using testing::awaitSync;

namespace {

// Builds every text from the id, so a test can predict it: track("b") has the title "Title b" and
// a cover address ending in b.jpg.
Track track(const QString &id, int seconds = 200)
{
    Track t;
    t.id = id;
    t.title = QStringLiteral("Title ") + id;
    t.artist = QStringLiteral("Artist ") + id;
    t.streamUrl = QStringLiteral("http://127.0.0.1:1/s/") + id;
    t.coverUrl = QStringLiteral("http://127.0.0.1:1/c/") + id + QStringLiteral(".jpg");
    t.duration = seconds;
    return t;
}

} // namespace

class TestMprisState : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<testing::TempAppDirs> m_dirs;
    // Borrowed: the player owns the engine once init has moved it in, so this pointer is good
    // until cleanup resets the player.
    FakeEngine *m_primary = nullptr;
    std::unique_ptr<OrvantaPlayer> m_player;
    std::unique_ptr<MprisPlayerState> m_state;
    // Cover addresses in the order they were looked up, which lets a test count lookups as well as
    // see them.
    QStringList m_artAsked;

    // Builds the map anew on each call, so polling sees fresh values. An absent name gives an
    // invalid QVariant, which reads as an empty string, false or 0. Hides QObject::property inside
    // this class.
    QVariant property(const char *name) const
    {
        return m_state->properties().value(QLatin1String(name));
    }
    QVariantMap metadata() const { return property("Metadata").toMap(); }
    // Waits until everything the player signalled has been published.
    void settle() { QCoreApplication::processEvents(); }
    // Polls until the published status is Playing, because the play task can finish before the
    // state has announced it.
    void startPlaying(QList<Track> tracks)
    {
        awaitSync(m_player->setQueue(tracks));
        awaitSync(m_player->play());
        QTRY_COMPARE(property("PlaybackStatus").toString(), QStringLiteral("Playing"));
    }
    // Keeps the recorded calls that start with seek or next, in order, and drops the rest such as
    // play or pause. The number in a seek entry is in milliseconds.
    QStringList seeks() const { return m_primary->calls.filter(QRegularExpression("^seek|^next")); }

private Q_SLOTS:
    void init()
    {
        m_dirs = std::make_unique<testing::TempAppDirs>();
        auto primary = std::make_unique<FakeEngine>();
        // Taken before the move below, after which the unique_ptr is null.
        m_primary = primary.get();
        m_player = std::make_unique<OrvantaPlayer>(
            std::move(primary), std::make_unique<FakeEngine>(), OrvantaPlayer::OfflineSources{});
        m_artAsked.clear();
        // Covers are found at once as files named after their address's last part.
        auto art = [this](const QUrl &cover, QObject *context, auto done) {
            m_artAsked << cover.toString();
            // Queued on the context, so the answer arrives in a later pass of the event loop and
            // is dropped if the context has been destroyed by then.
            QMetaObject::invokeMethod(
                context, [cover, done] { done(QUrl("file:///covers/" + cover.fileName())); },
                Qt::QueuedConnection);
        };
        m_state = std::make_unique<MprisPlayerState>(*m_player, art);
    }
    void cleanup()
    {
        // The state was built on the player, so it goes first; the temporary directories go last,
        // when nothing that uses them is left.
        m_state.reset();
        m_player.reset();
        m_dirs.reset();
    }

    // Letters and digits stay as they are; in these rows any other UTF-8 byte becomes an
    // underscore and two lowercase hex digits. The dash, byte 2d, gives _2d, and the Cyrillic
    // letter, bytes d1 91, gives _d1_91. The leading t keeps the last path element from being
    // empty.
    void trackPathIsValidAndDistinct_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("path");
        QTest::newRow("letters and digits") << "Ab12"
                                            << "/org/orvanta/track/tAb12";
        QTest::newRow("empty") << ""
                               << "/org/orvanta/track/t";
        QTest::newRow("dash") << "a-b"
                              << "/org/orvanta/track/ta_2db";
        // Pairs with the row above: if the underscore were not escaped as _5f, the ids a-b and
        // a_2db would both end in ta_2db.
        QTest::newRow("underscore") << "a_2db"
                                    << "/org/orvanta/track/ta_5f2db";
        QTest::newRow("slashes and dots") << "../x/"
                                          << "/org/orvanta/track/t_2e_2e_2fx_2f";
        QTest::newRow("cyrillic") << "ё"
                                  << "/org/orvanta/track/t_d1_91";
        QTest::newRow("uuid") << "3f2a-9c"
                              << "/org/orvanta/track/t3f2a_2d9c";
    }
    void trackPathIsValidAndDistinct()
    {
        QFETCH(QString, id);
        QFETCH(QString, path);
        // An invalid path would come back empty (QDBusObjectPath refuses it).
        QCOMPARE(MprisPlayerState::trackPath(id).path(), path);
        // The produced path equals this one by the compare above, so the pattern also holds the
        // result to the D-Bus rule: non-empty elements made of letters, digits and underscores.
        QVERIFY(QRegularExpression("^(/[A-Za-z0-9_]+)+$").match(path).hasMatch());
    }

    // While playing is set, buffering still reads as Playing. While it is unset the phase decides:
    // Ready and Loading give Paused, Idle and Completed give Stopped.
    void playbackStatusFollowsThePlayer_data()
    {
        QTest::addColumn<bool>("hasItem");
        QTest::addColumn<bool>("playing");
        QTest::addColumn<PlayerStatus::Phase>("phase");
        QTest::addColumn<QString>("expected");
        using P = PlayerStatus::Phase;
        QTest::newRow("nothing queued") << false << false << P::Idle << "Stopped";
        QTest::newRow("playing") << true << true << P::Ready << "Playing";
        QTest::newRow("playing, buffering") << true << true << P::Buffering << "Playing";
        QTest::newRow("paused") << true << false << P::Ready << "Paused";
        QTest::newRow("paused while loading") << true << false << P::Loading << "Paused";
        QTest::newRow("stopped") << true << false << P::Idle << "Stopped";
        QTest::newRow("queue finished") << true << false << P::Completed << "Stopped";
    }
    void playbackStatusFollowsThePlayer()
    {
        QFETCH(bool, hasItem);
        QFETCH(bool, playing);
        QFETCH(PlayerStatus::Phase, phase);
        QFETCH(QString, expected);
        PlayerStatus status;
        status.playing = playing;
        status.phase = phase;
        QCOMPARE(MprisPlayerState::playbackStatus(status, hasItem), expected);
    }

    void playbackStatusThroughPlayPauseStop()
    {
        QCOMPARE(property("PlaybackStatus").toString(), QStringLiteral("Stopped"));
        QCOMPARE(property("CanPlay").toBool(), false);
        startPlaying({track("a"), track("b")});
        // Attached after playback started, so the first change to Playing is not in the list
        // compared at the end.
        QSignalSpy changes(m_state.get(), &MprisPlayerState::propertiesChanged);
        m_state->playPause();
        QTRY_COMPARE(property("PlaybackStatus").toString(), QStringLiteral("Paused"));
        QVERIFY(!m_primary->playing());
        m_state->playPause();
        QTRY_COMPARE(property("PlaybackStatus").toString(), QStringLiteral("Playing"));
        m_state->stop();
        QTRY_COMPARE(property("PlaybackStatus").toString(), QStringLiteral("Stopped"));
        // Takes just the announcements that carry a status. The exact list shows that each step
        // was announced once, with no passing state in between.
        QStringList statuses;
        for (const auto &args : changes)
            if (args.at(0).toMap().contains("PlaybackStatus"))
                statuses << args.at(0).toMap().value("PlaybackStatus").toString();
        QCOMPARE(statuses, QStringList({"Paused", "Playing", "Stopped"}));
    }

    void metadataOfTheCurrentItem()
    {
        // With nothing queued the track id is the path that the MPRIS specification reserves for
        // no track.
        QCOMPARE(metadata().value("mpris:trackid").value<QDBusObjectPath>().path(),
                 QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack"));
        // The slash and the space make the id invalid as a bare object path, and 181 seconds must
        // come out as 181'000'000 microseconds.
        Track odd = track("x/y z", 181);
        startPlaying({odd, track("b")});
        const QVariantMap map = metadata();
        QCOMPARE(map.value("mpris:trackid").value<QDBusObjectPath>(),
                 MprisPlayerState::trackPath("x/y z"));
        QCOMPARE(map.value("xesam:title").toString(), odd.title);
        QCOMPARE(map.value("xesam:artist").toStringList(), QStringList{odd.artist});
        QCOMPARE(map.value("mpris:length").toLongLong(), 181'000'000LL);
        // Art comes with a queued answer, later than the title, so it is polled for. The cover's
        // last part is "y z.jpg", because the id's own slash splits the address.
        QTRY_COMPARE(metadata().value("mpris:artUrl").toString(),
                     QUrl("file:///covers/y z.jpg").toString());
        QCOMPARE(property("CanGoNext").toBool(), true);
        QCOMPARE(property("CanSeek").toBool(), true);

        awaitSync(m_player->skipToNext());
        QTRY_COMPARE(metadata().value("xesam:title").toString(), QStringLiteral("Title b"));
        QTRY_COMPARE(metadata().value("mpris:artUrl").toString(),
                     QStringLiteral("file:///covers/b.jpg"));
        // The metadata has been read many times by now, so two entries mean one lookup per track
        // and none for a mere read.
        QCOMPARE(m_artAsked.size(), 2);
    }

    // A sign-out empties the player: the desktop's controls show nothing playing.
    void clearedPlayerShowsNoTrack()
    {
        startPlaying({track("a"), track("b")});
        QTRY_COMPARE(property("PlaybackStatus").toString(), QStringLiteral("Playing"));
        awaitSync(m_player->clear());
        QTRY_COMPARE(property("PlaybackStatus").toString(), QStringLiteral("Stopped"));
        QCOMPARE(metadata().value("mpris:trackid").value<QDBusObjectPath>().path(),
                 QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack"));
        // The title must be gone from the map, not merely blank.
        QVERIFY(!metadata().contains("xesam:title"));
    }

    void noArtWithoutACover()
    {
        Track bare = track("a");
        bare.coverUrl.reset();
        startPlaying({bare});
        // Gives a lookup the chance to happen before its absence is checked.
        settle();
        QVERIFY(!metadata().contains("mpris:artUrl"));
        QVERIFY(m_artAsked.isEmpty());
        QCOMPARE(property("CanGoNext").toBool(), false); // a queue of one
    }

    void positionTicksAreNotAnnounced()
    {
        startPlaying({track("a"), track("b")});
        // Lets the announcements left over from starting playback land before the spies attach.
        settle();
        QSignalSpy changes(m_state.get(), &MprisPlayerState::propertiesChanged);
        QSignalSpy seeked(m_state.get(), &MprisPlayerState::seeked);
        // Fifteen ticks, each settled separately, so an announcement caused by one of them could
        // not be merged with another.
        for (int ms = 100; ms <= 1500; ms += 100) {
            m_primary->reachPosition(milliseconds(ms));
            settle();
        }
        // The position still advances for whoever reads it: 1500 ms is 1'500'000 microseconds.
        QCOMPARE(m_state->positionUs(), 1'500'000);
        QCOMPARE(changes.size(), 0);
        QCOMPARE(seeked.size(), 0);
        // A real change still is.
        m_state->pause();
        QTRY_COMPARE(changes.size(), 1);
        // The announcement names the changed property alone, not the whole map.
        QCOMPARE(changes.at(0).at(0).toMap().keys(), QStringList{"PlaybackStatus"});
    }

    // The first word selects the action. Values after window and tick are milliseconds, those
    // after seek and set microseconds. Every row starts at 10 s, so a relative seek of 30 s lands
    // on 40 s, and one of -60 s would land on -50 s and is cut to 0.
    void seekedAfterAJump_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("playing");
        QTest::addColumn<qint64>("expectedUs"); // -1: no Seeked
        QTest::newRow("window seek forward") << "window 90000" << true << qint64(90'000'000);
        QTest::newRow("window seek back") << "window 2000" << true << qint64(2'000'000);
        // A jump of just 600 ms must still be announced while paused, when the position cannot
        // move by itself.
        QTest::newRow("window seek, paused") << "window 10600" << false << qint64(10'600'000);
        QTest::newRow("relative seek") << "seek 30000000" << true << qint64(40'000'000);
        QTest::newRow("relative seek below 0") << "seek -60000000" << true << qint64(0);
        QTest::newRow("set position") << "set 5000000" << false << qint64(5'000'000);
        // The engine reports 400 ms of progress while playing, which is ordinary playback and no
        // jump.
        QTest::newRow("playback moves on") << "tick 10400" << true << qint64(-1);
        QTest::newRow("restart by previous") << "previous" << true << qint64(0);
    }
    void seekedAfterAJump()
    {
        QFETCH(QString, how);
        QFETCH(bool, playing);
        QFETCH(qint64, expectedUs);
        startPlaying({track("a"), track("b")});
        m_player->seekTo(10'000);
        if (!playing)
            m_state->pause();
        QTRY_COMPARE(m_primary->playing(), playing);
        // Flushes the signals of the seek to 10 s, so the spy below counts the tested action
        // alone.
        settle();
        QSignalSpy seeked(m_state.get(), &MprisPlayerState::seeked);

        const QStringList words = how.split(' ');
        // The previous row has no second word; value(1) then gives an empty string, which converts
        // to 0.
        const qint64 value = words.value(1).toLongLong();
        if (words[0] == "window")
            m_player->seekTo(int(value));
        else if (words[0] == "seek")
            m_state->seek(value);
        else if (words[0] == "set")
            m_state->setPosition(MprisPlayerState::trackPath("a"), value);
        else if (words[0] == "tick")
            m_primary->reachPosition(milliseconds(value));
        else if (words[0] == "previous")
            m_state->previous();
        settle();
        if (expectedUs < 0) {
            QCOMPARE(seeked.size(), 0);
            return;
        }
        QTRY_COMPARE(seeked.size(), 1);
        QCOMPARE(seeked.at(0).at(0).toLongLong(), expectedUs);
        // Still the first track, which for the previous row shows a restart and not a change of
        // track.
        QCOMPARE(metadata().value("xesam:title").toString(), QStringLiteral("Title a"));
    }

    // Lists the engine calls each request may cause, with track a of 200 s current at 10 s. A
    // position for another track, below 0 or past the end causes none.
    void outOfRangeRequestsAreIgnored_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("set position, stale track") << "set b 5000000" << QStringList{};
        QTest::newRow("set position, negative") << "set a -1" << QStringList{};
        QTest::newRow("set position, past the end") << "set a 200000001" << QStringList{};
        // The end itself is accepted, 200'000'000 microseconds being 200'000 ms; one microsecond
        // more, in the row above, is not.
        QTest::newRow("set position, at the end")
            << "set a 200000000" << QStringList{"seek 200000"};
        // 10 s plus 195 s is 205 s, past the 200 s track, so the request becomes a skip to the
        // next one.
        QTest::newRow("seek past the end") << "seek 195000000" << QStringList{"next"};
        // Adding 10 s to this offset does not fit in 64 bits, yet it must count as past the end
        // and not wrap to a negative position.
        QTest::newRow("seek by the largest offset")
            << "seek 9223372036854775807" << QStringList{"next"};
        QTest::newRow("seek by the smallest offset")
            << "seek -9223372036854775808" << QStringList{"seek 0"};
        QTest::newRow("set position, largest") << "set a 9223372036854775807" << QStringList{};
    }
    void outOfRangeRequestsAreIgnored()
    {
        QFETCH(QString, how);
        QFETCH(QStringList, calls);
        startPlaying({track("a"), track("b")});
        m_player->seekTo(10'000);
        // Drops the calls made while setting up, including the seek to 10 s.
        m_primary->calls.clear();
        const QStringList words = how.split(' ');
        if (words[0] == "set")
            m_state->setPosition(MprisPlayerState::trackPath(words[1]), words[2].toLongLong());
        else
            m_state->seek(words[1].toLongLong());
        settle();
        QCOMPARE(seeks(), calls);
    }

    // What a client may send as Volume: clamped to 0..1, and a value that is no number
    // refused (the volume stays as it was).
    void volumeValues_data()
    {
        QTest::addColumn<double>("sent");
        QTest::addColumn<double>("volume");
        QTest::newRow("inside") << 0.25 << 0.25;
        QTest::newRow("above 1") << 1.5 << 1.0;
        QTest::newRow("below 0") << -1.0 << 0.0;
        // NaN compares false with both bounds, so a plain clamp would pass it through.
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << 0.5;
        // Infinity is refused, while the largest finite double, in the last row, is clamped to 1.
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << 0.5;
        QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity() << 0.5;
        QTest::newRow("largest") << std::numeric_limits<double>::max() << 1.0;
    }
    void volumeValues()
    {
        QFETCH(double, sent);
        QFETCH(double, volume);
        startPlaying({track("a")});
        // A start value that is neither bound tells a refused value, which leaves 0.5, from a
        // clamped one.
        m_state->setVolume(0.5);
        QTRY_COMPARE(m_player->volume(), 0.5);
        m_state->setVolume(sent);
        settle();
        QCOMPARE(m_player->volume(), volume);
        QCOMPARE(property("Volume").toDouble(), volume);
    }

    void modesAndVolumeGoToThePlayer()
    {
        startPlaying({track("a"), track("b")});
        QCOMPARE(property("LoopStatus").toString(), QStringLiteral("Playlist"));
        QCOMPARE(property("Shuffle").toBool(), false);
        QSignalSpy changes(m_state.get(), &MprisPlayerState::propertiesChanged);

        m_state->setLoopStatus("Track");
        QTRY_COMPARE(property("LoopStatus").toString(), QStringLiteral("Track"));
        QVERIFY(m_player->repeatOne());
        m_state->setLoopStatus("None"); // the player has no such mode: its queue goes round
        QTRY_COMPARE(property("LoopStatus").toString(), QStringLiteral("Playlist"));
        QVERIFY(!m_player->repeatOne());

        m_state->setShuffle(true);
        QTRY_COMPARE(property("Shuffle").toBool(), true);
        QVERIFY(m_player->shuffleEnabled());

        m_state->setVolume(0.25);
        QTRY_COMPARE(property("Volume").toDouble(), 0.25);
        QCOMPARE(m_player->volume(), 0.25);
        m_state->setVolume(1.5);
        // The player holds the clamped volume at once, so this needs no polling; the published
        // property follows through the event loop.
        QCOMPARE(m_player->volume(), 1.0);
        QTRY_COMPARE(property("Volume").toDouble(), 1.0);
        m_state->setVolume(-1);
        QCOMPARE(m_player->volume(), 0.0);
        QTRY_COMPARE(property("Volume").toDouble(), 0.0);
        settle();
        QStringList changed;
        for (const auto &args : changes)
            changed << args.at(0).toMap().keys();
        // One key per step: two loop changes, one shuffle change and three volumes. A step that
        // also announced some other property would make this list longer.
        QCOMPARE(changed, QStringList({"LoopStatus", "LoopStatus", "Shuffle", "Volume", "Volume",
                                       "Volume"}));
    }
};

// Runs with a QCoreApplication: the tests need an event loop but no display.
QTEST_GUILESS_MAIN(TestMprisState)
#include "tst_mpris_state.moc"

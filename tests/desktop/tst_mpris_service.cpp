/*
 * Calls MprisService over the session bus through a second connection and checks the replies, the
 * property changes and the effect on the player. Requests go out through call(), get() and set(),
 * while two slots gather the incoming signals in m_changes and m_seeked. startPlaying() leaves the
 * player playing at ten seconds with both lists empty, so later checks can compare whole lists.
 * Signals need the event loop to arrive: tests wait for expected ones with QTRY macros, and use
 * roundTrip() before they claim that none came.
 */
#include "await_sync.h"
#include "desktop/desktop_log.h"
#include "desktop/mpris_service.h"
#include "fake_engine.h"
#include "log_capture.h"
#include "player/player.h"
#include "test_environment.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace orvanta;
using std::chrono::milliseconds;
using testing::awaitSync;

namespace {

constexpr auto kPlayer = "org.mpris.MediaPlayer2.Player";
constexpr auto kRoot = "org.mpris.MediaPlayer2";

// The title and artist are built from the id, so a check can tell which track it sees: "b" gives
// "Title b".
Track track(const QString &id)
{
    Track t;
    t.id = id;
    t.title = QStringLiteral("Title ") + id;
    t.artist = QStringLiteral("Artist ") + id;
    // An id may hold slashes, spaces or Cyrillic letters, so its hash goes into the address
    // instead.
    t.streamUrl = QStringLiteral("http://127.0.0.1:1/s/") + QString::number(qHash(id));
    t.coverUrl = QStringLiteral("http://127.0.0.1:1/c/cover.jpg");
    // In seconds: the metadata test expects this 200 back as 200'000'000 microseconds.
    t.duration = 200;
    return t;
}

// A D-Bus value as Qt Test prints and compares it: containers demarshalled.
QVariant plain(const QVariant &value)
{
    // The wrapped value may itself need converting, so the result goes through this function
    // again.
    if (value.canConvert<QDBusVariant>())
        return plain(value.value<QDBusVariant>().variant());
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        const auto argument = value.value<QDBusArgument>();
        // The signature decides the target type. An argument with some other signature falls
        // through and is returned as it came.
        if (argument.currentSignature() == QLatin1String("a{sv}")) {
            QVariantMap map = qdbus_cast<QVariantMap>(argument);
            // Values in such a map are variants themselves and may be containers, as Metadata is
            // inside a change signal, so each is converted in place.
            for (auto &entry : map)
                entry = plain(entry);
            return map;
        }
        if (argument.currentSignature() == QLatin1String("as"))
            return qdbus_cast<QStringList>(argument);
    }
    return value;
}

} // namespace

// Calls the service from a connection of its own, as another program on the bus does.
class TestMprisService : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<testing::TempAppDirs> m_dirs;
    FakeEngine *m_primary = nullptr;
    std::unique_ptr<OrvantaPlayer> m_player;
    std::unique_ptr<MprisService> m_service;
    // QDBusConnection has no default constructor; this unconnected one holds the place until
    // initTestCase() opens the real connection.
    QDBusConnection m_client{QString()};
    QList<QVariantMap> m_changes;
    QList<qlonglong> m_seeked;

    // A failed call also returns a message, of the error type, so callers look at type() before
    // they trust the arguments.
    QDBusMessage call(const char *interface, const QString &method, const QVariantList &args = {})
    {
        auto message = QDBusMessage::createMethodCall(QLatin1String(MprisService::serviceName),
                                                      QLatin1String(MprisService::objectPath),
                                                      QLatin1String(interface), method);
        message.setArguments(args);
        // The service answers from this thread: its events run while the call waits.
        return m_client.call(message, QDBus::BlockWithGui);
    }
    QVariant get(const char *interface, const char *name)
    {
        const auto reply = call("org.freedesktop.DBus.Properties", "Get",
                                {QLatin1String(interface), QLatin1String(name)});
        if (reply.type() != QDBusMessage::ReplyMessage) {
            // The invalid variant returned next reads as empty, zero or false, which could equal
            // an expected value. The warning tells such a result from a real one.
            qWarning() << "Get" << name << reply.errorMessage();
            return {};
        }
        return plain(reply.arguments().value(0));
    }
    QVariant get(const char *name) { return get(kPlayer, name); }
    bool set(const char *name, const QVariant &value)
    {
        // Set takes its value as a D-Bus variant, hence the QDBusVariant wrapper; a bare value
        // would change the signature of the call.
        return call("org.freedesktop.DBus.Properties", "Set",
                    {QLatin1String(kPlayer), QLatin1String(name),
                     QVariant::fromValue(QDBusVariant(value))})
                   .type()
               == QDBusMessage::ReplyMessage;
    }
    // Every signal the service sent before now has arrived: the bus keeps their order.
    void roundTrip() { get("CanControl"); }
    void startPlaying(QList<Track> tracks)
    {
        awaitSync(m_player->setQueue(tracks));
        awaitSync(m_player->play());
        QTRY_COMPARE(get("PlaybackStatus").toString(), QStringLiteral("Playing"));
        // The seek rows count from here: ten seconds plus a Seek of five gives 15 seconds.
        m_player->seekTo(10'000);
        // Brings in the signals caused by the steps above so that the clearing below removes them.
        // A late one would otherwise land in a test's own list.
        roundTrip();
        m_changes.clear();
        m_seeked.clear();
    }
    // Order and repeats are kept, so a test can compare the whole run of statuses; changes without
    // a status are skipped.
    QStringList changedStatuses() const
    {
        QStringList out;
        for (const auto &change : m_changes)
            if (change.contains("PlaybackStatus"))
                out << change.value("PlaybackStatus").toString();
        return out;
    }

private Q_SLOTS:
    void onPropertiesChanged(const QString &interface, const QVariantMap &changed,
                             const QStringList &)
    {
        // The subscription covers the whole object path, so changes of its other interfaces arrive
        // here too.
        if (interface != QLatin1String(kPlayer))
            return;
        // The values are converted before they are stored, so tests can compare a whole map with
        // literals.
        QVariantMap map;
        for (auto it = changed.cbegin(); it != changed.cend(); ++it)
            map.insert(it.key(), plain(it.value()));
        m_changes << map;
    }
    void onSeeked(qlonglong position) { m_seeked << position; }

    void initTestCase()
    {
        // A skip in initTestCase() skips all the tests of the class, so none of them has to check
        // for a bus.
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus (ctest runs this under dbus-run-session)");
        // A connection name of its own gives a separate link to the bus. With sessionBus() the
        // client and the service would share one connection.
        m_client = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                 QStringLiteral("mpris-test-client"));
        QVERIFY(m_client.isConnected());
        // The empty service name accepts any sender. The slot is matched by its text signature, so
        // a changed parameter list must be changed here too, or connect() returns false.
        QVERIFY(m_client.connect(QString(), QLatin1String(MprisService::objectPath),
                                 "org.freedesktop.DBus.Properties", "PropertiesChanged", this,
                                 SLOT(onPropertiesChanged(QString, QVariantMap, QStringList))));
        QVERIFY(m_client.connect(QString(), QLatin1String(MprisService::objectPath),
                                 QLatin1String(kPlayer), "Seeked", this,
                                 SLOT(onSeeked(qlonglong))));
    }

    void init()
    {
        m_dirs = std::make_unique<testing::TempAppDirs>();
        auto primary = std::make_unique<FakeEngine>();
        m_primary = primary.get();
        m_player = std::make_unique<OrvantaPlayer>(
            std::move(primary), std::make_unique<FakeEngine>(), OrvantaPlayer::OfflineSources{});
        // Calls back at once with a fixed file, so the expected art address is known and nothing
        // is fetched.
        auto art = [](const QUrl &, QObject *, auto done) {
            done(QUrl::fromLocalFile("/covers/cover.jpg"));
        };
        m_service = std::make_unique<MprisService>(*m_player, QDBusConnection::sessionBus(), art);
        QVERIFY(m_service->start());
        // The client connection outlives each test, so the lists may still hold signals of the
        // test before.
        m_changes.clear();
        m_seeked.clear();
    }
    void cleanup()
    {
        // The service was built on a reference to the player, so it has to go first.
        m_service.reset();
        m_player.reset();
        m_dirs.reset();
    }

    void ownsItsNameAndSaysWhoItIs()
    {
        QCOMPARE(m_service->busName(), QLatin1String(MprisService::serviceName));
        // Asks the bus itself, since busName() only tells what the service believes.
        QVERIFY(m_client.interface()->isServiceRegistered(MprisService::serviceName));
        QCOMPARE(get(kRoot, "Identity").toString(), QStringLiteral("Orvanta"));
        QCOMPARE(get(kRoot, "DesktopEntry").toString(), QStringLiteral("orvanta"));
        QCOMPARE(get(kRoot, "CanRaise").toBool(), true);
        QCOMPARE(get(kRoot, "CanQuit").toBool(), true);
        QCOMPARE(get(kRoot, "HasTrackList").toBool(), false);
        // Nothing has been queued yet, so the status is Stopped and not Paused.
        QCOMPARE(get("PlaybackStatus").toString(), QStringLiteral("Stopped"));
        QCOMPARE(get("CanControl").toBool(), true);
    }

    void raiseAndQuitAreHandedOn_data()
    {
        QTest::addColumn<QString>("method");
        QTest::newRow("Raise") << "Raise";
        QTest::newRow("Quit") << "Quit";
    }
    void raiseAndQuitAreHandedOn()
    {
        QFETCH(QString, method);
        // Both spies are in place before the call because the signals are sent while it waits for
        // the reply.
        QSignalSpy raise(m_service.get(), &MediaControls::raiseRequested);
        QSignalSpy quit(m_service.get(), &MediaControls::quitRequested);
        QCOMPARE(call(kRoot, method).type(), QDBusMessage::ReplyMessage);
        // Each row also checks that the other signal stays silent.
        QCOMPARE(raise.size(), method == "Raise" ? 1 : 0);
        QCOMPARE(quit.size(), method == "Quit" ? 1 : 0);
    }

    void metadataOfTheCurrentItem()
    {
        // Characters no object path may hold.
        const QString odd = QStringLiteral("трек/1:a-b_c d");
        startPlaying({track(odd), track("b")});
        const QVariantMap metadata = get("Metadata").toMap();
        const auto path = metadata.value("mpris:trackid").value<QDBusObjectPath>().path();
        // The slash, colon, hyphen, space and Cyrillic letters of the id must all have been
        // replaced, as the pattern admits none of them after the prefix.
        QVERIFY2(QRegularExpression("^/org/orvanta/track/[A-Za-z0-9_]+$").match(path).hasMatch(),
                 qPrintable(path));
        QCOMPARE(metadata.value("xesam:title").toString(), QStringLiteral("Title ") + odd);
        QCOMPARE(metadata.value("xesam:artist").toStringList(),
                 QStringList{QStringLiteral("Artist ") + odd});
        QCOMPARE(metadata.value("mpris:length").toLongLong(), 200'000'000LL);
        QCOMPARE(metadata.value("mpris:artUrl").toString(),
                 QStringLiteral("file:///covers/cover.jpg"));

        // The next item's metadata is announced, with a path of its own.
        QCOMPARE(call(kPlayer, "Next").type(), QDBusMessage::ReplyMessage);
        // The empty check comes first because last() must not be called on an empty list.
        QTRY_VERIFY(!m_changes.isEmpty() && m_changes.last().contains("Metadata"));
        const QVariantMap next = m_changes.last().value("Metadata").toMap();
        QCOMPARE(next.value("xesam:title").toString(), QStringLiteral("Title b"));
        // An id made of permitted characters appears unchanged after a leading "t", so "b" becomes
        // "tb".
        QCOMPARE(next.value("mpris:trackid").value<QDBusObjectPath>().path(),
                 QStringLiteral("/org/orvanta/track/tb"));
    }

    void playbackStatusFollowsPlayPauseStop()
    {
        startPlaying({track("a"), track("b")});
        // The two PlayPause calls start from Playing, so they pause and resume; each of the five
        // calls changes the status once.
        for (const char *method : {"Pause", "Play", "PlayPause", "PlayPause", "Stop"})
            QCOMPARE(call(kPlayer, method).type(), QDBusMessage::ReplyMessage);
        // The whole list is compared, so a status that is lost, merged with another or sent twice
        // fails the test.
        QTRY_COMPARE(changedStatuses(),
                     QStringList({"Paused", "Playing", "Paused", "Playing", "Stopped"}));
        QCOMPARE(get("PlaybackStatus").toString(), QStringLiteral("Stopped"));
        QVERIFY(!m_primary->playing());
    }

    void controlsReachThePlayer_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariantList>("args");
        // Engine calls count in milliseconds, while the D-Bus arguments and the seeked column
        // count in microseconds.
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<qlonglong>("seeked"); // -1: none
        const auto trackA = QVariant::fromValue(QDBusObjectPath("/org/orvanta/track/ta"));
        const auto trackB = QVariant::fromValue(QDBusObjectPath("/org/orvanta/track/tb"));
        QTest::newRow("Next") << "Next" << QVariantList{} << QStringList{"next"} << -1LL;
        // Ten seconds in, Previous starts the track again.
        QTest::newRow("Previous") << "Previous" << QVariantList{} << QStringList{"seek 0"} << 0LL;
        // 5'000'000 microseconds are 5'000 milliseconds, so the engine goes from 10'000 to 15'000
        // and the signal carries 15'000'000.
        QTest::newRow("Seek forward") << "Seek" << QVariantList{qlonglong(5'000'000)}
                                      << QStringList{"seek 15000"} << 15'000'000LL;
        QTest::newRow("Seek back") << "Seek" << QVariantList{qlonglong(-4'000'000)}
                                   << QStringList{"seek 6000"} << 6'000'000LL;
        QTest::newRow("SetPosition")
            << "SetPosition" << QVariantList{trackA, qlonglong(120'000'000)}
            << QStringList{"seek 120000"} << 120'000'000LL;
        // Track b is named while a plays, so the request must be ignored: no engine call and no
        // signal, yet still a normal reply.
        QTest::newRow("SetPosition, stale track")
            << "SetPosition" << QVariantList{trackB, qlonglong(120'000'000)} << QStringList{}
            << -1LL;
    }
    void controlsReachThePlayer()
    {
        QFETCH(QString, method);
        QFETCH(QVariantList, args);
        QFETCH(QStringList, calls);
        QFETCH(qlonglong, seeked);
        startPlaying({track("a"), track("b")});
        // Removes the calls made by startPlaying(), whose own seek would otherwise match the
        // filter below.
        m_primary->calls.clear();
        const auto reply = call(kPlayer, method, args);
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
        QCOMPARE(m_primary->calls.filter(QRegularExpression("^(seek|next|previous)")), calls);
        // By now any Seeked signal from the call has arrived, so an empty list means that none was
        // sent.
        roundTrip();
        if (seeked < 0) {
            QCOMPARE(m_seeked, QList<qlonglong>{});
        } else {
            QTRY_COMPARE(m_seeked, QList<qlonglong>{seeked});
            QCOMPARE(get("Position").toLongLong(), seeked);
        }
    }

    void volumeRoundTrips()
    {
        startPlaying({track("a")});
        QCOMPARE(get("Volume").toDouble(), 1.0);
        QVERIFY(set("Volume", 0.4));
        QCOMPARE(m_player->volume(), 0.4);
        QCOMPARE(get("Volume").toDouble(), 0.4);
        const QVariantMap volumeOnly{{"Volume", 0.4}};
        // Exactly one change is expected, holding nothing but Volume; an extra property in the map
        // would fail too.
        QTRY_COMPARE(m_changes, QList<QVariantMap>{volumeOnly});
        // The window's change reaches the bus the same way.
        m_player->changeVolume(0.7);
        QTRY_COMPARE(get("Volume").toDouble(), 0.7);
        QTRY_COMPARE(m_changes.size(), 2);
    }

    void modesAreWritable()
    {
        startPlaying({track("a"), track("b")});
        QVERIFY(set("LoopStatus", QStringLiteral("Track")));
        QVERIFY(set("Shuffle", true));
        // set() returns after the service has replied, so the player can be read at once without
        // polling.
        QVERIFY(m_player->repeatOne());
        QVERIFY(m_player->shuffleEnabled());
        QCOMPARE(get("LoopStatus").toString(), QStringLiteral("Track"));
        QCOMPARE(get("Shuffle").toBool(), true);
    }

    void positionTicksSendNothing()
    {
        startPlaying({track("a"), track("b")});
        // Ten ticks, 200 milliseconds apart, move the engine from 10.2 to 12 seconds as ordinary
        // playback would.
        for (int ms = 10'200; ms <= 12'000; ms += 200) {
            m_primary->reachPosition(milliseconds(ms));
            QCoreApplication::processEvents();
        }
        // The position can still be read at any time, although its progress is not announced.
        QCOMPARE(get("Position").toLongLong(), 12'000'000LL);
        roundTrip();
        QCOMPARE(m_changes, QList<QVariantMap>{});
        QCOMPARE(m_seeked, QList<qlonglong>{});
        // While a real change is announced.
        call(kPlayer, "Pause");
        // This shows that the subscription works, so the empty lists above come from silence and
        // not from a lost connection.
        QTRY_COMPARE(changedStatuses(), QStringList{"Paused"});
    }

    void withoutABusNothingIsOffered()
    {
        testing::LogCapture log(QStringLiteral("orvanta.desktop"));
        // A QDBusConnection made from a name that was never connected is itself unconnected, which
        // gives the same state as a machine without a bus.
        MprisService offline(*m_player, QDBusConnection(QStringLiteral("no bus")));
        QVERIFY(!offline.start());
        // The player goes on working after the failed start, and its changes must not make the
        // offline service log again: one line in all.
        awaitSync(m_player->setQueue({track("a")}));
        awaitSync(m_player->play());
        QCoreApplication::processEvents();
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines().constFirst().contains("no session bus"),
                 qPrintable(log.lines().join('\n')));
    }
};

// No window is needed, but a core application is: its event loop delivers the D-Bus messages.
QTEST_GUILESS_MAIN(TestMprisService)
#include "tst_mpris_service.moc"

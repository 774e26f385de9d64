/*
 * Drives DesktopTray with a fake icon, fake engines and a real window, and checks the menu, the
 * tooltip, closing and quitting. init() builds a new set of these for each test and ends by
 * awaiting the tray's own init(), so tests start from a tray that is already set up. Dialog
 * requests come from the RootBridge singleton to one handler, which notes the title and then
 * either queues the chosen answer or keeps the id for the test to answer.
 */
#include "await_sync.h"
#include "desktop/desktop_tray.h"
#include "fake_engine.h"
#include "player/player.h"
#include "services/root_bridge.h"
#include "store/preferences.h"
#include "test_environment.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

using namespace orvanta;
using testing::awaitSync;

// Keeps the last value given to each setter for the tests to read. It also counts menu builds,
// because a rebuild with equal entries could not be seen from the menu alone.
class FakeTrayIcon final : public TrayIcon
{
    Q_OBJECT
public:
    QString iconPath;
    QString toolTip;
    QList<TrayEntry> menu;
    int menuBuilds = 0;
    bool shown = false;
    // A test may clear this after init(); available() reads it anew on each call.
    bool hasTray = true;

    void setIconPath(const QString &path) override { iconPath = path; }
    void setToolTip(const QString &text) override { toolTip = text; }
    void setMenu(const QList<TrayEntry> &entries) override
    {
        menu = entries;
        ++menuBuilds;
    }
    void show() override { shown = true; }
    void remove() override { shown = false; }
    bool available() const override { return hasTray; }
    void click() { Q_EMIT leftClicked(); }
};

class TestDesktopTray : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<testing::TempAppDirs> m_dirs;
    // Not owned: the engine is moved into the player, so use this only while the player lives.
    // m_icon stands in the same relation to the tray.
    FakeEngine *m_primary = nullptr;
    std::unique_ptr<OrvantaPlayer> m_player;
    FakeTrayIcon *m_icon = nullptr;
    std::unique_ptr<DesktopTray> m_tray;
    std::unique_ptr<QWindow> m_window;
    QObject m_root;
    QList<QString> m_dialogTitles;
    // init() does not reset this, so a test that depends on the automatic answer sets it first.
    int m_dialogAnswer = int(RootBridge::Answer::No);
    bool m_holdDialogs = false; // leave dialogs open until the test answers them
    QList<int> m_openDialogs;

    QString playPauseLabel() const
    {
        for (const auto &e : m_icon->menu)
            if (e.key == "playpause")
                return e.label;
        // With no such entry the label is empty, so a comparison with the expected text fails.
        return {};
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The root answers every dialog at once with the answer the test chose.
        connect(&RootBridge::instance(), &RootBridge::dialogRequested, this,
                [this](int id, const QString &title) {
                    m_dialogTitles << title;
                    if (m_holdDialogs) {
                        m_openDialogs << id;
                        return;
                    }
                    // Queued, so the answer comes after the code that emitted the request has
                    // returned, not from inside the emission.
                    QMetaObject::invokeMethod(
                        this,
                        [id, this] { RootBridge::instance().answerDialog(id, m_dialogAnswer); },
                        Qt::QueuedConnection);
                });
    }

    void init()
    {
        m_dirs = std::make_unique<testing::TempAppDirs>();
        auto primary = std::make_unique<FakeEngine>();
        // The pointer is taken before the move, which leaves the local unique_ptr empty.
        m_primary = primary.get();
        m_player = std::make_unique<OrvantaPlayer>(
            std::move(primary), std::make_unique<FakeEngine>(), OrvantaPlayer::OfflineSources{});
        auto icon = std::make_unique<FakeTrayIcon>();
        m_icon = icon.get();
        m_tray = std::make_unique<DesktopTray>(*m_player, std::move(icon));
        m_window = std::make_unique<QWindow>();
        m_window->show();
        // Attached anew for each test, because one of them replaces this root with an object it
        // deletes.
        RootBridge::instance().attach(&m_root);
        m_dialogTitles.clear();
        m_holdDialogs = false;
        m_openDialogs.clear();
        awaitSync(m_tray->init(m_window.get()));
    }
    void cleanup()
    {
        // The tray goes first: it was built on a reference to the player and was given a pointer
        // to the window.
        m_tray.reset();
        m_window.reset();
        m_player.reset();
        m_dirs.reset();
    }

    void menuHasItsEntries()
    {
        // The two default-built entries divide the menu into three groups; the comparison covers
        // their places as well.
        const QList<TrayEntry> expected{
            {"show", "Открыть Orvanta"}, {}, {"playpause", "Играть"},
            {"next", "Следующий трек"},  {}, {"quit", "Выйти и остановить музыку"}};
        QCOMPARE(m_icon->menu, expected);
        QVERIFY(m_icon->shown);
        QCOMPARE(m_icon->toolTip, QStringLiteral("Orvanta"));
        QVERIFY(m_icon->iconPath.endsWith("/tray.ico"));
    }

    void playPauseLabelFollowsPlayback()
    {
        Track t;
        t.id = "a";
        t.title = "Song";
        t.artist = "Band";
        t.streamUrl = "http://127.0.0.1:1/s/a";
        awaitSync(m_player->setQueue({t}));
        // Counted after setQueue, so builds made by the setup or by the new queue do not matter.
        // One play and one pause may then add exactly two.
        const int builds = m_icon->menuBuilds;
        awaitSync(m_player->play());
        QCOMPARE(playPauseLabel(), QStringLiteral("Пауза"));
        awaitSync(m_player->pause());
        QCOMPARE(playPauseLabel(), QStringLiteral("Играть"));
        QCOMPARE(m_icon->menuBuilds, builds + 2); // only changes rebuild the menu

        // The same key works both ways: from paused it starts the engine, and chosen again it
        // stops the playing.
        awaitSync(m_tray->choose("playpause"));
        QVERIFY(m_primary->playing());
        awaitSync(m_tray->choose("playpause"));
        QVERIFY(!m_primary->playing());
    }

    void toolTipNamesTheTrack_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("expected");
        QTest::newRow("short") << "Song"
                               << "Band"
                               << "Song — Band";
        const QString title(100, u'т');
        const QString artist(27, u'a');
        // The full text has 100 + 3 + 27 = 130 characters. The first 120 hold the title, the
        // separator and 17 letters of the artist.
        QTest::newRow("130 characters") << title << artist << (title + " — " + artist).left(120);
    }
    void toolTipNamesTheTrack()
    {
        QFETCH(QString, title);
        QFETCH(QString, artist);
        QFETCH(QString, expected);
        Track t;
        t.id = "a";
        t.title = title;
        t.artist = artist;
        t.streamUrl = "http://127.0.0.1:1/s/a";
        awaitSync(m_player->setQueue({t}));
        QCOMPARE(m_icon->toolTip, expected);
        // The expected text is already cut, so this comes to 11 for the short row and 120 for the
        // long one.
        QCOMPARE(m_icon->toolTip.size(), std::min<qsizetype>(120, expected.size()));
    }

    // A sign-out empties the player: the tray names the program only.
    void clearedPlayerLeavesTheTrackUnnamed()
    {
        Track t;
        t.id = "a";
        t.title = "Song";
        t.artist = "Band";
        t.streamUrl = "http://127.0.0.1:1/s/a";
        awaitSync(m_player->setQueue({t}));
        QCOMPARE(m_icon->toolTip, QStringLiteral("Song — Band"));
        awaitSync(m_player->clear());
        QCOMPARE(m_icon->toolTip, QStringLiteral("Orvanta"));
    }

    void firstCloseAsksOnceThenHides()
    {
        m_dialogAnswer = int(RootBridge::Answer::No); // "Свернуть к часам"
        QVERIFY(m_window->isVisible());
        m_window->close();
        // The window hides only after the queued answer has been delivered, so the check has to
        // run the event loop.
        QTRY_VERIFY(!m_window->isVisible());
        QCOMPARE(m_dialogTitles, QList<QString>{"Музыка продолжит играть"});
        QVERIFY(Preferences::value(PrefKey::closeExplained).toBool());

        m_window->show();
        m_window->close();
        QTRY_VERIFY(!m_window->isVisible());
        // Still one title: the second close hid the window without a new question.
        QCOMPARE(m_dialogTitles.size(), 1);

        m_icon->click();
        QVERIFY(m_window->isVisible());
    }

    // Closing the window again while the first-close dialog is open asks nothing more; the one
    // answer decides.
    void closeWhileTheDialogIsOpenAsksOnce()
    {
        m_holdDialogs = true;
        m_window->close();
        QTRY_COMPARE(m_openDialogs.size(), 1);
        m_window->close();
        m_window->close();
        // Gives a second request time to show up; without this turn of the loop a late dialog
        // would escape the count below.
        QCoreApplication::processEvents();
        QCOMPARE(m_dialogTitles.size(), 1);
        QVERIFY(m_window->isVisible());

        RootBridge::instance().answerDialog(m_openDialogs.takeFirst(), int(RootBridge::Answer::No));
        QTRY_VERIFY(!m_window->isVisible());
        QCOMPARE(m_dialogTitles.size(), 1);

        // Once answered, a later close hides at once.
        m_window->show();
        m_window->close();
        QTRY_VERIFY(!m_window->isVisible());
        QCOMPARE(m_dialogTitles.size(), 1);
    }

    void dismissedDialogHidesAndIsNotShownAgain()
    {
        // Dismissing has the same outcome as No: the window hides and the question is marked as
        // explained.
        m_dialogAnswer = int(RootBridge::Answer::Dismissed);
        // Awaiting the handler directly, rather than closing the window, means the outcome can be
        // checked at once without polling.
        awaitSync(m_tray->handleCloseRequest());
        QVERIFY(!m_window->isVisible());
        QVERIFY(Preferences::value(PrefKey::closeExplained).toBool());
    }

    void quitFromTheDialogStopsEverything()
    {
        m_dialogAnswer = int(RootBridge::Answer::Yes); // "Выйти совсем"
        // The spy must exist before the request, since the signal is sent while awaitSync runs.
        QSignalSpy quit(m_tray.get(), &DesktopTray::quitRequested);
        awaitSync(m_tray->handleCloseRequest());
        QCOMPARE(quit.count(), 1);
        QVERIFY(!m_icon->shown);
        QVERIFY(m_primary->calls.contains("stop"));
        QVERIFY(Preferences::value(PrefKey::closeExplained).toBool());
    }

    void withoutTrayTheWindowIsMinimised()
    {
        // The question counts as already explained, which leaves the missing tray as the point
        // under test.
        Preferences::setValue(PrefKey::closeExplained, true);
        m_icon->hasTray = false;
        awaitSync(m_tray->handleCloseRequest());
        // A minimised QWindow still counts as visible, so both checks hold together. A hidden one
        // would have no tray icon to bring it back.
        QVERIFY(m_window->isVisible());
        QCOMPARE(m_window->windowStates() & Qt::WindowMinimized, Qt::WindowMinimized);
    }

    void noRootMeansNoDialogYet()
    {
        // This root takes the place of the one from init(), so deleting it leaves the bridge with
        // no living root.
        QObject *temporaryRoot = new QObject;
        RootBridge::instance().attach(temporaryRoot);
        delete temporaryRoot;
        awaitSync(m_tray->handleCloseRequest());
        QVERIFY(!m_window->isVisible());
        QVERIFY(m_dialogTitles.isEmpty());
        // Nobody has seen the explanation, so the preference stays unset even though the window
        // was hidden.
        QVERIFY(!Preferences::contains(PrefKey::closeExplained));
    }

    void trayIconFileIsWrittenOnce()
    {
        // remove() succeeds only if the file is there at that moment. The next iconPath() call
        // then finds it gone and has to write it again.
        QVERIFY(QFile::remove(m_tray->iconPath()));
        const QString path = m_tray->iconPath();
        QVERIFY(QFile::exists(path));
        QVERIFY(QFileInfo(path).size() > 0);
    }
};

// The tests show a QWindow, so they need a GUI application and not just a core one.
QTEST_MAIN(TestDesktopTray)
#include "tst_desktop_tray.moc"

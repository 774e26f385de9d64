#include "api/favorites_store.h"
#include "core/wakeup.h"
#include "log_capture.h"
#include "offline/offline_library.h"
#include "screen_fixture.h"
#include "screens/profile_model.h"
#include "scripted_dialogs.h"
#include "services/app_version.h"
#include "services/autostart.h"
#include "services/navigation.h"
#include "services/root_bridge.h"
#include "services/update_controls.h"
#include "store/preferences.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace orvanta;
using testing::awaitSync;
using testing::Reply;

namespace {

// Records what the profile asks of the update check; `setAuto` waits until released when
// `holdSetAuto` is set.
class RecordingUpdates final : public UpdateControls
{
public:
    // One entry per call in the order made, with the argument written into the text, so a single
    // list comparison checks both the order and the values.
    QStringList calls;
    // What autoEnabled() reports and what setAuto() overwrites, so a test sets it before building
    // a model and reads it afterwards as the final state.
    bool enabled = true;
    bool holdSetAuto = false;
    // Woken by the test once it has looked at the state while setAuto() is still waiting.
    Wakeup released;

    QCoro::Task<bool> autoEnabled() override
    {
        calls.append(QStringLiteral("autoEnabled"));
        co_return enabled;
    }
    // The call is logged before the wait but `enabled` changes only after it. A held call is
    // therefore already visible in the list while the setting still has its old value.
    QCoro::Task<void> setAuto(bool on) override
    {
        calls.append(QStringLiteral("setAuto(%1)").arg(on ? "on" : "off"));
        if (holdSetAuto)
            co_await released.next();
        enabled = on;
    }
    QCoro::Task<void> startPeriodic() override
    {
        calls.append(QStringLiteral("startPeriodic"));
        co_return;
    }
    QCoro::Task<void> checkNow(QObject *screen) override
    {
        // Only whether a screen was passed is recorded, not which one.
        calls.append(QStringLiteral("checkNow(%1)").arg(screen ? "screen" : "none"));
        co_return;
    }
};

// Opens nothing: keeps the addresses the platform was asked to open.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    // This has to be a slot, because QDesktopServices invokes its handler by method name.
    void open(const QUrl &url) { opened.append(url); }
};

Track track(const QString &id)
{
    Track t;
    t.id = id;
    t.title = id;
    t.streamUrl = QStringLiteral("http://unused.example/") + id;
    return t;
}

} // namespace

class TestProfileModel : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<testing::ScreenFixture> m_fixture;
    // UpdateControls is given only a plain pointer to this object, so it stays owned here and is
    // unregistered in cleanup before the next init replaces it.
    std::unique_ptr<RecordingUpdates> m_updates;
    testing::ScriptedDialogs m_dialogs; // answers the dialogs the code asks for

    // Gives every sign-out step a version that only writes its name to `log`, so the order can be
    // compared as a list. The lambdas hold a reference, so the list must outlive the returned
    // steps and any model that was given them. The first three are coroutines, which sign-out can
    // await; the last two are plain calls.
    SignOutSteps recordingSteps(QStringList &log)
    {
        SignOutSteps steps;
        steps.stopPlayer = [&log]() -> QCoro::Task<void> {
            log.append(QStringLiteral("stop"));
            co_return;
        };
        steps.forgetToken = [&log]() -> QCoro::Task<void> {
            log.append(QStringLiteral("logout"));
            co_return;
        };
        steps.clearOfflineLibrary = [&log]() -> QCoro::Task<void> {
            log.append(QStringLiteral("offline"));
            co_return;
        };
        steps.clearFavorites = [&log] { log.append(QStringLiteral("favourites")); };
        steps.leave = [&log] { log.append(QStringLiteral("leave")); };
        return steps;
    }

private Q_SLOTS:
    void initTestCase() {}
    void init()
    {
        // The fixture comes first because the offline library is opened on top of the surroundings
        // it sets up; cleanup goes the other way, emptying the library before the fixture is
        // released.
        m_fixture = std::make_unique<testing::ScreenFixture>();
        awaitSync(OfflineLibrary::init());
        m_updates = std::make_unique<RecordingUpdates>();
        UpdateControls::setInstance(m_updates.get());
        // The dialogs object lives as long as the test class, so answers left unused and titles
        // already recorded would otherwise carry over into the next test.
        m_dialogs.answers.clear();
        m_dialogs.titles.clear();
    }
    void cleanup()
    {
        UpdateControls::setInstance(nullptr);
        AppVersion::setCurrent({});
        // Tests install a hook that refers to their own local variables, so it must not stay
        // registered after they return.
        RootBridge::instance().setLogoutCleanup({});
        awaitSync(OfflineLibrary::clearAll());
        m_fixture.reset();
    }

    void versionText_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("build");
        QTest::addColumn<QString>("subtitle");
        // With an empty name and build 0 the row falls back to a general label instead of showing
        // an empty version.
        QTest::newRow("not known") << QString() << 0 << "Версия приложения";
        QTest::newRow("1.4.2 build 57") << "1.4.2" << 57 << "Установлена версия 1.4.2 (57)";
    }
    void versionText()
    {
        QFETCH(QString, name);
        QFETCH(int, build);
        QFETCH(QString, subtitle);
        // The version is set before the model is built, and the check below allows for a subtitle
        // that is filled in later.
        AppVersion::setCurrent({name, build});
        ProfileModel profile;
        QTRY_COMPARE(profile.updateSubtitle(), subtitle);
    }

    // A choice is stored (a restart reads it back) and shown; a change made anywhere else is
    // shown at once.
    void mixModeIsStoredAndFollowed_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("stored");
        QTest::newRow("fade") << "fade"
                              << "fade";
        QTest::newRow("off") << "off"
                             << "off";
        // An empty choice is turned into "auto" before it is stored, so a later start never reads
        // back an empty mode.
        QTest::newRow("empty is auto") << ""
                                       << "auto";
    }
    void mixModeIsStoredAndFollowed()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, stored);
        // The starting mode must differ from the expected one, or choosing it would change nothing
        // and no signal would come. For "off" the start is "fade"; for "fade" and "auto" it is
        // "off".
        awaitSync(Offline::setMixMode(QStringLiteral("off") == stored ? QStringLiteral("fade")
                                                                      : QStringLiteral("off")));
        ProfileModel profile;
        QSignalSpy changed(&profile, &ProfileModel::mixModeChanged);
        // The choice is not awaited, so the next line waits for the new mode to show; the
        // preference is read only after that.
        profile.chooseMixMode(chosen);
        QTRY_COMPARE(profile.mixMode(), stored);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(Preferences::value(PrefKey::mixMode).toString(), stored);
        awaitSync(Offline::init()); // as at the next start
        QCOMPARE(Offline::instance().mixMode(), stored);

        // This change goes past the model. The new mode again differs from the current one ("fade"
        // if that is "auto", otherwise "auto"), so the signal count must rise from 1 to 2.
        awaitSync(Offline::setMixMode(QStringLiteral("auto") == stored ? QStringLiteral("fade")
                                                                       : QStringLiteral("auto")));
        QCOMPARE(changed.count(), 2);
        QVERIFY(profile.mixMode() != stored);
    }

    // The switch shows the new value at once, then tells the update check, then (only when
    // turned on and the screen is still there) restarts the periodic check.
    void autoUpdateSwitchOrder_data()
    {
        QTest::addColumn<bool>("from");
        QTest::addColumn<bool>("screenGoesAway");
        QTest::addColumn<QStringList>("calls");
        // The leading "autoEnabled" is the model reading the setting when it is created; the other
        // entries come from the switch.
        QTest::newRow("turned on")
            << false << false << QStringList{"autoEnabled", "setAuto(on)", "startPeriodic"};
        QTest::newRow("turned off") << true << false << QStringList{"autoEnabled", "setAuto(off)"};
        // The setting is still handed over, but "startPeriodic" is absent, because a model that is
        // gone must not restart the check.
        QTest::newRow("turned on, screen gone meanwhile")
            << false << true << QStringList{"autoEnabled", "setAuto(on)"};
    }
    void autoUpdateSwitchOrder()
    {
        QFETCH(bool, from);
        QFETCH(bool, screenGoesAway);
        QFETCH(QStringList, calls);
        // This must precede the construction of the model, which asks for the setting on its own.
        m_updates->enabled = from;
        auto profile = std::make_unique<ProfileModel>();
        QTRY_COMPARE(profile->autoUpdate(), from);
        // From here setAuto() stops halfway, which opens a window for checking what the switch
        // shows before the update check has finished.
        m_updates->holdSetAuto = true;
        // The task runs at once up to its first real wait, so by the time it is returned the
        // switch has changed and setAuto(on) or setAuto(off) is already in the list.
        auto toggled = profile->setAutoUpdateTask(!from);
        QCOMPARE(profile->autoUpdate(), !from); // before the update check answered
        QCOMPARE(profile->autoUpdateSubtitle(),
                 !from ? QStringLiteral("Скачивает новую версию сама, спросит только про установку")
                       : QStringLiteral("Проверять только вручную, кнопкой выше"));
        // The model is destroyed while its own task is suspended in setAuto(). What remains of the
        // task has to notice this and not touch the model.
        if (screenGoesAway)
            profile.reset();
        // The wake must come before the await; a held setAuto() would otherwise keep awaitSync
        // waiting for something that never comes.
        m_updates->released.wake();
        awaitSync(std::move(toggled));
        QCOMPARE(m_updates->calls, calls);
        // The update check ends up with the new value even when the screen went away in between.
        QCOMPARE(m_updates->enabled, !from);
    }

    // Until the updates module registers itself: the switch keeps its own preference (absent
    // is on) and the manual check says it is not available, in a notice and one log line.
    void withoutAnUpdateCheck()
    {
        // init has registered the recorder, so it is taken out again here.
        UpdateControls::setInstance(nullptr);
        {
            // The inner block destroys the first model, so the second can know the switch is off
            // only from the stored preference.
            ProfileModel profile;
            QVERIFY(profile.autoUpdate());
            awaitSync(profile.setAutoUpdateTask(false));
            QCOMPARE(Preferences::value(PrefKey::autoUpdate), QVariant(false));
        }
        ProfileModel profile;
        QTRY_VERIFY(!profile.autoUpdate());
        QSignalSpy notices(&RootBridge::instance(), &RootBridge::noticeRequested);
        testing::LogCapture log(QStringLiteral("orvanta.screens"));
        profile.checkUpdates();
        // The notice is checked without waiting: with no update check to ask, it is given during
        // the call itself.
        QCOMPARE(notices.count(), 1);
        QCOMPARE(notices.at(0).at(0).toString(), QStringLiteral("Проверка обновлений недоступна"));
        QCOMPARE(log.lines().size(), 1);
        // The recorder still exists, only unregistered; its empty list shows that neither the
        // switch nor the manual check reached it.
        QVERIFY(m_updates->calls.isEmpty());
    }

    void manualCheckGoesToTheUpdateCheck()
    {
        ProfileModel profile;
        profile.checkUpdates();
        // The text "screen" means the model passed an object with its request. The list is
        // searched, not compared whole, because it also holds the model's read of the setting.
        QTRY_VERIFY(m_updates->calls.contains(QStringLiteral("checkNow(screen)")));
    }

    void webLinksOpenOnTheServiceOrigin_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("certificate") << "/settings/certificate";
        QTest::newRow("documents") << "/legal";
    }
    void webLinksOpenOnTheServiceOrigin()
    {
        QFETCH(QString, path);
        UrlRecorder recorder;
        // Opening an http address now calls the recorder instead of starting a browser.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "open");
        ProfileModel profile;
        profile.openSite(path);
        // The handler is removed before the comparison, because a failing QCOMPARE returns at once
        // and would leave it pointing at a destroyed recorder.
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QCOMPARE(recorder.opened, QList<QUrl>{QUrl(m_fixture->server.origin() + path)});
    }

    void downloadsRowFollowsTheLibrary()
    {
        // The prefix route answers for any track id with a three-byte body, which is enough for a
        // download to complete.
        m_fixture->server.routePrefix("GET", "/api/mobile/stream/",
                                      [](const testing::RecordedRequest &) {
                                          Reply reply;
                                          reply.body = "abc";
                                          return reply;
                                      });
        ProfileModel profile;
        QSignalSpy changed(&profile, &ProfileModel::downloadsSubtitleChanged);
        QCOMPARE(profile.downloadsSubtitle(),
                 QStringLiteral("Музыка на случай, если пропадёт интернет"));
        // The download goes straight to the library and not through the model, so a changed
        // subtitle means the model listens to the library.
        QVERIFY(awaitSync(OfflineLibrary::download(track("t1"))));
        // A lower bound, since one download may update the row more than once.
        QVERIFY(changed.count() > 0);
        QCOMPARE(profile.downloadsSubtitle(), QStringLiteral("1 трек · играет без сети"));
    }

    // The two unattended switches are stored; the start-with-the-computer one writes and
    // removes the autostart entry, and a failure is shown with the switch left off.
    void unattendedSwitches()
    {
        const QString folder = XdgAutostart::defaultFolder();
        // This guard matters: the folder is deleted with all its contents further down, so it must
        // lie inside the fixture's temporary root and not in the user's real configuration.
        QVERIFY(folder.startsWith(m_fixture->dirs.root())); // the test's own config folder
        {
            ProfileModel profile;
            QVERIFY(!profile.launchAtLogin());
            QVERIFY(!profile.playOnStart());
            QSignalSpy notices(&RootBridge::instance(), &RootBridge::noticeRequested);
            profile.setLaunchAtLogin(true);
            // The switch and the file are checked straight after the call, so writing the entry
            // has to finish before the setter returns.
            QVERIFY(profile.launchAtLogin());
            QVERIFY(QFile::exists(folder + QStringLiteral("/orvanta.desktop")));
            profile.setPlayOnStart(true);
            QCOMPARE(notices.count(), 0);
        }
        ProfileModel again; // read back from the store, as after a restart
        QVERIFY(again.launchAtLogin());
        QVERIFY(again.playOnStart());
        again.setLaunchAtLogin(false);
        QVERIFY(!again.launchAtLogin());
        QVERIFY(!QFile::exists(folder + QStringLiteral("/orvanta.desktop")));
        QVERIFY(!Preferences::value(PrefKey::launchAtLogin).toBool());

        // The folder cannot be made: the notice, and the switch stays off.
        QVERIFY(QDir(folder).removeRecursively());
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QSignalSpy notices(&RootBridge::instance(), &RootBridge::noticeRequested);
        QSignalSpy changed(&again, &ProfileModel::launchAtLoginChanged);
        again.setLaunchAtLogin(true);
        QVERIFY(!again.launchAtLogin());
        QVERIFY(changed.count() > 0); // the view's switch is told to go back
        // One failed attempt gives one notice, and the preference below stays false, so the next
        // start does not believe autostart is on.
        QCOMPARE(notices.count(), 1);
        QCOMPARE(notices.first().first().toString(),
                 QStringLiteral("Не удалось включить автозапуск"));
        QVERIFY(!Preferences::value(PrefKey::launchAtLogin).toBool());
        // Frees the path again, so a directory can be created there later.
        QFile::remove(folder);
    }

    void backgroundRowHiddenOnTheDesktop()
    {
        ProfileModel profile;
        QSignalSpy changed(&profile, &ProfileModel::showBackgroundRowChanged);
        awaitSync(profile.readSettings());
        QVERIFY(!profile.showBackgroundRow());
        // The row is hidden from the start, so reading the settings confirms the value and
        // announces no change.
        QCOMPARE(changed.count(), 0);
    }

    // Signing out runs its steps in their fixed order after a yes; any other answer runs none
    // of them. Once begun the steps finish even when the screen goes, but only a screen still
    // shown leads away.
    void signOutOrder_data()
    {
        QTest::addColumn<RootBridge::Answer>("answer");
        QTest::addColumn<bool>("screenGoesAway");
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("yes") << RootBridge::Answer::Yes << false
                             << QStringList{"stop", "logout", "offline", "favourites", "leave"};
        // An empty list means that not even the first step ran: the question comes before
        // everything else.
        QTest::newRow("cancel") << RootBridge::Answer::No << false << QStringList{};
        QTest::newRow("dismissed") << RootBridge::Answer::Dismissed << false << QStringList{};
        // The expected list is the same as for the plain yes: five entries in the same order,
        // although the model is destroyed during the first one.
        QTest::newRow("yes, screen gone during the steps")
            << RootBridge::Answer::Yes << true
            << QStringList{"stop", "logout", "offline", "favourites", "leave"};
    }
    void signOutOrder()
    {
        QFETCH(RootBridge::Answer, answer);
        QFETCH(bool, screenGoesAway);
        QFETCH(QStringList, steps);
        // Declared before the model, so it is destroyed after it and the steps never write to a
        // list that is gone.
        QStringList log;
        auto profile = std::make_unique<ProfileModel>();
        auto recording = recordingSteps(log);
        if (screenGoesAway) {
            // Replaces the first step with one that destroys the model in the middle of its own
            // signOutTask(). The entry is written before the reset, so nothing captured is used
            // once the model is gone.
            recording.stopPlayer = [&log, &profile]() -> QCoro::Task<void> {
                log.append(QStringLiteral("stop"));
                profile.reset();
                co_return;
            };
        }
        profile->setSignOutSteps(recording);
        m_dialogs.answers = {answer};
        awaitSync(profile->signOutTask());
        // One title in the list shows that the question was put exactly once, whatever the answer
        // was.
        QCOMPARE(m_dialogs.titles, QStringList{"Выйти из аккаунта?"});
        QCOMPARE(log, steps);
    }

    // The real steps: the music stops, the token is gone from memory and the keychain (the next
    // request carries none), the stored tracks and favourites are emptied, the sign-in screen
    // is asked for once, and the offline clean-up of the plain sign-out does not run again.
    // Cancelling leaves the music playing and the session as it was.
    void signingOutForgetsTheAccount()
    {
        // The credentials are kept in memory, and the returned reference lets the test look at the
        // entries directly.
        auto &keychain = testing::installMemoryCredentialStore();
        awaitSync(Api::saveToken(QStringLiteral("tok-a")));
        // Shows that the token really was stored; without this the empty keychain at the end would
        // prove nothing.
        QVERIFY(!keychain.entries.empty());
        m_fixture->server.routePrefix("GET", "/api/mobile/stream/",
                                      [](const testing::RecordedRequest &) {
                                          Reply reply;
                                          reply.body = "abc";
                                          return reply;
                                      });
        m_fixture->server.route(
            "GET", "/api/mobile/favorites",
            Reply::json(200,
                        "{\"tracks\":[{\"id\":\"t1\",\"title\":\"A\",\"stream_url\":\"/s/t1\"}]}"));
        // The favourites are filled from the server first, so that the test has something to see
        // emptied. The same goes for the download and the playing track below.
        awaitSync(FavoritesStore::instance().load(true));
        QVERIFY(FavoritesStore::instance().contains(QStringLiteral("t1")));
        QVERIFY(awaitSync(OfflineLibrary::download(track("t1"))));
        auto *player = m_fixture->player.get();
        awaitSync(player->setQueue({track("t1")}, 0));
        awaitSync(player->play());
        QTRY_VERIFY(player->status().playing);
        // Counts runs of the general logout hook. The model's own steps already clear the offline
        // library, so the expected count is 0.
        int cleanups = 0;
        RootBridge::instance().setLogoutCleanup([&cleanups] { ++cleanups; });
        QSignalSpy leaving(&Navigation::instance(), &Navigation::accountRequested);

        // No steps are injected here, so the model uses the ones it is built with, and their
        // effects are checked one by one.
        ProfileModel profile;
        // The refusal comes first and uses the same model as the later yes, so it also shows that
        // declining once does not block signing out afterwards.
        m_dialogs.answers = {RootBridge::Answer::No};
        awaitSync(profile.signOutTask());
        QVERIFY(player->status().playing);
        QVERIFY(Api::hasToken());
        QCOMPARE(leaving.count(), 0);

        m_dialogs.answers = {RootBridge::Answer::Yes};
        awaitSync(profile.signOutTask());
        // No waiting is needed from here on: awaitSync returns when the sign-out task ends, and by
        // then all its steps have finished.
        QVERIFY(!player->status().playing);
        QVERIFY(!Api::hasToken());
        QVERIFY(keychain.entries.empty());
        QCOMPARE(OfflineLibrary::downloaded()->size(), 0);
        QVERIFY(!FavoritesStore::instance().contains(QStringLiteral("t1")));
        // The store must also forget that it was loaded. If it were only emptied, it would pass
        // for a loaded account without favourites.
        QVERIFY(!FavoritesStore::instance().loaded());
        QCOMPARE(leaving.count(), 1);
        QCOMPARE(leaving.at(0).at(0).value<Navigation::Account>(), Navigation::Account::SignIn);
        QCOMPARE(cleanups, 0);

        // Earlier traffic is dropped so that the single request counted below is the one made
        // after signing out.
        m_fixture->server.clearRequests();
        m_fixture->server.route("GET", "/api/mobile/home", Reply::json(200, "{}"));
        // The empty object may not satisfy the call, which can then throw, but by that time the
        // request has already been recorded.
        try {
            awaitSync(Api::home());
        } catch (const std::exception &) {
            // what the answer holds does not matter here
        }
        const auto requests = m_fixture->server.requests();
        QCOMPARE(requests.size(), std::size_t(1));
        // Looks at the request as the server received it, so a token still held anywhere on the
        // sending side would show up in this header.
        QVERIFY(!requests.front().header("Authorization"));
    }
};

QTEST_GUILESS_MAIN(TestProfileModel)
#include "tst_profile_model.moc"

/*
 * Drives the home screen's model against a fake server and compares its sections, state, greeting
 * and signals with what the scripted answers should give. A case sets a route first, then creates
 * a HomeModel and loads it, either by waiting for reloadTask() or by calling reload() and watching
 * loadFinished. Cases about order hold an answer back with a delay or a promise, so that two loads
 * overlap in a known way. Playback cases follow a playlist from the server through the model into
 * the player's queue and the fake engine's call log.
 */
#include "api/api.h"
#include "screen_fixture.h"
#include "screens/home_model.h"
#include "services/navigation.h"
#include "services/refresh.h"
#include "services/root_bridge.h"

#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <future>

using namespace orvanta;
using namespace std::chrono_literals;
using testing::awaitSync;
using testing::Reply;

namespace {
// Builds the JSON text of one track. The id is pasted in without escaping, so it has to be plain
// text with no quotes or backslashes.
std::string track(const char *id)
{
    return std::string(R"({"id":")") + id + R"(","title":"T","stream_url":"/api/mobile/stream/)"
           + id + "\"}";
}
// The category is what the section tests vary: "venue" puts a playlist among the venue
// collections, and "morning" puts it among the mood ones.
std::string playlist(const char *id, const char *category)
{
    return std::string(R"({"id":")") + id + R"(","name":"P","category":")" + category + "\"}";
}
} // namespace

class TestHomeModel : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<testing::ScreenFixture> m_fixture;
    // These three point into the fixture and own nothing. They are valid from init() until
    // cleanup() destroys the fixture, and init() sets them again for the next case.
    testing::FakeServer *m_server = nullptr;
    OrvantaPlayer *m_player = nullptr;
    FakeEngine *m_engine = nullptr;

private Q_SLOTS:
    void init()
    {
        m_fixture = std::make_unique<testing::ScreenFixture>();
        m_server = &m_fixture->server;
        m_player = m_fixture->player.get();
        m_engine = m_fixture->engine;
    }
    void cleanup() { m_fixture.reset(); }

    void greetingFollowsTheHour_data()
    {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("greeting");
        // The rows sit on both sides of each change at 6, 12 and 18 o'clock: 05:59 is still night
        // and 06:00 is already morning. Midnight gives the same greeting as 05:59.
        QTest::newRow("05:59") << QTime(5, 59) << "Доброй ночи";
        QTest::newRow("06:00") << QTime(6, 0) << "Доброе утро";
        QTest::newRow("11:59") << QTime(11, 59) << "Доброе утро";
        QTest::newRow("12:00") << QTime(12, 0) << "Добрый день";
        QTest::newRow("17:59") << QTime(17, 59) << "Добрый день";
        QTest::newRow("18:00") << QTime(18, 0) << "Добрый вечер";
        QTest::newRow("00:00") << QTime(0, 0) << "Доброй ночи";
    }
    void greetingFollowsTheHour()
    {
        QFETCH(QTime, time);
        QFETCH(QString, greeting);
        HomeModel model;
        // The model reads the time through this function, so the result does not depend on when
        // the test runs.
        model.setClock([time] { return QDateTime(QDate(2026, 12, 15), time); });
        QCOMPARE(model.greeting(), greeting);
    }

    void sectionsFromTheAnswer_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("empty");
        QTest::addColumn<int>("venue");
        QTest::addColumn<int>("mood");
        // Recent tracks alone leave isEmpty() true, although the answer did hold a track.
        QTest::newRow("only recent")
            << QByteArray::fromStdString(R"({"recent":[)" + track("a") + "]}") << true << 0 << 0;
        QTest::newRow("all venue") << QByteArray::fromStdString(
            R"({"curated":[)" + playlist("p", "venue") + "," + playlist("q", "venue") + "]}")
                                   << false << 2 << 0;
        // One curated list is split by category: p goes to the venue collections and q to the mood
        // ones, which gives 1 and 1.
        QTest::newRow("mixed") << QByteArray::fromStdString(
            R"({"curated":[)" + playlist("p", "venue") + "," + playlist("q", "morning") + "]}")
                               << false << 1 << 1;
    }
    void sectionsFromTheAnswer()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, empty);
        QFETCH(int, venue);
        QFETCH(int, mood);
        m_server->route("GET", "/api/mobile/home", Reply::json(200, body.toStdString()));
        HomeModel model;
        awaitSync(model.reloadTask());
        QCOMPARE(model.state(), HomeModel::State::Done);
        QCOMPARE(model.isEmpty(), empty);
        QCOMPARE(model.venueCollections()->count(), venue);
        QCOMPARE(model.moodCollections()->count(), mood);
    }

    void reloadKeepsTheOldContent()
    {
        // The first load has to succeed, since it provides both the content that must stay on show
        // and the cached answer used after the failure.
        m_server->route("GET", "/api/mobile/home",
                        Reply::json(200, R"({"popular":[)" + track("a") + "]}"));
        HomeModel model;
        awaitSync(model.reloadTask());
        auto slow = Reply::json(500, "{}");
        // The delay keeps the second load under way while the checks below look at the model in
        // its loading state.
        slow.delay = 200ms;
        m_server->route("GET", "/api/mobile/home", slow);
        // The task is kept and not awaited yet. The state is already Loading when the call
        // returns, with the one popular track still in place.
        auto reloading = model.reloadTask();
        QCOMPARE(model.state(), HomeModel::State::Loading);
        QVERIFY(model.hasData());
        QCOMPARE(model.popular()->count(), 1);
        awaitSync(std::move(reloading));
        // A failure with the cache there still shows the cached answer.
        QCOMPARE(model.state(), HomeModel::State::Done);
    }

    void failureAndExpiry()
    {
        // Nothing has been cached in this case, so the same 500 that ends in Done after an earlier
        // success ends in Failed here.
        m_server->route("GET", "/api/mobile/home", Reply::json(500, "{}"));
        HomeModel model;
        // The spy is connected before the first load, so it also shows that a plain server error
        // asks for no sign-in.
        QSignalSpy signedOut(&Navigation::instance(), &Navigation::accountRequested);
        awaitSync(model.reloadTask());
        QCOMPARE(model.state(), HomeModel::State::Failed);
        QCOMPARE(signedOut.count(), 0);

        // An expired session signs out, without passing through the error state first.
        m_server->route("GET", "/api/mobile/home", Reply::json(401, "{}"));
        // A second model is needed because the first one has already reached Failed. A new model
        // starts in Loading, so a state that is still Loading with no change signalled means the
        // error state was not passed through.
        HomeModel expiring;
        QSignalSpy states(&expiring, &HomeModel::stateChanged);
        awaitSync(expiring.reloadTask());
        QTRY_COMPARE(signedOut.count(), 1);
        QCOMPARE(signedOut.at(0).at(0).value<Navigation::Account>(), Navigation::Account::SignIn);
        QCOMPARE(expiring.state(), HomeModel::State::Loading);
        QCOMPARE(states.count(), 0);
    }

    // An answer that arrives after a newer one was shown does not replace it.
    void olderAnswerDoesNotOverwriteNewer()
    {
        auto slow = Reply::json(200, R"({"popular":[)" + track("old") + "]}");
        slow.delay = 400ms;
        m_server->route("GET", "/api/mobile/home", slow);
        HomeModel model;
        auto first = model.reloadTask();
        // The first request must have reached the server before the route is replaced. Otherwise
        // it could be answered with "new" as well, and the test would prove nothing.
        QTRY_COMPARE(m_server->requestCount(), 1u);
        m_server->route("GET", "/api/mobile/home",
                        Reply::json(200, R"({"popular":[)" + track("new") + "]}"));
        // This load starts second and finishes first, while the older answer is still held for its
        // 400 ms.
        awaitSync(model.reloadTask());
        QCOMPARE(model.popular()->get(0).value<Track>().id, QStringLiteral("new"));
        // Waiting for the first task lets the old answer arrive, and the row must still be "new"
        // afterwards.
        awaitSync(std::move(first));
        QCOMPARE(model.popular()->get(0).value<Track>().id, QStringLiteral("new"));
        QCOMPARE(model.state(), HomeModel::State::Done);
    }

    // A reload with the same rows changes nothing in the views' models (no reset, no row
    // removed), so shelves keep their delegates and scroll positions; a renamed playlist
    // changes its one row.
    void reloadChangesOnlyWhatDiffers()
    {
        // Both versions of the answer come from one template in which the name of p2 is the single
        // difference, so any other change signal would come from the model itself.
        const auto body = [](const char *name) {
            return "{\"my_playlists\":[{\"id\":\"p1\",\"name\":\"A\"},{\"id\":\"p2\",\"name\":\""
                   + std::string(name) + "\"}],\"popular\":[" + track("a") + "," + track("b")
                   + "]}";
        };
        m_server->route("GET", "/api/mobile/home", Reply::json(200, body("B")));
        HomeModel model;
        awaitSync(model.reloadTask());
        QCOMPARE(model.myPlaylists()->count(), 2);
        // The spies are connected after the first load, so the rows it inserted are not counted.
        QSignalSpy resets(model.myPlaylists(), &QAbstractItemModel::modelReset);
        QSignalSpy removed(model.myPlaylists(), &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(model.myPlaylists(), &QAbstractItemModel::dataChanged);
        QSignalSpy popularChanged(model.popular(), &QAbstractItemModel::dataChanged);

        awaitSync(model.reloadTask());
        // The counts are added up because all of them have to be zero, for the playlists and for
        // the popular tracks alike.
        QCOMPARE(resets.count() + removed.count() + changed.count() + popularChanged.count(), 0);

        m_server->route("GET", "/api/mobile/home", Reply::json(200, body("B2")));
        awaitSync(model.reloadTask());
        QCOMPARE(resets.count() + removed.count(), 0);
        QCOMPARE(changed.count(), 1);
        // The first argument of dataChanged is the top left index of the changed range. Row 1 is
        // p2, the renamed playlist, while p1 in row 0 stays as it was.
        QCOMPARE(changed[0][0].toModelIndex().row(), 1);
        QCOMPARE(popularChanged.count(), 0);
    }

    // The greeting moves on by itself when the part of the day changes.
    void greetingChangesWithTheHour()
    {
        // The clock starts 300 ms before noon, which keeps the wait for the change short. It is
        // declared before the model because the model's clock function refers to it and must not
        // outlive it.
        QDateTime now(QDate(2026, 12, 15), QTime(11, 59, 59, 700));
        HomeModel model;
        model.setClock([&now] { return now; });
        QCOMPARE(model.greeting(), QStringLiteral("Доброе утро"));
        QSignalSpy changed(&model, &HomeModel::greetingChanged);
        // The clock stands still unless it is moved by hand. Left at 11:59:59.7, it would go on
        // giving the morning greeting however long the test waited.
        now = QDateTime(QDate(2026, 12, 15), QTime(12, 0, 1));
        QTRY_COMPARE(model.greeting(), QStringLiteral("Добрый день"));
        // One signal for one change of greeting: the views are told once, and not again while the
        // afternoon lasts.
        QCOMPARE(changed.count(), 1);
    }

    // Loads may finish out of order: each names the generation that reload() handed out, so a
    // pull-down refresh ends with its own load and not with an older one.
    void reloadsNameTheirGeneration()
    {
        std::promise<void> release;
        // A shared future can be copied into the route's handler, which a plain future could not.
        std::shared_future<void> released = release.get_future().share();
        // The counter is atomic because the handler runs outside the test's thread: it can block
        // in wait() while the test goes on and later releases it.
        std::atomic<int> answered{0};
        m_server->route("GET", "/api/mobile/home",
                        [released, &answered](const testing::RecordedRequest &) {
                            // The old value decides: the first request sees 0 and waits, the
                            // second sees 1 and is answered straight away.
                            if (answered++ == 0)
                                released.wait(); // the first load answers last
                            return Reply::json(200, "{}");
                        });
        HomeModel model;
        QSignalSpy reloaded(&model, &HomeModel::loadFinished);
        const int first = model.reload();
        // The first load must have taken its turn in the handler before the second one starts, or
        // the second could be the one held back.
        QTRY_COMPARE(answered.load(), 1);
        const int second = model.reload();
        QVERIFY(second != first);
        // The load that finishes first reports the second generation, although the first load was
        // started before it.
        QTRY_COMPARE(reloaded.count(), 1);
        QCOMPARE(reloaded.at(0).at(0).toInt(), second);
        // This lets the first load finish. Its signal carries its own number, so whoever waits for
        // the second is not misled by it.
        release.set_value();
        QTRY_COMPARE(reloaded.count(), 2);
        QCOMPARE(reloaded.at(1).at(0).toInt(), first);
    }

    void tickReloads()
    {
        m_server->route("GET", "/api/mobile/home", Reply::json(200, "{}"));
        // The model has to exist before the refresh is requested, so that it is there to react.
        // The test calls no reload itself, so the request comes from the tick.
        HomeModel model;
        AppRefresh::instance().request(true);
        QTRY_COMPARE(m_server->requestCount(), 1u);
    }

    void playPlaylistStartsPlayback()
    {
        m_server->route("GET", "/api/mobile/playlists/p1",
                        Reply::json(200, R"({"playlist":{"name":"P"},"tracks":[)" + track("a") + ","
                                             + track("b") + "]}"));
        HomeModel model;
        awaitSync(model.playPlaylistTask("p1"));
        QCOMPARE(m_player->queue().size(), 2);
        // The 2 in this log entry agrees with the two tracks in the queue. Play has to be the last
        // call, after the load.
        QVERIFY(m_engine->calls.contains("load 2 @0"));
        QCOMPARE(m_engine->calls.last(), QStringLiteral("play"));
    }

    void emptyPlaylistDoesNothingAndFailureNotifies()
    {
        QSignalSpy notices(&RootBridge::instance(), &RootBridge::noticeRequested);
        m_server->route("GET", "/api/mobile/playlists/empty",
                        Reply::json(200, R"({"playlist":{"name":"P"},"tracks":[]})"));
        HomeModel model;
        awaitSync(model.playPlaylistTask("empty"));
        // The log is joined and searched for a part of the text because load entries carry
        // numbers. Other calls may be there, but no load.
        QVERIFY(m_engine->calls.isEmpty() || !m_engine->calls.join(',').contains("load"));
        QCOMPARE(notices.count(), 0);

        awaitSync(model.playPlaylistTask("missing")); // 404, nothing cached
        // The spy has been counting since before the empty playlist, so a total of one means that
        // the failure alone raised a notice.
        QCOMPARE(notices.count(), 1);
        QCOMPARE(notices[0][0].toString(), QStringLiteral("Не удалось включить плейлист"));
        QCOMPARE(notices[0][1].toInt(), 4000);
    }
};

// Runs the tests with an event loop but without a GUI. The .moc file is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestHomeModel)
#include "tst_home_model.moc"

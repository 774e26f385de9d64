#include "player_fixture.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <numbers>

using namespace orvanta;
using namespace std::chrono_literals;
using testing::awaitSync;
using testing::Reply;

class TestBlendConductor : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<PlayerFixture> f;

    std::vector<testing::RecordedRequest> planRequests()
    {
        std::vector<testing::RecordedRequest> out;
        for (const auto &r : f->service.requests())
            if (r.path == "/api/mix/next")
                out.push_back(r);
        return out;
    }

    void answerPlans(const std::string &body, int status = 200)
    {
        f->service.route("POST", "/api/mix/next", Reply::json(status, body));
    }

    // A queue playing item `index` of 180 s tracks, at `seconds`.
    void playAt(int index, int seconds, QStringList ids = {"a", "b", "c"})
    {
        f->setQueue(ids, index);
        QTRY_COMPARE(f->primary->processingState(), audio::ProcessingState::Ready);
        awaitSync(f->player->play());
        f->primary->setDuration(180s);
        f->primary->reachPosition(std::chrono::seconds(seconds));
    }

    // Lets the event loop run so that an answer that should not come has had its chance.
    void settle() { QTest::qWait(150); }

    // The incoming track is opened on the secondary (ahead of its start).
    bool incomingOpened() { return f->secondary->calls.join(',').contains("loadOne"); }
    // The incoming track has started.
    bool blendStarted() { return f->secondary->calls.contains("play"); }

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<PlayerFixture>();
        awaitSync(Offline::setMixMode("auto"));
        answerPlans(transitionPlan(1000, 0.4)); // far in the future unless a test says otherwise
    }
    void cleanup() { f.reset(); }

    void planWindow_data()
    {
        QTest::addColumn<int>("second");
        QTest::addColumn<int>("requests");
        QTest::newRow("D-P = 26") << 154 << 0;
        QTest::newRow("D-P = 25") << 155 << 1;
        QTest::newRow("last second") << 179 << 1;
    }
    void planWindow()
    {
        QFETCH(int, second);
        QFETCH(int, requests);
        playAt(0, second);
        f->primary->reachPosition(std::chrono::seconds(second) + 300ms); // asked once per track
        QTRY_COMPARE(planRequests().size(), std::size_t(requests));
        settle();
        QCOMPARE(planRequests().size(), std::size_t(requests));
        if (requests) {
            QCOMPARE(planRequests()[0].body,
                     std::string(R"({"current_track_id":"a","next_track_id":"b"})"));
            QCOMPARE(planRequests()[0].header("Authorization").value_or(""),
                     std::string("Bearer tok"));
        }
    }

    void incomingItem_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("repeatOne");
        QTest::addColumn<bool>("shuffle");
        QTest::addColumn<QString>("next"); // empty: no request
        QTest::newRow("middle") << 1 << false << false << "c";
        QTest::newRow("last with repeat-all plans the first") << 2 << false << false << "a";
        QTest::newRow("last with repeat-one has no plan") << 2 << true << false << "";
        QTest::newRow("repeat-one still moves on") << 0 << true << false << "b";
        QTest::newRow("shuffle uses queue order") << 0 << false << true << "b";
    }
    void incomingItem()
    {
        QFETCH(int, index);
        QFETCH(bool, repeatOne);
        QFETCH(bool, shuffle);
        QFETCH(QString, next);
        f->setQueue({"a", "b", "c"}, index);
        awaitSync(f->player->setRepeatOne(repeatOne));
        awaitSync(f->player->setShuffle(shuffle));
        awaitSync(f->player->play());
        f->primary->setDuration(180s);
        f->primary->reachPosition(170s);
        if (next.isEmpty()) {
            settle();
            QCOMPARE(planRequests().size(), 0u);
            return;
        }
        QTRY_COMPARE(planRequests().size(), 1u);
        QVERIFY(QString::fromStdString(planRequests()[0].body)
                    .contains("\"next_track_id\":\"" + next + "\""));
    }

    void nothingIsAskedWhenOffOrPaused()
    {
        awaitSync(Offline::setMixMode("off"));
        playAt(0, 170);
        awaitSync(f->player->pause());
        awaitSync(Offline::setMixMode("auto"));
        f->primary->reachPosition(171s); // paused: not asked either
        settle();
        QCOMPARE(planRequests().size(), 0u);
    }

    void noUsablePlanMeansNoBlend_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("crossfade 0") << 200 << QByteArray::fromStdString(transitionPlan(170, 0));
        QTest::newRow("crossfade absent")
            << 200 << QByteArray(R"({"transition":{"start_at":170}})");
        QTest::newRow("null plan") << 200 << QByteArray(R"({"transition":null})");
        QTest::newRow("401") << 401 << QByteArray::fromStdString(transitionPlan(170, 0.4));
    }
    void noUsablePlanMeansNoBlend()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        awaitSync(Offline::setMixMode("fade"));
        answerPlans(body.toStdString(), status);
        playAt(0, 170);
        QTRY_COMPARE(planRequests().size(), 1u);
        settle();
        QVERIFY(!blendStarted());
        QVERIFY(Api::hasToken()); // a 401 here does not sign out
        f->primary->reachPosition(172s);
        settle();
        QCOMPARE(planRequests().size(), 1u); // not asked again for the same track
    }

    void fullBlendIsEqualPowerAndHandsOver_data()
    {
        QTest::addColumn<double>("gain");
        QTest::addColumn<double>("level");
        QTest::addColumn<double>("target");
        QTest::newRow("gain 1.4 counts as 1") << 1.4 << 1.0 << 0.8;
        QTest::newRow("gain 0.5 halves") << 0.5 << 1.0 << 0.4;
        QTest::newRow("a level of 0.5 scales both") << 1.0 << 0.5 << 0.4;
    }
    void fullBlendIsEqualPowerAndHandsOver()
    {
        QFETCH(double, gain);
        QFETCH(double, level);
        QFETCH(double, target);
        awaitSync(f->player->setVolume(0.8));
        f->player->setLevel(level, 0ms);
        const double full = 0.8 * level; // what the outgoing track plays at
        answerPlans(
            transitionPlan(170, 0.4, 2.25, 1.04, gain)); // start_at already reached: at once
        playAt(0, 170);
        QTRY_VERIFY(blendStarted());
        QVERIFY(f->player->blending());
        // The speed is set before the incoming track opens, so it is fetched and decoded once.
        QCOMPARE(f->secondary->calls.mid(0, 2),
                 (QStringList{
                     "speed 1.04",
                     QStringLiteral("loadOne %1/api/mobile/stream/b @2250").arg(Api::origin())}));
        QVERIFY(f->secondary->sources[0].headers.contains(
            qMakePair(QByteArray("Authorization"), QByteArray("Bearer tok"))));
        QCOMPARE(f->secondary->speed(), 1.04);

        f->secondary->setPositionSilently(2650ms);
        QTRY_VERIFY(!f->player->blending());

        // Forty steps on the equal-power curve, then the primary takes over at the secondary's
        // position, back at the user's volume.
        // (the curve, then the user volume as the hand-over is prepared and as it is made)
        const QList<double> out = f->primary->volumes.mid(f->primary->volumes.size() - 42, 40);
        const QList<double> in = f->secondary->volumes.mid(f->secondary->volumes.size() - 40);
        QCOMPARE(in.size(), 40);
        for (int k = 0; k < 40; ++k) {
            const double a = (k + 1) / 40.0 * std::numbers::pi / 2;
            QVERIFY(std::abs(out[k] - full * std::cos(a)) < 1e-9);
            QVERIFY(std::abs(in[k] - target * std::sin(a)) < 1e-9);
            const double power = std::pow(out[k] / full, 2) + std::pow(in[k] / target, 2);
            QVERIFY(std::abs(power - 1.0) < 1e-9);
        }
        QCOMPARE(f->primary->volume(), full);
        QVERIFY(f->primary->calls.contains("seek 2650 @1"));
        QCOMPARE(f->primary->calls.last(), QStringLiteral("play"));
        QCOMPARE(f->secondary->calls.last(), QStringLiteral("stop")); // its stream closed
        QCOMPARE(f->player->currentItem()->trackId, QStringLiteral("b"));

        // The next track can be planned again.
        f->primary->reachPosition(170s);
        QTRY_COMPARE(planRequests().size(), 2u);
    }

    // The primary opens the incoming item ahead of the secondary while the secondary still
    // sounds, and the two switch when the secondary gets there; a secondary that does not get
    // there is followed to where it is.
    void handOverIsPreparedAheadOfTheSecondary_data()
    {
        QTest::addColumn<bool>("secondaryArrives");
        QTest::addColumn<QStringList>("primarySeeks");
        QTest::newRow("switch at the prepared point") << true << QStringList{"seek 5400 @1"};
        QTest::newRow("stalled secondary is followed")
            << false << QStringList{"seek 5400 @1", "seek 5000 @1"};
    }
    void handOverIsPreparedAheadOfTheSecondary()
    {
        QFETCH(bool, secondaryArrives);
        QFETCH(QStringList, primarySeeks);
        answerPlans(transitionPlan(170, 0.4, 2.25, 1.0));
        playAt(0, 170);
        QSignalSpy playingChanges(f->player.get(), &OrvantaPlayer::playingChanged);
        bool everShownStopped = false;
        connect(f->player.get(), &OrvantaPlayer::statusChanged, this,
                [&] { everShownStopped |= !f->player->status().playing; });
        QTRY_VERIFY(f->secondary->calls.contains("play"));
        f->secondary->setPositionSilently(5000ms);

        QTRY_VERIFY(f->primary->calls.contains("seek 5400 @1"));
        QVERIFY(!f->primary->playing());
        QCOMPARE(f->secondary->calls.last(), QStringLiteral("play")); // still sounding
        QVERIFY(f->player->blending());
        if (secondaryArrives)
            f->secondary->setPositionSilently(
                5410ms); // a little late: the prepared point still holds

        QTRY_VERIFY(!f->player->blending());
        QStringList seeks;
        for (const auto &call : f->primary->calls)
            if (call.startsWith("seek"))
                seeks << call;
        QCOMPARE(seeks, primarySeeks);
        QCOMPARE(f->secondary->calls.last(), QStringLiteral("stop")); // its stream closed
        QVERIFY(f->primary->playing());
        QCOMPARE(f->primary->volume(), 1.0);
        QCOMPARE(playingChanges.count(), 0); // listeners never saw the primary stop
        QVERIFY(!everShownStopped);
        QCOMPARE(f->player->currentItem()->trackId, QStringLiteral("b"));
    }

    void pauseWhileTheHandOverIsPrepared()
    {
        answerPlans(transitionPlan(170, 0.4, 2.25, 1.0));
        playAt(0, 170);
        f->primary->autoReady = false; // the incoming item takes its time to open
        QTRY_VERIFY(f->secondary->calls.contains("play"));
        QTRY_VERIFY(f->primary->calls.join(',').contains("@1"));
        awaitSync(f->player->pause());
        QVERIFY(!f->player->blending());
        QVERIFY(!f->primary->playing());
        QVERIFY(!f->player->status().playing);
        QCOMPARE(f->secondary->calls.last(), QStringLiteral("stop")); // its stream closed
        awaitSync(f->player->play());
        f->primary->setState(audio::ProcessingState::Ready); // the late opening changes nothing
        settle();
        QVERIFY(f->primary->playing());
        QVERIFY(f->player->status().playing);
        QCOMPARE(*f->primary->currentIndex(), 1);
    }

    // A pause at any moment of a blend silences both engines; the next play goes on with the
    // track and the moment the listener heard last.
    void pauseAtAnyMomentOfABlend_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::addColumn<int>("resumedItem");
        QTest::addColumn<int>("resumedAtMs"); // -1: wherever the outgoing track was
        QTest::newRow("plan pending") << "planned" << 0 << -1;
        QTest::newRow("incoming loading") << "loading" << 0 << -1;
        QTest::newRow("incoming ready, its moment to come") << "ready" << 0 << -1;
        QTest::newRow("overlap") << "overlap" << 0 << -1;
        QTest::newRow("hand-over prepared") << "handOver" << 1 << 5000;
    }
    void pauseAtAnyMomentOfABlend()
    {
        QFETCH(QString, moment);
        QFETCH(int, resumedItem);
        QFETCH(int, resumedAtMs);
        awaitSync(f->player->setVolume(0.7));
        if (moment == "planned")
            answerPlans(transitionPlan(175, 2.0));
        else if (moment == "ready")
            answerPlans(transitionPlan(172, 2.0));
        else if (moment == "handOver")
            answerPlans(transitionPlan(170, 0.4, 2.25, 1.0));
        else
            answerPlans(transitionPlan(170, 2.0));
        if (moment == "loading")
            f->secondary->autoReady = false;
        playAt(0, 170);
        if (moment == "planned") {
            QTRY_COMPARE(planRequests().size(), 1u);
            QTest::qWait(50); // the timer is set
        } else if (moment == "loading" || moment == "ready") {
            QTRY_VERIFY(incomingOpened());
            QVERIFY(!blendStarted());
        } else {
            QTRY_VERIFY(f->secondary->calls.contains("play"));
        }
        if (moment == "handOver") {
            f->primary->autoReady = false; // the incoming item takes its time to open
            f->secondary->setPositionSilently(5000ms);
            QTRY_VERIFY(f->primary->calls.contains("seek 5400 @1"));
        }

        f->player->togglePlayPause();
        QTRY_VERIFY(!f->player->status().playing);
        QVERIFY(!f->primary->playing());
        QVERIFY(!f->secondary->playing());
        QVERIFY(!f->player->blending());
        QCOMPARE(f->primary->calls.count("play"), 1); // never started to be paused again

        f->player->togglePlayPause();
        QTRY_VERIFY(f->player->status().playing);
        if (moment == "loading")
            f->secondary->setState(audio::ProcessingState::Ready); // a late opening changes nothing
        if (moment == "handOver")
            f->primary->setState(audio::ProcessingState::Ready);
        settle();
        QVERIFY(f->primary->playing());
        QVERIFY(!f->secondary->playing());
        QCOMPARE(f->primary->volume(), 0.7);
        QCOMPARE(*f->primary->currentIndex(), resumedItem);
        if (resumedAtMs >= 0)
            QCOMPARE(f->primary->position().count(), resumedAtMs);
    }

    // Play pressed while the hand-over is prepared changes nothing: the incoming track goes on
    // sounding on the secondary alone until the switch.
    void playWhileTheHandOverIsPrepared()
    {
        answerPlans(transitionPlan(170, 0.4, 2.25, 1.0));
        playAt(0, 170);
        QTRY_VERIFY(f->secondary->calls.contains("play"));
        f->primary->autoReady = false;
        f->secondary->setPositionSilently(5000ms);
        QTRY_VERIFY(f->primary->calls.contains("seek 5400 @1"));
        awaitSync(f->player->play());
        QVERIFY(!f->primary->playing());
        QVERIFY(f->secondary->playing());
        f->primary->setState(audio::ProcessingState::Ready);
        f->secondary->setPositionSilently(5400ms);
        QTRY_VERIFY(!f->player->blending());
        QVERIFY(f->primary->playing());
        QVERIFY(!f->secondary->playing());
        QCOMPARE(*f->primary->currentIndex(), 1);
    }

    // A plan belongs to the pair of tracks and the moment it was asked for: one that comes back
    // after the listener has moved on is dropped.
    void latePlanIsDropped_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("pending"); // the plan has come and waits for its moment
        QTest::newRow("skipped") << "next" << false;
        QTest::newRow("queue replaced") << "queue" << false;
        QTest::newRow("paused") << "pause" << false;
        QTest::newRow("sought back") << "seek" << false;
        QTest::newRow("queue replaced while pending") << "queue" << true;
        QTest::newRow("sought back while pending") << "seek" << true;
    }
    void latePlanIsDropped()
    {
        QFETCH(QString, action);
        QFETCH(bool, pending);
        // Unless pending, the plan is due at once when it arrives, after the action.
        auto reply = Reply::json(200, transitionPlan(pending ? 170.4 : 170, 0.4));
        reply.delay = pending ? 0ms : 300ms;
        f->service.route("POST", "/api/mix/next", reply);
        playAt(0, 170);
        QTRY_COMPARE(planRequests().size(), 1u);
        if (pending)
            QTest::qWait(100); // the timer is set
        if (action == "next")
            awaitSync(f->player->skipToNext());
        else if (action == "queue")
            f->setQueue({"a", "b", "c"}, 0);
        else if (action == "pause")
            awaitSync(f->player->pause());
        else
            awaitSync(f->player->seek(60s));
        if (action != "seek")
            f->primary->setPositionSilently(169900ms); // a stale plan would be due at once
        f->primary->calls.clear();
        QTest::qWait(600); // the answer arrives and its moment passes

        QVERIFY(!blendStarted());
        QVERIFY(!f->player->blending());
        QVERIFY2(!f->primary->calls.join(',').contains("seek"),
                 qPrintable(f->primary->calls.join(',')));

        // The track now playing is asked about afresh when its last seconds come.
        if (action == "pause")
            awaitSync(f->player->play());
        f->primary->reachPosition(171s);
        QTRY_COMPARE(planRequests().size(), 2u);
        const QString current = f->player->currentItem()->trackId;
        QVERIFY(QString::fromStdString(planRequests()[1].body)
                    .contains("\"current_track_id\":\"" + current + "\""));
    }

    // The incoming track is watched for the whole overlap: when it fails or stalls, the
    // outgoing one gets its volume back and plays on, and no hand-over is made.
    void incomingTroubleDuringTheOverlapRollsBack_data()
    {
        QTest::addColumn<QString>("trouble");
        QTest::addColumn<int>("afterSteps"); // how far the curve has come
        QTest::newRow("fails at once") << "fail" << 1;
        QTest::newRow("fails late in the curve") << "fail" << 30;
        QTest::newRow("stalls") << "stall" << 1;
    }
    void incomingTroubleDuringTheOverlapRollsBack()
    {
        QFETCH(QString, trouble);
        QFETCH(int, afterSteps);
        awaitSync(f->player->setVolume(0.6));
        answerPlans(transitionPlan(170, 8.0, 0, 1.0)); // 40 steps of 200 ms
        playAt(0, 170);
        QTRY_VERIFY(f->secondary->calls.contains("play"));
        // The incoming track moves on as long as the test lets it.
        QTimer advancing;
        connect(&advancing, &QTimer::timeout, this,
                [this] { f->secondary->setPositionSilently(f->secondary->position() + 100ms); });
        if (trouble == "fail")
            advancing.start(100);
        QTRY_VERIFY_WITH_TIMEOUT(f->secondary->volumes.size() >= afterSteps + 1, 10000);
        if (trouble == "fail")
            f->secondary->fail("HTTP 404");

        QTRY_VERIFY(!f->player->blending());
        advancing.stop();
        QCOMPARE(f->primary->volume(), 0.6);
        QVERIFY(f->primary->playing());
        QVERIFY(f->player->status().playing);
        QCOMPARE(*f->primary->currentIndex(), 0);
        QVERIFY(!f->primary->calls.join(',').contains("@1")); // no hand-over
        QVERIFY(!f->secondary->playing());
        QVERIFY(f->secondary->volumes.size() < 41);
        f->primary->reachPosition(172s);
        settle();
        QCOMPARE(planRequests().size(), 1u); // the failing blend is not tried again
    }

    void fadeModeKeepsNormalSpeed()
    {
        awaitSync(Offline::setMixMode("fade"));
        answerPlans(transitionPlan(170, 8, 0, 0.95));
        playAt(0, 170);
        QTRY_VERIFY(f->secondary->calls.contains("play"));
        QCOMPARE(f->secondary->speed(), 1.0);
        awaitSync(f->player->pause());
        QVERIFY(!f->player->blending());
    }

    // The incoming track is opened ahead and started when its moment comes.
    void startIsTimedByThePlan()
    {
        answerPlans(transitionPlan(170.4, 0.4));
        playAt(0, 170);
        QTRY_COMPARE(planRequests().size(), 1u);
        QTRY_VERIFY(incomingOpened());
        QVERIFY(!blendStarted()); // about 400 ms to go
        QTRY_VERIFY(blendStarted());
    }

    // Once the outgoing track's position moves, the start follows it, not the clock.
    void startFollowsTheOutgoingPosition()
    {
        answerPlans(transitionPlan(172, 0.4));
        playAt(0, 170);
        QTRY_VERIFY(incomingOpened());
        f->primary->setPositionSilently(170500ms); // playing on, but slower than the clock
        QTest::qWait(2500);                        // past the moment by the clock
        QVERIFY(!blendStarted());
        QVERIFY(f->player->blending());
        f->primary->setPositionSilently(172s);
        QTRY_VERIFY(blendStarted());
        QVERIFY(f->secondary->calls.indexOf("play")
                > f->secondary->calls.indexOf(QRegularExpression("^loadOne")));
    }

    void pauseDuringTheOverlap()
    {
        awaitSync(f->player->setVolume(0.7));
        answerPlans(transitionPlan(170, 2.0));
        playAt(0, 170);
        QTRY_VERIFY(f->secondary->calls.contains("play"));
        QTRY_VERIFY(f->secondary->volumes.size() >= 3);
        awaitSync(f->player->pause());

        QVERIFY(!f->player->blending());
        QCOMPARE(f->secondary->calls.last(), QStringLiteral("stop")); // its stream closed
        QCOMPARE(f->primary->volume(), 0.7);
        QVERIFY(!f->primary->playing());
        const auto volumesAfterPause = f->primary->volumes.size();
        awaitSync(f->player->play());
        QTest::qWait(200);
        QCOMPARE(f->primary->volumes.size(),
                 volumesAfterPause); // the old blend never touches it again
        QCOMPARE(f->primary->volume(), 0.7);
        QCOMPARE(*f->primary->currentIndex(), 0);
    }

    void nextDuringTheOverlap()
    {
        answerPlans(transitionPlan(170, 2.0));
        playAt(0, 170, {"a", "b", "c"});
        QTRY_VERIFY(f->secondary->calls.contains("play"));
        awaitSync(f->player->skipToNext());
        QVERIFY(!f->player->blending());
        QCOMPARE(*f->primary->currentIndex(), 1);
        QCOMPARE(f->secondary->calls.last(), QStringLiteral("stop")); // its stream closed
        QCOMPARE(f->primary->volume(), 1.0);
    }

    void seekBackDuringTheOverlapKeepsTheBlend()
    {
        answerPlans(transitionPlan(170, 0.4));
        playAt(0, 170);
        QTRY_VERIFY(f->secondary->calls.contains("play"));
        awaitSync(f->player->seek(60s));
        QVERIFY(f->player->blending());
        QTRY_VERIFY(!f->player->blending());
        QCOMPARE(*f->primary->currentIndex(), 1);
    }

    void pausingCancelsAPendingPlan()
    {
        answerPlans(transitionPlan(175, 0.4));
        playAt(0, 170);
        QTRY_COMPARE(planRequests().size(), 1u);
        QTest::qWait(50); // the timer is set
        awaitSync(f->player->pause());
        awaitSync(f->player->play());
        f->primary->reachPosition(171s);
        QTRY_COMPARE(planRequests().size(), 2u); // asked again after the cancelled plan
    }

    void failedIncomingStreamRestoresThePrimary()
    {
        awaitSync(f->player->setVolume(0.6));
        answerPlans(transitionPlan(170, 0.4));
        f->secondary->failNextLoad = "404";
        playAt(0, 170);
        QTRY_VERIFY(incomingOpened());
        QTRY_VERIFY(!f->player->blending());
        QCOMPARE(f->primary->volume(), 0.6);
        QCOMPARE(f->secondary->calls.last(), QStringLiteral("stop")); // its stream closed
        QVERIFY(f->primary->playing());
        QCOMPARE(*f->primary->currentIndex(), 0);
    }
};

QTEST_GUILESS_MAIN(TestBlendConductor)
#include "tst_blend_conductor.moc"

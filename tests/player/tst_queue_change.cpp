// Changes of the whole queue during a track, on the real engines rendered in real time into
// memory: the music moves into the new queue along a blend, never through a silence.
#include "blend_rig.h"

#include "audio_test_support.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

using namespace orvanta;
using namespace std::chrono_literals;
using blend_analysis::longestSilenceMs;
using blend_analysis::toneLevels;
using testing::startTask;

namespace {

constexpr double kOldHz = 400;   // the track playing before the change; whole cycles in a
constexpr double kNewHz = 1000;  // 10 ms window for all three, so they measure apart exactly
constexpr double kOtherHz = 700; // a third track
constexpr qint64 kWindow = audio::kSampleRate / 100;
constexpr double kHeard = 0.25;  // half the tones' amplitude
constexpr double kAbsent = 0.01; // a tone not playing measures below this
constexpr int kTrackSeconds = 14;

// The service plans a blend from `from` into `to` only, starting at `startAt` (none when 0);
// every other pair has no plan. A delayed answer comes `delay` late.
void planOnly(BlendRig &rig, const QString &from, const QString &to, double startAt,
              std::chrono::milliseconds delay = 0ms)
{
    const std::string pair = QStringLiteral(R"({"current_track_id":"%1","next_track_id":"%2"})")
                                 .arg(from, to)
                                 .toStdString();
    const std::string plan =
        QStringLiteral(
            R"({"transition":{"start_at":%1,"crossfade_sec":2.5,"next_start_at":1.0,"playback_rate":1.0,"gain":1.0}})")
            .arg(startAt)
            .toStdString();
    const bool planned = startAt > 0;
    rig.service.route("POST", "/api/mix/next",
                      [pair, plan, planned, delay](const testing::RecordedRequest &request) {
                          auto reply = testing::Reply::json(200, planned && request.body == pair
                                                                     ? plan
                                                                     : R"({"transition":null})");
                          reply.delay = delay;
                          return reply;
                      });
}

// Windows from `from` on in which a tone measures `level` or more. The window of a hand-over
// (the same tone joined at another phase) may show a little of every tone.
int windowsAbove(const QList<double> &levels, qsizetype from, double level)
{
    return int(std::count_if(levels.begin() + std::min(from, levels.size()), levels.end(),
                             [level](double v) { return v >= level; }));
}

} // namespace

class TestQueueChange : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_files;
    QString m_old, m_new, m_other;

    // A rig playing the old track alone, past its first seconds.
    std::unique_ptr<BlendRig> playingOld()
    {
        auto rig = std::make_unique<BlendRig>();
        rig->serve("old", m_old);
        rig->serve("new", m_new);
        rig->serve("other", m_other);
        planOnly(*rig, {}, {}, 0);
        rig->play({BlendRig::track("old", kTrackSeconds)});
        if (!QTest::qWaitFor([&] { return rig->player->position() >= 1500ms; }, 10000))
            qFatal("the old track did not start");
        return rig;
    }

    static QList<Track> queue(const QStringList &ids)
    {
        QList<Track> tracks;
        for (const auto &id : ids)
            tracks << BlendRig::track(id, kTrackSeconds);
        return tracks;
    }

    static QStringList queueIds(const OrvantaPlayer &player)
    {
        QStringList ids;
        for (const auto &item : player.queue())
            ids << item.trackId;
        return ids;
    }

    // Lets the new queue play a little after the change and stops the recording.
    static void finish(BlendRig &rig, const std::shared_ptr<bool> &changed)
    {
        QVERIFY(QTest::qWaitFor([&] { return *changed; }, 40000));
        QTest::qWait(700);
        rig.pacer.stop();
    }

    static qint64 frames(const BlendRig &rig) { return qint64(rig.recorded.size() / 2); }

    // A tone is heard in the last window rendered, after frame `since`.
    static bool sounds(const BlendRig &rig, double frequency, qint64 since)
    {
        const qint64 at = frames(rig) - kWindow;
        return at > since
               && blend_analysis::toneAmplitude(rig.recorded, at, kWindow, frequency) > 0.1;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_old = testing::makeTone(m_files.path(), "old", kOldHz, kTrackSeconds, "flac");
        m_new = testing::makeTone(m_files.path(), "new", kNewHz, kTrackSeconds, "flac");
        m_other = testing::makeTone(m_files.path(), "other", kOtherHz, kTrackSeconds, "flac");
        QVERIFY(!m_old.isEmpty() && !m_new.isEmpty() && !m_other.isEmpty());
    }

    // The change follows the service's plan when it starts within the window, else fades
    // over the style's length from the moment of the change; either way at equal power and
    // with no silence, and the new queue plays on as if it had been set and played.
    void changeDuringATrackBlendsWithoutSilence_data()
    {
        QTest::addColumn<double>("planStartAt"); // in the old track; 0: no plan
        QTest::addColumn<bool>("followsPlan");
        QTest::addColumn<int>("overlapMs");
        QTest::newRow("plan within the window") << 5.0 << true << 2500;
        QTest::newRow("no plan: equal-power fade") << 0.0 << false << 6000;
        QTest::newRow("plan beyond the window: fade") << 40.0 << false << 6000;
    }
    void changeDuringATrackBlendsWithoutSilence()
    {
        QFETCH(double, planStartAt);
        QFETCH(bool, followsPlan);
        QFETCH(int, overlapMs);
        auto rig = playingOld();
        planOnly(*rig, "old", "new", planStartAt);
        QSignalSpy queueChanges(rig->player.get(), &OrvantaPlayer::queueChanged);
        const int generation = rig->player->queueGeneration();
        const qint64 callFrame = frames(*rig);
        const double oldAtCall = double(rig->player->position().count()) / 1000.0;
        finish(*rig, startTask(rig->player->changeTo(queue({"new", "other"}))));

        QCOMPARE(queueIds(*rig->player), (QStringList{"new", "other"}));
        QCOMPARE(rig->player->currentItem()->trackId, QStringLiteral("new"));
        QCOMPARE(rig->player->status().queueIndex, 0);
        QVERIFY(rig->player->status().playing);
        QVERIFY(!rig->player->blending());
        QCOMPARE(queueChanges.count(), 1);
        QCOMPARE(rig->player->queueGeneration(), generation + 1);

        const std::vector<float> &out = rig->recorded;
        testing::saveArtifact(QStringLiteral("queue_change_%1").arg(QTest::currentDataTag()), out);
        const QList<double> oldLevels = toneLevels(out, kOldHz);
        const QList<double> newLevels = toneLevels(out, kNewHz);
        const qsizetype callWindow = callFrame / kWindow + 1;
        const auto firstNew = std::find_if(newLevels.begin() + callWindow, newLevels.end(),
                                           [](double v) { return v > 1e-3; });
        QVERIFY(firstNew != newLevels.end());
        const qsizetype blendStart = firstNew - newLevels.begin();
        const double startedAfter = double(blendStart - callWindow) / 100.0;
        if (followsPlan) {
            const double oldAtStart = oldAtCall + startedAfter;
            QVERIFY2(std::abs(oldAtStart - planStartAt) < 0.5,
                     qPrintable(QStringLiteral("began at %1 s of the old track").arg(oldAtStart)));
        } else {
            QVERIFY2(startedAfter < 2.5, // well before a plan 3.5 s ahead would start
                     qPrintable(QStringLiteral("began %1 s after the change").arg(startedAfter)));
        }

        const double fullOld = oldLevels[blendStart - 10];
        const double fullNew = newLevels.last();
        QVERIFY(fullOld > kHeard && fullNew > kHeard);
        const auto overlap = blend_analysis::equalPowerOverlap(oldLevels, newLevels, blendStart,
                                                               fullOld, fullNew);
        QVERIFY2(overlap.worstPowerError <= 0.03, qPrintable(overlap.describeWorst()));
        QVERIFY2(std::abs(overlap.windows * 10 - overlapMs) < overlapMs / 8,
                 qPrintable(QStringLiteral("an overlap of %1 ms").arg(overlap.windows * 10)));
        // Afterwards only the new track sounds, at its full level.
        QVERIFY(windowsAbove(oldLevels, overlap.end, kAbsent) <= 1);
        QCOMPARE(blend_analysis::toneHeardMs(out, kOtherHz, kAbsent), 0);

        const double gap = longestSilenceMs(out, callFrame, frames(*rig));
        QVERIFY2(gap <= 50, qPrintable(QStringLiteral("a silence of %1 ms").arg(gap)));
        const double waited = rig->longestWaitFrom(callFrame);
        QVERIFY2(waited <= 50,
                 qPrintable(QStringLiteral("%1 ms waiting for a decoder").arg(waited)));
    }

    // A second change replaces the first: one that has not begun to sound is dropped unheard,
    // one that sounds is heard to its end and the second goes on from there.
    void aChangeOverAChange_data()
    {
        QTest::addColumn<bool>("firstSounds");
        QTest::newRow("first still waits for its plan's start") << false;
        QTest::newRow("first already fades") << true;
    }
    void aChangeOverAChange()
    {
        QFETCH(bool, firstSounds);
        auto rig = playingOld();
        // The first change's plan starts in 23.5 s, within the window: it would wait, silent,
        // until a few seconds before then.
        planOnly(*rig, "old", "new", firstSounds ? 0 : 25.0);
        const int generation = rig->player->queueGeneration();
        const qint64 callFrame = frames(*rig);
        const ChangeStyle style{30s, 3s};
        const auto first = startTask(rig->player->changeTo(queue({"new", "old"}), 0, style));
        if (firstSounds)
            QVERIFY(QTest::qWaitFor([&] { return sounds(*rig, kNewHz, callFrame); }, 10000));
        else
            QTest::qWait(1000);
        const auto second = startTask(rig->player->changeTo(queue({"other", "new"}), 0, style));
        QVERIFY(QTest::qWaitFor([&] { return sounds(*rig, kOtherHz, callFrame); }, 20000));
        QVERIFY(*first); // over before the second is heard
        finish(*rig, second);

        QCOMPARE(queueIds(*rig->player), (QStringList{"other", "new"}));
        QCOMPARE(rig->player->currentItem()->trackId, QStringLiteral("other"));
        QVERIFY(rig->player->status().playing);
        QCOMPARE(rig->player->queueGeneration(), generation + (firstSounds ? 2 : 1));

        const std::vector<float> &out = rig->recorded;
        testing::saveArtifact(QStringLiteral("queue_change_over_change_%1").arg(firstSounds), out);
        // The first change's track is heard only when its blend had begun.
        const int newHeardMs = blend_analysis::toneHeardMs(out, kNewHz, kHeard / 2);
        QVERIFY2(firstSounds ? newHeardMs > 1000 : newHeardMs == 0,
                 qPrintable(QString::number(newHeardMs)));
        const QList<double> otherLevels = toneLevels(out, kOtherHz);
        QVERIFY(otherLevels.last() > kHeard);
        const qsizetype lastWindows = otherLevels.size() - 20;
        QCOMPARE(windowsAbove(toneLevels(out, kOldHz), lastWindows, kAbsent), 0);
        QCOMPARE(windowsAbove(toneLevels(out, kNewHz), lastWindows, kAbsent), 0);
        const double gap = longestSilenceMs(out, callFrame, frames(*rig));
        QVERIFY2(gap <= 50, qPrintable(QStringLiteral("a silence of %1 ms").arg(gap)));
    }
};

QTEST_GUILESS_MAIN(TestQueueChange)
#include "tst_queue_change.moc"

// The player on the real engines when the music stops moving under it: a stream whose
// connection stays open without sending anything, and an output that stops taking audio.
#include "blend_rig.h"

#include "audio_test_support.h"
#include "log_capture.h"

#include <QTemporaryDir>

using namespace orvanta;
using namespace std::chrono_literals;
using Phase = PlayerStatus::Phase;

namespace {

constexpr double kStalledHz = 400;   // the track that stalls; whole cycles in 10 ms windows,
constexpr double kNextHz = 1000;     // and the one after it
constexpr double kHeardLevel = 0.25; // half the tones' amplitude

// Samples the published status and keeps what a listener would have seen of it.
struct StatusProbe
{
    explicit StatusProbe(const OrvantaPlayer &player)
        : player(player)
    {
        sampler.setInterval(10);
        QObject::connect(&sampler, &QTimer::timeout, [this] { sample(); });
        clock.start();
        sampler.start();
    }

    void sample()
    {
        const PlayerStatus status = player.status();
        const qint64 now = clock.elapsed();
        if (!status.error.isEmpty())
            errors << status.error;
        bufferingShown = bufferingShown || (status.playing && status.phase == Phase::Buffering);
        const bool stillAndReady = status.playing && status.phase == Phase::Ready
                                   && player.position() == lastPosition;
        if (!stillAndReady)
            stillSince = now;
        longestStillWhileReady = std::max(longestStillWhileReady, now - stillSince);
        lastPosition = player.position();
    }

    const OrvantaPlayer &player;
    QTimer sampler;
    QElapsedTimer clock;
    std::chrono::milliseconds lastPosition{-1};
    qint64 stillSince = 0;
    qint64 longestStillWhileReady = 0; // ms the position stood still while shown as playing
    bool bufferingShown = false;
    QStringList errors;
};

// The next track has been playing for a moment, so the stalled one was heard to its end.
bool nextTrackPlays(const BlendRig &rig)
{
    return rig.player->status().queueIndex == 1 && rig.player->position() >= 300ms;
}

QString nextTrack(BlendRig &rig, const QTemporaryDir &files)
{
    const QString path = testing::makeTone(files.path(), "b", kNextHz, 2, "flac");
    rig.serve("b", path);
    return path;
}

} // namespace

class TestStalls : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The connection stays open and sends nothing more: the music that came plays, the status
    // shows buffering (not a track playing in silence), and the stream goes on from the byte it
    // stopped at, so the whole track is heard once.
    void stalledStreamResumesAtTheByte()
    {
        QTemporaryDir files;
        const QString path = testing::makeTone(files.path(), "a", kStalledHz, 5, "wav");
        QVERIFY(!path.isEmpty());
        const std::string bytes = testing::readFile(path);
        // At 2 s, well after the track started (it needs a second decoded first), so the
        // decoder runs dry at 1 s and the music, a second later, falls silent.
        const std::size_t cut = bytes.size() * 40 / 100;

        audio::EngineOptions options;
        options.network.stallTimeout = 2500ms;
        BlendRig rig(audio::AudioDevice::Kind::Memory, options);
        rig.device.memoryOutput()->decoderTimeout = 0ms;
        rig.service.route("GET", "/api/mobile/stream/a", [&](const testing::RecordedRequest &r) {
            testing::Reply reply;
            reply.headers = {{"Content-Type", "audio/wav"}, {"Accept-Ranges", "bytes"}};
            const auto range = r.header("Range");
            const std::size_t from = range ? std::stoul(range->substr(std::string("bytes=").size()))
                                           : 0;
            if (range) {
                reply.status = 206;
                reply.headers.push_back({"Content-Range", "bytes " + std::to_string(from) + '-'
                                                              + std::to_string(bytes.size() - 1)
                                                              + '/'
                                                              + std::to_string(bytes.size())});
            }
            if (from < cut) // the network goes quiet at that byte
                reply.holdAfterBytes = cut - from;
            reply.body = bytes.substr(from);
            return reply;
        });
        QVERIFY(!nextTrack(rig, files).isEmpty());
        testing::LogCapture log;
        StatusProbe probe(*rig.player);
        rig.play({BlendRig::track("a", 5), BlendRig::track("b", 2)});
        QVERIFY(QTest::qWaitFor([&] { return nextTrackPlays(rig); }, 15000));
        rig.pacer.stop();

        QVERIFY(probe.bufferingShown);
        QVERIFY2(probe.errors.isEmpty(), qPrintable(probe.errors.join("; ")));
        QVERIFY2(probe.longestStillWhileReady < 1500,
                 qPrintable(QStringLiteral("still for %1 ms").arg(probe.longestStillWhileReady)));
        // The source healed it, not the player's reopening.
        QVERIFY(log.lines().filter("stood still").isEmpty());
        std::vector<std::string> ranges;
        for (const auto &request : rig.service.requests())
            if (request.path == "/api/mobile/stream/a")
                ranges.push_back(request.header("Range").value_or("none"));
        // One resume, from the byte where the body stopped, and nothing asked after it.
        const std::string resume = "bytes=" + std::to_string(cut) + '-';
        QCOMPARE(ranges.back(), resume);
        QCOMPARE(std::count(ranges.begin(), ranges.end(), resume), 1);

        const std::vector<float> &out = rig.recorded;
        testing::saveArtifact("stalled_stream", out);
        const double gap = blend_analysis::longestSilenceMs(out, 0, qint64(out.size() / 2));
        QVERIFY2(gap >= 800, qPrintable(QStringLiteral("a gap of only %1 ms").arg(gap)));
        const int heard = blend_analysis::toneHeardMs(out, kStalledHz, kHeardLevel);
        QVERIFY2(std::abs(heard - 5000) <= 30,
                 qPrintable(QStringLiteral("%1 ms heard").arg(heard)));
    }

    // The output stops taking audio with the status saying playing: after the watchdog's limit
    // the player reopens the track where it was heard last (one log line), and once the output
    // takes audio again the track goes on from there, nothing repeated or lost.
    void stalledOutputIsRecoveredWhereItStopped()
    {
        QTemporaryDir files;
        const QString path = testing::makeTone(files.path(), "a", kStalledHz, 5, "flac");
        QVERIFY(!path.isEmpty());
        BlendRig rig;
        rig.serve("a", path);
        QVERIFY(!nextTrack(rig, files).isEmpty());
        StatusProbe probe(*rig.player);
        rig.play({BlendRig::track("a", 5), BlendRig::track("b", 2)});
        QVERIFY(QTest::qWaitFor([&] { return rig.player->position() >= 1500ms; }, 8000));

        testing::LogCapture log;
        rig.stopOutput();
        QVERIFY(
            QTest::qWaitFor([&] { return !log.lines().filter("stood still").isEmpty(); }, 10000));
        QVERIFY(rig.player->status().playing);
        rig.resumeOutput();
        QVERIFY(QTest::qWaitFor([&] { return nextTrackPlays(rig); }, 15000));
        rig.pacer.stop();

        QCOMPARE(log.lines().filter("stood still").size(), 1);
        QVERIFY2(probe.errors.isEmpty(), qPrintable(probe.errors.join("; ")));
        // No longer than the watchdog's limit, with the time a busy machine needs to notice.
        QVERIFY2(probe.longestStillWhileReady < 4800,
                 qPrintable(QStringLiteral("still for %1 ms").arg(probe.longestStillWhileReady)));
        const std::vector<float> &out = rig.recorded;
        testing::saveArtifact("stalled_output", out);
        const int heard = blend_analysis::toneHeardMs(out, kStalledHz, kHeardLevel);
        QVERIFY2(std::abs(heard - 5000) <= 30,
                 qPrintable(QStringLiteral("%1 ms heard").arg(heard)));
    }
};

QTEST_GUILESS_MAIN(TestStalls)
#include "tst_stalls.moc"

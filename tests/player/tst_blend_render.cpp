// Blends between two tone tracks on the real engine, rendered in real time into memory.
#include "blend_rig.h"

#include "audio_test_support.h"

#include <QTemporaryDir>

using namespace orvanta;
using namespace std::chrono_literals;
using blend_analysis::longestSilenceMs;

namespace {
constexpr double kOutgoingHz = 400;  // whole cycles in a 10 ms window,
constexpr double kIncomingHz = 1000; // so the two are measured apart exactly
constexpr qint64 kWindow = audio::kSampleRate / 100;
constexpr double kNextStartAt = 1.0;
} // namespace

class TestBlendRender : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void blendIsEqualPowerAndHandsOverWithoutAGap_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<double>("rate");
        QTest::newRow("fade") << "fade" << 1.0;
        // The speed is kept with the pitch, so the tones measure the same.
        QTest::newRow("auto at 1.25") << "auto" << 1.25;
    }
    void blendIsEqualPowerAndHandsOverWithoutAGap()
    {
        QFETCH(QString, mode);
        QFETCH(double, rate);
        QTemporaryDir files;
        const QString a = testing::makeTone(files.path(), "a", kOutgoingHz, 8, "flac");
        const QString b = testing::makeTone(files.path(), "b", kIncomingHz, 8, "flac");
        QVERIFY(!a.isEmpty() && !b.isEmpty());

        BlendRig rig;
        rig.serve("a", a);
        rig.serve("b", b);
        testing::awaitSync(Offline::setMixMode(mode));
        rig.answerPlans(1.5, kNextStartAt, rate);
        rig.play({BlendRig::track("a", 8), BlendRig::track("b", 8)});
        QVERIFY(QTest::qWaitFor([&] { return rig.player->blending(); }, 5000));
        rig.answerPlans(1000, kNextStartAt); // no second blend within the recording
        QVERIFY(rig.waitUntilHandedOver(1, 8000));
        QTest::qWait(700);
        rig.pacer.stop();
        const double incomingPosition = double(rig.player->position().count()) / 1000.0;
        const std::vector<float> &out = rig.recorded;
        testing::saveArtifact("blend_render_" + mode, out);
        const qint64 frames = qint64(out.size() / 2);

        // Levels of each track per 10 ms window.
        const QList<double> outgoing = blend_analysis::toneLevels(out, kOutgoingHz);
        const QList<double> incoming = blend_analysis::toneLevels(out, kIncomingHz);
        // (the first windows hold the start of the outgoing tone, which is no whole cycle)
        const auto firstIncoming = std::find_if(incoming.begin() + 20, incoming.end(),
                                                [](double v) { return v > 1e-3; });
        QVERIFY(firstIncoming != incoming.end());
        const qsizetype blendStart = firstIncoming - incoming.begin();
        QVERIFY(blendStart > 20);
        const double fullOutgoing = outgoing[blendStart - 10];
        const double fullIncoming = incoming.last();
        QVERIFY(fullOutgoing > 0.3 && fullIncoming > 0.3);

        // The incoming track sounds from the first steps of the curve: the fade-out never begins
        // against silence (a track still opening, or decoding again for a new speed).
        const auto fadeStart = std::find_if(outgoing.begin() + 20, outgoing.end(),
                                            [&](double v) { return v / fullOutgoing < 0.99; });
        QVERIFY2(fadeStart - outgoing.begin() >= blendStart,
                 qPrintable(QStringLiteral("fading out from %1 s, incoming heard from %2 s")
                                .arg((fadeStart - outgoing.begin()) / 100.0)
                                .arg(blendStart / 100.0)));
        // Fetched once for the blend and once for the hand-over, never again for the speed.
        QCOMPARE(rig.streamOpenings("b"), 2);

        // Equal power: the squared gains add up to one at every step of the overlap.
        const auto overlap = blend_analysis::equalPowerOverlap(outgoing, incoming, blendStart,
                                                               fullOutgoing, fullIncoming);
        QVERIFY2(overlap.worstPowerError <= 0.02, qPrintable(overlap.describeWorst()));
        QVERIFY2(overlap.windows >= 200, qPrintable(QString::number(overlap.windows))); // ~2.5 s
        const qsizetype curveEnd = overlap.end;

        // After the curve the incoming track stays at full level; only the window of the switch
        // itself may measure lower (a pure tone joined at another phase).
        int dips = 0;
        for (qsizetype w = curveEnd; w < incoming.size(); ++w)
            dips += incoming[w] / fullIncoming < 0.9 ? 1 : 0;
        QVERIFY2(dips <= 1, qPrintable(QStringLiteral("%1 windows below full level").arg(dips)));

        // No gap from the start of the blend to the end, the hand-over included.
        const double gap = longestSilenceMs(out, blendStart * kWindow, frames);
        QVERIFY2(gap <= 50, qPrintable(QStringLiteral("a silence of %1 ms").arg(gap)));
        const double waited = rig.longestWaitFrom(blendStart * kWindow);
        QVERIFY2(waited <= 50,
                 qPrintable(QStringLiteral("%1 ms waiting for a decoder").arg(waited)));

        // The incoming track went on from where it was: its position now is where it started
        // plus what was heard of it, and the first step (63 ms) it played at volume zero. (At
        // another speed the overlap counts apart from the rest.)
        if (rate != 1.0)
            return;
        const double heard = double(frames - blendStart * kWindow) / audio::kSampleRate + 0.063;
        QVERIFY2(std::abs(incomingPosition - (kNextStartAt + heard)) < 0.05,
                 qPrintable(
                     QStringLiteral("at %1 s after %2 s heard").arg(incomingPosition).arg(heard)));
    }
};

QTEST_GUILESS_MAIN(TestBlendRender)
#include "tst_blend_render.moc"

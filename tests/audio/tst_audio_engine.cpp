/*
 * Drives the playback engine through its public interface and judges it by the sound that comes
 * out. Synthetic tones, rising chirps and constant levels are made once, loaded into a fresh
 * engine, and pulled from a memory output by the test itself, so most checks depend on frame
 * counts instead of the clock. The result is then measured for level, pitch, length or place and
 * compared with the engine's reported state. Decoding runs on another thread and reports come
 * through the event loop, which is why state is often polled. Two tests use a null output that
 * runs in real time, and one exercises a mixer channel without any engine.
 */
#include "audio/ffmpeg_playback_engine.h"
#include "audio/mix/mixer_channel.h"
#include "audio/output/audio_device.h"
#include "audio/output/memory_output.h"
#include "audio/sources/file_source.h"

#include "audio_test_support.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

using namespace orvanta::audio;
using namespace orvanta::testing;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = kSampleRate;
constexpr int kBlock = kRate / 100; // 10 ms

// Counts stereo frames, not floats: a rendered vector holds two floats for each frame, so sizes
// and direct indexing need a further factor of two. Rounding keeps products such as 0.4 * 0.2 from
// losing a frame to truncation.
qint64 frames(double seconds)
{
    return qint64(std::llround(seconds * kRate));
}

// One engine instance on a memory output.
struct Rig
{
    explicit Rig(EngineOptions options = {})
        : engine(device, options)
    {
    }

    // Pulls exactly this much audio out of the engine, then runs the events that were posted to
    // the test thread meanwhile. Without the second step, signals and state changes caused by the
    // render would wait until the next polling check.
    std::vector<float> render(double seconds)
    {
        auto audio = device.memoryOutput()->render(frames(seconds));
        QCoreApplication::processEvents();
        return audio;
    }

    // Must stay declared before the engine: members are built in order and destroyed in reverse,
    // so the device exists before the engine takes it and outlives it.
    AudioDevice device{AudioDevice::Kind::Memory};
    FfmpegPlaybackEngine engine;
};

AudioSource fileSource(const QString &path)
{
    return AudioSource::fromUrl(QUrl::fromLocalFile(path));
}

// A byte-range source over a local file that records the ranges asked for, as the offline
// library's source will be read.
class RecordingRangeSource final : public ByteRangeSource
{
public:
    // An empty failure text makes this a plain recorder in front of the file; any other text makes
    // every request fail with that text.
    explicit RecordingRangeSource(QString path, QString failure = {})
        : m_file(std::move(path))
        , m_failure(std::move(failure))
    {
    }

    // The start is noted before the refusal is decided, so refused requests are recorded too, and
    // a missing start counts as 0. The lock covers just the list and is released before the file
    // is read, so starts() is not held up by a slow read.
    Result request(std::optional<qint64> start, std::optional<qint64> end,
                   std::stop_token stop) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_starts.push_back(start.value_or(0));
        }
        if (!m_failure.isEmpty())
            return RangeError{m_failure};
        return m_file.request(start, end, stop);
    }

    // Returns a copy made under the lock, because another thread may add a request while the test
    // looks through the list.
    std::vector<qint64> starts() const
    {
        std::lock_guard lock(m_mutex);
        return m_starts;
    }

private:
    FileSource m_file;
    QString m_failure;
    mutable std::mutex m_mutex;
    std::vector<qint64> m_starts;
};

// Frequencies heard in consecutive slots of `slot` seconds, measured in each slot's middle;
// 0 for silence.
QList<int> heardTones(const std::vector<float> &audio, double slot, int slots)
{
    QList<int> tones;
    for (int i = 0; i < slots; ++i) {
        // Leaving out a fifth of the slot at either end keeps joins, fades and small timing errors
        // out of the measurement. For 0.4 s slots, slot 1 is measured from 0.48 s to 0.72 s.
        const qint64 from = frames(slot * i + slot * 0.2);
        const qint64 to = frames(slot * i + slot * 0.8);
        // Silence is sorted out by level first, since a frequency taken from zero crossings means
        // nothing there. Other results are rounded to the nearest 10 Hz, so 657 Hz becomes 660 and
        // can be compared exactly.
        if (rmsAmplitude(audio, from, to) < 1e-3)
            tones << 0;
        else
            tones << int(std::lround(frequency(audio, from, to) / 10.0) * 10);
    }
    return tones;
}

// Gives the message of the first error event the spy has recorded, or an empty string when there
// is none. An error event without a message therefore looks the same as no error.
QString errorOf(const QSignalSpy &spy)
{
    for (const auto &arguments : spy) {
        const auto event = arguments.at(0).value<PlaybackEvent>();
        if (event.isError())
            return event.errorMessage;
    }
    return {};
}

} // namespace

// Qt Test runs initTestCase once before the tests, and calls each test that has a partner ending
// in _data once for every row of it. The audio files are shared by the tests, so a test must not
// change them; each test builds its own engine or channel.
class TestAudioEngine : public QObject
{
    Q_OBJECT

private:
    // Owns the directory that holds the generated files and removes it when the test object is
    // destroyed.
    QTemporaryDir m_dir;
    QString m_toneWav, m_toneMp3, m_dc;
    // Same signal in wav, flac and mp3, in that order; the seek test's container column is an
    // index into this array.
    QString m_chirp[3];
    QStringList m_slotTones; // 440, 660, 990 Hz, 0.4 s each

private Q_SLOTS:
    void initTestCase()
    {
        // The spies store events as QVariant and queued signals copy their arguments, and both
        // need the type to be known to the meta-object system.
        qRegisterMetaType<PlaybackEvent>();
        QVERIFY(m_dir.isValid());
        const QString dir = m_dir.path();
        // Made at the engine's own rate, so the wav tests measure gain and timing without a rate
        // conversion in between. The mp3 tone below takes the helper's default rate.
        m_toneWav = makeTone(dir, QStringLiteral("tone"), 1000, 2.0, QStringLiteral("wav"), 0.8,
                             kRate);
        m_toneMp3 = makeTone(dir, QStringLiteral("tone"), 1000, 2.0, QStringLiteral("mp3"), 0.8);
        m_dc = makeAudio(dir, QStringLiteral("dc"), QStringLiteral("0.5"), 3.0,
                         QStringLiteral("wav"), kRate);
        const QStringList containers{QStringLiteral("wav"), QStringLiteral("flac"),
                                     QStringLiteral("mp3")};
        for (int i = 0; i < 3; ++i)
            m_chirp[i] = makeChirp(dir, QStringLiteral("chirp"), 4.0, containers[i]);
        const int tones[] = {440, 660, 990};
        for (int tone : tones)
            m_slotTones << makeTone(dir, QStringLiteral("slot%1").arg(tone), tone, 0.4,
                                    QStringLiteral("wav"), 0.5, kRate);
        // The helpers return an empty path when ffmpeg fails. Failing here stops the run before
        // the tests, instead of letting them fail later with misleading playback errors.
        QVERIFY(!m_toneWav.isEmpty() && !m_toneMp3.isEmpty() && !m_dc.isEmpty());
        QVERIFY(!m_chirp[2].isEmpty() && !m_slotTones.contains(QString()));
    }

    void volumeIsLinearGain_data()
    {
        QTest::addColumn<QString>("container");
        QTest::addColumn<double>("volume");
        QTest::newRow("wav, 1.0") << QStringLiteral("wav") << 1.0;
        QTest::newRow("wav, 0.3") << QStringLiteral("wav") << 0.3;
        QTest::newRow("mp3, 0.3") << QStringLiteral("mp3") << 0.3;
        QTest::newRow("mp3, 0.75") << QStringLiteral("mp3") << 0.75;
        QTest::newRow("wav, 0.0") << QStringLiteral("wav") << 0.0;
    }

    void volumeIsLinearGain()
    {
        QFETCH(QString, container);
        QFETCH(double, volume);
        const QString path = container == QLatin1String("wav") ? m_toneWav : m_toneMp3;
        // Measures one volume on a fresh engine, so no ramp from an earlier volume is left over.
        // RMS times the square root of 2 is the amplitude of a sine: 0.566 gives 0.8. The window
        // skips the start and the end of the render.
        const auto amplitudeAt = [&](double v) {
            Rig rig;
            rig.engine.setVolume(v);
            rig.engine.load({fileSource(path)}, 0);
            rig.engine.play();
            const auto audio = rig.render(1.0);
            return rmsAmplitude(audio, frames(0.2), frames(0.8)) * std::sqrt(2.0);
        };
        // The volume is judged as a ratio to full volume, so a level shift from lossy encoding
        // cancels out. At 0.3 the wav tone should fall from 0.8 to 0.24, and the ratio may be off
        // by 0.003.
        const double full = amplitudeAt(1.0);
        const double heard = amplitudeAt(volume);
        // The absolute level is checked for wav alone, because mp3 encoding need not keep the
        // amplitude to within one percent.
        if (container == QLatin1String("wav"))
            QVERIFY2(std::abs(full - 0.8) < 0.008, qPrintable(QString::number(full)));
        // Zero needs its own limit: the relative tolerance below would shrink to nothing at volume
        // 0.
        if (volume == 0.0)
            QVERIFY(heard < 1e-5);
        else
            QVERIFY2(std::abs(heard / full - volume) <= 0.01 * volume,
                     qPrintable(QStringLiteral("amplitude ratio %1").arg(heard / full)));
    }

    void seekLandsOnPosition_data()
    {
        QTest::addColumn<int>("container"); // index into m_chirp
        QTest::addColumn<int>("positionMs");
        QTest::newRow("wav, 1.7 s") << 0 << 1700;
        QTest::newRow("flac, 2.3 s") << 1 << 2300;
        QTest::newRow("mp3, 1.7 s") << 2 << 1700;
        QTest::newRow("mp3, 0.5 s") << 2 << 500;
        QTest::newRow("mp3, 3.2 s") << 2 << 3200;
    }

    // Takes a straight read of the whole chirp as the reference, then seeks in a second engine and
    // finds where its sound lies in that reference. Comparing decoded audio with decoded audio
    // cancels any delay the codec adds to both.
    void seekLandsOnPosition()
    {
        QFETCH(int, container);
        QFETCH(int, positionMs);
        const QString path = m_chirp[container];
        std::vector<float> straight;
        {
            Rig rig;
            rig.engine.load({fileSource(path)}, 0);
            rig.engine.play();
            straight = rig.render(4.0);
        }
        Rig rig;
        rig.engine.load({fileSource(path)}, 0);
        // The seek comes before play, so the first rendered frame already has to belong to the
        // target and no audio from the start of the item can precede it.
        rig.engine.seek(std::chrono::milliseconds(positionMs));
        rig.engine.play();
        const auto probe = rig.render(0.4);
        // Sound from the first moment: a decoder restarted right at the target would hand out
        // a silent frame first.
        QVERIFY2(rmsAmplitude(probe, 0, frames(0.01)) > 0.1,
                 qPrintable(QString::number(rmsAmplitude(probe, 0, frames(0.01)))));

        // Where in the straight read the audio 50 ms after the seek point really is.
        const qint64 expected = frames(positionMs / 1000.0 + 0.05);
        // Matches 0.1 s of the probe within 0.2 s either side of the expected place. For a seek to
        // 1700 ms the expected place is 1.75 s and the search runs from 1.55 s to 1.95 s, so a
        // larger miss is not measured at its true size but still has to match somewhere in that
        // range.
        const qint64 found = bestMatch(straight, probe, frames(0.05), frames(0.1),
                                       expected - frames(0.2), expected + frames(0.2));
        const double errorMs = (found - expected) * 1000.0 / kRate;
        // Saved before the check, because a failed QVERIFY2 returns from the test at once.
        if (std::abs(errorMs) > 20.0)
            saveArtifact(QStringLiteral("seek_%1").arg(QTest::currentDataTag()), probe);
        QVERIFY2(std::abs(errorMs) <= 20.0,
                 qPrintable(QStringLiteral("off by %1 ms").arg(errorMs)));
        // The reported position has to advance by the rendered 400 ms: after a seek to 1700 ms it
        // should come within 20 ms of 2100. It is polled because the report may arrive after the
        // render returns.
        QTRY_VERIFY2(std::abs(rig.engine.position().count() - (positionMs + 400)) <= 20,
                     qPrintable(QString::number(rig.engine.position().count())));
    }

    void endOfItemFollowsLoopMode_data()
    {
        // Each row lists the tones of five 0.4 s slots, with 0 for silence. Looping over all from
        // item 0 gives 440, 660, 990, 440, 660, so the fifth slot leaves the current index at 1
        // and the list never completes.
        QTest::addColumn<LoopMode>("loop");
        QTest::addColumn<int>("start");
        QTest::addColumn<QList<int>>("tones");
        QTest::addColumn<int>("finalIndex");
        QTest::addColumn<bool>("completed");
        QTest::newRow("off") << LoopMode::Off << 0 << QList<int>{440, 660, 990, 0, 0} << 2 << true;
        QTest::newRow("off, from the last")
            << LoopMode::Off << 2 << QList<int>{990, 0, 0, 0, 0} << 2 << true;
        QTest::newRow("one") << LoopMode::One << 1 << QList<int>{660, 660, 660, 660, 660} << 1
                             << false;
        QTest::newRow("all") << LoopMode::All << 0 << QList<int>{440, 660, 990, 440, 660} << 1
                             << false;
        QTest::newRow("all, from the last")
            << LoopMode::All << 2 << QList<int>{990, 440, 660, 990, 440} << 0 << false;
    }

    void endOfItemFollowsLoopMode()
    {
        QFETCH(LoopMode, loop);
        QFETCH(int, start);
        QFETCH(QList<int>, tones);
        QFETCH(int, finalIndex);
        QFETCH(bool, completed);
        Rig rig;
        rig.engine.setLoopMode(loop);
        QList<AudioSource> sources;
        for (const auto &path : m_slotTones)
            sources << fileSource(path);
        rig.engine.load(sources, start);
        rig.engine.play();
        // Stops at 1.9 s, inside the fifth slot, so that a looping list is still in its fifth item
        // when the index is read. A full 2.0 s would end right on the boundary to the next one.
        const auto audio = rig.render(0.4 * 5 - 0.1);
        QCOMPARE(heardTones(audio, 0.4, 5), tones);
        QTRY_COMPARE(rig.engine.currentIndex(), std::optional<int>(finalIndex));
        if (completed)
            QTRY_COMPARE(rig.engine.processingState(), ProcessingState::Completed);
        else
            QCOMPARE(rig.engine.processingState(), ProcessingState::Ready);
        // Completing the list does not clear the playing flag: it tells that playback is wanted,
        // while the processing state tells that the items have run out.
        QVERIFY(rig.engine.playing());
    }

    void itemsFollowWithoutGap()
    {
        Rig rig;
        rig.engine.setLoopMode(LoopMode::Off);
        rig.engine.load({fileSource(m_dc), fileSource(m_dc)}, 0);
        rig.engine.play();
        // Six seconds of audio and 0.2 s more, so the end of the second item shows up as the last
        // audible frame followed by silence.
        const auto audio = rig.render(6.2);
        // Two 3 s items of a constant level: any gap at the join shows as a dip.
        double lowest = 1.0;
        // Looks at every frame of the left channel, which sits at even indices. The first and last
        // 10 ms are left out, so the rise at the start and the end of the list do not count as
        // gaps; the join at 3 s is inside the range.
        for (qint64 i = frames(0.01); i < frames(5.99); ++i)
            lowest = std::min<double>(lowest, audio[std::size_t(i * 2)]);
        QVERIFY2(lowest > 0.49, qPrintable(QString::number(lowest)));
        // And the second ends where 6 s of audio end.
        QVERIFY(std::abs(lastAudibleFrame(audio).value_or(0) - frames(6.0)) <= kBlock);
    }

    void shufflePlaysInShuffleOrder()
    {
        Rig rig;
        rig.engine.setLoopMode(LoopMode::All);
        rig.engine.setShuffleModeEnabled(true);
        QList<AudioSource> sources;
        for (const auto &path : m_slotTones)
            sources << fileSource(path);
        // Starting at item 1 makes the shuffle order begin with 1 and continue with the other two
        // items. An order of 1, 0, 2 must sound as 660, 440, 990.
        rig.engine.load(sources, 1);
        const QList<int> order = rig.engine.shuffleIndices();
        QCOMPARE(order.first(), 1);
        rig.engine.play();
        const auto audio = rig.render(1.1); // into the third item
        const int toneOf[] = {440, 660, 990};
        QCOMPARE(heardTones(audio, 0.4, 3),
                 (QList<int>{toneOf[order[0]], toneOf[order[1]], toneOf[order[2]]}));

        // A fresh order begins with the item now playing and is followed from there.
        QTRY_COMPARE(rig.engine.currentIndex(), std::optional<int>(order[2]));
        // Drawn while the third item plays. Were that item not put first in the new order,
        // stepping on from it could skip or repeat items.
        rig.engine.shuffle();
        const QList<int> redrawn = rig.engine.shuffleIndices();
        QCOMPARE(redrawn.first(), order[2]);
        // The index is compared straight after the call, so the move has to take effect in the
        // engine's state at once and not when the sound arrives.
        rig.engine.seekToNext();
        QCOMPARE(rig.engine.currentIndex(), std::optional<int>(redrawn[1]));
        const auto next = rig.render(0.3);
        QCOMPARE(heardTones(next, 0.3, 1), QList<int>{toneOf[redrawn[1]]});
    }

    void orderChangeReachesItemDecodedAhead_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<LoopMode>("before");
        QTest::addColumn<LoopMode>("after");
        QTest::addColumn<QList<int>>("tones");
        // In the first row 660 and 990 were already decoded to follow 440 when the mode changes;
        // they have to be thrown away and replaced by 440 again. The last row is the reverse: a
        // list that was about to end has to go on.
        QTest::newRow("all to one")
            << 0 << LoopMode::All << LoopMode::One << QList<int>{440, 440, 440};
        QTest::newRow("all to off on the last")
            << 2 << LoopMode::All << LoopMode::Off << QList<int>{990, 0, 0};
        QTest::newRow("off to all on the last")
            << 2 << LoopMode::Off << LoopMode::All << QList<int>{990, 440, 660};
    }

    void orderChangeReachesItemDecodedAhead()
    {
        QFETCH(int, start);
        QFETCH(LoopMode, before);
        QFETCH(LoopMode, after);
        QFETCH(QList<int>, tones);
        Rig rig;
        rig.engine.setLoopMode(before);
        QList<AudioSource> sources;
        for (const auto &path : m_slotTones)
            sources << fileSource(path);
        rig.engine.load(sources, start);
        rig.engine.play();
        // The decoder keeps a second ahead, so the following items are already decoded.
        auto audio = rig.render(0.2);
        rig.engine.setLoopMode(after);
        // Give the decoder thread the time to see the change; the memory output does not wait
        // for it, only for missing audio.
        QTest::qWait(50);
        const auto rest = rig.render(1.0);
        // Joined to the first 0.2 s, so that the 0.4 s slots line up with the item boundaries
        // again; measured alone, the rest would be shifted by half a slot.
        audio.insert(audio.end(), rest.begin(), rest.end());
        QCOMPARE(heardTones(audio, 0.4, 3), tones);
    }

    // Items at other rates and formats reach the mixer at its rate, whole (the converter's
    // last samples are flushed at the end) and at their pitch.
    void otherRatesAreConverted_data()
    {
        QTest::addColumn<QString>("container");
        QTest::addColumn<int>("rate");
        QTest::newRow("wav 48 kHz") << QStringLiteral("wav") << 48000;
        QTest::newRow("flac 22.05 kHz") << QStringLiteral("flac") << 22050;
        QTest::newRow("mp3 48 kHz") << QStringLiteral("mp3") << 48000;
    }

    void otherRatesAreConverted()
    {
        QFETCH(QString, container);
        QFETCH(int, rate);
        const QString file = makeTone(m_dir.path(), QStringLiteral("rate%1").arg(rate), 1000, 1.0,
                                      container, 0.8, rate);
        QVERIFY(!file.isEmpty());
        Rig rig;
        rig.engine.load({fileSource(file)}, 0);
        rig.engine.play();
        // Half a second longer than the item, so a tail that is too long would be seen as well as
        // one that is cut.
        const auto audio = rig.render(1.5);
        // A silent render gives -1, which fails the check that follows.
        const qint64 first = firstAudibleFrame(audio, 0.01f).value_or(-1);
        const qint64 last = lastAudibleFrame(audio, 0.01f).value_or(-1);
        QVERIFY2(first >= 0 && first < frames(0.01), qPrintable(QString::number(first)));
        const double length = double(last - first + 1) / kRate;
        QVERIFY2(std::abs(length - 1.0) <= 0.01,
                 qPrintable(QStringLiteral("length %1 s").arg(length)));
        // Samples taken over without conversion would shift the pitch by the ratio of the rates: a
        // 22.05 kHz file played at twice that rate would sound at 2000 Hz instead of 1000.
        const double pitch = frequency(audio, frames(0.2), frames(0.8));
        QVERIFY2(std::abs(pitch / 1000.0 - 1.0) <= 0.01, qPrintable(QString::number(pitch)));
    }

    // At speed 1.05 the 2 s tone should last about 1.905 s and stay at 1000 Hz. Speeding it up by
    // plain resampling would give the same length but 1050 Hz, well outside the one percent
    // allowed for the pitch.
    void speedShortensItemAndKeepsPitch()
    {
        Rig rig;
        rig.engine.setSpeed(1.05);
        rig.engine.load({fileSource(m_toneWav)}, 0);
        rig.engine.play();
        const auto audio = rig.render(2.5);
        const qint64 first = firstAudibleFrame(audio, 0.01f).value_or(-1);
        const qint64 last = lastAudibleFrame(audio, 0.01f).value_or(-1);
        const double length = double(last - first + 1) / kRate;
        QVERIFY2(std::abs(length / (2.0 / 1.05) - 1.0) <= 0.01,
                 qPrintable(QStringLiteral("length %1 s").arg(length)));
        const double pitch = frequency(audio, frames(0.3), frames(1.5));
        QVERIFY2(std::abs(pitch / 1000.0 - 1.0) <= 0.01, qPrintable(QString::number(pitch)));
        QTRY_COMPARE(rig.engine.processingState(), ProcessingState::Completed);
        QCOMPARE(rig.engine.speed(), 1.05);
    }

    void gainChangesAreRamped()
    {
        Rig rig;
        rig.engine.load({fileSource(m_dc)}, 0);
        rig.engine.play();
        std::vector<float> audio = rig.render(0.1);
        // Holds the gain set for each 10 ms block of the audio, at the same index. The 0.1 s
        // rendered above are the first ten blocks, and renderBlock must add to both vectors
        // together or the later comparisons look at the wrong block.
        std::vector<double> targets(10, 1.0);
        const auto renderBlock = [&](double target) {
            const auto block = rig.render(0.01);
            audio.insert(audio.end(), block.begin(), block.end());
            targets.push_back(target);
        };
        // The forty steps of a blend, one per 10 ms block, then a slider jump and back.
        for (int k = 1; k <= 40; ++k) {
            // A cosine fade from just below full volume down to zero at step 40. The volume is
            // then read back from the engine, so the target is the value it reports.
            const double gain = std::cos(k / 40.0 * M_PI / 2.0);
            rig.engine.setVolume(gain);
            renderBlock(rig.engine.volume());
        }
        rig.engine.setVolume(1.0);
        renderBlock(1.0);
        for (int i = 0; i < 5; ++i)
            renderBlock(1.0);
        // A drop of about 14 dB in one move. With a source level of 0.5 the output settles at 0.1,
        // the value the last check expects.
        rig.engine.setVolume(0.2);
        for (int i = 0; i < 5; ++i)
            renderBlock(0.2);

        // Limited to -120 dB at the bottom, so the silent end of the fade does not give minus
        // infinity.
        const auto dB = [](double v) { return 20.0 * std::log10(std::max(v, 1e-6)); };
        // The gain at the end of each block (a constant level makes the signal the gain).
        const auto gainAt = [&](std::size_t block) {
            // Reads the last frame of the block, when a 5 ms ramp begun at its start is over.
            // Dividing by the source level of 0.5 turns the sample into a gain: 0.1 becomes 0.2.
            return double(audio[(block * kBlock + kBlock - 1) * 2]) / 0.5;
        };
        bool failed = false;
        for (std::size_t b = 1; b < targets.size(); ++b) {
            // A block may change by as much as its target did plus 0.05 dB, and by 0.5 dB in any
            // case. From step 20 to 21 of the fade the target moves by about 0.36 dB, so the limit
            // is 0.5; for the drop from 1.0 to 0.2 it is about 14.03.
            const double allowed = std::max(0.5,
                                            std::abs(dB(targets[b]) - dB(targets[b - 1])) + 0.05);
            const double change = dB(gainAt(b)) - dB(gainAt(b - 1));
            if (std::abs(change) > allowed) {
                qWarning() << "block" << b << "jumps" << change << "dB";
                failed = true;
            }
        }
        // Inside the blocks: every change is spread over the ramp (5 ms), never a step.
        double largestStep = 0.0;
        for (std::size_t i = 1; i < audio.size() / 2; ++i)
            largestStep = std::max<double>(largestStep, std::abs(audio[2 * i] - audio[2 * i - 2]));
        // A full move of 0.5 spread evenly over the frames of 5 ms gives the steepest permitted
        // step from one frame to the next. The check allows 5 percent more.
        const double rampStep = 0.5 * 1.0 / (kRate / 200); // the largest move: silence to full
        if (failed || largestStep > rampStep * 1.05)
            saveArtifact(QStringLiteral("gain_ramp"), audio);
        QVERIFY(!failed);
        QVERIFY2(largestStep <= rampStep * 1.05, qPrintable(QString::number(largestStep)));
        // And the gain does arrive: the last block is at the target.
        QVERIFY(std::abs(rmsAmplitude(audio, qint64(targets.size() - 1) * kBlock,
                                      qint64(targets.size()) * kBlock)
                         - 0.1)
                < 1e-4);
    }

    void sourceFailureIsAnErrorEvent_data()
    {
        // With an empty message any error text will do. The range source has to come through with
        // its own text unchanged, non-Latin letters included.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message"); // expected exactly when not empty
        QTest::newRow("missing file") << QStringLiteral("missing") << QString();
        QTest::newRow("not audio") << QStringLiteral("text") << QString();
        QTest::newRow("empty file") << QStringLiteral("empty") << QString();
        QTest::newRow("unsupported address") << QStringLiteral("ftp") << QString();
        QTest::newRow("range source refuses")
            << QStringLiteral("range") << QStringLiteral("Скачанный трек недоступен");
    }

    void sourceFailureIsAnErrorEvent()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        AudioSource source;
        const QString dir = m_dir.path();
        if (kind == QLatin1String("missing")) {
            source = fileSource(dir + QStringLiteral("/nothing.mp3"));
        } else if (kind == QLatin1String("text") || kind == QLatin1String("empty")) {
            QFile file(dir + QStringLiteral("/%1.mp3").arg(kind));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The empty kind skips this write and leaves a file of zero bytes.
            if (kind == QLatin1String("text"))
                file.write(QByteArray("<html><body>Not found</body></html>\n").repeated(200));
            file.close();
            source = fileSource(file.fileName());
        } else if (kind == QLatin1String("ftp")) {
            source = AudioSource::fromUrl(QUrl(QStringLiteral("ftp://127.0.0.1/a.mp3")));
        } else {
            // Refuses every request, so the good mp3 behind it is never read and the error can
            // come from nothing but the source.
            source = AudioSource::fromRangeSource(
                std::make_shared<RecordingRangeSource>(m_toneMp3, message));
        }
        Rig rig;
        // Set up before load, because the failure may be reported as soon as the item is opened.
        QSignalSpy events(&rig.engine, &PlaybackEngine::playbackEvent);
        rig.engine.load({source}, 0);
        rig.engine.play();
        QTRY_VERIFY(!errorOf(events).isEmpty());
        if (!message.isEmpty())
            QCOMPARE(errorOf(events), message);
        QCOMPARE(rig.engine.processingState(), ProcessingState::Idle);
        QVERIFY(!rig.engine.playing());
        // Compared sample by sample with exact zeros, two floats per frame: after the failure
        // nothing may remain of the item, not even a fading rest.
        QVERIFY(rig.render(0.1) == std::vector<float>(std::size_t(frames(0.1)) * 2, 0.0f));

        // Still usable: the next list plays.
        rig.engine.load({fileSource(m_slotTones[0])}, 0);
        rig.engine.play();
        QCOMPARE(heardTones(rig.render(0.4), 0.4, 1), QList<int>{440});
        QTRY_COMPARE(rig.engine.processingState(), ProcessingState::Ready);
    }

    void failingItemAfterGoodOneIsReportedWhenReached()
    {
        Rig rig;
        QSignalSpy events(&rig.engine, &PlaybackEngine::playbackEvent);
        rig.engine.setLoopMode(LoopMode::All);
        rig.engine.load({fileSource(m_slotTones[0]),
                         AudioSource::fromRangeSource(std::make_shared<RecordingRangeSource>(
                             m_toneMp3, QStringLiteral("gone")))},
                        0);
        rig.engine.play();
        // Ends at 0.3 s, inside the 0.4 s first item. The wait that follows gives the decoder time
        // to run into the failing second item, and its error has to be held back until playback
        // gets there.
        const auto audio = rig.render(0.3);
        QCOMPARE(heardTones(audio, 0.3, 1), QList<int>{440}); // the first item is not cut short
        QTest::qWait(150);
        QVERIFY(errorOf(events).isEmpty());
        // Carries playback to 0.5 s, past the join at 0.4 s, which is what releases the held error
        // and moves the current index to the failing item.
        rig.render(0.2);
        QTRY_COMPARE(errorOf(events), QStringLiteral("gone"));
        QCOMPARE(rig.engine.currentIndex(), std::optional<int>(1));
        QCOMPARE(rig.engine.processingState(), ProcessingState::Idle);
    }

    void rangeSourceIsReadByRanges()
    {
        // The test keeps its own share of the source, so it can read the recorded starts while the
        // engine uses it.
        auto source = std::make_shared<RecordingRangeSource>(m_chirp[0]);
        Rig rig;
        rig.engine.load({AudioSource::fromRangeSource(source)}, 0);
        rig.engine.play();
        rig.render(0.2);
        QCOMPARE(source->starts().front(), 0);
        rig.engine.seek(3000ms);
        const auto audio = rig.render(0.2);
        // The seek asked for the bytes of 2.8 s of 16-bit stereo at 44.1 kHz, past the header
        // (0.2 s before the target, decoded and cut away).
        const qint64 expected = qint64(2.8 * 44100) * 4;
        // At four bytes a frame, 2.8 s begin near byte 494,000. The 4096 bytes allowed above that
        // leave room for the header, and any one request in the range is enough, since reading may
        // go on with further ones.
        const auto starts = source->starts();
        QVERIFY(std::any_of(starts.begin(), starts.end(), [&](qint64 start) {
            return start >= expected && start < expected + 4096;
        }));
        // 200 Hz + 300 Hz/s at 3.1 s.
        QVERIFY(std::abs(frequency(audio, frames(0.05), frames(0.15)) - 1130.0) < 40.0);
        QTRY_COMPARE(rig.engine.duration(), std::optional<std::chrono::milliseconds>(4000ms));
    }

    void seekToOtherItemsAndBack()
    {
        Rig rig;
        rig.engine.setLoopMode(LoopMode::All);
        QList<AudioSource> sources;
        for (const auto &path : m_slotTones)
            sources << fileSource(path);
        rig.engine.load(sources, 0);
        // Created after load, so that the count of one below belongs to the seek alone.
        QSignalSpy indices(&rig.engine, &PlaybackEngine::currentIndexChanged);
        // Changes both position and item while nothing plays yet. The index has to change within
        // the call and be announced once.
        rig.engine.seek(100ms, 2);
        QCOMPARE(rig.engine.currentIndex(), std::optional<int>(2));
        QCOMPARE(indices.count(), 1);
        QTRY_COMPARE(rig.engine.processingState(), ProcessingState::Ready);
        rig.engine.play();
        QCOMPARE(heardTones(rig.render(0.2), 0.2, 1), QList<int>{990});
        rig.engine.seekToPrevious();
        QCOMPARE(rig.engine.currentIndex(), std::optional<int>(1));
        QCOMPARE(heardTones(rig.render(0.2), 0.2, 1), QList<int>{660});
        // Two steps from item 1 go to 2 and then to 0; the second one relies on looping over all
        // items, as there is nothing after the last.
        rig.engine.seekToNext();
        rig.engine.seekToNext();
        QCOMPARE(rig.engine.currentIndex(), std::optional<int>(0)); // wrapped around
        QCOMPARE(heardTones(rig.render(0.2), 0.2, 1), QList<int>{440});
    }

    void stopKeepsPlaceAndPlayResumes()
    {
        Rig rig;
        rig.engine.load({fileSource(m_chirp[1])}, 0);
        rig.engine.play();
        rig.render(1.0);
        QTRY_COMPARE(rig.engine.position(), 1000ms);
        rig.engine.stop();
        QCOMPARE(rig.engine.processingState(), ProcessingState::Idle);
        QVERIFY(!rig.engine.playing());
        QCOMPARE(rig.engine.position(), 1000ms);
        rig.engine.play();
        // The window from 0.05 s to 0.25 s is centred 0.15 s after the resume, at 1.15 s of the
        // chirp, where the pitch is 545 Hz. Starting over from the beginning would give about 245
        // Hz, far outside the tolerance.
        const auto audio = rig.render(0.3);
        QVERIFY(std::abs(frequency(audio, frames(0.05), frames(0.25)) - (200 + 300 * 1.15)) < 30);
        QTRY_COMPARE(rig.engine.position(), 1300ms);
    }

    void pauseHoldsPosition()
    {
        Rig rig;
        rig.engine.load({fileSource(m_toneWav)}, 0);
        rig.engine.play();
        rig.render(0.5);
        rig.engine.pause();
        QCOMPARE(rig.engine.position(), 500ms);
        // Time rendered during the pause must be silent and must not count: the position reaches
        // 800 ms after the next 0.3 s, not 1000.
        QVERIFY(rig.render(0.2) == std::vector<float>(std::size_t(frames(0.2)) * 2, 0.0f));
        rig.engine.play();
        rig.render(0.3);
        QTRY_COMPARE(rig.engine.position(), 800ms);
    }

    void nullOutputPlaysInRealTime()
    {
        AudioDevice device(AudioDevice::Kind::Null);
        FfmpegPlaybackEngine engine(device);
        QSignalSpy positions(&engine, &PlaybackEngine::positionChanged);
        engine.load({fileSource(m_toneWav)}, 0);
        engine.play();
        // No test code pulls the audio here. The device runs by itself, so the 2 s tone takes
        // about that long, and the long limit leaves room for a slow machine.
        QTRY_COMPARE_WITH_TIMEOUT(engine.processingState(), ProcessingState::Completed, 10000);
        QCOMPARE(device.output(), AudioDevice::Output::Null);
        QTRY_COMPARE(engine.position(), 2000ms);
        // Four or more updates a second while playing (2 s of audio), always moving forward.
        QVERIFY2(positions.count() >= 8, qPrintable(QString::number(positions.count())));
        // Starts below zero so that a first report of 0 passes. After that the comparison is
        // strict, so a repeated position fails as much as a step back.
        std::chrono::milliseconds previous{-1};
        for (const auto &arguments : positions) {
            const auto position = arguments.at(0).value<std::chrono::milliseconds>();
            QVERIFY(position > previous);
            previous = position;
        }
    }

    // With nothing playing for a few seconds the output rests (renders nothing, so it does not
    // wake the machine); the engine's commands wake it.
    void idleOutputRestsUntilPlay()
    {
        AudioDevice device(AudioDevice::Kind::Null);
        FfmpegPlaybackEngine engine(device);
        engine.load({fileSource(m_slotTones[0])}, 0);
        // Tells whether the mixer's frame counter stood still for the given time. The output rests
        // only after some idle seconds, so the check below repeats this until it holds or 8 s are
        // over.
        const auto stillFor = [&](int ms) {
            const std::int64_t before = device.mixer().framesRendered();
            QTest::qWait(ms);
            return device.mixer().framesRendered() == before;
        };
        QTRY_VERIFY_WITH_TIMEOUT(stillFor(300), 8000);
        engine.play();
        QTRY_COMPARE_WITH_TIMEOUT(engine.processingState(), ProcessingState::Completed, 5000);
        // Completion alone could be reported without the sound having run. The position shows that
        // the 0.4 s item was played through, with 10 ms to spare.
        QVERIFY2(engine.position() >= 390ms,
                 qPrintable(QString::number(engine.position().count())));
    }

    // A paused instance's decoder, its ring full, sleeps until something changes: no clock
    // wakes it, starting the channel does.
    void pausedChannelLetsItsProducerSleep()
    {
        MixerChannel channel(4800);
        const std::vector<float> silence(std::size_t(channel.capacity()) * 2, 0.0f);
        // Fills the ring to the last frame while the channel is not running. With any space left,
        // waitForSpace would have a reason to return and the count would prove nothing.
        channel.write(silence.data(), channel.writableFrames());
        QCOMPARE(channel.writableFrames(), 0);
        std::atomic<int> wakeups{0};
        std::atomic<bool> done{false};
        std::thread producer([&] {
            // Each return from the wait counts as one wakeup. The counter and the flag are atomic
            // because this thread and the test thread both use them.
            while (!done) {
                channel.waitForSpace(100ms, [&] { return done.load(); });
                ++wakeups;
            }
        });
        QTest::qWait(350); // three time limits pass
        const int whilePaused = wakeups;
        channel.setRunning(true);
        QTRY_VERIFY(wakeups > whilePaused);
        // Set before the wakeup, so the producer finds it when it checks. In the other order it
        // could go back to waiting before the flag is set and hold up the join.
        done = true;
        channel.wakeProducer();
        producer.join();
        QCOMPARE(whilePaused, 0);
    }

    void twoInstancesAreSummed()
    {
        AudioDevice device(AudioDevice::Kind::Memory);
        FfmpegPlaybackEngine first(device);
        FfmpegPlaybackEngine second(device);
        first.load({fileSource(m_dc)}, 0);
        second.load({fileSource(m_dc)}, 0);
        first.setVolume(0.6);
        second.setVolume(0.2);
        first.play();
        second.play();
        // Rendered from the shared device, as both engines feed one mixer. The constant 0.5 at
        // volumes 0.6 and 0.2 adds up to 0.3 + 0.1 = 0.4, and the RMS of a constant is its level.
        const auto audio = device.memoryOutput()->render(frames(0.5));
        QVERIFY(std::abs(rmsAmplitude(audio, frames(0.1), frames(0.4)) - 0.4) < 1e-4);
        second.pause();
        // With the second engine paused, 0.3 remains. The measurement starts 50 ms in, after the
        // paused engine's share has had time to fade.
        const auto alone = device.memoryOutput()->render(frames(0.2));
        QVERIFY(std::abs(rmsAmplitude(alone, frames(0.05), frames(0.2)) - 0.3) < 1e-4);
    }
};

// Supplies a main with a QCoreApplication and no GUI, which gives the event loop that polling and
// queued signals need. The moc file is included because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestAudioEngine)
#include "tst_audio_engine.moc"

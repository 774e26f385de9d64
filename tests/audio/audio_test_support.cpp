/*
 * Makes audio files with ffmpeg and measures sample buffers for the audio tests. makeTone and
 * makeChirp only build a formula; makeAudio turns it into a file and returns an empty path on
 * failure. Buffers hold interleaved stereo floats at kRate, and positions count frames, not
 * samples, with the end of a range excluded. The measuring functions look at the first channel
 * alone, which is enough for audio that is the same on both sides.
 */
#include "audio_test_support.h"

#include "audio/audio_types.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtDebug>

#include <algorithm>
#include <cmath>

namespace orvanta::testing {

namespace {
constexpr int kChannels = 2;
constexpr int kRate = orvanta::audio::kSampleRate;

float sampleAt(const std::vector<float> &audio, qint64 frame)
{
    // Frame 3 is element 6, its left sample. The index is not checked, so callers must stay
    // between 0 and framesIn().
    return audio[static_cast<std::size_t>(frame * kChannels)];
}

qint64 framesIn(const std::vector<float> &audio)
{
    return static_cast<qint64>(audio.size() / kChannels);
}
} // namespace

QString makeAudio(const QString &dir, const QString &name, const QString &expression,
                  double seconds, const QString &container, int sampleRate)
{
    // The container doubles as the file extension, from which ffmpeg picks the output format.
    const QString path = QDir(dir).filePath(name + QLatin1Char('.') + container);
    QStringList codec;
    if (container == QLatin1String("mp3"))
        codec = {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                 QStringLiteral("192k")};
    else if (container == QLatin1String("flac"))
        codec = {QStringLiteral("-c:a"), QStringLiteral("flac")};
    else
        codec = {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")};
    // The formula appears twice, once per channel. It must hold no bare comma or colon, which
    // ffmpeg's filter syntax takes as separators, and no %2 or %3, which the next arg() calls
    // would replace.
    const QString source = QStringLiteral("aevalsrc=%1|%1:s=%2:d=%3")
                               .arg(expression)
                               .arg(sampleRate)
                               .arg(seconds, 0, 'f', 3);
    // -nostdin stops ffmpeg from reading the terminal, and -y overwrites an existing file instead
    // of asking.
    QStringList arguments{
        QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
        QStringLiteral("error"),    QStringLiteral("-y"),           QStringLiteral("-f"),
        QStringLiteral("lavfi"),    QStringLiteral("-i"),           source};
    arguments += codec;
    arguments += path;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
    // The wait also fails when ffmpeg could not be started, so a missing program ends here as
    // well.
    if (!ffmpeg.waitForFinished(600'000) || ffmpeg.exitCode() != 0) {
        qWarning() << "ffmpeg failed:" << ffmpeg.readAllStandardError();
        return {};
    }
    return path;
}

QString makeTone(const QString &dir, const QString &name, double frequency, double seconds,
                 const QString &container, double amplitude, int sampleRate)
{
    // Amplitude 0.5 and frequency 440 give 0.5*sin(2*PI*440*t). Numbers are written with six
    // significant digits.
    return makeAudio(dir, name, QStringLiteral("%1*sin(2*PI*%2*t)").arg(amplitude).arg(frequency),
                     seconds, container, sampleRate);
}

QString makeChirp(const QString &dir, const QString &name, double seconds, const QString &container)
{
    // The pitch is the derivative of the phase, 200+300t Hz: 200 at the start, 500 after one
    // second. As it keeps rising, a stretch of it fits one place only, which suits bestMatch.
    return makeAudio(dir, name, QStringLiteral("0.5*sin(2*PI*(200*t+150*t*t))"), seconds,
                     container);
}

std::string readFile(const QString &path)
{
    QFile file(path);
    // An unreadable file and an empty one give the same result.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}

double peakAmplitude(const std::vector<float> &audio, qint64 from, qint64 to)
{
    float peak = 0.0f;
    for (qint64 i = from; i < std::min(to, framesIn(audio)); ++i)
        peak = std::max(peak, std::abs(sampleAt(audio, i)));
    return peak;
}

double rmsAmplitude(const std::vector<float> &audio, qint64 from, qint64 to)
{
    to = std::min(to, framesIn(audio));
    if (to <= from)
        return 0.0;
    double sum = 0.0;
    for (qint64 i = from; i < to; ++i)
        sum += double(sampleAt(audio, i)) * sampleAt(audio, i);
    // A full-scale reading is not to be expected: a sine of amplitude 0.5 gives about 0.354.
    return std::sqrt(sum / double(to - from));
}

// Measures the average pitch from upward zero crossings, so it suits a single clean tone. Fewer
// than two crossings give 0.
double frequency(const std::vector<float> &audio, qint64 from, qint64 to)
{
    to = std::min(to, framesIn(audio));
    std::optional<double> first;
    double last = 0.0;
    int crossings = 0;
    for (qint64 i = from + 1; i < to; ++i) {
        const float a = sampleAt(audio, i - 1);
        const float b = sampleAt(audio, i);
        // Strict on one side only, so a sample of exactly zero counts once: in -0.1, 0, 0.1 just
        // the first pair matches. It also makes b - a positive for the division.
        if (a < 0.0f && b >= 0.0f) {
            // Places the crossing between the two frames by a straight line: -0.1 then 0.3 puts it
            // a quarter of a frame after the first.
            const double at = double(i - 1) + double(-a) / double(b - a);
            // The first crossing opens the measurement and is not counted, so crossings is the
            // number of whole periods between first and last.
            if (!first)
                first = at;
            else
                ++crossings;
            last = at;
        }
    }
    if (!first || crossings == 0)
        return 0.0;
    // Ten periods over 1000 frames, for example, give kRate / 100.
    return crossings * double(kRate) / (last - *first);
}

std::optional<qint64> firstAudibleFrame(const std::vector<float> &audio, float threshold)
{
    for (qint64 i = 0; i < framesIn(audio); ++i) {
        if (std::abs(sampleAt(audio, i)) > threshold)
            return i;
    }
    return std::nullopt;
}

std::optional<qint64> lastAudibleFrame(const std::vector<float> &audio, float threshold)
{
    for (qint64 i = framesIn(audio) - 1; i >= 0; --i) {
        if (std::abs(sampleAt(audio, i)) > threshold)
            return i;
    }
    return std::nullopt;
}

// Slides a piece of the probe along the reference and returns the start frame with the highest
// normalised correlation. The piece must lie inside the probe, and the time taken grows with range
// times length.
qint64 bestMatch(const std::vector<float> &reference, const std::vector<float> &probe,
                 qint64 probeFrom, qint64 length, qint64 searchFrom, qint64 searchTo)
{
    // Correlation lies between -1 and 1, so the first position tried beats this.
    double best = -2.0;
    qint64 bestAt = searchFrom;
    // Keeps the compared stretch inside the reference. If no position is left, searchFrom is
    // returned as it came.
    searchTo = std::min(searchTo, framesIn(reference) - length);
    for (qint64 at = std::max<qint64>(searchFrom, 0); at < searchTo; ++at) {
        double dot = 0.0, a2 = 0.0, b2 = 0.0;
        for (qint64 i = 0; i < length; ++i) {
            const double a = sampleAt(reference, at + i);
            const double b = sampleAt(probe, probeFrom + i);
            dot += a * b;
            a2 += a * a;
            b2 += b * b;
        }
        // Dividing by both energies makes loudness irrelevant: a copy at half volume still scores
        // about 1. The small term avoids dividing by zero in silence, which scores 0.
        const double score = dot / std::sqrt(a2 * b2 + 1e-12);
        // On equal scores the earliest position stays.
        if (score > best) {
            best = score;
            bestAt = at;
        }
    }
    return bestAt;
}

QString saveArtifact(const QString &name, const std::vector<float> &audio)
{
    const QString dir = QStringLiteral(ORVANTA_TEST_ARTIFACTS);
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(name + QStringLiteral(".wav"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    // Both helpers write the value's bytes as they lie in memory, which is the order WAV needs on
    // a little-endian machine.
    auto le32 = [&](quint32 v) { file.write(reinterpret_cast<const char *>(&v), 4); };
    auto le16 = [&](quint16 v) { file.write(reinterpret_cast<const char *>(&v), 2); };
    const quint32 bytes = quint32(audio.size() * sizeof(float));
    file.write("RIFF");
    // The size after this field: 4 for WAVE, 24 for the format chunk, 8 for the data header, then
    // the samples.
    le32(36 + bytes);
    file.write("WAVEfmt ");
    le32(16);
    le16(3); // IEEE float
    le16(kChannels);
    le32(kRate);
    // Bytes per second; a frame is two 4-byte floats, 8 bytes.
    le32(kRate * kChannels * 4);
    le16(kChannels * 4);
    le16(32);
    file.write("data");
    le32(bytes);
    file.write(reinterpret_cast<const char *>(audio.data()), bytes);
    qWarning() << "rendered audio written to" << path;
    return path;
}

} // namespace orvanta::testing

#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::testing {

// Audio files made by the ffmpeg command line from an expression of t (seconds), for example
// "0.5*sin(2*PI*440*t)". Both channels carry the same signal. `container` is "wav", "flac" or
// "mp3". Returns the file's path, or an empty string (with a warning) when ffmpeg failed.
QString makeAudio(const QString &dir, const QString &name, const QString &expression,
                  double seconds, const QString &container, int sampleRate = 44100);
QString makeTone(const QString &dir, const QString &name, double frequency, double seconds,
                 const QString &container, double amplitude = 0.5, int sampleRate = 44100);
// A rising tone (200 Hz + 300 Hz/s), so that every moment of it is distinct.
QString makeChirp(const QString &dir, const QString &name, double seconds,
                  const QString &container);

std::string readFile(const QString &path);

// Analysis of interleaved stereo float audio at the engine's rate; frames [from, to) of
// channel 0.
double peakAmplitude(const std::vector<float> &audio, qint64 from, qint64 to);
double rmsAmplitude(const std::vector<float> &audio, qint64 from, qint64 to);
// Frequency from the zero crossings.
double frequency(const std::vector<float> &audio, qint64 from, qint64 to);
std::optional<qint64> firstAudibleFrame(const std::vector<float> &audio, float threshold = 1e-3f);
std::optional<qint64> lastAudibleFrame(const std::vector<float> &audio, float threshold = 1e-3f);
// The frame of `reference` at which the `length` frames of `probe` from `probeFrom` match best,
// searched in [searchFrom, searchTo).
qint64 bestMatch(const std::vector<float> &reference, const std::vector<float> &probe,
                 qint64 probeFrom, qint64 length, qint64 searchFrom, qint64 searchTo);

// Writes rendered audio to tests/artifacts/<name>.wav, for a look when a comparison fails.
QString saveArtifact(const QString &name, const std::vector<float> &audio);

} // namespace orvanta::testing

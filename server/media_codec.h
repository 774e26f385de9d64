#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvanta::demo {

class MediaError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct AudioTags
{
    std::string title;
    std::string artist;
    std::string album;
    std::string genre;
    std::optional<double> bpm;
};

struct MediaInfo
{
    double duration = 0; // seconds
    std::map<std::string, std::string>
        tags;                          // lower-case keys: title, artist, genre, album, tbpm, ...
    std::vector<std::uint8_t> picture; // embedded cover, if any
    std::string pictureExtension;      // "png" or "jpg"
};

// FFmpeg through its libraries: no subprocess, no shell. All functions are
// thread-safe for different files.
class MediaCodec
{
public:
    // Silences FFmpeg's own console output; called once at start.
    static void quietLibraries();

    // Writes 128 kbit/s stereo MP3 (LAME) with ID3v2 tags and a gapless header.
    // `path` is written as given; callers rename into place.
    static void writeMp3(const std::filesystem::path &path, const std::vector<float> &left,
                         const std::vector<float> &right, int sampleRate, const AudioTags &tags);

    // Tags, length and embedded picture of an audio file; throws MediaError when the
    // file has no decodable audio stream.
    static MediaInfo probe(const std::filesystem::path &path);

    // Decodes to planar float stereo at `sampleRate`, at most `maxSeconds` long.
    static std::vector<std::vector<float>> decodeStereo(const std::filesystem::path &path,
                                                        int sampleRate, double maxSeconds);

    // PNG bytes of an RGB24 image (rows top to bottom, no padding).
    static std::vector<std::uint8_t> encodePng(const std::vector<std::uint8_t> &rgb, int width,
                                               int height);
};

} // namespace orvanta::demo

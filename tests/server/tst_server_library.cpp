// The music library: generated tracks are real MP3 files whose tags, tempo, first
// beat and loudness match the catalogue; the library is cached between starts; a
// music folder is imported with FFmpeg.
#include "audio_analysis.h"
#include "audio_synth.h"
#include "catalogue_store.h"
#include "cover_art.h"
#include "media_codec.h"
#include "service_fixture.h"

#include <QtTest>

#include <cmath>
#include <fstream>
#include <iterator>
#include <set>

using namespace orvanta::demo;
using namespace orvanta::demo::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Reads raw bytes for exact comparison. A file that can't be opened gives an empty string.
std::string fileBytes(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// 16-bit PCM WAV, written by hand: a second container for the import.
void writeWav(const fs::path &path, const SynthesizedTrack &track)
{
    std::ofstream out(path, std::ios::binary);
    // Writes the value's bytes in host order. WAV fields are little-endian, so the output is valid
    // on a little-endian machine.
    const auto put32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char *>(&v), 4); };
    const auto put16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char *>(&v), 2); };
    const auto frames = static_cast<std::uint32_t>(track.left.size());
    out.write("RIFF", 4);
    // The RIFF size counts what follows this field: 4 bytes for "WAVE", 24 for the format chunk
    // and 8 for the data header make 36, plus 4 bytes per stereo frame. For 1000 frames that is
    // 4036.
    put32(36 + frames * 4);
    out.write("WAVEfmt ", 8);
    // Format chunk of 16 bytes: type 1 is PCM, then two channels, the sample rate, and bytes per
    // second. One frame is two 16-bit samples, hence the factor 4 and the block size of 4 further
    // down.
    put32(16);
    put16(1);
    put16(2);
    put32(static_cast<std::uint32_t>(track.sampleRate));
    put32(static_cast<std::uint32_t>(track.sampleRate) * 4);
    put16(4);
    put16(16);
    out.write("data", 4);
    put32(frames * 4);
    for (std::uint32_t i = 0; i < frames; ++i) {
        // Samples are expected in -1..1; a larger value would not fit 16 bits. 1.0 becomes 32767
        // and -1.0 becomes -32767, whose bit pattern 0x8001 survives the cast to unsigned. Left
        // and right alternate within each frame.
        put16(static_cast<std::uint16_t>(
            static_cast<std::int16_t>(std::lround(track.left[i] * 32767))));
        put16(static_cast<std::uint16_t>(
            static_cast<std::int16_t>(std::lround(track.right[i] * 32767))));
    }
}

// Counts one directory level and does not descend. The extension includes the dot and is compared
// exactly, so ".MP3" would not count as ".mp3". A missing directory throws.
std::size_t filesIn(const fs::path &dir, const std::string &extension)
{
    std::size_t count = 0;
    for (const auto &entry : fs::directory_iterator(dir))
        count += entry.path().extension() == extension ? 1 : 0;
    return count;
}

} // namespace

// The first three tests use the shared fixture and rely on its eight generated tracks. The tests
// that shrink the catalogue or import a folder start fixtures of their own, so the shared library
// keeps its size whatever they do.
class TestServerLibrary : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void generatedFilesMatchTheirRecords();
    void generatedTracksDiffer();
    void secondStartReusesTheLibrary();
    void smallerCatalogueDropsExtraTracks();
    void musicFolderIsImported();
    void coversArePngImages();

private:
    ServiceFixture m_fixture;
};

void TestServerLibrary::initTestCase()
{
    // The data directory is new, so all eight tracks must be generated and none reused.
    // secondStartReusesTheLibrary() later expects the reverse on the same directory.
    const LibraryReport report = m_fixture.start();
    QCOMPARE(report.generated, 8);
    QCOMPARE(report.reused, 0);
}

void TestServerLibrary::cleanupTestCase()
{
    m_fixture.stop();
}

// Checks one track at three levels: the catalogue's record, the tags and length stored in the MP3,
// and an analysis of the decoded sound. Agreement means the planner's figures describe what is
// really heard.
void TestServerLibrary::generatedFilesMatchTheirRecords()
{
    CatalogueStore &catalogue = m_fixture.service().catalogue();
    const std::vector<TrackRecord> tracks = catalogue.allTracks();
    QCOMPARE(tracks.size(), std::size_t(8));
    for (const TrackRecord &track : tracks) {
        const auto media = catalogue.media(track.id);
        const auto timing = catalogue.timing(track.id);
        // QVERIFY leaves the test on failure, so everything below may dereference media, timing
        // and bpm.
        QVERIFY(media && timing && timing->bpm);
        QCOMPARE(media->mime, std::string("audio/mpeg"));

        const MediaInfo info = MediaCodec::probe(media->file);
        // at() throws when a tag is missing, so an absent tag fails the test just as a wrong one
        // does.
        QCOMPARE(info.tags.at("title"), track.title);
        QCOMPARE(info.tags.at("artist"), *track.artist);
        QCOMPARE(info.tags.at("genre"), *track.genre);
        QCOMPARE(std::stod(info.tags.at("tbpm")), *timing->bpm);
        // MP3 stores whole frames and the encoder adds some padding, so the file may differ
        // slightly from the planned length.
        QVERIFY2(std::fabs(info.duration - timing->duration) < 0.15,
                 qPrintable(QString("%1 vs %2").arg(info.duration).arg(timing->duration)));
        QVERIFY(timing->duration >= 24 - 1 && timing->duration <= 30 + 1);

        // What a listener's decoder gets back: the tempo, the first downbeat and the level
        // the service plans transitions with.
        const auto pcm = MediaCodec::decodeStereo(media->file, 22050, 60);
        // The rate given here must be the one the samples were decoded at. A different one would
        // scale both the tempo and the beat times.
        const AudioAnalysis heard = analyseAudio({pcm[0], pcm[1]}, 22050);
        const QString what = QString::fromStdString(track.title + " (" + *track.genre + ")");
        // The tolerance is relative: for 120 BPM it accepts about 118.8 to 121.2. Hearing half or
        // double the tempo, a common error in beat detection, gives a ratio of 0.5 or 2 and fails.
        QVERIFY2(
            heard.bpm && std::fabs(*heard.bpm / *timing->bpm - 1) < 0.01,
            qPrintable(what
                       + QString(" tempo %1 vs %2").arg(heard.bpm.value_or(0)).arg(*timing->bpm)));
        // Measured in seconds, so the beat may be off by less than 40 ms.
        QVERIFY2(
            std::fabs(heard.firstBeat - timing->firstBeat) < 0.04,
            qPrintable(
                what
                + QString(" first beat %1 vs %2").arg(heard.firstBeat).arg(timing->firstBeat)));
        QVERIFY2(
            std::fabs(heard.loudnessDb - timing->loudnessDb) < 1.0,
            qPrintable(
                what
                + QString(" loudness %1 vs %2").arg(heard.loudnessDb).arg(timing->loudnessDb)));
    }
}

// Guards against a generator that makes near copies. Sets collapse equal values, so their sizes
// count the distinct genres, tempi and pieces of audio.
void TestServerLibrary::generatedTracksDiffer()
{
    CatalogueStore &catalogue = m_fixture.service().catalogue();
    std::set<std::string> genres;
    std::set<double> tempi;
    // The starting values are deliberately the wrong way round: loudness is negative here, so the
    // first track replaces both 0 and -100.
    double quietest = 0;
    double loudest = -100;
    std::set<std::string> hashes;
    for (const TrackRecord &track : catalogue.allTracks()) {
        const auto timing = *catalogue.timing(track.id);
        genres.insert(*track.genre);
        tempi.insert(*timing.bpm);
        quietest = std::min(quietest, timing.loudnessDb);
        loudest = std::max(loudest, timing.loudnessDb);
        // The set holds raw file bytes, not digests. Skipping the first 4096 bytes passes over the
        // start of the ID3 tag, where a different title alone would make two files differ. substr
        // throws if a file is shorter than that offset.
        hashes.insert(fileBytes(catalogue.media(track.id)->file).substr(4096, 4096));
    }
    // Six of eight leaves room for two tracks to repeat a genre, and likewise a tempo.
    QVERIFY(genres.size() >= 6);
    QVERIFY(tempi.size() >= 6);
    QVERIFY2(loudest - quietest >= 3, qPrintable(QString("%1..%2 dB").arg(quietest).arg(loudest)));
    QCOMPARE(hashes.size(), std::size_t(8));

    // Keys differ too: the synthesiser's recipes for two tracks of one style and tempo
    // but different keys give different audio.
    TrackRecipe a;
    a.seconds = 12;
    TrackRecipe b = a;
    b.keyRoot = 5;
    // Only keyRoot differs between the recipes, so any difference in the samples comes from the
    // key.
    QVERIFY(synthesizeTrack(a).left != synthesizeTrack(b).left);
    // The same recipe run twice must give identical samples, which means that synthesis draws on
    // no hidden random state.
    QVERIFY(synthesizeTrack(a).left == synthesizeTrack(a).left);
}

// Needs the server and library from initTestCase(). It compares ids, file time and report, since a
// report alone could claim reuse while files were rewritten.
void TestServerLibrary::secondStartReusesTheLibrary()
{
    std::vector<std::int64_t> before;
    for (const TrackRecord &track : m_fixture.service().catalogue().allTracks())
        before.push_back(track.id);
    const fs::path first = m_fixture.service().catalogue().media(before.front())->file;
    const auto stamp = fs::last_write_time(first);

    // Starting again keeps the data directory. The catalogue is fetched anew afterwards instead of
    // holding a reference from before the restart.
    const LibraryReport report = m_fixture.start();
    QCOMPARE(report.generated, 0);
    QCOMPARE(report.reused, 8);
    std::vector<std::int64_t> after;
    for (const TrackRecord &track : m_fixture.service().catalogue().allTracks())
        after.push_back(track.id);
    QCOMPARE(after, before);
    QVERIFY(fs::last_write_time(first) == stamp);
}

void TestServerLibrary::smallerCatalogueDropsExtraTracks()
{
    ServiceFixture fixture;
    fixture.options().catalogueSize = 3;
    // Equal limits fix the length at 20 seconds.
    fixture.options().trackSecondsMin = 20;
    fixture.options().trackSecondsMax = 20;
    QCOMPARE(fixture.start().generated, 3);
    const std::string token = fixture.registerUser();
    // The favourite is the first listed track, which is expected to be among the two that remain
    // when the catalogue shrinks from three to two.
    const std::string kept = fixture.trackIds().front();
    QCOMPARE(fixture.call("POST", "/api/mobile/favorites", token, json{{"track_id", kept}}.dump())
                 .status,
             200);

    // Same directory, smaller size: two tracks are reused and the third must go from both the
    // catalogue and the disk. The token issued before this restart is used again below, so the
    // account has to survive as well.
    fixture.options().catalogueSize = 2;
    const LibraryReport report = fixture.start();
    QCOMPARE(report.generated, 0);
    QCOMPARE(report.reused, 2);
    QCOMPARE(fixture.service().catalogue().allTracks().size(), std::size_t(2));
    QCOMPARE(filesIn(fixture.dataDir() / "library" / "tracks", ".mp3"), std::size_t(2));
    // Tracks that stay keep their ids, and so the users' favourites.
    const json favourites = fixture.get("/api/mobile/favorites", token).json()["tracks"];
    QCOMPARE(favourites.size(), std::size_t(1));
    QCOMPARE(favourites[0]["id"], json(kept));
}

void TestServerLibrary::musicFolderIsImported()
{
    // Declared before the fixture, so it is destroyed after it: the folder is still there while
    // the service shuts down.
    QTemporaryDir music;
    const fs::path folder = music.path().toStdString();
    fs::create_directories(folder / "sub");

    TrackRecipe tagged;
    tagged.style = 2;
    tagged.bpm = 100;
    tagged.seconds = 30;
    tagged.leadIn = 0.5;
    const SynthesizedTrack taggedAudio = synthesizeTrack(tagged);
    // The tags carry the title, artist and genre checked below and a tempo of 100, so this file
    // tests the path where metadata is present.
    MediaCodec::writeMp3(folder / "funk.mp3", taggedAudio.left, taggedAudio.right,
                         taggedAudio.sampleRate,
                         {"Импортированный трек", "Фанк-бэнд", "Сборник", "Фанк", 100.0});

    // This one is written as WAV without tags. Its title must come from the file name and its
    // tempo, 122, from analysis of the sound.
    TrackRecipe plain;
    plain.style = 1;
    plain.bpm = 122;
    plain.seconds = 30;
    plain.leadIn = 0.8;
    plain.seed = 77;
    const SynthesizedTrack plainAudio = synthesizeTrack(plain);
    writeWav(folder / "sub" / "Без тегов.wav", plainAudio);

    {
        // Repeated filler under an .mp3 name must be counted as failed without stopping the
        // import, while the text file is passed over and appears in no count. Both streams close
        // at the end of the block, before the service scans the folder.
        std::ofstream junk(folder / "broken.mp3", std::ios::binary);
        junk << std::string(5000, '\x55');
        std::ofstream text(folder / "readme.txt");
        text << "not audio";
    }

    ServiceFixture fixture;
    // Zero turns generation off, so the catalogue holds imported tracks alone.
    fixture.options().catalogueSize = 0;
    fixture.options().musicDir = folder;
    const LibraryReport report = fixture.start();
    QCOMPARE(report.generated, 0);
    QCOMPARE(report.imported, 2);
    QCOMPARE(report.failed, 1);

    CatalogueStore &catalogue = fixture.service().catalogue();
    const std::vector<TrackRecord> tracks = catalogue.allTracks();
    QCOMPARE(tracks.size(), std::size_t(2));
    // The order of imported tracks is not assumed. If neither title matches, funk refers to the
    // second track and the title check below fails. Both references point into tracks, which must
    // outlive them.
    const TrackRecord &funk = tracks[0].title == "Импортированный трек" ? tracks[0] : tracks[1];
    const TrackRecord &untagged = &funk == &tracks[0] ? tracks[1] : tracks[0];
    QCOMPARE(funk.title, std::string("Импортированный трек"));
    QCOMPARE(funk.artist, std::optional<std::string>("Фанк-бэнд"));
    QCOMPARE(funk.genre, std::optional<std::string>("Фанк"));
    // The file name without its folder and extension.
    QCOMPARE(untagged.title, std::string("Без тегов"));
    QVERIFY(!untagged.artist && !untagged.genre);
    QCOMPARE(catalogue.media(untagged.id)->mime, std::string("audio/wav"));

    // Tempo from the tag, and measured where there is none.
    const auto funkTiming = *catalogue.timing(funk.id);
    QVERIFY(funkTiming.bpm && std::fabs(*funkTiming.bpm - 100) < 1);
    // The reference is the first beat the synthesiser itself reported, so this checks the analysis
    // against a known position.
    QVERIFY(std::fabs(funkTiming.firstBeat - taggedAudio.firstBeat) < 0.04);
    const auto plainTiming = *catalogue.timing(untagged.id);
    // One percent of 122 allows about 120.8 to 123.2.
    QVERIFY2(plainTiming.bpm && std::fabs(*plainTiming.bpm / 122 - 1) < 0.01,
             qPrintable(QString::number(plainTiming.bpm.value_or(0))));
    QVERIFY(std::fabs(plainTiming.duration - 30) < 1.5);

    // Served as it is, in the catalogue's JSON shape, with a genre of its own.
    const std::string token = fixture.demoToken();
    const Reply stream = fixture.get("/api/mobile/stream/" + std::to_string(untagged.id), token);
    QCOMPARE(stream.status, 200);
    // Byte equality with the source proves that the WAV is served without conversion.
    QVERIFY(stream.body == fileBytes(folder / "sub" / "Без тегов.wav"));
    const json home = fixture.get("/api/mobile/home", token).json();
    // The untagged track has no genre, so it must not add an empty one to the list.
    QCOMPARE(home["genres"].size(), std::size_t(1));
    QCOMPARE(home["genres"][0]["name"], json("Фанк"));
    // A name in Cyrillic letters must still give a usable slug.
    QVERIFY(!home["genres"][0]["slug"].get<std::string>().empty());
    // A missing artist has to appear as JSON null, and at least one popular track must show it.
    bool sawNullArtist = false;
    for (const json &track : home["popular"])
        sawNullArtist = sawNullArtist || track["artist"].is_null();
    QVERIFY(sawNullArtist);
    const Reply plan = fixture.call("POST", "/api/mix/next", token,
                                    json{{"current_track_id", std::to_string(funk.id)},
                                         {"next_track_id", std::to_string(untagged.id)}}
                                        .dump());
    // A plan between two imported tracks shows that the measured timing is enough for the planner.
    QVERIFY(plan.json()["transition"].is_object());

    // Unchanged files are not read again; a removed one leaves the catalogue.
    QCOMPARE(fixture.start().kept, 2);
    // Removing the source file is what drops the track: the next start keeps one and lists one.
    fs::remove(folder / "funk.mp3");
    const LibraryReport after = fixture.start();
    QCOMPARE(after.kept, 1);
    QCOMPARE(fixture.service().catalogue().allTracks().size(), std::size_t(1));
}

void TestServerLibrary::coversArePngImages()
{
    const std::vector<std::uint8_t> png = CoverArt::png(42, 200);
    // The signature takes 8 bytes and the IHDR chunk 25 (length, type, 13 bytes of data,
    // checksum), 33 in all. More than that makes each offset read below valid.
    QVERIFY(png.size() > 33);
    // The explicit length states that exactly eight signature bytes are compared.
    QCOMPARE(std::string(png.begin(), png.begin() + 8), std::string("\x89PNG\r\n\x1a\n", 8));
    QCOMPARE(std::string(png.begin() + 12, png.begin() + 16), std::string("IHDR"));
    // PNG stores numbers with the high byte first: bytes 0, 0, 2, 0 give 2 << 8 = 512. The caller
    // must make sure that at + 3 is inside the data.
    const auto be32 = [&](std::size_t at) {
        return (png[at] << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
    };
    // Width is at offset 16 and height at 20, straight after the chunk type. Both equal kSize, so
    // covers are square.
    QCOMPARE(be32(16), CoverArt::kSize);
    QCOMPARE(be32(20), CoverArt::kSize);
    // Different seeds, different pictures.
    QVERIFY(CoverArt::draw(1, 200) != CoverArt::draw(2, 200));
}

// Supplies main() without a GUI; the moc include that follows belongs to the Q_OBJECT class in
// this source file.
QTEST_GUILESS_MAIN(TestServerLibrary)
#include "tst_server_library.moc"

/*
 * Fills the track catalogue in the database together with the folders of audio and cover files,
 * redoing only what is missing or changed since the last run. build() runs the stages in a fixed
 * order: genres come first because generated tracks look up their genre row by slug, and
 * collections come last because they score the tracks the table then holds. Both track stages load
 * their existing rows by source_key, refresh the position of unchanged ones, delete rows that are
 * no longer wanted and hand the rest to runParallel. Files are written before the row that names
 * them.
 */
#include "library_builder.h"

#include "audio_analysis.h"
#include "audio_synth.h"
#include "cover_art.h"
#include "database.h"
#include "library_plan.h"
#include "log.h"
#include "media_codec.h"
#include "text_util.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace orvanta::demo {

namespace fs = std::filesystem;

namespace {

constexpr int kSampleRate = 44100;
// Imported files are decoded at half the rate of generated ones, because the samples serve the
// analysis and the fallback duration and are not stored.
constexpr int kAnalysisRate = 22050;
constexpr double kAnalysisSeconds = 180;
// The scan stops at this count before the list is sorted, so which files make the cut follows
// directory order, not name order.
constexpr std::size_t kMaxImportedFiles = 5000;
// Generated tracks use their plan index from 0 as position, so this base sorts imported ones after
// them.
constexpr std::int64_t kImportedPositionBase = 100000;

// 64-bit FNV-1a. Unlike std::hash its result is the same on every run and platform, which matters
// because it ends up in file names, slugs and cover seeds. The multiplication wraps modulo 2^64.
std::uint64_t fnv1a(std::string_view text)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : text) {
        // Without the cast a byte from 0x80 up, as in Cyrillic UTF-8, could sign-extend and flip
        // the upper bits of the hash.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Keeps the low 48 bits as 12 hex digits, lowest digit first, so a hash ending in 1a2 gives a text
// starting with 2a1. Changing the order or length would rename the covers of imported tracks.
std::string shortHash(std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::uint64_t hash = fnv1a(text);
    std::string out;
    for (int i = 0; i < 12; ++i) {
        out.push_back(hex[hash & 15]);
        hash >>= 4;
    }
    return out;
}

// Writes next to the target and renames, so a file is either whole or absent.
void writeFileAtomically(const fs::path &path, const std::vector<std::uint8_t> &bytes)
{
    // Appending to the full name (a.png becomes a.png.part) keeps the partial file in the target's
    // folder, so the rename does not cross file systems.
    const fs::path partial = fs::path(path).concat(".part");
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        // Flushing first brings buffered write errors, such as a full disk, into the stream state
        // before it is tested. The enclosing scope then closes the file ahead of the rename.
        out.flush();
        if (!out)
            throw std::runtime_error("cannot write " + partial.string());
    }
    fs::rename(partial, path);
}

// A non-empty file is kept whatever seed and hue are passed, so a changed hue shows only after the
// old picture is deleted.
void ensureCover(const fs::path &path, std::uint64_t seed, double hue)
{
    std::error_code error;
    if (fs::is_regular_file(path, error) && fs::file_size(path, error) > 0)
        return;
    writeFileAtomically(path, CoverArt::png(seed, hue));
}

// Gives at least one worker and no more than there are tasks. With nothing configured on 8 cores,
// 3 tasks get 3 workers, 100 tasks get 8 and 0 tasks get 1.
int workerCount(int configured, std::size_t tasks)
{
    // hardware_concurrency() may return 0 when the count is unknown, and the clamp below needs an
    // upper bound of at least 1.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const int wanted = configured > 0 ? configured : static_cast<int>(cores);
    return static_cast<int>(std::clamp<std::size_t>(tasks, 1, static_cast<std::size_t>(wanted)));
}

// Runs `task(i, worker)` for i in [0, count) on `workers` threads; rethrows the
// first failure.
template<typename Task>
void runParallel(std::size_t count, int workers, Task &&task)
{
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureMutex;
    const auto work = [&](int worker) {
        for (;;) {
            // The shared counter hands an index to a single worker, so uneven tasks balance
            // themselves without a queue.
            const std::size_t i = next.fetch_add(1);
            if (i >= count)
                return;
            try {
                task(i, worker);
            } catch (...) {
                const std::lock_guard lock(failureMutex);
                if (!failure)
                    failure = std::current_exception();
                // Moving the counter to the end stops the other workers at their next fetch. Tasks
                // already running still finish, and their later failures are dropped.
                next.store(count);
                return;
            }
        }
    };
    std::vector<std::thread> threads;
    // The calling thread acts as worker 0, so only workers - 1 threads are started, and none for a
    // single worker.
    for (int i = 1; i < workers; ++i)
        threads.emplace_back(work, i);
    work(0);
    for (auto &thread : threads)
        thread.join();
    // The joins above have ended all other access to failure, so it is read without the mutex.
    if (failure)
        std::rethrow_exception(failure);
}

// Expects the extension with its dot. The empty result for an unknown one doubles as the filter
// that decides which files importMusic picks up.
std::string mimeForExtension(std::string extension)
{
    // std::tolower is undefined for negative values other than EOF, hence the unsigned char
    // parameter.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const std::map<std::string, std::string> types = {
        {".mp3", "audio/mpeg"}, {".flac", "audio/flac"}, {".ogg", "audio/ogg"},
        {".oga", "audio/ogg"},  {".opus", "audio/ogg"},  {".m4a", "audio/mp4"},
        {".aac", "audio/aac"},  {".wav", "audio/wav"},
    };
    const auto found = types.find(extension);
    return found == types.end() ? std::string() : found->second;
}

// Returns an empty string for a missing, badly encoded or overlong tag, so callers need a single
// check. The limit counts bytes, about 100 Cyrillic letters, and a longer value is dropped, not
// cut in the middle of a character.
std::string tagValue(const MediaInfo &info, const char *key)
{
    const auto found = info.tags.find(key);
    if (found == info.tags.end())
        return {};
    std::string value = trimmed(found->second);
    if (!isCleanUtf8(value) || value.size() > 200)
        return {};
    return value;
}

// The tick count has an epoch and unit that depend on the standard library, so it is good for
// comparing with a stored stamp but not as a date. A failure gives 0 instead of an exception.
std::int64_t modificationStamp(const fs::path &path)
{
    std::error_code error;
    const auto time = fs::last_write_time(path, error);
    return error ? 0 : static_cast<std::int64_t>(time.time_since_epoch().count());
}

} // namespace

LibraryPaths LibraryPaths::under(const fs::path &dataDir)
{
    return {dataDir / "library" / "tracks", dataDir / "library" / "covers"};
}

// Keeps a reference to the database, which must outlive the builder.
LibraryBuilder::LibraryBuilder(Database &database, LibraryPaths paths, LibrarySettings settings)
    : m_database(database)
    , m_paths(std::move(paths))
    , m_settings(std::move(settings))
{
}

// An exception from a stage leaves at once and skips the later ones. Nothing here undoes the
// finished stages; the next run finds their rows and files and continues from there.
LibraryReport LibraryBuilder::build()
{
    const auto started = std::chrono::steady_clock::now();
    // The folders must exist before the first stage, since ensureGenres already writes covers.
    fs::create_directories(m_paths.tracks);
    fs::create_directories(m_paths.covers);
    LibraryReport report;
    ensureGenres();
    generateTracks(report);
    importMusic(report);
    buildCollections();
    report.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return report;
}

void LibraryBuilder::ensureGenres()
{
    for (std::size_t i = 0; i < kGenres.size(); ++i) {
        const GenreSpec &genre = kGenres[i];
        const std::string cover = "genre-" + std::string(genre.slug) + ".png";
        ensureCover(m_paths.covers / cover, fnv1a(genre.slug), genre.hue);
        // The upsert by slug changes an existing row in place, so its id, which tracks refer to,
        // survives a renamed or reordered genre.
        m_database.write([&](Connection &db) {
            db.run("INSERT INTO genres (slug, name, cover, position) VALUES (?, ?, ?, ?) "
                   "ON CONFLICT (slug) DO UPDATE SET name = excluded.name, cover = excluded.cover, "
                   "position = excluded.position",
                   genre.slug, genre.name, cover, static_cast<std::int64_t>(i));
        });
    }
}

// Compares the plan with the stored rows and the files on disk, removes what the plan no longer
// names, then synthesises the missing tracks in parallel.
void LibraryBuilder::generateTracks(LibraryReport &report)
{
    const std::vector<GeneratedTrackPlan> plans = planGeneratedTracks(
        m_settings.generatedTracks, m_settings.minSeconds, m_settings.maxSeconds);

    struct Existing
    {
        std::int64_t id;
        std::string file;
    };
    const auto existing = m_database.read([](Connection &db) {
        std::map<std::string, Existing> rows;
        auto row = db.query(
            "SELECT id, source_key, file_path FROM tracks WHERE origin = 'generated'");
        while (row.step())
            rows.emplace(row.text(1), Existing{row.integer(0), row.text(2)});
        return rows;
    });

    std::set<std::string> wantedKeys;
    std::set<std::string> wantedFiles;
    std::vector<const GeneratedTrackPlan *> missing;
    for (const GeneratedTrackPlan &plan : plans) {
        wantedKeys.insert(plan.sourceKey);
        wantedFiles.insert(plan.fileStem + ".mp3");
        const auto found = existing.find(plan.sourceKey);
        std::error_code error;
        // Reuse needs the row, the expected file name, the audio file and the cover together. If
        // just the cover is gone, the whole track is synthesised again and the upsert below
        // refreshes its row.
        if (found != existing.end() && found->second.file == plan.fileStem + ".mp3"
            && fs::is_regular_file(m_paths.tracks / found->second.file, error)
            && fs::is_regular_file(m_paths.covers / ("track-" + plan.fileStem + ".png"), error)) {
            ++report.reused;
            m_database.write([&](Connection &db) {
                db.run("UPDATE tracks SET position = ? WHERE id = ?",
                       static_cast<std::int64_t>(plan.index), found->second.id);
            });
        } else {
            // The pointer stays valid for the workers because plans is not changed after it is
            // returned.
            missing.push_back(&plan);
        }
    }

    // Tracks of an earlier catalogue size or generator version go, with their files.
    m_database.write([&](Connection &db) {
        for (const auto &[key, row] : existing) {
            if (!wantedKeys.count(key))
                db.run("DELETE FROM tracks WHERE id = ?", row.id);
        }
    });
    // Sweeps by file name, so leftover .part files and anything else outside the plan go too. This
    // has to happen before the workers start, or it would delete their partial files. A folder
    // that cannot be opened yields an empty loop.
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(m_paths.tracks, error)) {
        const std::string name = entry.path().filename().string();
        if (!wantedFiles.count(name))
            fs::remove(entry.path(), error);
    }

    if (missing.empty())
        return;
    const int workers = workerCount(m_settings.jobs, missing.size());
    logInfo("generating " + std::to_string(missing.size()) + " demo tracks on "
            + std::to_string(workers) + " threads");
    std::atomic<int> done{0};
    struct Scratch
    {
        SynthesizedTrack audio;
        std::vector<float> send;
    };
    // One scratch per worker, picked by worker number, lets the large sample buffers be reused
    // from track to track without a lock.
    std::vector<Scratch> scratch(static_cast<std::size_t>(workers));
    runParallel(missing.size(), workers, [&](std::size_t i, int worker) {
        const GeneratedTrackPlan &plan = *missing[i];
        const GenreSpec &genre = kGenres[static_cast<std::size_t>(plan.genre)];
        SynthesizedTrack &audio = scratch[static_cast<std::size_t>(worker)].audio;
        synthesizeTrack(plan.recipe, audio, scratch[static_cast<std::size_t>(worker)].send,
                        kSampleRate);
        // The loudness stored in the row is measured on the finished samples, not copied from the
        // target in the recipe.
        const double loudness = gatedLoudnessDb({audio.left, audio.right}, audio.sampleRate);

        const std::string fileName = plan.fileStem + ".mp3";
        const fs::path target = m_paths.tracks / fileName;
        // The encoder writes the file itself, so the write-then-rename pattern of
        // writeFileAtomically is repeated here.
        const fs::path partial = fs::path(target).concat(".part");
        AudioTags tags{plan.title, plan.artist, "Orvanta Demo", std::string(genre.name),
                       plan.recipe.bpm};
        MediaCodec::writeMp3(partial, audio.left, audio.right, audio.sampleRate, tags);
        fs::rename(partial, target);
        const auto size = static_cast<std::int64_t>(fs::file_size(target));

        const std::string cover = "track-" + plan.fileStem + ".png";
        ensureCover(m_paths.covers / cover, plan.recipe.seed, genre.hue);

        const std::string searchText = foldCase(plan.title + " " + plan.artist + " "
                                                + std::string(genre.name));
        m_database.write([&](Connection &db) {
            // The conflict branch runs when the row exists but a file was missing. Title and
            // artist need no update there, because both are part of the text hashed into
            // source_key.
            db.run("INSERT INTO tracks (origin, source_key, title, artist, genre_id, duration, "
                   "bpm, first_beat, "
                   "loudness_db, file_path, file_size, mime, cover, search_text, position) "
                   "VALUES ('generated', ?, ?, ?, (SELECT id FROM genres WHERE slug = ?), ?, ?, ?, "
                   "?, ?, ?, "
                   "'audio/mpeg', ?, ?, ?) "
                   "ON CONFLICT (source_key) DO UPDATE SET duration = excluded.duration, bpm = "
                   "excluded.bpm, "
                   "first_beat = excluded.first_beat, loudness_db = excluded.loudness_db, "
                   "file_path = excluded.file_path, file_size = excluded.file_size, cover = "
                   "excluded.cover, "
                   "position = excluded.position",
                   plan.sourceKey, plan.title, plan.artist, genre.slug, audio.duration,
                   plan.recipe.bpm, audio.firstBeat, loudness, fileName, size, cover, searchText,
                   static_cast<std::int64_t>(plan.index));
        });
        // The value comes from the atomic increment itself, so no two workers log the same count,
        // though the lines may appear out of order.
        const int count = ++done;
        logInfo("generated " + std::to_string(count) + "/" + std::to_string(missing.size()) + ": "
                + fileName);
    });
    // Reached only when no task threw, so the number of missing tracks is the number made.
    report.generated = static_cast<int>(missing.size());
}

// Lists the audio files under the music folder, skips those whose size and time match their row,
// and probes and analyses the rest in parallel. Without a usable folder the list stays empty, so
// the removal step drops the imported rows.
void LibraryBuilder::importMusic(LibraryReport &report)
{
    struct Existing
    {
        std::int64_t id;
        std::int64_t size;
        std::int64_t mtime;
    };
    const auto existing = m_database.read([](Connection &db) {
        std::map<std::string, Existing> rows;
        auto row = db.query(
            "SELECT id, source_key, file_size, file_mtime FROM tracks WHERE origin = 'imported'");
        while (row.step())
            rows.emplace(row.text(1), Existing{row.integer(0), row.integer(2), row.integer(3)});
        return rows;
    });

    std::vector<fs::path> files;
    if (m_settings.musicDir) {
        std::error_code error;
        // Resolving links and relative parts gives one spelling of the folder, so the source keys
        // built from its paths stay the same between runs.
        const fs::path root = fs::weakly_canonical(*m_settings.musicDir, error);
        if (error || !fs::is_directory(root, error)) {
            logWarning("music folder not found: " + m_settings.musicDir->string());
        } else {
            fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied,
                                                error);
            // Subfolders without permission are skipped; another error while advancing ends the
            // scan with the files found so far.
            for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
                if (it->is_regular_file(error)
                    && !mimeForExtension(it->path().extension().string()).empty())
                    files.push_back(it->path());
                if (files.size() >= kMaxImportedFiles)
                    break;
            }
            // Directory order is unspecified, and the index in this list becomes the track's
            // position.
            std::sort(files.begin(), files.end());
        }
    }

    std::set<std::string> seenKeys;
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // The path is the identity: a moved or renamed file counts as a new track and its old row
        // is deleted below.
        const std::string key = "imported:" + files[i].string();
        seenKeys.insert(key);
        std::error_code error;
        const auto size = static_cast<std::int64_t>(fs::file_size(files[i], error));
        const auto found = existing.find(key);
        // Both size and time must match, so a retagged file that kept its size is still read again
        // through its new time.
        if (found != existing.end() && found->second.size == size
            && found->second.mtime == modificationStamp(files[i])) {
            ++report.kept;
            m_database.write([&](Connection &db) {
                db.run("UPDATE tracks SET position = ? WHERE id = ?",
                       kImportedPositionBase + static_cast<std::int64_t>(i), found->second.id);
            });
        } else {
            changed.push_back(i);
        }
    }
    m_database.write([&](Connection &db) {
        for (const auto &[key, row] : existing) {
            if (!seenKeys.count(key))
                db.run("DELETE FROM tracks WHERE id = ?", row.id);
        }
    });
    if (changed.empty())
        return;

    logInfo("reading " + std::to_string(changed.size()) + " files of the music folder");
    std::mutex genreMutex; // genre rows are found or made one file at a time
    std::atomic<int> imported{0};
    std::atomic<int> failed{0};
    runParallel(
        changed.size(), workerCount(m_settings.jobs, changed.size()), [&](std::size_t n, int) {
            const std::size_t index = changed[n];
            const fs::path &path = files[index];
            const std::string key = "imported:" + path.string();
            try {
                const MediaInfo info = MediaCodec::probe(path);
                std::optional<double> bpmTag;
                // The tempo tag is optional input for the analysis. std::stod reads a leading
                // number, so "128 BPM" gives 128, while text without one throws and leaves bpmTag
                // empty.
                if (const std::string bpmText = tagValue(info, "tbpm"); !bpmText.empty()) {
                    try {
                        bpmTag = std::stod(bpmText);
                    } catch (...) {
                    }
                }
                const auto pcm = MediaCodec::decodeStereo(path, kAnalysisRate, kAnalysisSeconds);
                const AudioAnalysis analysis = analyseAudio({pcm[0], pcm[1]}, kAnalysisRate,
                                                            bpmTag);
                double duration = info.duration;
                // Falls back to the decoded samples when the probe reports no duration: 441000
                // samples at 22050 per second make 20 seconds.
                if (duration <= 0)
                    duration = static_cast<double>(pcm[0].size()) / kAnalysisRate;
                // Thrown to the handler at the end of this task, which counts the file as failed.
                if (duration <= 0)
                    throw MediaError("no audio");

                std::string title = tagValue(info, "title");
                // The file name stands in for a missing title, and a numbered title for a name
                // that is not clean UTF-8.
                if (title.empty()) {
                    title = path.stem().string();
                    if (!isCleanUtf8(title))
                        title = "Трек " + std::to_string(index + 1);
                }
                const std::string artist = tagValue(info, "artist");
                std::string genreName = tagValue(info, "genre");
                // Keeps the first entry of a list, so "Rock; Pop" becomes "Rock". A tag that
                // starts with a separator ends up empty, and the track gets no genre.
                if (const auto cut = genreName.find_first_of(";/"); cut != std::string::npos)
                    genreName = trimmed(genreName.substr(0, cut));

                // Hashing the whole key keeps the covers of equally named files in different
                // folders apart, while a repeated import reuses the same name.
                const std::string hash = shortHash(key);
                std::string cover;
                // An embedded picture under 8 MiB is rewritten at each import, since a retag may
                // have replaced it. A drawn cover depends on the key and genre, and ensureCover
                // leaves an existing one alone.
                if (!info.picture.empty() && info.picture.size() < 8 * 1024 * 1024) {
                    cover = "import-" + hash + "." + info.pictureExtension;
                    writeFileAtomically(m_paths.covers / cover, info.picture);
                } else {
                    cover = "import-" + hash + ".png";
                    ensureCover(m_paths.covers / cover, fnv1a(key),
                                static_cast<double>(fnv1a(genreName) % 360));
                }

                std::error_code error;
                const auto size = static_cast<std::int64_t>(fs::file_size(path, error));
                const std::string mime = mimeForExtension(path.extension().string());
                const std::string searchText = foldCase(title + " " + artist + " " + genreName);
                // Taken after probing, decoding and cover writing, so the slow work stays
                // parallel. It spans both lookup and insert: otherwise two files with the same new
                // genre could both find no row and add it twice.
                const std::lock_guard lock(genreMutex);
                m_database.write([&](Connection &db) {
                    std::optional<std::int64_t> genreId;
                    if (!genreName.empty()) {
                        const std::string folded = foldCase(genreName);
                        auto rows = db.query("SELECT id, name FROM genres");
                        while (rows.step()) {
                            // Names that fold alike share one row, and the built-in genres take
                            // part, so an imported track can join one of them.
                            if (foldCase(rows.text(1)) == folded) {
                                genreId = rows.integer(0);
                                break;
                            }
                        }
                        if (!genreId) {
                            std::string slug = slugify(genreName);
                            if (slug.empty())
                                slug = "genre";
                            // The suffix comes from the folded name and separates genres whose
                            // slugs come out equal or empty; the latter become "genre-" plus six
                            // hex digits.
                            slug += "-" + shortHash(folded).substr(0, 6);
                            const std::string genreCover = "genre-" + slug + ".png";
                            ensureCover(m_paths.covers / genreCover, fnv1a(slug),
                                        static_cast<double>(fnv1a(folded) % 360));
                            // Position 1000 places imported genres behind the built-in ones, which
                            // are numbered from 0.
                            db.run("INSERT INTO genres (slug, name, cover, position) VALUES (?, ?, "
                                   "?, 1000)",
                                   slug, genreName, genreCover);
                            // Must be read before the track insert below, which would replace the
                            // last inserted id.
                            genreId = db.lastInsertId();
                        }
                    }
                    // Updating on conflict keeps the track id of a changed file, so references to
                    // it hold. file_path is left out because source_key already contains the path.
                    db.run("INSERT INTO tracks (origin, source_key, title, artist, genre_id, "
                           "duration, bpm, first_beat, "
                           "loudness_db, file_path, file_size, file_mtime, mime, cover, "
                           "search_text, position) "
                           "VALUES ('imported', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                           "ON CONFLICT (source_key) DO UPDATE SET title = excluded.title, artist "
                           "= excluded.artist, "
                           "genre_id = excluded.genre_id, duration = excluded.duration, bpm = "
                           "excluded.bpm, "
                           "first_beat = excluded.first_beat, loudness_db = excluded.loudness_db, "
                           "file_size = excluded.file_size, file_mtime = excluded.file_mtime, mime "
                           "= excluded.mime, "
                           "cover = excluded.cover, search_text = excluded.search_text, position = "
                           "excluded.position",
                           key, title,
                           artist.empty() ? std::optional<std::string>()
                                          : std::optional<std::string>(artist),
                           genreId, duration, analysis.bpm, analysis.firstBeat, analysis.loudnessDb,
                           path.string(), size, modificationStamp(path), mime, cover, searchText,
                           kImportedPositionBase + static_cast<std::int64_t>(index));
                });
                // Counted after the write returns, so a database error lands in failed instead.
                ++imported;
            } catch (const std::exception &error) {
                // One bad file does not stop the others. If it had a row from an earlier import,
                // that row stays with its old size and time, so the file is tried again next run.
                ++failed;
                logWarning("skipped " + path.filename().string() + ": " + error.what());
            }
        });
    report.imported = imported.load();
    report.failed = failed.load();
}

// Recomputes the content of each collection from the current tracks, generated and imported alike,
// and stores collections as playlists without an owner.
void LibraryBuilder::buildCollections()
{
    struct Candidate
    {
        std::int64_t id;
        std::string genre;
        std::optional<double> bpm;
    };
    const auto tracks = m_database.read([](Connection &db) {
        std::vector<Candidate> rows;
        // The left join keeps tracks without a genre as candidates, with an empty slug.
        auto row = db.query("SELECT t.id, COALESCE(g.slug, ''), t.bpm FROM tracks t "
                            "LEFT JOIN genres g ON g.id = t.genre_id ORDER BY t.position, t.id");
        while (row.step())
            rows.push_back({row.integer(0), row.text(1), row.optionalReal(2)});
        return rows;
    });

    constexpr std::size_t kCollectionSize = 15;
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    m_database.write([&](Connection &db) {
        std::vector<std::string> slugs;
        for (std::size_t position = 0; position < kCollections.size(); ++position) {
            const CollectionPlan &collection = kCollections[position];
            slugs.emplace_back(collection.slug);
            // Score by genre preference and tempo; ties fall in a fixed, collection-specific
            // shuffle.
            std::vector<std::pair<double, std::int64_t>> scored;
            for (const Candidate &track : tracks) {
                double score = 0;
                // The first preferred genre scores 3, the second 2, the third 1. A fitting tempo
                // adds 1, so a second-choice genre in the tempo range ties with a first choice
                // outside it.
                for (std::size_t rank = 0; rank < collection.genres.size(); ++rank) {
                    if (track.genre == collection.genres[rank])
                        score = 3.0 - static_cast<double>(rank);
                }
                if (track.bpm && *track.bpm >= collection.bpmMin && *track.bpm <= collection.bpmMax)
                    score += 1;
                // Ranges from 0 to 0.0999, less than the whole-point steps between scores, so it
                // reorders equals only: a remainder of 437 adds 0.0437. Hashing slug and id keeps
                // the order the same on every run.
                const double jitter = static_cast<double>(fnv1a(std::string(collection.slug)
                                                                + std::to_string(track.id))
                                                          % 1000)
                                      / 10000.0;
                scored.emplace_back(score + jitter, track.id);
            }
            std::sort(scored.begin(), scored.end(),
                      [](const auto &a, const auto &b) { return a.first > b.first; });
            std::vector<std::int64_t> chosen;
            for (const auto &[score, id] : scored) {
                // Tracks scoring below 1 serve as filler up to four entries. Two good matches get
                // two fillers, nine good matches stay nine, and 20 are cut to 15.
                if (chosen.size() >= kCollectionSize || (score < 1 && chosen.size() >= 4))
                    break;
                chosen.push_back(id);
            }

            const std::string cover = "collection-" + std::string(collection.slug) + ".png";
            // The XOR gives a seed different from the one a genre with the same slug would get.
            ensureCover(m_paths.covers / cover, fnv1a(collection.slug) ^ 0xC011ull, collection.hue);
            // created_at is missing from the update list, so it keeps the time of the first
            // insert.
            db.run("INSERT INTO playlists (owner_id, slug, name, category, cover, position, "
                   "created_at, search_name) "
                   "VALUES (NULL, ?, ?, ?, ?, ?, ?, ?) "
                   "ON CONFLICT (slug) DO UPDATE SET name = excluded.name, category = "
                   "excluded.category, "
                   "cover = excluded.cover, position = excluded.position, search_name = "
                   "excluded.search_name",
                   collection.slug, collection.name, collection.category, cover,
                   static_cast<std::int64_t>(position), now, foldCase(collection.name));
            // Looked up by slug because an upsert that ends as an update inserts no row whose id
            // could be reported.
            auto idRow = db.query("SELECT id FROM playlists WHERE slug = ?", collection.slug);
            if (!idRow.step())
                throw DatabaseError("collection row missing");
            const std::int64_t playlistId = idRow.integer(0);
            // Membership is replaced as a whole, so tracks that dropped out disappear and
            // positions run from 0 without gaps.
            db.run("DELETE FROM playlist_tracks WHERE playlist_id = ?", playlistId);
            for (std::size_t i = 0; i < chosen.size(); ++i)
                db.run("INSERT INTO playlist_tracks (playlist_id, track_id, position) VALUES (?, "
                       "?, ?)",
                       playlistId, chosen[i], static_cast<std::int64_t>(i));
        }
        // Collections no longer in the list (service-owned rows only).
        auto rows = db.query("SELECT id, slug FROM playlists WHERE owner_id IS NULL");
        // Ids are gathered first, so no row is deleted while the query is still stepping through
        // the table.
        std::vector<std::int64_t> stale;
        while (rows.step()) {
            if (std::find(slugs.begin(), slugs.end(), rows.text(1)) == slugs.end())
                stale.push_back(rows.integer(0));
        }
        for (const std::int64_t id : stale)
            db.run("DELETE FROM playlists WHERE id = ?", id);
    });
}

} // namespace orvanta::demo

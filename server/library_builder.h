#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvanta::demo {

class Database;

struct LibraryPaths
{
    std::filesystem::path tracks; // generated MP3 files
    std::filesystem::path covers; // every cover picture served

    static LibraryPaths under(const std::filesystem::path &dataDir);
};

struct LibrarySettings
{
    int generatedTracks = 60;
    int minSeconds = 120;
    int maxSeconds = 240;
    int jobs = 0; // 0: one per core
    std::optional<std::filesystem::path> musicDir;
};

struct LibraryReport
{
    int generated = 0; // made at this start
    int reused = 0;    // generated earlier, still valid
    int imported = 0;  // read from the music folder at this start
    int kept = 0;      // imported earlier and unchanged
    int failed = 0;    // files of the music folder that could not be read
    double seconds = 0;
};

// Fills the catalogue: synthesised tracks (cached in the data directory and only
// made when missing), the optional music folder, genres, covers and the curated
// collections. Runs once before the service listens.
class LibraryBuilder
{
public:
    LibraryBuilder(Database &database, LibraryPaths paths, LibrarySettings settings);

    LibraryReport build();

private:
    void ensureGenres();
    void generateTracks(LibraryReport &report);
    void importMusic(LibraryReport &report);
    void buildCollections();

    Database &m_database;
    LibraryPaths m_paths;
    LibrarySettings m_settings;
};

} // namespace orvanta::demo

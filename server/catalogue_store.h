#pragma once

#include "mix_planner.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::demo {

class Database;

struct TrackRecord
{
    std::int64_t id = 0;
    std::string title;
    std::optional<std::string> artist;
    std::optional<std::string> cover; // file name under the covers directory
    double duration = 0;
    std::optional<std::string> genre;
};

struct PlaylistRecord
{
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> cover;
    std::int64_t trackCount = 0;
    std::optional<std::int64_t> ownerId; // none for the service's own collections
    std::optional<std::string> category;
};

struct GenreRecord
{
    std::int64_t id = 0;
    std::string name;
    std::string slug;
    std::int64_t trackCount = 0;
    std::optional<std::string> cover;
};

struct TrackMedia
{
    std::filesystem::path file;
    std::string mime;
};

// Outcome of an edit of a user's playlist.
enum class EditResult {
    Done,
    NoPlaylist, // unknown playlist id
    NotOwner,   // someone else's playlist, or a service collection
    NoTrack,    // a track id that is not in the catalogue (or not in the playlist)
    Mismatch,   // a reorder that is not a permutation of the playlist's tracks
    Full,       // the playlist holds the most tracks allowed
};

// Catalogue reads and the user's edits, each one SQL statement set with bound values.
class CatalogueStore
{
public:
    static constexpr std::size_t kShelfSize = 12;
    static constexpr std::size_t kSearchLimit = 200;
    static constexpr std::size_t kMaxPlaylistTracks = 1000;
    static constexpr std::size_t kMaxPlaylistsPerUser = 200;

    CatalogueStore(Database &database, std::filesystem::path tracksDir);

    std::vector<PlaylistRecord> ownPlaylists(std::int64_t userId);
    std::vector<PlaylistRecord> collections(); // non-empty service collections, in order
    std::vector<GenreRecord> genres();         // genres with tracks
    std::vector<TrackRecord> popular(std::size_t limit = kShelfSize);
    std::vector<TrackRecord> recent(std::int64_t userId, std::size_t limit = kShelfSize);

    std::optional<PlaylistRecord> playlist(std::int64_t playlistId);
    std::vector<TrackRecord> playlistTracks(std::int64_t playlistId);

    // `foldedQuery` is already case-folded; an empty one finds nothing.
    std::vector<TrackRecord> searchTracks(const std::string &foldedQuery,
                                          std::size_t limit = kSearchLimit);
    std::vector<PlaylistRecord> searchPlaylists(std::int64_t userId, const std::string &foldedQuery,
                                                std::size_t limit = kSearchLimit);

    std::vector<TrackRecord> favorites(std::int64_t userId);
    // Likes or unlikes; none when the track is unknown. Returns whether it is liked now.
    std::optional<bool> toggleFavorite(std::int64_t userId, std::int64_t trackId);

    std::vector<TrackRecord> allTracks();
    bool trackExists(std::int64_t trackId);
    std::optional<TrackMedia> media(std::int64_t trackId);
    std::optional<TrackTiming> timing(std::int64_t trackId);
    // Counts a play for recent and popular; a repeat of the user's last track
    // within a minute (range requests, a reload) is not counted again.
    void recordPlay(std::int64_t userId, std::int64_t trackId, std::int64_t now);

    // Creates a playlist; NoTrack when an id is unknown. Duplicate ids are kept once.
    EditResult createPlaylist(std::int64_t userId, const std::string &name,
                              const std::vector<std::int64_t> &trackIds, std::int64_t now,
                              std::int64_t &newId);
    EditResult renamePlaylist(std::int64_t userId, std::int64_t playlistId,
                              const std::string &name);
    EditResult deletePlaylist(std::int64_t userId, std::int64_t playlistId);
    EditResult reorderPlaylist(std::int64_t userId, std::int64_t playlistId,
                               const std::vector<std::int64_t> &trackIds);
    // Adding a track already in the playlist changes nothing and succeeds.
    EditResult addTrack(std::int64_t userId, std::int64_t playlistId, std::int64_t trackId);
    EditResult removeTrack(std::int64_t userId, std::int64_t playlistId, std::int64_t trackId);

    // How many playlists a user owns (to cap them).
    std::int64_t playlistCount(std::int64_t userId);

private:
    Database &m_database;
    std::filesystem::path m_tracksDir;
};

} // namespace orvanta::demo

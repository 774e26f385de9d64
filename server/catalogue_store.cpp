/*
 * Answers catalogue queries and applies users' playlist, favourite and play-history changes
 * through SQL. Each public method that touches the database hands a callback to m_database.read or
 * m_database.write, and the callback turns rows into plain records before it returns. Track and
 * playlist queries start from a shared column list and are decoded by position, so list and reader
 * must change together. Edits of an existing playlist run the ownership check first, in the same
 * write callback as the change, and report refusals as EditResult values.
 */
#include "catalogue_store.h"

#include "database.h"
#include "text_util.h"

#include <algorithm>
#include <set>

namespace orvanta::demo {

namespace {

// The column order here is what readTrack decodes by index. The trailing space lets callers append
// joins and conditions directly, and the LEFT JOIN keeps tracks that have no genre.
constexpr const char *kTrackColumns =
    "SELECT t.id, t.title, t.artist, t.cover, t.duration, g.name FROM tracks t "
    "LEFT JOIN genres g ON g.id = t.genre_id ";

// A playlist's cover is its own, else its first track's.
constexpr const char *kPlaylistColumns =
    "SELECT p.id, p.name, COALESCE(p.cover, (SELECT t.cover FROM playlist_tracks pt JOIN tracks t "
    "ON t.id = "
    "pt.track_id WHERE pt.playlist_id = p.id ORDER BY pt.position LIMIT 1)), "
    "(SELECT COUNT(*) FROM playlist_tracks pt WHERE pt.playlist_id = p.id), p.owner_id, p.category "
    "FROM playlists p ";

// Indexes follow kTrackColumns; a column inserted in the middle there would shift every later
// field here.
TrackRecord readTrack(const Statement &row)
{
    return {row.integer(0),      row.text(1), row.optionalText(2),
            row.optionalText(3), row.real(4), row.optionalText(5)};
}

PlaylistRecord readPlaylist(const Statement &row)
{
    // Column 4, the owner, starts out as none and is filled in below only when it is not NULL;
    // otherwise a service collection would carry an owner id.
    PlaylistRecord record{row.integer(0), row.text(1),  row.optionalText(2),
                          row.integer(3), std::nullopt, row.optionalText(5)};
    if (!row.isNull(4))
        record.ownerId = row.integer(4);
    return record;
}

// Taking an rvalue lets callers pass the result of db.query straight in. The rows are all copied
// out before returning, so no statement has to outlive the callback that owns the connection.
std::vector<TrackRecord> readTracks(Statement &&statement)
{
    std::vector<TrackRecord> out;
    while (statement.step())
        out.push_back(readTrack(statement));
    return out;
}

std::vector<PlaylistRecord> readPlaylists(Statement &&statement)
{
    std::vector<PlaylistRecord> out;
    while (statement.step())
        out.push_back(readPlaylist(statement));
    return out;
}

// Checks that the playlist exists and belongs to the user, inside the caller's transaction.
EditResult ownership(Connection &db, std::int64_t userId, std::int64_t playlistId)
{
    // An unknown id is told apart from a foreign playlist. A NULL owner also gives NotOwner, which
    // keeps service collections out of reach of every user's edits.
    auto row = db.query("SELECT owner_id FROM playlists WHERE id = ?", playlistId);
    if (!row.step())
        return EditResult::NoPlaylist;
    if (row.isNull(0) || row.integer(0) != userId)
        return EditResult::NotOwner;
    return EditResult::Done;
}

bool trackKnown(Connection &db, std::int64_t trackId)
{
    // Only the existence of a row matters, so a constant is selected and no column is read.
    auto row = db.query("SELECT 1 FROM tracks WHERE id = ?", trackId);
    return row.step();
}

} // namespace

CatalogueStore::CatalogueStore(Database &database, std::filesystem::path tracksDir)
    : m_database(database)
    , m_tracksDir(std::move(tracksDir))
{
}

std::vector<PlaylistRecord> CatalogueStore::ownPlaylists(std::int64_t userId)
{
    // Sorting by descending id puts the playlists with the highest ids first; p.position plays no
    // part in this list.
    return m_database.read([&](Connection &db) {
        return readPlaylists(db.query(
            std::string(kPlaylistColumns) + "WHERE p.owner_id = ? ORDER BY p.id DESC", userId));
    });
}

std::vector<PlaylistRecord> CatalogueStore::collections()
{
    // The EXISTS test hides collections that hold no tracks. p.id settles equal positions, so the
    // order stays stable between calls.
    return m_database.read([&](Connection &db) {
        return readPlaylists(db.query(
            std::string(kPlaylistColumns)
            + "WHERE p.owner_id IS NULL AND EXISTS (SELECT 1 FROM playlist_tracks pt WHERE "
              "pt.playlist_id = p.id) ORDER BY p.position, p.id"));
    });
}

std::vector<GenreRecord> CatalogueStore::genres()
{
    return m_database.read([&](Connection &db) {
        std::vector<GenreRecord> out;
        // The inner join drops genres without tracks, so the count in column 3 is at least 1.
        auto row = db.query(
            "SELECT g.id, g.name, g.slug, COUNT(t.id), g.cover FROM genres g "
            "JOIN tracks t ON t.genre_id = g.id GROUP BY g.id ORDER BY g.position, g.id");
        while (row.step())
            out.push_back(
                {row.integer(0), row.text(1), row.text(2), row.integer(3), row.optionalText(4)});
        return out;
    });
}

std::vector<TrackRecord> CatalogueStore::popular(std::size_t limit)
{
    // Plays are counted in a subquery, giving at most one joined row per track. An unplayed track
    // has no such row, and COALESCE turns its NULL into 0 so that it sorts after the played ones.
    return m_database.read([&](Connection &db) {
        // Most played first; unplayed tracks follow, newest first.
        return readTracks(db.query(
            std::string(kTrackColumns)
                + "LEFT JOIN (SELECT track_id, COUNT(*) AS n FROM plays GROUP BY track_id) c "
                  "ON c.track_id = t.id ORDER BY COALESCE(c.n, 0) DESC, t.position DESC, t.id DESC "
                  "LIMIT ?",
            static_cast<std::int64_t>(limit)));
    });
}

std::vector<TrackRecord> CatalogueStore::recent(std::int64_t userId, std::size_t limit)
{
    // Grouping by track leaves one entry per track, placed by its latest play. Plays of A, B, A
    // with ids 1, 2, 3 give A (3), then B (2). Ordering by play id also settles plays recorded in
    // the same second.
    return m_database.read([&](Connection &db) {
        return readTracks(
            db.query(std::string(kTrackColumns)
                         + "JOIN (SELECT track_id, MAX(id) AS last FROM plays WHERE user_id = ? "
                           "GROUP BY track_id) r ON r.track_id = t.id ORDER BY r.last DESC LIMIT ?",
                     userId, static_cast<std::int64_t>(limit)));
    });
}

std::optional<PlaylistRecord> CatalogueStore::playlist(std::int64_t playlistId)
{
    // The return type is spelled out because the lambda returns both nullopt and a record, from
    // which no single type could be deduced.
    return m_database.read([&](Connection &db) -> std::optional<PlaylistRecord> {
        auto row = db.query(std::string(kPlaylistColumns) + "WHERE p.id = ?", playlistId);
        if (!row.step())
            return std::nullopt;
        return readPlaylist(row);
    });
}

std::vector<TrackRecord> CatalogueStore::playlistTracks(std::int64_t playlistId)
{
    // The inner join with playlist_tracks both filters the tracks and supplies their order; gaps
    // in the positions do no harm, since they are only sorted on.
    return m_database.read([&](Connection &db) {
        return readTracks(
            db.query(std::string(kTrackColumns)
                         + "JOIN playlist_tracks pt ON pt.track_id = t.id WHERE pt.playlist_id = ? "
                           "ORDER BY pt.position",
                     playlistId));
    });
}

std::vector<TrackRecord> CatalogueStore::searchTracks(const std::string &foldedQuery,
                                                      std::size_t limit)
{
    // instr finds an empty string in every text, so without this check an empty query would return
    // tracks up to the limit.
    if (foldedQuery.empty())
        return {};
    // instr matches literally, so % and _ in a query have no wildcard meaning. It also compares
    // case-sensitively, which is why the query has to be folded in the same way as search_text.
    return m_database.read([&](Connection &db) {
        return readTracks(
            db.query(std::string(kTrackColumns)
                         + "WHERE instr(t.search_text, ?) > 0 ORDER BY t.position, t.id LIMIT ?",
                     foldedQuery, static_cast<std::int64_t>(limit)));
    });
}

std::vector<PlaylistRecord> CatalogueStore::searchPlaylists(std::int64_t userId,
                                                            const std::string &foldedQuery,
                                                            std::size_t limit)
{
    if (foldedQuery.empty())
        return {};
    // Searches the user's own playlists, even empty ones, and the non-empty service collections;
    // other users' playlists never match. "owner_id IS NULL" is 0 for owned rows and 1 for
    // collections, so the user's own come first.
    return m_database.read([&](Connection &db) {
        return readPlaylists(
            db.query(std::string(kPlaylistColumns)
                         + "WHERE (p.owner_id = ? OR (p.owner_id IS NULL AND EXISTS (SELECT 1 FROM "
                           "playlist_tracks pt WHERE pt.playlist_id = p.id))) "
                           "AND instr(p.search_name, ?) > 0 "
                           "ORDER BY p.owner_id IS NULL, p.position, p.id LIMIT ?",
                     userId, foldedQuery, static_cast<std::int64_t>(limit)));
    });
}

std::vector<TrackRecord> CatalogueStore::favorites(std::int64_t userId)
{
    // liked_seq grows with each like, so descending order shows the latest like first.
    return m_database.read([&](Connection &db) {
        return readTracks(db.query(std::string(kTrackColumns)
                                       + "JOIN favorites f ON f.track_id = t.id WHERE f.user_id = "
                                         "? ORDER BY f.liked_seq DESC",
                                   userId));
    });
}

std::optional<bool> CatalogueStore::toggleFavorite(std::int64_t userId, std::int64_t trackId)
{
    return m_database.write([&](Connection &db) -> std::optional<bool> {
        if (!trackKnown(db, trackId))
            return std::nullopt;
        // Deleting first doubles as the test for an existing like. changes() has to be read before
        // another statement runs, because it reports on the latest one.
        db.run("DELETE FROM favorites WHERE user_id = ? AND track_id = ?", userId, trackId);
        if (db.changes() > 0)
            return false;
        // The sequence is counted per user, and the first like gets 1. With likes 1, 2, 3,
        // unliking number 2 and liking it again gives it 4, which moves the track to the top of
        // the favourites.
        db.run("INSERT INTO favorites (user_id, track_id, liked_seq) VALUES (?, ?, "
               "(SELECT COALESCE(MAX(liked_seq), 0) + 1 FROM favorites WHERE user_id = ?))",
               userId, trackId, userId);
        return true;
    });
}

std::vector<TrackRecord> CatalogueStore::allTracks()
{
    return m_database.read([&](Connection &db) {
        return readTracks(db.query(std::string(kTrackColumns) + "ORDER BY t.position, t.id"));
    });
}

bool CatalogueStore::trackExists(std::int64_t trackId)
{
    return m_database.read([&](Connection &db) { return trackKnown(db, trackId); });
}

std::optional<TrackMedia> CatalogueStore::media(std::int64_t trackId)
{
    return m_database.read([&](Connection &db) -> std::optional<TrackMedia> {
        auto row = db.query("SELECT origin, file_path, mime FROM tracks WHERE id = ?", trackId);
        if (!row.step())
            return std::nullopt;
        // Generated files are named relative to the library; imported ones are absolute.
        std::filesystem::path file = row.text(0) == "generated"
                                         ? m_tracksDir / row.text(1)
                                         : std::filesystem::path(row.text(1));
        return TrackMedia{std::move(file), row.text(2)};
    });
}

std::optional<TrackTiming> CatalogueStore::timing(std::int64_t trackId)
{
    // Only the tempo is read as optional, so a track without a known bpm still yields its other
    // timing values.
    return m_database.read([&](Connection &db) -> std::optional<TrackTiming> {
        auto row = db.query(
            "SELECT duration, bpm, first_beat, loudness_db FROM tracks WHERE id = ?", trackId);
        if (!row.step())
            return std::nullopt;
        return TrackTiming{row.real(0), row.optionalReal(1), row.real(2), row.real(3)};
    });
}

void CatalogueStore::recordPlay(std::int64_t userId, std::int64_t trackId, std::int64_t now)
{
    m_database.write([&](Connection &db) {
        // Only the user's latest stored play is compared, so A, B, A within a minute counts three
        // times. A skipped repeat does not renew the stored time: plays of one track at 0, 50 and
        // 70 seconds store those at 0 and 70.
        auto last = db.query(
            "SELECT track_id, played_at FROM plays WHERE user_id = ? ORDER BY id DESC LIMIT 1",
            userId);
        if (last.step() && last.integer(0) == trackId && now - last.integer(1) < 60)
            return;
        db.run("INSERT INTO plays (user_id, track_id, played_at) VALUES (?, ?, ?)", userId, trackId,
               now);
    });
}

EditResult CatalogueStore::createPlaylist(std::int64_t userId, const std::string &name,
                                          const std::vector<std::int64_t> &trackIds,
                                          std::int64_t now, std::int64_t &newId)
{
    // All ids are checked before the first insert, so a NoTrack result leaves no half-made
    // playlist behind and newId unchanged.
    return m_database.write([&](Connection &db) {
        std::vector<std::int64_t> unique;
        std::set<std::int64_t> seen;
        for (const std::int64_t id : trackIds) {
            if (!trackKnown(db, id))
                return EditResult::NoTrack;
            // insert reports whether the id was new, so the first occurrence keeps its place: 7,
            // 3, 7 becomes 7, 3.
            if (seen.insert(id).second)
                unique.push_back(id);
        }
        // The folded name is stored beside the shown one because searchPlaylists looks only at
        // search_name.
        db.run(
            "INSERT INTO playlists (owner_id, name, created_at, search_name) VALUES (?, ?, ?, ?)",
            userId, name, now, foldCase(name));
        // The id is fetched before the track rows go in, since a later insert can change what
        // lastInsertId returns.
        newId = db.lastInsertId();
        for (std::size_t i = 0; i < unique.size(); ++i)
            db.run("INSERT INTO playlist_tracks (playlist_id, track_id, position) VALUES (?, ?, ?)",
                   newId, unique[i], static_cast<std::int64_t>(i));
        return EditResult::Done;
    });
}

EditResult CatalogueStore::renamePlaylist(std::int64_t userId, std::int64_t playlistId,
                                          const std::string &name)
{
    return m_database.write([&](Connection &db) {
        if (const EditResult check = ownership(db, userId, playlistId); check != EditResult::Done)
            return check;
        // Both name columns change together; otherwise a search would go on matching the old name.
        db.run("UPDATE playlists SET name = ?, search_name = ? WHERE id = ?", name, foldCase(name),
               playlistId);
        return EditResult::Done;
    });
}

EditResult CatalogueStore::deletePlaylist(std::int64_t userId, std::int64_t playlistId)
{
    // Checking and deleting in one write callback leaves no gap in which the ownership answer
    // could go stale.
    return m_database.write([&](Connection &db) {
        if (const EditResult check = ownership(db, userId, playlistId); check != EditResult::Done)
            return check;
        db.run("DELETE FROM playlists WHERE id = ?", playlistId);
        return EditResult::Done;
    });
}

EditResult CatalogueStore::reorderPlaylist(std::int64_t userId, std::int64_t playlistId,
                                           const std::vector<std::int64_t> &trackIds)
{
    return m_database.write([&](Connection &db) {
        if (const EditResult check = ownership(db, userId, playlistId); check != EditResult::Done)
            return check;
        // The new order is accepted only if it holds exactly the current tracks. Comparing sorted
        // copies catches missing, foreign and repeated ids alike: for tracks 1, 2, 3, both 3, 1
        // and 1, 1, 2 give Mismatch.
        std::vector<std::int64_t> current;
        {
            // The inner scope ends the SELECT before the updates below write to the same table.
            auto row = db.query("SELECT track_id FROM playlist_tracks WHERE playlist_id = ?",
                                playlistId);
            while (row.step())
                current.push_back(row.integer(0));
        }
        std::vector<std::int64_t> wanted = trackIds;
        std::sort(current.begin(), current.end());
        std::sort(wanted.begin(), wanted.end());
        if (current != wanted)
            return EditResult::Mismatch;
        // Positions come from trackIds, which still has the caller's order; wanted was sorted for
        // the comparison. They are renumbered from 0 without gaps.
        for (std::size_t i = 0; i < trackIds.size(); ++i)
            db.run("UPDATE playlist_tracks SET position = ? WHERE playlist_id = ? AND track_id = ?",
                   static_cast<std::int64_t>(i), playlistId, trackIds[i]);
        return EditResult::Done;
    });
}

EditResult CatalogueStore::addTrack(std::int64_t userId, std::int64_t playlistId,
                                    std::int64_t trackId)
{
    return m_database.write([&](Connection &db) {
        if (const EditResult check = ownership(db, userId, playlistId); check != EditResult::Done)
            return check;
        if (!trackKnown(db, trackId))
            return EditResult::NoTrack;
        // The limit is tested before inserting: a playlist with 999 tracks takes one more, one
        // with 1000 answers Full.
        auto count = db.query("SELECT COUNT(*) FROM playlist_tracks WHERE playlist_id = ?",
                              playlistId);
        if (count.step() && count.integer(0) >= static_cast<std::int64_t>(kMaxPlaylistTracks))
            return EditResult::Full;
        // The new track goes after the highest position. An empty playlist gives -1 + 1 = 0, and
        // positions 0, 1, 3 give 4, so a gap left by a removal is not refilled. OR IGNORE turns a
        // uniqueness conflict into a no-op.
        db.run(
            "INSERT OR IGNORE INTO playlist_tracks (playlist_id, track_id, position) VALUES (?, ?, "
            "(SELECT COALESCE(MAX(position), -1) + 1 FROM playlist_tracks WHERE playlist_id = ?))",
            playlistId, trackId, playlistId);
        return EditResult::Done;
    });
}

EditResult CatalogueStore::removeTrack(std::int64_t userId, std::int64_t playlistId,
                                       std::int64_t trackId)
{
    return m_database.write([&](Connection &db) {
        if (const EditResult check = ownership(db, userId, playlistId); check != EditResult::Done)
            return check;
        db.run("DELETE FROM playlist_tracks WHERE playlist_id = ? AND track_id = ?", playlistId,
               trackId);
        // The number of deleted rows tells whether the track was in the playlist, so no lookup is
        // needed beforehand. The remaining positions are not closed up.
        return db.changes() > 0 ? EditResult::Done : EditResult::NoTrack;
    });
}

std::int64_t CatalogueStore::playlistCount(std::int64_t userId)
{
    return m_database.read([&](Connection &db) {
        auto row = db.query("SELECT COUNT(*) FROM playlists WHERE owner_id = ?", userId);
        // COUNT returns a row even for a user without playlists; the 0 is only a fallback.
        return row.step() ? row.integer(0) : 0;
    });
}

} // namespace orvanta::demo

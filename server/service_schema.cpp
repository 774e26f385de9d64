/*
 * Lays out the relational tables behind accounts, sessions, the music catalogue, playlists,
 * favourites and play history, all through one batch of SQL on the connection it is given. Users
 * and tracks are the two hubs: the linking tables refer to them by id, and most of those links
 * cascade on delete.
 */
#include "service_schema.h"

#include "database.h"

namespace orvanta::demo {

// Can be run on a database that already has the tables, as each statement is skipped when its
// object exists. For the same reason a column added here doesn't reach an existing table; that
// takes a separate ALTER TABLE.
void createSchema(Connection &connection)
{
    // Deleting a genre keeps its tracks and clears their genre_id, while deleting a user or track
    // takes its dependent rows along. The pair keys allow a track once per playlist and once per
    // user's favourites, whereas plays has its own id, so repeated plays add rows. UNIQUE slug
    // still admits many playlists with a NULL slug.
    connection.exec(R"sql(
CREATE TABLE IF NOT EXISTS meta (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS users (
    id INTEGER PRIMARY KEY,
    email TEXT NOT NULL UNIQUE,
    password_hash TEXT NOT NULL,
    totp_secret TEXT,
    totp_last_step INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS sessions (
    token_hash TEXT PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    device_id TEXT,
    device_name TEXT,
    created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL,
    revoked_at INTEGER
);
CREATE INDEX IF NOT EXISTS sessions_user ON sessions(user_id);
CREATE TABLE IF NOT EXISTS genres (
    id INTEGER PRIMARY KEY,
    slug TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    cover TEXT,
    position INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS tracks (
    id INTEGER PRIMARY KEY,
    origin TEXT NOT NULL CHECK (origin IN ('generated', 'imported')),
    source_key TEXT NOT NULL UNIQUE,
    title TEXT NOT NULL,
    artist TEXT,
    genre_id INTEGER REFERENCES genres(id) ON DELETE SET NULL,
    duration REAL NOT NULL,
    bpm REAL,
    first_beat REAL NOT NULL DEFAULT 0,
    loudness_db REAL NOT NULL,
    file_path TEXT NOT NULL,
    file_size INTEGER NOT NULL,
    file_mtime INTEGER NOT NULL DEFAULT 0,
    mime TEXT NOT NULL,
    cover TEXT,
    search_text TEXT NOT NULL,
    position INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS tracks_genre ON tracks(genre_id);
CREATE TABLE IF NOT EXISTS playlists (
    id INTEGER PRIMARY KEY,
    owner_id INTEGER REFERENCES users(id) ON DELETE CASCADE,
    slug TEXT UNIQUE,
    name TEXT NOT NULL,
    category TEXT,
    cover TEXT,
    position INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL,
    search_name TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS playlists_owner ON playlists(owner_id);
CREATE TABLE IF NOT EXISTS playlist_tracks (
    playlist_id INTEGER NOT NULL REFERENCES playlists(id) ON DELETE CASCADE,
    track_id INTEGER NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    PRIMARY KEY (playlist_id, track_id)
);
CREATE TABLE IF NOT EXISTS favorites (
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    track_id INTEGER NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
    liked_seq INTEGER NOT NULL,
    PRIMARY KEY (user_id, track_id)
);
CREATE TABLE IF NOT EXISTS plays (
    id INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    track_id INTEGER NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
    played_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS plays_user ON plays(user_id, id);
CREATE INDEX IF NOT EXISTS plays_track ON plays(track_id);
)sql");
}

} // namespace orvanta::demo

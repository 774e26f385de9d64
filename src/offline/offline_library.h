#pragma once

#include "api/records.h"
#include "audio/sources/byte_range_source.h"
#include "offline/offline_records.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>
#include <memory>
#include <optional>

namespace orvanta {

// The offline library: stored tracks with their owners, playlists saved as a whole, download
// progress, and the stored files the player reads. One process-wide object reached through
// static calls.
//
// Threads: everything runs on the user-interface thread, except has(), downloaded(), fileFor(),
// sizeOf() and readRangeStream(), which the audio engine's decoder threads call; they read the
// latest published snapshot of the index and never touch the QObject.
//
// The three maps are immutable snapshots: every change builds a modified copy and publishes it
// (with its change signal) with no wait in between, so concurrent operations never lose each
// other's changes. Failures are reported by returning no or nothing, never by throwing.
class OfflineLibrary : public QObject
{
    Q_OBJECT
    // For the screens: the maps as lists and a map of plain values.
    Q_PROPERTY(QVariantList downloaded READ downloadedList NOTIFY downloadedChanged)
    Q_PROPERTY(int downloadedCount READ downloadedCount NOTIFY downloadedChanged)
    Q_PROPERTY(QVariantList savedPlaylists READ savedPlaylistList NOTIFY savedPlaylistsChanged)
    Q_PROPERTY(QVariantMap progress READ progressMap NOTIFY progressChanged)

public:
    // Created on first use; call it first on the user-interface thread (init does).
    static OfflineLibrary &instance();

    // Published snapshots. downloaded() may be called from any thread.
    static std::shared_ptr<const OfflineTrackMap> downloaded();
    static std::shared_ptr<const OfflinePlaylistMap> savedPlaylists();
    static std::shared_ptr<const ProgressMap> progress();

    // Creates the offline directory under the application-support directory and loads the
    // index. Throws when the directory cannot be created.
    static QCoro::Task<void> init();
    // The offline directory, empty before init.
    static QString offlineDir();

    // Constant-time look-ups in the published maps. has() may be called from any thread.
    static bool has(const QString &trackId);
    static bool hasPlaylist(const QString &playlistId);
    // The records of `trackIds` stored now, in that order; ids not stored are skipped.
    static QList<OfflineTrack> lookUp(const QStringList &trackIds);
    // Tracks of a saved playlist that are stored; 0 when the playlist is not saved.
    static int savedCount(const QString &playlistId);
    // Sum of the recorded sizes of a saved playlist's stored tracks.
    static qint64 playlistBytes(const QString &playlistId);
    // Sum of the current on-disk lengths of all stored files; unreadable files count 0.
    static QCoro::Task<qint64> totalBytes();

    // Stores one track from the service's stream; with `forPlaylist` the playlist becomes its
    // owner, else "~single". A track already stored only gains the owner. Yes when the track
    // is stored and owned by the caller's owner at the end. A second call for a track whose
    // download is running waits for that one to end and then goes on as a new call.
    static QCoro::Task<bool> download(Track track,
                                      std::optional<QString> forPlaylist = std::nullopt);

    static QCoro::Task<void> rememberPlaylist(QString id, QString name,
                                              std::optional<QString> coverUrl,
                                              QStringList trackIds);
    // Removes one owner (the file stays while others remain), or the whole stored track when
    // no owner is given or the last owner goes.
    static QCoro::Task<void> remove(QString trackId, std::optional<QString> owner = std::nullopt);
    // Removes a saved playlist and its claim on its tracks.
    static QCoro::Task<void> removePlaylist(QString playlistId);
    // Takes one track out of a saved playlist: the playlist no longer lists it and gives up its
    // claim on it (the file stays while other owners remain).
    static QCoro::Task<void> removeFromPlaylist(QString playlistId, QString trackId);
    // Stops the running downloads (none of them writes a record afterwards), then deletes every
    // file in the offline directory (subdirectories stay) and empties both maps. No when the
    // directory could not be listed; then nothing else is changed.
    static QCoro::Task<bool> clearAll();
    // Sign-out: the next user starts with an empty library.
    static QCoro::Task<void> onLogout();

    // Adds an owner to a stored track and saves; nothing when the track is not stored or
    // already has that owner.
    static QCoro::Task<void> addOwner(QString trackId, QString owner);
    // Restores both maps from the preference store; an unreadable key gives an empty map.
    static QCoro::Task<void> loadIndex();
    // Writes both maps to the preference store in one atomic write. No when the write failed;
    // the maps in memory are unchanged either way.
    static QCoro::Task<bool> saveIndex();

    // The stored file of a track: nothing when it is not in the index or its file is missing.
    // Any thread.
    static std::optional<QString> fileFor(const QString &trackId);
    // Current length of the stored file, 0 when fileFor gives nothing. Reads metadata only.
    // Any thread.
    static qint64 sizeOf(const QString &trackId);
    // Bytes [start, end) of the stored file, read on demand at most 256 KiB per step. The file
    // is looked up and opened at the first read, and closed at the end of the range, on a read
    // error and when the stream is destroyed. Any thread (the consumer's).
    static std::unique_ptr<audio::ChunkStream> readRangeStream(QString trackId, qint64 start,
                                                               qint64 end);

    // The stored file's name for a track id: the id itself when it is made of lower-case ASCII
    // letters, digits, "_" and "-"; otherwise every other byte of its UTF-8 form is written as
    // %XX (so no separator, dot, colon or NUL reaches the file system, and ids that differ only
    // in case never share a file). Reserved device names and very long ids are mapped too.
    static QString storedFileName(const QString &trackId);

    // How long a download waits for the response to begin (30 s), and how long its body may
    // stay silent before it is asked again from the byte where it stopped.
    static std::chrono::milliseconds responseTimeLimit();
    static void setResponseTimeLimit(std::chrono::milliseconds limit);

    QVariantList downloadedList() const;
    int downloadedCount() const;
    QVariantList savedPlaylistList() const;
    QVariantMap progressMap() const;

Q_SIGNALS:
    // Each publication of a new map.
    void downloadedChanged();
    void savedPlaylistsChanged();
    // A running download's entry moves by whole percents, not with every chunk.
    void progressChanged();
    // A download call for this track ended (whatever the outcome).
    void downloadEnded(const QString &trackId);
    // clearAll (sign-out among others) stops every running download.
    void downloadsCancelled();

private:
    OfflineLibrary() = default;

    void publishDownloaded(std::shared_ptr<const OfflineTrackMap> map);
    void publishSavedPlaylists(std::shared_ptr<const OfflinePlaylistMap> map);
    void publishProgress(std::shared_ptr<const ProgressMap> map);
    void setProgress(const QString &trackId, double fraction);
    void clearProgress(const QString &trackId);
    // Whether a stored record's file may be used or deleted: an existing file directly inside
    // the offline directory.
    static bool isOwnFile(const QString &path, const QString &canonicalDir);

    class ActiveDownload;
    QString m_dir;
    QSet<QString> m_active; // track ids with a running download
    // Counts clearAll calls: a download begun before the latest one writes nothing more.
    quint64 m_clearCount = 0;
};

} // namespace orvanta

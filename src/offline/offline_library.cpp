/*
 * Keeps track of downloaded tracks, saved playlists and download progress; the first two are
 * stored as JSON in the preferences file, the audio in one directory. Each of the three is an
 * immutable map behind an atomic pointer: a change copies the current map, edits the copy,
 * publishes it and signals, so readers on other threads hold a consistent snapshot without a lock.
 * Copying and publishing are two steps, so changes must come from one thread with no await between
 * them. init() sets the directory and loads the index, and has to come before other work on the
 * library.
 */
#include "offline/offline_library.h"

#include "core/fs_path.h"
#include "core/wakeup.h"
#include "offline/offline_log.h"
#include "offline/offline_source.h"
#include "store/app_paths.h"
#include "store/preferences.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace orvanta {

namespace {

using Json = nlohmann::ordered_json;

// The published maps. Held outside the QObject so that decoder threads reading the index never
// touch it; std::atomic<std::shared_ptr> makes the swap of a snapshot safe to read anywhere.
struct Snapshots
{
    // The maps start empty rather than null, so readers can use what they load without a check,
    // even before the index is read.
    std::atomic<std::shared_ptr<const OfflineTrackMap>> downloaded{
        std::make_shared<const OfflineTrackMap>()};
    std::atomic<std::shared_ptr<const OfflinePlaylistMap>> playlists{
        std::make_shared<const OfflinePlaylistMap>()};
    std::atomic<std::shared_ptr<const ProgressMap>> progress{std::make_shared<const ProgressMap>()};
    std::atomic<qint64> responseLimitMs{30'000};
};

// A function-local static is built on first use, in a thread-safe way, so the first caller may be
// on any thread.
Snapshots &snapshots()
{
    static Snapshots state;
    return state;
}

// All or nothing: text that does not parse, empty text included, and a single record that
// fromJson() refuses both give an empty map, never a partial one. The last argument of parse()
// turns its exceptions off, so broken text comes back as a discarded value; only the conversion of
// records needs the try block.
template<typename Record>
std::shared_ptr<const OrderedMap<Record>> readMap(const QString &text, const char *what)
{
    auto map = std::make_shared<OrderedMap<Record>>();
    const QByteArray bytes = text.toUtf8();
    const auto object = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (object.is_discarded() || !object.is_object()) {
        qCWarning(lcOffline) << "the stored" << what << "is not a JSON object; starting empty";
        return std::make_shared<const OrderedMap<Record>>();
    }
    try {
        for (const auto &[key, value] : object.items())
            map->insert(QString::fromStdString(key), Record::fromJson(value));
    } catch (const std::exception &error) {
        qCWarning(lcOffline) << "the stored" << what << "holds an unreadable record ("
                             << error.what() << "); starting empty";
        return std::make_shared<const OrderedMap<Record>>();
    }
    return map;
}

template<typename Record>
std::string encodeMap(const OrderedMap<Record> &map)
{
    Json object = Json::object();
    for (const auto &[key, record] : map)
        object[key.toStdString()] = record.toJson();
    // Compact output on one line. The replace handler puts a substitute character for invalid
    // UTF-8, where the default would throw and stop the save.
    return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Matches whole names without regard to case: "com1" is reserved, "com10" and "console" are not.
bool isReservedDeviceName(const QString &name)
{
    static const QStringList fixed{QStringLiteral("CON"), QStringLiteral("PRN"),
                                   QStringLiteral("AUX"), QStringLiteral("NUL")};
    const QString upper = name.toUpper();
    if (fixed.contains(upper))
        return true;
    return upper.size() == 4
           && (upper.startsWith(QLatin1String("COM")) || upper.startsWith(QLatin1String("LPT")))
           && upper.at(3).isDigit();
}

} // namespace

OfflineLibrary &OfflineLibrary::instance()
{
    // Never deleted, so code that runs while the process shuts down can still reach it.
    static auto *library = new OfflineLibrary; // lives for the whole process
    return *library;
}

std::shared_ptr<const OfflineTrackMap> OfflineLibrary::downloaded()
{
    return snapshots().downloaded.load();
}

std::shared_ptr<const OfflinePlaylistMap> OfflineLibrary::savedPlaylists()
{
    return snapshots().playlists.load();
}

std::shared_ptr<const ProgressMap> OfflineLibrary::progress()
{
    return snapshots().progress.load();
}

// The map is stored before the signal, so a slot that calls downloaded() gets the new one. Readers
// still holding the earlier map keep it alive until they let go. The other two publish functions
// work alike.
void OfflineLibrary::publishDownloaded(std::shared_ptr<const OfflineTrackMap> map)
{
    snapshots().downloaded.store(std::move(map));
    Q_EMIT downloadedChanged();
}

void OfflineLibrary::publishSavedPlaylists(std::shared_ptr<const OfflinePlaylistMap> map)
{
    snapshots().playlists.store(std::move(map));
    Q_EMIT savedPlaylistsChanged();
}

void OfflineLibrary::publishProgress(std::shared_ptr<const ProgressMap> map)
{
    snapshots().progress.store(std::move(map));
    Q_EMIT progressChanged();
}

// A track not yet in the map is published at once. After 0.4251 is shown, 0.4299 is skipped, as
// both are 42 percent, and 0.431 is published. The comparison is with the last published value, so
// small steps cannot add up unnoticed.
void OfflineLibrary::setProgress(const QString &trackId, double fraction)
{
    // Every publication re-evaluates each view bound to the map: a track's value is published
    // only when it reaches another whole percent, so a download publishes at most about a
    // hundred maps whatever its size or the speed of the link.
    const auto current = progress();
    const double *shown = current->find(trackId);
    if (shown && std::floor(*shown * 100.0) == std::floor(fraction * 100.0))
        return;
    auto next = std::make_shared<ProgressMap>(*current);
    next->insert(trackId, fraction);
    publishProgress(std::move(next));
}

// An unknown track publishes nothing, which spares the bound views a needless update.
void OfflineLibrary::clearProgress(const QString &trackId)
{
    const auto current = progress();
    if (!current->contains(trackId))
        return;
    auto next = std::make_shared<ProgressMap>(*current);
    next->remove(trackId);
    publishProgress(std::move(next));
}

// Throws when the directory cannot be had; the exception reaches whoever awaits the task. A
// directory that exists already counts as success for mkpath().
QCoro::Task<void> OfflineLibrary::init()
{
    auto &self = instance();
    const QString support = AppPaths::appSupportDir();
    if (support.isEmpty())
        throw std::runtime_error("no application-support directory");
    const QString dir = support + QStringLiteral("/offline");
    if (!QDir().mkpath(dir))
        throw std::runtime_error("cannot create the offline directory");
    // Must precede loadIndex(), which tests each record's file against this directory and would
    // drop every track if it were not set.
    self.m_dir = dir;
    co_await loadIndex();
}

QString OfflineLibrary::offlineDir()
{
    return instance().m_dir;
}

// True only for an existing file directly inside the directory: one in a subfolder has another
// parent and is refused. Comparing canonical paths resolves "..", and symbolic links in the
// folders, so two spellings of one folder match. The empty check matters because canonicalPath()
// gives an empty string for a folder that does not exist, and two of those would compare equal.
bool OfflineLibrary::isOwnFile(const QString &path, const QString &canonicalDir)
{
    const QFileInfo info(path);
    if (canonicalDir.isEmpty() || !info.isFile())
        return false;
    return QDir(info.absolutePath()).canonicalPath() == canonicalDir;
}

QCoro::Task<void> OfflineLibrary::loadIndex()
{
    auto &self = instance();
    const QVariant indexText = Preferences::value(PrefKey::offlineIndex);
    if (!indexText.isValid()) {
        // First start: nothing stored, and a playlists text without an index is ignored.
        self.publishDownloaded(std::make_shared<const OfflineTrackMap>());
        self.publishSavedPlaylists(std::make_shared<const OfflinePlaylistMap>());
        co_return;
    }

    const auto read = readMap<OfflineTrack>(indexText.toString(), "offline index");
    // Records whose file is gone (or lies outside the offline directory) are dropped; the
    // stored text loses them at the next save.
    auto kept = std::make_shared<OfflineTrackMap>();
    // Worked out once for the whole loop, since resolving it touches the disk.
    const QString canonicalDir = QDir(self.m_dir).canonicalPath();
    for (const auto &[id, record] : *read) {
        if (isOwnFile(record.path, canonicalDir))
            kept->insert(id, record);
        else
            qCInfo(lcOffline) << "dropping a stored track without its file:" << id;
    }
    self.publishDownloaded(std::move(kept));

    const QVariant playlistsText = Preferences::value(PrefKey::offlinePlaylists);
    self.publishSavedPlaylists(
        playlistsText.isValid()
            ? readMap<OfflinePlaylist>(playlistsText.toString(), "list of saved playlists")
            : std::make_shared<const OfflinePlaylistMap>());
}

// Both texts are made from the maps as they stand now, so callers publish first and save
// afterwards. False tells of a failed write; the published maps stay as they are.
QCoro::Task<bool> OfflineLibrary::saveIndex()
{
    const QString index = QString::fromStdString(encodeMap(*downloaded()));
    const QString playlists = QString::fromStdString(encodeMap(*savedPlaylists()));
    // The application's preference file, written through an object of our own so that both keys
    // land in one atomic file replacement and a failed write is seen (objects on the same file
    // share their state within the process).
    QSettings store(AppPaths::preferencesFile(), QSettings::IniFormat);
    store.setValue(QLatin1String(PrefKey::offlineIndex), index);
    store.setValue(QLatin1String(PrefKey::offlinePlaylists), playlists);
    // setValue() only changes memory; sync() does the writing, and status() means something for
    // the file only after it.
    store.sync();
    const bool saved = store.status() == QSettings::NoError;
    if (!saved)
        qCWarning(lcOffline) << "the offline index could not be saved";
    co_return saved;
}

// Owners work as a reference count by name: the file stays while at least one is left. An unknown
// track or an owner already listed changes nothing and saves nothing. The arguments are taken by
// value because a coroutine can outlive the caller's variables.
QCoro::Task<void> OfflineLibrary::addOwner(QString trackId, QString owner)
{
    auto &self = instance();
    // Held in a variable because record points into this map.
    const auto current = downloaded();
    const auto *record = current->find(trackId);
    if (!record || record->owners.contains(owner))
        co_return;
    auto next = std::make_shared<OfflineTrackMap>(*current);
    next->insert(trackId, record->withOwners(record->owners + QStringList{owner}));
    self.publishDownloaded(std::move(next));
    co_await saveIndex();
}

// With owners p1 and p2, removing p1 keeps the file and leaves p2; removing p2 then deletes the
// file and the record. Without an owner the track goes at once, whoever still lists it. An unknown
// track is ignored.
QCoro::Task<void> OfflineLibrary::remove(QString trackId, std::optional<QString> owner)
{
    auto &self = instance();
    const auto current = downloaded();
    const auto *record = current->find(trackId);
    if (!record)
        co_return;
    auto next = std::make_shared<OfflineTrackMap>(*current);
    if (owner) {
        QStringList rest = record->owners;
        rest.removeAll(*owner);
        if (!rest.isEmpty()) {
            next->insert(trackId, record->withOwners(rest));
            self.publishDownloaded(std::move(next));
            co_await saveIndex();
            co_return;
        }
    }
    // Only files of the offline directory are ever deleted; failures are of no consequence.
    if (isOwnFile(record->path, QDir(self.m_dir).canonicalPath()))
        QFile::remove(record->path);
    next->remove(trackId);
    self.publishDownloaded(std::move(next));
    co_await saveIndex();
}

// Each track loses this playlist as an owner, so tracks that something else still owns keep their
// files. The playlist's own entry goes last: if the work stops halfway, the stored entry is still
// there to be removed again.
QCoro::Task<void> OfflineLibrary::removePlaylist(QString playlistId)
{
    auto &self = instance();
    const auto *playlist = savedPlaylists()->find(playlistId);
    if (!playlist)
        co_return;
    const QStringList trackIds = playlist->trackIds;
    for (const auto &trackId : trackIds)
        co_await remove(trackId, playlistId);

    // The map is loaded anew after the awaits, so a playlist saved in the meantime is not lost by
    // publishing an older copy.
    auto next = std::make_shared<OfflinePlaylistMap>(*savedPlaylists());
    next->remove(playlistId);
    self.publishSavedPlaylists(std::move(next));
    co_await saveIndex();
}

// The shortened playlist is published before remove() is called, so the save inside it stores both
// changes together. A downloaded track gives up this owner even if the playlist did not list it;
// when it is neither listed nor downloaded, nothing is written.
QCoro::Task<void> OfflineLibrary::removeFromPlaylist(QString playlistId, QString trackId)
{
    auto &self = instance();
    const auto current = savedPlaylists();
    const auto *playlist = current->find(playlistId);
    const bool listed = playlist && playlist->trackIds.contains(trackId);
    if (listed) {
        OfflinePlaylist shorter = *playlist;
        shorter.trackIds.removeAll(trackId);
        auto next = std::make_shared<OfflinePlaylistMap>(*current);
        next->insert(playlistId, std::move(shorter));
        self.publishSavedPlaylists(std::move(next));
    }
    if (has(trackId))
        co_await remove(trackId, playlistId); // saves both maps
    else if (listed)
        co_await saveIndex();
}

// Saving an id again replaces the whole entry, with a new time. Only the list is recorded here:
// the tracks need not be downloaded, and savedCount() tells how many are.
QCoro::Task<void> OfflineLibrary::rememberPlaylist(QString id, QString name,
                                                   std::optional<QString> coverUrl,
                                                   QStringList trackIds)
{
    auto &self = instance();
    OfflinePlaylist playlist;
    playlist.id = id;
    playlist.name = std::move(name);
    playlist.coverUrl = std::move(coverUrl);
    playlist.trackIds = std::move(trackIds);
    playlist.savedAt = QDateTime::currentDateTime();
    auto next = std::make_shared<OfflinePlaylistMap>(*savedPlaylists());
    next->insert(id, std::move(playlist));
    self.publishSavedPlaylists(std::move(next));
    co_await saveIndex();
}

// Cancels the downloads, waits until they have ended, deletes the files and then empties both
// maps. If the directory cannot be listed it returns false before touching the maps, so the index
// goes on describing the files that are there.
QCoro::Task<bool> OfflineLibrary::clearAll()
{
    auto &self = instance();
    // Downloads stop first: none may add its record to the emptied library, and a partial file
    // still open cannot be deleted on Windows.
    ++self.m_clearCount;
    Q_EMIT self.downloadsCancelled();
    // Tested again after each wakeup, because the end of one download may leave others active.
    while (!self.m_active.isEmpty()) {
        Wakeup ended;
        ended.wakeOn(&self, &OfflineLibrary::downloadEnded);
        co_await ended.next();
    }
    if (!self.m_dir.isEmpty() && QFileInfo(self.m_dir).isDir()) {
        std::error_code error;
        // The paths are gathered first and deleted after the walk, since removing entries during
        // it leaves open what the iterator still returns. Subdirectories are left alone.
        std::vector<std::filesystem::path> files;
        for (std::filesystem::directory_iterator it(toFsPath(self.m_dir), error), end;
             !error && it != end; it.increment(error)) {
            std::error_code kindError;
            if (!it->is_directory(kindError)) // stored tracks, partial files, anything else
                files.push_back(it->path());
        }
        if (error) {
            qCWarning(lcOffline) << "cannot list the offline directory:"
                                 << QString::fromStdString(error.message());
            co_return false;
        }
        for (const auto &file : files) {
            // A file that cannot be deleted does not stop the others, nor the emptying of the
            // maps.
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
        }
    }
    self.publishDownloaded(std::make_shared<const OfflineTrackMap>());
    self.publishSavedPlaylists(std::make_shared<const OfflinePlaylistMap>());
    co_await saveIndex();
    co_return true;
}

QCoro::Task<void> OfflineLibrary::onLogout()
{
    co_await clearAll();
}

bool OfflineLibrary::has(const QString &trackId)
{
    return downloaded()->contains(trackId);
}

bool OfflineLibrary::hasPlaylist(const QString &playlistId)
{
    return savedPlaylists()->contains(playlistId);
}

// Results follow the order asked for. Ids without a record are skipped, so the list may be shorter
// than the request and positions do not correspond; an id given twice appears twice.
QList<OfflineTrack> OfflineLibrary::lookUp(const QStringList &trackIds)
{
    const auto stored = downloaded();
    QList<OfflineTrack> out;
    for (const auto &id : trackIds) {
        if (const auto *track = stored->find(id))
            out.append(*track);
    }
    return out;
}

int OfflineLibrary::savedCount(const QString &playlistId)
{
    // The snapshot is kept in a variable so that the playlist pointer stays valid throughout.
    const auto playlists = savedPlaylists();
    const auto *playlist = playlists->find(playlistId);
    if (!playlist)
        return 0;
    const auto tracks = downloaded();
    return int(std::count_if(playlist->trackIds.begin(), playlist->trackIds.end(),
                             [&](const QString &id) { return tracks->contains(id); }));
}

// Adds up the sizes noted in the records without touching the disk, unlike totalBytes(), which
// measures the files. Tracks not downloaded add nothing, and an unknown playlist gives 0.
qint64 OfflineLibrary::playlistBytes(const QString &playlistId)
{
    const auto playlists = savedPlaylists();
    const auto *playlist = playlists->find(playlistId);
    if (!playlist)
        return 0;
    const auto tracks = downloaded();
    qint64 sum = 0;
    for (const auto &id : playlist->trackIds) {
        if (const auto *record = tracks->find(id))
            sum += record->bytes;
    }
    return sum;
}

// Files that have vanished since the index was loaded are left out, so this can be less than the
// records say.
QCoro::Task<qint64> OfflineLibrary::totalBytes()
{
    const auto tracks = downloaded();
    qint64 sum = 0;
    for (const auto &[id, record] : *tracks) {
        const QFileInfo info(record.path);
        if (info.isFile())
            sum += info.size();
    }
    co_return sum;
}

// The disk is asked each time, because a file can disappear while its record stays. has() looks at
// the record alone, so it can be true where this gives nothing.
std::optional<QString> OfflineLibrary::fileFor(const QString &trackId)
{
    const auto tracks = downloaded();
    const auto *record = tracks->find(trackId);
    if (!record || !QFileInfo(record->path).isFile())
        return std::nullopt;
    return record->path;
}

// 0 stands both for a track without a usable file and for an empty file.
qint64 OfflineLibrary::sizeOf(const QString &trackId)
{
    const auto file = fileFor(trackId);
    return file ? QFileInfo(*file).size() : 0;
}

std::unique_ptr<audio::ChunkStream> OfflineLibrary::readRangeStream(QString trackId, qint64 start,
                                                                    qint64 end)
{
    return std::make_unique<OfflineRangeStream>(std::move(trackId), start, end);
}

// Bytes outside a-z, 0-9, "_" and "-" become %XX: "A/b" gives "%41%2Fb.mp3". Capitals are encoded
// so that ids differing only in case do not share a file on systems that ignore case. A reserved
// name has its first letter encoded, so "con" gives "%63on.mp3". Names of existing files depend on
// this mapping, so changing it would give the same ids other names.
QString OfflineLibrary::storedFileName(const QString &trackId)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = trackId.toUtf8();
    QString name;
    name.reserve(utf8.size());
    for (const char byte : utf8) {
        const auto c = static_cast<unsigned char>(byte);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (plain) {
            name.append(QLatin1Char(char(c)));
        } else {
            name.append(QLatin1Char('%'));
            name.append(QLatin1Char(hex[c >> 4]));
            name.append(QLatin1Char(hex[c & 0xF]));
        }
    }
    // "%" alone and "%%..." never come out of the encoding above, so these stay distinct.
    if (name.isEmpty())
        name = QStringLiteral("%");
    else if (isReservedDeviceName(name)) // "con.mp3" is still a device on Windows
        name = QStringLiteral("%") + QLatin1Char(hex[name.at(0).toLatin1() >> 4])
               + QLatin1Char(hex[name.at(0).toLatin1() & 0xF]) + name.mid(1);
    // The limit applies to the encoded name: 41 bytes that need encoding already make 123
    // characters. The hash is taken over the original id and gives 64 digits, so the name with its
    // prefix and extension is 70 characters long.
    if (name.size() > 120)
        name = QStringLiteral("%%")
               + QString::fromLatin1(
                   QCryptographicHash::hash(utf8, QCryptographicHash::Sha256).toHex());
    return name + QStringLiteral(".mp3");
}

// Read from an atomic, so it can be called from any thread; 30 seconds until
// setResponseTimeLimit() is called.
std::chrono::milliseconds OfflineLibrary::responseTimeLimit()
{
    return std::chrono::milliseconds(snapshots().responseLimitMs.load());
}

void OfflineLibrary::setResponseTimeLimit(std::chrono::milliseconds limit)
{
    snapshots().responseLimitMs.store(limit.count());
}

QVariantList OfflineLibrary::downloadedList() const
{
    QVariantList list;
    for (const auto &[id, record] : *downloaded())
        list.append(QVariant::fromValue(record));
    return list;
}

int OfflineLibrary::downloadedCount() const
{
    return int(downloaded()->size());
}

QVariantList OfflineLibrary::savedPlaylistList() const
{
    QVariantList list;
    for (const auto &[id, record] : *savedPlaylists())
        list.append(QVariant::fromValue(record));
    return list;
}

QVariantMap OfflineLibrary::progressMap() const
{
    // A QVariantMap sorts by key, so the order of the progress map is not kept here.
    QVariantMap map;
    for (const auto &[id, fraction] : *progress())
        map.insert(id, fraction);
    return map;
}

} // namespace orvanta

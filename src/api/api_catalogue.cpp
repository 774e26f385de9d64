/*
 * Reads the catalogue: each method names a path, a time limit and a failure text, and leaves
 * sending, status rules and session checks to fetchCached or fetchUncached. The reader passed
 * along turns the JSON object into records. Search alone goes without a cache, so its failures
 * reach the caller directly.
 */
#include "api/api.h"

namespace orvanta {

using namespace std::chrono_literals;
using json_read::Presence;

// Each call is named before the co_await: GCC 12 destroys braced temporaries inside a co_await
// expression twice.

QCoro::Task<HomeData> Api::home()
{
    CachedCall call{QStringLiteral("/api/mobile/home"), 25s, QStringLiteral("home"),
                    QStringLiteral("Не удалось загрузить главную")};
    co_return co_await fetchCached(std::move(call), &HomeData::fromJson);
}

QCoro::Task<QList<Playlist>> Api::playlists()
{
    CachedCall call{QStringLiteral("/api/mobile/playlists"), 25s, QStringLiteral("playlists"),
                    QStringLiteral("Не удалось загрузить плейлисты")};
    // Runs on fresh and cached objects alike. If it throws on a fresh one, fetchCached leaves
    // before saving, and the earlier copy stays.
    co_return co_await fetchCached(std::move(call), [](const nlohmann::json &object) {
        return json_read::list<Playlist>(object, "playlists", Presence::Required);
    });
}

QCoro::Task<PlaylistDetail> Api::playlist(QString id, std::chrono::milliseconds timeLimit)
{
    // An id that segment refuses raises InvalidId when the task is awaited; neither the network
    // nor the cache is tried.
    CachedCall call{QStringLiteral("/api/mobile/playlists/") + segment(id), timeLimit,
                    QStringLiteral("playlist_") + id, QStringLiteral("Не удалось загрузить треки")};
    co_return co_await fetchCached(std::move(call), &PlaylistDetail::fromJson);
}

QCoro::Task<QList<Track>> Api::favorites()
{
    CachedCall call{QStringLiteral("/api/mobile/favorites"), 20s, QStringLiteral("favorites"),
                    QStringLiteral("Не удалось загрузить избранное")};
    co_return co_await fetchCached(std::move(call), [](const nlohmann::json &object) {
        return json_read::list<Track>(object, "tracks", Presence::Required);
    });
}

QString Api::encodeQuery(const QString &query)
{
    // Unreserved marks stay, the space is kept for a moment and then written as "+".
    QByteArray encoded = QUrl::toPercentEncoding(query, " ");
    // Cannot be confused with a typed plus, which is "%2B" by now: "a b+c" becomes "a+b%2Bc".
    encoded.replace(' ', '+');
    return QString::fromLatin1(encoded);
}

QCoro::Task<SearchResult> Api::search(QString query)
{
    co_return co_await fetchUncached(QStringLiteral("/api/mobile/search?q=") + encodeQuery(query),
                                     20s, QStringLiteral("Ошибка поиска"), &SearchResult::fromJson);
}

} // namespace orvanta

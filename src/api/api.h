#pragma once

#include "api/api_errors.h"
#include "api/http_client.h"
#include "api/records.h"
#include "api/transition_plan.h"
#include "store/offline.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>

namespace orvanta {

// Every request to the backend goes through here: the origin, the headers, the session token,
// status rules, time limits and the response-cache fallback of catalogue reads.
class Api
{
public:
    // The service origin: scheme, host and optional port, without a path.
    static void setOrigin(const QUrl &origin);
    static QString origin();
    // True when a request to this address may carry the session token.
    static bool isServiceUrl(const QUrl &url);
    static QUrl url(const QString &path);

    static QCoro::Task<void> loadToken();
    static QCoro::Task<void> saveToken(std::optional<QString> token);
    static std::optional<QString> token();
    static bool hasToken() { return token().has_value(); }
    // Grows at every sign-in and sign-out. An answer is used only while the session that asked
    // for it is still the current one: compare the value taken before the request.
    static quint64 sessionGeneration();

    // Headers for a request to `target`; the token goes only to the service origin.
    static HeaderList headers(const QUrl &target, bool withBody = false);
    static std::optional<QString> absolute(const QString &address);
    // An id as one percent-encoded path segment. Throws InvalidId for an id that is not one
    // (isSegment is false), before any request is built.
    static QString segment(const QString &id);
    // Not empty, not "." or "..", and no longer than maxIdLength (the service's ids are short;
    // a longer one is refused rather than sent and logged).
    static bool isSegment(const QString &id);
    static constexpr qsizetype maxIdLength = 256;
    // The stream of a catalogue track at the configured origin; empty for an id that cannot be
    // a path segment.
    static QString streamAddress(const QString &trackId);

    // Account. Sign-in and registration give nothing on success, else the text to show;
    // sign-in raises TwoFactorRequired when the service asks for a one-time code.
    static QCoro::Task<std::optional<QString>> login(QString email, QString password,
                                                     std::optional<QString> code = std::nullopt);
    static QCoro::Task<std::optional<QString>> registerAccount(QString email, QString password);
    // Ends the session: the token is forgotten at once (so nothing later sends it) and the
    // service is told to end it too, best effort, without waiting for its answer.
    static QCoro::Task<void> logout();
    static const QString noConnectionMessage;

    // Catalogue reads.
    static QCoro::Task<HomeData> home();
    static QCoro::Task<QList<Playlist>> playlists();
    static QCoro::Task<PlaylistDetail> playlist(
        QString id, std::chrono::milliseconds timeLimit = std::chrono::seconds(25));
    static QCoro::Task<SearchResult> search(QString query);
    static QCoro::Task<QList<Track>> favorites();
    // The query as a URL query component: UTF-8, unreserved kept, space as "+".
    static QString encodeQuery(const QString &query);

    // Editing calls; they never raise.
    static QCoro::Task<std::optional<QString>> createPlaylist(QString name, QStringList trackIds);
    static QCoro::Task<bool> renamePlaylist(QString id, QString name);
    static QCoro::Task<bool> deletePlaylist(QString id);
    static QCoro::Task<bool> reorderPlaylist(QString id, QStringList trackIds);
    static QCoro::Task<bool> removeTrackFromPlaylist(QString id, QString trackId);
    static QCoro::Task<bool> addTrackToPlaylist(QString id, QString trackId);
    // Now liked (yes/no), or nothing on failure.
    static QCoro::Task<std::optional<bool>> toggleFavorite(QString trackId);

    // The service's plan for blending `currentTrackId` into `nextTrackId`; never raises.
    static QCoro::Task<std::optional<TransitionPlan>> transition(QString currentTrackId,
                                                                 QString nextTrackId);

    // Generic editing request: yes for 2xx, no for any other status or error. Never raises.
    static QCoro::Task<bool> ok(QByteArray method, QString path,
                                std::optional<nlohmann::ordered_json> body = std::nullopt);

    // A GET request with the service headers and a total time limit.
    static QCoro::Task<HttpResponse> get(QString path, std::chrono::milliseconds timeLimit);
    // A request with the service headers and, when given, a JSON body.
    static QCoro::Task<HttpResponse> request(QByteArray method, QString path,
                                             std::optional<nlohmann::ordered_json> body,
                                             std::chrono::milliseconds timeLimit);

    struct CachedCall
    {
        QString path;
        std::chrono::milliseconds timeLimit;
        QString cacheName;
        QString message;
    };

    // Catalogue read with cache fallback. 401 raises SessionExpired; any other failure falls
    // back to the cached copy or raises ApiFailure(message). Errors of `read` reach the caller;
    // a fresh body is cached only after it was read successfully.
    // An answer that arrives after a sign-in or sign-out raises SessionChanged and is not cached.
    template<typename Reader>
    static auto fetchCached(CachedCall call, Reader read)
        -> QCoro::Task<decltype(read(std::declval<const nlohmann::json &>()))>
    {
        auto fetched = co_await fetchCachedJson(call);
        auto result = read(fetched.object);
        if (fetched.fresh)
            co_await Offline::saveJson(call.cacheName, fetched.body);
        co_return result;
    }

    // Read without cache. 401 raises SessionExpired, another status ApiFailure(message); network
    // errors and the time limit raise NetworkError.
    template<typename Reader>
    static auto fetchUncached(QString path, std::chrono::milliseconds timeLimit, QString message,
                              Reader read)
        -> QCoro::Task<decltype(read(std::declval<const nlohmann::json &>()))>
    {
        const auto object = co_await fetchUncachedJson(std::move(path), timeLimit,
                                                       std::move(message));
        co_return read(object);
    }

    // The body as a JSON object, or nothing when it is not valid UTF-8 JSON or not an object.
    static std::optional<nlohmann::json> parseObject(const QByteArray &body);

private:
    struct Fetched
    {
        nlohmann::json object;
        QByteArray body;
        bool fresh = false;
    };
    static QCoro::Task<Fetched> fetchCachedJson(CachedCall call);
    static QCoro::Task<nlohmann::json> fetchUncachedJson(QString path,
                                                         std::chrono::milliseconds timeLimit,
                                                         QString message);
};

} // namespace orvanta

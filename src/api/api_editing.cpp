/*
 * Changes playlists and favourites on the service. Edits to an existing playlist go through
 * playlistOk, which checks the id, builds the path and reduces the answer to yes or no.
 * createPlaylist and toggleFavorite call request themselves because they need a value from the
 * answer, and they return nothing when it is missing. Nothing here updates the response cache, so
 * a cached list can lag behind an edit.
 */
#include "api/api.h"

#include "api/api_log.h"

#include <QStringDecoder>

namespace orvanta {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

// An editing request on one playlist; an id that is not a path segment is refused unsent.
QCoro::Task<bool> playlistOk(QByteArray method, QString id, const char *tail,
                             std::optional<Json> body = std::nullopt)
{
    // Checked first because Api::segment throws for such an id, while callers here expect a plain
    // no.
    if (!Api::isSegment(id)) {
        qCWarning(lcApi).noquote() << method << "refused for the playlist id" << cutForLog(id);
        co_return false;
    }
    // The tail is appended unencoded, so it must be empty or begin with "/": id "7" with "/tracks"
    // ends in "playlists/7/tracks".
    const QString path = QStringLiteral("/api/mobile/playlists/") + Api::segment(id)
                         + QLatin1String(tail);
    co_return co_await Api::ok(std::move(method), path, std::move(body));
}

// The JSON library does not know Qt strings; a vector of UTF-8 std::string becomes a JSON array in
// the same order.
std::vector<std::string> toStd(const QStringList &ids)
{
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(ids.size()));
    for (const auto &id : ids)
        out.push_back(id.toStdString());
    return out;
}

// The body decoded by the charset its Content-Type names (UTF-8 when none is named).
std::optional<QByteArray> utf8Body(const HttpResponse &response)
{
    QByteArray charset = "utf-8";
    for (QByteArray part : response.contentType.split(';')) {
        part = part.trimmed();
        if (part.toLower().startsWith("charset="))
            charset = part.mid(8).trimmed().replace("\"", "");
    }
    QStringDecoder decoder(charset.constData());
    // The name comes from the service and may be one Qt has no decoder for.
    if (!decoder.isValid())
        return std::nullopt;
    const QString text = decoder.decode(response.body);
    // Malformed bytes do not stop the decoder, so the flag has to be asked for afterwards.
    if (decoder.hasError())
        return std::nullopt;
    return text.toUtf8();
}

} // namespace

QCoro::Task<std::optional<QString>> Api::createPlaylist(QString name, QStringList trackIds)
{
    Json body{{"name", name.trimmed().toStdString()}};
    // With no tracks the key is left out, not sent as an empty array.
    if (!trackIds.isEmpty())
        body["track_ids"] = toStd(trackIds);
    const auto response = co_await request("POST", QStringLiteral("/api/mobile/playlists"),
                                           std::move(body), 20s);
    if (!response.answered())
        co_return std::nullopt;
    if (response.status != 201) {
        HttpClient::logUnusable(response);
        co_return std::nullopt;
    }
    if (const auto object = parseObject(response.body)) {
        const auto id = object->find("id");
        if (id != object->end() && id->is_string())
            co_return QString::fromStdString(id->get<std::string>());
    }
    // The service has answered 201 by now, so the playlist may exist although the caller gets
    // nothing; trying again could make a second one.
    HttpClient::logUnusable(response, "no playlist id");
    co_return std::nullopt;
}

QCoro::Task<bool> Api::renamePlaylist(QString id, QString name)
{
    // Bodies are built before the co_await: GCC 12 mishandles braced temporaries inside it.
    Json body{{"name", name.trimmed().toStdString()}};
    co_return co_await playlistOk("PATCH", std::move(id), "", std::move(body));
}

QCoro::Task<bool> Api::deletePlaylist(QString id)
{
    co_return co_await playlistOk("DELETE", std::move(id), "");
}

QCoro::Task<bool> Api::reorderPlaylist(QString id, QStringList trackIds)
{
    // An empty list is sent as [], unlike in createPlaylist.
    Json body{{"track_ids", toStd(trackIds)}};
    co_return co_await playlistOk("PATCH", std::move(id), "/tracks", std::move(body));
}

QCoro::Task<bool> Api::removeTrackFromPlaylist(QString id, QString trackId)
{
    // The track id travels in the body of the DELETE, not in the path, so it needs no segment
    // check.
    Json body{{"track_id", trackId.toStdString()}};
    co_return co_await playlistOk("DELETE", std::move(id), "/tracks", std::move(body));
}

QCoro::Task<bool> Api::addTrackToPlaylist(QString id, QString trackId)
{
    Json body{{"track_id", trackId.toStdString()}};
    co_return co_await playlistOk("POST", std::move(id), "/tracks", std::move(body));
}

QCoro::Task<std::optional<bool>> Api::toggleFavorite(QString trackId)
{
    Json body{{"track_id", trackId.toStdString()}};
    const auto response = co_await request("POST", QStringLiteral("/api/mobile/favorites"),
                                           std::move(body), 15s);
    if (!response.answered())
        co_return std::nullopt;
    if (response.status != 200) {
        HttpClient::logUnusable(response);
        co_return std::nullopt;
    }
    // parseObject expects UTF-8, so the body is converted from its declared charset first.
    const auto decoded = utf8Body(response);
    if (const auto object = decoded ? parseObject(*decoded) : std::nullopt) {
        const auto liked = object->find("liked");
        if (liked != object->end() && liked->is_boolean())
            co_return liked->get<bool>();
    }
    HttpClient::logUnusable(response, "no \"liked\" flag");
    // Nothing is not the same as false: the new state is unknown, and the service may have
    // switched the mark already.
    co_return std::nullopt;
}

} // namespace orvanta

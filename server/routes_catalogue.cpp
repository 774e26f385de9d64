/*
 * Serves the signed-in user's home page, playlists, search and favourites as JSON. Each handler
 * resolves the user first, then validates whatever input its route takes, so a request refused by
 * those checks reaches no store edit. The helpers share one convention: on bad input they write
 * the error response themselves and return an empty or false result, after which the caller must
 * return at once. Edits report an EditResult, which a single function maps to a status code. Ids
 * travel as strings in JSON and are turned into integers here. The handlers keep the context by
 * reference, so it must outlive the server.
 */
#include "catalogue_json.h"
#include "service_context.h"
#include "text_util.h"

namespace orvanta::demo {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Both limits count UTF-8 bytes, not characters: 100 Cyrillic letters at two bytes each just fit
// into 200, and one more letter is refused.
constexpr std::size_t kMaxNameBytes = 200;
constexpr std::size_t kMaxQueryBytes = 200;

const char *const kNoPlaylist = "Плейлист не найден";
const char *const kNotOwner = "Это не ваш плейлист: изменять можно только свои";
const char *const kNoTrack = "Трек не найден";

// A playlist name from a body: a trimmed, non-empty, clean string of bounded size.
std::optional<std::string> nameFrom(const json &body, httplib::Response &response)
{
    // The type test has to come before the get below, because get<std::string>() throws on a
    // number, null or other non-string value.
    const auto found = body.find("name");
    if (found == body.end() || !found->is_string()) {
        http::sendError(response, 400, "Укажите название плейлиста");
        return std::nullopt;
    }
    // Trimming comes before both checks: a name made only of blanks counts as missing, and blanks
    // around a name do not use up its byte limit.
    std::string name = trimmed(found->get<std::string>());
    if (name.empty()) {
        http::sendError(response, 400, "Укажите название плейлиста");
        return std::nullopt;
    }
    if (name.size() > kMaxNameBytes || !isCleanUtf8(name)) {
        http::sendError(response, 400,
                        "Название слишком длинное или содержит недопустимые символы");
        return std::nullopt;
    }
    return name;
}

// A list of track ids: strings only (400 otherwise); an id that is not a catalogue
// id at all becomes 0, which no track has, so it is refused as unknown (404).
std::optional<std::vector<std::int64_t>> trackIdsFrom(const json &value,
                                                      httplib::Response &response)
{
    // The length is checked before the loop, which bounds the work for a huge array. An empty
    // array passes and yields an empty list.
    if (!value.is_array() || value.size() > CatalogueStore::kMaxPlaylistTracks) {
        http::sendError(response, 400, "Поле track_ids должно быть списком идентификаторов треков");
        return std::nullopt;
    }
    std::vector<std::int64_t> ids;
    for (const json &item : value) {
        if (!item.is_string()) {
            http::sendError(response, 400,
                            "Поле track_ids должно быть списком идентификаторов треков");
            return std::nullopt;
        }
        // Ids keep the order of the request, which reordering relies on, and a repeated id is
        // passed on as often as it was sent.
        ids.push_back(parseId(item.get<std::string>()).value_or(0));
    }
    return ids;
}

// The two failures differ: an empty result means that 400 is already sent, while 0 means a string
// was given that is no id. Callers must therefore test for presence, not for a nonzero value, so
// that 0 reaches the store and is answered as an unknown track.
std::optional<std::int64_t> trackIdFrom(const json &body, httplib::Response &response)
{
    const auto found = body.find("track_id");
    if (found == body.end() || !found->is_string()) {
        http::sendError(response, 400, "Укажите track_id");
        return std::nullopt;
    }
    return parseId(found->get<std::string>()).value_or(0);
}

// Answers the failed edits; true when the edit went through.
bool editDone(EditResult result, httplib::Response &response)
{
    // Done writes nothing, so the success reply is left to the caller. There is no default label,
    // which lets a compiler that warns about unhandled enumerators point here when EditResult
    // grows.
    switch (result) {
    case EditResult::Done: return true;
    case EditResult::NoPlaylist: http::sendError(response, 404, kNoPlaylist); return false;
    case EditResult::NotOwner: http::sendError(response, 403, kNotOwner); return false;
    case EditResult::NoTrack: http::sendError(response, 404, kNoTrack); return false;
    case EditResult::Mismatch:
        http::sendError(response, 400, "Порядок должен содержать ровно все треки плейлиста");
        return false;
    case EditResult::Full:
        http::sendError(response, 400, "В плейлисте уже максимум треков");
        return false;
    }
    return false;
}

// Reads the playlist from the store again instead of reusing what the caller knows, so after an
// edit the reply shows the stored state and order.
ordered_json playlistDetail(ServiceContext &context, std::int64_t playlistId, std::int64_t userId)
{
    const auto record = context.catalogue->playlist(playlistId);
    ordered_json out;
    // The record can be gone by now if another request deleted it in between. The member is then
    // JSON null rather than a dereferenced empty optional.
    out["playlist"] = record ? CatalogueJson::playlist(*record, userId) : ordered_json(nullptr);
    out["tracks"] = CatalogueJson::tracks(context.catalogue->playlistTracks(playlistId));
    return out;
}

} // namespace

// Registration only stores handlers and does not touch the catalogue. The handlers dereference
// context.catalogue without a check, so it must be set before the first request arrives.
void registerCatalogueRoutes(httplib::Server &server, ServiceContext &context)
{
    server.Get("/api/mobile/home", [&context](const httplib::Request &request,
                                              httplib::Response &response) {
        const auto user = context.requireUser(request, response);
        if (!user)
            return;
        ordered_json body;
        body["my_playlists"] = CatalogueJson::playlists(context.catalogue->ownPlaylists(*user),
                                                        *user);
        body["curated"] = CatalogueJson::playlists(context.catalogue->collections(), *user);
        // Starting from an explicit array makes an empty genre list come out as [], where a
        // default-constructed value would be null.
        ordered_json genres = ordered_json::array();
        for (const GenreRecord &genre : context.catalogue->genres())
            genres.push_back(CatalogueJson::genre(genre));
        body["genres"] = std::move(genres);
        body["popular"] = CatalogueJson::tracks(context.catalogue->popular());
        body["recent"] = CatalogueJson::tracks(context.catalogue->recent(*user));
        http::sendJson(response, 200, body);
    });

    server.Get("/api/mobile/playlists", [&context](const httplib::Request &request,
                                                   httplib::Response &response) {
        const auto user = context.requireUser(request, response);
        if (!user)
            return;
        // The user's own playlists come first and the collections follow in the same array,
        // whereas the home route sends the two groups as separate members.
        std::vector<PlaylistRecord> all = context.catalogue->ownPlaylists(*user);
        for (PlaylistRecord &collection : context.catalogue->collections())
            all.push_back(std::move(collection));
        // The nested braces build an object with one member: the JSON library reads a list of
        // pairs with string keys as an object, not as an array.
        http::sendJson(response, 200,
                       ordered_json{{"playlists", CatalogueJson::playlists(all, *user)}});
    });

    server.Post("/api/mobile/playlists", [&context](const httplib::Request &request,
                                                    httplib::Response &response) {
        const auto user = context.requireUser(request, response);
        if (!user)
            return;
        const auto body = http::requireObjectBody(request, response);
        if (!body)
            return;
        const auto name = nameFrom(*body, response);
        if (!name)
            return;
        std::vector<std::int64_t> trackIds;
        // The list is optional: a missing or null track_ids creates an empty playlist, while
        // another value that is not a list of strings is answered with 400.
        if (const auto found = body->find("track_ids"); found != body->end() && !found->is_null()) {
            auto ids = trackIdsFrom(*found, response);
            if (!ids)
                return;
            trackIds = std::move(*ids);
        }
        // The test is >= because the new playlist would come on top of the count: a user one below
        // the limit may still create one, a user at the limit may not. The cast keeps both sides
        // signed.
        if (context.catalogue->playlistCount(*user)
            >= static_cast<std::int64_t>(CatalogueStore::kMaxPlaylistsPerUser)) {
            http::sendError(response, 400, "Слишком много плейлистов: удалите ненужные");
            return;
        }
        // Filled in by createPlaylist through a reference, so it is meaningful only after editDone
        // has returned true.
        std::int64_t id = 0;
        if (!editDone(
                context.catalogue->createPlaylist(*user, *name, trackIds, http::nowSeconds(), id),
                response))
            return;
        // The reply is built from the stored record. If that cannot be read back, the creation
        // still stands, so the status stays 201 and the client gets at least the id, as a string.
        const auto record = context.catalogue->playlist(id);
        http::sendJson(response, 201,
                       record ? CatalogueJson::playlist(*record, *user)
                              : ordered_json{{"id", std::to_string(id)}});
    });

    // The group takes exactly one path segment and the whole path must match, so a path that goes
    // on with /tracks does not end up here.
    server.Get(R"(/api/mobile/playlists/([^/]+))",
               [&context](const httplib::Request &request, httplib::Response &response) {
                   const auto user = context.requireUser(request, response);
                   if (!user)
                       return;
                   // A malformed id and an unknown one end in the same 404; the store is asked
                   // only when parsing succeeded.
                   const auto id = parseId(request.matches[1].str());
                   const auto record = id ? context.catalogue->playlist(*id) : std::nullopt;
                   if (!record) {
                       http::sendError(response, 404, kNoPlaylist);
                       return;
                   }
                   // A playlist without an owner is readable by every signed-in user. With owner
                   // 7, user 7 gets the detail and user 9 gets 403.
                   if (record->ownerId && *record->ownerId != *user) {
                       http::sendError(response, 403, "Это чужой плейлист");
                       return;
                   }
                   http::sendJson(response, 200, playlistDetail(context, *id, *user));
               });

    server.Patch(R"(/api/mobile/playlists/([^/]+))", [&context](const httplib::Request &request,
                                                                httplib::Response &response) {
        const auto user = context.requireUser(request, response);
        if (!user)
            return;
        // The id is judged before the body, so a malformed id gives 404 even when the body is bad
        // too. Whether the playlist exists and belongs to the user is reported by renamePlaylist
        // through its EditResult.
        const auto id = parseId(request.matches[1].str());
        if (!id) {
            http::sendError(response, 404, kNoPlaylist);
            return;
        }
        const auto body = http::requireObjectBody(request, response);
        if (!body)
            return;
        const auto name = nameFrom(*body, response);
        if (!name)
            return;
        if (!editDone(context.catalogue->renamePlaylist(*user, *id, *name), response))
            return;
        const auto record = context.catalogue->playlist(*id);
        http::sendJson(response, 200,
                       record ? CatalogueJson::playlist(*record, *user) : ordered_json::object());
    });

    server.Delete(R"(/api/mobile/playlists/([^/]+))",
                  [&context](const httplib::Request &request, httplib::Response &response) {
                      const auto user = context.requireUser(request, response);
                      if (!user)
                          return;
                      const auto id = parseId(request.matches[1].str());
                      if (!id) {
                          http::sendError(response, 404, kNoPlaylist);
                          return;
                      }
                      // A 204 reply carries no body, so the status is set directly instead of
                      // through sendJson. On failure editDone has already written its own status
                      // and text, which must not be overwritten.
                      if (editDone(context.catalogue->deletePlaylist(*user, *id), response))
                          response.status = 204;
                  });

    // The three track edits share their checks: user, playlist id, JSON object body.
    const auto trackEdit = [&context](auto edit) {
        return [&context, edit](const httplib::Request &request, httplib::Response &response) {
            const auto user = context.requireUser(request, response);
            if (!user)
                return;
            const auto id = parseId(request.matches[1].str());
            if (!id) {
                http::sendError(response, 404, kNoPlaylist);
                return;
            }
            const auto body = http::requireObjectBody(request, response);
            if (!body)
                return;
            if (!edit(*user, *id, *body, response))
                return;
            // Every successful track edit answers with the full playlist and its tracks, so the
            // client need not fetch them again.
            http::sendJson(response, 200, playlistDetail(context, *id, *user));
        };
    };

    server.Patch(
        R"(/api/mobile/playlists/([^/]+)/tracks)",
        trackEdit([&context](std::int64_t user, std::int64_t id, const json &body,
                             httplib::Response &response) {
            // Here the member is required, unlike on creation. A null value is not caught by this
            // test but by trackIdsFrom, which refuses anything that is not an array.
            const auto found = body.find("track_ids");
            if (found == body.end()) {
                http::sendError(response, 400, "Укажите track_ids");
                return false;
            }
            // The list is the complete new order, not a single move. A Mismatch from the store
            // becomes a 400 saying that the order must hold exactly the playlist's tracks.
            const auto ids = trackIdsFrom(*found, response);
            return ids && editDone(context.catalogue->reorderPlaylist(user, id, *ids), response);
        }));
    server.Post(R"(/api/mobile/playlists/([^/]+)/tracks)",
                trackEdit([&context](std::int64_t user, std::int64_t id, const json &body,
                                     httplib::Response &response) {
                    const auto track = trackIdFrom(body, response);
                    return track
                           && editDone(context.catalogue->addTrack(user, id, *track), response);
                }));
    // The track to remove is named in the JSON body rather than in the path, so a client has to
    // send a body with this DELETE.
    server.Delete(
        R"(/api/mobile/playlists/([^/]+)/tracks)",
        trackEdit([&context](std::int64_t user, std::int64_t id, const json &body,
                             httplib::Response &response) {
            const auto track = trackIdFrom(body, response);
            return track && editDone(context.catalogue->removeTrack(user, id, *track), response);
        }));

    server.Get("/api/mobile/search",
               [&context](const httplib::Request &request, httplib::Response &response) {
                   const auto user = context.requireUser(request, response);
                   if (!user)
                       return;
                   // A missing q reads as an empty string, which passes the checks below and is
                   // handed to the searches as it is.
                   const std::string query = trimmed(request.get_param_value("q"));
                   if (query.size() > kMaxQueryBytes || !isCleanUtf8(query)) {
                       http::sendError(response, 400, "Слишком длинный или некорректный запрос");
                       return;
                   }
                   // Folding happens after the size check, so the limit applies to the trimmed
                   // query as sent. Both searches receive text that is already folded.
                   const std::string folded = foldCase(query);
                   ordered_json body;
                   body["tracks"] = CatalogueJson::tracks(context.catalogue->searchTracks(folded));
                   body["playlists"] = CatalogueJson::playlists(
                       context.catalogue->searchPlaylists(*user, folded), *user);
                   http::sendJson(response, 200, body);
               });

    server.Get("/api/mobile/favorites", [&context](const httplib::Request &request,
                                                   httplib::Response &response) {
        const auto user = context.requireUser(request, response);
        if (!user)
            return;
        http::sendJson(
            response, 200,
            ordered_json{{"tracks", CatalogueJson::tracks(context.catalogue->favorites(*user))}});
    });

    server.Post("/api/mobile/favorites", [&context](const httplib::Request &request,
                                                    httplib::Response &response) {
        const auto user = context.requireUser(request, response);
        if (!user)
            return;
        const auto body = http::requireObjectBody(request, response);
        if (!body)
            return;
        const auto track = trackIdFrom(*body, response);
        if (!track)
            return;
        // The optional and the value inside it say different things: empty means there is no such
        // track, while a contained false is a success that removed the like. Since this is a
        // toggle, sending the same request twice undoes it.
        const auto liked = context.catalogue->toggleFavorite(*user, *track);
        if (!liked) {
            http::sendError(response, 404, kNoTrack);
            return;
        }
        http::sendJson(response, 200,
                       ordered_json{{"liked", *liked}, {"track_id", std::to_string(*track)}});
    });
}

} // namespace orvanta::demo

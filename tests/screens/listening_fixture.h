// What the tests of the listening screens' models share: tracks and the service's answers as
// the models read them, the requests the fake service saw, and a queue on the fake engines.
#pragma once

#include "api/api.h"
#include "api/favorites_store.h"
#include "screen_fixture.h"
#include "screens/record_list_model.h"

#include <QTest>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace orvanta::testing::listening {

using Json = nlohmann::json;

inline Track track(const QString &id, const QString &genre = {}, int seconds = 180)
{
    Track t;
    t.id = id;
    t.title = QStringLiteral("Title ") + id;
    t.artist = QStringLiteral("Artist");
    t.streamUrl = Api::origin() + QStringLiteral("/api/mobile/stream/") + id;
    t.duration = seconds;
    if (!genre.isNull())
        t.genre = genre;
    return t;
}

inline Json trackJson(const std::string &id, const std::string &genre = "")
{
    Json t{{"id", id}, {"title", "Title " + id}, {"stream_url", "/api/mobile/stream/" + id}};
    if (!genre.empty())
        t["genre"] = genre;
    return t;
}

inline std::string tracksBody(const std::vector<std::string> &ids)
{
    Json tracks = Json::array();
    for (const auto &id : ids)
        tracks.push_back(trackJson(id));
    return Json{{"tracks", tracks}}.dump();
}

inline QStringList idsIn(const RecordListModel *list)
{
    QStringList ids;
    for (const auto &t : list->records<Track>())
        ids.append(t.id);
    return ids;
}

// The screen fixture with the favourites store emptied before and after.
struct ListeningFixture : ScreenFixture
{
    ListeningFixture() { FavoritesStore::instance().clear(); }
    ~ListeningFixture() { FavoritesStore::instance().clear(); }

    std::vector<RecordedRequest> requestsTo(const std::string &path) const
    {
        std::vector<RecordedRequest> out;
        for (const auto &r : server.requests())
            if (r.path == path)
                out.push_back(r);
        return out;
    }

    // The player's queue set to tracks with these ids, ready to play.
    void queue(const QStringList &ids, int start = 0)
    {
        QList<Track> tracks;
        for (const auto &id : ids)
            tracks.append(track(id));
        awaitSync(player->setQueue(tracks, start));
        QTRY_COMPARE(engine->processingState(), audio::ProcessingState::Ready);
    }
};

} // namespace orvanta::testing::listening

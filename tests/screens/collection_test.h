// What the tests of the collection screens' models (library, playlist, playlist edit) share:
// playlists and the service's answers as the models read them, the requests the fake service
// saw, a screen opened through navigation, a loaded playlist. Each test program derives its test
// class from CollectionTest and calls setUp() and tearDown() from its init() and cleanup().
#pragma once

#include "api/api.h"
#include "screen_fixture.h"
#include "screens/library_model.h"
#include "screens/playlist_detail_model.h"
#include "screens/playlist_edit_model.h"
#include "scripted_dialogs.h"
#include "services/navigation.h"
#include "services/root_bridge.h"

#include <QTest>

#include <nlohmann/json.hpp>

namespace orvanta::testing::collection {

using Json = nlohmann::json;

inline Playlist playlist(const QString &id, const QString &name, bool own = false,
                         const QString &category = {})
{
    Playlist p;
    p.id = id;
    p.name = name;
    p.isOwn = own;
    if (!category.isEmpty())
        p.category = category;
    return p;
}

// "section|name" per entry, sections as "#title".
inline QStringList shape(const QList<LibraryEntry> &entries)
{
    QStringList out;
    for (const auto &entry : entries)
        out.append(entry.section.isEmpty() ? entry.playlist.name
                                           : QStringLiteral("#") + entry.section);
    return out;
}

inline Json trackJson(const std::string &id, const std::string &title = "T",
                      const std::string &genre = "")
{
    Json track{{"id", id}, {"title", title}, {"stream_url", "/api/mobile/stream/" + id}};
    if (!genre.empty())
        track["genre"] = genre;
    return track;
}

inline std::string detailBody(const std::vector<std::string> &ids, const std::string &name = "Mine")
{
    Json tracks = Json::array();
    for (const auto &id : ids)
        tracks.push_back(trackJson(id));
    return Json{{"playlist", {{"name", name}}}, {"tracks", tracks}}.dump();
}

inline QStringList idsIn(const RecordListModel *list)
{
    QStringList ids;
    for (const auto &track : list->records<Track>())
        ids.append(track.id);
    return ids;
}

inline QVariant ownPlaylist()
{
    return QVariant::fromValue(playlist(QStringLiteral("p1"), QStringLiteral("Mine"), true));
}

// The ids in a JSON request body's "track_ids".
inline QStringList sentIds(const testing::RecordedRequest &request)
{
    QStringList ids;
    const Json body = Json::parse(request.body);
    for (const auto &id : body.at("track_ids"))
        ids.append(QString::fromStdString(id.get<std::string>()));
    return ids;
}

class CollectionTest : public QObject
{
protected:
    std::unique_ptr<testing::ScreenFixture> m_fixture;
    testing::FakeServer *m_server = nullptr;
    testing::ScriptedDialogs m_dialogs; // answers the dialogs the code asks for

    std::vector<testing::RecordedRequest> requestsTo(const std::string &method,
                                                     const std::string &path) const
    {
        std::vector<testing::RecordedRequest> out;
        for (const auto &request : m_server->requests())
            if (request.method == method && request.path == path)
                out.push_back(request);
        return out;
    }

    // Runs `open`, standing in for the view: the screen it opens gets `page`, and its input
    // lands in `input`.
    template<typename Open>
    auto withPage(QObject *page, QVariantMap &input, Open open)
    {
        auto connection = connect(&Navigation::instance(), &Navigation::openRequested, this,
                                  [page, &input](int id, const QUrl &, const QVariantMap &in) {
                                      input = in;
                                      Navigation::instance().attach(id, page);
                                  });
        auto task = open();
        disconnect(connection);
        return task;
    }

    std::unique_ptr<PlaylistDetailModel> loadedDetail(const std::vector<std::string> &ids)
    {
        m_server->route("GET", "/api/mobile/playlists/p1", Reply::json(200, detailBody(ids)));
        auto model = std::make_unique<PlaylistDetailModel>();
        model->setPlaylist(ownPlaylist());
        awaitSync(model->reloadTask());
        return model;
    }

    void setUp()
    {
        m_fixture = std::make_unique<testing::ScreenFixture>();
        m_server = &m_fixture->server;
        m_dialogs.clear();
    }
    void tearDown() { m_fixture.reset(); }
};

} // namespace orvanta::testing::collection

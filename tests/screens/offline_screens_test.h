// What the tests of the offline screens' models share: the offline library on the fake service
// (every stream answers kTrackBytes), stored tracks and playlists, the rows the screens list,
// the inputs of the screens navigation was asked to open. Each test program derives its test
// class from OfflineScreensTest and calls its set-up and tear-down from its own slots.
#pragma once

#include "offline/offline_library.h"
#include "screen_fixture.h"
#include "screens/download_controls.h"
#include "screens/downloads_model.h"
#include "screens/offline_playlist_model.h"
#include "screens/profile_model.h"
#include "scripted_dialogs.h"
#include "services/navigation.h"
#include "services/root_bridge.h"

#include <QTest>

namespace orvanta::testing::offline_screens {

inline constexpr int kTrackBytes = 2048; // what the fake service streams per track

inline Track track(const QString &id)
{
    Track t;
    t.id = id;
    t.title = QStringLiteral("Title ") + id;
    t.artist = QStringLiteral("Artist");
    t.streamUrl = QStringLiteral("http://unused.example/") + id;
    return t;
}

// "kind:title" per row, e.g. "playlist:Mine", "heading:Отдельные треки", "track:Title t1".
inline QStringList rowsOf(const RecordListModel &model)
{
    QStringList out;
    for (const auto &entry : model.records<StoredEntry>())
        out.append(entry.kind + u':' + entry.title);
    return out;
}

inline int rowOf(const RecordListModel &model, const QString &kind, const QString &id)
{
    const auto entries = model.records<StoredEntry>();
    for (int i = 0; i < entries.size(); ++i) {
        if (entries.at(i).kind == kind && entries.at(i).id == id)
            return i;
    }
    return -1;
}

// A stored track for the pure list rules: its owners, saved `minutesAgo`.
inline OfflineTrack record(const QString &id, QStringList owners, int minutesAgo)
{
    OfflineTrack t;
    t.id = id;
    t.title = id;
    t.owners = std::move(owners);
    t.savedAt = QDateTime(QDate(2025, 3, 1), QTime(12, 0)).addSecs(-60 * minutesAgo);
    return t;
}

inline OfflinePlaylist savedPlaylist(const QString &id, int minutesAgo)
{
    OfflinePlaylist p;
    p.id = id;
    p.name = id;
    p.savedAt = QDateTime(QDate(2025, 3, 1), QTime(12, 0)).addSecs(-60 * minutesAgo);
    return p;
}

inline QStringList idsOf(const QList<OfflineTrack> &tracks)
{
    QStringList out;
    for (const auto &t : tracks)
        out.append(t.id);
    return out;
}

class OfflineScreensTest : public QObject
{
protected:
    std::unique_ptr<testing::ScreenFixture> m_fixture;
    testing::ScriptedDialogs m_dialogs; // answers the dialogs the code asks for
    QList<QVariantMap> m_opened;        // inputs of the screens navigation was asked to open

    void serveStreams()
    {
        m_fixture->server.routePrefix("GET", "/api/mobile/stream/",
                                      [](const testing::RecordedRequest &) {
                                          Reply reply;
                                          reply.body = std::string(kTrackBytes, 'x');
                                          return reply;
                                      });
    }
    // `ids` stored for the playlist `playlistId` and the playlist recorded as saved.
    void savePlaylist(const QString &playlistId, const QStringList &ids)
    {
        for (const auto &id : ids)
            QVERIFY(awaitSync(OfflineLibrary::download(track(id), playlistId)));
        awaitSync(OfflineLibrary::rememberPlaylist(playlistId, QStringLiteral("List ") + playlistId,
                                                   std::nullopt, ids));
    }

    void setUpCase()
    {
        // No view: the opened screen's input is recorded, and the wait ends at once.
        connect(&Navigation::instance(), &Navigation::openRequested, this,
                [this](int, const QUrl &, const QVariantMap &input) { m_opened.append(input); });
    }
    void setUp()
    {
        m_fixture = std::make_unique<testing::ScreenFixture>();
        awaitSync(OfflineLibrary::init());
        serveStreams();
        m_dialogs.answers.clear();
        m_dialogs.titles.clear();
        m_opened.clear();
    }
    void tearDown()
    {
        awaitSync(OfflineLibrary::clearAll());
        m_fixture.reset();
    }
};

} // namespace orvanta::testing::offline_screens

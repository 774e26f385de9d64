// The playlist screen in the real window: its actions, its rows under the pointer, and what
// the library shows after edits made on it.
#include "shell_test.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(OrvantaPlugin)
Q_IMPORT_QML_PLUGIN(Orvanta_ScreensPlugin)
Q_IMPORT_QML_PLUGIN(Orvanta_ServicesPlugin)

using namespace orvanta;

class TestShellPlaylistScreen : public orvanta::testing::ShellTest
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { setUp(); }
    void cleanupTestCase() { tearDown(); }

    // A playlist opened from a card shows its header and action row; the editing controls only
    // on the user's own playlist.
    void playlistScreenShowsItsActions_data()
    {
        QTest::addColumn<bool>("own");
        QTest::addColumn<int>("width");
        QTest::newRow("own") << true << 1280;
        QTest::newRow("catalogue") << false << 1280;
        QTest::newRow("own, compact") << true << 420;
    }

    // Over the whole window (compact) the screen carries the mini player; beside the wide
    // layout's player bar it does not.
    void playlistScreenShowsItsActions()
    {
        QFETCH(bool, own);
        QFETCH(int, width);
        m_server->route("GET", "/api/mobile/playlists/p1",
                        orvanta::testing::Reply::json(
                            200, "{\"playlist\":{\"name\":\"Mine\"},\"tracks\":[{\"id\":\"a\","
                                 "\"title\":\"A\",\"stream_url\":\"/api/mobile/stream/a\"}]}"));
        QQmlEngine engine;
        auto window = loadMain(engine, true, QSize(width, 800));
        QVERIFY(window);
        Playlist playlist;
        playlist.id = QStringLiteral("p1");
        playlist.name = QStringLiteral("Mine");
        playlist.isOwn = own;
        Navigation::instance().showPlaylist(playlist);
        QQuickItem *listen = nullptr;
        QTRY_VERIFY((listen = shellIn(window->contentItem(), "listen")) && listen->isVisible());
        QVERIFY(shellIn(window->contentItem(), "trackRow"));
        QCOMPARE(shellIn(window->contentItem(), "addTracks")->isVisible(), own);
        QCOMPARE(shellIn(window->contentItem(), "playlistMenu")->isVisible(), own);
        QCOMPARE(shownNamed(window->contentItem(), QStringLiteral("screenMiniPlayer")) != nullptr,
                 width < 640);
        // Inside the list's bounds, where it is drawn (a list's own children sit outside its
        // content).
        const QRectF list = sceneRect(shellIn(window->contentItem(), "trackList"));
        QVERIFY(list.contains(sceneRect(listen)));
    }

    // With the pointer on an own playlist: a long press and a drag up two rows sends the new
    // order; a swipe to the left removes that row's track.
    void ownPlaylistRowsFollowThePointer_data()
    {
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("drag the last to the top")
            << "drag" << QByteArray("PATCH") << QByteArray("{\"track_ids\":[\"c\",\"a\",\"b\"]}");
        QTest::newRow("swipe the middle away")
            << "swipe" << QByteArray("DELETE") << QByteArray("{\"track_id\":\"b\"}");
    }

    void ownPlaylistRowsFollowThePointer()
    {
        QFETCH(QString, gesture);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, body);
        m_server->route(
            "GET", "/api/mobile/playlists/p1",
            orvanta::testing::Reply::json(200, "{\"playlist\":{\"name\":\"Mine\"},\"tracks\":"
                                                   + tracksJson({"a", "b", "c"}) + "}"));
        m_server->route("PATCH", "/api/mobile/playlists/p1/tracks",
                        orvanta::testing::Reply::json(200, "{}"));
        m_server->route("DELETE", "/api/mobile/playlists/p1/tracks",
                        orvanta::testing::Reply::json(200, "{}"));
        m_server->clearRequests();
        QQmlEngine engine;
        auto window = loadMain(engine, true, QSize(1280, 800));
        QVERIFY(window);
        Playlist playlist;
        playlist.id = QStringLiteral("p1");
        playlist.name = QStringLiteral("Mine");
        playlist.isOwn = true;
        Navigation::instance().showPlaylist(playlist);

        QList<QQuickItem *> rows;
        QTRY_VERIFY((rows = itemsNamed(window->contentItem(), "trackRow")).size() == 3
                    && rows.first()->isVisible());
        std::sort(rows.begin(), rows.end(), [](QQuickItem *a, QQuickItem *b) {
            return sceneRect(a).top() < sceneRect(b).top();
        });
        const qreal rowStep = sceneRect(rows[1]).top() - sceneRect(rows[0]).top();
        // The first frame of the rows.
        QSignalSpy frames(window.get(), &QQuickWindow::frameSwapped);
        window->update();
        QTRY_VERIFY_WITH_TIMEOUT(frames.count() > 0, 10000);
        if (gesture == "drag") {
            QPoint at = sceneRect(rows[2]).center().toPoint() - QPoint(200, 0);
            QTest::mousePress(window.get(), Qt::LeftButton, {}, at);
            // Held until the row lifts (it grows a little), however late the hold's timer runs.
            QTRY_VERIFY_WITH_TIMEOUT(rows[2]->scale() > 1.0, 10000);
            for (int step = 1; step <= 10; ++step)
                QTest::mouseMove(window.get(), at - QPoint(0, qRound(rowStep * 2 * step / 10)));
            QTest::mouseRelease(window.get(), Qt::LeftButton, {},
                                at - QPoint(0, qRound(rowStep * 2)));
        } else {
            QPoint at = sceneRect(rows[1]).center().toPoint();
            QTest::mousePress(window.get(), Qt::LeftButton, {}, at);
            for (int step = 1; step <= 10; ++step)
                QTest::mouseMove(window.get(), at - QPoint(60 * step, 0));
            QTest::mouseRelease(window.get(), Qt::LeftButton, {}, at - QPoint(600, 0));
        }
        const auto sent = [&] {
            for (const auto &request : m_server->requests())
                if (request.method == method.toStdString())
                    return QByteArray::fromStdString(request.body);
            return QByteArray();
        };
        QTRY_COMPARE(sent(), body);
    }

    // A playlist renamed or reordered on its screen opened from the wide layout's library shows
    // so in the library once the screen is left: by its back button, or by the sidebar's button
    // of the page (which pops the page's stack).
    void libraryFollowsEditsMadeOnThePlaylist_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("leave");
        QTest::newRow("rename, back") << "rename"
                                      << "back";
        QTest::newRow("rename, sidebar") << "rename"
                                         << "sidebar";
        QTest::newRow("reorder, back") << "reorder"
                                       << "back";
    }

    void libraryFollowsEditsMadeOnThePlaylist()
    {
        QFETCH(QString, edit);
        QFETCH(QString, leave);
        const auto listing = [](const char *name, int count) {
            return orvanta::testing::Reply::json(
                200, std::string("{\"playlists\":[{\"id\":\"p1\",\"name\":\"") + name
                         + "\",\"is_own\":true,\"track_count\":" + std::to_string(count) + "}]}");
        };
        const auto detail = [](const char *name) {
            return orvanta::testing::Reply::json(200, std::string("{\"playlist\":{\"name\":\"")
                                                          + name + "\"},\"tracks\":"
                                                          + tracksJson({"a", "b"}) + "}");
        };
        m_server->route("GET", "/api/mobile/playlists", listing("Old", 2));
        m_server->route("GET", "/api/mobile/playlists/p1", detail("Old"));
        m_server->route("PATCH", "/api/mobile/playlists/p1",
                        orvanta::testing::Reply::json(200, "{}"));
        m_server->route("PATCH", "/api/mobile/playlists/p1/tracks",
                        orvanta::testing::Reply::json(200, "{}"));
        QQmlEngine engine;
        auto window = loadMain(engine, true, QSize(1280, 800));
        QVERIFY(window);
        auto *desktop = shellIn(window->contentItem(), "desktopShell");
        const int libraryPage = Navigation::instance().pageOf(Navigation::Screen::Library, false);
        QMetaObject::invokeMethod(desktop, "select", Q_ARG(QVariant, libraryPage));
        QQuickItem *stack = visibleStackIn(window->contentItem());
        auto *library = modelOf<LibraryModel>(topOf(stack));
        QVERIFY(library);
        QTRY_COMPARE(namesIn(library->entries()), (QStringList{"", "", "Old"}));

        library->openEntry(2); // after the create row and the section title
        QTRY_COMPARE(stack->property("depth").toInt(), 2);
        QQuickItem *page = topOf(stack);
        auto *playlist = modelOf<PlaylistDetailModel>(page);
        QVERIFY(playlist);
        QTRY_VERIFY(playlist->hasData());
        // What the service says once the edit is in (a reorder changes the listing's cover).
        m_server->route("GET", "/api/mobile/playlists", listing("New", 3));
        if (edit == "rename") {
            m_server->route("GET", "/api/mobile/playlists/p1", detail("New"));
            playlist->rename(QStringLiteral("New"));
            QTRY_COMPARE(playlist->name(), QStringLiteral("New"));
        } else {
            const auto before = requestsTo("GET", "/api/mobile/playlists/p1");
            playlist->moveTrack(0, 1);
            QTRY_VERIFY(requestsTo("GET", "/api/mobile/playlists/p1") > before);
        }
        QTRY_VERIFY(playlist->edited());
        if (leave == "back")
            QMetaObject::invokeMethod(shellIn(page, "back"), "clicked");
        else
            QMetaObject::invokeMethod(desktop, "select", Q_ARG(QVariant, libraryPage));
        QTRY_COMPARE(stack->property("depth").toInt(), 1);
        QTRY_COMPARE(namesIn(library->entries()), (QStringList{"", "", "New"}));
        QCOMPARE(library->entries()->records<LibraryEntry>().at(2).trackCount(), 3);
    }

    // Adding tracks where some are refused: the ones that went in show "уже в плейлисте" at
    // once, and leaving by the back button still tells the opener to reload.
    void partialAddMarksWhatWentInAndBackSaysSo()
    {
        m_server->route("GET", "/api/mobile/search",
                        orvanta::testing::Reply::json(200, "{\"tracks\":" + tracksJson({"t1", "t2"})
                                                               + ",\"playlists\":[]}"));
        m_server->route("POST", "/api/mobile/playlists/p1/tracks",
                        [](const orvanta::testing::RecordedRequest &request) {
                            const bool refuse = request.body.find("t2") != std::string::npos;
                            return orvanta::testing::Reply::json(refuse ? 500 : 200, "{}");
                        });
        QQmlEngine engine;
        auto window = loadMain(engine, true, QSize(1280, 800));
        QVERIFY(window);
        auto opened = Navigation::instance().openPlaylistEdit(QStringLiteral("p1"));
        QQuickItem *page = topOf(visibleStackIn(window->contentItem()));
        auto *edit = modelOf<PlaylistEditModel>(page);
        QVERIFY(edit);
        QTRY_COMPARE(edit->visibleTracks()->count(), 2);
        // The rows of the pool, by track id, once drawn.
        const auto rowOf = [page](const QString &id) -> QQuickItem * {
            for (QQuickItem *row : itemsNamed(page, QString())) {
                const QVariant track = row->property("modelData");
                if (row->property("present").isValid() && track.value<Track>().id == id)
                    return row;
            }
            return nullptr;
        };
        QTRY_VERIFY(rowOf(QStringLiteral("t1")) && rowOf(QStringLiteral("t2")));
        edit->toggle(QStringLiteral("t1"));
        edit->toggle(QStringLiteral("t2"));
        QMetaObject::invokeMethod(shellIn(page, "saveSelection"), "clicked");
        QTRY_COMPARE(edit->error(), QStringLiteral("Не удалось добавить 1 из 2"));
        QVERIFY(rowOf(QStringLiteral("t1"))->property("present").toBool());
        QVERIFY(!rowOf(QStringLiteral("t2"))->property("present").toBool());

        Navigation::instance().close(page); // what the back button does
        QCOMPARE(orvanta::testing::awaitSync(std::move(opened)), QVariant(true));
    }
};

QTEST_MAIN(TestShellPlaylistScreen)
#include "tst_shell_playlist_screen.moc"

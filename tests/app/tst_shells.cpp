#include "api/api.h"
#include "api/favorites_store.h"
#include "await_sync.h"
#include "fake_engine.h"
#include "fake_server.h"
#include "offline/offline_library.h"
#include "player/player.h"
#include "qml_fixture.h"
#include "screens/home_model.h"
#include "screens/library_model.h"
#include "screens/login_form.h"
#include "screens/playlist_detail_model.h"
#include "screens/playlist_edit_model.h"
#include "screens/register_form.h"
#include "services/navigation.h"
#include "services/refresh.h"
#include "services/root_bridge.h"
#include "test_environment.h"
#include "ui/qml_setup.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <QtQml/qqmlextensionplugin.h>
#include <algorithm>

Q_IMPORT_QML_PLUGIN(OrvantaPlugin)
Q_IMPORT_QML_PLUGIN(Orvanta_ScreensPlugin)
Q_IMPORT_QML_PLUGIN(Orvanta_ServicesPlugin)

using namespace orvanta;

class TestShells : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<orvanta::testing::TempAppDirs> m_dirs;
    std::unique_ptr<orvanta::testing::FakeServer> m_server;
    std::unique_ptr<OrvantaPlayer> m_player;

    static QQuickItem *shellIn(QQuickItem *root, const char *name)
    {
        return orvanta::testing::QmlFixture::find(root, QString::fromLatin1(name));
    }

    // The real root window, shown at `size`.
    static std::unique_ptr<QQuickWindow> loadMain(QQmlEngine &engine, bool signedIn, QSize size)
    {
        ui::prepareEngine(engine);
        QQmlComponent component(&engine);
        component.setData("import Orvanta\nMain {}", QUrl());
        if (!component.isReady()) {
            qWarning() << component.errorString();
            return {};
        }
        std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(
            component.createWithInitialProperties({{"signedIn", signedIn}})));
        if (!window)
            return {};
        window->resize(size);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return {};
        return window;
    }

    static QQuickItem *stackOf(QQuickItem *item)
    {
        while (item && !item->inherits("QQuickStackView"))
            item = item->parentItem();
        return item;
    }

    // The stack view shown below `root` that is deepest in the tree (a page's own stack
    // before the root stack).
    static QQuickItem *visibleStackIn(QQuickItem *root)
    {
        QQuickItem *found = nullptr;
        QList<QQuickItem *> items{root};
        while (!items.isEmpty()) {
            QQuickItem *item = items.takeFirst();
            if (item->inherits("QQuickStackView") && item->isVisible())
                found = item;
            items << item->childItems();
        }
        return found;
    }

    static QQuickItem *topOf(QQuickItem *stack)
    {
        return stack->property("currentItem").value<QQuickItem *>();
    }

    static QList<QQuickItem *> itemsNamed(QQuickItem *root, const QString &name)
    {
        QList<QQuickItem *> found;
        QList<QQuickItem *> items{root};
        while (!items.isEmpty()) {
            QQuickItem *item = items.takeFirst();
            if (item->objectName() == name)
                found.append(item);
            items.append(item->childItems());
        }
        return found;
    }

    // A JSON array of tracks with these ids (each its own title), as the service lists them.
    static std::string tracksJson(std::initializer_list<const char *> ids)
    {
        std::string tracks;
        for (const char *id : ids) {
            tracks += std::string(tracks.empty() ? "" : ",") + "{\"id\":\"" + id + "\",\"title\":\""
                      + id + "\",\"stream_url\":\"/api/mobile/stream/" + id + "\"}";
        }
        return "[" + tracks + "]";
    }

    // The model of type T that the screen `page` holds.
    template<typename T>
    static T *modelOf(QQuickItem *page)
    {
        return page ? page->findChild<T *>() : nullptr;
    }

    std::size_t requestsTo(const std::string &method, const std::string &path) const
    {
        std::size_t count = 0;
        for (const auto &request : m_server->requests())
            count += request.method == method && request.path == path ? 1 : 0;
        return count;
    }

    static QStringList namesIn(const RecordListModel *entries)
    {
        QStringList names;
        for (const auto &entry : entries->records<LibraryEntry>())
            names.append(entry.name());
        return names;
    }

    // The first item named `name` that is shown. A list's rows may carry hidden items of that
    // name (parts of a row of another kind), and a row the model has dropped stays in the list,
    // as it was, until the list lays itself out again in its next frame.
    static QQuickItem *shownNamed(QQuickItem *root, const QString &name)
    {
        const QList<QQuickItem *> named = itemsNamed(root, name);
        const auto shown = std::find_if(named.cbegin(), named.cend(),
                                        [](QQuickItem *item) { return item->isVisible(); });
        return shown == named.cend() ? nullptr : *shown;
    }

    static QRectF sceneRect(QQuickItem *item)
    {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    }

    // A coroutine lambda's captures die with the lambda: the answer goes through a plain
    // function's parameters.
    static QCoro::Task<void> askInto(RootBridge::Dialog dialog,
                                     std::optional<RootBridge::Answer> *answer)
    {
        *answer = co_await RootBridge::instance().ask(std::move(dialog));
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_dirs = std::make_unique<orvanta::testing::TempAppDirs>();
        orvanta::testing::installMemoryCredentialStore();
        m_server = std::make_unique<orvanta::testing::FakeServer>();
        m_server->route("GET", "/api/mobile/home", orvanta::testing::Reply::json(200, "{}"));
        Api::setOrigin(QUrl(m_server->origin()));
        orvanta::testing::awaitSync(Offline::init());
        m_player = std::make_unique<OrvantaPlayer>(std::make_unique<FakeEngine>(),
                                                   std::make_unique<FakeEngine>(),
                                                   OrvantaPlayer::OfflineSources{});
        setPlayer(m_player.get());
    }
    void cleanupTestCase()
    {
        setPlayer(nullptr);
        m_server.reset();
    }

    void layoutFollowsTheWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("wide");
        QTest::newRow("640 is wide") << 640 << true;
        QTest::newRow("639 is compact") << 639 << false;
        QTest::newRow("1280") << 1280 << true;
        QTest::newRow("420") << 420 << false;
    }
    void layoutFollowsTheWidth()
    {
        QFETCH(int, width);
        QFETCH(bool, wide);
        orvanta::testing::QmlFixture fixture(QSize(width, 800));
        auto *root = fixture.create("import Orvanta\nShell { anchors.fill: parent }");
        QVERIFY(root);
        QVERIFY(fixture.show());
        QCOMPARE(shellIn(root, "desktopShell") != nullptr, wide);
        QCOMPARE(shellIn(root, "appShell") != nullptr, !wide);
    }

    void resizeSwapsAndStartsFresh()
    {
        orvanta::testing::QmlFixture fixture(QSize(1000, 800));
        auto *root = fixture.create("import Orvanta\nShell { anchors.fill: parent }");
        QVERIFY(root && fixture.show());
        auto *desktop = shellIn(root, "desktopShell");
        QVERIFY(desktop);
        desktop->setProperty("currentIndex", 3);

        fixture.window().setWidth(500);
        QTRY_VERIFY(shellIn(root, "appShell"));
        QVERIFY(!shellIn(root, "desktopShell"));

        fixture.window().setWidth(1000);
        QTRY_VERIFY(shellIn(root, "desktopShell"));
        QCOMPARE(shellIn(root, "desktopShell")->property("currentIndex").toInt(), 0);
    }

    // Every page of both layouts holds its screen from the start, not only the first.
    void everyPageHoldsItsScreen_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("holder"); // the class of the item each page lives in
        QTest::addColumn<int>("pages");
        QTest::newRow("wide") << 1280 << "StackView" << 6;
        QTest::newRow("compact") << 420 << "Loader" << 4;
    }
    void everyPageHoldsItsScreen()
    {
        QFETCH(int, width);
        QFETCH(QString, holder);
        QFETCH(int, pages);
        orvanta::testing::QmlFixture fixture(QSize(width, 800));
        auto *root = fixture.create("import Orvanta\nShell { anchors.fill: parent }");
        QVERIFY(root && fixture.show());
        QList<QQuickItem *> holders;
        QList<QQuickItem *> items{root};
        while (!items.isEmpty()) {
            QQuickItem *item = items.takeFirst();
            if (QString::fromLatin1(item->metaObject()->className()).contains(holder)
                && item->property("modelData").isValid()) // a page of the shell's table
                holders.append(item);
            items.append(item->childItems());
        }
        QCOMPARE(holders.size(), pages);
        for (QQuickItem *page : holders) {
            const char *held = holder == "Loader" ? "item" : "currentItem";
            QTRY_VERIFY2(page->property(held).value<QQuickItem *>(), "a page without its screen");
        }
    }

    void selectingTheShownPageReturnsToItsRoot()
    {
        orvanta::testing::QmlFixture fixture(QSize(1280, 800));
        auto *root = fixture.create("import Orvanta\nShell { anchors.fill: parent }");
        QVERIFY(root && fixture.show());
        auto *desktop = shellIn(root, "desktopShell");
        QVERIFY(desktop);
        QMetaObject::invokeMethod(desktop, "select", Q_ARG(QVariant, 2));
        QCOMPARE(desktop->property("currentIndex").toInt(), 2);
        QMetaObject::invokeMethod(desktop, "select", Q_ARG(QVariant, 2));
        QCOMPARE(desktop->property("currentIndex").toInt(), 2);
        QMetaObject::invokeMethod(desktop, "select", Q_ARG(QVariant, 0));
        QCOMPARE(desktop->property("currentIndex").toInt(), 0);
    }

    // Signing out from a page deep in a shell's own stack, with a page over the shell on the
    // root stack, leaves the sign-in screen as the only page.
    void logoutFromANestedPageLeavesOnlySignIn()
    {
        QQmlEngine engine;
        auto window = loadMain(engine, true, QSize(1280, 800));
        QVERIFY(window);
        auto *desktop = shellIn(window->contentItem(), "desktopShell");
        QVERIFY(desktop);

        QQuickItem *pageStack = nullptr;
        QList<QQuickItem *> items{desktop};
        while (!items.isEmpty()) {
            QQuickItem *item = items.takeLast();
            if (item->inherits("QQuickStackView") && item->isVisible())
                pageStack = item;
            items << item->childItems();
        }
        QVERIFY(pageStack);
        const auto push = [](QQuickItem *stack) {
            QQmlExpression expr(qmlContext(stack), stack,
                                "push(Qt.createQmlObject('import QtQuick; Item {}', this))");
            expr.evaluate();
            return !expr.hasError();
        };
        QVERIFY(push(pageStack));
        QVERIFY(push(pageStack));
        QCOMPARE(pageStack->property("depth").toInt(), 3);
        QQuickItem *rootStack = desktop->parentItem();
        while (rootStack && !rootStack->inherits("QQuickStackView"))
            rootStack = rootStack->parentItem();
        QVERIFY(rootStack);
        QVERIFY(push(rootStack));
        QCOMPARE(rootStack->property("depth").toInt(), 2);

        RootBridge::instance().logoutTo();
        QTRY_COMPARE(rootStack->property("depth").toInt(), 1);
        auto *top = rootStack->property("currentItem").value<QQuickItem *>();
        QVERIFY(top);
        QVERIFY2(QByteArray(top->metaObject()->className()).startsWith("LoginScreen"),
                 top->metaObject()->className());
        QTRY_VERIFY(!shellIn(window->contentItem(), "desktopShell")); // gone, nested pages and all
    }

    // A screen opened through navigation lands on the wide layout's current page, or on the
    // root stack in the compact layout and for screens that cover the window; closing it hands
    // its result to the opener.
    void openedScreenClosesWithItsResult_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<Navigation::Screen>("screen");
        QTest::addColumn<bool>("onRootStack");
        QTest::newRow("wide: genre on the page") << 1280 << Navigation::Screen::Genre << false;
        QTest::newRow("wide: queue covers the window") << 1280 << Navigation::Screen::Queue << true;
        QTest::newRow("compact: genre on the root") << 420 << Navigation::Screen::Genre << true;
        QTest::newRow("compact: now playing slides up over the root")
            << 420 << Navigation::Screen::NowPlaying << true;
    }
    void openedScreenClosesWithItsResult()
    {
        QFETCH(int, width);
        QFETCH(Navigation::Screen, screen);
        QFETCH(bool, onRootStack);
        QQmlEngine engine;
        auto window = loadMain(engine, true, QSize(width, 800));
        QVERIFY(window);
        QQuickItem *rootStack = stackOf(
            shellIn(window->contentItem(), width >= 640 ? "desktopShell" : "appShell"));
        QVERIFY(rootStack);
        QQuickItem *pageStack = visibleStackIn(window->contentItem());
        const int pageDepth = pageStack->property("depth").toInt();

        auto opened = screen == Navigation::Screen::Genre ? Navigation::instance().openGenre({})
                                                          : Navigation::instance().open(screen);
        QQuickItem *stack = onRootStack ? rootStack : pageStack;
        QCOMPARE(rootStack->property("depth").toInt(), onRootStack ? 2 : 1);
        if (!onRootStack)
            QCOMPARE(pageStack->property("depth").toInt(), pageDepth + 1);
        QQuickItem *page = topOf(stack);
        QVERIFY(page);

        Navigation::instance().close(page, QVariant(true));
        const QVariant result = orvanta::testing::awaitSync(std::move(opened));
        QCOMPARE(result, QVariant(true));
        QCOMPARE(rootStack->property("depth").toInt(), 1);
        QCOMPARE(pageStack->property("depth").toInt(), pageDepth);
        QCOMPARE(Navigation::instance().pendingCount(), 0);
    }

    // Ctrl+F goes to the search field in both layouts; Space plays and pauses, except in a text
    // field, where it is a space.
    void keyboardShortcuts_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("wide") << 1280;
        QTest::newRow("compact") << 420;
    }
    void keyboardShortcuts()
    {
        QFETCH(int, width);
        // A player of its own: a queued item stays for good (the mini player shows it).
        OrvantaPlayer player(std::make_unique<FakeEngine>(), std::make_unique<FakeEngine>(),
                             OrvantaPlayer::OfflineSources{});
        setPlayer(&player);
        auto restore = qScopeGuard([this] { setPlayer(m_player.get()); });
        Track track;
        track.id = QStringLiteral("t1");
        track.title = QStringLiteral("One");
        track.streamUrl = m_server->origin() + QStringLiteral("/api/mobile/stream/t1");
        orvanta::testing::awaitSync(player.setQueue({track}, 0));
        QQmlEngine engine;
        auto window = loadMain(engine, true, QSize(width, 800));
        QVERIFY(window);
        window->requestActivate();
        QTRY_VERIFY(window->isActive());

        QTest::keyClick(window.get(), Qt::Key_Space);
        QTRY_VERIFY(player.status().playing);

        QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
        QQuickItem *field = nullptr;
        QTRY_VERIFY((field = shellIn(window->contentItem(), "searchField"))
                    && field->hasActiveFocus() && field->isVisible());
        QTest::keyClick(window.get(), Qt::Key_A);
        QTest::keyClick(window.get(), Qt::Key_Space);
        QTest::keyClick(window.get(), Qt::Key_B);
        QCOMPARE(field->property("text").toString(), QStringLiteral("a b"));
        QVERIFY(player.status().playing);

        field->setFocus(false);
        window->contentItem()->forceActiveFocus();
        QTest::keyClick(window.get(), Qt::Key_Space);
        QTRY_VERIFY(!player.status().playing);
    }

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

    // A screen that goes away without closing itself (signing out) still ends its opener's wait.
    void screenGoneWithoutResultEndsTheWait()
    {
        QQmlEngine engine;
        auto window = loadMain(engine, true, QSize(420, 800));
        QVERIFY(window);
        auto opened = Navigation::instance().openPlaylist({});
        RootBridge::instance().logoutTo();
        QCOMPARE(orvanta::testing::awaitSync(std::move(opened)), QVariant());
        QCOMPARE(Navigation::instance().pendingCount(), 0);
    }

    // The profile's downloads row opens the downloads screen with a way back: on the profile's
    // page in the wide layout, over the window in the compact one. The "Скачано" page itself
    // has none.
    void profileOpensDownloads_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("wide") << 1280;
        QTest::newRow("compact") << 420;
    }
    void profileOpensDownloads()
    {
        QFETCH(int, width);
        QQmlEngine engine;
        auto window = loadMain(engine, true, QSize(width, 800));
        QVERIFY(window);
        auto *content = window->contentItem();
        const auto downloadsBars = [content] {
            QList<QQuickItem *> bars = itemsNamed(content, QStringLiteral("downloadsBar"));
            QList<bool> backs;
            for (auto *bar : std::as_const(bars))
                backs.append(bar->property("showBack").toBool());
            return backs;
        };
        QCOMPARE(downloadsBars(), width >= 640 ? QList<bool>{false} : QList<bool>{});
        if (auto *desktop = shellIn(content, "desktopShell"))
            QMetaObject::invokeMethod(desktop, "select", Q_ARG(QVariant, 5));
        QQuickItem *stack = visibleStackIn(content);
        const int depth = stack->property("depth").toInt();
        auto *row = shellIn(content, "downloadsRow");
        QVERIFY(row);
        QMetaObject::invokeMethod(row, "clicked");
        QTRY_COMPARE(stack->property("depth").toInt(), depth + 1);
        QQuickItem *page = topOf(stack);
        QVERIFY2(QByteArray(page->metaObject()->className()).startsWith("DownloadsScreen"),
                 page->metaObject()->className());
        QCOMPARE(downloadsBars().count(true), 1);
        Navigation::instance().close(page);
        QTRY_COMPARE(stack->property("depth").toInt(), depth);
    }

    // The wide layout keeps "Скачано" alive from the start: shown again, it measures the space
    // taken anew. A saved playlist opened from it closes once its last stored track is removed.
    void downloadsPageAndSavedPlaylist()
    {
        m_server->routePrefix("GET", "/api/mobile/stream/", [](const auto &) {
            orvanta::testing::Reply reply;
            reply.body = "abc";
            return reply;
        });
        orvanta::testing::awaitSync(OfflineLibrary::init());
        orvanta::testing::awaitSync(Api::saveToken(QStringLiteral("tok"))); // downloads need one
        QQmlEngine engine;
        auto window = loadMain(engine, true, QSize(1280, 800));
        QVERIFY(window);
        auto *desktop = shellIn(window->contentItem(), "desktopShell");
        auto *footer = shellIn(desktop, "storedFooter");
        QVERIFY(footer);
        QVERIFY(footer->property("text").toString().startsWith(QStringLiteral("Занято 0 Б.")));

        Track stored;
        stored.id = QStringLiteral("t1");
        stored.title = QStringLiteral("Stored");
        stored.streamUrl = QStringLiteral("http://unused.example/t1");
        QVERIFY(
            orvanta::testing::awaitSync(OfflineLibrary::download(stored, QStringLiteral("p1"))));
        QMetaObject::invokeMethod(desktop, "select", Q_ARG(QVariant, 4));
        QTRY_VERIFY(footer->property("text").toString().startsWith(QStringLiteral("Занято 3 Б.")));

        // The track shows on its own until its playlist is saved; the page stays open while
        // that happens. Until its next frame the list still holds the track's row, whose
        // playlist tile is hidden: only the tile that shows "Saved" opens the playlist.
        QQuickItem *stack = visibleStackIn(window->contentItem());
        QTRY_VERIFY(shownNamed(topOf(stack), QStringLiteral("storedTrack")));
        orvanta::testing::awaitSync(OfflineLibrary::rememberPlaylist(
            QStringLiteral("p1"), QStringLiteral("Saved"), std::nullopt, {QStringLiteral("t1")}));
        QQuickItem *tile = nullptr;
        QTRY_VERIFY((tile = shownNamed(topOf(stack), QStringLiteral("storedPlaylist")))
                    && tile->property("title").toString() == QStringLiteral("Saved"));
        QMetaObject::invokeMethod(tile, "clicked");
        QTRY_COMPARE(stack->property("depth").toInt(), 2);
        QVERIFY(QByteArray(topOf(stack)->metaObject()->className())
                    .startsWith("OfflinePlaylistScreen"));
        QQuickItem *remove = nullptr;
        QTRY_VERIFY((remove = shownNamed(topOf(stack), QStringLiteral("removeStored"))));
        QMetaObject::invokeMethod(remove, "clicked");
        QTRY_COMPARE(stack->property("depth").toInt(), 1);
        QVERIFY(!OfflineLibrary::has(QStringLiteral("t1")));
        orvanta::testing::awaitSync(OfflineLibrary::clearAll());
        orvanta::testing::awaitSync(Api::saveToken(std::nullopt));
    }

    // Signing in on a wide window shows the wide layout, as a start with a token does.
    void signingInChoosesTheLayoutByWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("shell");
        QTest::newRow("1280") << 1280 << "desktopShell";
        QTest::newRow("420") << 420 << "appShell";
    }
    void signingInChoosesTheLayoutByWidth()
    {
        QFETCH(int, width);
        QFETCH(QString, shell);
        QQmlEngine engine;
        auto window = loadMain(engine, false, QSize(width, 800));
        QVERIFY(window);
        QVERIFY(!shellIn(window->contentItem(), "desktopShell"));
        Navigation::instance().showAccount(Navigation::Account::SignedIn);
        QTRY_VERIFY(shellIn(window->contentItem(), shell.toLatin1().constData()));
    }

    // Whatever layout a sign-in leads to, the account's likes are fetched: the wide layout has
    // no page that would ask for them, and a set left by an earlier session must not stay.
    void signingInLoadsTheFavourites()
    {
        m_server->route("POST", "/api/mobile/auth/login",
                        orvanta::testing::Reply::json(200, R"({"token":"tok-wide"})"));
        m_server->route(
            "GET", "/api/mobile/favorites",
            orvanta::testing::Reply::json(
                200, R"({"tracks":[{"id":"liked-1","title":"A","stream_url":"/s/liked-1"}]})"));
        auto cleanupSession = qScopeGuard([] {
            FavoritesStore::instance().clear();
            orvanta::testing::awaitSync(Api::saveToken(std::nullopt));
        });
        QQmlEngine engine;
        auto window = loadMain(engine, false, QSize(1280, 800));
        QVERIFY(window);
        auto *form = modelOf<LoginForm>(topOf(visibleStackIn(window->contentItem())));
        QVERIFY(form);
        form->setProperty("email", QStringLiteral("a@example.com"));
        form->setProperty("password", QStringLiteral("secret1"));
        m_server->clearRequests();
        form->submit();
        QTRY_VERIFY(shellIn(window->contentItem(), "desktopShell"));
        QTRY_VERIFY(FavoritesStore::instance().contains(QStringLiteral("liked-1")));
        const auto requests = m_server->requests();
        QVERIFY(std::any_of(requests.begin(), requests.end(), [](const auto &request) {
            return request.path == "/api/mobile/favorites"
                   && request.header("Authorization").value_or("") == "Bearer tok-wide";
        }));
    }

    void noticeFloatsAboveTheBottomBars_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("afterSignIn"); // the layout that sign-in puts in place
        QTest::addColumn<QString>("bar");
        QTest::addColumn<qreal>("gap"); // the compact layout also has a divider over its tab bar
        QTest::newRow("wide: player bar") << 1280 << false << "playerBar" << 24.0;
        QTest::newRow("compact: tab bar") << 420 << false << "tabBar" << 25.0;
        QTest::newRow("after sign-in: player bar") << 1280 << true << "playerBar" << 24.0;
        QTest::newRow("after sign-in, compact: tab bar") << 420 << true << "tabBar" << 25.0;
    }
    // A notice never covers the transport of the player bar or the compact tab bar: it floats
    // 24 above the bottom block of whichever layout is shown.
    void noticeFloatsAboveTheBottomBars()
    {
        QFETCH(int, width);
        QFETCH(bool, afterSignIn);
        QFETCH(QString, bar);
        QFETCH(qreal, gap);
        QQmlEngine engine;
        auto window = loadMain(engine, true, QSize(width, 800));
        QVERIFY(window);
        if (afterSignIn)
            Navigation::instance().showAccount(Navigation::Account::SignedIn);
        RootBridge::instance().showNotice(QStringLiteral("Не удалось включить плейлист"), 4000);
        QQuickItem *barItem = nullptr;
        QTRY_VERIFY((barItem = shellIn(window->contentItem(), qPrintable(bar)))
                    && barItem->isVisible());
        QQuickItem *box = shellIn(window->contentItem(), "noticeBox");
        QVERIFY(box);
        QTRY_VERIFY(box->isVisible());
        QTRY_COMPARE(sceneRect(barItem).top() - sceneRect(box).bottom(), gap);
    }

    // Each shell reports its first frame once (the update check runs then), also the one a
    // resize across the threshold puts in place.
    void everyShellReportsItsFirstFrame()
    {
        QQmlEngine engine;
        QSignalSpy shown(&RootBridge::instance(), &RootBridge::shellFirstFrame);
        auto window = loadMain(engine, true, QSize(1280, 800));
        QVERIFY(window);
        QTRY_COMPARE(shown.size(), 1);
        QCOMPARE(shown.at(0).at(0).value<QObject *>()->objectName(),
                 QStringLiteral("desktopShell"));
        window->setWidth(500);
        QTRY_COMPARE(shown.size(), 2);
        QCOMPARE(shown.at(1).at(0).value<QObject *>()->objectName(), QStringLiteral("appShell"));
    }

    // A dialog with progress shows its code's status as it changes, cannot be closed with
    // Escape when not dismissible, and closes when its code says so.
    void progressDialogFollowsItsCode()
    {
        QQmlEngine engine;
        auto window = loadMain(engine, true, QSize(1280, 800));
        QVERIFY(window);
        DialogProgress progress;
        progress.set(0, QStringLiteral("Соединяемся с сервером…"));
        RootBridge::Dialog dialog;
        dialog.title = QStringLiteral("Загрузка 2.0");
        dialog.text = QStringLiteral("Музыка продолжает играть — можно не ждать у экрана.");
        dialog.buttons = {RootBridge::Button{QStringLiteral("Отмена"), RootBridge::Answer::No}};
        dialog.dismissible = false;
        dialog.progress = &progress;
        std::optional<RootBridge::Answer> answer;
        auto asking = askInto(dialog, &answer);
        QQuickItem *status = nullptr;
        QTRY_VERIFY((status = shellIn(window->contentItem(), "dialogProgressStatus")));
        QTRY_COMPARE(status->property("text").toString(),
                     QStringLiteral("Соединяемся с сервером…"));
        QQuickItem *bar = shellIn(status->parentItem(), "dialogProgressBar");
        QVERIFY(bar && bar->property("indeterminate").toBool());
        progress.set(0.5, QStringLiteral("Скачано 50%"));
        QCOMPARE(status->property("text").toString(), QStringLiteral("Скачано 50%"));
        QVERIFY(!bar->property("indeterminate").toBool());

        // The popup owns the item its content lies in.
        QObject *popup = nullptr;
        for (QQuickItem *item = status; item && !popup; item = item->parentItem()) {
            if (item->parent() && item->parent()->inherits("QQuickPopup"))
                popup = item->parent();
        }
        QVERIFY(popup);
        QTRY_VERIFY(popup->property("opened").toBool()); // after its entry
        QTest::keyClick(window.get(), Qt::Key_Escape);
        QVERIFY(popup->property("opened").toBool());
        QVERIFY(!answer);
        progress.close();
        QTRY_VERIFY(answer);
        QCOMPARE(*answer, RootBridge::Answer::Dismissed);
    }

    void playerBarFitsTheWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("full"); // room for the full 260-wide side blocks
        QTest::newRow("640") << 640 << false;
        QTest::newRow("680") << 680 << false;
        QTest::newRow("720") << 720 << false;
        QTest::newRow("1280") << 1280 << true;
    }
    // From the narrowest wide window on, nothing of the player bar is cut or overlaps, and the
    // seek bar keeps a usable width.
    void playerBarFitsTheWidth()
    {
        QFETCH(int, width);
        QFETCH(bool, full);
        orvanta::testing::QmlFixture fixture(QSize(width, 200));
        auto *bar = fixture.create(
            QStringLiteral("import Orvanta\nDesktopPlayerBar { width: %1 }").arg(width).toUtf8());
        QVERIFY(bar && fixture.show());
        const auto rectOf = [&](const char *name) {
            QQuickItem *item = shellIn(bar, name);
            return item ? item->mapRectToItem(bar, QRectF(0, 0, item->width(), item->height()))
                        : QRectF();
        };
        const QRectF left = rectOf("nowPlaying");
        const QRectF transport = rectOf("transport");
        const QRectF right = rectOf("queueAndVolume");
        const QRectF seek = rectOf("seekSlider");
        const QRectF volume = rectOf("volumeSlider");
        QVERIFY(left.left() >= 16 && left.right() <= transport.left());
        QVERIFY(transport.right() <= right.left());
        QVERIFY(right.right() <= width - 16);
        QVERIFY2(seek.width() >= 190, qPrintable(QString::number(seek.width())));
        QVERIFY(seek.left() >= transport.left() && seek.right() <= transport.right());
        QVERIFY2(volume.width() >= 50, qPrintable(QString::number(volume.width())));
        QVERIFY2(volume.left() >= right.left() && volume.right() <= right.right(),
                 qPrintable(QStringLiteral("volume %1..%2 in %3..%4")
                                .arg(volume.left())
                                .arg(volume.right())
                                .arg(right.left())
                                .arg(right.right())));
        if (full) {
            QCOMPARE(left.width(), 260.0);
            QCOMPARE(right.width(), 260.0);
            QCOMPARE(rectOf("volume").width(), 130.0);
        }
    }

    // Each compact tab holds its icon over its label as one block in its middle.
    void compactTabsCentreTheirContent()
    {
        orvanta::testing::QmlFixture fixture(QSize(420, 800));
        auto *root = fixture.create("import Orvanta\nShell { anchors.fill: parent }");
        QVERIFY(root && fixture.show());
        QQuickItem *content = shellIn(root, "tabContent");
        QVERIFY(content);
        QQuickItem *tab = content->parentItem()->parentItem();
        QVERIFY(tab->height() >= 60);
        const QRectF rect = content->mapRectToItem(
            tab, QRectF(0, 0, content->width(), content->height()));
        QVERIFY(rect.height() < tab->height() - 8);
        QVERIFY(qAbs(rect.center().y() - tab->height() / 2) <= 1);
        QVERIFY(qAbs(rect.center().x() - tab->width() / 2) <= 1);
    }
    // A reload of the home page keeps where a shelf was scrolled to: the rows it already shows
    // are not rebuilt.
    void homeReloadKeepsTheShelfScrolled()
    {
        std::string curated;
        for (int i = 0; i < 12; ++i)
            curated += (i ? "," : "") + std::string("{\"id\":\"p") + std::to_string(i)
                       + "\",\"name\":\"P\",\"category\":\"venue\"}";
        m_server->route("GET", "/api/mobile/home",
                        orvanta::testing::Reply::json(200, "{\"curated\":[" + curated + "]}"));
        QQmlEngine engine;
        auto window = loadMain(engine, true, QSize(1280, 800));
        QVERIFY(window);
        // The home page's model, then its shelf that shows the collections, found through the
        // visual tree.
        const auto findIn = [&window](const auto &matches) -> QQuickItem * {
            QList<QQuickItem *> items{window->contentItem()};
            while (!items.isEmpty()) {
                QQuickItem *item = items.takeFirst();
                if (matches(item))
                    return item;
                items << item->childItems();
            }
            return nullptr;
        };
        QQuickItem *page = findIn([](QQuickItem *item) {
            return item->findChild<HomeModel *>(QString(), Qt::FindDirectChildrenOnly) != nullptr;
        });
        QVERIFY(page);
        auto *home = page->findChild<HomeModel *>(QString(), Qt::FindDirectChildrenOnly);
        QTRY_COMPARE(home->venueCollections()->count(), 12);
        QQuickItem *shelf = nullptr;
        QTRY_VERIFY(
            (shelf = findIn([](QQuickItem *item) {
                 return QByteArray(item->metaObject()->className()).startsWith("HorizontalShelf")
                        && item->isVisible();
             })));
        auto *view = shelf->property("view").value<QQuickItem *>();
        QVERIFY(view);
        QTRY_VERIFY(shelf->property("canGoForward").toBool());
        const qreal scrolled = view->property("contentX").toReal() + 400;
        view->setProperty("contentX", scrolled);

        QSignalSpy loaded(home, &HomeModel::loadFinished);
        AppRefresh::instance().request(true);
        QTRY_COMPARE(loaded.count(), 1);
        QCOMPARE(home->state(), HomeModel::State::Done);
        QCOMPARE(view->property("contentX").toReal(), scrolled);
        m_server->route("GET", "/api/mobile/home", orvanta::testing::Reply::json(200, "{}"));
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

    // F5 and Ctrl+R load the screen shown again, as a pull on its list does (its ring shows),
    // also with the cursor in the library's filter; no screen that is not shown reloads.
    void reloadKeysReloadTheScreenShown_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<Navigation::Screen>("screen");
        QTest::addColumn<bool>("pushed"); // opened over the compact layout, not one of its tabs
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("inFilter");
        QTest::addColumn<QByteArray>("path");
        const auto library = Navigation::Screen::Library;
        const auto favorites = Navigation::Screen::Favorites;
        const QByteArray playlists("/api/mobile/playlists");
        const QByteArray liked("/api/mobile/favorites");
        const int none = Qt::NoModifier;
        const int ctrl = Qt::ControlModifier;
        QTest::newRow("wide library, F5")
            << 1280 << library << false << int(Qt::Key_F5) << none << false << playlists;
        QTest::newRow("wide library, Ctrl+R, in the filter")
            << 1280 << library << false << int(Qt::Key_R) << ctrl << true << playlists;
        QTest::newRow("wide favourites, Ctrl+R")
            << 1280 << favorites << false << int(Qt::Key_R) << ctrl << false << liked;
        QTest::newRow("wide home, F5")
            << 1280 << Navigation::Screen::Home << false << int(Qt::Key_F5) << none << false
            << QByteArray("/api/mobile/home");
        QTest::newRow("compact library, F5")
            << 420 << library << false << int(Qt::Key_F5) << none << false << playlists;
        QTest::newRow("compact favourites over the tabs, F5")
            << 420 << favorites << true << int(Qt::Key_F5) << none << false << liked;
    }
    void reloadKeysReloadTheScreenShown()
    {
        QFETCH(int, width);
        QFETCH(Navigation::Screen, screen);
        QFETCH(bool, pushed);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, inFilter);
        QFETCH(QByteArray, path);
        m_server->route(
            "GET", "/api/mobile/playlists",
            orvanta::testing::Reply::json(200, "{\"playlists\":[{\"id\":\"p1\",\"name\":\"A\"}]}"));
        m_server->route(
            "GET", "/api/mobile/favorites",
            orvanta::testing::Reply::json(200, "{\"tracks\":" + tracksJson({"t1"}) + "}"));
        QQmlEngine engine;
        auto window = loadMain(engine, true, QSize(width, 800));
        QVERIFY(window);
        window->requestActivate();
        QTRY_VERIFY(window->isActive());
        QQuickItem *content = window->contentItem();
        QQuickItem *shell = shellIn(content, width >= 640 ? "desktopShell" : "appShell");
        QVERIFY(shell);
        QQuickItem *shown = nullptr;
        if (pushed) {
            Navigation::instance().show(screen);
            QTRY_COMPARE(stackOf(shell)->property("depth").toInt(), 2);
            shown = topOf(stackOf(shell));
        } else {
            // Not through the shells' select: the compact one asks for a refresh of its own.
            shell->setProperty("currentIndex", Navigation::instance().pageOf(screen, width < 640));
            QQmlExpression expr(qmlContext(shell), shell, QStringLiteral("shownScreen()"));
            QTRY_VERIFY((shown = expr.evaluate().value<QQuickItem *>()));
        }
        QTRY_VERIFY(shown->isVisible());
        const std::string watched = path.toStdString();
        QTRY_VERIFY(requestsTo("GET", watched) >= 1);
        QQuickItem *ring = shellIn(shown, "pullRing");
        QVERIFY(ring);
        QList<std::shared_ptr<QSignalSpy>> otherRings;
        for (QQuickItem *other : itemsNamed(content, QStringLiteral("pullRing"))) {
            if (other != ring)
                otherRings.append(std::make_shared<QSignalSpy>(other, SIGNAL(refreshingChanged())));
        }
        QVERIFY(!otherRings.isEmpty());
        const auto before = requestsTo("GET", watched);
        QSignalSpy ringShown(ring, SIGNAL(refreshingChanged()));
        if (inFilter) {
            QQuickItem *field = shellIn(shown, "libraryFilter");
            QVERIFY(field);
            QMetaObject::invokeMethod(field, "forceActiveFocus");
            QTRY_VERIFY(field->hasActiveFocus());
            QTest::keyClick(window.get(), Qt::Key_A);
            QCOMPARE(field->property("text").toString(), QStringLiteral("a"));
        }
        QTest::keyClick(window.get(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTRY_VERIFY(requestsTo("GET", watched) > before);
        QVERIFY(ringShown.count() >= 1); // a reload of this page, not a refresh tick
        QTRY_VERIFY(!ring->property("refreshing").toBool()); // its load ends the ring
        for (const auto &other : std::as_const(otherRings))
            QCOMPARE(other->count(), 0);
        if (inFilter)
            QCOMPARE(shellIn(shown, "libraryFilter")->property("text").toString(),
                     QStringLiteral("a"));
    }

    // The service's own refusal is shown word for word and whole, also in the shortest window,
    // where the message lies below the fold of the form: the page scrolls to it.
    void registrationRefusalIsShownWhole()
    {
        const std::string refusal = "Пароль должен быть не короче 6 символов, и этот адрес "
                                    "уже занят другим заведением";
        m_server->route("POST", "/api/mobile/auth/register",
                        orvanta::testing::Reply::json(400, "{\"error\":\"" + refusal + "\"}"));
        QQmlEngine engine;
        auto window = loadMain(engine, false, QSize(360, 480));
        QVERIFY(window);
        Navigation::instance().showAccount(Navigation::Account::Registration);
        QQuickItem *rootStack = visibleStackIn(window->contentItem());
        QTRY_COMPARE(rootStack->property("depth").toInt(), 2);
        auto *form = modelOf<RegisterForm>(topOf(rootStack));
        QVERIFY(form);
        form->setProperty("email", QStringLiteral("venue@example.com"));
        form->setProperty("password", QStringLiteral("123456"));
        form->submit();
        QQuickItem *box = shellIn(topOf(rootStack), "registerError");
        QVERIFY(box);
        QTRY_COMPARE(box->property("message").toString(), QString::fromStdString(refusal));
        QVERIFY(box->isVisible());
        QQuickItem *page = shellIn(topOf(rootStack), "registerScroller");
        QTRY_VERIFY2(sceneRect(page).contains(sceneRect(box)),
                     qPrintable(QStringLiteral("%1..%2 in %3..%4")
                                    .arg(sceneRect(box).top())
                                    .arg(sceneRect(box).bottom())
                                    .arg(sceneRect(page).top())
                                    .arg(sceneRect(page).bottom())));
    }
};

QTEST_MAIN(TestShells)
#include "tst_shells.moc"

// The window's keys and reloads: shortcuts, F5 and Ctrl+R on the screen shown, a reload that
// keeps a shelf where it was scrolled.
#include "shell_test.h"

#include <QtQml/qqmlextensionplugin.h>

// Sends key presses and a refresh request to the whole application window and reads the outcome
// from the player's status, the requests the test server recorded, the pull rings' signals and a
// shelf's scroll position. Each test loads its own engine and window, but the server and the
// Navigation and AppRefresh singletons outlive a test. Expected answers are therefore routed
// before the window loads, and counts are taken just before the action they measure. Effects that
// arrive through the event loop are polled with the QTRY macros. The plugin imports keep the
// statically linked QML modules in the test program.
Q_IMPORT_QML_PLUGIN(OrvantaPlugin)
Q_IMPORT_QML_PLUGIN(Orvanta_ScreensPlugin)
Q_IMPORT_QML_PLUGIN(Orvanta_ServicesPlugin)

using namespace orvanta;

// Qt Test runs the private slots in the order they are declared and calls a slot once per row of
// the slot with the same name plus "_data". The m_server and m_player used below come from the
// base class and are shared by the tests.
class TestShellKeys : public orvanta::testing::ShellTest
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the first test, not before each one, so whatever a test changes on the
    // shared server or player stays for the tests after it.
    void initTestCase() { setUp(); }
    void cleanupTestCase() { tearDown(); }

    // Ctrl+F goes to the search field in both layouts; Space plays and pauses, except in a text
    // field, where it is a space.
    void keyboardShortcuts_data()
    {
        QTest::addColumn<int>("width");
        // The two widths lie on either side of 640, from which the window uses the wide layout.
        QTest::newRow("wide") << 1280;
        QTest::newRow("compact") << 420;
    }

    void keyboardShortcuts()
    {
        QFETCH(int, width);
        // A player of its own: a queued item stays for good (the mini player shows it).
        OrvantaPlayer player(std::make_unique<FakeEngine>(), std::make_unique<FakeEngine>(),
                             OrvantaPlayer::OfflineSources{});
        // Locals are destroyed in reverse order: the window and engine go first, then the guard
        // puts m_player back, and only then does this player die. Moving the player below the
        // guard would leave the application pointing at a destroyed object. The guard also runs
        // when a failed check returns early.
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
        // An item has active focus only in an active window, so the focus checks below depend on
        // this wait.
        QTRY_VERIFY(window->isActive());

        QTest::keyClick(window.get(), Qt::Key_Space);
        QTRY_VERIFY(player.status().playing);

        QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
        QQuickItem *field = nullptr;
        // The lookup is repeated on each poll, since the field may not exist yet when the key is
        // sent. Once this passes, the pointer is set for the lines below.
        QTRY_VERIFY((field = shellIn(window->contentItem(), "searchField"))
                    && field->hasActiveFocus() && field->isVisible());
        QTest::keyClick(window.get(), Qt::Key_A);
        QTest::keyClick(window.get(), Qt::Key_Space);
        QTest::keyClick(window.get(), Qt::Key_B);
        QCOMPARE(field->property("text").toString(), QStringLiteral("a b"));
        // One Space reaching the shortcut would have paused the player, so still playing shows
        // that the field kept the key.
        QVERIFY(player.status().playing);

        field->setFocus(false);
        // With the focus out of the text field, the same key has to reach the shortcut again, and
        // this time it pauses.
        window->contentItem()->forceActiveFocus();
        QTest::keyClick(window.get(), Qt::Key_Space);
        QTRY_VERIFY(!player.status().playing);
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
        // A value streamed into a row must have exactly its column's type, so keys and modifiers
        // are stored as int and cast back to their enums when the key is sent.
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
            // Depth 2 means the shell at the bottom with the pushed screen above it, so the top of
            // this stack is the screen under test.
            QTRY_COMPARE(stackOf(shell)->property("depth").toInt(), 2);
            shown = topOf(stackOf(shell));
        } else {
            // Not through the shells' select: the compact one asks for a refresh of its own.
            shell->setProperty("currentIndex", Navigation::instance().pageOf(screen, width < 640));
            // The expression calls the shell's own QML function and is evaluated anew on each
            // poll, until the page has a screen to give.
            QQmlExpression expr(qmlContext(shell), shell, QStringLiteral("shownScreen()"));
            QTRY_VERIFY((shown = expr.evaluate().value<QQuickItem *>()));
        }
        QTRY_VERIFY(shown->isVisible());
        const std::string watched = path.toStdString();
        // The screen's first load must have reached the server before the count is taken below.
        // Otherwise that late request could pass for the reload made by the key.
        QTRY_VERIFY(requestsTo("GET", watched) >= 1);
        QQuickItem *ring = shellIn(shown, "pullRing");
        QVERIFY(ring);
        // A QSignalSpy cannot be copied, so the list holds shared pointers to the spies. The
        // signal is named by string because QQuickItem has no such member to point at.
        QList<std::shared_ptr<QSignalSpy>> otherRings;
        for (QQuickItem *other : itemsNamed(content, QStringLiteral("pullRing"))) {
            if (other != ring)
                otherRings.append(std::make_shared<QSignalSpy>(other, SIGNAL(refreshingChanged())));
        }
        // With no other ring in the window, the loop at the end would check nothing and pass.
        QVERIFY(!otherRings.isEmpty());
        const auto before = requestsTo("GET", watched);
        QSignalSpy ringShown(ring, SIGNAL(refreshingChanged()));
        if (inFilter) {
            QQuickItem *field = shellIn(shown, "libraryFilter");
            QVERIFY(field);
            QMetaObject::invokeMethod(field, "forceActiveFocus");
            QTRY_VERIFY(field->hasActiveFocus());
            // The typed letter is a marker: after the reload the filter must still read "a", so
            // the shortcut neither typed into the field nor cleared it.
            QTest::keyClick(window.get(), Qt::Key_A);
            QCOMPARE(field->property("text").toString(), QStringLiteral("a"));
        }
        QTest::keyClick(window.get(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // Any growth will do: if the count was 1, then 2 or more passes, so an extra request to
        // the same path does no harm.
        QTRY_VERIFY(requestsTo("GET", watched) > before);
        QVERIFY(ringShown.count() >= 1); // a reload of this page, not a refresh tick
        QTRY_VERIFY(!ring->property("refreshing").toBool()); // its load ends the ring
        // Checked after the shown screen's ring has ended, which gives a wrongly triggered reload
        // time to show itself.
        for (const auto &other : std::as_const(otherRings))
            QCOMPARE(other->count(), 0);
        if (inFilter)
            QCOMPARE(shellIn(shown, "libraryFilter")->property("text").toString(),
                     QStringLiteral("a"));
    }

    // A reload of the home page keeps where a shelf was scrolled to: the rows it already shows
    // are not rebuilt.
    void homeReloadKeepsTheShelfScrolled()
    {
        // Builds the array's inside as {"id":"p0",...},{"id":"p1",...} up to p11, with the comma
        // put before every item but the first. All twelve are in the "venue" category, so the
        // model below must count 12.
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
            // Walks the tree breadth first: items are taken from the front and their children
            // added at the back, so the match nearest the root wins.
            QList<QQuickItem *> items{window->contentItem()};
            while (!items.isEmpty()) {
                QQuickItem *item = items.takeFirst();
                if (matches(item))
                    return item;
                items << item->childItems();
            }
            return nullptr;
        };
        // Only direct children count. A recursive search would also match an ancestor of the page,
        // as the model lies somewhere below it too.
        QQuickItem *page = findIn([](QQuickItem *item) {
            return item->findChild<HomeModel *>(QString(), Qt::FindDirectChildrenOnly) != nullptr;
        });
        QVERIFY(page);
        auto *home = page->findChild<HomeModel *>(QString(), Qt::FindDirectChildrenOnly);
        QTRY_COMPARE(home->venueCollections()->count(), 12);
        QQuickItem *shelf = nullptr;
        QTRY_VERIFY(
            (shelf = findIn([](QQuickItem *item) {
                 // The engine adds a generated suffix to the class name of a QML type, so only the
                 // beginning is compared.
                 return QByteArray(item->metaObject()->className()).startsWith("HorizontalShelf")
                        && item->isVisible();
             })));
        auto *view = shelf->property("view").value<QQuickItem *>();
        QVERIFY(view);
        // The view must have laid out more than fits before it is moved.
        QTRY_VERIFY(shelf->property("canGoForward").toBool());
        // The offset is added to the present position, which need not be 0; from 0 the view goes
        // to 400.
        const qreal scrolled = view->property("contentX").toReal() + 400;
        view->setProperty("contentX", scrolled);

        QSignalSpy loaded(home, &HomeModel::loadFinished);
        AppRefresh::instance().request(true);
        QTRY_COMPARE(loaded.count(), 1);
        // A failed load would leave the rows alone as well, so the kept position means something
        // only after a load that succeeded.
        QCOMPARE(home->state(), HomeModel::State::Done);
        QCOMPARE(view->property("contentX").toReal(), scrolled);
        // The server is shared, so the twelve collections are replaced with an empty answer for
        // whatever loads the home page next.
        m_server->route("GET", "/api/mobile/home", orvanta::testing::Reply::json(200, "{}"));
    }
};

// The class is declared in a .cpp file, so the moc output included below must come after it;
// without that include the Q_OBJECT members would have no definitions.
QTEST_MAIN(TestShellKeys)
#include "tst_shell_keys.moc"

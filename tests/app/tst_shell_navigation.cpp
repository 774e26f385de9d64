// Moving between screens in the real window: screens opened and closed with their results, the
// downloads screen, signing out from deep in a stack.
#include "shell_test.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(OrvantaPlugin)
Q_IMPORT_QML_PLUGIN(Orvanta_ScreensPlugin)
Q_IMPORT_QML_PLUGIN(Orvanta_ServicesPlugin)

using namespace orvanta;

class TestShellNavigation : public orvanta::testing::ShellTest
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { setUp(); }
    void cleanupTestCase() { tearDown(); }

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
            QMetaObject::invokeMethod(
                desktop, "select",
                Q_ARG(QVariant, Navigation::instance().pageOf(Navigation::Screen::Profile, false)));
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
        QMetaObject::invokeMethod(
            desktop, "select",
            Q_ARG(QVariant, Navigation::instance().pageOf(Navigation::Screen::Downloads, false)));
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
};

QTEST_MAIN(TestShellNavigation)
#include "tst_shell_navigation.moc"

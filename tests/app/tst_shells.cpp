#include "api/api.h"
#include "app/qml_services.h"
#include "app/root_bridge.h"
#include "ui/qml_setup.h"
#include "await_sync.h"
#include "fake_engine.h"
#include "fake_server.h"
#include "player/player.h"
#include "qml_fixture.h"
#include "test_environment.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(OrvantaPlugin)
Q_IMPORT_QML_PLUGIN(Orvanta_ScreensPlugin)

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
        registerQmlServices();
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
        ui::prepareEngine(engine);
        QQmlComponent component(&engine);
        component.setData("import Orvanta\nMain { signedIn: true }", QUrl());
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        std::unique_ptr<QObject> object(component.createWithInitialProperties({{"signedIn", true}}));
        auto *window = qobject_cast<QQuickWindow *>(object.get());
        QVERIFY2(window, qPrintable(component.errorString()));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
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
};

QTEST_MAIN(TestShells)
#include "tst_shells.moc"

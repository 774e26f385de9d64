// The two layouts by the window's width: which shell shows, its pages, its first frame, the
// player bar and the compact tabs.
#include "shell_test.h"

#include <QtQml/qqmlextensionplugin.h>

// Builds the interface at chosen window widths and checks which shell exists, what its pages hold
// and where its parts lie. Most tests put a bare Shell, or only the player bar, into a fixture
// window; signing in and the first frame need the whole window from loadMain. Items are found by
// object name and read through properties by name, so renaming either in QML breaks these tests.
// The swap after a resize is awaited, since the new shell need not exist as soon as the width is
// set.
Q_IMPORT_QML_PLUGIN(OrvantaPlugin)
Q_IMPORT_QML_PLUGIN(Orvanta_ScreensPlugin)
Q_IMPORT_QML_PLUGIN(Orvanta_ServicesPlugin)

using namespace orvanta;

// The threshold the rows are built around is 640: that width already gets desktopShell, and 639
// gets appShell. No window is shared between tests.
class TestShellLayout : public orvanta::testing::ShellTest
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { setUp(); }
    void cleanupTestCase() { tearDown(); }

    void layoutFollowsTheWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("wide");
        // This row and the next pin the threshold from both sides, so an off-by-one in the
        // comparison fails one of them.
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
        // Filling the parent gives the Shell the fixture window's width, which is the width under
        // test.
        auto *root = fixture.create("import Orvanta\nShell { anchors.fill: parent }");
        QVERIFY(root);
        QVERIFY(fixture.show());
        // Tests existence, not visibility: exactly one shell may be in the tree. At 639 the first
        // line expects no desktopShell and the second expects an appShell.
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
        // Moves away from the first page, so that index 0 at the end can only come from a newly
        // made shell.
        desktop->setProperty("currentIndex", 3);

        fixture.window().setWidth(500);
        QTRY_VERIFY(shellIn(root, "appShell"));
        // Checked without waiting: by the time the compact shell is found, the wide one must have
        // left the tree.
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
        // The wide shell keeps each page in a stack view and the compact one keeps each in a
        // loader. The counts are the pages of each layout, so adding a page means changing them
        // here.
        QTest::newRow("wide") << 1280 << "StackView" << 7;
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
            // Goes through all items below the root, hidden pages included, as pages that are not
            // shown must hold their screens too.
            QQuickItem *item = items.takeFirst();
            // Matches part of the class name, so "StackView" finds QQuickStackView and types
            // derived from it in QML. An item without modelData returns an invalid value, which
            // leaves out stack views and loaders used for other things.
            if (QString::fromLatin1(item->metaObject()->className()).contains(holder)
                && item->property("modelData").isValid()) // a page of the shell's table
                holders.append(item);
            items.append(item->childItems());
        }
        // The count comes first because the loop below would pass on an empty list.
        QCOMPARE(holders.size(), pages);
        for (QQuickItem *page : holders) {
            // A Loader exposes what it loaded as "item", a StackView its top page as
            // "currentItem"; both are null while there is nothing in them.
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
        // Arguments of a QML function without type annotations are passed as QVariant; with
        // another type the call by name would not find the function.
        QMetaObject::invokeMethod(desktop, "select", Q_ARG(QVariant, 2));
        QCOMPARE(desktop->property("currentIndex").toInt(), 2);
        // Selecting the page already shown must leave the index at 2, not move to another page.
        QMetaObject::invokeMethod(desktop, "select", Q_ARG(QVariant, 2));
        QCOMPARE(desktop->property("currentIndex").toInt(), 2);
        QMetaObject::invokeMethod(desktop, "select", Q_ARG(QVariant, 0));
        QCOMPARE(desktop->property("currentIndex").toInt(), 0);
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
        // Started signed out, the window has no shell yet, so the one found below was made by
        // signing in.
        QVERIFY(!shellIn(window->contentItem(), "desktopShell"));
        Navigation::instance().showAccount(Navigation::Account::SignedIn);
        // The temporary byte array lives until the end of the whole expression, so the pointer
        // stays valid during the call.
        QTRY_VERIFY(shellIn(window->contentItem(), shell.toLatin1().constData()));
    }

    // Each shell reports its first frame once (the update check runs then), also the one a
    // resize across the threshold puts in place.
    void everyShellReportsItsFirstFrame()
    {
        QQmlEngine engine;
        // The spy must exist before the window loads, or a first frame drawn during loading would
        // be missed.
        QSignalSpy shown(&RootBridge::instance(), &RootBridge::shellFirstFrame);
        auto window = loadMain(engine, true, QSize(1280, 800));
        QVERIFY(window);
        QTRY_COMPARE(shown.size(), 1);
        // The signal's first argument is the shell that was drawn, and its object name tells the
        // two apart.
        QCOMPARE(shown.at(0).at(0).value<QObject *>()->objectName(),
                 QStringLiteral("desktopShell"));
        // Crossing 640 replaces the shell, and the new one must report as well. The total of 2
        // also shows that the first did not report again.
        window->setWidth(500);
        QTRY_COMPARE(shown.size(), 2);
        QCOMPARE(shown.at(1).at(0).value<QObject *>()->objectName(), QStringLiteral("appShell"));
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
        // Gives an item's rectangle in the bar's coordinates, so that items nested at different
        // depths can be compared. A missing item gives an empty rectangle at 0,0, which fails the
        // checks below instead of crashing.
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
        // Together with the next two checks this orders the blocks from left to right with 16 free
        // at both ends. At 640 the right block must end by 624.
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
        // With 260 on each side and the margins of 16, a 1280 window leaves at most 728 for the
        // transport block.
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
        // The tab is two levels above its content; another wrapper in the QML would make this the
        // wrong item.
        QQuickItem *tab = content->parentItem()->parentItem();
        QVERIFY(tab->height() >= 60);
        const QRectF rect = content->mapRectToItem(
            tab, QRectF(0, 0, content->width(), content->height()));
        // The block must be over 8 shorter than its tab: in a tab 64 high it has to stay under 56.
        // Content stretched to the full height would be centred without proving anything.
        QVERIFY(rect.height() < tab->height() - 8);
        // One pixel of tolerance allows for rounding: in a tab 61 high the middle is 30.5, and a
        // block centred at 30 or 31 passes.
        QVERIFY(qAbs(rect.center().y() - tab->height() / 2) <= 1);
        QVERIFY(qAbs(rect.center().x() - tab->width() / 2) <= 1);
    }
};

// A single test, or one row of it, can be run by naming it on the command line, such as
// playerBarFitsTheWidth:680.
QTEST_MAIN(TestShellLayout)
#include "tst_shell_layout.moc"

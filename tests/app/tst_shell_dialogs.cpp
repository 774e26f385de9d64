// What the root shows over the shells: dialogs with progress, notices above the bottom bars.
#include "shell_test.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(OrvantaPlugin)
Q_IMPORT_QML_PLUGIN(Orvanta_ScreensPlugin)
Q_IMPORT_QML_PLUGIN(Orvanta_ServicesPlugin)

using namespace orvanta;

class TestShellDialogs : public orvanta::testing::ShellTest
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { setUp(); }
    void cleanupTestCase() { tearDown(); }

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
};

QTEST_MAIN(TestShellDialogs)
#include "tst_shell_dialogs.moc"

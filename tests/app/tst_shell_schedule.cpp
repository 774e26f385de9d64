// The schedule screen in the real window: reached from the sidebar and from the profile, and a
// slot added through its form by the controls' accessible names, as a screen reader would.
#include "shell_test.h"

#include <QAccessible>
#include <QFile>
#include <QtQml/qqmlextensionplugin.h>

// Drives the app's main window through its accessibility interface to test the schedule screen.
// The helpers walk the visual tree to find a control by its accessible name and press it, and the
// tests then check the navigation stack, the form and the stored schedule. The tests share
// m_server, which answers requests, and m_scheduleFile, which is emptied before each run so that
// no slot carries over. Page changes and layout settle over later frames, so most lookups after a
// press are retried with QTRY_ macros.
Q_IMPORT_QML_PLUGIN(OrvantaPlugin)
Q_IMPORT_QML_PLUGIN(Orvanta_ScreensPlugin)
Q_IMPORT_QML_PLUGIN(Orvanta_ServicesPlugin)

using namespace orvanta;

namespace {

// An item without an accessible interface gives an empty string, so it simply fails to match a
// wanted name.
QString accessibleName(QQuickItem *item)
{
    QAccessibleInterface *control = QAccessible::queryAccessibleInterface(item);
    return control ? control->text(QAccessible::Name) : QString();
}

// The shown control below `root` with the accessible name `name` that a screen reader can
// press (so not a label that reads the same).
QQuickItem *pressableNamed(QQuickItem *root, const QString &name)
{
    // The list works as a queue, so the walk is breadth first and the match nearest to the root
    // wins.
    QList<QQuickItem *> items{root};
    while (!items.isEmpty()) {
        QQuickItem *item = items.takeFirst();
        // Children are queued before the item is judged, because a control may sit below an item
        // that does not match itself.
        items.append(item->childItems());
        if (!item->isVisible() || accessibleName(item) != name)
            continue;
        QAccessibleInterface *control = QAccessible::queryAccessibleInterface(item);
        QAccessibleActionInterface *actions = control ? control->actionInterface() : nullptr;
        // A text label can carry the same name as its button but offers no press action; this
        // check tells them apart.
        if (actions && actions->actionNames().contains(QAccessibleActionInterface::pressAction()))
            return item;
    }
    return nullptr;
}

bool press(QQuickItem *item)
{
    // Null is accepted, so a failed pressableNamed() passed straight in ends as a failed QVERIFY
    // instead of a crash.
    QAccessibleInterface *control = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    if (!control || !control->actionInterface())
        return false;
    control->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // True means that the control took part in accessibility, not that the press had an effect;
    // callers check the effect themselves.
    return true;
}

// The shown item below `root` with the accessible name `name`.
QQuickItem *shownAccessible(QQuickItem *root, const QString &name)
{
    QList<QQuickItem *> items{root};
    while (!items.isEmpty()) {
        QQuickItem *item = items.takeFirst();
        items.append(item->childItems());
        // No press action is asked for here, so this also finds text inputs. The first shown match
        // wins, even if it is a label.
        if (item->isVisible() && accessibleName(item) == name)
            return item;
    }
    return nullptr;
}

bool isSchedule(QQuickItem *page)
{
    // The class name of a QML type can carry a generated suffix, so only its beginning is
    // compared.
    return page && QByteArray(page->metaObject()->className()).startsWith("ScheduleScreen");
}

} // namespace

class TestShellSchedule : public orvanta::testing::ShellTest
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        setUp();
        // Switched on before any window is loaded, so that the controls are created with
        // accessibility active.
        QAccessible::setActive(true);
        // The form offers these playlists as choices: picking "Утро" must store the id "morning",
        // not the name.
        m_server->route("GET", "/api/mobile/playlists",
                        orvanta::testing::Reply::json(
                            200, R"({"playlists":[{"id":"morning","name":"Утро","is_own":true},)"
                                 R"({"id":"lunch","name":"Обед"}]})"));
    }
    void cleanupTestCase()
    {
        QAccessible::setActive(false);
        tearDown();
    }
    // Qt Test runs this before each test function and each data row.
    void init() { QVERIFY(m_scheduleFile->save({})); }

    // The sidebar's "Расписание" shows the schedule as its own page; the profile's row opens
    // it over the profile (wide) or over the window (compact), with a way back.
    void opensFromTheSidebarAndTheProfile_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("fromProfile");
        QTest::newRow("wide, sidebar") << 1280 << false;
        QTest::newRow("wide, profile") << 1280 << true;
        QTest::newRow("compact, profile") << 420 << true;
    }
    void opensFromTheSidebarAndTheProfile()
    {
        QFETCH(int, width);
        QFETCH(bool, fromProfile);
        QQmlEngine engine;
        auto window = loadMain(engine, true, QSize(width, 800));
        QVERIFY(window);
        QQuickItem *content = window->contentItem();
        // The same threshold as the shell's own: 640 is wide, 639 is compact.
        const bool wide = width >= 640;
        QQuickItem *shell = shellIn(content, wide ? "desktopShell" : "appShell");
        QVERIFY(shell);
        if (!fromProfile) {
            QQuickItem *entry = pressableNamed(shell, QStringLiteral("Расписание"));
            QVERIFY(entry);
            QVERIFY(press(entry));
            QCOMPARE(shell->property("currentIndex").toInt(),
                     Navigation::instance().pageOf(Navigation::Screen::Schedule, false));
            QQuickItem *shown = nullptr;
            // shownScreen() is a QML function of the shell, so it is evaluated in the shell's
            // context, and repeatedly until the page is there and visible.
            QQmlExpression expr(qmlContext(shell), shell, QStringLiteral("shownScreen()"));
            QTRY_VERIFY((shown = expr.evaluate().value<QQuickItem *>()) && shown->isVisible());
            QVERIFY2(isSchedule(shown), shown->metaObject()->className());
            QVERIFY(!shellIn(shown, "scheduleBar")->property("showBack").toBool());
            // The sidebar switches pages without pushing one, so there is nothing to close.
            return;
        }
        QVERIFY(press(pressableNamed(shell, QStringLiteral("Профиль"))));
        // In the wide layout the page lands on the visible page's own stack, in the compact one on
        // the stack that holds the shell.
        QQuickItem *stack = wide ? visibleStackIn(content) : stackOf(shell);
        // Taken before the row is pressed, so the checks below compare against a relative depth
        // and not a fixed one.
        const int depth = stack->property("depth").toInt();
        QQuickItem *row = nullptr;
        QTRY_VERIFY((row = shownNamed(content, QStringLiteral("scheduleRow"))));
        QCOMPARE(accessibleName(row), QStringLiteral("Расписание"));
        QVERIFY(press(row));
        QTRY_COMPARE(stack->property("depth").toInt(), depth + 1);
        QQuickItem *page = topOf(stack);
        QVERIFY2(isSchedule(page), page->metaObject()->className());
        QVERIFY(shellIn(page, "scheduleBar")->property("showBack").toBool());
        Navigation::instance().close(page);
        QTRY_COMPARE(stack->property("depth").toInt(), depth);
    }

    // A line that appears over the week (here the file's error) leaves the switch in view.
    void topStaysInViewWhenALineAppears()
    {
        QQmlEngine engine;
        auto window = loadMain(engine, true, QSize(1280, 800));
        QVERIFY(window);
        QQuickItem *content = window->contentItem();
        QVERIFY(
            press(pressableNamed(shellIn(content, "desktopShell"), QStringLiteral("Расписание"))));
        QQuickItem *list = nullptr;
        QTRY_VERIFY((list = shownNamed(content, QStringLiteral("scheduleList"))));
        QQuickItem *toggle = nullptr;
        QTRY_VERIFY((toggle = shownNamed(content, QStringLiteral("scheduleSwitch"))));
        // A y of 0 or more in the list's coordinates means the switch is not scrolled off above
        // the top edge. It must hold before the error appears, or the later check would prove
        // nothing.
        QTRY_VERIFY(toggle->mapToItem(list, QPointF()).y() >= 0);
        const double margin = list->property("topMargin").toDouble();

        // Written past the schedule object, because save() would produce valid content. The JSON
        // breaks off inside "true", so parsing must fail.
        QFile file(m_scheduleFile->path());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("{\"enabled\": tru");
        // Closing flushes the buffered text to disk before reload() reads it.
        file.close();
        m_scheduleFile->reload();
        QVERIFY(!m_scheduleFile->error().isEmpty());
        // The larger margin shows that the error line has been laid out; only then does the
        // switch's position count.
        QTRY_VERIFY(list->property("topMargin").toDouble() > margin);
        QTRY_VERIFY(toggle->mapToItem(list, QPointF()).y() >= 0);
    }

    // "Добавить время", the days, the times and a playlist of the library, "Сохранить": the
    // slot is in the file and on the week as a block marked as not downloaded.
    void addsASlotThroughTheForm()
    {
        QQmlEngine engine;
        auto window = loadMain(engine, true, QSize(1280, 800));
        QVERIFY(window);
        // An item gets active focus only in an active window, and the typing below depends on it.
        window->requestActivate();
        QTRY_VERIFY(window->isActive());
        QQuickItem *content = window->contentItem();
        QQuickItem *shell = shellIn(content, "desktopShell");
        QVERIFY(press(pressableNamed(shell, QStringLiteral("Расписание"))));
        QQuickItem *enable = nullptr;
        QTRY_VERIFY((enable = pressableNamed(content, QStringLiteral("Играть по расписанию"))));
        QVERIFY(press(enable));
        QVERIFY(m_scheduleFile->schedule().enabled);

        QVERIFY(press(pressableNamed(content, QStringLiteral("Добавить время"))));
        QQuickItem *dialog = nullptr;
        QTRY_VERIFY((dialog = shownNamed(content, QStringLiteral("slotForm"))));
        for (const char *day : {"Пн", "Ср"})
            QVERIFY2(press(pressableNamed(content, QString::fromUtf8(day))), day);
        // Returns nothing because the QVERIFY macros leave a function with a plain return.
        const auto type = [&](const char *field, const char *text) {
            QQuickItem *input = shownAccessible(content, QString::fromUtf8(field));
            QVERIFY2(input, field);
            input->forceActiveFocus();
            QTRY_VERIFY(input->hasActiveFocus());
            // Selects the field's present text, so the first typed character replaces it instead
            // of being added to it.
            QTest::keyClick(window.get(), Qt::Key_A, Qt::ControlModifier);
            for (const char *key = text; *key; ++key)
                QTest::keyClick(window.get(), *key);
        };
        type("Начало", "08:00");
        type("Конец", "12:30");
        QQuickItem *choice = nullptr;
        QTRY_VERIFY((choice = pressableNamed(content, QStringLiteral("Утро"))));
        QVERIFY(press(choice));
        QVERIFY(press(pressableNamed(content, QStringLiteral("Сохранить"))));
        QTRY_VERIFY(!dialog->isVisible());

        const auto slots = m_scheduleFile->schedule().slots;
        QCOMPARE(slots.size(), 1);
        // One bit per day, starting with Monday as bit 0: Monday gives 1 and Wednesday gives 4,
        // together 0b101.
        QCOMPARE(slots.at(0).days, quint8(0b101));
        QCOMPARE(slots.at(0).start, QTime(8, 0));
        QCOMPARE(slots.at(0).end, QTime(12, 30));
        QCOMPARE(slots.at(0).playlist, QStringLiteral("morning"));
        QQuickItem *block = nullptr;
        // The single slot covers two days, but a block on the week is named after its own day
        // only.
        QTRY_VERIFY((block = pressableNamed(content, QStringLiteral("Ср 08:00–12:30, Утро"))));
        QAccessibleInterface *blockControl = QAccessible::queryAccessibleInterface(block);
        QCOMPARE(blockControl->text(QAccessible::Description),
                 QStringLiteral("Не скачан — без интернета не сыграет"));
        QCOMPARE(shownNamed(content, QStringLiteral("scheduleNow"))->property("text").toString(),
                 QStringLiteral("Сейчас: Утро до 12:30"));

        // The block opens its slot again; a slot that hits it is refused, naming it.
        QVERIFY(press(pressableNamed(content, QStringLiteral("Добавить время"))));
        QTRY_VERIFY(dialog->isVisible());
        QVERIFY(press(pressableNamed(content, QStringLiteral("Пн"))));
        // 12:00–13:00 on Monday shares the half hour from 12:00 to 12:30 with the stored slot,
        // which is enough for a clash.
        type("Начало", "12:00");
        type("Конец", "13:00");
        QVERIFY(press(pressableNamed(content, QStringLiteral("Тишина"))));
        QVERIFY(press(pressableNamed(content, QStringLiteral("Сохранить"))));
        // The message names the stored slot with both its days, though only Monday clashes.
        QTRY_COMPARE(
            shownNamed(content, QStringLiteral("slotMessage"))->property("text").toString(),
            QStringLiteral("Время пересекается с другим: Пн, Ср 08:00–12:30, Утро"));
        // A refusal keeps the form open with its message, so it takes "Отмена" to close it.
        QVERIFY(dialog->isVisible());
        QVERIFY(press(pressableNamed(content, QStringLiteral("Отмена"))));
        QTRY_VERIFY(!dialog->isVisible());
        // Still one slot: neither the refused save nor the cancel changed the schedule.
        QCOMPARE(m_scheduleFile->schedule().slots.size(), 1);
    }
};

// The test class is declared in this .cpp, so its moc output has to be included after it.
QTEST_MAIN(TestShellSchedule)
#include "tst_shell_schedule.moc"

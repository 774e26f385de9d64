/*
 * Drives the QML controls of the Ui and Views modules from C++: each test builds a QmlFixture,
 * gives it a QML snippet as text and gets back the root item, whose inner parts it finds by object
 * name. Expectations are then read from QML properties, grabbed pixels, signal spies and the
 * accessibility interface. Tests that check pixels, clicks or frames show the window first, and
 * results that arrive through the event loop are awaited with the QTRY macros. The reduced-motion
 * variable is shared by the whole process: init() switches motion off before each test, and a test
 * that needs motion switches it on before making its fixture.
 */
#include "qml_fixture.h"
#include "test_environment.h"

#include <QAccessible>
#include <QImage>
#include <QJSValue>
#include <QPainter>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Each macro refers to the plugin class by name, so the linker keeps a statically linked QML
// module in the test program. Without the reference the types in the snippets could not be found
// at run time.
Q_IMPORT_QML_PLUGIN(Orvanta_UiPlugin)
Q_IMPORT_QML_PLUGIN(Orvanta_ViewsPlugin)

using orvanta::testing::QmlFixture;
using orvanta::testing::TempAppDirs;

namespace {

// A property that does not exist reads as an invalid QVariant and so as an invalid QColor. A
// misspelt name therefore fails the comparison instead of crashing; the object itself must not be
// null.
QColor colorOf(QObject *object, const char *property)
{
    return object->property(property).value<QColor>();
}

// The accessibility interface of a view, as a screen reader reaches it.
QAccessibleInterface *accessible(QObject *object)
{
    // Qt keeps the returned interface in its own cache, so callers never delete it. The query
    // works whether or not accessibility has been switched on.
    return QAccessible::queryAccessibleInterface(object);
}

// Builds the snippet for one tile. The round brackets around the braces make QML read the track as
// a JavaScript object and not as a block of statements. trackTile("title: 'A'", "active: true")
// gives TrackTile { width: 420; track: ({title: 'A'}); active: true }, so extra holds properties
// of the tile, not of the track.
QByteArray trackTile(const QByteArray &trackFields, const QByteArray &extra = {})
{
    return "TrackTile { width: 420; track: ({" + trackFields + "}); " + extra + " }";
}

// Accessibility switched on after the views are made, as when a screen reader starts: Qt's
// controls then write their own idea of the accessible state (a text field's password mark).
class Accessibility
{
public:
    // Switching off in the destructor also covers a test that a failed check leaves early, so the
    // next test starts with accessibility off. The tests declare the guard before the fixture,
    // which means the window is destroyed first, while accessibility is still on.
    ~Accessibility() { QAccessible::setActive(false); }
    // Separate from construction so that the test chooses the moment: the guard is made first, the
    // view is created and shown, and only then is this called.
    static void on() { QAccessible::setActive(true); }
};

// Passes a null item through as a null interface, so the result of a failed lookup can be handed
// in directly and is caught by the caller's QVERIFY.
QAccessibleInterface *accessibleOf(QQuickItem *item)
{
    return item ? QAccessible::queryAccessibleInterface(item) : nullptr;
}

// Returns true when the control offers the Press action and it was invoked; that says nothing
// about the effect. A disabled button still returns true in accessiblePress, and only the signal
// count shows that nothing happened. The control must not be null.
bool press(QAccessibleInterface *control)
{
    QAccessibleActionInterface *actions = control->actionInterface();
    if (!actions || !actions->actionNames().contains(QAccessibleActionInterface::pressAction()))
        return false;
    actions->doAction(QAccessibleActionInterface::pressAction());
    return true;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot with a twin ending in
// _data runs once for each row of that twin, and QFETCH reads the columns by name and type, so
// both must match the addColumn calls exactly.
class ViewsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void trackTileSecondLine_data();
    void trackTileSecondLine();
    void trackTileDuration_data();
    void trackTileDuration();
    void trackTileActiveLook_data();
    void trackTileActiveLook();
    void trackTileTapSkipsTrailing();
    void rowCardPlayButton();
    void wideButtonCentresItsLabel_data();
    void wideButtonCentresItsLabel();
    void stateMessageButton_data();
    void stateMessageButton();
    void coverFallbackClipping_data();
    void coverFallbackClipping();
    void coverShimmerWhileLoading_data();
    void coverShimmerWhileLoading();
    void coverPictureShown_data();
    void coverPictureShown();
    void shelfArrows();
    void shelfStep_data();
    void shelfStep();
    void shelfArrowsHiddenWhenAllFits();
    void shelfArrowsFollowTheContent_data();
    void shelfArrowsFollowTheContent();
    void shimmerStillWithReducedMotion();
    void shimmerSweepsOnlyWhileShown();
    void miniPlayerWidthRule();
    void miniPlayerProgress_data();
    void miniPlayerProgress();
    void miniPlayerRequests();
    void heartButton_data();
    void heartButton();
    void accessiblePress_data();
    void accessiblePress();
    void tabButtonsSayWhichIsChecked();
    void heartButtonStateFollowsTheStore();
    void inputFieldName_data();
    void inputFieldName();
    void sliderDrag_data();
    void sliderDrag();
    void sliderAccessibleSteps();
    void pressActionDoesWhatAClickDoes_data();
    void pressActionDoesWhatAClickDoes();
    // Uses the same table as the press test, so a control added there is also checked with the
    // keyboard. The Enter test does not fetch the role column.
    void enterDoesWhatAClickDoes_data() { pressActionDoesWhatAClickDoes_data(); }
    void enterDoesWhatAClickDoes();
    void busyIndicatorTurnsOnlyWhileRunningAndShown_data();
    void busyIndicatorTurnsOnlyWhileRunningAndShown();
    void busyButtonKeepsItsColour();
    void progressBar_data();
    void progressBar();
    void dialogDimsAndClosesOnEscape();
    void hoverTipComesAndGoes();

private:
    // Made in initTestCase and released together with the test object, so the same instance is in
    // place during all the tests.
    std::unique_ptr<TempAppDirs> m_dirs;
};

void ViewsTest::initTestCase()
{
    m_dirs = std::make_unique<TempAppDirs>();
}

// Runs before each test function and before each of its data rows. A "0" set by
// shimmerSweepsOnlyWhileShown or progressBar therefore never reaches the test that follows.
void ViewsTest::init()
{
    // Still shimmers unless a test asks for motion, so pixels are stable.
    qputenv("ORVANTA_REDUCED_MOTION", "1");
}

// A genre can be missing in three ways: null, an empty string, or no key at all. All three have to
// fall back to the artist, so a plain comparison with null would fail the empty-string row.
void ViewsTest::trackTileSecondLine_data()
{
    QTest::addColumn<QByteArray>("fields");
    QTest::addColumn<QString>("expected");
    QTest::newRow("genre shown, not artist")
        << QByteArray("title: 'Ночной джаз', artist: 'Amber Drift', genre: 'Lounge'")
        << QStringLiteral("Lounge");
    QTest::newRow("no genre: artist")
        << QByteArray("title: 'Ночной джаз', artist: 'Amber Drift', genre: null")
        << QStringLiteral("Amber Drift");
    QTest::newRow("empty genre: artist")
        << QByteArray("title: 'Ночной джаз', artist: 'Amber Drift', genre: ''")
        << QStringLiteral("Amber Drift");
    QTest::newRow("genre key absent: artist")
        << QByteArray("title: 'Ночной джаз', artist: 'Amber Drift'")
        << QStringLiteral("Amber Drift");
}

// The window is never shown here: the texts come from bindings that are evaluated when the tile is
// created. The title is compared as well, to show that the choice of the second line leaves it
// alone.
void ViewsTest::trackTileSecondLine()
{
    QFETCH(QByteArray, fields);
    QFETCH(QString, expected);
    QmlFixture fixture;
    QQuickItem *tile = fixture.create(trackTile(fields));
    QVERIFY(tile);
    QCOMPARE(QmlFixture::find(tile, "secondLine")->property("text").toString(), expected);
    QCOMPARE(QmlFixture::find(tile, "title")->property("text").toString(),
             QStringLiteral("Ночной джаз"));
}

void ViewsTest::trackTileDuration_data()
{
    QTest::addColumn<QByteArray>("duration");
    QTest::addColumn<QString>("expected");
    // 185 seconds are 3 * 60 + 5, and the seconds are padded to two digits, which gives 3:05 and
    // not 3:5.
    QTest::newRow("3:05") << QByteArray("duration: 185") << QStringLiteral("3:05");
    // Zero counts as false in JavaScript, so a test such as "if (duration)" in the tile would show
    // nothing here. Only null, a negative value or a missing key mean that the length is unknown.
    QTest::newRow("zero is a length") << QByteArray("duration: 0") << QStringLiteral("0:00");
    QTest::newRow("null is unknown") << QByteArray("duration: null") << QString();
    QTest::newRow("record's -1 is unknown") << QByteArray("duration: -1") << QString();
    // The id is only a filler: it keeps the object literal valid while leaving the duration key
    // out.
    QTest::newRow("absent is unknown") << QByteArray("id: 't'") << QString();
}

void ViewsTest::trackTileDuration()
{
    QFETCH(QByteArray, duration);
    QFETCH(QString, expected);
    QmlFixture fixture;
    QQuickItem *tile = fixture.create(trackTile("title: 'A', artist: 'B', " + duration));
    QVERIFY(tile);
    QQuickItem *status = QmlFixture::find(tile, "duration");
    QCOMPARE(status->property("text").toString(), expected);
    // An unknown length is shown as empty text in an item that stays visible. The item is hidden
    // only on the active tile, which trackTileActiveLook checks.
    QVERIFY(status->isVisible());
}

// The idle and the playing tile differ in three colours at once: the title turns green, while the
// fill and the border each become a little lighter.
void ViewsTest::trackTileActiveLook_data()
{
    QTest::addColumn<bool>("active");
    QTest::addColumn<QColor>("title");
    QTest::addColumn<QColor>("fill");
    QTest::addColumn<QColor>("border");
    QTest::newRow("idle") << false << QColor(Qt::white) << QColor(0x10, 0x10, 0x15)
                          << QColor(0x23, 0x23, 0x2C);
    QTest::newRow("now playing") << true << QColor(0x1D, 0xB9, 0x54) << QColor(0x1B, 0x1B, 0x22)
                                 << QColor(0x33, 0x33, 0x3E);
}

void ViewsTest::trackTileActiveLook()
{
    QFETCH(bool, active);
    QFETCH(QColor, title);
    QFETCH(QColor, fill);
    QFETCH(QColor, border);
    QmlFixture fixture;
    QQuickItem *tile = fixture.create(
        trackTile("title: 'A', artist: 'B', duration: 200",
                  QByteArray("active: ") + (active ? "true" : "false")));
    QVERIFY(tile);
    // Shown before the checks because isVisible() reports the effective state, which also depends
    // on the parents of an item.
    QVERIFY(fixture.show());
    QCOMPARE(colorOf(QmlFixture::find(tile, "title"), "color"), title);
    QObject *background = QmlFixture::find(tile, "tileBackground");
    QCOMPARE(colorOf(background, "color"), fill);
    // The border of a rectangle is a grouped property, an object of its own, so its colour takes
    // two reads: first the border object, then the colour of that object.
    QCOMPARE(background->property("border").value<QObject *>()->property("color").value<QColor>(),
             border);
    // The equaliser takes the place of the duration: exactly one of the two is visible, depending
    // on active.
    QCOMPARE(QmlFixture::find(tile, "equaliser")->isVisible(), active);
    QCOMPARE(QmlFixture::find(tile, "duration")->isVisible(), !active);
    QCOMPARE(QmlFixture::find(tile, "equaliser")->property("name").toString(),
             QStringLiteral("equaliser"));
}

// A tap on the tile itself must be reported, while a tap on the item placed in its trailing slot
// must not reach the tile.
void ViewsTest::trackTileTapSkipsTrailing()
{
    QmlFixture fixture;
    QQuickItem *tile = fixture.create(
        trackTile("title: 'A', artist: 'B'",
                  "trailing: Rectangle { objectName: 'mark'; width: 24; height: 24 }"));
    QVERIFY(tile);
    QVERIFY(fixture.show());
    // Signals declared in QML have no C++ member to point to, so the spy needs the string form
    // made by SIGNAL().
    QSignalSpy taps(tile, SIGNAL(tap()));
    // x = 120 lies on the body of a tile 420 wide, away from the trailing mark. The count of 1
    // proves that the spy works before the second click is expected to leave it unchanged.
    fixture.click(tile, QPointF(120, tile->height() / 2));
    QCOMPARE(taps.count(), 1);
    QQuickItem *mark = QmlFixture::find(tile, "mark");
    QVERIFY(mark);
    fixture.click(mark);
    QCOMPARE(taps.count(), 1);
}

void ViewsTest::rowCardPlayButton()
{
    QmlFixture fixture;
    QQuickItem *plain = fixture.create(
        "RowCard { width: 360; title: 'Кофейня'; subtitle: '24 трека' }");
    // The play action counts its calls in a property of the card itself, which the test can read
    // back. y: 100 keeps the two cards apart, so a click can hit only one of them.
    QQuickItem *playable = fixture.create(
        "RowCard { y: 100; width: 360; title: 'Кофейня'; subtitle: '24 трека';"
        "  property int plays: 0; playAction: function() { plays++ } }");
    QVERIFY(plain && playable);
    QVERIFY(fixture.show());

    // Without a play action the button is not merely hidden: no such object exists in the card.
    QVERIFY(!QmlFixture::find(plain, "playButton"));
    QQuickItem *button = QmlFixture::find(playable, "playButton");
    QVERIFY(button && button->isVisible());
    QCOMPARE(button->width(), 38.0);

    // The text takes the width the button frees.
    const qreal plainWidth = QmlFixture::find(plain, "title")->width();
    // The difference must be at least the 38 of the button. It may be larger, since a gap next to
    // the button also takes room from the title.
    const qreal playableWidth = QmlFixture::find(playable, "title")->width();
    QVERIFY2(plainWidth >= playableWidth + 38,
             qPrintable(QString::number(plainWidth - playableWidth)));

    // The two clicks are told apart by their counters: the one on the button raises plays and
    // leaves tap at 0, and the one at (100, 36), on the card beside the button, raises tap.
    QSignalSpy taps(playable, SIGNAL(tap()));
    fixture.click(button);
    QCOMPARE(playable->property("plays").toInt(), 1);
    QCOMPARE(taps.count(), 0);
    fixture.click(playable, QPointF(100, 36));
    QCOMPARE(taps.count(), 1);
}

// The rows with an icon matter because the icon and the label have to be centred together, as one
// block, and not the label alone.
void ViewsTest::wideButtonCentresItsLabel_data()
{
    QTest::addColumn<QByteArray>("qml");
    QTest::newRow("filled") << QByteArray("FilledButton { width: 400; text: 'Войти' }");
    QTest::newRow("filled with icon")
        << QByteArray("FilledButton { width: 400; text: 'Войти'; iconName: 'play' }");
    QTest::newRow("outlined") << QByteArray(
        "OutlinedButton { width: 400; text: 'Создать аккаунт' }");
    QTest::newRow("outlined with icon")
        << QByteArray("OutlinedButton { width: 400; text: 'Создать аккаунт'; iconName: 'play' }");
}

// A button laid out wider than its label (full-width buttons of the account screens) keeps
// the label in the middle.
void ViewsTest::wideButtonCentresItsLabel()
{
    QFETCH(QByteArray, qml);
    QmlFixture fixture(QSize(420, 100));
    QQuickItem *button = fixture.create(qml);
    QVERIFY(button);
    QVERIFY(fixture.show());
    QQuickItem *content = QmlFixture::find(button, "buttonContent");
    QVERIFY(content);
    // Confirms that the content is really narrower than the 400 of the button. If it were
    // stretched over the full width, its middle would match the middle of the button without any
    // centring.
    QVERIFY(content->width() > 0 && content->width() < 300);
    // The middle of the content is converted to the button's own coordinates. For a button 400
    // wide it has to land at x = 200, give or take the one pixel that rounding may cost.
    const QPointF centre = content->mapToItem(button,
                                              QPointF(content->width() / 2, content->height() / 2));
    QVERIFY2(qAbs(centre.x() - button->width() / 2) <= 1, qPrintable(QString::number(centre.x())));
    QVERIFY(qAbs(centre.y() - button->height() / 2) <= 1);
}

// Only a label together with an action makes a button. A label alone would give a button that does
// nothing, and an action alone would give one without text.
void ViewsTest::stateMessageButton_data()
{
    QTest::addColumn<QByteArray>("setup");
    QTest::addColumn<bool>("button");
    QTest::newRow("label and action")
        << QByteArray("actionLabel: 'Повторить'; action: function() { runs++ }") << true;
    QTest::newRow("label without action") << QByteArray("actionLabel: 'Повторить'") << false;
    QTest::newRow("action without label") << QByteArray("action: function() { runs++ }") << false;
    QTest::newRow("neither") << QByteArray() << false;
}

void ViewsTest::stateMessageButton()
{
    // The setup text is pasted in after the declaration of runs, so the action function can count
    // its calls in a property of the message itself.
    QFETCH(QByteArray, setup);
    QFETCH(bool, button);
    QmlFixture fixture;
    QQuickItem *message = fixture.create(
        "StateMessage { width: 400; height: 400; icon: 'no-network';"
        "  title: 'Нет связи с сервером'; property int runs: 0; "
        + setup + " }");
    QVERIFY(message);
    QVERIFY(fixture.show());
    // The object named stateAction is a holder that exists in each row. The real button is its
    // item property, which is null when label or action is missing.
    QQuickItem *action = QmlFixture::find(message, "stateAction");
    QCOMPARE(action->isVisible(), button);
    // No row sets a subtitle, so its item must not show.
    QVERIFY(!QmlFixture::find(message, "stateSubtitle")->isVisible());
    if (button) {
        auto *filled = action->property("item").value<QQuickItem *>();
        QCOMPARE(filled->property("text").toString(), QStringLiteral("Повторить"));
        fixture.click(filled);
        QCOMPARE(message->property("runs").toInt(), 1);
    } else {
        QVERIFY(!action->property("item").value<QQuickItem *>());
    }
}

// Port 1 on the local machine normally has no listener, so the connection is refused quickly and
// no request leaves the computer. The rows without an address must end in the same fallback look.
void ViewsTest::coverFallbackClipping_data()
{
    QTest::addColumn<int>("radius");
    QTest::addColumn<QString>("url");
    QTest::newRow("unreachable, square") << 0 << QStringLiteral("http://127.0.0.1:1/c.png");
    QTest::newRow("unreachable, rounded") << 8 << QStringLiteral("http://127.0.0.1:1/c.png");
    QTest::newRow("no address, square") << 0 << QString();
    QTest::newRow("no address, rounded") << 8 << QString();
}

void ViewsTest::coverFallbackClipping()
{
    QFETCH(int, radius);
    QFETCH(QString, url);
    QmlFixture fixture;
    QQuickItem *cover = fixture.create(
        QStringLiteral("Cover { x: 10; y: 10; size: 56; radius: %1; url: '%2' }")
            .arg(radius)
            .arg(url)
            .toUtf8());
    QVERIFY(cover);
    QVERIFY(fixture.show());
    // A refused connection is reported through the event loop, so the fallback has to be waited
    // for. Until the cover has given up, no object of that name exists, as
    // coverShimmerWhileLoading checks.
    QTRY_VERIFY(QmlFixture::find(cover, "coverFallback"));
    QVERIFY(!QmlFixture::find(cover, "coverImage")->isVisible());

    // This differs from the 0x15, 0x15, 0x1A of the shimmer, so the pixel tells the fallback from
    // a cover that is still loading.
    const QColor fallback(0x1B, 0x1B, 0x22);
    QImage pixels;
    // Grabs again until the fallback has been painted, and keeps the last picture in pixels, so
    // the checks below look at that same frame. The point is in the middle of the width, 4 pixels
    // below the top edge, far from the corners that a radius of 8 cuts.
    QTRY_VERIFY((pixels = fixture.grab()).pixelColor(10 + 28, 10 + 4) == fallback);
    // A corner is the fallback's colour without rounding, the window's with it.
    const QColor corner = pixels.pixelColor(10, 10);
    if (radius == 0)
        QCOMPARE(corner, fallback);
    else
        QCOMPARE(corner.rgb(), QmlFixture::kBackground);
    // One pixel inside the left edge at half height. Rounding affects only the first 8 pixels next
    // to a corner, so the straight part of the side must be painted up to the edge in both rows.
    QCOMPARE(pixels.pixelColor(10 + 1, 10 + 28), fallback);
}

void ViewsTest::coverShimmerWhileLoading_data()
{
    QTest::addColumn<int>("radius");
    QTest::newRow("square") << 0;
    QTest::newRow("rounded") << 8;
}

void ViewsTest::coverShimmerWhileLoading()
{
    QFETCH(int, radius);
    // Accepts connections and never answers, so the cover stays loading.
    QTcpServer silent;
    // No port is given, so the system picks a free one, and serverPort() puts it into the address
    // below. The server is declared before the fixture and so outlives the cover that is connected
    // to it.
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    QmlFixture fixture;
    QQuickItem *cover = fixture.create(
        QStringLiteral(
            "Cover { x: 10; y: 10; size: 56; radius: %1; url: 'http://127.0.0.1:%2/c.png' }")
            .arg(radius)
            .arg(silent.serverPort())
            .toUtf8());
    QVERIFY(cover);
    QVERIFY(fixture.show());
    QQuickItem *shimmer = QmlFixture::find(cover, "coverShimmer");
    QVERIFY(shimmer);
    // The shimmer must be given the cover's own radius, otherwise its square corners would show
    // where the picture will later be round.
    QCOMPARE(shimmer->property("radius").toInt(), radius);
    // Loading and failed are separate states: while the request is open there is a shimmer and no
    // fallback.
    QVERIFY(!QmlFixture::find(cover, "coverFallback"));

    const QColor base(0x15, 0x15, 0x1A);
    QImage pixels;
    // This is the centre of the cover, at 10 + 56 / 2 = 38 both ways. init() has switched motion
    // off, so the shimmer has one flat colour and a comparison with a single value is possible.
    QTRY_VERIFY((pixels = fixture.grab()).pixelColor(10 + 28, 10 + 28) == base);
    if (radius == 0)
        QCOMPARE(pixels.pixelColor(10, 10), base);
    else
        QCOMPARE(pixels.pixelColor(10, 10).rgb(), QmlFixture::kBackground);
}

void ViewsTest::coverPictureShown_data()
{
    QTest::addColumn<int>("radius");
    QTest::newRow("square") << 0;
    QTest::newRow("rounded") << 8;
}

void ViewsTest::coverPictureShown()
{
    QFETCH(int, radius);
    // 200 x 100: red bands left and right of a green centred square.
    QTemporaryDir dir;
    // Filling a 56 x 56 frame scales this picture by 0.56 to 112 x 56. That leaves 28 pixels too
    // many on each side, exactly the width of a red band (50 * 0.56), so a correct crop shows
    // green only.
    QImage wide(200, 100, QImage::Format_RGB32);
    wide.fill(Qt::red);
    // The painter is a temporary that is destroyed at the end of this statement. Painting has
    // therefore finished before the image is saved.
    QPainter(&wide).fillRect(50, 0, 100, 100, Qt::green);
    // The directory removes its files when it is destroyed. It is declared before the fixture, so
    // the picture exists for as long as the cover may read it.
    const QString path = dir.filePath(QStringLiteral("wide.png"));
    QVERIFY(wide.save(path));

    QmlFixture fixture;
    QQuickItem *cover = fixture.create(
        QStringLiteral("Cover { x: 10; y: 10; size: 56; radius: %1; url: '%2' }")
            .arg(radius)
            .arg(QUrl::fromLocalFile(path).toString())
            .toUtf8());
    QVERIFY(cover);
    QVERIFY(fixture.show());
    QTRY_VERIFY(QmlFixture::find(cover, "coverImage")->isVisible());

    // The centred square fills the frame; its corners are cut when rounded.
    QImage pixels;
    QTRY_VERIFY((pixels = fixture.grab()).pixelColor(10 + 28, 10 + 28) == QColor(Qt::green));
    // One pixel inside the left edge and, on the next line, one inside the right. If the picture
    // were squeezed into the frame and not cropped, the red bands would be 14 pixels wide and both
    // points would be red.
    QCOMPARE(pixels.pixelColor(10 + 1, 10 + 28), QColor(Qt::green));
    QCOMPARE(pixels.pixelColor(10 + 54, 10 + 28), QColor(Qt::green));
    if (radius == 0)
        QCOMPARE(pixels.pixelColor(10, 10), QColor(Qt::green));
    else
        QCOMPARE(pixels.pixelColor(10, 10).rgb(), QmlFixture::kBackground);
    // One pixel to the left of the cover. The scaled picture is wider than the frame, so this
    // shows that the surplus is cut off and not painted over the neighbours.
    QCOMPARE(pixels.pixelColor(9, 38).rgb(), QmlFixture::kBackground);
}

// Follows one shelf from its start to its end and back. The arrows depend on the distance to
// either end, so the steps below build on the position the previous ones left.
void ViewsTest::shelfArrows()
{
    QmlFixture fixture(QSize(1000, 300));
    QQuickItem *shelf = fixture.create(
        "HorizontalShelf { width: 1000; height: 252; itemWidth: 172; model: 20;"
        "  delegate: Rectangle { width: 172; height: 240; color: 'gray' } }");
    QVERIFY(shelf);
    QVERIFY(fixture.show());
    QQuickItem *back = QmlFixture::find(shelf, "backArrow");
    QQuickItem *forward = QmlFixture::find(shelf, "forwardArrow");
    const auto offset = [&] { return shelf->property("offset").toReal(); };
    const qreal maxOffset = shelf->property("maxOffset").toReal();
    // 20 items of 172 make 3440, 19 gaps of 12 make 228 and two margins of 16 make 32. That is
    // 3700 of content, less the 1000 that is visible, so the greatest offset is 2700.
    QCOMPARE(maxOffset, 20 * 172 + 19 * 12 + 2 * 16 - 1000.0);

    // At the start, after the first frame: only the right arrow.
    QTRY_VERIFY(forward->isVisible());
    QVERIFY(!back->isVisible());

    // One step of a 1000 viewport with 172 items moves 828; then both arrows.
    fixture.click(forward);
    // The step is the viewport less one item, 1000 - 172, so the item at the edge is still in view
    // afterwards. The wait is needed because the movement takes time.
    QTRY_COMPARE(offset(), 828.0);
    QVERIFY(back->isVisible());
    QVERIFY(forward->isVisible());

    // The inner list is moved directly, without the animation of the arrows, so the state can be
    // compared at once.
    auto *view = shelf->property("view").value<QQuickItem *>();
    const auto scrollTo = [&](qreal target) {
        // Inverts the way the shelf derives its offset: contentX - originX + 16, where 16 is the
        // leading margin. At the start contentX is 16 before the origin and the offset is 0.
        // originX must be included because a list view may move its origin as items come and go.
        view->setProperty("contentX", target + view->property("originX").toReal() - 16);
        QCOMPARE(offset(), target);
    };

    // Within 1.0 of the end counts as the end.
    scrollTo(maxOffset - 0.5);
    QVERIFY(back->isVisible());
    QVERIFY(!forward->isVisible());
    scrollTo(maxOffset - 2);
    QVERIFY(forward->isVisible());

    // A forward step near the end stops exactly at the end.
    scrollTo(maxOffset - 100);
    // Called directly with 1 for forward. QML functions without declared types take QVariant
    // arguments, so the number has to be wrapped. From 2600 a full step of 828 would reach 3428,
    // so it has to be limited to 2700.
    QMetaObject::invokeMethod(shelf, "_nudge", Q_ARG(QVariant, 1));
    QTRY_COMPARE(offset(), maxOffset);
    QVERIFY(!forward->isVisible());

    // A back step near the start stops at 0, and within 1.0 of 0 counts as the start.
    scrollTo(100);
    // From 100 a full step back would give -728, so this one is limited to 0.
    fixture.click(back);
    QTRY_COMPARE(offset(), 0.0);
    QVERIFY(!back->isVisible());
    scrollTo(0.5);
    QVERIFY(!back->isVisible());
}

// The rows fix the step as viewport less item, but never under one item and never over the
// viewport. For 300 that is 128, raised to 172; for 150 the item width of 172 is cut down to 150.
// The viewport limit must be applied last, or the final row would give 172.
void ViewsTest::shelfStep_data()
{
    QTest::addColumn<qreal>("viewport");
    QTest::addColumn<qreal>("itemWidth");
    QTest::addColumn<qreal>("step");
    QTest::newRow("1000 / 172") << 1000.0 << 172.0 << 828.0;
    QTest::newRow("400 / 172") << 400.0 << 172.0 << 228.0;
    QTest::newRow("300 / 172: at least an item") << 300.0 << 172.0 << 172.0;
    QTest::newRow("150 / 172: at most the viewport") << 150.0 << 172.0 << 150.0;
}

void ViewsTest::shelfStep()
{
    QFETCH(qreal, viewport);
    QFETCH(qreal, itemWidth);
    QFETCH(qreal, step);
    // With 30 items the content is 30 * 172 + 29 * 12 + 32 = 5540 wide. No step in the table can
    // run into the end, so the offset shows the unshortened step.
    QmlFixture fixture(QSize(1000, 300));
    QQuickItem *shelf = fixture.create(
        QStringLiteral("HorizontalShelf { width: %1; itemWidth: %2; model: 30;"
                       "  delegate: Rectangle { width: %2; height: 100 } }")
            .arg(viewport)
            .arg(itemWidth)
            .toUtf8());
    QVERIFY(shelf);
    QVERIFY(fixture.show());
    // The shelf may report that it can move only after its first frame, so the step waits for
    // that.
    QTRY_VERIFY(shelf->property("canGoForward").toBool());
    QMetaObject::invokeMethod(shelf, "_nudge", Q_ARG(QVariant, 1));
    QTRY_COMPARE(shelf->property("offset").toReal(), step);
}

void ViewsTest::shelfArrowsHiddenWhenAllFits()
{
    QmlFixture fixture(QSize(1000, 300));
    QQuickItem *shelf = fixture.create("HorizontalShelf { width: 1000; itemWidth: 172; model: 3;"
                                       "  property int frames: 0;"
                                       "  delegate: Rectangle { width: 172; height: 200 } }");
    QVERIFY(shelf);
    QVERIFY(fixture.show());
    QSignalSpy frames(&fixture.window(), &QQuickWindow::frameSwapped);
    QTRY_VERIFY(frames.count() > 0 || !shelf->property("canGoForward").toBool());
    // Three items take 3 * 172 + 2 * 12 + 32 = 572, less than the viewport of 1000. The greatest
    // offset must then be 0 and not the negative 572 - 1000.
    QCOMPARE(shelf->property("maxOffset").toReal(), 0.0);
    QVERIFY(!shelf->property("canGoForward").toBool());
    QVERIFY(!shelf->property("canGoBack").toBool());
    QVERIFY(!QmlFixture::find(shelf, "forwardArrow")->isVisible());
    QVERIFY(!QmlFixture::find(shelf, "backArrow")->isVisible());
}

// Three items need 572, which fits into 1000 but not into 400. Two items need 388 and fit, and
// twenty need 3700 and do not. Each row changes either the number of items or the width, so both
// causes are tried in both directions.
void ViewsTest::shelfArrowsFollowTheContent_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<qreal>("width");
    QTest::addColumn<int>("laterCount");
    QTest::addColumn<qreal>("laterWidth");
    QTest::addColumn<bool>("forward");
    QTest::newRow("items arrive after the first frame") << 0 << 1000.0 << 20 << 1000.0 << true;
    QTest::newRow("viewport narrowed") << 3 << 1000.0 << 3 << 400.0 << true;
    QTest::newRow("viewport widened") << 3 << 400.0 << 3 << 1000.0 << false;
    QTest::newRow("items removed") << 20 << 1000.0 << 2 << 1000.0 << false;
}

// The data of a home page arrives after the shelves' first frame, and windows are resized: the
// arrows follow the content and the viewport, not only scrolling.
void ViewsTest::shelfArrowsFollowTheContent()
{
    QFETCH(int, count);
    QFETCH(qreal, width);
    QFETCH(int, laterCount);
    QFETCH(qreal, laterWidth);
    QFETCH(bool, forward);
    QmlFixture fixture(QSize(1000, 300));
    QQuickItem *shelf = fixture.create(
        QStringLiteral("HorizontalShelf { width: %1; height: 252; itemWidth: 172; model: %2;"
                       "  delegate: Rectangle { width: 172; height: 240 } }")
            .arg(width)
            .arg(count)
            .toUtf8());
    QVERIFY(shelf);
    // Connected before the window is shown, so the first frame cannot be missed.
    QSignalSpy frames(&fixture.window(), &QQuickWindow::frameSwapped);
    QVERIFY(fixture.show());
    QTRY_VERIFY(frames.count() > 0);
    // The shelf must first settle in the opposite state. Otherwise a row could pass without the
    // arrow ever having reacted to the change.
    QTRY_COMPARE(shelf->property("canGoForward").toBool(), !forward);

    shelf->setProperty("model", laterCount);
    shelf->setWidth(laterWidth);
    QQuickItem *forwardArrow = QmlFixture::find(shelf, "forwardArrow");
    QTRY_COMPARE(forwardArrow->isVisible(), forward);
    // Nothing has been scrolled, so the shelf is still at its start, whatever happened to its
    // content.
    QVERIFY(!QmlFixture::find(shelf, "backArrow")->isVisible());
}

void ViewsTest::shimmerStillWithReducedMotion()
{
    qputenv("ORVANTA_REDUCED_MOTION", "1");
    QmlFixture fixture;
    QQuickItem *shimmer = fixture.create("Shimmer { width: 200; height: 40; radius: 6 }");
    QVERIFY(shimmer);
    QVERIFY(fixture.show());
    QVERIFY(!shimmer->property("animated").toBool());
    QVERIFY(!shimmer->property("running").toBool());
    // The gradient property holds a JavaScript value. It is an object only while a sweep is drawn;
    // a still shimmer uses its plain colour.
    QVERIFY(!shimmer->property("gradient").value<QJSValue>().isQObject());
    QCOMPARE(colorOf(shimmer, "color"), QColor(0x15, 0x15, 0x1A));

    // Nothing ticks: no new frame is drawn while nothing changes.
    QSignalSpy frames(&fixture.window(), &QQuickWindow::frameSwapped);
    QTest::qWait(300);
    // The frames are counted before grab() is called below, so a render made for the picture
    // cannot enter the count.
    QCOMPARE(frames.count(), 0);
    QCOMPARE(shimmer->property("progress").toReal(), 0.0);
    QCOMPARE(fixture.grab().pixelColor(100, 20), QColor(0x15, 0x15, 0x1A));
}

void ViewsTest::shimmerSweepsOnlyWhileShown()
{
    // Has to come before the fixture, since init() has just set the variable to 1 and the shimmer
    // is created with it.
    qputenv("ORVANTA_REDUCED_MOTION", "0");
    QmlFixture fixture;
    QQuickItem *shimmer = fixture.create("Shimmer { width: 200; height: 40 }");
    QVERIFY(shimmer);
    QVERIFY(fixture.show());
    QVERIFY(shimmer->property("animated").toBool());
    QVERIFY(shimmer->property("running").toBool());
    QVERIFY(shimmer->property("gradient").value<QJSValue>().isQObject());
    QSignalSpy frames(&fixture.window(), &QQuickWindow::frameSwapped);
    // Nothing else in the window changes, so repeated frames show that the sweep itself keeps the
    // window drawing. The progress check then shows that the sweep really advances.
    QTRY_VERIFY(frames.count() >= 3);
    QTRY_VERIFY(shimmer->property("progress").toReal() > 0.1);

    shimmer->setVisible(false);
    // Checked without waiting: running follows visibility directly, so a hidden shimmer costs no
    // further frames.
    QVERIFY(!shimmer->property("running").toBool());
}

// The strip needs both a current item and a window narrower than 900. Either one missing gives
// height 0 and an invisible strip, so it takes no room in a layout.
void ViewsTest::miniPlayerWidthRule()
{
    QmlFixture fixture(QSize(899, 400));
    QQuickItem *mini = fixture.create(
        "MiniPlayer { width: 899; windowWidth: 899; title: 'Ночной джаз'; artist: 'Amber Drift' }");
    QVERIFY(mini);
    QVERIFY(fixture.show());
    QCOMPARE(mini->height(), 0.0);
    QVERIFY(!mini->isVisible());

    // The first current item: the strip grows from nothing to its full height.
    mini->setProperty("hasItem", true);
    const qreal full = mini->property("barHeight").toReal();
    QCOMPARE(full, 62.0);
    // Read before the event loop has run again, so the strip must still be short of its full
    // height. The line after it waits for the growth to finish.
    QVERIFY(mini->height() < full);
    QTRY_COMPARE(mini->height(), full);
    QVERIFY(mini->isVisible());

    // 900 wide: gone at once; 899 again: back at once.
    mini->setProperty("windowWidth", 900);
    QCOMPARE(mini->height(), 0.0);
    QVERIFY(!mini->isVisible());
    mini->setProperty("windowWidth", 899);
    QCOMPARE(mini->height(), full);
    QVERIFY(mini->isVisible());
}

// 30 of 120 is 0.25. Null and zero lengths must give 0, since dividing by them would not give a
// usable fraction, and 130 of 120 would be about 1.08 and is limited to 1.
void ViewsTest::miniPlayerProgress_data()
{
    QTest::addColumn<QByteArray>("setup");
    QTest::addColumn<qreal>("fraction");
    QTest::newRow("a quarter") << QByteArray("position: 30; duration: 120") << 0.25;
    QTest::newRow("unknown duration") << QByteArray("position: 30; duration: null") << 0.0;
    QTest::newRow("zero duration") << QByteArray("position: 30; duration: 0") << 0.0;
    QTest::newRow("past the end") << QByteArray("position: 130; duration: 120") << 1.0;
}

void ViewsTest::miniPlayerProgress()
{
    QFETCH(QByteArray, setup);
    QFETCH(qreal, fraction);
    QmlFixture fixture(QSize(400, 200));
    QQuickItem *mini = fixture.create("MiniPlayer { width: 400; windowWidth: 400; hasItem: true; "
                                      + setup + " }");
    QVERIFY(mini);
    QQuickItem *progress = QmlFixture::find(mini, "miniProgress");
    QCOMPARE(progress->property("fraction").toReal(), fraction);
    // The fill is the same fraction of the strip's width: 100 pixels for the first row, the full
    // 400 when the position is past the end.
    QCOMPARE(QmlFixture::find(mini, "progressFill")->width(), 400 * fraction);
}

void ViewsTest::miniPlayerRequests()
{
    QmlFixture fixture(QSize(400, 200));
    QQuickItem *mini = fixture.create(
        "MiniPlayer { width: 400; windowWidth: 400; hasItem: true; title: 'A'; artist: 'B' }");
    QVERIFY(mini);
    QVERIFY(fixture.show());
    // The clicks need the parts of the strip at their final places, so the growth has to finish
    // first.
    QTRY_COMPARE(mini->height(), 62.0);
    QSignalSpy plays(mini, SIGNAL(playRequested()));
    QSignalSpy pauses(mini, SIGNAL(pauseRequested()));
    QSignalSpy nexts(mini, SIGNAL(nextRequested()));
    QSignalSpy opens(mini, SIGNAL(openRequested()));

    QQuickItem *playPause = QmlFixture::find(mini, "miniPlayPause");
    QCOMPARE(playPause->property("tip").toString(), QStringLiteral("Воспроизвести"));
    fixture.click(playPause);
    QCOMPARE(plays.count(), 1);
    // The strip only asks for playback; here the test takes the owner's part and sets the state.
    // The same button must then show the other tip and send the other request.
    mini->setProperty("playing", true);
    QCOMPARE(playPause->property("tip").toString(), QStringLiteral("Пауза"));
    fixture.click(playPause);
    QCOMPARE(pauses.count(), 1);

    QQuickItem *next = QmlFixture::find(mini, "miniNext");
    QCOMPARE(next->property("tip").toString(), QStringLiteral("Следующий трек"));
    fixture.click(next);
    QCOMPARE(nexts.count(), 1);
    // The clicks on the buttons must not also count as clicks on the strip behind them, which
    // would open the player.
    QCOMPARE(opens.count(), 0);

    fixture.click(QmlFixture::find(mini, "miniTitle"));
    QCOMPARE(opens.count(), 1);
    // One play, one pause and one next so far: the click on the title must not have added a fourth
    // request.
    QCOMPARE(plays.count() + pauses.count() + nexts.count(), 3);
}

// The tip names what a click would do, not the present state, so a liked track offers removal from
// the favourites.
void ViewsTest::heartButton_data()
{
    QTest::addColumn<bool>("liked");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QColor>("color");
    QTest::addColumn<QString>("tip");
    QTest::newRow("liked") << true << QStringLiteral("heart") << QColor(0xFF, 0x4F, 0xD8)
                           << QStringLiteral("Убрать из избранного");
    QTest::newRow("not liked") << false << QStringLiteral("heart-outline")
                               << QColor(0x9C, 0x9A, 0xA8) << QStringLiteral("В избранное");
}

void ViewsTest::heartButton()
{
    QFETCH(bool, liked);
    QFETCH(QString, icon);
    QFETCH(QColor, color);
    QFETCH(QString, tip);
    QmlFixture fixture;
    QQuickItem *heart = fixture.create(QByteArray("HeartButton { trackId: 't-7'; liked: ")
                                       + (liked ? "true" : "false") + " }");
    QVERIFY(heart);
    QVERIFY(fixture.show());
    QCOMPARE(heart->property("iconName").toString(), icon);
    QCOMPARE(colorOf(heart, "iconColor"), color);
    QCOMPARE(heart->property("tip").toString(), tip);
    QCOMPARE(heart->property("iconSize").toReal(), 28.0);
    QSignalSpy toggles(heart, SIGNAL(toggleRequested(QString)));
    fixture.click(heart);
    QCOMPARE(toggles.count(), 1);
    // The request must carry the id of the track, because the receiver has nothing else to tell
    // which heart was clicked.
    QCOMPARE(toggles.at(0).at(0).toString(), QStringLiteral("t-7"));
}

// The signal column holds the result of SIGNAL(), which puts a marker in front of the signature.
// QSignalSpy needs that marker, so a plain "clicked()" would not work. The name column covers the
// sources of a spoken name: the text, the tip, the title, an explicit accessible name, or one that
// follows the state, as with play/pause.
void ViewsTest::accessiblePress_data()
{
    QTest::addColumn<QByteArray>("qml");
    QTest::addColumn<QByteArray>("signal");
    QTest::addColumn<QString>("name");
    QTest::newRow("filled") << QByteArray("FilledButton { text: 'Войти' }")
                            << QByteArray(SIGNAL(clicked())) << QStringLiteral("Войти");
    QTest::newRow("outlined") << QByteArray("OutlinedButton { text: 'Отмена' }")
                              << QByteArray(SIGNAL(clicked())) << QStringLiteral("Отмена");
    QTest::newRow("text") << QByteArray("TextButton { text: 'Создать аккаунт' }")
                          << QByteArray(SIGNAL(clicked())) << QStringLiteral("Создать аккаунт");
    QTest::newRow("icon") << QByteArray("IconButton { iconName: 'queue'; tip: 'Очередь' }")
                          << QByteArray(SIGNAL(clicked())) << QStringLiteral("Очередь");
    QTest::newRow("play") << QByteArray("PlayButton { accessibleName: 'Слушать «Кофейня»' }")
                          << QByteArray(SIGNAL(clicked())) << QStringLiteral("Слушать «Кофейня»");
    QTest::newRow("play/pause") << QByteArray("PlayPauseButton { playing: true }")
                                << QByteArray(SIGNAL(clicked())) << QStringLiteral("Пауза");
    QTest::newRow("shelf arrow") << QByteArray("ShelfArrow { forward: false }")
                                 << QByteArray(SIGNAL(clicked()))
                                 << QStringLiteral("Прокрутить назад");
    QTest::newRow("circle card") << QByteArray(
        "CircleCard { title: 'Лаунж'; subtitle: '8 треков' }")
                                 << QByteArray(SIGNAL(tap())) << QStringLiteral("Лаунж");
    QTest::newRow("playlist card")
        << QByteArray("PlaylistCard { width: 172; title: 'Кофейня'; subtitle: '24 трека' }")
        << QByteArray(SIGNAL(tap())) << QStringLiteral("Кофейня");
    QTest::newRow("row card") << QByteArray("RowCard { width: 320; title: 'Кофейня' }")
                              << QByteArray(SIGNAL(tap())) << QStringLiteral("Кофейня");
    QTest::newRow("track tile") << trackTile("title: 'Ночной джаз', artist: 'Amber Drift'")
                                << QByteArray(SIGNAL(tap())) << QStringLiteral("Ночной джаз");
    QTest::newRow("heart") << QByteArray("HeartButton { trackId: 't-7' }")
                           << QByteArray(SIGNAL(toggleRequested(QString)))
                           << QStringLiteral("В избранное");
    QTest::newRow("tab") << QByteArray("TabButtonBase { text: 'Главная' }")
                         << QByteArray(SIGNAL(clicked())) << QStringLiteral("Главная");
}

// The Press action of assistive technology does what a click does, and nothing while disabled.
void ViewsTest::accessiblePress()
{
    QFETCH(QByteArray, qml);
    QFETCH(QByteArray, signal);
    QFETCH(QString, name);
    Accessibility accessibility;
    QmlFixture fixture;
    QQuickItem *button = fixture.create(qml);
    QVERIFY(button);
    QVERIFY(fixture.show());
    // Switched on only once the view is shown, so that the name and the action must survive what
    // Qt's controls write at that moment.
    Accessibility::on();
    QAccessibleInterface *control = accessibleOf(button);
    QVERIFY(control);
    QCOMPARE(control->text(QAccessible::Name), name);
    QSignalSpy activations(button, signal.constData());
    QVERIFY2(press(control), qPrintable(control->actionInterface()->actionNames().join(", ")));
    QCOMPARE(activations.count(), 1);

    // The action is still offered and can be called on a disabled control; only the count, which
    // stays at 1, shows that it was ignored.
    button->setEnabled(false);
    QVERIFY(press(control));
    QCOMPARE(activations.count(), 1);
}

// Page tabs say which page is shown, and a Press moves that as a click does.
void ViewsTest::tabButtonsSayWhichIsChecked()
{
    Accessibility accessibility;
    QmlFixture fixture;
    // The row owns the choice and the tabs only reflect it: a click writes current, and the
    // checked bindings of both tabs follow. No tab sets its own state.
    QQuickItem *row = fixture.create(
        "Row { property int current: 0;"
        "  TabButtonBase { objectName: 'home'; width: 100; height: 40; text: 'Главная';"
        "    checked: parent.current === 0; onClicked: parent.current = 0 }"
        "  TabButtonBase { objectName: 'search'; width: 100; height: 40; text: 'Поиск';"
        "    checked: parent.current === 1; onClicked: parent.current = 1 } }");
    QVERIFY(row);
    QVERIFY(fixture.show());
    QAccessibleInterface *home = accessibleOf(QmlFixture::find(row, "home"));
    QAccessibleInterface *search = accessibleOf(QmlFixture::find(row, "search"));
    QVERIFY(home && search);
    QCOMPARE(home->role(), QAccessible::PageTab);
    Accessibility::on();
    // Gathers the names of the checked tabs together with any broken rule in one string. A failure
    // then shows everything at once, for example "not checkable, Главная", and two checked tabs
    // would appear as two names.
    const auto checkedOnes = [&] {
        QStringList names;
        for (QAccessibleInterface *tab : {home, search}) {
            const QAccessible::State state = tab->state();
            if (!state.checkable)
                names << "not checkable";
            if (state.checked != state.selected)
                names << "checked is not selected";
            if (state.checked)
                names << tab->text(QAccessible::Name);
        }
        return names.join(", ");
    };
    QCOMPARE(checkedOnes(), QStringLiteral("Главная"));

    QVERIFY(press(search));
    QCOMPARE(row->property("current").toInt(), 1);
    QCOMPARE(checkedOnes(), QStringLiteral("Поиск"));
    // The page already shown stays checked.
    QVERIFY(press(search));
    QCOMPARE(checkedOnes(), QStringLiteral("Поиск"));
    // A pointer click after several presses shows that the checked bindings are still alive. If a
    // press had replaced them with fixed values, the first tab would not become checked again.
    fixture.click(QmlFixture::find(row, "home"));
    QCOMPARE(checkedOnes(), QStringLiteral("Главная"));
}

// Checked while liked; a press asks and leaves the state to the store's answer.
void ViewsTest::heartButtonStateFollowsTheStore()
{
    Accessibility accessibility;
    QmlFixture fixture;
    QQuickItem *heart = fixture.create("HeartButton { trackId: 't-7'; liked: true }");
    QVERIFY(heart);
    QVERIFY(fixture.show());
    QAccessibleInterface *control = accessibleOf(heart);
    QVERIFY(control);
    Accessibility::on();
    // Both flags are needed: a screen reader announces checked only for a control that says it is
    // checkable.
    const auto checked = [&] { return control->state().checkable && control->state().checked; };
    QVERIFY(checked());

    QSignalSpy toggles(heart, SIGNAL(toggleRequested(QString)));
    QVERIFY(press(control));
    QCOMPARE(toggles.count(), 1);
    // Nothing answers the request in this test, so liked stays true and the control must go on
    // saying so. If it switched by itself, it would be wrong whenever the request failed.
    QVERIFY(checked());
    fixture.click(heart);
    QCOMPARE(toggles.count(), 2);
    QVERIFY(checked());

    // The test gives the store's answer here. The state and the spoken name have to change
    // together, since the name describes the next action.
    heart->setProperty("liked", false);
    QVERIFY(!checked());
    QCOMPARE(control->text(QAccessible::Name), QStringLiteral("В избранное"));
}

// The label is the name, and the hint is used when there is no label. The password row adds a
// trailing button with a tip of its own, which must not become the name of the field.
void ViewsTest::inputFieldName_data()
{
    QTest::addColumn<QByteArray>("qml");
    QTest::addColumn<QString>("name");
    QTest::newRow("e-mail") << QByteArray("InputField { label: 'E-mail'; leadingIcon: 'email' }")
                            << QStringLiteral("E-mail");
    QTest::newRow("password") << QByteArray(
        "InputField { label: 'Пароль'; leadingIcon: 'lock';"
        "  echoMode: TextInput.Password; passwordCharacter: '•';"
        "  trailing: IconButton { iconName: 'visibility'; tip: 'Показать пароль' } }")
                              << QStringLiteral("Пароль");
    QTest::newRow("hint only") << QByteArray("InputField { placeholderText: 'Поиск' }")
                               << QStringLiteral("Поиск");
}

void ViewsTest::inputFieldName()
{
    QFETCH(QByteArray, qml);
    QFETCH(QString, name);
    Accessibility accessibility;
    QmlFixture fixture;
    QQuickItem *field = fixture.create(qml);
    QVERIFY(field);
    QVERIFY(fixture.show());
    Accessibility::on();
    QAccessibleInterface *control = accessibleOf(field);
    QVERIFY(control);
    // A password field must keep the role of an editable text, like the other rows, and its name
    // must not be replaced by anything Qt writes when accessibility starts.
    QCOMPARE(control->role(), QAccessible::EditableText);
    QCOMPARE(control->text(QAccessible::Name), name);
}

// In both rows the thumb follows the pointer; they differ only in when value changes.
void ViewsTest::sliderDrag_data()
{
    QTest::addColumn<bool>("live");
    QTest::newRow("live: the value follows the drag") << true;
    QTest::newRow("not live: the value waits for the release") << false;
}

void ViewsTest::sliderDrag()
{
    QFETCH(bool, live);
    QmlFixture fixture;
    // The value is bound, as the seek bar binds it to the playing position.
    QQuickItem *root = fixture.create(
        QByteArray("Item { width: 214; height: 20; property real source: 20;"
                   "  Slider { objectName: 'slider'; width: 214;"
                   "    from: 0; to: 100; value: parent.source; live: ")
        + (live ? "true" : "false") + " } }");
    QVERIFY(root);
    QVERIFY(fixture.show());
    QQuickItem *slider = QmlFixture::find(root, "slider");
    QQuickItem *handle = QmlFixture::find(slider, "sliderHandle");
    QQuickItem *fill = QmlFixture::find(slider, "sliderFill");
    QQuickItem *track = QmlFixture::find(slider, "sliderTrack");
    QVERIFY(handle && fill && track);
    // The slider is 214 wide and the thumb has a radius of 7, so its centre can travel 214 - 2 * 7
    // = 200. The fill for the value 20 is then 40.
    QCOMPARE(track->width(), 200.0); // thumb centre to thumb centre
    QCOMPARE(fill->width(), 40.0);
    QSignalSpy moves(slider, SIGNAL(moved()));

    // Thumb centre at 20 %: 7 + 0.2 * 200. Drag it to 80 %.
    const QPointF grab = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2));
    QCOMPARE(grab.x(), 47.0);
    QTest::mousePress(&fixture.window(), Qt::LeftButton, {}, grab.toPoint());
    QVERIFY(slider->property("pressed").toBool());
    // The drag goes through an intermediate point so that it is seen as a movement and not as a
    // jump. 107 is the middle of the travel and 167 is 7 + 0.8 * 200, which is 80 %.
    QTest::mouseMove(&fixture.window(), QPoint(107, 10));
    QTest::mouseMove(&fixture.window(), QPoint(167, 10));
    // The number of moved signals depends on how the movements are delivered, so only a minimum is
    // required.
    QVERIFY(moves.count() >= 1);
    QCOMPARE(slider->property("position").toReal(), 0.8);
    // The violet part follows the thumb either way and ends under its centre.
    QCOMPARE(handle->x() + handle->width() / 2, 167.0);
    QCOMPARE(fill->mapToScene(QPointF(fill->width(), 0)).x(), 167.0);
    // This is where the modes part: the position is already 0.8 in both, but without live the
    // value is still the bound 20 until the button is released.
    QCOMPARE(slider->property("value").toReal(), live ? 80.0 : 20.0);

    QTest::mouseRelease(&fixture.window(), Qt::LeftButton, {}, QPoint(167, 10));
    QVERIFY(!slider->property("pressed").toBool());
    QCOMPARE(slider->property("value").toReal(), 80.0);

    // The binding outlives the drag: the thumb follows the source again.
    root->setProperty("source", 35);
    // The drag wrote the value from inside the control, which must not remove the binding made in
    // QML. With the source at 35 the fill is 0.35 * 200 = 70.
    QCOMPARE(slider->property("value").toReal(), 35.0);
    QCOMPARE(fill->width(), 70.0);
}

void ViewsTest::sliderAccessibleSteps()
{
    QmlFixture fixture;
    QQuickItem *slider = fixture.create(
        "Slider { width: 200; from: 0; to: 10000; value: 8000; stepSize: 5000;"
        "  Accessible.name: 'Позиция' }");
    QVERIFY(slider);
    QVERIFY(fixture.show());
    QAccessibleInterface *iface = accessible(slider);
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::Slider);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Позиция"));
    QAccessibleValueInterface *value = iface->valueInterface();
    QVERIFY(value);
    QCOMPARE(value->currentValue().toReal(), 8000.0);
    QCOMPARE(value->minimumValue().toReal(), 0.0);
    QCOMPARE(value->maximumValue().toReal(), 10000.0);

    // A step moves as a key press does: within the range, and it tells the view.
    QSignalSpy moves(slider, SIGNAL(moved()));
    iface->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    // 8000 + 5000 would be 13000, so the step stops at the upper end of the range.
    QCOMPARE(slider->property("value").toReal(), 10000.0);
    QCOMPARE(moves.count(), 1);
    iface->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
    iface->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
    iface->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
    // The three steps down go from 10000 to 5000, to 0 and again to 0. The count of 4 includes the
    // last one, so moved is sent even when the value was already at its limit.
    QCOMPARE(slider->property("value").toReal(), 0.0);
    QCOMPARE(moves.count(), 4);

    slider->setEnabled(false);
    iface->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    QCOMPARE(slider->property("value").toReal(), 0.0);
    QCOMPARE(moves.count(), 4);
}

// The clicks column is the number of clicked signals expected for one activation, 0 for disabled
// controls. A switch changes with each activation, while a radio button that is already chosen
// stays chosen and still reports its click.
void ViewsTest::pressActionDoesWhatAClickDoes_data()
{
    QTest::addColumn<QByteArray>("qml");
    QTest::addColumn<QAccessible::Role>("role");
    QTest::addColumn<int>("checked"); // after one press: 1 checked, 0 unchecked, -1 not checkable
    QTest::addColumn<int>("clicks");
    QTest::newRow("switch off") << QByteArray("Switch { text: 'Автообновление' }")
                                << QAccessible::CheckBox << 1 << 1;
    QTest::newRow("switch on") << QByteArray("Switch { text: 'Автообновление'; checked: true }")
                               << QAccessible::CheckBox << 0 << 1;
    QTest::newRow("disabled switch")
        << QByteArray("Switch { text: 'Автообновление'; enabled: false }") << QAccessible::CheckBox
        << 0 << 0;
    QTest::newRow("radio") << QByteArray("RadioButton { text: 'Плавно' }")
                           << QAccessible::RadioButton << 1 << 1;
    QTest::newRow("chosen radio stays chosen")
        << QByteArray("RadioButton { text: 'Плавно'; checked: true }") << QAccessible::RadioButton
        << 1 << 1;
    QTest::newRow("filled button")
        << QByteArray("FilledButton { text: 'Войти' }") << QAccessible::Button << -1 << 1;
    QTest::newRow("busy filled button")
        << QByteArray("FilledButton { text: 'Войти'; busy: true; enabled: false }")
        << QAccessible::Button << -1 << 0;
    QTest::newRow("outlined button")
        << QByteArray("OutlinedButton { text: 'Отмена' }") << QAccessible::Button << -1 << 1;
    QTest::newRow("text button") << QByteArray("TextButton { text: 'Создать аккаунт' }")
                                 << QAccessible::Button << -1 << 1;
    QTest::newRow("icon button") << QByteArray("IconButton { iconName: 'queue'; tip: 'Очередь' }")
                                 << QAccessible::Button << -1 << 1;
    QTest::newRow("play/pause") << QByteArray("PlayPauseButton {}") << QAccessible::Button << -1
                                << 1;
    // Checkable, its state following the favourites store rather than the click.
    QTest::newRow("heart") << QByteArray("HeartButton { trackId: 't' }") << QAccessible::CheckBox
                           << -1 << 1;
    QTest::newRow("shelf arrow") << QByteArray("ShelfArrow { forward: true }")
                                 << QAccessible::Button << -1 << 1;
    QTest::newRow("track row") << QByteArray(
        "TrackTile { width: 300; track: ({ title: 'A', artist: 'B' }) }")
                               << QAccessible::Button << -1 << 1;
}

void ViewsTest::pressActionDoesWhatAClickDoes()
{
    QFETCH(QByteArray, qml);
    QFETCH(QAccessible::Role, role);
    QFETCH(int, checked);
    QFETCH(int, clicks);
    QmlFixture fixture;
    // Twins: one clicked with the pointer, one pressed through accessibility. Each has a parent
    // of its own, so that radios do not exclude each other.
    const QByteArray twin = "Item { width: 400; height: 250; property Item control: control; "
                            + QByteArray(qml).insert(qml.indexOf('{') + 1, " id: control;") + " }";
    // The insertion puts an id right after the first brace, so "Switch { text: ..." becomes
    // "Switch { id: control; text: ...". The wrapper hands the control out through a property of
    // the same name; in that binding the id is found before the property, so it does not refer to
    // itself.
    QQuickItem *first = fixture.create(twin);
    QQuickItem *second = fixture.create(twin);
    QVERIFY(first && second);
    // The first twin is 250 high, so at 300 the second lies clear of it and the pointer click
    // reaches only one of them.
    second->setY(300);
    auto *clicked = first->property("control").value<QQuickItem *>();
    auto *pressed = second->property("control").value<QQuickItem *>();
    QVERIFY(fixture.show());
    QSignalSpy pointerClicks(clicked, SIGNAL(clicked()));
    QSignalSpy pressClicks(pressed, SIGNAL(clicked()));
    QSignalSpy pointerToggles(clicked, SIGNAL(toggled()));
    QSignalSpy pressToggles(pressed, SIGNAL(toggled()));

    fixture.click(clicked);
    QAccessibleInterface *iface = accessible(pressed);
    QVERIFY(iface);
    QCOMPARE(iface->role(), role);
    QVERIFY(iface->actionInterface()->actionNames().contains(
        QAccessibleActionInterface::pressAction()));
    iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());

    QCOMPARE(pressClicks.count(), clicks);
    // Comparing the twins with each other, and not only with the table, ties the press to whatever
    // a real click does, including the toggled signals and the resulting state.
    QCOMPARE(pressClicks.count(), pointerClicks.count());
    QCOMPARE(pressToggles.count(), pointerToggles.count());
    QCOMPARE(pressed->property("checked"), clicked->property("checked"));
    // Rows with -1 skip the checks of the checked state, but their twins have already been
    // compared above.
    if (checked >= 0) {
        QCOMPARE(pressed->property("checked").toBool(), checked == 1);
        QVERIFY(iface->state().checkable);
        // The flag is a one-bit field of an integer type, so it is converted to give QCOMPARE two
        // values of the same type.
        QCOMPARE(bool(iface->state().checked), checked == 1);
        QVERIFY(!iface->text(QAccessible::Name).isEmpty());
    }
}

// Enter and Return on a focused control do what a click does (Space already does).
void ViewsTest::enterDoesWhatAClickDoes()
{
    QFETCH(QByteArray, qml);
    QFETCH(int, checked);
    QFETCH(int, clicks);
    // Return is the key of the main block and Enter the one of the keypad; Qt reports them as
    // different keys. Each gets a new fixture, because a switch toggled twice would be back where
    // it began.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        QmlFixture fixture;
        QQuickItem *control = fixture.create(qml);
        QVERIFY(control);
        QVERIFY(fixture.show());
        // Key events go to the item that has the active focus, so without this the control would
        // never see the key.
        control->forceActiveFocus();
        QSignalSpy clicked(control, SIGNAL(clicked()));
        QTest::keyClick(&fixture.window(), key);
        QCOMPARE(clicked.count(), clicks);
        if (checked >= 0)
            QCOMPARE(control->property("checked").toBool(), checked == 1);
    }
}

void ViewsTest::busyIndicatorTurnsOnlyWhileRunningAndShown_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("shown");
    QTest::newRow("running and shown") << true << true;
    QTest::newRow("not running") << false << true;
    QTest::newRow("running but hidden") << true << false;
}

// init() leaves reduced motion on here, and the ring is still expected to turn: it tells the user
// that work is going on.
void ViewsTest::busyIndicatorTurnsOnlyWhileRunningAndShown()
{
    QFETCH(bool, running);
    QFETCH(bool, shown);
    QmlFixture fixture;
    QQuickItem *busy = fixture.create(QByteArray("BusyIndicator { width: 32; height: 32; running: ")
                                      + (running ? "true" : "false") + " }");
    QVERIFY(busy);
    // Set before the window is shown, so that the hidden row never has a moment in which it could
    // start to spin.
    busy->setVisible(shown);
    QVERIFY(fixture.show());
    QQuickItem *ring = QmlFixture::find(busy, "busyRing");
    QVERIFY(ring);
    QCOMPARE(busy->property("spinning").toBool(), running && shown);
    // The opacity depends on running alone. A hidden indicator that is running keeps 1.0, because
    // hiding is already done by its visibility.
    QCOMPARE(ring->opacity(), running ? 1.0 : 0.0);
    if (running && shown) {
        QSignalSpy frames(&fixture.window(), &QQuickWindow::frameSwapped);
        QTRY_VERIFY(frames.count() >= 3);
        // Stopping ends the turning at once.
        busy->setProperty("running", false);
        QVERIFY(!busy->property("spinning").toBool());
    }
    // Showing a running one starts it; hiding one stops it.
    busy->setVisible(!shown);
    // The hidden running row is now shown and must start. In the first row the indicator has been
    // stopped above and is now hidden as well, so false is right for both reasons.
    QCOMPARE(busy->property("spinning").toBool(), running && !shown);
}

void ViewsTest::busyButtonKeepsItsColour()
{
    QmlFixture fixture(QSize(300, 100));
    QQuickItem *button = fixture.create(
        "FilledButton { width: 300; height: 48; text: 'Войти'; busy: true; enabled: false }");
    QVERIFY(button);
    QVERIFY(fixture.show());
    QQuickItem *ring = QmlFixture::find(button, "buttonBusy");
    QVERIFY(ring && ring->isVisible());
    QVERIFY(ring->property("spinning").toBool());
    QCOMPARE(colorOf(ring, "color"), QColor(Qt::white));
    QCOMPARE(ring->width(), 22.0);
    // One picture serves both checks below, because the ring turns and would look different in a
    // second one.
    const QImage busyImage = fixture.grab();
    // Still the violet of the action, not the grey of a disabled button.
    QCOMPARE(busyImage.pixelColor(40, 24), QColor(0x7B, 0x5C, 0xFF));
    // The ring is drawn in white at the centre's top, where it always passes.
    int light = 0;
    // The ring is 22 wide and centred on the point (150, 24), so it begins at y = 24 - 11 = 13.
    // Only its upper part is searched, and a single light pixel is enough because the ring may be
    // at any angle.
    for (int y = 13; y < 20; ++y) {
        for (int x = 140; x < 160; ++x)
            light += busyImage.pixelColor(x, y).lightness() > 200 ? 1 : 0;
    }
    QVERIFY2(light > 0, "no white ring on the button");

    // Busy alone keeps the violet; the button has been disabled from the start, so ending busy
    // must bring out the disabled look.
    button->setProperty("busy", false);
    QVERIFY(!ring->isVisible());
    QVERIFY(!ring->property("spinning").toBool());
    QVERIFY(fixture.grab().pixelColor(40, 24) != QColor(0x7B, 0x5C, 0xFF)); // disabled: grey
}

// 0.25 of the bar's 200 pixels is 50. The fill value of the indeterminate rows is not compared,
// since the moving segment stands in for the fill there.
void ViewsTest::progressBar_data()
{
    QTest::addColumn<QByteArray>("setup");
    QTest::addColumn<qreal>("fill");
    QTest::addColumn<bool>("sweeping");
    QTest::newRow("a quarter") << QByteArray("value: 0.25") << 50.0 << false;
    QTest::newRow("done") << QByteArray("value: 1") << 200.0 << false;
    QTest::newRow("indeterminate") << QByteArray("indeterminate: true") << 0.0 << true;
    QTest::newRow("indeterminate, hidden")
        << QByteArray("indeterminate: true; visible: false") << 0.0 << false;
}

void ViewsTest::progressBar()
{
    QFETCH(QByteArray, setup);
    QFETCH(qreal, fill);
    QFETCH(bool, sweeping);
    // The sweep needs motion, which init() has switched off, so the variable has to change before
    // the bar is created.
    qputenv("ORVANTA_REDUCED_MOTION", "0");
    QmlFixture fixture;
    QQuickItem *bar = fixture.create("ProgressBar { width: 200; " + setup + " }");
    QVERIFY(bar);
    QVERIFY(fixture.show());
    QQuickItem *determinate = QmlFixture::find(bar, "progressBarFill");
    QQuickItem *segment = QmlFixture::find(bar, "progressBarSegment");
    const bool indeterminate = bar->property("indeterminate").toBool();
    // A child of a hidden bar counts as hidden too, so the hidden row expects neither part to be
    // visible.
    QCOMPARE(determinate->isVisible(), bar->isVisible() && !indeterminate);
    QCOMPARE(segment->isVisible(), bar->isVisible() && indeterminate);
    if (!indeterminate)
        QCOMPARE(determinate->width(), fill);
    QCOMPARE(bar->property("sweeping").toBool(), sweeping);
    QCOMPARE(accessible(bar)->role(), QAccessible::ProgressBar);
}

void ViewsTest::dialogDimsAndClosesOnEscape()
{
    QmlFixture fixture(QSize(600, 400));
    QQuickItem *root = fixture.create(
        "Item { width: 600; height: 400; property alias dialog: dialog;"
        "  Dialog { id: dialog; title: 'Удалить плейлист?';"
        "    contentItem: StyledText { text: 'Это действие нельзя отменить' } } }");
    QVERIFY(root);
    QVERIFY(fixture.show());
    // Key events and the active focus need an active window, so the test waits for the activation
    // before it opens the dialog.
    fixture.window().requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(&fixture.window()));
    // A dialog is a popup and not an item in the tree, so it is reached through the alias and
    // handled as a plain QObject.
    auto *dialog = root->property("dialog").value<QObject *>();
    QVERIFY(dialog);
    QVERIFY(QMetaObject::invokeMethod(dialog, "open"));
    QTRY_VERIFY(dialog->property("opened").toBool());
    // The keyboard moves into the dialog, away from the screen behind the dim.
    auto *background = dialog->property("background").value<QQuickItem *>();
    QVERIFY(background);
    QQuickItem *popupItem = background->parentItem();
    QQuickItem *focused = fixture.window().activeFocusItem();
    // The focus may be on the popup's own item or on something within it; both mean that the keys
    // no longer reach the screen behind.
    QVERIFY(focused == popupItem || popupItem->isAncestorOf(focused));

    // Behind the dialog the red window is clearly darker, not merely tinted.
    const QColor behind = fixture.grab().pixelColor(5, 5);
    // The point is in the corner, away from the dialog. Pure red is 255, and a black layer of half
    // opacity would leave about 128; the lower limit makes sure that the screen can still be made
    // out.
    QVERIFY2(behind.red() < 140 && behind.red() > 60, qPrintable(behind.name()));
    // A popup's accessible side is its item, the one holding its background.
    QCOMPARE(accessible(popupItem)->role(), QAccessible::Dialog);

    QTest::keyClick(&fixture.window(), Qt::Key_Escape);
    QTRY_VERIFY(!dialog->property("visible").toBool());
    // Grabs again until the dim is gone, as it may fade out a little after the dialog itself is no
    // longer visible.
    QTRY_COMPARE(fixture.grab().pixelColor(5, 5), QColor(Qt::red));
}

void ViewsTest::hoverTipComesAndGoes()
{
    qputenv("ORVANTA_REDUCED_MOTION", "1");
    QmlFixture fixture(QSize(400, 300));
    QQuickItem *button = fixture.create(
        "IconButton { x: 180; y: 4; iconName: 'queue'; tip: 'Очередь' }");
    QVERIFY(button);
    QVERIFY(fixture.show());
    // The tip is created only when it is needed, so a button that nobody points at carries no
    // popup.
    QVERIFY(!button->findChild<QObject *>(QStringLiteral("hoverTip")));

    QTest::mouseMove(&fixture.window(), button->mapToScene(QPointF(10, 10)).toPoint());
    QTRY_VERIFY(button->property("hovered").toBool());
    QObject *tip = nullptr;
    // The search is repeated until the tip exists, and the assignment keeps the pointer for the
    // checks below. It is good only until the pointer leaves the button.
    QTRY_VERIFY((tip = button->findChild<QObject *>(QStringLiteral("hoverTip"))));
    QTRY_VERIFY(tip->property("opened").toBool());
    QCOMPARE(tip->property("text").toString(), QStringLiteral("Очередь"));
    // No room above the button at the window's top edge: the tip goes below it.
    auto *popupItem = tip->property("contentItem").value<QQuickItem *>();
    QVERIFY(popupItem);
    // The button starts at y = 4, so a tip above it would leave the window. Its content therefore
    // has to begin below the lower edge of the button.
    QVERIFY(popupItem->mapToScene(QPointF(0, 0)).y() > button->y() + button->height());

    QTest::mouseMove(&fixture.window(), QPoint(390, 290));
    // The tip is not only closed but removed again, so the variable tip must not be used after
    // this point.
    QTRY_VERIFY(!button->findChild<QObject *>(QStringLiteral("hoverTip")));
}

// Makes the application object and runs the slots of the class. The .moc file has to be included
// after it because a class with Q_OBJECT that is defined in a source file needs its generated code
// in the same unit.
QTEST_MAIN(ViewsTest)
#include "tst_ui_views.moc"

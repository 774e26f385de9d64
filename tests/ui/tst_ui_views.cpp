#include "qml_fixture.h"
#include "test_environment.h"

#include <QJSValue>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Orvanta_UiPlugin)
Q_IMPORT_QML_PLUGIN(Orvanta_ViewsPlugin)

using orvanta::testing::QmlFixture;
using orvanta::testing::TempAppDirs;

namespace {

QColor colorOf(QObject *object, const char *property)
{
    return object->property(property).value<QColor>();
}

QByteArray trackTile(const QByteArray &trackFields, const QByteArray &extra = {})
{
    return "TrackTile { width: 420; track: ({" + trackFields + "}); " + extra + " }";
}

} // namespace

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

private:
    std::unique_ptr<TempAppDirs> m_dirs;
};

void ViewsTest::initTestCase()
{
    m_dirs = std::make_unique<TempAppDirs>();
}

void ViewsTest::init()
{
    // Still shimmers unless a test asks for motion, so pixels are stable.
    qputenv("ORVANTA_REDUCED_MOTION", "1");
}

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
        << QByteArray("title: 'Ночной джаз', artist: 'Amber Drift'") << QStringLiteral("Amber Drift");
}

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
    QTest::newRow("3:05") << QByteArray("duration: 185") << QStringLiteral("3:05");
    QTest::newRow("zero is a length") << QByteArray("duration: 0") << QStringLiteral("0:00");
    QTest::newRow("null is unknown") << QByteArray("duration: null") << QString();
    QTest::newRow("record's -1 is unknown") << QByteArray("duration: -1") << QString();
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
    QVERIFY(status->isVisible());
}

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
    QVERIFY(fixture.show());
    QCOMPARE(colorOf(QmlFixture::find(tile, "title"), "color"), title);
    QObject *background = QmlFixture::find(tile, "tileBackground");
    QCOMPARE(colorOf(background, "color"), fill);
    QCOMPARE(background->property("border").value<QObject *>()->property("color").value<QColor>(),
             border);
    QCOMPARE(QmlFixture::find(tile, "equaliser")->isVisible(), active);
    QCOMPARE(QmlFixture::find(tile, "duration")->isVisible(), !active);
    QCOMPARE(QmlFixture::find(tile, "equaliser")->property("name").toString(),
             QStringLiteral("equaliser"));
}

void ViewsTest::trackTileTapSkipsTrailing()
{
    QmlFixture fixture;
    QQuickItem *tile = fixture.create(trackTile(
        "title: 'A', artist: 'B'",
        "trailing: Component { Rectangle { objectName: 'mark'; width: 24; height: 24 } }"));
    QVERIFY(tile);
    QVERIFY(fixture.show());
    QSignalSpy taps(tile, SIGNAL(tap()));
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
    QQuickItem *playable = fixture.create(
        "RowCard { y: 100; width: 360; title: 'Кофейня'; subtitle: '24 трека';"
        "  property int plays: 0; playAction: function() { plays++ } }");
    QVERIFY(plain && playable);
    QVERIFY(fixture.show());

    QVERIFY(!QmlFixture::find(plain, "playButton"));
    QQuickItem *button = QmlFixture::find(playable, "playButton");
    QVERIFY(button && button->isVisible());
    QCOMPARE(button->width(), 38.0);

    // The text takes the width the button frees.
    const qreal plainWidth = QmlFixture::find(plain, "title")->width();
    const qreal playableWidth = QmlFixture::find(playable, "title")->width();
    QVERIFY2(plainWidth >= playableWidth + 38, qPrintable(QString::number(plainWidth - playableWidth)));

    QSignalSpy taps(playable, SIGNAL(tap()));
    fixture.click(button);
    QCOMPARE(playable->property("plays").toInt(), 1);
    QCOMPARE(taps.count(), 0);
    fixture.click(playable, QPointF(100, 36));
    QCOMPARE(taps.count(), 1);
}

void ViewsTest::wideButtonCentresItsLabel_data()
{
    QTest::addColumn<QByteArray>("qml");
    QTest::newRow("filled") << QByteArray("FilledButton { width: 400; text: 'Войти' }");
    QTest::newRow("filled with icon")
        << QByteArray("FilledButton { width: 400; text: 'Войти'; iconName: 'play' }");
    QTest::newRow("outlined") << QByteArray("OutlinedButton { width: 400; text: 'Создать аккаунт' }");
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
    QVERIFY(content->width() > 0 && content->width() < 300);
    const QPointF centre = content->mapToItem(button, QPointF(content->width() / 2, content->height() / 2));
    QVERIFY2(qAbs(centre.x() - button->width() / 2) <= 1, qPrintable(QString::number(centre.x())));
    QVERIFY(qAbs(centre.y() - button->height() / 2) <= 1);
}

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
    QFETCH(QByteArray, setup);
    QFETCH(bool, button);
    QmlFixture fixture;
    QQuickItem *message = fixture.create(
        "StateMessage { width: 400; height: 400; icon: 'no-network';"
        "  title: 'Нет связи с сервером'; property int runs: 0; " + setup + " }");
    QVERIFY(message);
    QVERIFY(fixture.show());
    QQuickItem *action = QmlFixture::find(message, "stateAction");
    QCOMPARE(action->isVisible(), button);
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
    QTRY_VERIFY(QmlFixture::find(cover, "coverFallback"));
    QVERIFY(!QmlFixture::find(cover, "coverImage")->isVisible());

    const QColor fallback(0x1B, 0x1B, 0x22);
    QImage pixels;
    QTRY_VERIFY((pixels = fixture.grab()).pixelColor(10 + 28, 10 + 4) == fallback);
    // A corner is the fallback's colour without rounding, the window's with it.
    const QColor corner = pixels.pixelColor(10, 10);
    if (radius == 0)
        QCOMPARE(corner, fallback);
    else
        QCOMPARE(corner.rgb(), QmlFixture::kBackground);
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
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    QmlFixture fixture;
    QQuickItem *cover = fixture.create(
        QStringLiteral("Cover { x: 10; y: 10; size: 56; radius: %1; url: 'http://127.0.0.1:%2/c.png' }")
            .arg(radius)
            .arg(silent.serverPort())
            .toUtf8());
    QVERIFY(cover);
    QVERIFY(fixture.show());
    QQuickItem *shimmer = QmlFixture::find(cover, "coverShimmer");
    QVERIFY(shimmer);
    QCOMPARE(shimmer->property("radius").toInt(), radius);
    QVERIFY(!QmlFixture::find(cover, "coverFallback"));

    const QColor base(0x15, 0x15, 0x1A);
    QImage pixels;
    QTRY_VERIFY((pixels = fixture.grab()).pixelColor(10 + 28, 10 + 28) == base);
    if (radius == 0)
        QCOMPARE(pixels.pixelColor(10, 10), base);
    else
        QCOMPARE(pixels.pixelColor(10, 10).rgb(), QmlFixture::kBackground);
}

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
    QCOMPARE(maxOffset, 20 * 172 + 19 * 12 + 2 * 16 - 1000.0);

    // At the start, after the first frame: only the right arrow.
    QTRY_VERIFY(forward->isVisible());
    QVERIFY(!back->isVisible());

    // One step of a 1000 viewport with 172 items moves 828; then both arrows.
    fixture.click(forward);
    QTRY_COMPARE(offset(), 828.0);
    QVERIFY(back->isVisible());
    QVERIFY(forward->isVisible());

    auto *view = shelf->property("view").value<QQuickItem *>();
    const auto scrollTo = [&](qreal target) {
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
    QMetaObject::invokeMethod(shelf, "_nudge", Q_ARG(QVariant, 1));
    QTRY_COMPARE(offset(), maxOffset);
    QVERIFY(!forward->isVisible());

    // A back step near the start stops at 0, and within 1.0 of 0 counts as the start.
    scrollTo(100);
    fixture.click(back);
    QTRY_COMPARE(offset(), 0.0);
    QVERIFY(!back->isVisible());
    scrollTo(0.5);
    QVERIFY(!back->isVisible());
}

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
    QmlFixture fixture(QSize(1000, 300));
    QQuickItem *shelf = fixture.create(
        QStringLiteral("HorizontalShelf { width: %1; itemWidth: %2; model: 30;"
                       "  delegate: Rectangle { width: %2; height: 100 } }")
            .arg(viewport)
            .arg(itemWidth)
            .toUtf8());
    QVERIFY(shelf);
    QVERIFY(fixture.show());
    QTRY_VERIFY(shelf->property("canGoForward").toBool());
    QMetaObject::invokeMethod(shelf, "_nudge", Q_ARG(QVariant, 1));
    QTRY_COMPARE(shelf->property("offset").toReal(), step);
}

void ViewsTest::shelfArrowsHiddenWhenAllFits()
{
    QmlFixture fixture(QSize(1000, 300));
    QQuickItem *shelf = fixture.create(
        "HorizontalShelf { width: 1000; itemWidth: 172; model: 3;"
        "  property int frames: 0;"
        "  delegate: Rectangle { width: 172; height: 200 } }");
    QVERIFY(shelf);
    QVERIFY(fixture.show());
    QSignalSpy frames(&fixture.window(), &QQuickWindow::frameSwapped);
    QTRY_VERIFY(frames.count() > 0 || !shelf->property("canGoForward").toBool());
    QCOMPARE(shelf->property("maxOffset").toReal(), 0.0);
    QVERIFY(!shelf->property("canGoForward").toBool());
    QVERIFY(!shelf->property("canGoBack").toBool());
    QVERIFY(!QmlFixture::find(shelf, "forwardArrow")->isVisible());
    QVERIFY(!QmlFixture::find(shelf, "backArrow")->isVisible());
}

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
    QSignalSpy frames(&fixture.window(), &QQuickWindow::frameSwapped);
    QVERIFY(fixture.show());
    QTRY_VERIFY(frames.count() > 0);
    QTRY_COMPARE(shelf->property("canGoForward").toBool(), !forward);

    shelf->setProperty("model", laterCount);
    shelf->setWidth(laterWidth);
    QQuickItem *forwardArrow = QmlFixture::find(shelf, "forwardArrow");
    QTRY_COMPARE(forwardArrow->isVisible(), forward);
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
    QVERIFY(!shimmer->property("gradient").value<QJSValue>().isQObject());
    QCOMPARE(colorOf(shimmer, "color"), QColor(0x15, 0x15, 0x1A));

    // Nothing ticks: no new frame is drawn while nothing changes.
    QSignalSpy frames(&fixture.window(), &QQuickWindow::frameSwapped);
    QTest::qWait(300);
    QCOMPARE(frames.count(), 0);
    QCOMPARE(shimmer->property("progress").toReal(), 0.0);
    QCOMPARE(fixture.grab().pixelColor(100, 20), QColor(0x15, 0x15, 0x1A));
}

void ViewsTest::shimmerSweepsOnlyWhileShown()
{
    qputenv("ORVANTA_REDUCED_MOTION", "0");
    QmlFixture fixture;
    QQuickItem *shimmer = fixture.create("Shimmer { width: 200; height: 40 }");
    QVERIFY(shimmer);
    QVERIFY(fixture.show());
    QVERIFY(shimmer->property("animated").toBool());
    QVERIFY(shimmer->property("running").toBool());
    QVERIFY(shimmer->property("gradient").value<QJSValue>().isQObject());
    QSignalSpy frames(&fixture.window(), &QQuickWindow::frameSwapped);
    QTRY_VERIFY(frames.count() >= 3);
    QTRY_VERIFY(shimmer->property("progress").toReal() > 0.1);

    shimmer->setVisible(false);
    QVERIFY(!shimmer->property("running").toBool());
}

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
    QCOMPARE(QmlFixture::find(mini, "progressFill")->width(), 400 * fraction);
}

void ViewsTest::miniPlayerRequests()
{
    QmlFixture fixture(QSize(400, 200));
    QQuickItem *mini = fixture.create(
        "MiniPlayer { width: 400; windowWidth: 400; hasItem: true; title: 'A'; artist: 'B' }");
    QVERIFY(mini);
    QVERIFY(fixture.show());
    QTRY_COMPARE(mini->height(), 62.0);
    QSignalSpy plays(mini, SIGNAL(playRequested()));
    QSignalSpy pauses(mini, SIGNAL(pauseRequested()));
    QSignalSpy nexts(mini, SIGNAL(nextRequested()));
    QSignalSpy opens(mini, SIGNAL(openRequested()));

    QQuickItem *playPause = QmlFixture::find(mini, "miniPlayPause");
    QCOMPARE(playPause->property("tip").toString(), QStringLiteral("Воспроизвести"));
    fixture.click(playPause);
    QCOMPARE(plays.count(), 1);
    mini->setProperty("playing", true);
    QCOMPARE(playPause->property("tip").toString(), QStringLiteral("Пауза"));
    fixture.click(playPause);
    QCOMPARE(pauses.count(), 1);

    QQuickItem *next = QmlFixture::find(mini, "miniNext");
    QCOMPARE(next->property("tip").toString(), QStringLiteral("Следующий трек"));
    fixture.click(next);
    QCOMPARE(nexts.count(), 1);
    QCOMPARE(opens.count(), 0);

    fixture.click(QmlFixture::find(mini, "miniTitle"));
    QCOMPARE(opens.count(), 1);
    QCOMPARE(plays.count() + pauses.count() + nexts.count(), 3);
}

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
    QCOMPARE(toggles.at(0).at(0).toString(), QStringLiteral("t-7"));
}

QTEST_MAIN(ViewsTest)
#include "tst_ui_views.moc"

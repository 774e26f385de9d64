// A developer's page showing every shared view with made-up data.
//   orvanta_ui_gallery [--size WxH] [--scroll Y] [--loading] [--capture FILE.png]
//   orvanta_ui_gallery --controls [--dialog] [--size WxH] [--capture FILE.png]
// --controls shows every control in each of its states instead, --dialog a dialog over them.
// --capture renders offscreen-friendly: it saves the window once the covers are in and quits.

#include "ui/qml_setup.h"

#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

// Names the plugin classes in code so that a static build links the two QML modules in; otherwise
// the pages' imports could not be resolved at run time.
Q_IMPORT_QML_PLUGIN(Orvanta_UiPlugin)
Q_IMPORT_QML_PLUGIN(Orvanta_ViewsPlugin)

namespace {

// Square covers in a few colours, written as PNG files the views load by address.
QStringList makeCovers(const QString &dir)
{
    QStringList urls;
    // Hues step by 47 degrees, so neighbouring covers are easy to tell apart. The last one, i = 7,
    // runs from hue 329 to 399, which the remainder brings back to 39; a hue has to stay below
    // 360.
    for (int i = 0; i < 8; ++i) {
        QImage image(512, 512, QImage::Format_RGB32);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient(0, 0, 512, 512);
        gradient.setColorAt(0, QColor::fromHsv((i * 47) % 360, 170, 230));
        gradient.setColorAt(1, QColor::fromHsv((i * 47 + 70) % 360, 200, 90));
        painter.fillRect(image.rect(), gradient);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255, 46));
        // The light circle wanders from (140, 380) on the first cover to (350, 240) on the last,
        // so covers differ in shape as well as colour. Parts beyond the 512 pixel square are
        // clipped.
        painter.drawEllipse(QPointF(140 + i * 30, 380 - i * 20), 190, 190);
        painter.setBrush(QColor(0, 0, 0, 50));
        painter.drawEllipse(QPointF(420, 110), 90 + i * 6, 90 + i * 6);
        // Painting has to end before the image is saved, while the painter is still in scope.
        painter.end();
        const QString path = dir + QStringLiteral("/cover%1.png").arg(i);
        image.save(path);
        // The views take addresses rather than paths, so each file path becomes a file: URL.
        urls.append(QUrl::fromLocalFile(path).toString());
    }
    return urls;
}

} // namespace

int main(int argc, char *argv[])
{
    // The application object comes before the parser, the engine and any window, as they need it
    // to exist.
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvanta-gallery"));

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption sizeOption(QStringLiteral("size"), QStringLiteral("Window size."),
                                        QStringLiteral("WxH"), QStringLiteral("1280x800"));
    const QCommandLineOption scrollOption(QStringLiteral("scroll"),
                                          QStringLiteral("Scroll the page down by Y."),
                                          QStringLiteral("Y"), QStringLiteral("0"));
    const QCommandLineOption loadingOption(QStringLiteral("loading"),
                                           QStringLiteral("Show loading placeholders."));
    const QCommandLineOption captureOption(QStringLiteral("capture"),
                                           QStringLiteral("Save the window to a PNG and quit."),
                                           QStringLiteral("file"));
    const QCommandLineOption controlsOption(QStringLiteral("controls"),
                                            QStringLiteral("Show the controls page."));
    const QCommandLineOption dialogOption(QStringLiteral("dialog"),
                                          QStringLiteral("Open the dialog on the controls page."));
    parser.addOptions(
        {sizeOption, scrollOption, loadingOption, captureOption, controlsOption, dialogOption});
    // Exits the program itself on --help or on an option not added above, so the code below sees
    // only known options.
    parser.process(app);

    // A missing or non-numeric part reads as 0 through value() and toInt(), so "1280" and "axb"
    // both end in the usage error below with exit code 2.
    const QStringList size = parser.value(sizeOption).split(u'x');
    const int width = size.value(0).toInt();
    const int height = size.value(1).toInt();
    if (width <= 0 || height <= 0) {
        std::fputs("orvanta_ui_gallery: --size wants WxH\n", stderr);
        return 2;
    }

    // Declared before the engine, so the directory and its covers are removed only after the
    // engine and its views are gone.
    QTemporaryDir coverDir;
    QQmlApplicationEngine engine;
    orvanta::ui::prepareEngine(engine);
    if (parser.isSet(controlsOption)) {
        // Initial properties are applied while the root object is being created, so they must be
        // set before load(). The dialog flag is passed to this page alone.
        engine.setInitialProperties({
            {QStringLiteral("width"), width},
            {QStringLiteral("height"), height},
            {QStringLiteral("showDialog"), parser.isSet(dialogOption)},
        });
        engine.load(QUrl(QStringLiteral("qrc:/orvanta/gallery/ControlsPage.qml")));
    } else {
        // The covers are drawn only for this page, as are the loading and scroll settings. A
        // scroll value that is not a number counts as 0.
        engine.setInitialProperties({
            {QStringLiteral("width"), width},
            {QStringLiteral("height"), height},
            {QStringLiteral("covers"), makeCovers(coverDir.path())},
            {QStringLiteral("showLoading"), parser.isSet(loadingOption)},
            {QStringLiteral("scrollY"), parser.value(scrollOption).toInt()},
        });
        engine.load(QUrl(QStringLiteral("qrc:/orvanta/gallery/Gallery.qml")));
    }
    // load() returns nothing, so an empty list of root objects is how a page that failed to load
    // shows.
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());

    // Hover is the one state QML cannot set: rest the pointer on the item that asks for it.
    if (auto *hover = window->findChild<QQuickItem *>(QStringLiteral("hoverHere"))) {
        // The item's position is read when the timer fires, not now, so the layout has 300 ms to
        // settle. That is also well before the capture at 1500 ms, which therefore shows the
        // hover. Using the window as context drops the call if the window goes first.
        QTimer::singleShot(300, window, [window, hover] {
            const QPointF local = hover->mapToScene(
                QPointF(hover->width() / 2, hover->height() / 2));
            // No button is pressed, so this is a plain move. The event goes straight to the window
            // and needs no real pointer there.
            QMouseEvent move(QEvent::MouseMove, local, window->mapToGlobal(local), Qt::NoButton,
                             Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(window, &move);
        });
    }

    if (parser.isSet(captureOption)) {
        const QString file = parser.value(captureOption);
        // Covers decode on pool threads; give them a moment, then save and quit.
        QTimer::singleShot(1500, &app, [window, file] {
            // The grabbed image is in device pixels: with a pixel ratio of 2, a 1280x800 window is
            // reported below as 2560x1600.
            const QImage image = window->grabWindow();
            const bool saved = image.save(file);
            std::fprintf(stderr, "%s %s (%dx%d)\n", saved ? "saved" : "could not save",
                         qPrintable(file), image.width(), image.height());
            // Ends the exec() call below with this code, so a script can tell a saved picture (0)
            // from a failed save (1).
            QCoreApplication::exit(saved ? 0 : 1);
        });
    }
    return app.exec();
}

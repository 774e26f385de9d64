/*
 * Prepares the application's fonts and a QML engine. The font work runs once per process however
 * many engines are prepared, while the image provider and the import path are added to the engine
 * passed in.
 */
#include "qml_setup.h"

#include "embedded_data.h"
#include "icon_provider.h"
#include "theme.h"
#include "ui_log.h"

#include <QDirIterator>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlEngine>

namespace orvanta::ui {

bool loadFonts()
{
    // The outcome is kept as well: after a failure, later calls return false without trying again.
    static const bool loaded = [] {
        bool ok = true;
        int count = 0;
        QDirIterator files(QStringLiteral(":/orvanta/fonts"), {QStringLiteral("*.ttf")},
                           QDir::Files);
        while (files.hasNext()) {
            const QString path = files.next();
            if (QFontDatabase::addApplicationFontFromData(embeddedData(path)) < 0) {
                qCWarning(lcUi) << "could not register font" << path;
                ok = false;
            }
            // Counts the files found, registered or not, so zero below means that the resource
            // directory held no font at all.
            ++count;
        }
        if (count == 0) {
            qCWarning(lcUi) << "no embedded fonts found";
            ok = false;
        }
        QFont base(QString::fromLatin1(kBodyFamily));
        base.setPixelSize(14);
        QGuiApplication::setFont(base);
        return ok;
    }();
    return loaded;
}

void prepareEngine(QQmlEngine &engine)
{
    loadFonts();
    // The engine takes ownership of the provider, so each engine needs one of its own.
    engine.addImageProvider(QStringLiteral("icon"), new IconImageProvider);
    // Qt 6.4 does not search the resource root of qt_add_qml_module by itself.
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
}

} // namespace orvanta::ui

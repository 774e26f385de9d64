/*
 * Draws an icon from the outline of its glyph. requestImage() splits the id into name and colour
 * and settles the size, render() looks up the code point, loads the font at that size and fills
 * the glyph's path. Failures in render() come back as a null image, which requestImage() replaces
 * with a transparent one.
 */
#include "icon_provider.h"

#include "embedded_data.h"
#include "icons.h"
#include "ui_log.h"

#include <QPainter>
#include <QPainterPath>
#include <QRawFont>

namespace orvanta::ui {

namespace {

constexpr int kDefaultSide = 24;

const QByteArray &iconFontData()
{
    // Loaded once, and the initialisation of a local static is thread-safe, so several loader
    // threads may arrive here together. An empty result is kept too, and render() then stops at
    // the invalid font.
    static const QByteArray data = [] {
        QByteArray bytes = embeddedData(
            QStringLiteral(":/orvanta/icons/materialdesignicons-webfont.ttf"));
        if (bytes.isEmpty())
            qCWarning(lcUi) << "icon font missing from the resources";
        return bytes;
    }();
    return data;
}

} // namespace

IconImageProvider::IconImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
}

QImage IconImageProvider::render(const QString &name, const QColor &color, int side)
{
    const auto codePoint = iconCodePoint(name);
    if (!codePoint || side <= 0)
        return {};
    // Made per call: providers may run on loader threads, and the QML image cache keeps the
    // result, so this runs once per icon, colour and size.
    const QRawFont font(iconFontData(), side);
    if (!font.isValid())
        return {};

    const char32_t character = *codePoint;
    // The icons' code points lie above 0xFFFF and take two UTF-16 units in a QString; the font
    // turns that pair back into one glyph.
    const QList<quint32> glyphs = font.glyphIndexesForString(QString::fromUcs4(&character, 1));
    // Glyph 0 is the font's sign for a missing character, which must not be drawn as an icon.
    if (glyphs.isEmpty() || glyphs.constFirst() == 0)
        return {};
    const QPainterPath path = font.pathForGlyph(glyphs.constFirst());
    const QList<QPointF> advances = font.advancesForGlyphIndexes(glyphs);

    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The glyphs are drawn on the font's em square: centre the advance, put the baseline where
    // the ascent ends.
    const qreal emHeight = font.ascent() + font.descent();
    // At side 24 an advance of 20 leaves 2 pixels on the left. With ascent 24 and descent 6 the
    // baseline goes to 24 * 24 / 30 = 19.2, so ascent and descent together fit the square.
    const qreal x = (side - advances.value(0).x()) / 2;
    const qreal y = font.ascent() * side / (emHeight > 0 ? emHeight : side);
    painter.translate(x, y);
    painter.fillPath(path, color);
    painter.end();
    return image;
}

QImage IconImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    // "heart/7b5cff" gives the name "heart" and the colour #7b5cff. Without a slash, or with
    // digits that are no colour, the icon is white.
    const qsizetype slash = id.indexOf(u'/');
    const QString name = slash < 0 ? id : id.left(slash);
    QColor color(Qt::white);
    if (slash >= 0) {
        const QColor parsed = QColor::fromString(u'#' + id.mid(slash + 1));
        if (parsed.isValid())
            color = parsed;
    }
    // The icon is square, so the longer side counts: 32 x 48 gives 48. A request with a zero or
    // negative side gets the default.
    const int side = requestedSize.isValid() && !requestedSize.isEmpty()
                         ? std::max(requestedSize.width(), requestedSize.height())
                         : kDefaultSide;
    QImage image = render(name, color, side);
    if (image.isNull()) {
        qCWarning(lcUi) << "no icon named" << name;
        image = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
    }
    if (size)
        *size = image.size();
    return image;
}

} // namespace orvanta::ui

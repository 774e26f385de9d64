#pragma once

#include <QQuickImageProvider>

namespace orvanta::ui {

// Draws icons of the embedded icon font for `image://icon/<name>/<colour>` (colour as hex
// digits, rrggbb or aarrggbb). The glyphs are taken from the font file itself rather than
// through a family name, so an older font of the same family installed on the system cannot
// take their place.
class IconImageProvider : public QQuickImageProvider
{
public:
    IconImageProvider();

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

    // The icon `name` in `color` on a transparent square of `side` pixels; null for an
    // unknown name.
    static QImage render(const QString &name, const QColor &color, int side);
};

} // namespace orvanta::ui

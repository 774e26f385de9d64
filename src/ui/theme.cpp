/*
 * Makes the text styles and turns them into fonts. The free display() and body() fill in a
 * TextStyle and replace weights that are not offered; the Theme methods of the same names pass
 * QML's arguments on to them. A QFont is built when font() is called, so a changed field shows in
 * the next one.
 */
#include "theme.h"

#include <algorithm>

namespace orvanta::ui {

namespace {

bool isOfferedWeight(int weight)
{
    return weight == 400 || weight == 500 || weight == 600 || weight == 700 || weight == 800;
}

} // namespace

QFont TextStyle::font() const
{
    QFont result(family);
    result.setWeight(static_cast<QFont::Weight>(weight));
    // Qt 6.4 lays text out at whole pixel sizes (it rounds any fractional request), so the
    // half sizes of the cards are drawn at the nearest whole pixel.
    result.setPixelSize(std::max(1, qRound(size)));
    if (letterSpacing != 0)
        result.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return result;
}

TextStyle TextStyle::withColor(const QColor &newColor) const
{
    TextStyle copy = *this;
    copy.color = newColor;
    return copy;
}

TextStyle display(int weight, qreal size)
{
    TextStyle style;
    style.family = QString::fromLatin1(kDisplayFamily);
    // A weight between the offered steps is not rounded to the nearest one: 450 gives 700 here,
    // and 400 in body().
    style.weight = isOfferedWeight(weight) ? weight : 700;
    style.size = size;
    style.color = Qt::white;
    style.height = 1.16;
    // Grows with the size, so large text is drawn tighter: at 24 pixels it is -0.528.
    style.letterSpacing = -0.022 * size;
    return style;
}

TextStyle body(qreal size, const QColor &color, qreal height, int weight)
{
    TextStyle style;
    style.family = QString::fromLatin1(kBodyFamily);
    style.weight = isOfferedWeight(weight) ? weight : 400;
    style.size = size;
    style.color = color;
    style.height = height;
    return style;
}

TextStyle Theme::display(int weight, qreal size) const
{
    return ui::display(weight, size);
}

TextStyle Theme::body(qreal size, const QVariantMap &options) const
{
    // A missing key gives an invalid variant, which is how an option left out is told from one set
    // to 0.
    const QVariant color = options.value(QStringLiteral("color"));
    const QVariant height = options.value(QStringLiteral("height"));
    const QVariant weight = options.value(QStringLiteral("weight"));
    TextStyle style = ui::body(size, color.isValid() ? color.value<QColor>() : QColor(Qt::white),
                               height.isValid() ? height.toReal() : 0.0,
                               weight.isValid() ? weight.toInt() : 400);
    if (options.value(QStringLiteral("tabular")).toBool())
        style.family = QString::fromLatin1(kTabularBodyFamily);
    return style;
}

} // namespace orvanta::ui

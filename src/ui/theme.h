#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQmlIntegration/qqmlintegration.h>

namespace orvanta::ui {

// One text look: family, weight, size in logical pixels, colour, line height as a factor of
// the size (0: the font's own) and letter spacing in logical pixels.
struct TextStyle
{
    Q_GADGET
    QML_VALUE_TYPE(textStyle)
    Q_PROPERTY(QString family MEMBER family)
    Q_PROPERTY(int weight MEMBER weight)
    Q_PROPERTY(qreal size MEMBER size)
    Q_PROPERTY(QColor color MEMBER color)
    Q_PROPERTY(qreal height MEMBER height)
    Q_PROPERTY(qreal letterSpacing MEMBER letterSpacing)
    Q_PROPERTY(QFont font READ font)
    Q_PROPERTY(qreal lineHeight READ lineHeight)

public:
    QString family;
    int weight = 400;
    qreal size = 14;
    QColor color = Qt::white;
    qreal height = 0;
    qreal letterSpacing = 0;

    // The font for this style (whole pixel sizes, see theme.cpp).
    QFont font() const;
    // Line height in logical pixels, 0 when the font's own applies.
    qreal lineHeight() const { return height > 0 ? height * size : 0; }

    Q_INVOKABLE TextStyle withColor(const QColor &newColor) const;

    bool operator==(const TextStyle &) const = default;
};

inline constexpr auto kDisplayFamily = "Unbounded";
inline constexpr auto kBodyFamily = "Manrope";
// Manrope with tabular digits as its plain ones, derived at build time (src/ui/CMakeLists.txt):
// Qt 6.4 has no switch for the font's `tnum` feature. For numbers that change in place.
inline constexpr auto kTabularBodyFamily = "Manrope Tabular";

// Display text (brand line, greetings, headings): weights 400–800, anything else gives 700.
TextStyle display(int weight, qreal size);
// Everything else: weights 400–800, anything else gives 400.
TextStyle body(qreal size, const QColor &color = Qt::white, qreal height = 0, int weight = 400);

// The palette, the style makers and the text roles of the app's one dark look.
class Theme : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    // Palette
    Q_PROPERTY(QColor background READ background CONSTANT)     // window, title and bottom bars
    Q_PROPERTY(QColor surface READ surface CONSTANT)           // cards, tiles, dialogs
    Q_PROPERTY(QColor inputFill READ inputFill CONSTANT)       // inputs, badges, placeholder base
    Q_PROPERTY(QColor raised READ raised CONSTANT)             // notices, active row, highlight
    Q_PROPERTY(QColor border READ border CONSTANT)             // borders and dividers
    Q_PROPERTY(QColor borderStrong READ borderStrong CONSTANT) // highlighted and outlined
    Q_PROPERTY(QColor accent READ accent CONSTANT)
    Q_PROPERTY(QColor muted READ muted CONSTANT)
    Q_PROPERTY(QColor dim READ dim CONSTANT)
    Q_PROPERTY(QColor hint READ hint CONSTANT)
    Q_PROPERTY(QColor error READ error CONSTANT)
    Q_PROPERTY(QColor play READ play CONSTANT)
    Q_PROPERTY(QColor liked READ liked CONSTANT)
    Q_PROPERTY(QColor text READ text CONSTANT)
    Q_PROPERTY(QColor scrim READ scrim CONSTANT) // behind modal dialogs
    // Colour scheme roles
    Q_PROPERTY(QColor primary READ accent CONSTANT)
    Q_PROPERTY(QColor onPrimary READ text CONSTANT)
    Q_PROPERTY(QColor secondary READ secondary CONSTANT)
    Q_PROPERTY(QColor onSecondary READ black CONSTANT)
    Q_PROPERTY(QColor onError READ black CONSTANT)
    Q_PROPERTY(QColor onSurface READ text CONSTANT)
    Q_PROPERTY(QColor schemeBackground READ schemeBackground CONSTANT)
    Q_PROPERTY(QColor onBackground READ text CONSTANT)
    // Families
    Q_PROPERTY(QString displayFamily READ displayFamily CONSTANT)
    Q_PROPERTY(QString bodyFamily READ bodyFamily CONSTANT)
    // Text roles
    Q_PROPERTY(orvanta::ui::TextStyle headlineMedium READ headlineMedium CONSTANT)
    Q_PROPERTY(orvanta::ui::TextStyle titleLarge READ titleLarge CONSTANT)
    Q_PROPERTY(orvanta::ui::TextStyle titleMedium READ titleMedium CONSTANT)
    Q_PROPERTY(orvanta::ui::TextStyle bodyLarge READ bodyLarge CONSTANT)
    Q_PROPERTY(orvanta::ui::TextStyle bodyMedium READ bodyMedium CONSTANT)
    Q_PROPERTY(orvanta::ui::TextStyle bodySmall READ bodySmall CONSTANT)
    Q_PROPERTY(orvanta::ui::TextStyle labelLarge READ labelLarge CONSTANT)
    Q_PROPERTY(orvanta::ui::TextStyle labelSmall READ labelSmall CONSTANT)
    Q_PROPERTY(orvanta::ui::TextStyle appBarTitle READ appBarTitle CONSTANT)

public:
    using QObject::QObject;

    static QColor background() { return QColor(0x08, 0x08, 0x0B); }
    static QColor surface() { return QColor(0x10, 0x10, 0x15); }
    static QColor inputFill() { return QColor(0x15, 0x15, 0x1A); }
    static QColor raised() { return QColor(0x1B, 0x1B, 0x22); }
    static QColor border() { return QColor(0x23, 0x23, 0x2C); }
    static QColor borderStrong() { return QColor(0x33, 0x33, 0x3E); }
    static QColor accent() { return QColor(0x7B, 0x5C, 0xFF); }
    static QColor muted() { return QColor(0x9C, 0x9A, 0xA8); }
    static QColor dim() { return QColor(0x66, 0x64, 0x6F); }
    static QColor hint() { return QColor(0x4A, 0x48, 0x55); }
    static QColor error() { return QColor(0xF8, 0x71, 0x71); }
    static QColor play() { return QColor(0x1D, 0xB9, 0x54); }
    static QColor liked() { return QColor(0xFF, 0x4F, 0xD8); }
    static QColor text() { return QColor(Qt::white); }
    static QColor black() { return QColor(Qt::black); }
    // Dark enough to set a dialog clearly apart from the dark screen behind it.
    static QColor scrim() { return QColor(0, 0, 0, 140); }
    static QColor secondary() { return QColor(0x03, 0xDA, 0xC6); }
    static QColor schemeBackground() { return QColor(0x12, 0x12, 0x12); }
    static QString displayFamily() { return QString::fromLatin1(kDisplayFamily); }
    static QString bodyFamily() { return QString::fromLatin1(kBodyFamily); }

    static TextStyle headlineMedium() { return ui::display(700, 24); }
    static TextStyle titleLarge() { return ui::display(700, 19); }
    static TextStyle titleMedium() { return ui::display(600, 16); }
    static TextStyle bodyLarge() { return ui::body(16, Qt::white, 1.5); }
    static TextStyle bodyMedium() { return ui::body(15, Qt::white, 1.5); }
    static TextStyle bodySmall() { return ui::body(13, muted(), 1.4); }
    static TextStyle labelLarge() { return ui::body(14, Qt::white, 0, 600); }
    static TextStyle labelSmall() { return ui::body(12, dim()); }
    static TextStyle appBarTitle() { return ui::display(700, 20); }

    Q_INVOKABLE orvanta::ui::TextStyle display(int weight, qreal size) const;
    // Options: color (default white), height (line-height factor), weight (default 400),
    // tabular (digits of one width, for times and counts that change in place).
    Q_INVOKABLE orvanta::ui::TextStyle body(qreal size, const QVariantMap &options = {}) const;
};

} // namespace orvanta::ui

#pragma once

#include <QObject>
#include <QString>
#include <QtQmlIntegration/qqmlintegration.h>

#include <span>

namespace orvanta::ui {

// One icon kind the screens name, the Material Design Icons glyph drawn for it and its code
// point in the embedded icon font.
struct IconEntry
{
    const char *name;
    const char *glyphName;
    char32_t codePoint;
};

// Every icon the app draws, in one table.
std::span<const IconEntry> iconTable();

inline constexpr auto kIconFamily = "Material Design Icons";

// The icon font for QML: `Icons.glyph("heart")` is the text to draw in `Icons.family`.
class Icons : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString family READ family CONSTANT)

public:
    using QObject::QObject;

    static QString family() { return QString::fromLatin1(kIconFamily); }
    // The glyph for a kind; empty (and a warning) for a name the table does not hold.
    Q_INVOKABLE QString glyph(const QString &name) const;
};

} // namespace orvanta::ui

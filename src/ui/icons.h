#pragma once

#include <QString>

#include <optional>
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

// The code point for a kind, if the table holds it.
std::optional<char32_t> iconCodePoint(const QString &name);

} // namespace orvanta::ui

#pragma once

#include <QByteArray>

namespace orvanta {

// The deepest nesting of arrays and objects a JSON text from outside may have. The service's
// answers nest a few levels; a text nested millions deep would cost the reader a node per level
// (gigabytes) before it could be refused.
inline constexpr int kMaxJsonNesting = 64;

// Whether the arrays and objects of `text` nest at most `limit` deep, brackets inside strings
// not counted. A linear scan with no allocation: run it before the JSON reader. Says nothing
// about whether the text is valid JSON.
bool jsonNestingWithin(const QByteArray &text, int limit = kMaxJsonNesting);

} // namespace orvanta

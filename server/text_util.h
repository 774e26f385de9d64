#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta::demo {

// Removes ASCII white space at both ends.
std::string trimmed(std::string_view text);

// Lower case for ASCII and Cyrillic letters (Ё included); other bytes unchanged.
// Enough for case-insensitive search over the catalogue's Russian and Latin names.
std::string foldCase(std::string_view utf8);

// True when the bytes are well-formed UTF-8 without control characters other than tab.
bool isCleanUtf8(std::string_view text);

// The length of well-formed UTF-8 text in UTF-16 code units, as the client counts a text's
// characters: one for each character, two for one beyond the Basic Multilingual Plane.
std::size_t utf16Length(std::string_view utf8);

// A URL- and file-name-safe identifier made of [a-z0-9-]; Cyrillic is transliterated.
std::string slugify(std::string_view utf8);

// Whole-string match with '*' standing for any run of characters.
bool globMatch(std::string_view pattern, std::string_view text);

// A catalogue id as sent in a path or body: decimal digits only, no sign, no leading
// zero, at most 18 digits. Anything else is no id at all.
std::optional<std::int64_t> parseId(std::string_view text);

// Decodes %XX escapes (a "+" stays a "+"); nullopt for a malformed escape.
std::optional<std::string> percentDecoded(std::string_view text);

std::string htmlEscaped(std::string_view text);

} // namespace orvanta::demo

/*
 * Text helpers for UTF-8 input, names, paths and HTML output, written as free functions that keep
 * no state between calls. They work on bytes and recognise multi-byte letters by their lead and
 * continuation bytes, without consulting the locale. Slug building runs on the output of case
 * folding, so its table needs lower-case letters only. The parsers report bad input through an
 * empty optional instead of throwing.
 */
#include "text_util.h"

#include <array>
#include <cctype>

namespace orvanta::demo {

std::string trimmed(std::string_view text)
{
    // Plain comparisons accept negative char values, which std::isspace doesn't without a cast to
    // unsigned char.
    const auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    // Stopping at begin keeps text made only of white space from running past the front; it gives
    // an empty string.
    while (end > begin && isSpace(text[end - 1]))
        --end;
    return std::string(text.substr(begin, end - begin));
}

// The byte length never changes, because each two-byte letter handled here maps to another
// two-byte letter.
std::string foldCase(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c >= 'A' && c <= 'Z') {
            out.push_back(static_cast<char>(c + 32));
            continue;
        }
        // A lead byte at the very end has no partner to inspect, so it falls through and is copied
        // as it is.
        if (i + 1 < utf8.size()) {
            const auto d = static_cast<unsigned char>(utf8[i + 1]);
            // U+0410..U+041F (А..П) -> U+0430..U+043F
            if (c == 0xD0 && d >= 0x90 && d <= 0x9F) {
                out.push_back(static_cast<char>(0xD0));
                out.push_back(static_cast<char>(d + 0x20));
                ++i;
                continue;
            }
            // U+0420..U+042F (Р..Я) -> U+0440..U+044F
            if (c == 0xD0 && d >= 0xA0 && d <= 0xAF) {
                // The lower-case half crosses into the next lead byte: Р is D0 A0 and р is D1 80,
                // hence the new lead and the subtraction.
                out.push_back(static_cast<char>(0xD1));
                out.push_back(static_cast<char>(d - 0x20));
                ++i;
                continue;
            }
            // Ё (U+0401) -> ё (U+0451)
            if (c == 0xD0 && d == 0x81) {
                out.push_back(static_cast<char>(0xD1));
                out.push_back(static_cast<char>(0x91));
                ++i;
                continue;
            }
        }
        out.push_back(static_cast<char>(c));
    }
    return out;
}

// Decodes each sequence to its code point and then checks the range, since a correct bit pattern
// alone doesn't make valid UTF-8. Empty text passes.
bool isCleanUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if ((c < 0x20 && c != '\t') || c == 0x7F)
                return false;
            ++i;
            continue;
        }
        std::size_t extra = 0;
        std::uint32_t code = 0;
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // i + extra is the index of the sequence's last byte. A two-byte lead at index 4 of a
        // 5-byte text gives 5 >= 5 and is refused before any read past the end.
        if (i + extra >= text.size())
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (d & 0x3F);
        }
        // The smallest code point that needs this many bytes. It rejects overlong forms: C0 AF
        // decodes to 0x2F, below 0x80. The next test also drops surrogates and values beyond
        // Unicode's last code point.
        const std::uint32_t minimum = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        if (code >= 0x80 && code < 0xA0) // C1 controls
            return false;
        i += extra + 1;
    }
    return true;
}

// Counts lead bytes only and doesn't validate, so malformed input gives a number without meaning.
std::size_t utf16Length(std::string_view utf8)
{
    std::size_t units = 0;
    for (const char byte : utf8) {
        const auto c = static_cast<unsigned char>(byte);
        // A continuation byte adds nothing; a four-byte sequence is a surrogate pair.
        if ((c & 0xC0) != 0x80)
            units += (c & 0xF8) == 0xF0 ? 2 : 1;
    }
    return units;
}

// Different names can share a slug, as е, ё and э all become "e", and text without a usable letter
// or digit gives an empty one. A caller that needs unique, non-empty slugs has to see to that
// itself.
std::string slugify(std::string_view utf8)
{
    // Transliteration of а..я in alphabetical order, then ё.
    static constexpr std::array<const char *, 32> cyrillic = {
        "a", "b", "v", "g", "d", "e",  "zh", "z",  "i",  "y",    "k", "l", "m", "n", "o",  "p",
        "r", "s", "t", "u", "f", "kh", "ts", "ch", "sh", "shch", "",  "y", "",  "e", "yu", "ya"};
    const std::string folded = foldCase(utf8);
    std::string out;
    bool dash = false;
    // A separator is only remembered in dash and written before the next piece. Runs therefore
    // collapse to one hyphen and none appears at either end: "Кафе №1" becomes "kafe-1". The hard
    // and soft signs map to empty pieces, which leave a pending dash as it was.
    const auto put = [&](std::string_view piece) {
        if (piece.empty())
            return;
        if (dash && !out.empty())
            out.push_back('-');
        dash = false;
        out.append(piece);
    };
    for (std::size_t i = 0; i < folded.size(); ++i) {
        const auto c = static_cast<unsigned char>(folded[i]);
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            put(std::string_view(&folded[i], 1));
            continue;
        }
        if (i + 1 < folded.size()) {
            const auto d = static_cast<unsigned char>(folded[i + 1]);
            int index = -1;
            if (c == 0xD0 && d >= 0xB0 && d <= 0xBF)
                index = d - 0xB0;
            else if (c == 0xD1 && d >= 0x80 && d <= 0x8F)
                index = d - 0x80 + 16;
            // The 32 letters sit in two byte ranges: D0 B0..BF gives 0..15 and D1 80..8F gives
            // 16..31. For р, D1 80, the index is 16, which is "r". ё lies after я in Unicode and
            // is handled separately below.
            if (index >= 0) {
                put(cyrillic[static_cast<std::size_t>(index)]);
                ++i;
                continue;
            }
            if (c == 0xD1 && d == 0x91) {
                put("e");
                ++i;
                continue;
            }
        }
        dash = true;
    }
    return out;
}

bool globMatch(std::string_view pattern, std::string_view text)
{
    // Iterative matcher with one backtrack point: linear enough for short paths.
    std::size_t p = 0;
    std::size_t t = 0;
    // star is the last '*' seen and resume the text position where its run currently ends. On a
    // mismatch the run grows by one character and matching restarts after the star. With "/a*c"
    // and "/abcc" the star first takes "b", then "bc", so the final "c" matches.
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // Trailing stars may match nothing; any other leftover pattern character means the text was
    // too short.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

std::optional<std::int64_t> parseId(std::string_view text)
{
    // The length cap is what rules out overflow: 18 nines still fit in a signed 64-bit integer.
    // Refusing a leading zero also refuses "0", so a returned id is at least 1.
    if (text.empty() || text.size() > 18 || text[0] == '0')
        return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Decodes once, so "%2541" becomes "%41" and not "A". The result can hold any byte, including NUL,
// and isn't checked as UTF-8.
std::optional<std::string> percentDecoded(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both hex digits must lie inside the text: "%4" is refused, while "%41" gives 4 * 16 + 1
        // = 65, the letter A.
        if (i + 2 >= text.size())
            return std::nullopt;
        const auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            if (c >= 'A' && c <= 'F')
                return c - 'A' + 10;
            return -1;
        };
        const int high = hex(text[i + 1]);
        const int low = hex(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

// Escaping both kinds of quote makes the result usable in quoted attributes as well as in element
// text. Apply it once only, as "&amp;" would turn into "&amp;amp;".
std::string htmlEscaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

} // namespace orvanta::demo

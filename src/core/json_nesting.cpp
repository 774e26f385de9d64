/*
 * Counts open brackets in one pass over the bytes and stops at the first that goes past the limit.
 */
#include "core/json_nesting.h"

namespace orvanta {

bool jsonNestingWithin(const QByteArray &text, int limit)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '[':
        case '{':
            if (++depth > limit)
                return false;
            break;
        case ']':
        case '}':
            // A stray closer must not take the depth below 0: with limit 1, "]][[[" would
            // otherwise pass.
            if (depth > 0)
                --depth;
            break;
        default: break;
        }
    }
    return true;
}

} // namespace orvanta

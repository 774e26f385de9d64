#pragma once

#include <QObject>

namespace orvanta {

// Assigns a new value and reports whether it differed, so callers emit their change signal only
// for real changes.
template<typename T>
bool assignIfChanged(T &field, const T &value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

} // namespace orvanta

#pragma once

#include <QObject>

#include <memory>

namespace orvanta {

// Owns a QObject that may still be inside one of its own signal emissions when released
// (network replies, keychain jobs), so it is deleted from the event loop.
struct LaterDeleter
{
    void operator()(QObject *object) const
    {
        if (object)
            object->deleteLater();
    }
};

template<typename T>
using LaterPtr = std::unique_ptr<T, LaterDeleter>;

} // namespace orvanta

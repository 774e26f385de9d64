#pragma once

#include <QCoroTask>
#include <QString>

namespace orvanta {

// The installation's random identifier, made once and kept in the preference store.
class DeviceId
{
public:
    static QCoro::Task<QString> get();
    // "app-" followed by 16 random bytes in unpadded base64url.
    static QString random();
    // Forgets the identifier held in memory (the stored one stays).
    static void forgetCached();
};

} // namespace orvanta

/*
 * Builds the header list in a coroutine: the token is checked without waiting, then the device id
 * is awaited if asked for; when neither applies the list comes back empty.
 */
#include "player/stream_headers.h"

#include "api/api.h"
#include "store/device.h"

namespace orvanta {

QCoro::Task<QList<QPair<QByteArray, QByteArray>>> streamHeaders(const QUrl &address,
                                                                bool withDevice)
{
    QList<QPair<QByteArray, QByteArray>> headers;
    // The session token travels only to the service itself.
    if (const auto token = Api::token(); token && Api::isServiceUrl(address))
        headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + token->toUtf8()));
    if (withDevice) {
        // `address` is a reference and is read only before this suspension; reading it afterwards
        // could touch a URL the caller has already destroyed.
        const QString device = co_await DeviceId::get();
        headers.append(qMakePair(QByteArray("X-Device-ID"), device.toUtf8()));
    }
    co_return headers;
}

} // namespace orvanta

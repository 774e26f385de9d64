#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QUrl>

namespace orvanta {

// The request headers for a track's stream: the session token where the address is the
// service's own, and the device id when `withDevice`.
QCoro::Task<QList<QPair<QByteArray, QByteArray>>> streamHeaders(const QUrl &address,
                                                                bool withDevice);

} // namespace orvanta

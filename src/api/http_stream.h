#pragma once

#include "core/redirect_chain.h"
#include "core/wakeup.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>

class QNetworkReply;

namespace orvanta {

// A GET whose body is read as it arrives (track and installer downloads): redirects follow
// RedirectChain's rule, and the time limit covers only the start of the response. UI thread.
namespace HttpStream {

// Body bytes Qt may hold ahead of the reader; the rest waits in the socket, so memory stays
// bounded whatever the size of the body.
inline constexpr qint64 replyBufferBytes = 1024 * 1024;

struct Start
{
    QNetworkReply *reply = nullptr; // owned by the caller; none when no response began
    int status = 0;
    QString failure; // why there is no reply, for the caller's log (never a header)
};

struct Request
{
    QUrl url;
    RedirectChain::Headers headers;
    std::chrono::milliseconds timeLimit{60000};
    // Asked after every wake-up; yes ends the wait without a reply and without a failure.
    std::function<bool()> cancelled = [] { return false; };
    // Adds the signals that should wake the wait to look at `cancelled`.
    std::function<void(Wakeup &)> wakeOn;
};

// Sends the request and waits, redirects included, at most the time limit for a response to
// begin.
QCoro::Task<Start> open(Request request);

// Stops a transfer whose body is not wanted. A reply that already carries an error (a 404,
// say) is left to its deletion, which ends the transfer as well.
void discard(QNetworkReply *reply);

} // namespace HttpStream

} // namespace orvanta

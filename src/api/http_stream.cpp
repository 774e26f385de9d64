/*
 * Starts a GET and hands over the live reply as soon as its status is known, leaving the body for
 * the caller to read. Each redirect hop is one pass of the loop in open, and the hops share one
 * clock. Replies that are not handed over are discarded. A result with neither reply nor failure
 * text means the request was cancelled.
 */
#include "api/http_stream.h"

#include "api/http_client.h"
#include "core/later_ptr.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace orvanta::HttpStream {

void discard(QNetworkReply *reply)
{
    if (!reply->isFinished() && reply->error() == QNetworkReply::NoError)
        reply->abort();
}

QCoro::Task<Start> open(Request request)
{
    QElapsedTimer clock;
    clock.start();
    RedirectChain chain(request.url);

    for (;;) {
        QNetworkRequest hop(chain.url());
        hop.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
        for (const auto &[name, value] : chain.headersFor(request.headers))
            hop.setRawHeader(name, value);
        LaterPtr<QNetworkReply> reply(HttpClient::network().get(hop));
        reply->setReadBufferSize(replyBufferBytes);

        Wakeup waiter;
        waiter.wakeOn(reply.get(), &QNetworkReply::metaDataChanged);
        waiter.wakeOn(reply.get(), &QNetworkReply::finished);
        if (request.wakeOn)
            request.wakeOn(waiter);
        waiter.setDeadline(request.timeLimit - std::chrono::milliseconds(clock.elapsed()));
        auto status = [&] { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute); };
        // The status is looked up again after each wake-up, and one that is already there ends the
        // wait even if the deadline has passed.
        while (!status().isValid() && !reply->isFinished() && !waiter.expired()
               && !request.cancelled())
            co_await waiter.next();

        Start start;
        // Asked before the status, so a cancellation wins even when a response has begun.
        if (request.cancelled()) {
            discard(reply.get());
            co_return start;
        }
        if (!status().isValid()) {
            // The error text is taken before discard, because abort() would put its own error in
            // the reply.
            start.failure = waiter.expired()
                                ? QStringLiteral("no response within the time limit")
                                : QStringLiteral("request failed: ") + reply->errorString();
            discard(reply.get());
            co_return start;
        }

        const int code = status().toInt();
        const QUrl location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        switch (chain.next(code, location)) {
        case RedirectChain::Step::Answer:
            start.status = code;
            // Ownership passes to the caller here; release() keeps the LaterPtr from disposing of
            // the reply.
            start.reply = reply.release();
            co_return start;
        case RedirectChain::Step::Refuse:
            start.failure = chain.refusal();
            discard(reply.get());
            co_return start;
        case RedirectChain::Step::Follow: discard(reply.get()); break;
        }
    }
}

} // namespace orvanta::HttpStream

/*
 * Runs one HTTP exchange from the first request to a complete body in memory and reports how it
 * went as an HttpResponse. The send coroutine makes one pass per redirect hop: the RedirectChain
 * supplies address, method and headers, a Wakeup resumes the wait on network signals or at the
 * deadline, and the chain then judges the response. One clock runs across the hops, so they share
 * a single time limit. Each way out of send goes through ended, which fills in the log fields and
 * writes the failure line.
 */
#include "api/http_client.h"

#include "api/api_log.h"
#include "api/http_stream.h"
#include "core/later_ptr.h"
#include "core/redirect_chain.h"
#include "core/wakeup.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace orvanta {

// Created on first use and never deleted, so no reply outlives its manager. A
// QNetworkAccessManager belongs to the thread that creates it, so the first call must come from
// the UI thread as well.
QNetworkAccessManager &HttpClient::network()
{
    static auto *manager = new QNetworkAccessManager; // UI thread, whole process
    return *manager;
}

namespace {

// What a log line says of an exchange: method and path only.
QString exchangeForLog(const HttpResponse &response)
{
    return QString::fromLatin1(response.method) + u' ' + response.url.path();
}

// The request describes the last hop by now, because send overwrites its address and method on
// each pass.
HttpResponse ended(HttpResponse response, const HttpRequest &request, const QElapsedTimer &clock)
{
    response.method = request.method;
    response.url = request.url;
    response.elapsed = std::chrono::milliseconds(clock.elapsed());
    if (!response.answered()) {
        // Qt names the whole address in some messages; its query stays out of the log.
        QString reason = response.errorText;
        reason.replace(response.url.toString(), response.url.path());
        qCWarning(lcApi).noquote() << exchangeForLog(response) << "failed after"
                                   << response.elapsed.count() << "ms:" << reason;
    }
    return response;
}

} // namespace

void HttpClient::logUnusable(const HttpResponse &response, const char *why)
{
    QString line = exchangeForLog(response) + QStringLiteral(" answered ")
                   + QString::number(response.status) + QStringLiteral(" after ")
                   + QString::number(response.elapsed.count()) + QStringLiteral(" ms");
    if (why)
        line += QStringLiteral(": ") + QLatin1String(why);
    qCWarning(lcApi).noquote() << line;
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request)
{
    QElapsedTimer clock;
    clock.start();
    HttpResponse response;

    // Redirects are followed here, not by Qt, so every hop is checked and its headers rebuilt.
    RedirectChain chain(request.url, request.method, request.body.has_value());
    for (;;) {
        request.url = chain.url();
        request.method = chain.method();
        QNetworkRequest req(request.url);
        req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
        if (request.headers) {
            for (const auto &[name, value] : chain.headersFor(request.headers(request.url)))
                req.setRawHeader(name, value);
        }

        // The body is passed without being moved out, so a later hop that still sends one finds it
        // whole.
        LaterPtr<QNetworkReply> reply(
            chain.sendsBody() ? network().sendCustomRequest(req, request.method, *request.body)
                              : network().sendCustomRequest(req, request.method));

        // Caps what Qt holds unread, so a fast server cannot pile up data between two wake-ups.
        reply->setReadBufferSize(HttpStream::replyBufferBytes);
        Wakeup waiter;
        waiter.wakeOn(reply.get(), &QNetworkReply::metaDataChanged);
        waiter.wakeOn(reply.get(), &QNetworkReply::readyRead);
        waiter.wakeOn(reply.get(), &QNetworkReply::finished);
        // Each hop gets what is left of the limit: with 20 s in total and 3 s spent on the first
        // hop, the second has 17 s.
        waiter.setDeadline(request.timeLimit - std::chrono::milliseconds(clock.elapsed()));
        QByteArray body;
        std::optional<HttpResponse::Outcome> cut;
        for (;;) {
            // Both tests come before the read, so the body never grows past the cap. With a cap of
            // 100 bytes, 90 read and 20 waiting, 110 is too large and the 20 are not appended.
            const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
            if ((announced.isValid() && announced.toLongLong() > request.maxBodyBytes)
                || body.size() + reply->bytesAvailable() > request.maxBodyBytes) {
                cut = HttpResponse::Outcome::TooLarge;
                break;
            }
            if (reply->bytesAvailable() > 0)
                body += reply->readAll();
            // Tested after the read, so bytes that arrived together with the end of the reply are
            // in the body.
            if (reply->isFinished())
                break;
            if (waiter.expired() || clock.elapsed() >= request.timeLimit.count()) {
                cut = HttpResponse::Outcome::TimedOut;
                break;
            }
            co_await waiter.next();
        }
        if (cut) {
            // Disconnected first because abort() emits finished, which would otherwise reach the
            // waiter in the middle of this step.
            reply->disconnect();
            reply->abort();
            response.outcome = *cut;
            response.errorText =
                *cut == HttpResponse::Outcome::TimedOut
                    ? QStringLiteral("time limit reached")
                    : QStringLiteral("answer larger than %1 bytes").arg(request.maxBodyBytes);
            co_return ended(std::move(response), request, clock);
        }

        // Connection-level errors (codes below 200) also cover a body cut short after the
        // status line arrived: such an answer is not complete.
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // A 404 sets ContentNotFoundError (203), which is not below ContentAccessDenied (201), so
        // it stays an answer with its status. RemoteHostClosedError (2) after a 200 status line is
        // a network error.
        const auto error = reply->error();
        if (!status.isValid()
            || (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)) {
            response.outcome = HttpResponse::Outcome::NetworkError;
            response.errorText = reply->errorString();
            co_return ended(std::move(response), request, clock);
        }

        response.outcome = HttpResponse::Outcome::Answered;
        response.status = status.toInt();
        response.body = std::move(body);
        response.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();

        const QUrl location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        switch (chain.next(response.status, location)) {
        case RedirectChain::Step::Answer: co_return ended(std::move(response), request, clock);
        case RedirectChain::Step::Refuse:
            // A fresh response drops the status and body of the refused redirect, and its default
            // outcome, NetworkError, makes ended log the refusal.
            response = HttpResponse();
            response.errorText = chain.refusal();
            co_return ended(std::move(response), request, clock);
        // Leaves only the switch; the loop then starts the next hop.
        case RedirectChain::Step::Follow: break;
        }
    }
}

} // namespace orvanta

#include "api/http_client.h"

#include "api/api_log.h"
#include "store/later_ptr.h"

#include <QCoroSignal>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace orvanta {

QNetworkAccessManager &HttpClient::network()
{
    static auto *manager = new QNetworkAccessManager; // UI thread, whole process
    return *manager;
}

namespace {

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What a log line says of an exchange: method and path only.
QString exchangeForLog(const HttpResponse &response)
{
    return QString::fromLatin1(response.method) + u' ' + response.url.path();
}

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

    for (int hop = 0; hop <= maxRedirects; ++hop) {
        QNetworkRequest req(request.url);
        // Redirects are followed here, not by Qt, so the headers are rebuilt for each address.
        req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
        if (request.headers) {
            for (const auto &[name, value] : request.headers(request.url))
                req.setRawHeader(name, value);
        }

        LaterPtr<QNetworkReply> reply(
            request.body ? network().sendCustomRequest(req, request.method, *request.body)
                         : network().sendCustomRequest(req, request.method));

        const auto remaining = request.timeLimit - std::chrono::milliseconds(clock.elapsed());
        const bool finished = reply->isFinished()
                              || (remaining.count() > 0
                                  && co_await qCoro(reply.get(), &QNetworkReply::finished,
                                                    remaining));
        if (!finished) {
            reply->disconnect();
            reply->abort();
            response.outcome = HttpResponse::Outcome::TimedOut;
            response.errorText = QStringLiteral("time limit reached");
            co_return ended(std::move(response), request, clock);
        }

        // Connection-level errors (codes below 200) also cover a body cut short after the
        // status line arrived: such an answer is not complete.
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const auto error = reply->error();
        if (!status.isValid()
            || (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)) {
            response.outcome = HttpResponse::Outcome::NetworkError;
            response.errorText = reply->errorString();
            co_return ended(std::move(response), request, clock);
        }

        response.outcome = HttpResponse::Outcome::Answered;
        response.status = status.toInt();
        response.body = reply->readAll();
        response.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();

        const QUrl location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        if (!isRedirect(response.status) || location.isEmpty())
            co_return ended(std::move(response), request, clock);

        request.url = request.url.resolved(location);
        const bool becomesGet = response.status == 303
                                || ((response.status == 301 || response.status == 302)
                                    && request.method == "POST");
        if (becomesGet && request.method != "HEAD") {
            request.method = "GET";
            request.body.reset();
        }
    }
    response.outcome = HttpResponse::Outcome::NetworkError;
    response.errorText = QStringLiteral("too many redirects");
    co_return ended(std::move(response), request, clock);
}

} // namespace orvanta

#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace orvanta {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

struct HttpRequest
{
    QByteArray method = "GET";
    QUrl url;
    // Built for each address the request reaches (redirects included), so headers that belong
    // only to one host are never carried to another.
    std::function<HeaderList(const QUrl &)> headers;
    std::optional<QByteArray> body;
    std::chrono::milliseconds timeLimit{20000};
    // The largest answer body taken (catalogue answers are a few hundred kilobytes): a larger
    // Content-Length ends the exchange at once, and so does a body that grows past it.
    qint64 maxBodyBytes = 8 * 1024 * 1024;
};

struct HttpResponse
{
    enum class Outcome { Answered, NetworkError, TimedOut, TooLarge };
    Outcome outcome = Outcome::NetworkError;
    int status = 0;
    QByteArray body;
    QByteArray contentType;
    QString errorText;
    // The exchange, for log lines: the method and address of the last hop, the time it took.
    QByteArray method;
    QUrl url;
    std::chrono::milliseconds elapsed{0};

    bool answered() const { return outcome == Outcome::Answered; }
};

// One request/answer exchange on the UI thread. Redirects follow RedirectChain's rule (a refused
// one ends the exchange without an answer). The time limit covers the whole exchange
// including redirects and is checked at every wake-up as well as by its timer, so a flood of
// data cannot starve it; an answer that arrives after it is dropped unread. The body is read as
// it arrives, never more than maxBodyBytes. An exchange that ends without an answer (network
// error, time limit, too large, too many redirects) is logged here as one line; callers log the
// answers they cannot use (logUnusable).
class HttpClient
{
public:
    static QCoro::Task<HttpResponse> send(HttpRequest request);
    static QNetworkAccessManager &network();

    // One warning for an answer the caller cannot use, e.g. "GET /api/mobile/home answered 500
    // after 31 ms". Method and path only: the query may hold what the user typed, and no header
    // is ever logged (the Authorization header carries the session token).
    static void logUnusable(const HttpResponse &response, const char *why = nullptr);
};

} // namespace orvanta

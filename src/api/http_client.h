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
};

struct HttpResponse
{
    enum class Outcome { Answered, NetworkError, TimedOut };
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
// including redirects; an answer that arrives after it is dropped unread. An exchange that ends
// without an answer (network error, time limit, too many redirects) is logged here as one line;
// callers log the answers they cannot use (logUnusable).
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

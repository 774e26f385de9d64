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

    bool answered() const { return outcome == Outcome::Answered; }
};

// One request/answer exchange on the UI thread. The time limit covers the whole exchange
// including redirects; an answer that arrives after it is dropped unread.
class HttpClient
{
public:
    static QCoro::Task<HttpResponse> send(HttpRequest request);
    static QNetworkAccessManager &network();

    static constexpr int maxRedirects = 5;
};

} // namespace orvanta

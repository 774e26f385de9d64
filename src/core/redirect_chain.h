#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

namespace orvanta {

// The one redirect rule of every request to the service: the API client, the engine's network
// stream and the track download all follow redirects by hand through this, so each hop is
// checked the same way:
// - only 301, 302, 303, 307 and 308 are followed (another status is the answer), and at most
//   maxHops of them;
// - https is never given up for http, at any hop, and no other scheme is entered;
// - "Authorization" is sent only to the origin of the first address (callers put it only on
//   requests to the service), checked again at every hop;
// - a body is never sent to another origin than the first: such a 307 or 308 is refused;
//   303 (and 301 or 302 after a POST) continue as a GET without the body.
class RedirectChain
{
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    static constexpr int maxHops = 5;

    explicit RedirectChain(QUrl start, QByteArray method = "GET", bool hasBody = false);

    // The address, method and body of the next request.
    const QUrl &url() const { return m_url; }
    const QByteArray &method() const { return m_method; }
    bool sendsBody() const { return m_hasBody; }
    // `headers` as they may go to url(): without "Authorization" and the "X-Device-" headers
    // away from the first origin.
    Headers headersFor(Headers headers) const;

    enum class Step { Answer, Follow, Refuse };
    // What to do with a response: keep it as the answer, follow it (url() and method() now
    // name the next request), or give up (refusal() says why; log it, it holds no secret).
    Step next(int status, const QUrl &location);
    const QString &refusal() const { return m_refusal; }

    static bool isRedirect(int status);
    static bool sameOrigin(const QUrl &a, const QUrl &b);

private:
    QUrl m_start;
    QUrl m_url;
    QByteArray m_method;
    bool m_hasBody;
    int m_hops = 0;
    QString m_refusal;
};

} // namespace orvanta

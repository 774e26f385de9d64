/*
 * Decides, one response at a time, whether a request goes on to another address and in what form.
 * The caller sends url() and method() with the result of headersFor(), passes the status and
 * location to next(), and repeats while it returns Follow. Origin checks compare with the address
 * the chain began at, not with the hop before.
 */
#include "core/redirect_chain.h"

namespace orvanta {

namespace {

// An https address without a port and one with 443 both give 443, so they can share an origin.
int effectivePort(const QUrl &url)
{
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

} // namespace

RedirectChain::RedirectChain(QUrl start, QByteArray method, bool hasBody)
    : m_start(start)
    , m_url(std::move(start))
    , m_method(std::move(method))
    , m_hasBody(hasBody)
{
}

bool RedirectChain::isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool RedirectChain::sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
           && effectivePort(a) == effectivePort(b);
}

RedirectChain::Headers RedirectChain::headersFor(Headers headers) const
{
    // What identifies the user (the token) or the installation (the device headers) goes to
    // the first address's origin only.
    if (!sameOrigin(m_url, m_start)) {
        headers.removeIf([](const auto &header) {
            return header.first.compare("Authorization", Qt::CaseInsensitive) == 0
                   || header.first.toLower().startsWith("x-device-");
        });
    }
    return headers;
}

RedirectChain::Step RedirectChain::next(int status, const QUrl &location)
{
    if (!isRedirect(status) || location.isEmpty())
        return Step::Answer;
    // A relative location is taken against the current hop, not the first address.
    const QUrl target = m_url.resolved(location);
    auto refuse = [this](QString why) {
        m_refusal = std::move(why);
        return Step::Refuse;
    };
    // Five hops pass; the sixth redirect is refused.
    if (++m_hops > maxHops)
        return refuse(QStringLiteral("too many redirects"));
    const QString scheme = target.scheme();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return refuse(QStringLiteral("refused a redirect to a %1 address").arg(scheme));
    if (m_url.scheme() == QLatin1String("https") && scheme != QLatin1String("https"))
        return refuse(QStringLiteral("refused a redirect from https to http"));

    const bool becomesGet = status == 303
                            || ((status == 301 || status == 302) && m_method == "POST");
    // This runs before the body check: a POST answered by 303 may go to another origin as a GET,
    // while one answered by 307 keeps its body and is refused there.
    if (becomesGet && m_method != "HEAD") {
        m_method = "GET";
        m_hasBody = false;
    }
    if (m_hasBody && !sameOrigin(target, m_start))
        return refuse(QStringLiteral("refused to send a request body to another origin"));
    m_url = target;
    return Step::Follow;
}

} // namespace orvanta

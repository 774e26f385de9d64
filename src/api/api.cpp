/*
 * Sends HTTP requests to the service and keeps the session they run under. The origin, token and
 * session generation sit in one process-wide State, and setOrigin has to run before a request is
 * built, because paths are appended to that origin. get and ok go through request, which hands the
 * client a header callback instead of a fixed list. Both JSON fetches note the generation before
 * they wait and drop the answer if it has moved; the cached one then turns to the stored copy when
 * the service gives nothing usable.
 */
#include "api/api.h"

#include "api/api_log.h"
#include "core/json_nesting.h"
#include "core/redirect_chain.h"
#include "store/preferences.h"
#include "store/secure_store.h"

#include <QCryptographicHash>

namespace orvanta {

namespace {

struct State
{
    QUrl origin;
    // No value means signed out. loadToken skips an empty string from either store, so that does
    // not count as a session.
    std::optional<QString> token;
    // Compared only for equality. It moves even when the same token is set again.
    quint64 sessionGeneration = 0;
};

State &state()
{
    static State s;
    return s;
}

// The token in memory, the response cache's scope and the session generation change together.
void setSession(std::optional<QString> token)
{
    auto &s = state();
    s.token = std::move(token);
    ++s.sessionGeneration;
    // A digest, so the cache's file names tell nothing of the token.
    QString scope = QStringLiteral("signed-out");
    if (s.token) {
        const auto digest = QCryptographicHash::hash(s.token->toUtf8(), QCryptographicHash::Sha256);
        // SHA-256 gives 64 hex digits and the first 16 are kept. The same token gives the same
        // scope after a restart, so its cached answers are found again.
        scope = QString::fromLatin1(digest.toHex().left(16));
    }
    Offline::setCacheScope(scope);
}

} // namespace

void Api::setOrigin(const QUrl &origin)
{
    state().origin = origin.adjusted(QUrl::StripTrailingSlash);
}

QString Api::origin()
{
    return state().origin.toString(QUrl::FullyEncoded);
}

bool Api::isServiceUrl(const QUrl &url)
{
    return RedirectChain::sameOrigin(url, state().origin);
}

QUrl Api::url(const QString &path)
{
    // The path must begin with "/" and be percent-encoded already: strict mode gives an invalid
    // URL for a malformed one instead of repairing it.
    return QUrl(origin() + path, QUrl::StrictMode);
}

QCoro::Task<void> Api::loadToken()
{
    auto &store = CredentialStore::instance();
    const auto saved = co_await store.read(QString::fromLatin1(PrefKey::token));
    if (saved.status == CredentialStore::Status::Ok && !saved.value.isEmpty()) {
        setSession(saved.value);
    } else if (saved.status == CredentialStore::Status::Unavailable) {
        qCInfo(lcApi) << "secure store unreachable; the session token is kept in memory only";
    }

    // Earlier builds kept the token among the preferences: move it out.
    const QString legacy = Preferences::value(PrefKey::token).toString();
    if (Preferences::contains(PrefKey::token)) {
        // The secure store wins: the old copy is used only when nothing was loaded above, but it
        // is removed below in either case.
        if (!state().token && !legacy.isEmpty()) {
            setSession(legacy);
            co_await store.write(QString::fromLatin1(PrefKey::token), legacy);
        }
        Preferences::remove(PrefKey::token);
    }
}

QCoro::Task<void> Api::saveToken(std::optional<QString> token)
{
    // Done before the first co_await, so requests built while the store is still being written
    // already use the new token.
    setSession(token);
    // A copy left here would be picked up by the next loadToken when the secure store holds no
    // token, and undo a sign-out.
    Preferences::remove(PrefKey::token);
    auto &store = CredentialStore::instance();
    const auto key = QString::fromLatin1(PrefKey::token);
    const auto status = token ? co_await store.write(key, *token) : co_await store.remove(key);
    if (status == CredentialStore::Status::Unavailable)
        qCInfo(lcApi) << "secure store unreachable; the session token is kept in memory only";
}

std::optional<QString> Api::token()
{
    return state().token;
}

quint64 Api::sessionGeneration()
{
    return state().sessionGeneration;
}

HeaderList Api::headers(const QUrl &target, bool withBody)
{
    HeaderList list;
    list.append(
        qMakePair(QByteArray("Content-Type"),
                  QByteArray(withBody ? "application/json; charset=utf-8" : "application/json")));
    // Decided for each target when the list is built, so an address outside the origin gets
    // Content-Type alone.
    if (state().token && isServiceUrl(target))
        list.append(qMakePair(QByteArray("Authorization"), "Bearer " + state().token->toUtf8()));
    return list;
}

std::optional<QString> Api::absolute(const QString &address)
{
    // Without this check an empty address would come back as the bare origin.
    if (address.isEmpty())
        return std::nullopt;
    if (address.startsWith(QLatin1String("http")))
        return address;
    return origin() + address;
}

bool Api::isSegment(const QString &id)
{
    // Qt removes dot segments (even percent-encoded ones) and an empty one changes the path.
    return !id.isEmpty() && id.size() <= maxIdLength && id != QLatin1String(".")
           && id != QLatin1String("..");
}

QString Api::segment(const QString &id)
{
    // A slash inside an id is fine, since it is encoded: "a/b" becomes "a%2Fb" and stays one
    // segment.
    if (!isSegment(id))
        throw InvalidId(id);
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

QString Api::streamAddress(const QString &trackId)
{
    // Checked first so that segment does not throw here; the caller gets an empty string.
    if (!isSegment(trackId))
        return {};
    return origin() + QStringLiteral("/api/mobile/stream/") + segment(trackId);
}

QCoro::Task<HttpResponse> Api::request(QByteArray method, QString path,
                                       std::optional<nlohmann::ordered_json> body,
                                       std::chrono::milliseconds timeLimit)
{
    HttpRequest req;
    req.method = std::move(method);
    req.url = url(path);
    const bool withBody = body.has_value();
    // The flag is captured by value because the body is not part of the callback. The token is
    // looked up when the callback runs, not when it is made.
    req.headers = [withBody](const QUrl &target) { return headers(target, withBody); };
    if (body)
        req.body = QByteArray::fromStdString(body->dump());
    req.timeLimit = timeLimit;
    co_return co_await HttpClient::send(std::move(req));
}

QCoro::Task<HttpResponse> Api::get(QString path, std::chrono::milliseconds timeLimit)
{
    co_return co_await request("GET", std::move(path), std::nullopt, timeLimit);
}

QCoro::Task<bool> Api::ok(QByteArray method, QString path,
                          std::optional<nlohmann::ordered_json> body)
{
    const auto response = co_await request(std::move(method), std::move(path), std::move(body),
                                           std::chrono::seconds(20));
    if (!response.answered())
        co_return false;
    // 204 counts as success, 304 does not. The body is not looked at.
    if (response.status < 200 || response.status > 299) {
        HttpClient::logUnusable(response);
        co_return false;
    }
    co_return true;
}

std::optional<nlohmann::json> Api::parseObject(const QByteArray &body)
{
    if (!jsonNestingWithin(body))
        return std::nullopt;
    // The last argument turns exceptions off: bad JSON gives a discarded value, which the next
    // check catches.
    auto value = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    return value;
}

QCoro::Task<Api::Fetched> Api::fetchCachedJson(CachedCall call)
{
    const quint64 session = sessionGeneration();
    const auto response = co_await get(call.path, call.timeLimit);
    // Must come before the 401 check: a 401 meant for the old token would otherwise end the new
    // session. It also keeps the cache read below in the scope the request started in.
    if (session != sessionGeneration())
        throw SessionChanged();
    if (response.answered() && response.status == 401) {
        HttpClient::logUnusable(response);
        throw SessionExpired();
    }
    if (response.answered() && response.status == 200) {
        // The raw bytes travel along with the parsed object, because fetchCached saves them as
        // they came.
        if (auto object = parseObject(response.body))
            co_return Fetched{std::move(*object), response.body, true};
        HttpClient::logUnusable(response, "not a JSON object");
    } else if (response.answered()) {
        HttpClient::logUnusable(response);
    }
    // Reached with no answer, with a status other than 200 or 401, and with a 200 whose body is
    // not an object.
    if (auto cached = Offline::readJson(call.cacheName))
        co_return Fetched{std::move(*cached), {}, false};
    throw ApiFailure(call.message);
}

QCoro::Task<nlohmann::json> Api::fetchUncachedJson(QString path,
                                                   std::chrono::milliseconds timeLimit,
                                                   QString message)
{
    const quint64 session = sessionGeneration();
    const auto response = co_await get(std::move(path), timeLimit);
    if (session != sessionGeneration())
        throw SessionChanged();
    if (!response.answered())
        throw NetworkError(response.errorText.toStdString());
    if (response.status != 200) {
        HttpClient::logUnusable(response);
        if (response.status == 401)
            throw SessionExpired();
        throw ApiFailure(message);
    }
    // Depth is checked on the raw bytes, before a tree is built from them.
    if (!jsonNestingWithin(response.body)) {
        HttpClient::logUnusable(response, "JSON nested too deep");
        throw ApiFailure(message);
    }
    // Unlike parseObject, this throws on invalid JSON and lets an array or a plain value through
    // to the reader.
    co_return nlohmann::json::parse(response.body.begin(), response.body.end());
}

} // namespace orvanta

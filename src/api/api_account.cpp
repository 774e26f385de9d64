/*
 * Signs users in and out and registers accounts. Sign-in and registration post JSON through
 * postAccount, read the answer as an object whatever its status, and pass a token they find to
 * saveToken, which starts the new session. Their failures come back as text to show, except the
 * request for a one-time code, which login raises. logout works the other way round: it starts the
 * closing request with its own copy of the token, then forgets the token and clears the cache.
 */
#include "api/api.h"

#include "api/api_log.h"
#include "core/detached.h"
#include "store/device.h"
#include "store/offline.h"

namespace orvanta {

const QString Api::noConnectionMessage = QStringLiteral(
    "Нет связи с сервером. Проверьте интернет.");

namespace {

using Json = nlohmann::ordered_json;

// Builds the request itself instead of calling Api::request, whose headers would include the token
// of a session still open.
QCoro::Task<HttpResponse> postAccount(QString path, Json body, std::chrono::milliseconds limit)
{
    // Fetched before the request is built and captured by value, because the header callback
    // cannot wait for it.
    const QString deviceId = co_await DeviceId::get();
    HttpRequest request;
    request.method = "POST";
    request.url = Api::url(path);
    // Account requests identify the installation and never carry a session token.
    request.headers = [deviceId](const QUrl &) {
        return HeaderList{
            {"Content-Type", "application/json; charset=utf-8"},
            {"X-Device-ID", deviceId.toUtf8()},
            {"X-Device-Name", QUrl::toPercentEncoding(QStringLiteral("Компьютер Windows"))},
        };
    };
    request.body = QByteArray::fromStdString(body.dump());
    request.timeLimit = limit;
    co_return co_await HttpClient::send(std::move(request));
}

// The text under key: a string, or nothing when absent or null; another type is an error.
std::optional<QString> textMember(const nlohmann::json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw RecordError(std::string("\"") + key + "\" is not a string");
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

QCoro::Task<std::optional<QString>> Api::login(QString email, QString password,
                                               std::optional<QString> code)
{
    try {
        // Spaces around the email are dropped, but the password is sent exactly as typed, since
        // spaces may belong to it.
        Json body{{"email", email.trimmed().toStdString()}, {"password", password.toStdString()}};
        // A blank code is left out altogether; " 123456 " is sent as "123456".
        if (code && !code->trimmed().isEmpty())
            body["code"] = code->trimmed().toStdString();
        const auto response = co_await postAccount(QStringLiteral("/api/mobile/auth/login"),
                                                   std::move(body), std::chrono::seconds(20));
        // Parsed for any status, because refusals carry their "error" text in JSON too. An HTML
        // error page gives no object and ends in the no-connection text.
        const auto object = response.answered() ? parseObject(response.body) : std::nullopt;
        if (!object) {
            if (response.answered())
                HttpClient::logUnusable(response, "not a JSON object");
            co_return noConnectionMessage;
        }

        if (response.status == 200) {
            // A 200 without a token is not a sign-in: it falls through to the log and the error
            // text below.
            if (const auto token = textMember(*object, "token")) {
                co_await saveToken(*token);
                co_return std::nullopt;
            }
        }
        if (response.status == 403) {
            const auto flag = object->find("requires2fa");
            // Only a JSON true counts, not the string "true". The caller is expected to ask for
            // the code and call login again with it.
            if (flag != object->end() && flag->is_boolean() && flag->get<bool>()) {
                throw TwoFactorRequired(
                    textMember(*object, "error")
                        .value_or(QStringLiteral("Введите код из приложения-аутентификатора")));
            }
        }
        HttpClient::logUnusable(response);
        co_return textMember(*object, "error").value_or(QStringLiteral("Не удалось войти"));
    } catch (const TwoFactorRequired &) {
        // This handler must stand first: TwoFactorRequired is a std::exception too, and the next
        // one would turn it into the no-connection text.
        throw;
    } catch (const std::exception &error) {
        qCWarning(lcApi) << "sign-in failed:" << error.what();
        // Local failures, such as one while the token is being stored, end in this text as well;
        // the log has the real cause.
        co_return noConnectionMessage;
    }
}

QCoro::Task<std::optional<QString>> Api::registerAccount(QString email, QString password)
{
    try {
        Json body{{"email", email.trimmed().toStdString()}, {"password", password.toStdString()}};
        const auto response = co_await postAccount(QStringLiteral("/api/mobile/auth/register"),
                                                   std::move(body), std::chrono::seconds(25));
        const auto object = response.answered() ? parseObject(response.body) : std::nullopt;
        if (!object) {
            if (response.answered())
                HttpClient::logUnusable(response, "not a JSON object");
            co_return noConnectionMessage;
        }
        // Success here is 201, where login expects 200. The token in the answer signs the new
        // account in at once, with no separate login.
        if (response.status == 201) {
            if (const auto token = textMember(*object, "token")) {
                co_await saveToken(*token);
                co_return std::nullopt;
            }
        }
        HttpClient::logUnusable(response);
        co_return textMember(*object, "error")
            .value_or(QStringLiteral("Не удалось создать аккаунт"));
    } catch (const std::exception &error) {
        qCWarning(lcApi) << "registration failed:" << error.what();
        co_return noConnectionMessage;
    }
}

namespace {

// Tells the service that the session is over, so the token stops working there too. Best
// effort: a service out of reach keeps it until it expires.
QCoro::Task<void> endSessionOnService(QString token)
{
    HttpRequest request;
    request.method = "POST";
    request.url = Api::url(QStringLiteral("/api/mobile/auth/logout"));
    // Holds its own copy of the token. Api::headers would look in the shared state, which logout
    // empties while this request may still be under way.
    request.headers = [token](const QUrl &target) {
        HeaderList list;
        // Asked for any other address, the callback gives an empty list, so the token stays with
        // the service.
        if (Api::isServiceUrl(target))
            list.append(qMakePair(QByteArray("Authorization"), "Bearer " + token.toUtf8()));
        return list;
    };
    request.timeLimit = std::chrono::seconds(5);
    const auto response = co_await HttpClient::send(std::move(request));
    // 401: the session had ended already (expired, or ended elsewhere).
    if (response.answered() && response.status != 204 && response.status != 200
        && response.status != 401)
        HttpClient::logUnusable(response);
}

} // namespace

QCoro::Task<void> Api::logout()
{
    // Started before the token is forgotten; not awaited, so signing out never waits for the
    // network.
    if (const auto ending = token())
        runDetached(endSessionOnService(*ending), lcApi, "ending the session on the service");
    // Also moves the session generation on, so catalogue reads still waiting raise SessionChanged
    // instead of delivering this account's data.
    co_await saveToken(std::nullopt);
    // The next account must not be shown this one's answers when the service is unreachable.
    Offline::clearCache();
}

} // namespace orvanta

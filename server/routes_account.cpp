/*
 * Serves registration, sign-in and sign-out over HTTP. Each handler checks the shape of the
 * request, passes the values to the shared account store with the current time, and turns the
 * result into a status and JSON. Both ways of getting a token read the device headers through
 * deviceOf() and reply through answer(), so the two differ only in the optional code and the
 * success status.
 */
#include "service_context.h"
#include "text_util.h"

namespace orvanta::demo {

using nlohmann::ordered_json;

namespace {

// Headers that are too long or malformed are ignored rather than refused, so a bad device name
// does not block signing in.
DeviceInfo deviceOf(const httplib::Request &request)
{
    DeviceInfo device;
    const std::string id = request.get_header_value("X-Device-ID");
    if (id.size() <= 128 && isCleanUtf8(id))
        device.id = id;
    const std::string encodedName = request.get_header_value("X-Device-Name");
    // Percent-encoding takes up to three characters per byte, so 384 is the longest form of a
    // 128-byte name. The decoded size is checked again.
    if (encodedName.size() <= 384) {
        if (const auto name = percentDecoded(encodedName);
            name && name->size() <= 128 && isCleanUtf8(*name))
            device.name = *name;
    }
    return device;
}

void answer(httplib::Response &response, const AuthOutcome &outcome, int successStatus)
{
    switch (outcome.kind) {
    case AuthOutcome::Kind::SignedIn:
        http::sendJson(response, successStatus, ordered_json{{"token", outcome.token}});
        return;
    case AuthOutcome::Kind::BadInput: http::sendError(response, 400, outcome.error); return;
    case AuthOutcome::Kind::Taken: http::sendError(response, 409, outcome.error); return;
    case AuthOutcome::Kind::WrongLogin: http::sendError(response, 401, outcome.error); return;
    case AuthOutcome::Kind::NeedsCode:
    case AuthOutcome::Kind::WrongCode:
        // The client stays in its code stage and shows "error" under the field.
        http::sendJson(response, 403,
                       ordered_json{{"requires2fa", true}, {"error", outcome.error}});
        return;
    case AuthOutcome::Kind::TooManyTries: http::sendError(response, 429, outcome.error); return;
    }
}

} // namespace

// The handlers keep a reference to the context, so it must outlive the server.
void registerAccountRoutes(httplib::Server &server, ServiceContext &context)
{
    server.Post("/api/mobile/auth/register",
                [&context](const httplib::Request &request, httplib::Response &response) {
                    const auto body = http::objectBody(request);
                    // The presence test comes before the const operator[], which must not be used
                    // with a missing key.
                    if (!body || !body->contains("email") || !(*body)["email"].is_string()
                        || !body->contains("password") || !(*body)["password"].is_string()) {
                        http::sendError(response, 400, "Введите e-mail и пароль");
                        return;
                    }
                    const auto outcome = context.accounts->registerAccount(
                        (*body)["email"].get<std::string>(), (*body)["password"].get<std::string>(),
                        deviceOf(request), http::nowSeconds());
                    answer(response, outcome, 201);
                });

    server.Post("/api/mobile/auth/login", [&context](const httplib::Request &request,
                                                     httplib::Response &response) {
        const auto body = http::objectBody(request);
        if (!body || !body->contains("email") || !(*body)["email"].is_string()
            || !body->contains("password") || !(*body)["password"].is_string()) {
            http::sendError(response, 400, "Введите e-mail и пароль");
            return;
        }
        std::optional<std::string> code;
        // A missing, null or blank code counts as none given. A JSON number is refused because it
        // could not keep leading zeros, as in 012345.
        if (const auto found = body->find("code"); found != body->end() && !found->is_null()) {
            if (!found->is_string()) {
                http::sendError(response, 400, "Код должен быть строкой из цифр");
                return;
            }
            if (std::string text = trimmed(found->get<std::string>()); !text.empty())
                code = std::move(text);
        }
        const auto outcome = context.accounts->signIn((*body)["email"].get<std::string>(),
                                                      (*body)["password"].get<std::string>(), code,
                                                      deviceOf(request), http::nowSeconds());
        answer(response, outcome, 200);
    });

    // Ends the session of the token sent; the token stops working at once.
    server.Post("/api/mobile/auth/logout",
                [&context](const httplib::Request &request, httplib::Response &response) {
                    const auto token = http::bearerToken(request);
                    // A missing token and one that cannot be revoked get the same answer.
                    if (!token || !context.accounts->revoke(*token, http::nowSeconds())) {
                        http::sendError(response, 401, "Требуется вход");
                        return;
                    }
                    response.status = 204;
                });
}

} // namespace orvanta::demo

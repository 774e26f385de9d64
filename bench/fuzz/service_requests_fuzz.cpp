// libFuzzer target for the demo service's readers of requests: the routes' JSON bodies, path
// segments and query strings, the Range, Authorization and device headers, all through the real
// service (in-process on 127.0.0.1, a small catalogue kept in the run's directory between runs).
// An answer 500 is a finding too: it means a handler threw on what a client sent.
//
// Input: byte 0 picks the route, byte 1 the token (the demo account's, none, or the parameter),
// then the parameter (path segment or query text), a NUL, a header value (Range for streams and
// downloads, else the device name), a NUL, the body.

#include "service_fixture.h"

#include "log.h"

#include <httplib.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

using namespace orvanta::demo;

namespace {

struct Route
{
    const char *method;
    const char *before; // the path up to the parameter
    const char *after;  // the path after it
};

const std::array<Route, 20> kRoutes{{
    {"GET", "/api/mobile/home", nullptr},
    {"GET", "/api/mobile/playlists", nullptr},
    {"GET", "/api/mobile/playlists/", ""},
    {"POST", "/api/mobile/playlists", nullptr},
    {"PATCH", "/api/mobile/playlists/", ""},
    {"DELETE", "/api/mobile/playlists/", ""},
    {"PATCH", "/api/mobile/playlists/", "/tracks"},
    {"POST", "/api/mobile/playlists/", "/tracks"},
    {"DELETE", "/api/mobile/playlists/", "/tracks"},
    {"GET", "/api/mobile/search?q=", ""},
    {"GET", "/api/mobile/favorites", nullptr},
    {"POST", "/api/mobile/favorites", nullptr},
    {"GET", "/api/mobile/stream/", ""},
    {"POST", "/api/mix/next", nullptr},
    {"POST", "/api/mobile/auth/login", nullptr},
    {"POST", "/api/mobile/auth/register", nullptr},
    {"POST", "/api/mobile/auth/logout", nullptr},
    {"GET", "/api/mobile/version", nullptr},
    {"GET", "/downloads/", ""},
    {"GET", "/media/covers/", ""},
}};

struct Service
{
    test::ServiceFixture fixture;
    std::unique_ptr<httplib::Client> client;
    std::string token;
};

Service *service = nullptr;

std::unique_ptr<httplib::Client> connect()
{
    auto client = std::make_unique<httplib::Client>("127.0.0.1", service->fixture.port());
    client->set_keep_alive(true);
    client->set_url_encode(false);
    client->set_read_timeout(20, 0);
    return client;
}

std::string percentEncoded(std::string_view text)
{
    static const char *hex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// A header value as it can travel: no line breaks or NULs.
std::string headerValue(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        if (c != '\r' && c != '\n' && c != '\0')
            out.push_back(c);
    }
    return out;
}

std::pair<std::string_view, std::string_view> cut(std::string_view text)
{
    const auto nul = text.find('\0');
    if (nul == std::string_view::npos)
        return {text, {}};
    return {text.substr(0, nul), text.substr(nul + 1)};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    service = new Service;
    // Stopped when the run ends, so that its threads are joined and its directory removed.
    std::atexit([] { delete service; });
    auto &options = service->fixture.options();
    // Kept in the working directory, so that only the first run generates the library.
    options.dataDir = std::filesystem::current_path() / "service-data";
    options.catalogueSize = 3;
    options.trackSecondsMin = 10;
    options.trackSecondsMax = 10;
    options.threads = 2;
    service->fixture.start();
    service->token = service->fixture.demoToken();
    if (service->token.empty()) {
        std::fprintf(stderr, "the demo account cannot sign in\n");
        std::abort();
    }
    service->client = connect();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const Route &route = kRoutes[data[0] % kRoutes.size()];
    const std::string_view rest(reinterpret_cast<const char *>(data) + 2, size - 2);
    const auto [parameter, afterParameter] = cut(rest);
    const auto [header, body] = cut(afterParameter);

    httplib::Request request;
    request.method = route.method;
    request.path = route.before;
    if (route.after)
        request.path += percentEncoded(parameter) + route.after;
    int token = data[1] % 3;
    if (&route == &kRoutes[16] && token == 0)
        token = 2; // the demo account's session stays open for the other inputs
    switch (token) {
    case 0: request.headers.emplace("Authorization", "Bearer " + service->token); break;
    case 1: break;
    case 2: request.headers.emplace("Authorization", headerValue(parameter)); break;
    }
    const bool ranged = route.before == std::string_view("/api/mobile/stream/")
                        || route.before == std::string_view("/downloads/");
    request.headers.emplace(ranged ? "Range" : "X-Device-Name", headerValue(header));
    if (!body.empty() || request.method != "GET") {
        request.body = std::string(body);
        request.headers.emplace("Content-Type", "application/json; charset=utf-8");
    }
    httplib::Result result = service->client->send(request);
    if (!result) {
        // The service may close a kept-alive connection just as the next request goes out
        // (its keep-alive limits); only a request that a fresh connection cannot get answered
        // either is a finding.
        service->client = connect();
        result = service->client->send(request);
    }
    if (!result) {
        std::fprintf(stderr, "no answer: %s\n", httplib::to_string(result.error()).c_str());
        std::abort();
    }
    if (result->status >= 500) {
        std::fprintf(stderr, "%s %s answered %d: %s\n", route.method, request.path.c_str(),
                     result->status, result->body.c_str());
        std::abort();
    }
    return 0;
}

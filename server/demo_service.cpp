/*
 * Builds and runs the HTTP service around one shared ServiceContext. The constructor settles
 * options and paths, prepare() creates the database, stores and library and then configures the
 * server, bind() opens the socket, and serve() accepts requests until stop(). A request first
 * passes the pre-routing handler, which may delay or fail it, then its route; empty error answers
 * and exceptions are turned into JSON at the end. The http helpers at the top give the route files
 * one way to read tokens and bodies and to answer.
 */
#include "demo_service.h"

#include "log.h"
#include "media_codec.h"
#include "service_context.h"
#include "service_schema.h"
#include "text_util.h"

#include <chrono>
#include <ctime>
#include <stdexcept>
#include <thread>

namespace orvanta::demo {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// --- helpers shared by the route files -------------------------------------

namespace http {

std::int64_t nowSeconds()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

// Writes compact JSON with non-ASCII text left as UTF-8. The replace handler substitutes invalid
// UTF-8 sequences, where the default would throw and turn the answer into an error.
void sendJson(httplib::Response &response, int status, const ordered_json &body)
{
    response.status = status;
    response.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                         "application/json; charset=utf-8");
}

void sendError(httplib::Response &response, int status, std::string_view message)
{
    sendJson(response, status, ordered_json{{"error", message}});
}

std::optional<nlohmann::json> objectBody(const httplib::Request &request)
{
    // With exceptions turned off, malformed input yields a discarded value. Valid JSON that is not
    // an object, such as [1] or "x", is refused as well, so callers may look up keys directly.
    nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
        return std::nullopt;
    return body;
}

// On nullopt the 400 answer is already written, so the caller just returns.
std::optional<nlohmann::json> requireObjectBody(const httplib::Request &request,
                                                httplib::Response &response)
{
    auto body = objectBody(request);
    if (!body)
        sendError(response, 400, "Тело запроса должно быть JSON-объектом");
    return body;
}

// The scheme is matched without regard to case and the rest is trimmed: "BEARER  abc " gives
// "abc". A missing header reads as an empty string and fails the length test, as does a bare
// "Bearer ".
std::optional<std::string> bearerToken(const httplib::Request &request)
{
    const std::string header = request.get_header_value("Authorization");
    constexpr std::string_view scheme = "bearer ";
    if (header.size() <= scheme.size())
        return std::nullopt;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        // The cast matters because std::tolower is undefined for negative char values, which
        // header bytes above 127 can produce.
        if (std::tolower(static_cast<unsigned char>(header[i])) != scheme[i])
            return std::nullopt;
    }
    std::string token = trimmed(std::string_view(header).substr(scheme.size()));
    if (token.empty())
        return std::nullopt;
    return token;
}

} // namespace http

// A missing token and one that userForToken() does not accept get the same 401 answer. It is
// written here, so a route that receives nullopt must return without touching the response. Needs
// the account store, which prepare() creates.
std::optional<std::int64_t> ServiceContext::requireUser(const httplib::Request &request,
                                                        httplib::Response &response) const
{
    const auto token = http::bearerToken(request);
    const auto user = token ? accounts->userForToken(*token, http::nowSeconds()) : std::nullopt;
    if (!user) {
        response.set_header("WWW-Authenticate", "Bearer");
        http::sendError(response, 401, "Требуется вход");
    }
    return user;
}

// --- the service ------------------------------------------------------------

namespace {

const char *defaultErrorText(int status)
{
    switch (status) {
    case 400: return "Некорректный запрос";
    case 401: return "Требуется вход";
    case 403: return "Доступ запрещён";
    case 404: return "Не найдено";
    case 405: return "Метод не поддерживается";
    case 413: return "Слишком большой запрос";
    case 416: return "Некорректный диапазон";
    // Codes without a text of their own fall into two groups: 503 reads as a server error, 409 as
    // a request error.
    default: return status >= 500 ? "Внутренняя ошибка сервера" : "Ошибка запроса";
    }
}

} // namespace

// Members are destroyed in reverse order, so the server and its handlers go before the context
// their routes were given. The thread must have been joined by then, because destroying a joinable
// std::thread terminates the process.
struct DemoService::Impl
{
    ServiceContext context;
    httplib::Server server;
    bool prepared = false;
    int port = 0;
    std::thread thread;

    void configureServer()
    {
        const ServiceOptions &options = context.options;
        const int threads = options.threads;
        // The factory runs when listening starts, after this function has returned, so the count
        // is captured by value. The server takes ownership of the pool.
        server.new_task_queue = [threads] {
            return new httplib::ThreadPool(static_cast<std::size_t>(threads));
        };
        server.set_keep_alive_max_count(1000);
        server.set_keep_alive_timeout(10);
        server.set_read_timeout(10);
        // Audio clients read at playback pace; let them pause for a while.
        server.set_write_timeout(60);
        // Request bodies are limited to 1 MiB (1,048,576 bytes).
        server.set_payload_max_length(1024 * 1024);
        server.set_tcp_nodelay(true);

        const FaultOptions faults = options.faults;
        server.set_pre_routing_handler(
            [faults](const httplib::Request &request, httplib::Response &response) {
                // The library applies Range headers to every answer, JSON included, and
                // does not check them against the body; only file answers honour ranges,
                // and they read the header themselves.
                const_cast<httplib::Request &>(request).ranges.clear();
                // Delays add up: 100 ms for every request plus two matching rules of 50 ms hold
                // this one for 200 ms, and its worker thread with it. They come before the status
                // rules, so a forced failure is delayed too.
                if (faults.latency.count() > 0)
                    std::this_thread::sleep_for(faults.latency);
                for (const auto &rule : faults.latencyRules) {
                    if (globMatch(rule.pathPattern, request.path))
                        std::this_thread::sleep_for(rule.latency);
                }
                // The first matching rule decides the status, and Handled keeps the request from
                // reaching its route.
                for (const auto &rule : faults.statusRules) {
                    if (globMatch(rule.pathPattern, request.path)) {
                        http::sendError(response, rule.status, "Сбой, включённый для проверки");
                        return httplib::Server::HandlerResponse::Handled;
                    }
                }
                return httplib::Server::HandlerResponse::Unhandled;
            });
        server.set_error_handler(httplib::Server::HandlerWithResponse(
            [](const httplib::Request &, httplib::Response &response) {
                // An answer that already has a body, such as one from sendError(), keeps its own
                // text; the default fills in errors that carry a bare status.
                if (!response.body.empty() || response.content_length_ > 0)
                    return httplib::Server::HandlerResponse::Unhandled;
                http::sendError(response, response.status, defaultErrorText(response.status));
                return httplib::Server::HandlerResponse::Handled;
            }));
        server.set_exception_handler([](const httplib::Request &request,
                                        httplib::Response &response, std::exception_ptr failure) {
            // The exception text goes to the log alone, and the client gets the generic 500
            // message. Something thrown that is not a std::exception keeps the "unknown error"
            // text.
            std::string what = "unknown error";
            try {
                if (failure)
                    std::rethrow_exception(failure);
            } catch (const std::exception &error) {
                what = error.what();
            } catch (...) {
            }
            logWarning(request.method + " " + request.path + " failed: " + what);
            http::sendError(response, 500, defaultErrorText(500));
        });
        if (options.verbose) {
            server.set_logger(
                [](const httplib::Request &request, const httplib::Response &response) {
                    // Path only: no query, no headers, so no token can reach the log.
                    logInfo(request.method + " " + request.path + " "
                            + std::to_string(response.status));
                });
        }

        // httplib tries patterns in the order they were registered, so a broad pattern in an
        // earlier group would hide a narrower one in a later group.
        registerAccountRoutes(server, context);
        registerCatalogueRoutes(server, context);
        registerMediaRoutes(server, context);
        registerWebPages(server, context);
    }
};

DemoService::DemoService(ServiceOptions options)
    : m_impl(std::make_unique<Impl>())
{
    // The options are moved in first because the data directory, and from it the library paths,
    // are derived from the stored copy. The database and the socket are left to prepare() and
    // bind().
    m_impl->context.options = std::move(options);
    m_impl->context.dataDir = m_impl->context.options.dataDir.empty()
                                  ? defaultDataDir()
                                  : m_impl->context.options.dataDir;
    m_impl->context.paths = LibraryPaths::under(m_impl->context.dataDir);
}

DemoService::~DemoService()
{
    // Joins the serving thread while Impl is still whole.
    stop();
}

LibraryReport DemoService::prepare()
{
    ServiceContext &context = m_impl->context;
    MediaCodec::quietLibraries();
    // Must be asked before create_directories, after which the answer would be yes in any case. A
    // directory that was already there keeps its permissions.
    const bool existed = fs::exists(context.dataDir);
    fs::create_directories(context.dataDir);
    if (!existed) // password hashes and the TOTP secret live here
        fs::permissions(context.dataDir, fs::perms::owner_all, fs::perm_options::replace);

    // One connection for every two worker threads, but at least 4: 16 threads get 8, 6 threads get
    // 4. Further workers wait in acquire() until one is returned.
    context.database = std::make_unique<Database>(
        (context.dataDir / "orvanta-demo.sqlite").string(),
        static_cast<std::size_t>(std::max(4, context.options.threads / 2)));
    // The schema has to exist before the accounts are seeded and the library is built. read()
    // merely leases a connection here and opens no transaction around the call.
    context.database->read([](Connection &db) { createSchema(db); });
    context.accounts = std::make_unique<AccountStore>(*context.database);
    context.catalogue = std::make_unique<CatalogueStore>(*context.database, context.paths.tracks);

    const std::int64_t now = http::nowSeconds();
    context.accounts->seedAccount(kPlainAccount, context.options.demoPassword, std::nullopt, now);
    context.accounts->seedAccount(kTwoFactorAccount, context.options.demoPassword,
                                  context.options.demoTotpSecret, now);

    LibrarySettings settings;
    settings.generatedTracks = context.options.catalogueSize;
    settings.minSeconds = context.options.trackSecondsMin;
    settings.maxSeconds = context.options.trackSecondsMax;
    settings.jobs = context.options.jobs;
    settings.musicDir = context.options.musicDir;
    const LibraryReport report = LibraryBuilder(*context.database, context.paths, settings).build();
    m_impl->configureServer();
    // Set last, so that after an exception in any earlier step bind() still refuses to run.
    m_impl->prepared = true;
    return report;
}

int DemoService::bind()
{
    if (!m_impl->prepared)
        throw std::logic_error("prepare() before bind()");
    ServiceContext &context = m_impl->context;
    const std::string &host = context.options.host;
    int port = context.options.port;
    // Port 0 lets the system pick a free port. A failed bind to a fixed port becomes -1, so one
    // check below covers both ways; the message names the configured port because the local one
    // may be -1 by then.
    if (port == 0)
        port = m_impl->server.bind_to_any_port(host);
    else if (!m_impl->server.bind_to_port(host, port))
        port = -1;
    if (port <= 0)
        throw std::runtime_error("cannot listen on " + host + ":"
                                 + std::to_string(context.options.port));
    // Stored before the next line, since origin() builds its text from this field.
    m_impl->port = port;
    context.publicOrigin = context.options.publicUrl.empty() ? origin() : context.options.publicUrl;
    return port;
}

void DemoService::serve()
{
    m_impl->server.listen_after_bind();
}

// Returns once the server runs, or after 5000 waits of 1 ms if it does not come up in that time. A
// failing bind() throws before the thread exists.
int DemoService::start()
{
    if (!m_impl->prepared)
        prepare();
    const int port = bind();
    m_impl->thread = std::thread([this] { serve(); });
    // stop() only acts on a running server: wait until the accept loop is up, so
    // that a stop right after start is never lost.
    for (int i = 0; i < 5000 && !m_impl->server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port;
}

void DemoService::stop()
{
    m_impl->server.stop();
    // A thread cannot join itself, hence the id check. When serve() runs on the caller's own
    // thread there is nothing to join, so stop() may return before serve() does.
    if (m_impl->thread.joinable() && m_impl->thread.get_id() != std::this_thread::get_id())
        m_impl->thread.join();
}

int DemoService::port() const
{
    return m_impl->port;
}

std::string DemoService::origin() const
{
    const std::string &host = m_impl->context.options.host;
    const bool v6 = host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(m_impl->port);
}

std::vector<DemoAccount> DemoService::demoAccounts() const
{
    const ServiceOptions &options = m_impl->context.options;
    // Built from the options, not read back from the database, which is why the passwords are
    // available as plain text.
    return {{kPlainAccount, options.demoPassword, std::nullopt},
            {kTwoFactorAccount, options.demoPassword, options.demoTotpSecret}};
}

const ServiceOptions &DemoService::options() const
{
    return m_impl->context.options;
}

// Valid after prepare() only, as the store does not exist before it; the same holds for
// catalogue().
AccountStore &DemoService::accounts()
{
    return *m_impl->context.accounts;
}

CatalogueStore &DemoService::catalogue()
{
    return *m_impl->context.catalogue;
}

} // namespace orvanta::demo

#include "service_fixture.h"

#include "catalogue_store.h"
#include "log.h"

#include <atomic>

namespace orvanta::demo::test {

nlohmann::json Reply::json() const
{
    return nlohmann::json::parse(body, nullptr, false);
}

std::string Reply::header(const std::string &name) const
{
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

bool Reply::hasHeader(const std::string &name) const
{
    return headers.find(name) != headers.end();
}

ServiceFixture::ServiceFixture()
{
    setQuietLog(true);
    m_options.host = "127.0.0.1";
    m_options.port = 0;
    m_options.dataDir = m_dir.path().toStdString();
    m_options.catalogueSize = 8;
    m_options.trackSecondsMin = 24;
    m_options.trackSecondsMax = 30;
    m_options.jobs = 2;
    m_options.threads = 8;
}

ServiceFixture::~ServiceFixture()
{
    stop();
}

LibraryReport ServiceFixture::start()
{
    stop();
    m_service = std::make_unique<DemoService>(m_options);
    LibraryReport report = m_service->prepare();
    m_service->start();
    return report;
}

void ServiceFixture::stop()
{
    if (m_service)
        m_service->stop();
    m_service.reset();
}

int ServiceFixture::port() const
{
    return m_service ? m_service->port() : 0;
}

std::filesystem::path ServiceFixture::dataDir() const
{
    return m_options.dataDir;
}

Reply ServiceFixture::call(const std::string &method, const std::string &path,
                           const std::string &token, const std::string &body,
                           const httplib::Headers &extraHeaders) const
{
    httplib::Client client("127.0.0.1", port());
    client.set_read_timeout(20, 0);
    client.set_connection_timeout(5, 0);
    client.set_url_encode(false); // paths are sent exactly as the tests write them
    httplib::Request request;
    request.method = method;
    request.path = path;
    request.headers = extraHeaders;
    if (!token.empty())
        request.headers.emplace("Authorization", "Bearer " + token);
    if (!body.empty()) {
        request.body = body;
        request.headers.emplace("Content-Type", "application/json; charset=utf-8");
    }
    const httplib::Result result = client.send(request);
    Reply reply;
    if (result) {
        reply.status = result->status;
        reply.body = result->body;
        reply.headers = result->headers;
    }
    return reply;
}

std::string ServiceFixture::login(const std::string &email, const std::string &password,
                                  const std::string &code) const
{
    nlohmann::ordered_json body{{"email", email}, {"password", password}};
    if (!code.empty())
        body["code"] = code;
    const Reply reply = call("POST", "/api/mobile/auth/login", {}, body.dump());
    const auto json = reply.json();
    if (reply.status != 200 || !json.is_object() || !json.contains("token")
        || !json["token"].is_string())
        return {};
    return json["token"].get<std::string>();
}

std::string ServiceFixture::registerUser(std::string *email) const
{
    static std::atomic<int> counter{0};
    const std::string address = "user" + std::to_string(++counter) + "-" + std::to_string(port())
                                + "@venue.test";
    if (email)
        *email = address;
    const Reply reply = call(
        "POST", "/api/mobile/auth/register", {},
        nlohmann::ordered_json{{"email", address}, {"password", "correct horse"}}.dump());
    const auto json = reply.json();
    if (reply.status != 201 || !json.is_object() || !json.contains("token")
        || !json["token"].is_string())
        return {};
    return json["token"].get<std::string>();
}

std::string ServiceFixture::demoToken() const
{
    return login(DemoService::kPlainAccount, m_options.demoPassword);
}

std::vector<std::string> ServiceFixture::trackIds() const
{
    std::vector<std::string> ids;
    for (const TrackRecord &track : m_service->catalogue().allTracks())
        ids.push_back(std::to_string(track.id));
    return ids;
}

} // namespace orvanta::demo::test

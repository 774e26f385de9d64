#pragma once

#include "demo_service.h"

#include <QTemporaryDir>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>

namespace orvanta::demo::test {

struct Reply
{
    int status = 0; // 0: no answer (connection failed or dropped)
    std::string body;
    httplib::Headers headers;

    // The body as JSON; a discarded value when it is not JSON.
    nlohmann::json json() const;
    std::string header(const std::string &name) const;
    bool hasHeader(const std::string &name) const;
};

// One demo service in-process on 127.0.0.1, port 0, with a small catalogue
// (8 tracks of 24 to 30 s, one per genre) in a temporary data directory that
// survives restarts of the fixture.
class ServiceFixture
{
public:
    ServiceFixture();
    ~ServiceFixture();

    // Change before start().
    ServiceOptions &options() { return m_options; }
    LibraryReport start();
    void stop();

    DemoService &service() { return *m_service; }
    int port() const;
    std::filesystem::path dataDir() const;

    // `path` goes out as written: percent-encode what needs it.
    Reply call(const std::string &method, const std::string &path, const std::string &token = {},
               const std::string &body = {}, const httplib::Headers &extraHeaders = {}) const;
    Reply get(const std::string &path, const std::string &token = {},
              const httplib::Headers &extraHeaders = {}) const
    {
        return call("GET", path, token, {}, extraHeaders);
    }

    // The token of a successful sign-in, else empty.
    std::string login(const std::string &email, const std::string &password,
                      const std::string &code = {}) const;
    // Registers a new account with a unique address; returns its token (empty on failure).
    std::string registerUser(std::string *email = nullptr) const;
    // A demo account's token; the two-factor one signs in with a fresh code.
    std::string demoToken() const;

    // Ids (as strings) of the catalogue's tracks, in catalogue order.
    std::vector<std::string> trackIds() const;

private:
    QTemporaryDir m_dir;
    ServiceOptions m_options;
    std::unique_ptr<DemoService> m_service;
};

} // namespace orvanta::demo::test

#pragma once

#include "library_builder.h"
#include "service_options.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::demo {

class AccountStore;
class CatalogueStore;

struct DemoAccount
{
    std::string email;
    std::string password;
    std::optional<std::string> totpSecret; // base32, for the two-factor account
};

// The whole service: data directory, database, library and the HTTP server.
// Used by main.cpp and, in-process on port 0, by the tests and the benchmark.
class DemoService
{
public:
    static constexpr const char *kPlainAccount = "demo@orvanta.local";
    static constexpr const char *kTwoFactorAccount = "2fa@orvanta.local";

    explicit DemoService(ServiceOptions options);
    ~DemoService();
    DemoService(const DemoService &) = delete;
    DemoService &operator=(const DemoService &) = delete;

    // Opens the data directory and database, seeds the demo accounts and builds the
    // library (slow on the first start only). Throws on failure.
    LibraryReport prepare();

    // Binds the listening socket (after prepare); returns the real port. Throws when
    // the address cannot be bound.
    int bind();
    // Serves on the calling thread until stop().
    void serve();
    // prepare() when not done, bind() and serve() on a thread of its own.
    int start();
    // Stops serving; safe to call from any thread, more than once.
    void stop();

    int port() const;
    // "http://HOST:PORT" of the bound socket.
    std::string origin() const;
    std::vector<DemoAccount> demoAccounts() const;
    const ServiceOptions &options() const;

    AccountStore &accounts();
    CatalogueStore &catalogue();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace orvanta::demo

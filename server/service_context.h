#pragma once

#include "account_store.h"
#include "catalogue_store.h"
#include "database.h"
#include "library_builder.h"
#include "service_options.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta::demo {

// What the request handlers share. Built by DemoService; lives as long as it.
struct ServiceContext
{
    ServiceOptions options;
    std::filesystem::path dataDir;
    LibraryPaths paths;
    std::unique_ptr<Database> database;
    std::unique_ptr<AccountStore> accounts;
    std::unique_ptr<CatalogueStore> catalogue;
    std::string publicOrigin; // set once bound

    // The signed-in user of the request's Bearer token; otherwise answers 401 and
    // returns none.
    std::optional<std::int64_t> requireUser(const httplib::Request &request,
                                            httplib::Response &response) const;
};

// Small helpers shared by the route files.
namespace http {

std::int64_t nowSeconds();
void sendJson(httplib::Response &response, int status, const nlohmann::ordered_json &body);
void sendError(httplib::Response &response, int status, std::string_view message);
// The body as a JSON object, or none (malformed, not an object).
std::optional<nlohmann::json> objectBody(const httplib::Request &request);
// The body as a JSON object; otherwise answers 400 with an "error" text and returns none.
std::optional<nlohmann::json> requireObjectBody(const httplib::Request &request,
                                                httplib::Response &response);
// The token of an "Authorization: Bearer <token>" header.
std::optional<std::string> bearerToken(const httplib::Request &request);

} // namespace http

void registerAccountRoutes(httplib::Server &server, ServiceContext &context);
void registerCatalogueRoutes(httplib::Server &server, ServiceContext &context);
void registerMediaRoutes(httplib::Server &server, ServiceContext &context);
void registerWebPages(httplib::Server &server, ServiceContext &context);

} // namespace orvanta::demo

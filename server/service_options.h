#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::demo {

// Faults for tests of the client; all off unless switched on.
struct FaultOptions
{
    struct StatusRule
    {
        std::string pathPattern; // '*' matches any run of characters
        int status = 500;
    };

    struct LatencyRule
    {
        std::string pathPattern; // as in StatusRule
        std::chrono::milliseconds latency{0};
    };

    std::chrono::milliseconds latency{0};
    std::vector<LatencyRule> latencyRules; // on top of `latency`, for matching paths only
    std::vector<StatusRule> statusRules;
    std::optional<std::uint64_t> dropAfterBytes; // audio and installer bodies
    bool omitContentLength = false;              // audio and installer bodies

    bool any() const;
};

// The "linux" member of the version answer (ServiceOptions::LinuxBuild). Declared outside
// ServiceOptions: clang does not see a nested struct's member initialisers as a default
// constructor where std::optional asks for one inside the enclosing class.
struct LinuxBuildOptions
{
    std::int64_t latestBuild = 1;
    std::string latestVersion = "0.1.0";
    std::int64_t minBuild = 0;
    std::optional<std::filesystem::path> setupFile;
};

struct ServiceOptions
{
    // 160 random bits, fixed so that the README and scripts can compute codes.
    static constexpr std::string_view kDefaultTotpSecret = "OZHFWD4SNBRV6JXNQLMY3KPE7TAUCGI2";

    std::string host = "127.0.0.1";
    int port = 8787;
    std::filesystem::path dataDir; // empty: defaultDataDir()
    std::optional<std::filesystem::path> musicDir;
    std::string demoPassword = "orvanta-demo";
    std::string demoTotpSecret = std::string(kDefaultTotpSecret);
    int catalogueSize = 60;
    int trackSecondsMin = 120;
    int trackSecondsMax = 240;
    int jobs = 0; // generator threads; 0: one per core
    std::int64_t latestBuild = 1;
    std::string latestVersion = "0.1.0";
    std::int64_t minBuild = 0;
    std::optional<std::filesystem::path> setupFile;
    std::string notes;
    // The "linux" member of the version answer, absent unless a --linux-... option is given.
    // Its installer's detached signature is the setup file's path followed by ".p7s".
    using LinuxBuild = LinuxBuildOptions;
    std::optional<LinuxBuild> linuxBuild;
    std::string publicUrl; // origin put in front of absolute links; empty: http://host:port
    int threads = 16;      // request threads
    bool verbose = false;  // one log line per request (method, path, status)
    FaultOptions faults;
};

struct CommandLine
{
    std::optional<ServiceOptions> options; // set when the service should start
    bool help = false;
    std::string error; // set when the arguments are wrong
};

CommandLine parseCommandLine(const std::vector<std::string> &arguments);
std::string usageText();

// $XDG_DATA_HOME/orvanta-demo-service, else ~/.local/share/orvanta-demo-service.
std::filesystem::path defaultDataDir();

} // namespace orvanta::demo

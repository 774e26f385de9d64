// Load on the demo service over loopback: requests per second for /api/mobile/home
// against a baseline endpoint measured in the same run (/api/mobile/version: no
// token, no database), and optionally the first-start time of the default library.
//
//   demo_service_load [--connections N] [--requests N] [--seconds S]
//                     [--data-dir DIR] [--first-start]
#include "catalogue_store.h"
#include "demo_service.h"
#include "log.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace orvanta::demo;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// Runs the demo service inside this process and measures it with client threads that send requests
// back to back. main() starts the service, creates a user whose token the home page needs, then
// loads the two endpoints one after the other with the same settings, so that their rates can be
// compared as a ratio. The optional first-start timing runs before that on its own data directory.
// Scratch data is removed once the service has stopped, and the exit status reports whether any
// measured request failed.
struct Settings
{
    int connections = 4;
    int requests = 20000; // per endpoint, all connections together
    double seconds = 20;  // per endpoint, at most
    std::string dataDir;  // empty: a fresh temporary one
    bool firstStart = false;
};

struct Figures
{
    // Counts failed requests too, so perSecond() and the percentiles cover them as well.
    int done = 0;
    int failed = 0;
    double seconds = 0;
    double p50Ms = 0;
    double p99Ms = 0;
    double perSecond() const { return seconds > 0 ? done / seconds : 0; }
};

// from_chars leaves the value untouched when it finds no number or one that overflows, so such
// text gives the fallback. It stops at the first character that does not fit: "12x" gives 12.
int number(const char *text, int fallback)
{
    int value = fallback;
    std::from_chars(text, text + std::char_traits<char>::length(text), value);
    return value;
}

// Opens one client per thread and lets the threads share a single budget of requests. A thread
// stops when the budget or the time is used up, whichever comes first; latencies are merged after
// the threads have been joined.
Figures hammer(int port, const std::string &path, const std::string &token,
               const Settings &settings)
{
    std::atomic<int> issued{0};
    std::atomic<int> failed{0};
    const auto deadline = Clock::now() + std::chrono::duration<double>(settings.seconds);
    // One list per thread, sized before the threads start, so they can append without a lock and
    // the outer vector does not move under them.
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(settings.connections));
    const auto started = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < settings.connections; ++c) {
        // The index is captured by value because the loop goes on changing it; the references stay
        // valid since the threads are joined before the function returns.
        threads.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            client.set_read_timeout(10, 0);
            httplib::Headers headers;
            if (!token.empty())
                headers.emplace("Authorization", "Bearer " + token);
            // fetch_add hands out distinct tickets: with 20000 requests, tickets 0 to 19999 are
            // sent and a thread that draws a higher one ends. The deadline is checked between
            // requests, so one already under way may finish after it.
            while (issued.fetch_add(1) < settings.requests && Clock::now() < deadline) {
                const auto before = Clock::now();
                const auto result = client.Get(path, headers);
                // An empty result means that no response arrived, so it has to be tested before
                // the status is read.
                if (!result || result->status != 200)
                    ++failed;
                latencies[static_cast<std::size_t>(c)].push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - before).count());
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    Figures figures;
    // Taken after the joins, so it includes the last request of the slowest thread.
    figures.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::vector<double> all;
    for (const auto &list : latencies)
        all.insert(all.end(), list.begin(), list.end());
    std::sort(all.begin(), all.end());
    figures.done = static_cast<int>(all.size());
    figures.failed = failed.load();
    if (!all.empty()) {
        // Indexes into the sorted list: of 20000 latencies, p50 is element 10000 and p99 element
        // 19800. With no samples both stay 0.
        figures.p50Ms = all[all.size() / 2];
        figures.p99Ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    }
    return figures;
}

// A listener with history: own playlists, likes and plays fill every home section.
std::string preparedUser(int port, const std::vector<std::string> &tracks)
{
    httplib::Client client("127.0.0.1", port);
    const auto reply = client.Post("/api/mobile/auth/register",
                                   R"({"email":"bench@venue.test","password":"bench password"})",
                                   "application/json");
    // The empty token returned here tells main() to give up before measuring.
    if (!reply || reply->status != 201)
        return {};
    const std::string token = nlohmann::json::parse(reply->body)["token"];
    const httplib::Headers auth{{"Authorization", "Bearer " + token}};
    for (int p = 0; p < 3; ++p) {
        nlohmann::json body{{"name", "Зал " + std::to_string(p + 1)},
                            {"track_ids", nlohmann::json::array()}};
        // Steps of 5 from different starts keep the playlists disjoint: the first takes tracks 0,
        // 5, 10, the second 1, 6, 11, the third 2, 7, 12.
        for (std::size_t i = static_cast<std::size_t>(p); i < tracks.size(); i += 5)
            body["track_ids"].push_back(tracks[i]);
        client.Post("/api/mobile/playlists", auth, body.dump(), "application/json");
    }
    for (std::size_t i = 0; i < tracks.size() && i < 10; ++i)
        client.Post("/api/mobile/favorites", auth, nlohmann::json{{"track_id", tracks[i]}}.dump(),
                    "application/json");
    for (std::size_t i = 0; i < tracks.size() && i < 20; ++i) {
        httplib::Headers range = auth;
        // Asks for the first 1024 bytes, so a play does not have to transfer the whole track.
        range.emplace("Range", "bytes=0-1023");
        client.Get("/api/mobile/stream/" + tracks[i], range);
    }
    return token;
}

void print(const char *name, const Figures &f)
{
    std::printf("%-34s %8.0f req/s  (%d requests in %.2f s, %d failed, p50 %.2f ms, p99 %.2f ms)\n",
                name, f.perSecond(), f.done, f.seconds, f.failed, f.p50Ms, f.p99Ms);
}

} // namespace

int main(int argc, char **argv)
{
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option at the end of the line gets an empty string here, which number() turns into
        // the fallback.
        const char *next = i + 1 < argc ? argv[i + 1] : "";
        // The assignment binds tighter than the comma, so ++i runs after it and steps over the
        // value just used. Out-of-range numbers are pulled to the nearest limit: 0 becomes 1 and
        // 100 becomes 64.
        if (arg == "--connections")
            settings.connections = std::clamp(number(next, 4), 1, 64), ++i;
        else if (arg == "--requests")
            settings.requests = std::clamp(number(next, 20000), 1, 1000000), ++i;
        else if (arg == "--seconds")
            settings.seconds = std::clamp(number(next, 20), 1, 300), ++i;
        else if (arg == "--data-dir")
            settings.dataDir = next, ++i;
        else if (arg == "--first-start")
            settings.firstStart = true;
        else {
            std::fprintf(
                stderr,
                "usage: %s [--connections N] [--requests N] [--seconds S] [--data-dir DIR] "
                "[--first-start]\n",
                argv[0]);
            return 2;
        }
    }
    setQuietLog(true);
    // The process id keeps runs at the same time from sharing a directory.
    const fs::path scratch = fs::temp_directory_path()
                             / ("orvanta-bench-" + std::to_string(::getpid()));

    // Both services of this block are destroyed at its end, before the one under load is created.
    if (settings.firstStart) {
        // The library as a first start makes it: default size and lengths, all cores.
        ServiceOptions options;
        options.dataDir = scratch / "first-start";
        DemoService service(options);
        const LibraryReport report = service.prepare();
        std::printf("first start: %d tracks generated in %.1f s (%.2f s a track, %u cores)\n",
                    report.generated, report.seconds,
                    report.seconds / std::max(1, report.generated),
                    std::thread::hardware_concurrency());
        // The copied options point at the same data directory, so this service finds the library
        // that the first one made.
        ServiceOptions again = options;
        DemoService second(again);
        const LibraryReport cached = second.prepare();
        std::printf("second start: %d tracks reused in %.2f s\n", cached.reused, cached.seconds);
    }

    ServiceOptions options;
    // A directory given by the user replaces the scratch one and keeps the default track lengths,
    // as the shortening below applies to temporary data.
    options.dataDir = settings.dataDir.empty() ? scratch / "load" : fs::path(settings.dataDir);
    if (settings.dataDir.empty()) {
        // Full catalogue size, short tracks: the home page does not depend on lengths.
        options.trackSecondsMin = 20;
        options.trackSecondsMax = 20;
    }
    // Port 0 lets the system pick a free port, so the real number has to be read from
    // service.port() after start().
    options.port = 0;
    DemoService service(options);
    service.start();
    std::vector<std::string> tracks;
    for (const TrackRecord &track : service.catalogue().allTracks())
        tracks.push_back(std::to_string(track.id));
    // Must come before the measurements: it supplies the token for the home page, and its own
    // requests stay out of the figures.
    const std::string token = preparedUser(service.port(), tracks);
    if (token.empty()) {
        std::fprintf(stderr, "could not prepare a user\n");
        return 1;
    }
    std::printf(
        "catalogue: %zu tracks; %d connections over loopback, at most %d requests or %.0f s each\n",
        tracks.size(), settings.connections, settings.requests, settings.seconds);

    const Figures baseline = hammer(service.port(), "/api/mobile/version", {}, settings);
    const Figures home = hammer(service.port(), "/api/mobile/home", token, settings);
    print("GET /api/mobile/version (baseline)", baseline);
    print("GET /api/mobile/home", home);
    // The check avoids a division by zero if the baseline completed no request.
    std::printf("home / baseline: %.2f\n",
                baseline.perSecond() > 0 ? home.perSecond() / baseline.perSecond() : 0.0);

    // Stopped before the removal below, so the service is not running on files that are being
    // deleted.
    service.stop();
    // With an error_code, remove_all reports a failure through it instead of throwing, so a
    // cleanup problem does not change the exit status.
    std::error_code error;
    fs::remove_all(scratch, error);
    return home.failed == 0 && baseline.failed == 0 ? 0 : 1;
}

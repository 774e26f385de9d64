/*
 * Writes whole log lines to standard error from several threads, one at a time under a shared
 * mutex, with an atomic flag that drops info lines only.
 */
#include "log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace orvanta::demo {

namespace {
std::mutex g_logMutex;
std::atomic<bool> g_quiet{false};

void writeLine(std::string_view level, std::string_view message)
{
    const std::lock_guard lock(g_logMutex);
    // A string_view need not end in a null, so each length is passed explicitly.
    std::fprintf(stderr, "orvanta.demo: %.*s%.*s\n", static_cast<int>(level.size()), level.data(),
                 static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
}
} // namespace

void logInfo(std::string_view message)
{
    if (!g_quiet.load(std::memory_order_relaxed))
        writeLine("", message);
}

void logWarning(std::string_view message)
{
    writeLine("warning: ", message);
}

void setQuietLog(bool quiet)
{
    g_quiet.store(quiet, std::memory_order_relaxed);
}

} // namespace orvanta::demo

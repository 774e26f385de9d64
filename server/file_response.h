#pragma once

#include <httplib.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace orvanta::demo {

struct ByteRange
{
    std::uint64_t first = 0;
    std::uint64_t last = 0; // inclusive
};

// A single "bytes=" range against a body of `size` bytes. `satisfiable` is false
// for a range that starts past the end; no range at all (absent, several ranges,
// other units) leaves `range` empty and the whole body is sent.
struct RangeRequest
{
    std::optional<ByteRange> range;
    bool satisfiable = true;
};
RangeRequest parseRange(const std::string &header, std::uint64_t size);

struct BodyFaults
{
    std::optional<std::uint64_t> dropAfterBytes;
    bool omitContentLength = false;
};

// Streams a file from disk in 64 KiB reads (never the whole file in memory), with
// Accept-Ranges, single-range 206 answers, 416 for ranges past the end and the
// test faults. Answers 404 when the file cannot be opened.
void sendFile(const httplib::Request &request, httplib::Response &response,
              const std::filesystem::path &path, const std::string &contentType,
              const BodyFaults &faults = {});

} // namespace orvanta::demo

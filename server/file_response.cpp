/*
 * Answers a request with a file from disk, whole or as one byte range, and can spoil the transfer
 * on purpose for testing. sendFile() opens the file, lets parseRange() interpret the Range header
 * and registers a callback that httplib calls for each piece of the body. The callbacks run after
 * sendFile() has returned, so they share ownership of the open descriptor and carry copies of the
 * other values they need.
 */
#include "file_response.h"

#include "service_context.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <vector>

namespace orvanta::demo {

namespace {

constexpr std::size_t kChunk = 64 * 1024;

// Accepts plain decimal digits filling the whole text: "12a", "+5" and values beyond 64 bits give
// nullopt. Empty text does too, which is how parseRange() sees an open side of a range.
std::optional<std::uint64_t> number(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Closes the descriptor on destruction. A copy would close it a second time, so it is handed
// around by reference or shared_ptr.
struct OpenFile
{
    int fd = -1;
    ~OpenFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Reads up to `length` bytes at `offset` into the sink; false on a read error.
bool pump(const OpenFile &file, std::uint64_t offset, std::size_t length, httplib::DataSink &sink)
{
    std::vector<char> buffer(std::min(length, kChunk));
    // pread takes an explicit offset and leaves the descriptor's position alone. A short read is
    // fine, since the next call continues at the new offset; reaching the end early counts as
    // failure because the promised bytes cannot follow.
    const ssize_t got = ::pread(file.fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (got <= 0)
        return false;
    return sink.write(buffer.data(), static_cast<std::size_t>(got));
}

} // namespace

// Returning the untouched result means the header is ignored and the whole file is sent, as for
// another unit or a list of ranges. For a file of 1000 bytes, "bytes=-200" gives 800-999,
// "bytes=900-5000" gives 900-999 and "bytes=1000-" is unsatisfiable.
RangeRequest parseRange(const std::string &header, std::uint64_t size)
{
    RangeRequest result;
    constexpr std::string_view prefix = "bytes=";
    std::string_view text = header;
    if (text.substr(0, prefix.size()) != prefix || text.find(',') != std::string_view::npos)
        return result;
    text.remove_prefix(prefix.size());
    const auto dash = text.find('-');
    if (dash == std::string_view::npos)
        return result;
    const auto first = number(text.substr(0, dash));
    const auto last = number(text.substr(dash + 1));
    if (!first && last) { // suffix: the last N bytes
        if (*last == 0) {
            result.satisfiable = false;
            return result;
        }
        if (size == 0) {
            result.satisfiable = false;
            return result;
        }
        // A suffix longer than the file is cut to its size, so the subtraction cannot wrap.
        const std::uint64_t count = std::min(*last, size);
        result.range = ByteRange{size - count, size - 1};
        return result;
    }
    if (!first)
        return result;
    if (last && *last < *first)
        return result; // malformed: ignored, whole body
    // Also catches every start in an empty file, so size - 1 below never wraps around.
    if (*first >= size) {
        result.satisfiable = false;
        return result;
    }
    result.range = ByteRange{*first, std::min(last.value_or(size - 1), size - 1)};
    return result;
}

void sendFile(const httplib::Request &request, httplib::Response &response,
              const std::filesystem::path &path, const std::string &contentType,
              const BodyFaults &faults)
{
    auto file = std::make_shared<OpenFile>();
    file->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info
    {};
    // fstat works on the open descriptor, so type and size describe the very file that will be
    // read. Directories and other non-regular files are answered like missing ones.
    if (file->fd < 0 || ::fstat(file->fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        http::sendError(response, 404, "Файл не найден");
        return;
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    const std::optional<std::uint64_t> dropAfter = faults.dropAfterBytes;

    if (faults.omitContentLength) {
        // Chunked transfer: no length announced, and so no ranges either.
        response.status = 200;
        response.set_chunked_content_provider(
            contentType, [file, size, dropAfter](std::size_t offset, httplib::DataSink &sink) {
                // Tested before the end of the file: with a limit equal to the size, all the data
                // goes out but the closing chunk does not. It also keeps the subtraction below
                // from wrapping. A limit of 100000 gives pieces of up to 65536 and 34464 bytes,
                // then the abort.
                if (dropAfter && offset >= *dropAfter)
                    return false;
                if (offset >= size) {
                    sink.done();
                    return true;
                }
                std::size_t length = static_cast<std::size_t>(
                    std::min<std::uint64_t>(size - offset, kChunk));
                if (dropAfter)
                    length = static_cast<std::size_t>(
                        std::min<std::uint64_t>(length, *dropAfter - offset));
                return pump(*file, offset, length, sink);
            });
        return;
    }

    response.set_header("Accept-Ranges", "bytes");
    std::uint64_t begin = 0;
    std::uint64_t length = size;
    if (request.has_header("Range")) {
        const RangeRequest range = parseRange(request.get_header_value("Range"), size);
        if (!range.satisfiable) {
            response.set_header("Content-Range", "bytes */" + std::to_string(size));
            http::sendError(response, 416, "Запрошенный диапазон за пределами файла");
            return;
        }
        if (range.range) {
            begin = range.range->first;
            // Both ends are inclusive: 800-999 is 200 bytes.
            length = range.range->last - range.range->first + 1;
            response.status = 206;
            response.set_header("Content-Range", "bytes " + std::to_string(range.range->first) + "-"
                                                     + std::to_string(range.range->last) + "/"
                                                     + std::to_string(size));
        }
    }
    if (response.status != 206)
        response.status = 200;
    // Reached with an empty file and no range in force, since an accepted range holds at least one
    // byte. The content provider needs a length above zero.
    if (length == 0) {
        response.set_content("", contentType);
        return;
    }
    // Offsets count from the start of the body, so begin is added for the file position: with
    // "bytes=900-", offset 0 reads byte 900. This relies on the pre-routing handler clearing
    // request.ranges, or httplib would apply the range again. The drop limit counts body bytes as
    // well.
    response.set_content_provider(
        static_cast<std::size_t>(length), contentType,
        [file, begin, dropAfter](std::size_t offset, std::size_t wanted, httplib::DataSink &sink) {
            if (dropAfter && offset >= *dropAfter)
                return false; // closes the connection mid-body
            std::size_t count = wanted;
            if (dropAfter)
                count = static_cast<std::size_t>(
                    std::min<std::uint64_t>(count, *dropAfter - offset));
            return pump(*file, begin + offset, count, sink);
        });
}

} // namespace orvanta::demo

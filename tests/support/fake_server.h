#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orvanta::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One request as it arrived on the wire: headers in the order sent.
struct RecordedRequest
{
    std::string method;
    std::string target; // path and query, as sent
    std::string path;   // target without the query
    std::string query;
    Headers headers;
    std::string body;

    // First header with this name (case-insensitive), if any.
    std::optional<std::string> header(const std::string &name) const;
    std::vector<std::string> headerNames() const;
};

// What the server does with one request.
struct Reply
{
    int status = 200;
    Headers headers; // sent in this order, after Content-Length
    std::string body;
    std::chrono::milliseconds delay{0}; // wait before answering
    bool dropConnection = false;        // close without answering
    // Send the status, the headers (Content-Length of the whole body) and only this many body
    // bytes, then close.
    std::optional<std::size_t> dropAfterBytes;
    // Send the status, the headers and only this many body bytes, then send nothing more and
    // keep the connection open until the client closes it (a stalled network).
    std::optional<std::size_t> holdAfterBytes;
    bool omitContentLength = false; // end the body by closing the connection
    // The body sent this many times in a row; 0: for ever, without a Content-Length, until the
    // client closes the connection (an endless answer).
    std::size_t repeat = 1;
    // Announced as the Content-Length instead of the length actually sent.
    std::optional<std::uint64_t> contentLength;

    static Reply json(int status, std::string body);
};

// An HTTP/1.1 server on 127.0.0.1 and a random port, run on its own thread, answering each
// request with the scripted reply of its route (404 otherwise) and recording it.
//
// Written on plain sockets rather than cpp-httplib because the tests need what that library
// hides: the header order as sent, and a connection cut at an exact body byte.
class FakeServer
{
public:
    using Handler = std::function<Reply(const RecordedRequest &)>;

    FakeServer();
    ~FakeServer();
    FakeServer(const FakeServer &) = delete;
    FakeServer &operator=(const FakeServer &) = delete;

    int port() const { return m_port; }
    QString origin() const;

    // Routes match the method and the exact path (query ignored); a later route for the same
    // method and path replaces the earlier one. Safe to call while the server runs.
    void route(const std::string &method, const std::string &path, Reply reply);
    void route(const std::string &method, const std::string &path, Handler handler);
    // Routes whose path starts with `prefix`.
    void routePrefix(const std::string &method, const std::string &prefix, Handler handler);

    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;
    void clearRequests();

private:
    struct Route
    {
        std::string method;
        std::string path;
        bool prefix = false;
        Handler handler;
    };

    void acceptLoop();
    void serve(int fd);
    Reply replyFor(const RecordedRequest &request) const;

    int m_listenFd = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptThread;
    mutable std::mutex m_mutex;
    std::vector<Route> m_routes;
    std::vector<RecordedRequest> m_requests;
    std::vector<std::thread> m_workers;
    std::vector<int> m_openFds;
};

} // namespace orvanta::testing

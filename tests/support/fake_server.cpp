/*
 * Runs a scriptable HTTP server on loopback sockets, so a test can decide each answer and
 * afterwards look at what the client sent. One thread accepts connections and starts a worker for
 * each; the worker parses a request, records it, looks up its route and sends the reply with
 * whatever delay, cut or stall it asks for, repeating while the connection stays open. Routes,
 * recorded requests and open descriptors are shared by these threads and the test under one mutex.
 * Stopping relies on an atomic flag plus socket shutdowns that wake blocked calls.
 */
#include "fake_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace orvanta::testing {

namespace {

bool equalsIgnoreCase(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x))
                      == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string trim(const std::string &s)
{
    const auto begin = s.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return {};
    const auto end = s.find_last_not_of(" \t\r");
    return s.substr(begin, end - begin + 1);
}

// Loops because send() may take only part of the data. MSG_NOSIGNAL turns a write to a closed peer
// into an error return; without it SIGPIPE could end the whole test process.
bool sendAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

const char *reasonFor(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// Reads one request from the socket; nothing when the peer closed or sent garbage.
std::optional<RecordedRequest> readRequest(int fd, std::string &buffer)
{
    std::size_t headerEnd;
    // The search comes before the first recv() because the buffer may already hold a complete
    // head: bytes that arrived past the previous request on this connection stay in it for this
    // call.
    while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        char chunk[8192];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return std::nullopt;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }

    RecordedRequest request;
    const std::string head = buffer.substr(0, headerEnd);
    buffer.erase(0, headerEnd + 4);

    std::size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    // "GET /a?b=1 HTTP/1.1" has its spaces at 3 and 10, so the target is the 6 characters from
    // index 4, "/a?b=1", which splits into path "/a" and query "b=1".
    const auto firstSpace = requestLine.find(' ');
    const auto secondSpace = requestLine.find(' ', firstSpace + 1);
    if (firstSpace == std::string::npos || secondSpace == std::string::npos)
        return std::nullopt;
    request.method = requestLine.substr(0, firstSpace);
    request.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    const auto question = request.target.find('?');
    request.path = request.target.substr(0, question);
    if (question != std::string::npos)
        request.query = request.target.substr(question + 1);

    // The head was cut before the blank line, so its last header has no line break after it: the
    // find() inside then yields npos, that line is still taken, and the loop ends. A request
    // without headers never enters it, and lines without a colon are skipped.
    while (lineEnd != std::string::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos
                                                                                 : lineEnd - start);
        const auto colon = line.find(':');
        if (colon != std::string::npos)
            request.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
    }

    std::size_t length = 0;
    if (auto value = request.header("Content-Length"))
        length = std::stoul(*value);
    // Part of the body may have come in with the head, so only the shortfall is read. Without a
    // Content-Length the body stays empty.
    while (buffer.size() < length) {
        char chunk[8192];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return std::nullopt;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    request.body = buffer.substr(0, length);
    buffer.erase(0, length);
    return request;
}

// Reads and drops whatever the client sends until it closes the connection or the server stops.
void waitForClose(int fd, const std::atomic<bool> &stopping)
{
    char scratch[512];
    while (!stopping) {
        pollfd waiting{fd, POLLIN, 0};
        // The 20 ms timeout makes poll() return 0 on a silent connection, so the stop flag is
        // looked at again instead of blocking for good.
        const int ready = ::poll(&waiting, 1, 20);
        if (ready < 0 || (ready > 0 && ::recv(fd, scratch, sizeof scratch, 0) <= 0))
            return;
    }
}

} // namespace

std::optional<std::string> RecordedRequest::header(const std::string &name) const
{
    for (const auto &[key, value] : headers) {
        if (equalsIgnoreCase(key, name))
            return value;
    }
    return std::nullopt;
}

std::vector<std::string> RecordedRequest::headerNames() const
{
    std::vector<std::string> names;
    for (const auto &header : headers)
        names.push_back(header.first);
    return names;
}

Reply Reply::json(int status, std::string body)
{
    Reply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "application/json; charset=utf-8"}};
    reply.body = std::move(body);
    return reply;
}

FakeServer::FakeServer()
{
    m_listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_listenFd < 0)
        throw std::runtime_error("socket() failed");
    const int yes = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname() reads back below; parallel test
    // runs therefore do not collide.
    address.sin_port = 0;
    if (::bind(m_listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(m_listenFd, 64) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    socklen_t size = sizeof address;
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&address), &size);
    m_port = ntohs(address.sin_port);
    // Started last, since the loop uses the listening socket at once. Clients may connect as soon
    // as the constructor returns, because listen() already queues them.
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

FakeServer::~FakeServer()
{
    // The flag has to be set before the shutdown: acceptLoop() retries after a failed accept()
    // unless it sees the flag.
    m_stopping = true;
    ::shutdown(m_listenFd, SHUT_RDWR);
    ::close(m_listenFd);
    // Once the accept thread has ended, no worker or descriptor can be added, so the two loops
    // below see complete lists.
    m_acceptThread.join();
    {
        std::lock_guard lock(m_mutex);
        for (int fd : m_openFds)
            ::shutdown(fd, SHUT_RDWR); // wakes workers blocked in recv()
    }
    // Joined without the mutex, because each worker takes it at the end of serve() to remove its
    // descriptor; holding it here would deadlock.
    for (auto &worker : m_workers)
        worker.join();
}

QString FakeServer::origin() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void FakeServer::route(const std::string &method, const std::string &path, Reply reply)
{
    route(method, path, [reply](const RecordedRequest &) { return reply; });
}

void FakeServer::route(const std::string &method, const std::string &path, Handler handler)
{
    std::lock_guard lock(m_mutex);
    // Only an exact route for the same method and path is dropped. Prefix routes stay, and one
    // registered after an exact route takes precedence over it in replyFor().
    std::erase_if(m_routes, [&](const Route &r) {
        return !r.prefix && r.method == method && r.path == path;
    });
    m_routes.push_back({method, path, false, std::move(handler)});
}

void FakeServer::routePrefix(const std::string &method, const std::string &prefix, Handler handler)
{
    std::lock_guard lock(m_mutex);
    m_routes.push_back({method, prefix, true, std::move(handler)});
}

std::vector<RecordedRequest> FakeServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::size_t FakeServer::requestCount() const
{
    std::lock_guard lock(m_mutex);
    return m_requests.size();
}

void FakeServer::clearRequests()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

void FakeServer::acceptLoop()
{
    while (!m_stopping) {
        const int fd = ::accept(m_listenFd, nullptr, nullptr);
        if (fd < 0) {
            if (m_stopping)
                return;
            continue;
        }
        const int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        // Registering the descriptor and starting its worker under one lock means the destructor
        // finds both or neither.
        std::lock_guard lock(m_mutex);
        m_openFds.push_back(fd);
        m_workers.emplace_back([this, fd] { serve(fd); });
    }
}

Reply FakeServer::replyFor(const RecordedRequest &request) const
{
    // The handler is copied out and called after the lock is released, so it may itself call
    // route() or requests() without deadlocking, and a slow handler does not hold up other
    // connections.
    Handler handler;
    {
        std::lock_guard lock(m_mutex);
        // The newest matching route wins, so a test can override an earlier script.
        for (auto it = m_routes.rbegin(); it != m_routes.rend(); ++it) {
            // rfind() with position 0 tests only the start of the path, so the prefix "/api"
            // matches "/api/x" and also "/apix".
            const bool matches = it->prefix ? request.path.rfind(it->path, 0) == 0
                                            : request.path == it->path;
            if (it->method == request.method && matches) {
                handler = it->handler;
                break;
            }
        }
    }
    if (!handler)
        return Reply::json(404, R"({"error":"not found"})");
    return handler(request);
}

void FakeServer::serve(int fd)
{
    std::string buffer;
    while (!m_stopping) {
        auto request = readRequest(fd, buffer);
        if (!request)
            break;
        {
            // Recorded before the reply is chosen, so a handler sees its own request in
            // requests(), and a client that has its answer can count on the request being listed.
            std::lock_guard lock(m_mutex);
            m_requests.push_back(*request);
        }
        const Reply reply = replyFor(*request);

        // Sleep in small steps so that a stopping server does not wait out a long delay.
        const auto wakeAt = std::chrono::steady_clock::now() + reply.delay;
        while (!m_stopping && std::chrono::steady_clock::now() < wakeAt)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (m_stopping || reply.dropConnection)
            break;

        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + ' '
                           + reasonFor(reply.status) + "\r\n";
        // An endless body has no length to announce. Otherwise the length covers all repetitions:
        // 10 bytes sent 3 times give 30, unless the reply sets its own value.
        const bool endless = reply.repeat == 0;
        if (!reply.omitContentLength && !endless)
            head += "Content-Length: "
                    + std::to_string(reply.contentLength.value_or(reply.body.size() * reply.repeat))
                    + "\r\n";
        for (const auto &[name, value] : reply.headers)
            head += name + ": " + value + "\r\n";
        // In these cases the client cannot find the end of the body by counting bytes, or will not
        // get all of them, so closing the connection has to end the answer.
        const bool closeAfter = reply.omitContentLength || endless
                                || reply.dropAfterBytes.has_value();
        if (closeAfter)
            head += "Connection: close\r\n";
        head += "\r\n";

        // A drop limit wins over a hold limit, and neither exceeds the body. For a 100-byte body
        // with a drop after 40, the head still says 100 but 40 bytes go out. With repeat above 1
        // the limit applies to each repetition.
        const std::size_t bodyBytes = std::min(
            reply.body.size(),
            reply.dropAfterBytes.value_or(reply.holdAfterBytes.value_or(reply.body.size())));
        if (!sendAll(fd, head.data(), head.size()))
            break;
        bool sent = true;
        // A HEAD request gets the same headers but no body. The stop flag is tested between
        // repetitions so that an endless reply can end.
        for (std::size_t i = 0;
             sent && request->method != "HEAD" && !m_stopping && (endless || i < reply.repeat); ++i)
            sent = sendAll(fd, reply.body.data(), bodyBytes);
        if (!sent || closeAfter)
            break;
        if (reply.holdAfterBytes) {
            waitForClose(fd, m_stopping);
            break;
        }
    }
    ::shutdown(fd, SHUT_RDWR);
    // Removing and closing under the same lock keeps the destructor from shutting down a
    // descriptor number that the system has already given to something else.
    std::lock_guard lock(m_mutex);
    std::erase(m_openFds, fd);
    ::close(fd);
}

} // namespace orvanta::testing

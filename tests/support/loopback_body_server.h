/*
 * Serves one generated body over loopback sockets, for measuring downloads without a network. An
 * acceptor thread hands each connection to a worker, which reads up to the end of the request
 * head, sends fixed headers and then streams the pattern until the length is reached, sending
 * fails or the server stops. The request itself is not parsed, so path, method and range make no
 * difference. Each connection carries one answer and is then closed.
 */
#pragma once

// A minimal HTTP/1.1 server on 127.0.0.1 for the offline benchmarks and checks: every GET is
// answered with status 200, a Content-Length and one body, sent from memory as fast as the
// client takes it (or paced, to keep downloads running for a while). One thread per connection.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orvanta::bench {

// The pattern must not be empty when the length is above 0, since the position in it is taken
// modulo its size.
class LoopbackBodyServer
{
public:
    // The body is `pattern` repeated up to `length` bytes. With `pace`, each 64 KiB piece is
    // followed by that pause.
    LoopbackBodyServer(std::string pattern, long long length,
                       std::chrono::microseconds pace = std::chrono::microseconds(0))
        : m_pattern(std::move(pattern))
        , m_length(length)
        , m_pace(pace)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr *>(&address), size) != 0
            || ::listen(m_listen, 16) != 0
            || ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            throw std::runtime_error("cannot listen on the loopback interface");
        // The bind used port 0, so the real port is known only from getsockname(). It is stored
        // before the acceptor starts.
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { acceptLoop(); });
    }

    ~LoopbackBodyServer()
    {
        m_stopping = true;
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        // The acceptor is joined before the mutex is taken because acceptLoop() locks it to add a
        // worker. Holding it while joining the workers is fine, as serve() never locks it.
        m_acceptor.join();
        std::lock_guard lock(m_mutex);
        for (auto &worker : m_workers)
            worker.join();
    }

    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

private:
    void acceptLoop()
    {
        while (!m_stopping) {
            const int fd = ::accept(m_listen, nullptr, nullptr);
            // Shutting down the listening socket makes accept() fail, which is how the loop ends
            // while it is blocked there.
            if (fd < 0)
                return;
            std::lock_guard lock(m_mutex);
            m_workers.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd)
    {
        std::string request;
        char buffer[4096];
        // The end of the head may be split across two reads, so the whole accumulated text is
        // searched, not just the latest chunk.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                ::close(fd);
                return;
            }
            request.append(buffer, std::size_t(got));
        }
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: "
                                 + std::to_string(m_length) + "\r\nConnection: close\r\n\r\n";
        bool ok = sendAll(fd, head.data(), head.size());
        long long sent = 0;
        while (ok && sent < m_length && !m_stopping) {
            const auto offset = std::size_t(sent % (long long)m_pattern.size());
            // A piece ends at the body's end, the pattern's end or 64 KiB, whichever is nearest.
            // With a 100000-byte pattern and a length of 150000, the pieces are 65536, 34464 and,
            // from offset 0 again, 50000.
            const auto piece = std::size_t(std::min<long long>(
                {m_length - sent, (long long)(m_pattern.size() - offset), 64 * 1024}));
            ok = sendAll(fd, m_pattern.data() + offset, piece);
            sent += (long long)piece;
            // The pause follows every piece, including short ones at the pattern's end. A full
            // piece with a pace of 1000 microseconds limits a connection to about 65 MB per
            // second.
            if (m_pace.count() > 0)
                std::this_thread::sleep_for(m_pace);
        }
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
    }

    static bool sendAll(int fd, const char *data, std::size_t size)
    {
        while (size > 0) {
            const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data += n;
            size -= std::size_t(n);
        }
        return true;
    }

    std::string m_pattern;
    long long m_length;
    std::chrono::microseconds m_pace;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<std::thread> m_workers;
};

} // namespace orvanta::bench

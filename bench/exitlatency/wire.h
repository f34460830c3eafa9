#pragma once

// What both of the bench's runs share: its own loopback sockets, blocking and
// with Nagle off, read line by line on threads of their own so that their
// clock readings are not held up by the window's event loop; and the line of
// a fill's length the bare round trip sends.

#include "workstation/protocol/protocol_codec.h"

#include <QByteArray>
#include <QString>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace exitlatency {

using Clock = std::chrono::steady_clock;
namespace protocol = workstation::protocol;

constexpr int kTimeoutMs = 5000;

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "bench_exitlatency: %s\n", what);
    std::_Exit(1);
}

inline double microseconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::micro>(to - from).count();
}

inline void noDelay(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A listening socket on 127.0.0.1 at a free port.
inline int listenOnLoopback(quint16& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        fail("cannot listen on loopback");
    port = ntohs(address.sin_port);
    return fd;
}

// A connection to 127.0.0.1 at `port`.
inline int connectToLoopback(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        fail("cannot connect on loopback");
    noDelay(fd);
    return fd;
}

inline void sendAll(int fd, const char* bytes, qsizetype size) {
    qsizetype sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(fd, bytes + sent, static_cast<size_t>(size - sent), MSG_NOSIGNAL);
        if (n <= 0)
            fail("send failed");
        sent += n;
    }
}

inline QByteArray statusLine(qint32 orderId, const char* status, qint32 filled, float price) {
    return protocol::encode(protocol::OrderStatus{orderId, QString::fromLatin1(status), filled,
                                                  1 - filled, price, std::nullopt});
}

// One blocking connection accepted on a listening socket, read line by line.
class Peer {
public:
    explicit Peer(int listenFd) {
        pollfd p{listenFd, POLLIN, 0};
        if (::poll(&p, 1, kTimeoutMs) != 1)
            fail("nobody connected");
        m_fd = ::accept(listenFd, nullptr, nullptr);
        if (m_fd < 0)
            fail("accept failed");
        noDelay(m_fd);
    }
    ~Peer() { ::close(m_fd); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    void send(const QByteArray& bytes) const { sendAll(m_fd, bytes.constData(), bytes.size()); }

    // The next line; arrivedAt() is then when its last byte was received.
    QByteArray readLine() {
        for (;;) {
            const qsizetype end = m_buffer.indexOf('\n');
            if (end >= 0) {
                QByteArray line = m_buffer.left(end);
                m_buffer.remove(0, end + 1);
                while (m_chunks.front().end <= end)
                    m_chunks.erase(m_chunks.begin());
                m_arrivedAt = m_chunks.front().at;
                for (Chunk& chunk : m_chunks)
                    chunk.end -= end + 1;
                return line;
            }
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, kTimeoutMs) != 1)
                fail("no line within the timeout");
            char chunk[4096];
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                fail("connection closed");
            const Clock::time_point at = Clock::now();
            m_buffer.append(chunk, n);
            m_chunks.push_back({m_buffer.size(), at});
        }
    }
    Clock::time_point arrivedAt() const { return m_arrivedAt; }

    // Sends a line and returns when its echo arrived.
    Clock::time_point roundTrip(const QByteArray& line) {
        send(line);
        readLine();
        return m_arrivedAt;
    }

    // Reads calls until a submitOrder of the given type arrives; returns it.
    protocol::SubmitOrder readOrder(const QString& orderType) {
        for (;;) {
            const auto decoded = protocol::decodeCall(readLine());
            if (!decoded.ok())
                fail("the link sent a line that does not decode");
            if (const auto* order = std::get_if<protocol::SubmitOrder>(&*decoded.message))
                if (order->orderType == orderType)
                    return *order;
        }
    }

private:
    // Where each received chunk ends in the buffer, and when it came.
    struct Chunk {
        qsizetype end = 0;
        Clock::time_point at;
    };

    int m_fd = -1;
    QByteArray m_buffer;
    std::vector<Chunk> m_chunks;
    Clock::time_point m_arrivedAt;
};

} // namespace exitlatency

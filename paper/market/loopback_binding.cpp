/*
 * Opens a loopback socket in two steps, bind and then listenOn, with m_fd marking who owns it:
 * while it is 0 or above, the destructor closes it. Failed steps leave their reason in m_error.
 */
#include "paper/market/loopback_binding.h"

#include <QTcpServer>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace paper {

namespace {
constexpr int kBacklog = 128;
} // namespace

LoopbackBinding::~LoopbackBinding() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool LoopbackBinding::bind(quint16 port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0) {
        m_error = qt_error_string(errno);
        return false;
    }
    // As a listening server does: a port left in TIME_WAIT by the last run is free.
    const int on = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Saved at once, because later calls may change errno.
        const int code = errno;
        m_inUse = code == EADDRINUSE;
        m_error = qt_error_string(code);
        ::close(m_fd);
        // Keeps the destructor from closing the same number again, which may by then belong to
        // something else.
        m_fd = -1;
        return false;
    }
    socklen_t length = sizeof address;
    // Asks for the real port, as the one passed in may be 0.
    if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        m_error = qt_error_string(errno);
        return false;
    }
    m_port = ntohs(address.sin_port);
    return true;
}

bool LoopbackBinding::listenOn(QTcpServer& server) {
    if (m_fd < 0) {
        m_error = QStringLiteral("no port bound");
        return false;
    }
    if (::listen(m_fd, kBacklog) != 0) {
        const int code = errno;
        // With SO_REUSEADDR, Linux can let two sockets bind one port while neither listens, so the
        // clash may surface only here.
        m_inUse = code == EADDRINUSE;
        m_error = qt_error_string(code);
        return false;
    }
    // Qt expects a socket that is already listening, so listen comes first.
    if (!server.setSocketDescriptor(m_fd)) {
        m_error = server.errorString();
        return false;
    }
    m_fd = -1; // the server's now
    return true;
}

} // namespace paper

#pragma once

// A TCP socket bound to 127.0.0.1 that listens only when told, so that what
// must be in place before any client can connect (the token file) is done in
// between, for the port actually bound (port 0 takes a free one). Binding
// first also means a port another workstation holds is found before anything
// of that workstation's (its token file) is touched.

#include <QString>
#include <QtGlobal>

class QTcpServer;

namespace paper {

class LoopbackBinding {
public:
    LoopbackBinding() = default;
    ~LoopbackBinding(); // closes the socket unless a server took it
    LoopbackBinding(const LoopbackBinding&) = delete;
    LoopbackBinding& operator=(const LoopbackBinding&) = delete;

    // False with errorString(); inUse() when another socket holds the port.
    bool bind(quint16 port);
    quint16 port() const { return m_port; }
    bool inUse() const { return m_inUse; }
    QString errorString() const { return m_error; }
    // Listens and hands the socket to the server; false with errorString().
    bool listenOn(QTcpServer& server);

private:
    int m_fd = -1;
    quint16 m_port = 0;
    bool m_inUse = false;
    QString m_error;
};

} // namespace paper

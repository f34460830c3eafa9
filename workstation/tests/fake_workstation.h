#pragma once

// A workstation played by a test: listens on a loopback port of its own,
// records every line each connection sends, and sends whatever the test says,
// valid or not.

#include "workstation/protocol_codec.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>
#include <vector>

class FakeWorkstation {
public:
    FakeWorkstation() {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                accept(socket);
        });
    }

    bool listening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    QByteArray address() const { return "127.0.0.1:" + QByteArray::number(port()); }

    int connectionCount() const { return static_cast<int>(m_connections.size()); }
    // The lines a connection sent so far, each with its "\n".
    QList<QByteArray> lines(int connection = 0) const {
        return valid(connection) ? m_connections[std::size_t(connection)]->lines
                                 : QList<QByteArray>();
    }
    // The client closed this connection.
    bool closed(int connection = 0) const {
        return valid(connection) && m_connections[std::size_t(connection)]->closed;
    }

    void send(const QByteArray& bytes, int connection = 0) {
        if (!valid(connection))
            return;
        QTcpSocket* socket = m_connections[std::size_t(connection)]->socket;
        socket->write(bytes);
        socket->flush();
    }
    void send(const workstation::protocol::Event& event, int connection = 0) {
        send(workstation::protocol::encode(event), connection);
    }
    // Closes after what was sent has gone out.
    void hangUp(int connection = 0) {
        if (valid(connection))
            m_connections[std::size_t(connection)]->socket->disconnectFromHost();
    }
    void stopListening() { m_server.close(); }

private:
    struct Connection {
        QTcpSocket* socket = nullptr;
        workstation::protocol::LineBuffer buffer;
        QList<QByteArray> lines;
        bool closed = false;
    };

    bool valid(int connection) const { return connection >= 0 && connection < connectionCount(); }

    void accept(QTcpSocket* socket) {
        m_connections.push_back(std::make_unique<Connection>());
        Connection* c = m_connections.back().get();
        c->socket = socket;
        const auto read = [c] {
            if (!c->socket->isReadable())
                return;
            c->buffer.append(c->socket->readAll());
            while (auto line = c->buffer.nextLine())
                c->lines.append(*line + "\n");
        };
        QObject::connect(socket, &QTcpSocket::readyRead, socket, read);
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [c, read] {
            read();
            c->closed = true;
        });
        read();
    }

    // Declared first so the sockets (children of the server) go before their records.
    std::vector<std::unique_ptr<Connection>> m_connections;
    QTcpServer m_server;
};

#pragma once

// A loopback relay between the link and a real workstation, so a test can do
// to the network what a restart or a freeze does: cut every connection at
// once, hold back what the link sends (it never arrives), or freeze both
// directions (the workstation silent, sockets open).

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>
#include <vector>

class CuttableRelay {
public:
    explicit CuttableRelay(quint16 targetPort)
        : m_target(targetPort) {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                accept(socket);
        });
    }

    bool listening() const { return m_server.isListening(); }
    QByteArray address() const { return "127.0.0.1:" + QByteArray::number(m_server.serverPort()); }
    int relayed() const { return static_cast<int>(m_pairs.size()); }

    // Every relayed connection ends at once, on both sides.
    void cut() {
        for (const auto& pair : m_pairs) {
            pair->client->abort();
            pair->upstream->abort();
        }
    }
    // What the link sends on the connections relayed now is dropped.
    void holdBack() {
        for (const auto& pair : m_pairs)
            pair->heldBack = true;
    }
    // Nothing passes either way on the connections relayed now.
    void freeze() {
        for (const auto& pair : m_pairs)
            pair->frozen = true;
    }

private:
    struct Pair {
        QTcpSocket* client = nullptr;
        QTcpSocket* upstream = nullptr;
        QByteArray early; // from the link before the workstation's side is open
        bool heldBack = false;
        bool frozen = false;
    };

    void accept(QTcpSocket* client) {
        m_pairs.push_back(std::make_unique<Pair>());
        Pair* p = m_pairs.back().get();
        p->client = client;
        p->upstream = new QTcpSocket(client);
        p->client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        QObject::connect(p->upstream, &QTcpSocket::connected, client, [p] {
            p->upstream->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            p->upstream->write(std::exchange(p->early, {}));
        });
        QObject::connect(client, &QTcpSocket::readyRead, client, [p] {
            const QByteArray bytes = p->client->readAll();
            if (p->heldBack || p->frozen)
                return;
            if (p->upstream->state() == QAbstractSocket::ConnectedState)
                p->upstream->write(bytes);
            else
                p->early += bytes;
        });
        QObject::connect(p->upstream, &QTcpSocket::readyRead, client, [p] {
            const QByteArray bytes = p->upstream->readAll();
            if (!p->frozen)
                p->client->write(bytes);
        });
        QObject::connect(client, &QTcpSocket::disconnected, client,
                         [p] { p->upstream->disconnectFromHost(); });
        QObject::connect(p->upstream, &QTcpSocket::disconnected, client,
                         [p] { p->client->disconnectFromHost(); });
        p->upstream->connectToHost(QHostAddress::LocalHost, m_target);
    }

    // Declared first so the sockets (children of the server) go before their records.
    std::vector<std::unique_ptr<Pair>> m_pairs;
    QTcpServer m_server;
    quint16 m_target;
};

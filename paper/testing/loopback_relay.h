#pragma once

// A loopback relay between a link and a real workstation, so that a test can
// do to the network what a restart or a freeze does: cut every connection at
// once, hold back what the link sends, freeze both directions (the workstation
// silent, sockets open), or make a fill happen while the program is away (let
// an order through, keep the workstation's answers from coming back, then
// cut). The relay can also stop listening and listen again on its port, which
// the link cannot tell from a workstation that went down and came back.
//
// A link reads the token of the port it connects to, which is the relay's;
// given the workstation's token file, the relay points WORKSTATION_TOKEN_FILE
// at it for as long as it lives, so the links it carries go through the door.

#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>
#include <utility>
#include <vector>

namespace workstation::testing {

class LoopbackRelay {
public:
    explicit LoopbackRelay(quint16 targetPort, const QString& tokenFile = QString())
        : m_target(targetPort)
        , m_tokenFile(!tokenFile.isEmpty()) {
        if (m_tokenFile)
            qputenv("WORKSTATION_TOKEN_FILE", QFile::encodeName(tokenFile));
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                accept(socket);
        });
        m_server.listen(QHostAddress::LocalHost, 0);
        m_port = m_server.serverPort();
    }

    ~LoopbackRelay() {
        if (m_tokenFile)
            qunsetenv("WORKSTATION_TOKEN_FILE");
    }
    LoopbackRelay(const LoopbackRelay&) = delete;
    LoopbackRelay& operator=(const LoopbackRelay&) = delete;

    bool listening() const { return m_server.isListening(); }
    quint16 port() const { return m_port; }
    QByteArray address() const { return "127.0.0.1:" + QByteArray::number(m_port); }
    // How many connections it has relayed, ended ones included.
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
    // On the connections relayed now: once bytes from the link holding
    // `marker` have been passed on, nothing the workstation sends reaches the
    // link any more (what it sends is read and dropped).
    void deafenAfter(const QByteArray& marker) {
        for (const auto& pair : m_pairs)
            pair->deafAfter = marker;
    }
    // Stops listening and cuts every connection: connecting is refused, as
    // when the workstation is down.
    void close() {
        m_server.close();
        cut();
    }
    // Listens again on the same port.
    bool listenAgain() { return m_server.listen(QHostAddress::LocalHost, m_port); }

private:
    struct Pair {
        QTcpSocket* client = nullptr;
        QTcpSocket* upstream = nullptr;
        QByteArray early; // from the link before the workstation's side is open
        QByteArray deafAfter;
        QByteArray tail; // the end of what went up, for a marker split across reads
        bool deaf = false;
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
            if (!p->deafAfter.isEmpty() && !p->deaf) {
                const QByteArray seen = p->tail + bytes;
                p->deaf = seen.contains(p->deafAfter);
                p->tail = seen.right(p->deafAfter.size() - 1);
            }
        });
        QObject::connect(p->upstream, &QTcpSocket::readyRead, client, [p] {
            const QByteArray bytes = p->upstream->readAll();
            if (!p->deaf && !p->frozen)
                p->client->write(bytes);
        });
        QObject::connect(client, &QTcpSocket::disconnected, client,
                         [p] { p->upstream->disconnectFromHost(); });
        QObject::connect(p->upstream, &QTcpSocket::disconnected, client,
                         [p] { p->client->disconnectFromHost(); });
        // The workstation is not there (refused): the link must not wait on
        // a connection that leads nowhere.
        QObject::connect(p->upstream, &QTcpSocket::errorOccurred, client, [p] {
            if (p->upstream->state() != QAbstractSocket::ConnectedState)
                p->client->abort();
        });
        p->upstream->connectToHost(QHostAddress::LocalHost, m_target);
    }

    // Declared first so the sockets (children of the server) go before their records.
    std::vector<std::unique_ptr<Pair>> m_pairs;
    QTcpServer m_server;
    quint16 m_target;
    bool m_tokenFile = false; // WORKSTATION_TOKEN_FILE set for its life
    quint16 m_port = 0;
};

} // namespace workstation::testing

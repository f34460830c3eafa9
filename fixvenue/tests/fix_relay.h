#pragma once

// A loopback relay between the venue and its counterparty, so a test can
// kill the venue at a chosen moment: it keeps everything the venue sent, and
// can go deaf once a message has gone up, so the counterparty's answer is
// sent (and counted sent) but never reaches the venue.

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>
#include <vector>

namespace fixvenue::testing {

class FixRelay {
public:
    explicit FixRelay(quint16 targetPort)
        : m_target(targetPort) {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                accept(socket);
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    quint16 port() const { return m_server.serverPort(); }
    // All the venue sent, over every connection.
    const QByteArray& sentUp() const { return m_sentUp; }
    // What the counterparty sent while the relay was deaf.
    const QByteArray& dropped() const { return m_dropped; }
    // On the connections relayed now: once the venue's bytes holding
    // `marker` have gone up, nothing the counterparty sends comes down.
    void deafenAfter(const QByteArray& marker) {
        for (const auto& pair : m_pairs)
            pair->deafAfter = marker;
    }

private:
    struct Pair {
        QTcpSocket* venue = nullptr;
        QTcpSocket* upstream = nullptr;
        QByteArray early;
        QByteArray deafAfter;
        bool deaf = false;
    };

    void accept(QTcpSocket* venue) {
        m_pairs.push_back(std::make_unique<Pair>());
        Pair* p = m_pairs.back().get();
        p->venue = venue;
        p->upstream = new QTcpSocket(venue);
        QObject::connect(p->upstream, &QTcpSocket::connected, venue,
                         [p] { p->upstream->write(std::exchange(p->early, {})); });
        QObject::connect(venue, &QTcpSocket::readyRead, venue, [this, p] {
            const QByteArray bytes = p->venue->readAll();
            m_sentUp += bytes;
            if (p->upstream->state() == QAbstractSocket::ConnectedState)
                p->upstream->write(bytes);
            else
                p->early += bytes;
            if (!p->deafAfter.isEmpty() && m_sentUp.contains(p->deafAfter))
                p->deaf = true;
        });
        QObject::connect(p->upstream, &QTcpSocket::readyRead, venue, [this, p] {
            const QByteArray bytes = p->upstream->readAll();
            if (p->deaf)
                m_dropped += bytes;
            else
                p->venue->write(bytes);
        });
        QObject::connect(venue, &QTcpSocket::disconnected, venue,
                         [p] { p->upstream->disconnectFromHost(); });
        QObject::connect(p->upstream, &QTcpSocket::disconnected, venue,
                         [p] { p->venue->disconnectFromHost(); });
        QObject::connect(p->upstream, &QTcpSocket::errorOccurred, venue, [p] {
            if (p->upstream->state() != QAbstractSocket::ConnectedState)
                p->venue->abort();
        });
        p->upstream->connectToHost(QHostAddress::LocalHost, m_target);
    }

    std::vector<std::unique_ptr<Pair>> m_pairs; // before the server: its sockets go first
    QTcpServer m_server;
    quint16 m_target;
    QByteArray m_sentUp;
    QByteArray m_dropped;
};

} // namespace fixvenue::testing

#pragma once

// A loopback relay between a link and a real workstation, so that a test can
// do to the network what a restart or a freeze does: cut every connection at
// once, hold back what the link sends, freeze both directions (the workstation
// silent, sockets open) and thaw them again, make a fill happen while the
// program is away (let an order through, keep the workstation's answers from
// coming back, then cut), or cut the next connections as soon as the
// workstation has said a given line on each. The relay can also stop
// listening and listen again on its port, which the link cannot tell from a
// workstation that went down and came back.
//
// A link reads the token of the port it connects to, which is the relay's:
// for as long as it lives the relay points WORKSTATION_TOKEN_FILE at the
// workstation's token file (the one for its port, unless given another), so
// the links it carries go through the door.

#include "workstation/protocol/workstation_token.h"

#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>
#include <utility>
#include <vector>

namespace paper::testing {

class LoopbackRelay {
public:
    explicit LoopbackRelay(quint16 targetPort, const QString& tokenFile = QString())
        : m_target(targetPort)
        , m_hadTokenFile(qEnvironmentVariableIsSet(workstation::token::kFileVariable))
        , m_tokenFileBefore(qgetenv(workstation::token::kFileVariable)) {
        qputenv(workstation::token::kFileVariable,
                QFile::encodeName(tokenFile.isEmpty() ? workstation::token::defaultPath(targetPort)
                                                      : tokenFile));
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                accept(socket);
        });
        m_server.listen(QHostAddress::LocalHost, 0);
        m_port = m_server.serverPort();
    }

    ~LoopbackRelay() {
        if (m_hadTokenFile)
            qputenv(workstation::token::kFileVariable, m_tokenFileBefore);
        else
            qunsetenv(workstation::token::kFileVariable);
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
    // Nothing passes either way on the connections relayed now; what is sent
    // meanwhile waits, as in a network that stalls.
    void freeze() {
        for (const auto& pair : m_pairs)
            pair->frozen = true;
    }
    // What waited goes on, in order, and the connections pass again.
    void thaw() {
        for (const auto& pair : m_pairs) {
            if (!pair->frozen)
                continue;
            pair->frozen = false;
            passUp(*pair, std::exchange(pair->frozenUp, {}));
            pair->client->write(std::exchange(pair->frozenDown, {}));
        }
    }
    // On the connections relayed now: once bytes from the link holding
    // `marker` have been passed on, nothing the workstation sends reaches the
    // link any more (what it sends is read and dropped).
    void deafenAfter(const QByteArray& marker) {
        for (const auto& pair : m_pairs)
            pair->deafAfter = marker;
    }
    // What the workstation sent that deafenAfter kept from the link, all
    // connections' in turn.
    QByteArray withheld() const {
        QByteArray bytes;
        for (const auto& pair : m_pairs)
            bytes += pair->withheld;
        return bytes;
    }
    // Whether a connection has passed on the marker deafenAfter named.
    bool deafened() const {
        for (const auto& pair : m_pairs) {
            if (pair->deaf)
                return true;
        }
        return false;
    }
    // The next `connections` connections end, on both sides, as soon as the
    // link has been passed the workstation's line holding `marker` (and
    // nothing after it), as when a link fails again and again before its
    // catch-up is done.
    void cutAfterLine(const QByteArray& marker, int connections) {
        m_cutMarker = marker;
        m_cutsLeft = connections;
    }
    // How many connections cutAfterLine has cut.
    int cutAfterLineCount() const { return m_cutsDone; }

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
        QByteArray tail;       // the end of what went up, for a marker split across reads
        QByteArray withheld;   // from the workstation once deaf
        QByteArray frozenUp;   // from the link while frozen
        QByteArray frozenDown; // from the workstation while frozen
        QByteArray cutMarker;  // cut once the workstation's line holding it has passed
        QByteArray seenDown;   // from the workstation, while looking for cutMarker
        bool deaf = false;
        bool heldBack = false;
        bool frozen = false;
    };

    void accept(QTcpSocket* client) {
        m_pairs.push_back(std::make_unique<Pair>());
        Pair* p = m_pairs.back().get();
        p->client = client;
        p->upstream = new QTcpSocket(client);
        if (m_cutsLeft > 0) {
            --m_cutsLeft;
            p->cutMarker = m_cutMarker;
        }
        p->client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        QObject::connect(p->upstream, &QTcpSocket::connected, client, [p] {
            p->upstream->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            p->upstream->write(std::exchange(p->early, {}));
        });
        QObject::connect(client, &QTcpSocket::readyRead, client, [p] {
            const QByteArray bytes = p->client->readAll();
            if (p->heldBack)
                return;
            if (p->frozen) {
                p->frozenUp += bytes;
                return;
            }
            passUp(*p, bytes);
        });
        QObject::connect(p->upstream, &QTcpSocket::readyRead, client, [this, p] {
            const QByteArray bytes = p->upstream->readAll();
            if (p->deaf) {
                p->withheld += bytes;
                return;
            }
            if (p->frozen) {
                p->frozenDown += bytes;
                return;
            }
            if (p->cutMarker.isEmpty()) {
                p->client->write(bytes);
                return;
            }
            p->seenDown += bytes;
            const qsizetype at = p->seenDown.indexOf(p->cutMarker);
            const qsizetype end = at < 0 ? -1 : p->seenDown.indexOf('\n', at);
            if (end < 0)
                return; // the line is not complete yet: nothing after it may pass
            p->client->write(p->seenDown.left(end + 1));
            p->client->flush();
            p->cutMarker.clear();
            p->seenDown.clear();
            ++m_cutsDone;
            p->upstream->abort();
            p->client->disconnectFromHost();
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

    static void passUp(Pair& p, const QByteArray& bytes) {
        if (bytes.isEmpty())
            return;
        if (p.upstream->state() == QAbstractSocket::ConnectedState)
            p.upstream->write(bytes);
        else
            p.early += bytes;
        if (!p.deafAfter.isEmpty() && !p.deaf) {
            const QByteArray seen = p.tail + bytes;
            p.deaf = seen.contains(p.deafAfter);
            p.tail = seen.right(p.deafAfter.size() - 1);
        }
    }

    // Declared first so the sockets (children of the server) go before their records.
    std::vector<std::unique_ptr<Pair>> m_pairs;
    QTcpServer m_server;
    quint16 m_target;
    bool m_hadTokenFile = false; // WORKSTATION_TOKEN_FILE before it set it
    QByteArray m_tokenFileBefore;
    quint16 m_port = 0;
    QByteArray m_cutMarker;
    int m_cutsLeft = 0;
    int m_cutsDone = 0;
};

} // namespace paper::testing

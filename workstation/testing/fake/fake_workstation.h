#pragma once

// A workstation played by a test: listens on a loopback port of its own,
// records every line each connection sends, and sends whatever the test says,
// valid or not. It can also answer openConnection by itself, as a workstation
// that speaks only protocol 1 or as one that speaks protocol 2 (sessions it
// remembers, a scripted catch-up, heartbeats), freeze (silent, sockets open),
// stop accepting, and restart on the same port. It answers the link's own
// heartbeats when told to (heartbeatEcho), at once, late, or not until released.

#include "workstation/protocol/protocol_codec.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace workstation::testing {

class FakeWorkstation {
public:
    enum class Answers {
        None,          // the test sends everything itself
        Protocol1Only, // protocol 2 gets error 100 and a close
        Protocol2,     // connected (resumed when it knows the session), the catch-up, caughtUp
    };

    FakeWorkstation() {
        listen(0);
        QObject::connect(&m_heartbeat, &QTimer::timeout, &m_server, [this] {
            if (m_frozen)
                return;
            for (const auto& c : m_connections) {
                if (c->protocol == 2 && !c->closed)
                    write(*c, workstation::protocol::encode(workstation::protocol::Event(
                                  workstation::protocol::Heartbeat{})));
            }
        });
    }

    bool listening() const { return m_server.isListening(); }
    quint16 port() const { return m_port; }
    QByteArray address() const { return "127.0.0.1:" + QByteArray::number(port()); }

    int connectionCount() const { return static_cast<int>(m_connections.size()); }
    int last() const { return connectionCount() - 1; }
    // The lines a connection sent so far, each with its "\n".
    QList<QByteArray> lines(int connection = 0) const {
        return valid(connection) ? m_connections[std::size_t(connection)]->lines
                                 : QList<QByteArray>();
    }
    // The calls a connection sent so far, decoded; a line that does not decode is left out.
    QList<workstation::protocol::Call> calls(int connection = 0) const {
        QList<workstation::protocol::Call> calls;
        for (const QByteArray& line : lines(connection)) {
            auto decoded = workstation::protocol::decodeCall(line);
            if (decoded.ok())
                calls.append(*decoded.message);
        }
        return calls;
    }
    // The closed connection (either side).
    bool closed(int connection = 0) const {
        return valid(connection) && m_connections[std::size_t(connection)]->closed;
    }

    void send(const QByteArray& bytes, int connection = 0) {
        if (valid(connection))
            write(*m_connections[std::size_t(connection)], bytes);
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
    // Listens again on the port it had (a workstation started again).
    bool listenAgain() { return listen(m_port); }
    // New connections wait in the system's backlog, unanswered.
    void pauseAccepting() { m_server.pauseAccepting(); }
    void resumeAccepting() { m_server.resumeAccepting(); }
    // Killed: every connection cut, nothing listening.
    void kill() {
        m_server.close();
        for (const auto& c : m_connections) {
            if (!c->closed)
                c->socket->abort();
            c->closed = true;
        }
    }

    // ---- answering by itself ----
    void setAnswers(Answers answers) { m_answers = answers; }
    // The catch-up the next protocol 2 connection gets, in this order.
    void setCatchUp(QList<workstation::protocol::OrderStatus> statuses) {
        m_catchUp = std::move(statuses);
    }
    void setNextValidId(qint32 id) { m_nextValidId = id; }
    // A workstation started again without its account: it knows no session.
    void forgetSessions() { m_sessions.clear(); }
    // Heartbeats on every protocol 2 connection, as long as it is not frozen.
    void setHeartbeatMs(int ms) {
        if (ms > 0)
            m_heartbeat.start(ms);
        else
            m_heartbeat.stop();
    }
    // Frozen: sends nothing, answers nothing (a stopped process); lines the
    // link writes meanwhile are still recorded.
    void freeze(bool frozen) {
        m_frozen = frozen;
        if (!frozen)
            releaseEchoes();
    }

    // What the next protocol 2 connected lists, and its late limit.
    void setFeatures(QStringList features) { m_features = std::move(features); }
    void setLateMs(std::optional<qint64> lateMs) { m_lateMs = lateMs; }
    // The venue its protocol 2 connected names ("paper", "live"); none by default.
    void setVenue(std::optional<QString> venue, std::optional<QString> name = std::nullopt) {
        m_venue = std::move(venue);
        m_venueName = std::move(name);
    }
    // The mark each caughtUp carries from now on (none when empty).
    void setMark(std::optional<qint64> mark) { m_mark = mark; }
    // Answers {"call":"heartbeat"} with its seq: at once, after delayMs, or,
    // while held back or frozen, when released (in order, as a stopped
    // process answers once it runs again).
    void setEchoes(bool echoes) { m_echoes = echoes; }
    void setEchoDelayMs(int ms) { m_echoDelayMs = ms; }
    void holdBackEchoes(bool held) {
        m_echoesHeld = held;
        if (!held)
            releaseEchoes();
    }
    // While held back: answers the oldest `count` held heartbeats now.
    void releaseOldestEchoes(int count) {
        while (count-- > 0 && !m_heldEchoes.isEmpty()) {
            const auto [c, answer] = m_heldEchoes.takeFirst();
            write(*c, answer);
        }
    }
    int heldEchoes() const { return static_cast<int>(m_heldEchoes.size()); }
    int heartbeatsReceived(int connection = 0) const {
        return valid(connection) ? m_connections[std::size_t(connection)]->heartbeats : 0;
    }
    // The session the last protocol 2 openConnection named.
    QString lastSession() const { return m_lastSession; }

private:
    struct Connection {
        QTcpSocket* socket = nullptr;
        workstation::protocol::LineBuffer buffer;
        QList<QByteArray> lines;
        bool closed = false;
        int protocol = 0;
        int heartbeats = 0;
    };

    void echo(Connection& c, qint32 seq) {
        namespace protocol = workstation::protocol;
        ++c.heartbeats;
        if (!m_echoes)
            return;
        const QByteArray answer = protocol::encode(protocol::Event(protocol::Heartbeat{seq}));
        if (m_frozen || m_echoesHeld) {
            m_heldEchoes.append({&c, answer});
        } else if (m_echoDelayMs > 0) {
            QTimer::singleShot(m_echoDelayMs, &m_server, [this, &c, answer] {
                if (!m_frozen)
                    write(c, answer);
            });
        } else {
            write(c, answer);
        }
    }
    void releaseEchoes() {
        if (m_frozen || m_echoesHeld)
            return;
        for (const auto& [c, answer] : std::exchange(m_heldEchoes, {}))
            write(*c, answer);
    }

    bool valid(int connection) const { return connection >= 0 && connection < connectionCount(); }

    bool listen(quint16 port) {
        if (!m_server.listen(QHostAddress::LocalHost, port))
            return false;
        m_port = m_server.serverPort();
        if (!m_listenedBefore) {
            m_listenedBefore = true;
            QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
                while (QTcpSocket* socket = m_server.nextPendingConnection())
                    accept(socket);
            });
        }
        return true;
    }

    void write(Connection& c, const QByteArray& bytes) {
        if (c.closed)
            return;
        c.socket->write(bytes);
        c.socket->flush();
    }

    void accept(QTcpSocket* socket) {
        m_connections.push_back(std::make_unique<Connection>());
        Connection* c = m_connections.back().get();
        c->socket = socket;
        const auto read = [this, c] {
            if (!c->socket->isReadable())
                return;
            c->buffer.append(c->socket->readAll());
            while (auto line = c->buffer.nextLine()) {
                c->lines.append(*line + "\n");
                if (c->lines.size() == 1) {
                    answerOpening(*c, *line);
                    continue;
                }
                const auto decoded = workstation::protocol::decodeCall(*line);
                if (!decoded.ok())
                    continue;
                if (const auto* ping = std::get_if<workstation::protocol::Ping>(&*decoded.message))
                    echo(*c, ping->seq);
            }
        };
        QObject::connect(socket, &QTcpSocket::readyRead, socket, read);
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [c, read] {
            read();
            c->closed = true;
        });
        read();
    }

    void answerOpening(Connection& c, const QByteArray& line) {
        namespace protocol = workstation::protocol;
        const auto decoded = protocol::decodeCall(line);
        const auto* open =
            decoded.ok() ? std::get_if<protocol::OpenConnection>(&*decoded.message) : nullptr;
        if (!open)
            return;
        if (m_answers == Answers::None) {
            // The test answers; the heartbeats go to what was asked for.
            c.protocol = open->protocol;
            return;
        }
        if (m_frozen)
            return;
        if (open->protocol != 1 && (m_answers == Answers::Protocol1Only || open->protocol != 2)) {
            write(c, protocol::encode(protocol::Event(
                         protocol::Error{-1, 100, QStringLiteral("protocol 1 only here")})));
            c.socket->disconnectFromHost();
            return;
        }
        c.protocol = open->protocol;
        QByteArray answer;
        if (open->protocol == 1) {
            answer += protocol::encode(protocol::Event(protocol::Connected{1, "fake", {}}));
            answer += protocol::encode(protocol::Event(protocol::NextValidId{m_nextValidId}));
        } else {
            const QString session = open->session.value_or(QString());
            m_lastSession = session;
            const bool resumed = m_sessions.contains(session);
            m_sessions.insert(session);
            protocol::Connected connected{2, "fake", resumed};
            if (!m_features.isEmpty())
                connected.features = m_features;
            connected.lateMs = m_lateMs;
            connected.venue = m_venue;
            connected.venueName = m_venueName;
            answer += protocol::encode(protocol::Event(connected));
            answer += protocol::encode(protocol::Event(protocol::NextValidId{m_nextValidId}));
            if (resumed) {
                for (const protocol::OrderStatus& status : std::as_const(m_catchUp))
                    answer += protocol::encode(protocol::Event(status));
            }
            answer += protocol::encode(protocol::Event(protocol::CaughtUp{m_mark}));
        }
        write(c, answer);
    }

    // Declared first so the sockets (children of the server) go before their records.
    std::vector<std::unique_ptr<Connection>> m_connections;
    QTcpServer m_server;
    QTimer m_heartbeat;
    quint16 m_port = 0;
    bool m_listenedBefore = false;
    Answers m_answers = Answers::None;
    QList<workstation::protocol::OrderStatus> m_catchUp;
    qint32 m_nextValidId = 1;
    QSet<QString> m_sessions;
    QString m_lastSession;
    bool m_frozen = false;
    QStringList m_features;
    std::optional<QString> m_venue;
    std::optional<QString> m_venueName;
    std::optional<qint64> m_lateMs;
    std::optional<qint64> m_mark;
    bool m_echoes = false;
    int m_echoDelayMs = 0;
    bool m_echoesHeld = false;
    QList<std::pair<Connection*, QByteArray>> m_heldEchoes;
};

} // namespace workstation::testing

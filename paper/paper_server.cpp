/*
 * Puts the paper market on a loopback TCP port. Incoming bytes are cut into lines, decoded into
 * calls and passed to m_market; deliver() turns what it returns into blotter lines and one write
 * per client, and market steps take the same way out. A connection has no client until its
 * openConnection is accepted, and m_byClient holds only opened ones. While the server lives, every
 * ending goes through detach(), which sets closing at once but queues the erase: code further up
 * the call stack can still use the Connection, but must test closing before going on.
 */
#include "paper/paper_server.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <variant>

namespace workstation {

namespace {

// Bytes read from a socket at a time: a line is at most 64 KiB, so this keeps
// a flooding client's unread input in the kernel, not in our memory.
constexpr qint64 kReadBufferBytes = 256 * 1024;
// How long a connection closed with an error may take to take that error.
constexpr int kCloseGraceMs = 5000;

} // namespace

PaperServer::PaperServer(const Options& options, QObject* parent)
    : QObject(parent)
    , m_options(options)
    , m_market(options.seed)
    , m_server(new QTcpServer(this)) {
    connect(m_server, &QTcpServer::newConnection, this, &PaperServer::accept);
    connect(&m_timer, &QTimer::timeout, this, [this] { step(); });
}

// abort() can emit disconnected at once, so each socket's links to this object are cut first.
// Otherwise detach() would run in the middle of destruction, emitting blotter lines and queueing
// erases.
PaperServer::~PaperServer() {
    m_timer.stop();
    for (auto& [serial, connection] : m_connections) {
        if (connection->socket) {
            QObject::disconnect(connection->socket, nullptr, this, nullptr);
            connection->socket->abort();
        }
    }
}

bool PaperServer::listen() {
    // Loopback only: the workstation takes orders from this machine alone.
    if (!m_server->listen(QHostAddress::LocalHost, m_options.port)) {
        // The timer has not been started at this point, so a server that failed to listen does not
        // step by itself.
        m_portInUse = m_server->serverError() == QAbstractSocket::AddressInUseError;
        m_error = m_server->errorString();
        return false;
    }
    // With tickMs at 0 or below the timer stays off and the market moves only when step() is
    // called.
    if (m_options.tickMs > 0)
        m_timer.start(m_options.tickMs);
    return true;
}

quint16 PaperServer::port() const {
    return m_server->serverPort();
}

int PaperServer::connectionCount() const {
    int open = 0;
    // A closing connection stays in the map until its queued erase runs, so the map's size would
    // count too many: three entries, one of them closing, give 2.
    for (const auto& [serial, connection] : m_connections)
        open += connection->closing ? 0 : 1;
    return open;
}

int PaperServer::step() {
    return deliver(m_market.step());
}

int PaperServer::step(const std::vector<InstrumentMove>& moves) {
    return deliver(m_market.step(moves));
}

// ---- Connections ----

void PaperServer::accept() {
    // One newConnection signal may stand for several waiting sockets, so the queue is emptied.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        auto owned = std::make_unique<Connection>();
        Connection* connection = owned.get();
        connection->serial = m_nextSerial++;
        connection->socket = socket;
        connection->peer =
            QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort());
        socket->setReadBufferSize(kReadBufferBytes);
        // Events are small lines; a fill must not wait behind the delayed
        // acknowledgement of the tick before it.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // Counted before the newcomer joins the map: with a maximum of 64, it is refused when 64
        // are open and let in when 63 are.
        const bool full = connectionCount() >= m_options.maxConnections;
        m_connections.emplace(connection->serial, std::move(owned));
        // The receiver is the socket itself, so this link survives detach(), which cuts only those
        // to the server. A socket that finishes closing later is still deleted.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        if (full) {
            // The error has to be written before closeAfterWrite(), as write() ignores a closing
            // connection. readyRead is not connected yet, so nothing a refused peer sends is
            // handled.
            sendEvent(connection, protocol::Error{-1, paper::kLimitReached,
                                                  QStringLiteral("limit of %1 connections reached")
                                                      .arg(m_options.maxConnections)});
            closeAfterWrite(connection,
                            QStringLiteral("refused a connection from %1: %2 connections open")
                                .arg(connection->peer)
                                .arg(m_options.maxConnections));
            continue;
        }
        connect(socket, &QTcpSocket::readyRead, this, [this, connection] { readFrom(connection); });
        connect(socket, &QTcpSocket::disconnected, this, [this, connection] {
            detach(connection, connection->client != 0
                                   ? QString()
                                   : QStringLiteral("connection from %1 closed before opening")
                                         .arg(connection->peer));
        });
        // Bytes that came with the connection itself.
        if (socket->bytesAvailable() > 0)
            readFrom(connection);
    }
}

void PaperServer::readFrom(Connection* connection) {
    if (connection->closing)
        return;
    connection->lines.append(connection->socket->readAll());
    // Handling a line can close the connection, through a wrong protocol or too much unread
    // output; the lines left over are then not handled.
    while (!connection->closing) {
        const auto line = connection->lines.nextLine();
        if (!line)
            break;
        handleLine(connection, *line);
    }
    if (!connection->closing && connection->lines.overflowed()) {
        sendEvent(
            connection,
            protocol::Error{-1, paper::kLineTooLong,
                            QStringLiteral("line longer than %1 bytes: closing the connection")
                                .arg(protocol::kMaxLineBytes)});
        closeAfterWrite(connection, QStringLiteral("closed the connection from %1: a line over %2 "
                                                   "bytes")
                                        .arg(connection->peer)
                                        .arg(protocol::kMaxLineBytes));
    }
}

void PaperServer::handleLine(Connection* connection, const QByteArray& line) {
    const auto decoded = protocol::decodeCall(line);
    if (!decoded.ok()) {
        sendEvent(connection, protocol::Error{-1, paper::kBadLine, decoded.error});
        return;
    }
    const protocol::Call& call = *decoded.message;
    const auto* opening = std::get_if<protocol::OpenConnection>(&call);
    // The market numbers clients from 1, so 0 marks a connection that has not opened.
    if (connection->client == 0) {
        if (opening)
            open(connection, *opening);
        else
            sendEvent(connection,
                      protocol::Error{-1, paper::kNotOpen,
                                      QStringLiteral("%1 before openConnection: the first call "
                                                     "must be openConnection")
                                          .arg(protocol::nameOf(call))});
        return;
    }
    if (opening) {
        sendEvent(connection, protocol::Error{-1, paper::kAlreadyOpen,
                                              QStringLiteral("the connection is already open")});
        return;
    }
    deliver(m_market.handle(connection->client, call));
}

void PaperServer::open(Connection* connection, const protocol::OpenConnection& call) {
    // Tested before connectClient(), so a refused peer never becomes a market client and detach()
    // has none to end.
    if (call.protocol != protocol::kProtocolVersion) {
        sendEvent(connection,
                  protocol::Error{-1, paper::kWrongProtocol,
                                  QStringLiteral("protocol %1 is not spoken here: this workstation "
                                                 "speaks protocol %2")
                                      .arg(call.protocol)
                                      .arg(protocol::kProtocolVersion)});
        closeAfterWrite(connection,
                        QStringLiteral("closed the connection from %1: protocol %2 not spoken")
                            .arg(connection->peer)
                            .arg(call.protocol));
        return;
    }
    connection->client = m_market.connectClient();
    m_byClient.insert(connection->client, connection);
    QString host = call.host;
    // Control characters become "?", so a line break sent inside the host cannot split the blotter
    // line.
    for (QChar& c : host) {
        if (c.category() == QChar::Other_Control)
            c = u'?';
    }
    blot({QStringLiteral("client %1 openConnection from %2 (host \"%3\", port %4)")
              .arg(connection->client)
              .arg(connection->peer, host)
              .arg(call.port)});
    sendEvent(connection, protocol::Connected{protocol::kProtocolVersion, kServerName, {}});
    sendEvent(connection, protocol::NextValidId{paper::kFirstValidOrderId});
}

void PaperServer::closeAfterWrite(Connection* connection, const QString& why) {
    QTcpSocket* socket = connection->socket;
    // The server's links are cut before the socket closes, so its disconnected signal does not
    // come back into detach().
    detach(connection, why);
    // Whatever the peer does, the socket goes within the grace period.
    QTimer::singleShot(kCloseGraceMs, socket, [socket] { socket->abort(); });
    // Unlike abort(), this lets bytes already written go out first, so the peer can still receive
    // the error. The timer above has the socket as its context and lapses if the socket is deleted
    // sooner.
    socket->disconnectFromHost();
}

void PaperServer::drop(Connection* connection, const QString& why) {
    QTcpSocket* socket = connection->socket;
    detach(connection, why);
    // Discards the unsent bytes: a peer that does not read them would only hold them in memory.
    socket->abort();
}

// Ends the connection's part in the server and the market; the Connection
// itself goes once the call that got here has returned (it may be reading
// from it), the socket once it is closed.
void PaperServer::detach(Connection* connection, const QString& why) {
    if (connection->closing)
        return;
    // Set before anything else, so a nested call returns at the top and the market client is ended
    // only once.
    connection->closing = true;
    QObject::disconnect(connection->socket, nullptr, this, nullptr);
    if (!why.isEmpty())
        blot({why});
    if (connection->client != 0) {
        m_byClient.remove(connection->client);
        // Only the blotter part is used, since the client has just left m_byClient and could
        // receive no events.
        blot(m_market.disconnectClient(connection->client).blotter);
    }
    // Captures the serial, not the pointer, so the queued call never touches a Connection that is
    // gone.
    QMetaObject::invokeMethod(
        this, [this, serial = connection->serial] { m_connections.erase(serial); },
        Qt::QueuedConnection);
}

// ---- Output ----

int PaperServer::deliver(MarketOutput&& output) {
    blot(output.blotter);
    // One write per client: a step's events for a client go out together.
    // Few clients take part in one output, so a short list beats a hash.
    std::vector<std::pair<ClientId, QByteArray>> batches;
    int lines = 0;
    for (const Delivery& delivery : output.events) {
        auto batch = std::find_if(batches.begin(), batches.end(),
                                  [&](const auto& b) { return b.first == delivery.client; });
        if (batch == batches.end()) {
            if (!m_byClient.contains(delivery.client))
                continue; // gone: its reports go nowhere
            batch = batches.emplace(batches.end(), delivery.client, QByteArray());
            batch->second.reserve(4096);
        }
        batch->second += protocol::encode(delivery.event);
        // Counts events encoded for clients connected at this point, even if a client is dropped
        // before its batch is written.
        ++lines;
    }
    for (const auto& [client, bytes] : batches) {
        // Looked up again: an earlier write may have dropped a client.
        if (Connection* connection = m_byClient.value(client, nullptr))
            write(connection, bytes);
    }
    return lines;
}

void PaperServer::sendEvent(Connection* connection, const protocol::Event& event) {
    write(connection, protocol::encode(event));
}

void PaperServer::write(Connection* connection, const QByteArray& bytes) {
    if (connection->closing)
        return;
    connection->socket->write(bytes);
    // Tested after the write, so the backlog may pass the limit by one batch before the client is
    // dropped; exactly maxPendingBytes is still allowed. Callers must expect the connection to be
    // closing when this returns.
    if (connection->socket->bytesToWrite() > m_options.maxPendingBytes)
        drop(connection,
             QStringLiteral("dropped client %1 (%2): more than %3 bytes of events waiting unread")
                 .arg(connection->client)
                 .arg(connection->peer)
                 .arg(m_options.maxPendingBytes));
}

void PaperServer::blot(const QStringList& lines) {
    for (const QString& line : lines)
        Q_EMIT blotterLine(line);
}

} // namespace workstation

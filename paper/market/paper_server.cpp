#include "paper/market/paper_server.h"

#include "paper/core/client_text.h"
#include "paper/market/loopback_binding.h"
#include "workstation/protocol/workstation_token.h"

#include <QDateTime>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

namespace protocol = workstation::protocol;
namespace token = workstation::token;

namespace paper {

namespace {

// Bytes Qt keeps read from a socket: a line is at most 64 KiB, so this keeps
// a flooding client's unread input in the kernel, not in our memory.
constexpr qint64 kReadBufferBytes = 256 * 1024;
// How long a connection closed with an error may take to take that error.
constexpr int kCloseGraceMs = 5000;
// What a takeover reads of the older connection at most: a client writing
// on and on while it is taken over cannot hold the newer one up.
constexpr qint64 kTakeoverReadBytes = 4 * 1024 * 1024;
// One round of turns yields to the event loop after this long, so the
// market step and quiet connections wait at most about that for a flood.
constexpr qint64 kTurnSliceNs = 2 * 1000 * 1000;
// An outbox that grew past this for one output gives its memory back.
constexpr qsizetype kOutboxKeepBytes = 256 * 1024;

constexpr qsizetype kMinSessionLength = 16;
constexpr qsizetype kMaxSessionLength = 64;

// A session, and a program run, are 16 to 64 of A-Z a-z 0-9 - _.
bool validSession(const QString& session) {
    if (session.size() < kMinSessionLength || session.size() > kMaxSessionLength)
        return false;
    return std::all_of(session.begin(), session.end(), [](QChar c) {
        return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
               c == u'-' || c == u'_';
    });
}

// An openConnection whose protocol is there but not an integer: the codec
// refuses the line as a whole, but the answer to it is error 100. Told by
// the codec's own reading: the line is decoded once.
bool protocolNotAnInteger(const protocol::Decoded<protocol::Call>& decoded) {
    return decoded.name == u"openConnection" &&
           decoded.wrongFields.contains(QLatin1String("protocol"));
}

// What this workstation offers a protocol 2 connection, named in `connected`.
QStringList offeredFeatures(bool token) {
    QStringList features;
    if (token)
        features << QString::fromLatin1(protocol::feature::kToken);
    return features + QStringList{QString::fromLatin1(protocol::feature::kClosingOrders),
                                  QString::fromLatin1(protocol::feature::kAttachedExits),
                                  QString::fromLatin1(protocol::feature::kPositions),
                                  QString::fromLatin1(protocol::feature::kHeartbeatEcho)};
}

bool isFeatureCall(const protocol::Call& call) {
    return std::holds_alternative<protocol::Ping>(call) ||
           std::holds_alternative<protocol::ReqPositions>(call);
}

} // namespace

PaperServer::PaperServer(const Options& options, QObject* parent)
    : QObject(parent)
    , m_options(options)
    , m_catalog(std::make_unique<paper::ContractCatalog>(
          options.today ? options.today : [] { return QDate::currentDate(); }))
    // Made with the account it journals to: without one, the market keeps
    // one in memory, on the same clock.
    , m_market(
          options.account, [this] { return now(); }, options.seed, options.limits)
    , m_server(new QTcpServer(this)) {
    if (m_options.checkContracts)
        m_market.setCatalog(m_catalog.get());
    m_market.setPositionCatalog(m_catalog.get());
    if (m_options.venue)
        m_market.setVenue(m_options.venue);
    m_market.setVenueOutput([this](MarketOutput&& output) { deliver(std::move(output)); });
    setUpBehaviour();
    m_uptime.start();
    connect(m_server, &QTcpServer::newConnection, this, &PaperServer::accept);
    connect(&m_timer, &QTimer::timeout, this, [this] { step(); });
    // Often enough that each limit is kept to within a fifth of itself.
    const int shortest =
        std::min({m_options.heartbeatMs, m_options.openTimeoutMs, m_options.partialLineMs});
    m_sweepTimer.setInterval(std::clamp(shortest / 5, 1, 1000));
    connect(&m_sweepTimer, &QTimer::timeout, this, &PaperServer::sweep);
    m_pricesTimer.setInterval(std::max(1, m_options.lastPricesMs));
    connect(&m_pricesTimer, &QTimer::timeout, this, &PaperServer::saveLastPrices);
    m_turnTimer.setSingleShot(true);
    m_turnTimer.setInterval(0);
    connect(&m_turnTimer, &QTimer::timeout, this, &PaperServer::takeTurns);
    m_catchUpTimer.setSingleShot(true);
    m_catchUpTimer.setInterval(0);
    connect(&m_catchUpTimer, &QTimer::timeout, this, &PaperServer::continueCatchUps);
}

PaperServer::~PaperServer() {
    if (!m_tokenPath.isEmpty())
        token::removeFile(m_tokenPath, *m_options.token);
    if (m_pricesTimer.isActive())
        saveLastPrices();
    m_timer.stop();
    m_sweepTimer.stop();
    m_turnTimer.stop();
    m_catchUpTimer.stop();
    for (auto& [serial, connection] : m_connections) {
        if (connection->socket) {
            QObject::disconnect(connection->socket, nullptr, this, nullptr);
            connection->socket->abort();
        }
    }
}

bool PaperServer::listen() {
    if (m_options.token && !token::isToken(*m_options.token)) {
        m_error = QStringLiteral("the token must be %1 to %2 characters from A-Z a-z 0-9")
                      .arg(token::kMinLength)
                      .arg(token::kMaxLength);
        return false;
    }
    // Loopback only: the workstation takes orders from this machine alone.
    paper::LoopbackBinding binding;
    if (!binding.bind(m_options.port)) {
        m_portInUse = binding.inUse();
        m_error = binding.errorString();
        return false;
    }
    // The token is in its file before anyone can connect, so a program that
    // reaches the port always finds it.
    if (m_options.token) {
        const QString path = m_options.tokenFile.isEmpty() ? token::defaultPath(binding.port())
                                                           : m_options.tokenFile;
        if (const QString error = token::writeFile(path, *m_options.token); !error.isEmpty()) {
            m_tokenUnwritten = true;
            m_error = error;
            return false;
        }
        m_tokenPath = path;
    }
    if (!binding.listenOn(*m_server)) {
        m_portInUse = binding.inUse();
        m_error = binding.errorString();
        if (!m_tokenPath.isEmpty())
            token::removeFile(std::exchange(m_tokenPath, QString()), *m_options.token);
        return false;
    }
    if (m_options.account) {
        blot(m_market.restore(*m_options.account));
        QStringList held;
        for (const paper::Position& p : m_market.positions().all()) {
            if (p.net != 0)
                held << QStringLiteral("position %1 %2 %3: %4 at %5, realised %6 points")
                            .arg(p.symbol, p.secType, p.month)
                            .arg(p.net)
                            .arg(p.averagePrice())
                            .arg(p.realisedPoints());
        }
        blot(held);
        m_pricesTimer.start();
    }
    runSteps(!m_paused);
    m_sweepTimer.start();
    return true;
}

void PaperServer::saveLastPrices() {
    if (!m_options.account->saveLastPrices(m_market.lastPrices()))
        blot({QStringLiteral("account: could not record the last prices: %1")
                  .arg(m_options.account->errorString())});
}

quint16 PaperServer::port() const {
    return m_server->serverPort();
}

int PaperServer::connectionCount() const {
    int open = 0;
    for (const auto& [serial, connection] : m_connections)
        open += connection->closing ? 0 : 1;
    return open;
}

int PaperServer::waitingCount() const {
    int waiting = 0;
    for (const auto& [serial, connection] : m_connections)
        waiting += !connection->closing && connection->client == 0 ? 1 : 0;
    return waiting;
}

int PaperServer::step() {
    return deliver(m_market.step());
}

int PaperServer::step(const std::vector<InstrumentMove>& moves) {
    return deliver(m_market.step(moves));
}

qint64 PaperServer::now() const {
    return m_options.clock ? m_options.clock() : QDateTime::currentMSecsSinceEpoch();
}

// ---- Connections ----

void PaperServer::accept() {
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        auto owned = std::make_unique<Connection>();
        Connection* connection = owned.get();
        connection->serial = m_nextSerial++;
        connection->socket = socket;
        connection->peer =
            QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort());
        connection->acceptedAt = uptime();
        connection->lastWriteAt = connection->acceptedAt;
        socket->setReadBufferSize(kReadBufferBytes);
        // Events are small lines; a fill must not wait behind the delayed
        // acknowledgement of the tick before it.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_connections.emplace(connection->serial, std::move(owned));
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, connection] { readFrom(connection); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, connection] {
            // The socket took some: a catch-up waiting on it may go on.
            if (connection->catchUp)
                scheduleCatchUps();
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, connection] {
            // What it sent before it went is handled all the same.
            serve(connection, std::numeric_limits<int>::max());
            detach(connection, connection->client != 0
                                   ? QString()
                                   : QStringLiteral("connection from %1 closed before opening")
                                         .arg(connection->peer));
        });
        makeWaitingRoom(connection);
        // Bytes that came with the connection itself.
        if (socket->bytesAvailable() > 0)
            readFrom(connection);
    }
}

// Sockets that never open cannot keep a program out: the oldest waiting one
// goes, once what it has sent is handled (an openConnection there opens it).
void PaperServer::makeWaitingRoom(const Connection* newcomer) {
    for (;;) {
        Connection* oldest = nullptr;
        int waiting = 0;
        for (const auto& [serial, owned] : m_connections) {
            Connection* c = owned.get();
            if (c == newcomer || c->closing || c->client != 0)
                continue;
            ++waiting;
            if (!oldest || c->serial < oldest->serial)
                oldest = c;
        }
        if (waiting < std::max(1, m_options.waitingPlaces) || !oldest)
            return;
        settleWaiting(oldest);
        if (oldest->closing || oldest->client != 0)
            continue;
        sendEvent(oldest, protocol::Error{-1, terms::error::kOpenTimeout,
                                          QStringLiteral("closed to make room: %1 connections were "
                                                         "waiting to send openConnection")
                                              .arg(waiting)});
        closeAfterWrite(oldest, QStringLiteral("closed the connection from %1: %2 connections "
                                               "waiting to open, it was the oldest")
                                    .arg(oldest->peer)
                                    .arg(waiting));
    }
}

void PaperServer::settleWaiting(Connection* connection) {
    const bool wasDraining = std::exchange(connection->draining, true);
    qint64 read = 0;
    while (!connection->closing && connection->client == 0) {
        if (const auto line = connection->lines.nextLine()) {
            handleLine(connection, *line);
            continue;
        }
        if (connection->lines.overflowed() || read >= kTakeoverReadBytes)
            break;
        QTcpSocket* socket = connection->socket;
        // Bytes the kernel already holds for it count as sent.
        if (!socket || (socket->bytesAvailable() == 0 && !socket->waitForReadyRead(0)))
            break;
        if (connection->closing)
            break;
        read += socket->bytesAvailable();
        if (!pull(connection))
            break;
    }
    connection->draining = wasDraining;
    // Lines read past its openConnection wait for its next turn.
    if (!connection->closing && connection->client != 0 && !connection->queued)
        queueTurn(connection);
}

void PaperServer::readFrom(Connection* connection) {
    if (connection->closing || connection->queued || connection->draining)
        return;
    // Many connections readable at once share one slice; past it they wait
    // their turn like any other.
    if (!sliceLeft() || !serve(connection, m_options.linesPerTurn))
        queueTurn(connection);
}

bool PaperServer::sliceLeft() {
    const qint64 now = m_uptime.nsecsElapsed();
    if (now >= m_sliceEnd + kTurnSliceNs) // quiet since the last slice: a fresh one
        m_sliceEnd = now + kTurnSliceNs;
    return now < m_sliceEnd;
}

bool PaperServer::serve(Connection* connection, int budget) {
    while (!connection->closing) {
        if (budget <= 0)
            return false;
        if (const auto line = connection->lines.nextLine()) {
            handleLine(connection, *line);
            --budget;
            continue;
        }
        if (connection->lines.overflowed()) {
            sendEvent(
                connection,
                protocol::Error{-1, terms::error::kLineTooLong,
                                QStringLiteral("line longer than %1 bytes: closing the connection")
                                    .arg(protocol::kMaxLineBytes)});
            closeAfterWrite(connection,
                            QStringLiteral("closed the connection from %1: a line over %2 bytes")
                                .arg(connection->peer)
                                .arg(protocol::kMaxLineBytes));
            return true;
        }
        if (!pull(connection))
            return true;
    }
    return true;
}

// Reads what the socket holds into the connection's lines; false when it
// held nothing.
bool PaperServer::pull(Connection* connection) {
    QTcpSocket* socket = connection->socket;
    if (!socket || socket->bytesAvailable() == 0)
        return false;
    // Qt holds at most kReadBufferBytes of it; reading it all lets Qt read on.
    const QByteArray chunk = socket->readAll();
    if (chunk.isEmpty())
        return false;
    // An unfinished line dates from the chunk that began it.
    if (chunk.contains('\n')) {
        if (chunk.endsWith('\n'))
            connection->partialSince.reset();
        else
            connection->partialSince = uptime();
    } else if (!connection->partialSince) {
        connection->partialSince = uptime();
    }
    connection->lines.append(chunk);
    return true;
}

void PaperServer::queueTurn(Connection* connection) {
    connection->queued = true;
    m_turns.push_back(connection->serial);
    if (!m_turnTimer.isActive())
        m_turnTimer.start();
}

// Every connection with lines waiting gets one more turn, in the order they
// came to wait; the event loop runs between rounds, so sockets and the market
// step get theirs too.
void PaperServer::takeTurns() {
    std::deque<quint64> turns;
    turns.swap(m_turns);
    m_sliceEnd = m_uptime.nsecsElapsed() + kTurnSliceNs;
    while (!turns.empty()) {
        if (m_uptime.nsecsElapsed() > m_sliceEnd) {
            // The rest keep their places, ahead of those queued meanwhile.
            m_turns.insert(m_turns.begin(), turns.begin(), turns.end());
            m_turnTimer.start();
            return;
        }
        const quint64 serial = turns.front();
        turns.pop_front();
        const auto found = m_connections.find(serial);
        if (found == m_connections.end())
            continue;
        Connection* connection = found->second.get();
        connection->queued = false;
        if (connection->closing)
            continue;
        if (!serve(connection, m_options.linesPerTurn))
            queueTurn(connection);
    }
}

void PaperServer::handleLine(Connection* connection, const QByteArray& line) {
    const auto decoded = protocol::decodeCall(line);
    if (!decoded.ok()) {
        if (connection->client == 0 && protocolNotAnInteger(decoded)) {
            sendEvent(connection,
                      protocol::Error{-1, terms::error::kWrongProtocol,
                                      QStringLiteral("protocol must be an integer from 1: this "
                                                     "workstation speaks protocols 1 and 2")});
            closeAfterWrite(connection,
                            QStringLiteral("closed the connection from %1: protocol not an "
                                           "integer")
                                .arg(connection->peer));
            return;
        }
        refuseBadLine(connection, line, decoded.error);
        return;
    }
    const protocol::Call& call = *decoded.message;
    const auto* opening = std::get_if<protocol::OpenConnection>(&call);
    if (connection->client == 0) {
        if (opening)
            open(connection, *opening);
        else
            sendEvent(connection,
                      protocol::Error{-1, terms::error::kNotOpen,
                                      QStringLiteral("%1 before openConnection: the first call "
                                                     "must be openConnection")
                                          .arg(protocol::nameOf(call))});
        return;
    }
    if (opening) {
        sendEvent(connection, protocol::Error{-1, terms::error::kAlreadyOpen,
                                              QStringLiteral("the connection is already open")});
        return;
    }
    if (connection->protocol < protocol::kProtocol2 && isFeatureCall(call)) {
        // Protocol 1 is answered as it always was: these calls are not part of it.
        sendEvent(
            connection,
            protocol::Error{
                -1, terms::error::kBadLine,
                QStringLiteral("unknown call %1 under protocol 1").arg(protocol::nameOf(call))});
        return;
    }
    if (const auto* ping = std::get_if<protocol::Ping>(&call)) {
        // Answered at once, ahead of anything the market has to say.
        sendEvent(connection, protocol::Heartbeat{ping->seq});
        return;
    }
    deliver(m_market.handle(connection->client, call, now()));
}

// The line itself is not repeated back: the error says what was wrong with it.
void PaperServer::refuseBadLine(Connection* connection, const QByteArray& /*line*/,
                                const QString& error) {
    sendEvent(connection, protocol::Error{-1, terms::error::kBadLine, error});
}

bool PaperServer::admit(Connection* connection, const protocol::OpenConnection& call) {
    if (m_options.token && !(call.token && token::matches(*call.token, *m_options.token))) {
        sendEvent(connection,
                  protocol::Error{-1, terms::error::kNotAuthorised,
                                  QStringLiteral("not authorised: this workstation takes only "
                                                 "connections that give its token")});
        closeAfterWrite(connection,
                        QStringLiteral("refused the connection from %1: not "
                                       "authorised (%2)")
                            .arg(connection->peer, call.token ? QStringLiteral("a wrong token")
                                                              : QStringLiteral("no token")));
        return false;
    }
    // A program taking its own session over from an open connection takes
    // that connection's place.
    const bool replaces = call.protocol >= protocol::kProtocol2 && call.session &&
                          m_byClient.contains(m_market.holderOf(*call.session));
    if (!replaces && m_byClient.size() >= m_options.maxConnections) {
        sendEvent(
            connection,
            protocol::Error{
                -1, terms::error::kLimitReached,
                QStringLiteral("limit of %1 connections reached").arg(m_options.maxConnections)});
        closeAfterWrite(connection,
                        QStringLiteral("refused a connection from %1: %2 connections open")
                            .arg(connection->peer)
                            .arg(m_options.maxConnections));
        return false;
    }
    return true;
}

void PaperServer::open(Connection* connection, const protocol::OpenConnection& call) {
    if (!admit(connection, call))
        return;
    if (call.protocol < protocol::kProtocolVersion) {
        sendEvent(connection,
                  protocol::Error{-1, terms::error::kWrongProtocol,
                                  QStringLiteral("protocol %1 is not spoken here: this workstation "
                                                 "speaks protocols 1 and 2")
                                      .arg(call.protocol)});
        closeAfterWrite(connection,
                        QStringLiteral("closed the connection from %1: protocol %2 not spoken")
                            .arg(connection->peer)
                            .arg(call.protocol));
        return;
    }
    if (call.protocol >= protocol::kProtocol2) {
        openSession(connection, call);
        return;
    }
    connection->client = m_market.connectClient();
    connection->protocol = protocol::kProtocolVersion;
    m_byClient.insert(connection->client, connection);
    blot({QStringLiteral("client %1 openConnection from %2 (host \"%3\", port %4)")
              .arg(connection->client)
              .arg(connection->peer, paper::printable(call.host))
              .arg(call.port)});
    sendEvent(connection, protocol::Connected{protocol::kProtocolVersion, kServerName, {}});
    sendEvent(connection, protocol::NextValidId{paper::kFirstValidOrderId});
}

void PaperServer::openSession(Connection* connection, const protocol::OpenConnection& call) {
    const QString session = call.session.value_or(QString());
    if (!validSession(session)) {
        sendEvent(connection,
                  protocol::Error{-1, terms::error::kBadSession,
                                  QStringLiteral("malformed session: it must be %1 to %2 "
                                                 "characters from A-Z a-z 0-9 - _")
                                      .arg(kMinSessionLength)
                                      .arg(kMaxSessionLength)});
        closeAfterWrite(connection,
                        QStringLiteral("closed the connection from %1: malformed session")
                            .arg(connection->peer));
        return;
    }
    if (call.run && !validSession(*call.run)) {
        sendEvent(connection, protocol::Error{-1, terms::error::kBadSession,
                                              QStringLiteral("malformed run: it must be %1 to %2 "
                                                             "characters from A-Z a-z 0-9 - _")
                                                  .arg(kMinSessionLength)
                                                  .arg(kMaxSessionLength)});
        closeAfterWrite(
            connection,
            QStringLiteral("closed the connection from %1: malformed run").arg(connection->peer));
        return;
    }
    if (const ClientId holder = m_market.holderOf(session); holder != 0) {
        if (Connection* older = m_byClient.value(holder, nullptr))
            takeOver(older, connection);
    }
    if (connection->closing)
        return;
    SessionOpening opening = m_market.connectSession(session, call.client.value_or(QString()),
                                                     now(), RunOpening{call.run, call.since});
    blot(opening.blotter);
    if (opening.client == 0) {
        sendEvent(connection, opening.refusal.value_or(protocol::Error{}));
        closeAfterWrite(connection, QStringLiteral("refused a session to %1: %2")
                                        .arg(connection->peer,
                                             opening.refusal.value_or(protocol::Error{}).message));
        return;
    }
    connection->client = opening.client;
    connection->protocol = protocol::kProtocol2;
    m_byClient.insert(connection->client, connection);
    blot({QStringLiteral("client %1 openConnection from %2 (host \"%3\", port %4), protocol 2, "
                         "%5 %6: %7 order(s), %8 working")
              .arg(connection->client)
              .arg(connection->peer, paper::printable(call.host))
              .arg(call.port)
              .arg(opening.resumed ? QStringLiteral("resumed") : QStringLiteral("new"),
                   opening.label)
              .arg(opening.catchUp.size)
              .arg(opening.workingOrders)});
    protocol::Connected connected{protocol::kProtocol2, kServerName, opening.resumed};
    connected.features = offeredFeatures(m_options.token.has_value());
    connected.lateMs = std::max<qint64>(0, m_options.limits.lateMs);
    connected.venue = m_market.venueIsLive() ? QStringLiteral("live") : QStringLiteral("paper");
    if (m_market.venueIsLive())
        connected.venueName = m_market.venueName();
    QByteArray bytes = protocol::encode(connected);
    bytes += protocol::encode(protocol::NextValidId{opening.nextValidId});
    // The venue's changes are told as they come; one down already, at once.
    if (!m_market.venueIsUp())
        bytes += protocol::encode(protocol::VenueState{false});
    // The mark is for the run's next `since`; a control without runs has no use for it.
    connection->catchUpMark = call.run.has_value();
    connection->catchUp = std::move(opening.catchUp);
    // A small catch-up goes out with the opening; a large one a page a turn.
    const int first = std::max(1, m_options.catchUpPage);
    for (const protocol::OrderStatus& status : m_market.catchUpPage(*connection->catchUp, first))
        bytes += protocol::encode(status);
    connection->caughtUpOrders = 0;
    if (connection->catchUp->done()) {
        bytes +=
            protocol::encode(connection->catchUpMark ? protocol::CaughtUp{m_market.changeMark()}
                                                     : protocol::CaughtUp{});
        connection->catchUp.reset();
    } else {
        scheduleCatchUps();
    }
    write(connection, bytes);
}

void PaperServer::scheduleCatchUps() {
    if (!m_catchUpTimer.isActive())
        m_catchUpTimer.start();
}

void PaperServer::continueCatchUps() {
    const qint64 sliceEnd = m_uptime.nsecsElapsed() + kTurnSliceNs;
    bool more = false;
    for (auto& [serial, owned] : m_connections) {
        Connection* connection = owned.get();
        if (!connection->catchUp)
            continue;
        QTcpSocket* socket = connection->socket;
        if (connection->closing || !socket) {
            connection->catchUp.reset();
            continue;
        }
        // One page at a time, once the socket has taken most of the last:
        // a reader that stops reading holds its catch-up, not our memory.
        if (socket->bytesToWrite() > m_options.catchUpWindowBytes)
            continue; // bytesWritten brings it back
        if (m_uptime.nsecsElapsed() > sliceEnd) {
            more = true;
            continue;
        }
        CatchUp& catchUp = *connection->catchUp;
        QByteArray bytes;
        const std::vector<protocol::OrderStatus> page =
            m_market.catchUpPage(catchUp, std::max(1, m_options.catchUpPage));
        for (const protocol::OrderStatus& status : page)
            bytes += protocol::encode(status);
        connection->caughtUpOrders += static_cast<qint64>(page.size());
        if (catchUp.done()) {
            bytes +=
                protocol::encode(connection->catchUpMark ? protocol::CaughtUp{m_market.changeMark()}
                                                         : protocol::CaughtUp{});
            connection->catchUp.reset();
            blot({QStringLiteral("client %1 caught up").arg(connection->client)});
        } else {
            more = true;
        }
        write(connection, bytes);
    }
    if (more)
        scheduleCatchUps();
}

void PaperServer::takeOver(Connection* older, Connection* newer) {
    older->draining = true;
    qint64 read = 0;
    while (!older->closing) {
        if (const auto line = older->lines.nextLine()) {
            handleLine(older, *line);
            continue;
        }
        if (older->lines.overflowed() || read >= kTakeoverReadBytes)
            break;
        QTcpSocket* socket = older->socket;
        // Bytes the kernel already holds for it count as received.
        if (!socket || (socket->bytesAvailable() == 0 && !socket->waitForReadyRead(0)))
            break;
        if (older->closing)
            break;
        read += socket->bytesAvailable();
        if (!pull(older))
            break;
    }
    older->draining = false;
    if (older->closing)
        return;
    sendEvent(older, protocol::Error{-1, terms::error::kTakenOver,
                                     QStringLiteral("session taken over by a newer connection")});
    closeAfterWrite(older, QStringLiteral("client %1: session taken over by the connection from %2")
                               .arg(older->client)
                               .arg(newer->peer));
}

void PaperServer::sweep() {
    const qint64 at = uptime();
    for (auto& [serial, owned] : m_connections) {
        Connection* connection = owned.get();
        if (connection->closing)
            continue;
        // One whose lines wait for their turn has spoken: not idle.
        if (connection->client == 0 && !connection->queued &&
            at - connection->acceptedAt >= m_options.openTimeoutMs) {
            sendEvent(connection, protocol::Error{-1, terms::error::kOpenTimeout,
                                                  QStringLiteral("no openConnection within %1 ms: "
                                                                 "closing the connection")
                                                      .arg(m_options.openTimeoutMs)});
            closeAfterWrite(connection,
                            QStringLiteral("closed the connection from %1: no openConnection "
                                           "within %2 ms")
                                .arg(connection->peer)
                                .arg(m_options.openTimeoutMs));
            continue;
        }
        if (connection->partialSince && at - *connection->partialSince >= m_options.partialLineMs) {
            sendEvent(connection,
                      protocol::Error{-1, terms::error::kLineUnfinished,
                                      QStringLiteral("a line left unfinished for %1 ms: closing "
                                                     "the connection")
                                          .arg(m_options.partialLineMs)});
            closeAfterWrite(connection,
                            QStringLiteral("closed the connection from %1: a line unfinished for "
                                           "%2 ms")
                                .arg(connection->peer)
                                .arg(m_options.partialLineMs));
            continue;
        }
        if (connection->protocol >= protocol::kProtocol2 &&
            at - connection->lastWriteAt >= m_options.heartbeatMs)
            sendEvent(connection, protocol::Heartbeat{});
    }
    blot(m_market.forgetSessions(now(), m_options.sessionKeepMs));
}

void PaperServer::closeAfterWrite(Connection* connection, const QString& why) {
    QTcpSocket* socket = connection->socket;
    detach(connection, why);
    if (!socket)
        return;
    // Whatever the peer does, the socket goes within the grace period.
    QTimer::singleShot(kCloseGraceMs, socket, [socket] { socket->abort(); });
    socket->disconnectFromHost();
}

void PaperServer::drop(Connection* connection, const QString& why) {
    QTcpSocket* socket = connection->socket;
    detach(connection, why);
    if (socket)
        socket->abort();
}

// Ends the connection's part in the server and the market; the Connection
// itself goes once the call that got here has returned (it may be reading
// from it), the socket once it is closed.
void PaperServer::detach(Connection* connection, const QString& why) {
    if (connection->closing)
        return;
    connection->closing = true;
    if (connection->socket)
        QObject::disconnect(connection->socket, nullptr, this, nullptr);
    if (!why.isEmpty())
        blot({why});
    if (connection->client != 0) {
        m_byClient.remove(connection->client);
        blot(m_market.disconnectClient(connection->client, now()).blotter);
    }
    QMetaObject::invokeMethod(
        this, [this, serial = connection->serial] { m_connections.erase(serial); },
        Qt::QueuedConnection);
}

// ---- Output ----

int PaperServer::deliver(MarketOutput&& output) {
    blot(output.blotter);
    // One write per connection: an output's events for it go out together.
    std::vector<Connection*> touched;
    const auto outboxOf = [&](ClientId client) -> QByteArray* {
        Connection* connection = m_byClient.value(client, nullptr);
        if (!connection || connection->closing)
            return nullptr; // gone: its reports wait for its catch-up
        if (connection->outbox.isEmpty())
            touched.push_back(connection);
        return &connection->outbox;
    };
    int lines = 0;
    std::vector<const protocol::Event*> forConsole;
    for (const TickFanout& fanout : output.ticks) {
        ClientId last = 0;
        QByteArray* out = nullptr;
        for (const auto& [client, tickerId] : fanout.subscribers) {
            if (client != last) {
                out = outboxOf(client);
                last = client;
            }
            if (!out)
                continue;
            for (const TickLine& line : fanout.lines)
                line.appendTo(*out, tickerId);
            lines += static_cast<int>(fanout.lines.size());
        }
    }
    for (const Delivery& delivery : output.events) {
        if (delivery.client == m_console.client && m_console.client != 0) {
            forConsole.push_back(&delivery.event);
            continue;
        }
        if (QByteArray* out = outboxOf(delivery.client)) {
            *out += protocol::encode(delivery.event);
            ++lines;
        }
    }
    for (Connection* connection : touched) {
        write(connection, connection->outbox);
        if (connection->outbox.capacity() > kOutboxKeepBytes)
            connection->outbox = QByteArray();
        else
            connection->outbox.resize(0);
    }
    // After the writes: what the console does on hearing comes after them.
    for (const protocol::Event* event : forConsole)
        Q_EMIT consoleEvent(*event);
    return lines;
}

void PaperServer::sendEvent(Connection* connection, const protocol::Event& event) {
    write(connection, protocol::encode(event));
}

void PaperServer::write(Connection* connection, const QByteArray& bytes) {
    QTcpSocket* socket = connection->socket;
    if (connection->closing || !socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    socket->write(bytes);
    connection->lastWriteAt = uptime();
    if (socket->bytesToWrite() > m_options.maxPendingBytes)
        drop(connection,
             QStringLiteral("dropped client %1 (%2): more than %3 bytes of events waiting unread")
                 .arg(connection->client)
                 .arg(connection->peer)
                 .arg(m_options.maxPendingBytes));
}

// ---- The console ----

const SessionOpening& PaperServer::openConsoleSession() {
    if (m_console.client != 0)
        return m_console;
    // Drawn for this run, like a program's: no connection can name it.
    QString name = QStringLiteral("console-");
    for (int i = 0; i < 4; ++i)
        name += QString::number(QRandomGenerator::system()->generate64(), 36);
    m_console = m_market.connectSession(name.left(64), QStringLiteral("console"), now());
    blot(m_console.blotter);
    blot({QStringLiteral("console opened %1: %2 order(s), %3 working")
              .arg(m_console.label)
              .arg(m_console.catchUp.size)
              .arg(m_console.workingOrders)});
    return m_console;
}

void PaperServer::consoleCall(const protocol::Call& call) {
    if (m_console.client == 0 || std::holds_alternative<protocol::OpenConnection>(call))
        return;
    deliver(m_market.handle(m_console.client, call, now()));
}

bool PaperServer::cancelOrder(SessionId session, qint32 orderId) {
    if (!m_market.isWorking(session, orderId))
        return false;
    deliver(m_market.cancelOrder(session, orderId, QStringLiteral("cancelled from the console")));
    return true;
}

void PaperServer::setPaused(bool paused) {
    if (paused == m_paused)
        return;
    m_paused = paused;
    blot({paused ? QStringLiteral("market paused from the console")
                 : QStringLiteral("market resumed from the console")});
    runSteps(!paused && m_server->isListening());
}

int PaperServer::moveInstrument(const QString& symbol, const QString& secType, int ticks) {
    if (!m_market.isLive(symbol, secType))
        return 0;
    ticks = std::clamp(ticks, -kMaxMoveTicks, kMaxMoveTicks);
    const std::vector<InstrumentMove> oneTick{{symbol, secType, ticks > 0 ? 1 : -1}};
    blot({QStringLiteral("console moves %1 %2 by %3 tick(s)")
              .arg(paper::printable(symbol), paper::printable(secType))
              .arg(ticks)});
    int steps = 0;
    // Each step fills what it reaches before the next moves on, as in a
    // market running that way; a fill may leave the instrument idle.
    for (; steps < std::abs(ticks) && m_market.isLive(symbol, secType); ++steps)
        step(oneTick);
    return steps;
}

void PaperServer::blot(const QStringList& lines) {
    for (const QString& line : lines)
        Q_EMIT blotterLine(line);
}

} // namespace paper

#include "workstation/link/workstation_link.h"

#include "terms/error_codes.h"
#include "terms/order_status.h"
#include "workstation/link/link_address.h"
#include "workstation/link/link_session.h"
#include "workstation/link/session_file.h"
#include "workstation/protocol/workstation_token.h"

#include <QDateTime>
#include <QPointer>
#include <QStringList>
#include <QTcpSocket>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <poll.h>
#include <utility>

using orderdesk::PlatformControl;

namespace workstation {

namespace {

// Qt keeps at most this much unread; beyond it the workstation waits (TCP
// flow control) instead of the link's memory growing.
constexpr qint64 kReadBufferBytes = 1 << 20;
// While a slot holds up the events (a modal box), lines wait in the inbox up to
// about this much before the link stops reading from the socket.
constexpr qsizetype kInboxBytes = 4 << 20;
// How often the link looks for heartbeat answers the socket holds unannounced.
constexpr int kAnswerPollMs = 10;
// On close, how long the link waits for calls still on their way out.
constexpr int kFlushOnCloseMs = 2000;
// How many recent messages the details keep.
constexpr qsizetype kMessagesKept = 8;
// How many order ids a status line names before it says how many more.
constexpr qsizetype kIdsNamed = 10;
// No price the programs trade is this high; one above it cannot be right.
constexpr float kHighestPrice = 4194304.0f; // 2^22

constexpr unsigned bit(PlatformControl::Feature feature) {
    return 1u << static_cast<unsigned>(feature);
}

// The features a connected lists, by their names on the wire.
struct FeatureName {
    const char* wire;
    PlatformControl::Feature feature;
    const char* words; // as the details say it
};
constexpr FeatureName kFeatureNames[] = {
    {protocol::feature::kClosingOrders, PlatformControl::Feature::ClosingOrders, "closing orders"},
    {protocol::feature::kAttachedExits, PlatformControl::Feature::AttachedExits,
     "exits placed with the entry"},
    {protocol::feature::kPositions, PlatformControl::Feature::Positions, "positions"},
    {protocol::feature::kHeartbeatEcho, PlatformControl::Feature::HeartbeatEcho, "heartbeat echo"},
};

bool isKnownStatus(const QString& status) {
    return terms::parseOrderStatus(status).has_value();
}

// A text from the workstation as the status shows it: on one line, and not so
// long that it buries the rest.
QString shown(const QString& text) {
    constexpr qsizetype kShown = 200;
    QString line = text.simplified();
    if (line.size() > kShown)
        line = line.left(kShown) + QStringLiteral("...");
    return line;
}

// "0.5 s", "2 s".
QString seconds(int ms) {
    return QStringLiteral("%1 s").arg(QString::number(ms / 1000.0, 'g', 6));
}

QString idList(const QList<qint32>& ids) {
    QStringList named;
    for (qsizetype i = 0; i < ids.size() && i < kIdsNamed; ++i)
        named << QString::number(ids[i]);
    QString text = named.join(QStringLiteral(", "));
    if (ids.size() > kIdsNamed)
        text += QStringLiteral(" and %1 more").arg(ids.size() - kIdsNamed);
    return text;
}

qint64 systemClock() {
    return QDateTime::currentMSecsSinceEpoch();
}

template <class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

} // namespace

// Counts the socket handlers on the stack, so that no socket is deleted while
// one of its own signals is being delivered (a slot may open a new connection
// from inside a nested event loop).
struct WorkstationLink::SocketScope {
    explicit SocketScope(WorkstationLink& link)
        : m_link(&link) {
        ++link.m_socketDepth;
    }
    ~SocketScope() {
        if (!m_link)
            return; // a slot destroyed the link
        if (--m_link->m_socketDepth == 0)
            m_link->reapSockets();
    }
    SocketScope(const SocketScope&) = delete;
    SocketScope& operator=(const SocketScope&) = delete;

    QPointer<WorkstationLink> m_link;
};

WorkstationLink::WorkstationLink(QObject* parent)
    : WorkstationLink(LinkOptions{}, parent) {}

WorkstationLink::WorkstationLink(LinkOptions options, QObject* parent)
    : PlatformControl(parent)
    , m_options(std::move(options))
    , m_client(clientName(m_options.client))
    , m_run(newRunName()) {
    if (!m_options.clock)
        m_options.clock = &systemClock;
    if (!m_options.steadyClock)
        m_options.steadyClock = realLinkClock();
    m_nextPauseMs = m_options.timings.firstPauseMs;
    LinkClock& steady = *m_options.steadyClock;
    m_lastWrite = steady.elapsedMs();
    m_retryTimer = steady.makeTimer([this] { startAttempt(); });
    m_attemptTimer = steady.makeTimer([this] { onAttemptLimit(); });
    m_silenceTimer = steady.makeTimer([this] { checkLiveness(); });
    m_pingTimer = steady.makeTimer([this] { onPingTimer(); });
    m_answerPoll.setSingleShot(true);
    connect(&m_answerPoll, &QTimer::timeout, this, &WorkstationLink::onAnswerPoll);
    m_stableTimer = steady.makeTimer([this] { m_nextPauseMs = m_options.timings.firstPauseMs; });
    m_status = statusText();
}

WorkstationLink::~WorkstationLink() {
    QList<QTcpSocket*> sockets = m_retired;
    if (m_socket) {
        disconnect(m_socket, nullptr, this, nullptr);
        // Calls already made still go out: wait a little for them.
        if (m_socketDepth == 0 && m_socket->state() == QAbstractSocket::ConnectedState) {
            while (m_socket->bytesToWrite() > 0 && m_socket->waitForBytesWritten(kFlushOnCloseMs)) {
            }
        }
        sockets.append(m_socket);
    }
    if (m_socketDepth > 0) {
        // Destroyed from a slot: a socket's signal is still on the stack.
        for (QTcpSocket* socket : std::as_const(sockets)) {
            socket->setParent(nullptr);
            socket->deleteLater();
        }
    }
}

qint64 WorkstationLink::now() const {
    return m_options.clock();
}

// ---------------------------------------------------------------- calls

void WorkstationLink::openConnection(const QString& host, qint32 port) {
    switch (m_state) {
    case State::Connecting:
    case State::Opening:
    case State::CatchingUp:
    case State::Live:
        return; // open or opening: it stays as it is
    case State::TakenOver:
        setNote(QStringLiteral("not reconnecting: another program took this link's session "
                               "over"));
        return;
    case State::NotConnected:
    case State::NoAddress:
    case State::Paused:
        break;
    }
    m_retryTimer->stop();
    m_host = host;
    m_port = port;
    if (!resolveTarget(host, port)) {
        setState(State::NoAddress);
        return;
    }
    claimSession();
    startAttempt();
}

void WorkstationLink::claimSession() {
    if (m_sessionFile && m_sessionFile->address() == sessionFileName(m_targetHost, m_targetPort))
        return;
    m_sessionFile.reset(); // another address: its session is free for the next run
    m_sessionFile =
        std::make_unique<SessionFile>(m_options.configFolder, m_client, m_targetHost, m_targetPort);
    m_session = m_sessionFile->session();
    m_sessionNote = m_sessionFile->problem();
    if (!m_sessionNote.isEmpty())
        remember(m_sessionNote);
}

bool WorkstationLink::resolveTarget(const QString& host, qint32 port) {
    const QString setting = qEnvironmentVariable("WORKSTATION_ADDRESS");
    ParsedAddress target;
    if (!setting.isEmpty()) {
        target = parseAddress(setting);
        if (!target.address)
            m_reason = QStringLiteral("WORKSTATION_ADDRESS=%1: %2").arg(setting, target.problem);
    } else {
        target = programAddress(host, port);
        if (!target.address)
            m_reason = target.problem;
    }
    if (!target.address)
        return false;
    m_targetHost = target.address->host;
    m_targetPort = target.address->port;
    return true;
}

void WorkstationLink::postConnectRequest() {
    m_remembered.postConnectRequest();
    sendOrRemember(protocol::PostConnectRequest{});
}

void WorkstationLink::subscribeQuotes(qint32 tickerId, const QString& symbol,
                                      const QString& secType, const QString& expiry, float strike,
                                      const QString& right, const QString& exchange,
                                      const QString& currency) {
    const protocol::SubscribeQuotes call{tickerId, symbol, secType,  expiry,
                                         strike,   right,  exchange, currency};
    forgetSubscriptionRefusal(tickerId);
    m_remembered.subscribe(call);
    sendOrRemember(call);
}

void WorkstationLink::unsubscribeQuotes(qint32 tickerId) {
    // A refused subscription ended at the workstation already.
    if (forgetSubscriptionRefusal(tickerId))
        return;
    m_remembered.unsubscribe(tickerId);
    sendOrRemember(protocol::UnsubscribeQuotes{tickerId});
}

void WorkstationLink::submitOrder(qint32 orderId, const QString& action, qint32 quantity,
                                  const QString& symbol, const QString& secType,
                                  const QString& expiry, float strike, const QString& right,
                                  const QString& exchange, const QString& currency,
                                  const QString& orderType, float price, float auxPrice) {
    submitOrder(orderId, action, quantity, symbol, secType, expiry, strike, right, exchange,
                currency, orderType, price, auxPrice, OrderOptions{});
}

void WorkstationLink::submitOrder(qint32 orderId, const QString& action, qint32 quantity,
                                  const QString& symbol, const QString& secType,
                                  const QString& expiry, float strike, const QString& right,
                                  const QString& exchange, const QString& currency,
                                  const QString& orderType, float price, float auxPrice,
                                  const OrderOptions& options) {
    OrderRequest order;
    order.call = protocol::SubmitOrder{orderId,   action,
                                       quantity,  symbol,
                                       secType,   expiry,
                                       strike,    right,
                                       exchange,  currency,
                                       orderType, price,
                                       auxPrice,  options.madeAtMs.value_or(now())};
    order.closing = options.closing;
    if (options.exits) {
        const AttachedExits& exits = *options.exits;
        order.exits = protocol::AttachedExits{
            exits.group,
            {exits.targetId, static_cast<float>(exits.targetOffset)},
            {exits.stopId, static_cast<float>(exits.stopOffset)},
        };
    }
    const OrderFate fate = orderFate(options.closing);
    if (fate == OrderFate::Refused) {
        refuse(orderId,
               !m_venueUp && !m_stalled
                   ? QStringLiteral("not sent: the venue is down; the workstation "
                                    "refuses orders until it is back")
                   : QStringLiteral("not sent: the link is %1").arg(shownWord(shownState())));
        return;
    }
    // An entry must never work without the exits the trader asked for.
    if (order.exits && !offers(Feature::AttachedExits)) {
        refuse(orderId, QStringLiteral("not sent: the workstation does not place exits with "
                                       "the entry"));
        return;
    }
    if (fate == OrderFate::Held) {
        order.group = m_remembered.group();
        m_heldWhileStalled.emplace_back(std::move(order));
        const QString note =
            QStringLiteral("order %1 held: the link is stalled; it goes out when the "
                           "workstation answers")
                .arg(orderId);
        remember(note);
        setNote(note);
        return;
    }
    // Orders held from a stall go before any made later.
    const HeldWritten held = writeHeld();
    if (const auto group = m_remembered.takeGroupDue())
        write(*group);
    writeOrder(order);
    flushUnlessRaising();
    announce(held);
}

void WorkstationLink::refuse(qint32 orderId, const QString& why) {
    m_ledger.setReason(orderId, why);
    m_refused = true;
    setNote(QStringLiteral("order %1 %2").arg(orderId).arg(why));
    remember(QStringLiteral("order %1 %2").arg(orderId).arg(why));
}

void WorkstationLink::writeOrder(const OrderRequest& order) {
    protocol::SubmitOrder call = order.call;
    const bool sessions = m_protocol == protocol::kProtocol2;
    if (!sessions)
        call.sentAt.reset();
    if (order.closing && offers(Feature::ClosingOrders))
        call.closing = true;
    call.exits = order.exits;
    write(call);
    m_ledger.written(call.orderId, call.quantity, m_connection, sessions);
    if (call.exits)
        m_ledger.reserveExits(call.orderId, call.exits->target.orderId, call.exits->stop.orderId);
}

WorkstationLink::HeldWritten WorkstationLink::writeHeld() {
    HeldWritten held;
    std::deque<StallHeld> queue = std::exchange(m_heldWhileStalled, {});
    for (StallHeld& item : queue) {
        if (const QByteArray* line = std::get_if<QByteArray>(&item)) {
            writeLine(*line);
            continue;
        }
        const OrderRequest& order = std::get<OrderRequest>(item);
        if (order.exits && !offers(Feature::AttachedExits)) {
            held.dropped.push_back({order.call.orderId, order.call.quantity});
            continue;
        }
        if (const auto group = m_remembered.takeGroupDue(order.group))
            write(*group);
        writeOrder(order);
        held.sent.append(order.call.orderId);
    }
    return held;
}

void WorkstationLink::announce(const HeldWritten& held) {
    if (held.sent.isEmpty() && held.dropped.empty())
        return;
    if (!held.sent.isEmpty()) {
        const QString note = QStringLiteral("held order %1 sent").arg(idList(held.sent));
        remember(note);
        setNote(note); // in place of the note that it was held
    }
    publishStatus();
    const QPointer<WorkstationLink> alive(this);
    for (const qint32 id : held.sent) {
        Q_EMIT orderGoesOut(id);
        if (!alive)
            return;
    }
    if (held.dropped.empty())
        return;
    QList<qint32> ids;
    for (const OrderLedger::Settled& order : held.dropped)
        ids.append(order.orderId);
    m_heldNeverSent.append(ids);
    remember(QStringLiteral("held order %1 never sent: the workstation no longer places exits "
                            "with the entry; raised Inactive")
                 .arg(idList(ids)));
    publishStatus();
    raiseInactive(held.dropped, QStringLiteral("not sent: the workstation no longer places exits "
                                               "with the entry"));
}

void WorkstationLink::abandonHeld(const QString& reason) {
    std::vector<OrderLedger::Settled> orders;
    for (const StallHeld& item : m_heldWhileStalled) {
        if (const auto* order = std::get_if<OrderRequest>(&item))
            orders.push_back({order->call.orderId, order->call.quantity});
    }
    m_heldWhileStalled.clear();
    if (orders.empty())
        return;
    QList<qint32> ids;
    for (const OrderLedger::Settled& order : orders)
        ids.append(order.orderId);
    m_heldNeverSent.append(ids);
    remember(
        QStringLiteral("held order %1 never sent (%2): raised Inactive").arg(idList(ids), reason));
    publishStatus();
    raiseInactive(orders, QStringLiteral("never sent: %1").arg(reason));
}

QList<qint32> WorkstationLink::heldIds() const {
    QList<qint32> ids;
    for (const StallHeld& item : m_heldWhileStalled) {
        if (const auto* order = std::get_if<OrderRequest>(&item))
            ids.append(order->call.orderId);
    }
    return ids;
}

void WorkstationLink::setOrderGroup(OrderGroup group) {
    protocol::OrderGroup call;
    if (group)
        call.value = *group;
    m_remembered.setGroup(call);
    if (m_state == State::Live && !m_stalled) {
        write(call);
        m_remembered.groupSent();
        flushUnlessRaising();
    }
}

// What a slot has made so far goes out now, in one write; the rest goes when it returns.
void WorkstationLink::sendNow() {
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->flush();
}

bool WorkstationLink::canSubmitOrder() const {
    return (m_state == State::CatchingUp || m_state == State::Live) && !m_stalled && m_venueUp;
}

bool WorkstationLink::offers(Feature feature) const {
    return (m_features & bit(feature)) != 0;
}

bool WorkstationLink::hasFeature(Feature feature) const {
    return offers(feature);
}

qint64 WorkstationLink::lateLimitMs() const {
    return m_lateMs;
}

PlatformControl::OrderFate WorkstationLink::orderFate(bool closing) const {
    if (canSubmitOrder())
        return OrderFate::Sent;
    // A protective exit is still wanted after a stall: the workstation's
    // position check (not the late limit) decides whether it still fits.
    if (closing && m_stalled && offers(Feature::HeartbeatEcho) &&
        (m_state == State::CatchingUp || m_state == State::Live))
        return OrderFate::Held;
    return OrderFate::Refused;
}

void WorkstationLink::reqPositions() {
    m_remembered.reqPositions();
    if (offers(Feature::Positions))
        sendOrRemember(protocol::ReqPositions{});
}

QString WorkstationLink::orderReason(qint32 orderId) const {
    return m_ledger.reason(orderId);
}

void WorkstationLink::sendOrRemember(const protocol::Call& call) {
    if (m_state != State::Live)
        return; // restored after the next caughtUp
    if (m_stalled) {
        m_heldWhileStalled.emplace_back(protocol::encode(call));
        return;
    }
    write(call);
    flushUnlessRaising();
}

void WorkstationLink::write(const protocol::Call& call) {
    writeLine(protocol::encode(call));
}

void WorkstationLink::writeLine(const QByteArray& line) {
    m_socket->write(line);
    m_lastWrite = steadyMs();
}

// Calls a slot makes while it handles an event go out together when it
// returns (an exit pair in one packet); any other call at once.
void WorkstationLink::flushUnlessRaising() {
    if (!m_raising && m_socket)
        m_socket->flush();
}

// ---------------------------------------------------------------- attempts

void WorkstationLink::startAttempt() {
    m_retryTimer->stop();
    dropSocket();
    ++m_connection;
    m_protocol = 0;
    m_attemptAnswered = false;
    m_lines.clear();
    const bool asksTwo = !std::exchange(m_fallBack, false);
    m_opening = protocol::OpenConnection{
        m_host, m_port, asksTwo ? protocol::kProtocol2 : protocol::kProtocolVersion, std::nullopt,
        std::nullopt};
    // Read afresh each time: a workstation started again has a new token.
    m_door = token::find(m_targetPort);
    if (!m_door.token.isEmpty())
        m_opening.token = m_door.token;
    if (asksTwo) {
        m_opening.session = m_session;
        m_opening.client = m_client;
        m_opening.run = m_run;
        m_opening.since = m_since;
    }

    m_socket = new QTcpSocket(this);
    m_socket->setReadBufferSize(kReadBufferBytes);
    connect(m_socket, &QTcpSocket::connected, this, &WorkstationLink::onTcpConnected);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &WorkstationLink::onSocketError);
    connect(m_socket, &QTcpSocket::disconnected, this, &WorkstationLink::onDisconnected);
    connect(m_socket, &QTcpSocket::readyRead, this, &WorkstationLink::onReadyRead);
    setState(State::Connecting);
    m_attemptTimer->start(m_options.timings.connectLimitMs);
    SocketScope scope(*this); // the socket may report at once
    m_socket->connectToHost(m_targetHost, m_targetPort);
}

void WorkstationLink::onTcpConnected() {
    SocketScope scope(*this);
    if (m_state != State::Connecting)
        return;
    // Calls go out one small line at a time, and an exit pair must not wait for
    // the workstation's delayed acknowledgement of the line before it.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    writeLine(protocol::encode(m_opening));
    m_socket->flush();
    // The limit for connected counts from the open connection.
    m_attemptTimer->start(m_options.timings.connectLimitMs);
    setState(State::Opening);
}

void WorkstationLink::onAttemptLimit() {
    if (m_state != State::Connecting && m_state != State::Opening)
        return;
    endConnection(QStringLiteral("no answer from the workstation within %1")
                      .arg(seconds(m_options.timings.connectLimitMs)));
}

void WorkstationLink::endConnection(const QString& reason, bool retryAtOnce) {
    if (m_protocol == protocol::kProtocolVersion) {
        // Each order belongs to one connection: none is named twice.
        for (const qint32 id : m_ledger.unfinishedOn(m_connection))
            m_unreported.append(id);
    }
    m_lines.clear();
    dropSocket();
    m_attemptTimer->stop();
    m_silenceTimer->stop();
    m_stableTimer->stop();
    m_pingTimer->stop();
    m_answerPoll.stop();
    m_pings.clear();
    m_answersTaken = false;
    m_stalled = false;
    m_answersSlow = false;
    m_protocol = 0;
    // The requests a stall held are restored after the next caughtUp; the
    // closing orders it held wait for a connection to take them.
    std::erase_if(m_heldWhileStalled,
                  [](const StallHeld& item) { return std::holds_alternative<QByteArray>(item); });
    m_catchUpUnknown.clear();
    m_remembered.connectionEnded();
    m_server.clear();
    m_reason = reason;
    if (!reason.isEmpty())
        remember(reason);
    if (m_takenOver) {
        m_retryTimer->stop();
        setState(State::TakenOver);
    } else {
        scheduleRetry(retryAtOnce);
    }
    setQuotesLive(false);
}

void WorkstationLink::scheduleRetry(bool atOnce) {
    m_pauseMs = atOnce ? 0 : m_nextPauseMs;
    if (!atOnce) {
        m_everFailed = true;
        m_pauseUndo = m_nextPauseMs;
        m_nextPauseMs = std::min(m_nextPauseMs * 2, m_options.timings.maxPauseMs);
    }
    m_retryTimer->start(m_pauseMs);
    setState(State::Paused);
}

WorkstationLink::HeldWritten WorkstationLink::becomeLive() {
    setState(State::Live);
    // Protective exits first: they waited longest. Still stalled (heartbeats
    // unanswered though the catch-up came), they wait for the answer.
    HeldWritten held = m_stalled ? HeldWritten{} : writeHeld();
    for (const protocol::Call& call : m_remembered.restoring(offers(Feature::Positions)))
        write(call);
    if (m_socket)
        m_socket->flush();
    m_stableTimer->start(m_options.timings.stableMs);
    refreshQuotesLive();
    return held;
}

// Live quotes: caught up, not stalled, and the workstation answering in time.
void WorkstationLink::refreshQuotesLive() {
    setQuotesLive(m_state == State::Live && !m_stalled && !m_answersSlow);
}

void WorkstationLink::setQuotesLive(bool live) {
    if (m_quotesLive == live)
        return;
    m_quotesLive = live;
    Q_EMIT quotesLiveChanged(live);
}

void WorkstationLink::raiseInactive(const std::vector<OrderLedger::Settled>& orders,
                                    const QString& reason) {
    const QPointer<WorkstationLink> alive(this);
    for (const OrderLedger::Settled& order : orders) {
        m_ledger.setReason(order.orderId, reason);
        Q_EMIT onOrderStatus(order.orderId, terms::statusName(terms::OrderStatus::Inactive), 0,
                             order.quantity, 0.0f);
        if (!alive)
            return;
    }
}

// ---------------------------------------------------------------- socket

void WorkstationLink::onSocketError() {
    SocketScope scope(*this);
    if (m_state == State::Connecting) {
        const bool refused = m_socket->error() == QAbstractSocket::ConnectionRefusedError;
        endConnection(refused ? QStringLiteral("connection refused") : m_socket->errorString());
    } else {
        onDisconnected();
    }
}

void WorkstationLink::onDisconnected() {
    SocketScope scope(*this);
    if (m_state != State::Opening && m_state != State::CatchingUp && m_state != State::Live)
        return;
    // What arrived before the close is still the workstation's word.
    readSocket();
    if (m_socket) // not already ended by a line too long
        endConnection(QStringLiteral("link lost"));
    processInbox();
}

void WorkstationLink::onReadyRead() {
    SocketScope scope(*this);
    const QPointer<WorkstationLink> alive(this);
    heard();
    if (!alive)
        return;
    if (!m_processing || m_inboxBytes < kInboxBytes)
        readSocket();
    applyAnswers();
    if (!alive)
        return;
    processInbox();
}

void WorkstationLink::heard() {
    m_lastHeard = steadyMs();
    if (m_stalled)
        checkLiveness(false); // the lines just come may still close it: read them first
}

void WorkstationLink::checkLiveness(bool mayClose) {
    if ((m_state != State::CatchingUp && m_state != State::Live) ||
        m_protocol != protocol::kProtocol2 || !m_socket ||
        m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    // Bytes waiting unread (the thread was busy) count as heard.
    if (m_socket && m_socket->bytesAvailable() > 0)
        m_lastHeard = steadyMs();
    const LinkTimings& t = m_options.timings;
    const qint64 silent = (steadyMs() - m_lastHeard);
    const qint64 unanswered = m_pings.empty() ? 0 : steadyMs() - m_pings.front().second;
    if (!mayClose && (silent >= t.silenceCloseMs || unanswered >= t.silenceCloseMs)) {
        m_silenceTimer->start(0);
        return;
    }
    if (silent >= t.silenceCloseMs) {
        endConnection(QStringLiteral("nothing from the workstation for %1: closed")
                          .arg(seconds(t.silenceCloseMs)));
        return;
    }
    if (unanswered >= t.silenceCloseMs) {
        endConnection(QStringLiteral("no answer to the link's heartbeat for %1: closed")
                          .arg(seconds(t.silenceCloseMs)));
        return;
    }
    if (unanswered > t.staleAnswerMs)
        setAnswersSlow(true, QStringLiteral("no answer to the link's heartbeat within %1")
                                 .arg(seconds(t.staleAnswerMs)));
    // The next moment something may change.
    const auto until = [](qint64 value, std::initializer_list<qint64> marks) {
        qint64 soonest = std::numeric_limits<qint64>::max();
        for (const qint64 mark : marks) {
            if (value < mark)
                soonest = std::min(soonest, mark - value);
        }
        return soonest;
    };
    qint64 next = until(silent, {t.stallMs, t.silenceCloseMs});
    if (!m_pings.empty())
        next =
            std::min(next, until(unanswered, {t.staleAnswerMs + 1, t.stallMs, t.silenceCloseMs}));
    m_silenceTimer->start(static_cast<int>(std::max<qint64>(next, 1)));

    const bool stalled = silent >= t.stallMs || unanswered >= t.stallMs;
    if (stalled && !m_stalled)
        enterStall(unanswered >= t.stallMs ? StallCause::NoAnswer : StallCause::Silence);
    else if (!stalled && m_stalled)
        leaveStall();
}

void WorkstationLink::enterStall(StallCause cause) {
    m_stalled = true;
    m_refused = false; // a refusal belongs to the state it was shown in
    m_stallCause = cause;
    m_stableTimer->stop();
    const QString stall = seconds(m_options.timings.stallMs);
    remember(cause == StallCause::Silence
                 ? QStringLiteral("stalled: nothing from the workstation for %1").arg(stall)
                 : QStringLiteral("stalled: no answer to the link's heartbeat for %1").arg(stall));
    refreshQuotesLive();
    publishStatus();
}

void WorkstationLink::leaveStall() {
    m_stalled = false;
    m_refused = false;
    remember(m_stallCause == StallCause::Silence ? QStringLiteral("the workstation is heard again")
                                                 : QStringLiteral("the workstation answers again"));
    const HeldWritten held = writeHeld();
    flushUnlessRaising();
    if (m_state == State::Live)
        m_stableTimer->start(m_options.timings.stableMs);
    refreshQuotesLive();
    publishStatus();
    announce(held);
}

void WorkstationLink::setAnswersSlow(bool slow, const QString& why) {
    if (m_answersSlow == slow)
        return;
    m_answersSlow = slow;
    remember(slow ? QStringLiteral("%1: quotes marked stale").arg(why)
                  : QStringLiteral("%1: quotes live again").arg(why));
    refreshQuotesLive();
    publishStatus();
}

void WorkstationLink::onPingTimer() {
    if ((m_state != State::CatchingUp && m_state != State::Live) || !m_socket ||
        !offers(Feature::HeartbeatEcho))
        return;
    const int every = m_options.timings.heartbeatMs;
    const qint64 idle = (steadyMs() - m_lastWrite);
    if (idle < every) {
        m_pingTimer->start(static_cast<int>(every - idle));
        return;
    }
    const qint32 seq = ++m_pingSeq;
    writeLine(protocol::encode(protocol::Ping{seq}));
    m_socket->flush();
    m_pings.emplace_back(seq, steadyMs());
    m_pingTimer->start(every);
    if (!m_answerPoll.isActive())
        m_answerPoll.start(kAnswerPollMs);
    checkLiveness(); // the answer's deadlines
}

// While a slot holds up the events (a nested event loop), the socket does not
// say again that it has bytes: the link looks for answers itself.
void WorkstationLink::onAnswerPoll() {
    if (m_pings.empty() || !m_socket)
        return;
    if (m_socket->bytesAvailable() > 0 && (!m_processing || m_inboxBytes < kInboxBytes)) {
        SocketScope scope(*this);
        const QPointer<WorkstationLink> alive(this);
        m_lastHeard = steadyMs();
        readSocket();
        applyAnswers();
        if (!alive)
            return;
        if (!m_processing) {
            processInbox();
            if (!alive)
                return;
        }
    }
    if (!m_pings.empty() && m_socket)
        m_answerPoll.start(kAnswerPollMs);
}

// Answers are taken as they are read, not in their turn in the inbox: a slot
// that holds up the events (a modal box) must not make the workstation look
// as if it stopped answering. They never reach the program either way.
bool WorkstationLink::takeAnswer(const QByteArray& line) {
    if (m_pings.empty() || !line.contains("heartbeat"))
        return false;
    const auto decoded = protocol::decodeEvent(line);
    const auto* answer =
        decoded.ok() ? std::get_if<protocol::Heartbeat>(&*decoded.message) : nullptr;
    if (!answer || !answer->seq)
        return false;
    const auto it = std::find_if(m_pings.begin(), m_pings.end(),
                                 [answer](const auto& ping) { return ping.first == *answer->seq; });
    if (it != m_pings.end()) { // else answered already, or never asked
        m_lastAnswerMs = steadyMs() - it->second;
        m_pings.erase(m_pings.begin(), std::next(it)); // answers come in order
        m_answersTaken = true;
    }
    return true;
}

void WorkstationLink::applyAnswers() {
    if (!std::exchange(m_answersTaken, false))
        return;
    const int limit = m_options.timings.staleAnswerMs;
    if (m_lastAnswerMs > limit)
        setAnswersSlow(true, QStringLiteral("heartbeat answered after %1 ms").arg(m_lastAnswerMs));
    else
        setAnswersSlow(false, QStringLiteral("heartbeat answered within %1").arg(seconds(limit)));
    checkLiveness(false);
}

void WorkstationLink::readSocket() {
    if (!m_socket || !m_socket->isReadable())
        return;
    const QByteArray bytes = m_socket->readAll();
    if (bytes.isEmpty())
        return;
    m_lines.append(bytes);
    while (auto line = m_lines.nextLine()) {
        if (takeAnswer(*line))
            continue;
        m_inboxBytes += line->size();
        m_inbox.push_back(Inbound{std::move(*line), m_connection});
    }
    if (m_lines.overflowed())
        handleOverflow();
}

bool WorkstationLink::takeArrived() {
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return false;
    // The socket reads the system's buffer only when the event loop says it
    // may; asked to wait for bytes already there, it reads them into its own
    // at once. Asked with none there, it would report a timeout as a socket
    // error.
    pollfd readable{static_cast<int>(m_socket->socketDescriptor()), POLLIN, 0};
    if (::poll(&readable, 1, 0) != 1 || !(readable.revents & POLLIN))
        return false;
    return m_socket->waitForReadyRead(0);
}

void WorkstationLink::handleOverflow() {
    endConnection(QStringLiteral("the workstation sent a line longer than 65,536 bytes"));
}

void WorkstationLink::processInbox() {
    if (m_processing)
        return; // a slot further up is raising an earlier event: it carries on
    m_processing = true;
    const QPointer<WorkstationLink> alive(this);
    bool tookArrived = false;
    for (;;) {
        if (m_inbox.empty()) {
            // Bytes that came while a slot ran a nested event loop.
            readSocket();
            applyAnswers();
            if (!alive)
                return;
            // Then, once, what reached the socket while the lines before were
            // handled: a fill right behind its entry's "Submitted" is handled
            // now, before the event loop paints what the window changed. Only
            // once, so that a workstation that never stops talking cannot
            // keep the window from painting.
            if (m_inbox.empty() && !std::exchange(tookArrived, true)) {
                const bool took = takeArrived();
                if (!alive)
                    return; // a slot that heard of a close it found destroyed the link
                if (took) {
                    // As onReadyRead would; the socket does not raise readyRead
                    // again from inside its own.
                    heard();
                    if (!alive)
                        return;
                    readSocket();
                    applyAnswers();
                    if (!alive)
                        return;
                }
            }
            if (m_inbox.empty())
                break;
        }
        const Inbound inbound = std::move(m_inbox.front());
        m_inbox.pop_front();
        m_inboxBytes -= inbound.line.size();
        m_raising = true;
        handleLine(inbound);
        if (!alive)
            return;
        m_raising = false;
        if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState)
            m_socket->flush();
    }
    m_processing = false;
}

void WorkstationLink::handleLine(const Inbound& inbound) {
    auto decoded = protocol::decodeEvent(inbound.line);
    if (!decoded.ok()) {
        const QString note = QStringLiteral("bad line ignored: %1").arg(decoded.error);
        remember(note);
        setNote(note);
        return;
    }
    const bool current = m_socket && inbound.connection == m_connection;
    std::visit(Overloaded{
                   [&](const protocol::Connected& m) { handleConnected(m, current); },
                   [&](const protocol::CaughtUp& m) { handleCaughtUp(m, current); },
                   [&](const protocol::Error& m) { handleError(m, inbound.connection); },
                   // Answers to the link's own were taken as they were read.
                   [](const protocol::Heartbeat&) {},
                   // Only ever sent to a control that asked for them.
                   [this](const protocol::Position& m) {
                       Q_EMIT onPosition(m.symbol, m.secType, m.expiry, m.exchange, m.position,
                                         m.avgCost, m.closing);
                   },
                   [this](const protocol::PositionEnd&) { Q_EMIT onPositionEnd(); },
                   [this](const protocol::VenueState& m) { handleVenueState(m); },
                   [this](const protocol::NextValidId& m) { Q_EMIT onNextValidId(m.orderId); },
                   [this](const protocol::PriceTick& m) {
                       // Not a price any instrument trades at: a fault, not a quote.
                       if (!std::isfinite(m.price) || !(m.price > 0) || m.price > kHighestPrice) {
                           dropTick(QStringLiteral("price %1 for ticker %2")
                                        .arg(double(m.price))
                                        .arg(m.tickerId));
                           return;
                       }
                       Q_EMIT onPriceTick(m.tickerId, m.tickType, m.price);
                   },
                   [this](const protocol::SizeTick& m) {
                       if (m.size < 0) {
                           dropTick(
                               QStringLiteral("size %1 for ticker %2").arg(m.size).arg(m.tickerId));
                           return;
                       }
                       Q_EMIT onSizeTick(m.tickerId, m.tickType, m.size);
                   },
                   [&](const protocol::OrderStatus& m) { handleStatus(m, inbound.connection); },
               },
               *decoded.message);
}

void WorkstationLink::handleStatus(const protocol::OrderStatus& m, quint64 connection) {
    if (!isKnownStatus(m.status)) {
        // A program acts on the status text; one it cannot know must not reach it.
        const QString note = QStringLiteral("status \"%1\" for order %2 ignored: not a status "
                                            "the link knows")
                                 .arg(shown(m.status))
                                 .arg(m.orderId);
        remember(note);
        setNote(note);
        return;
    }
    // The run's first catch-up names the working orders it did not write.
    if (!m_caughtUpOnce && m_state == State::CatchingUp && connection == m_connection &&
        !m_ledger.known(m.orderId) && !heldIds().contains(m.orderId))
        m_catchUpUnknown[m.orderId] = m.status;
    m_ledger.status(m.orderId, m.status, m.filled, m.remaining, connection);
    if (const auto said = terms::parseOrderStatus(m.status);
        (said == terms::OrderStatus::Rejected || said == terms::OrderStatus::Cancelled) &&
        m.reason && !m.reason->isEmpty() && m_ledger.known(m.orderId))
        m_ledger.setReason(m.orderId, *m.reason);
    Q_EMIT onOrderStatus(m.orderId, m.status, m.filled, m.remaining, m.avgFillPrice);
}

void WorkstationLink::dropTick(const QString& what) {
    ++m_ticksDropped;
    if (!std::exchange(m_tickDropNoted, true))
        remember(QStringLiteral("tick dropped, it cannot be right: %1").arg(what));
    setNote(QStringLiteral("%1 ticks that cannot be right dropped, the last: %2")
                .arg(m_ticksDropped)
                .arg(what));
}

void WorkstationLink::handleConnected(const protocol::Connected& m, bool current) {
    const QString server =
        QStringLiteral("workstation %1, protocol %2").arg(shown(m.server)).arg(m.protocol);
    if (!current || m_state != State::Opening) {
        const QString note = QStringLiteral("connected out of place ignored");
        remember(note);
        setNote(note);
        return;
    }
    if (m.protocol < protocol::kProtocolVersion || m.protocol > m_opening.protocol) {
        endConnection(QStringLiteral("the workstation answered protocol %1 to protocol %2")
                          .arg(m.protocol)
                          .arg(m_opening.protocol));
        return;
    }
    m_attemptTimer->stop();
    m_attemptAnswered = true;
    m_protocol = m.protocol;
    m_server = server;
    m_reason.clear();
    m_notAuthorised = false;
    m_note.clear();
    m_refused = false;
    m_tickDropNoted = false;
    m_catchUpUnknown.clear();
    // Features are a protocol 2 matter; a name the link does not know is shown, not used.
    m_features = 0;
    m_featureNames.clear();
    m_lateMs = 0;
    m_featuresKnown = true;
    m_offeredProtocol = m_protocol;
    {
        const QPointer<WorkstationLink> alive(this);
        takeVenue(m);
        if (!alive)
            return;
    }
    if (m_protocol == protocol::kProtocol2) {
        m_featureNames = m.features.value_or(QStringList());
        for (const FeatureName& name : kFeatureNames) {
            if (m_featureNames.contains(QLatin1String(name.wire)))
                m_features |= bit(name.feature);
        }
        m_lateMs = std::max<qint64>(0, m.lateMs.value_or(0));
    }
    if (m_protocol != protocol::kProtocol2) {
        remember(QStringLiteral("connected: %1").arg(server));
        announce(becomeLive());
        return;
    }
    const bool resumed = m.resumed.value_or(false);
    remember(QStringLiteral("connected: %1, %2")
                 .arg(server,
                      resumed ? QStringLiteral("session resumed") : QStringLiteral("new session")));
    setState(State::CatchingUp);
    m_lastHeard = steadyMs();
    m_silenceTimer->start(m_options.timings.stallMs);
    m_pings.clear();
    m_pingSeq = 0;
    if (offers(Feature::HeartbeatEcho)) {
        const qint64 idle = (steadyMs() - m_lastWrite);
        m_pingTimer->start(
            static_cast<int>(std::max<qint64>(0, m_options.timings.heartbeatMs - idle)));
    }
    // Held closing orders were never sent: a session the workstation forgot
    // does not settle them.
    if (resumed)
        return;
    // The workstation does not know the session: none of this run's orders
    // will be reported again.
    const auto lost = m_ledger.takeUnfinished(m_connection);
    if (lost.empty())
        return;
    for (const OrderLedger::Settled& order : lost)
        m_lostByWorkstation.append(order.orderId);
    QList<qint32> ids;
    for (const OrderLedger::Settled& order : lost)
        ids.append(order.orderId);
    remember(QStringLiteral("the workstation lost this run's orders: %1 raised Inactive")
                 .arg(idList(ids)));
    publishStatus();
    raiseInactive(lost, QStringLiteral("the workstation lost this run's orders (it no longer "
                                       "knew the session when the link came back)"));
}

namespace {

// The venue as the session file keeps it.
QString keptVenue(PlatformControl::Venue venue, const QString& name) {
    return venue == PlatformControl::Venue::Live ? QStringLiteral("live ") + name
                                                 : QStringLiteral("paper");
}

PlatformControl::Venue venueKept(const QString& kept) {
    if (kept == u"paper")
        return PlatformControl::Venue::Paper;
    if (kept.startsWith(u"live"))
        return PlatformControl::Venue::Live;
    return PlatformControl::Venue::Unknown;
}

} // namespace

void WorkstationLink::takeVenue(const protocol::Connected& m) {
    m_venueChange.clear();
    if (!m_venueUp) {
        // Each connection starts with the venue up; the workstation says when it is not.
        m_venueUp = true;
        Q_EMIT venueUpChanged(true);
    }
    m_venue = Venue::Unknown;
    m_venueName.clear();
    if (m.venue == u"paper") {
        m_venue = Venue::Paper;
    } else if (m.venue == u"live") {
        m_venue = Venue::Live;
        m_venueName = shown(m.venueName.value_or(QString()));
        if (m_venueName.isEmpty())
            m_venueName = QStringLiteral("a counterparty the workstation did not name");
    } else if (m.venue) {
        remember(QStringLiteral("venue \"%1\" is not one the link knows: taken as not known")
                     .arg(shown(*m.venue)));
    }
    if (m_venue == Venue::Unknown)
        return; // nothing to compare, nothing to keep
    const Venue before = m_sessionFile ? venueKept(m_sessionFile->lastVenue()) : Venue::Unknown;
    if (m_sessionFile)
        m_sessionFile->keepVenue(keptVenue(m_venue, m_venueName));
    if (before == Venue::Unknown || before == m_venue)
        return;
    m_venueChange = m_venue == Venue::Live
                        ? QStringLiteral("the venue changed: LIVE now, paper before")
                        : QStringLiteral("the venue changed: paper now, LIVE before");
    remember(m_venueChange);
    Q_EMIT venueChanged(before, m_venue);
}

void WorkstationLink::handleVenueState(const protocol::VenueState& m) {
    if (m_venueUp == m.up)
        return;
    m_venueUp = m.up;
    m_refused = false; // a refusal belongs to the state it was shown in
    remember(m.up ? QStringLiteral("the venue is back: orders go out again")
                  : QStringLiteral("the venue is down: the workstation refuses orders until it "
                                   "is back"));
    publishStatus();
    Q_EMIT venueUpChanged(m.up);
}

void WorkstationLink::handleCaughtUp(const protocol::CaughtUp& m, bool current) {
    if (!current || m_state != State::CatchingUp) {
        const QString note = QStringLiteral("caughtUp out of place ignored");
        remember(note);
        setNote(note);
        return;
    }
    // Every status of this catch-up has been raised by now (lines are raised
    // in order): the next connection need not repeat them.
    if (m.mark)
        m_since = *m.mark;
    QList<qint32> earlier;
    if (!std::exchange(m_caughtUpOnce, true)) {
        for (const auto& [id, status] : m_catchUpUnknown) {
            if (terms::parseOrderStatus(status) == terms::OrderStatus::Submitted)
                earlier.append(id);
        }
    }
    m_catchUpUnknown.clear();
    const QPointer<WorkstationLink> alive(this);
    const HeldWritten held = becomeLive();
    if (!alive)
        return;
    // Written on a link that dropped, never answered, and not in the catch-up:
    // it never reached the workstation.
    const auto never = m_ledger.takeNeverArrived(m_connection);
    if (!never.empty()) {
        QList<qint32> ids;
        for (const OrderLedger::Settled& order : never)
            ids.append(order.orderId);
        m_neverArrived.append(ids);
        remember(QStringLiteral("never reached the workstation: order %1 raised Inactive")
                     .arg(idList(ids)));
        publishStatus();
        raiseInactive(never, QStringLiteral("the order never reached the workstation: the link "
                                            "dropped before it was answered"));
        if (!alive)
            return;
    }
    announce(held);
    if (!alive || earlier.isEmpty())
        return;
    // Not this run's to manage: the workstation's group and closing rules
    // still hold for them.
    m_earlierRun = earlier;
    remember(QStringLiteral("working orders of earlier runs, left to the workstation: order %1")
                 .arg(idList(earlier)));
    publishStatus();
    Q_EMIT earlierRunOrders(earlier);
}

void WorkstationLink::handleError(const protocol::Error& m, quint64 connection) {
    const QString text =
        m.id == -1
            ? QStringLiteral("error %1: %2").arg(m.code).arg(shown(m.message))
            : QStringLiteral("error %1 (id %2): %3").arg(m.code).arg(m.id).arg(shown(m.message));
    remember(text);
    takeSubscriptionRefusal(m);
    if (m.id != -1 && m_ledger.known(m.id)) {
        m_ledger.answered(m.id);
        m_ledger.setReason(m.id, m.message);
        m_ledger.setErrorCode(m.id, m.code);
    }
    if (m.code == terms::error::kTakenOver) {
        // Another connection holds the session now: coming back would take it
        // from the one that holds it.
        m_takenOver = true;
        m_lastError = text;
        if (m_socket) {
            endConnection(QStringLiteral("another program took this link's session over"));
        } else {
            m_retryTimer->stop();
            setState(State::TakenOver);
        }
        abandonHeld(QStringLiteral("another program took this link's session over"));
        return;
    }
    // The door stayed shut; the workstation may be started again with a new
    // token, so the link goes on trying on its usual pauses. The close may
    // have been seen first.
    if (m.code == terms::error::kNotAuthorised && connection == m_connection &&
        !m_attemptAnswered) {
        m_notAuthorised = true;
        const QString why = notAuthorisedText();
        if (m_socket) {
            endConnection(why);
        } else {
            m_reason = why;
            publishStatus();
        }
        return;
    }
    // A workstation that speaks only protocol 1 refuses protocol 2 this way
    // and closes; the close may have been seen first.
    if (m.code == terms::error::kWrongProtocol && connection == m_connection &&
        !m_attemptAnswered && m_opening.protocol == protocol::kProtocol2) {
        m_fallBack = true;
        const QString why = QStringLiteral("the workstation speaks protocol 1 only");
        if (m_socket) {
            endConnection(why, true);
        } else if (m_state == State::Paused) {
            m_nextPauseMs = m_pauseUndo;
            m_reason = why;
            scheduleRetry(true);
        }
        return;
    }
    m_lastError = text;
    publishStatus();
    // The venue refused an order for being down: down until it says it is back.
    if (m.code == terms::error::kVenueDown && m_venueUp && connection == m_connection) {
        handleVenueState(protocol::VenueState{false});
        return;
    }
    if (m.code == terms::error::kOverfill && m.id != -1)
        Q_EMIT orderWarning(m.id, m.code, m.message);
}

void WorkstationLink::dropSocket() {
    if (!m_socket)
        return;
    disconnect(m_socket, nullptr, this, nullptr);
    m_socket->abort();
    m_retired.append(std::exchange(m_socket, nullptr));
    reapSockets();
}

void WorkstationLink::reapSockets() {
    if (m_socketDepth > 0)
        return;
    for (QTcpSocket* socket : std::as_const(m_retired))
        socket->deleteLater();
    m_retired.clear();
}

// ---------------------------------------------------------------- status

void WorkstationLink::setState(State state) {
    if (state != m_state)
        m_refused = false;
    m_state = state;
    publishStatus();
}

void WorkstationLink::setNote(const QString& note) {
    m_note = note;
    publishStatus();
}

void WorkstationLink::remember(const QString& text) {
    m_messages.push_back(Message{now(), text});
    while (qsizetype(m_messages.size()) > kMessagesKept)
        m_messages.pop_front();
    Q_EMIT detailsChanged();
}

LinkShown WorkstationLink::shownState() const {
    switch (m_state) {
    case State::NotConnected:
        return LinkShown::NotConnected;
    case State::NoAddress:
        return LinkShown::NoAddress;
    case State::Connecting:
    case State::Opening:
        return m_everFailed ? LinkShown::Reconnecting : LinkShown::Connecting;
    case State::CatchingUp:
    case State::Live:
        if (m_stalled)
            return LinkShown::Stalled;
        if (!m_venueUp)
            return LinkShown::VenueDown;
        if (m_state == State::Live && m_answersSlow)
            return LinkShown::QuotesStale;
        return m_state == State::Live ? LinkShown::Connected : LinkShown::CatchingUp;
    case State::Paused:
        return m_notAuthorised ? LinkShown::NotAuthorised : LinkShown::Paused;
    case State::TakenOver:
        return LinkShown::TakenOver;
    }
    return LinkShown::NotConnected;
}

QString WorkstationLink::stateText() const {
    const LinkShown shown = shownState();
    const QString sentence = shownSentence(shown);
    switch (shown) {
    case LinkShown::Paused:
    case LinkShown::NotAuthorised:
        return sentence.arg(seconds(m_pauseMs));
    case LinkShown::Stalled: {
        const QString stall = seconds(m_options.timings.stallMs);
        const QString what =
            m_stallCause == StallCause::Silence
                ? QStringLiteral("nothing from the workstation for %1 or more").arg(stall)
                : QStringLiteral("no answer to the link's heartbeat for %1 or more").arg(stall);
        return sentence.arg(what, offers(Feature::HeartbeatEcho)
                                      ? QStringLiteral("entries are refused, closing orders are "
                                                       "held until it answers")
                                      : QStringLiteral("orders are refused"));
    }
    case LinkShown::VenueDown:
        return sentence.arg(m_venue == Venue::Live    ? m_venueName
                            : m_venue == Venue::Paper ? QStringLiteral("the paper market")
                                                      : QStringLiteral("the venue"));
    default:
        return sentence;
    }
}

LinkShown WorkstationLink::shownVenue() const {
    switch (m_venue) {
    case Venue::Paper:
        return LinkShown::VenuePaper;
    case Venue::Live:
        return LinkShown::VenueLive;
    case Venue::Unknown:
        break;
    }
    return LinkShown::VenueUnknown;
}

QString WorkstationLink::venueText() const {
    const LinkShown venue = shownVenue();
    const QString sentence = shownSentence(venue);
    return venue == LinkShown::VenueLive ? sentence.arg(m_venueName) : sentence;
}

QString WorkstationLink::notAuthorisedText() const {
    if (!m_door.problem.isEmpty())
        return QStringLiteral("not authorised: %1").arg(m_door.problem);
    if (!m_door.token.isEmpty())
        return QStringLiteral("not authorised: the workstation refused the token in %1")
            .arg(m_door.path);
    return QStringLiteral("not authorised: the workstation asks for its token, and no token "
                          "file was found (looked for %1)")
        .arg(m_door.lookedFor.join(QStringLiteral(", ")));
}

WorkstationLink::ShortState WorkstationLink::shortState() const {
    const LinkShown state = m_refused ? LinkShown::OrderRefused : shownState();
    ShortState shown{shownWord(state), shownRow(state).level};
    const bool connected = m_state == State::CatchingUp || m_state == State::Live;
    if (!connected)
        return shown;
    // The venue goes with every word while connected: live must never pass unseen.
    const LinkShownRow& venue = shownRow(shownVenue());
    if (*venue.word)
        shown.text += QStringLiteral(", ") + QLatin1String(venue.word);
    if (venue.level == LinkLevel::Live && shown.level == LinkLevel::Good)
        shown.level = LinkLevel::Live;
    return shown;
}

QString WorkstationLink::statusText() const {
    QStringList parts{stateText()};
    const bool connected = m_state == State::CatchingUp || m_state == State::Live;
    if (!connected && !m_reason.isEmpty())
        parts << m_reason;
    if (connected)
        parts << venueText();
    if (connected && !m_venueChange.isEmpty())
        parts << m_venueChange;
    if (connected && !m_server.isEmpty())
        parts << m_server;
    if (connected && m_answersSlow && !m_stalled)
        parts << QStringLiteral("quotes stale: the workstation answers the link's heartbeat "
                                "later than %1")
                     .arg(seconds(m_options.timings.staleAnswerMs));
    if (const QList<qint32> held = heldIds(); !held.isEmpty())
        parts << QStringLiteral("closing orders held until the workstation answers: order %1")
                     .arg(idList(held));
    if (!m_note.isEmpty())
        parts << m_note;
    if (!m_lastError.isEmpty())
        parts << m_lastError;
    if (!m_sessionNote.isEmpty())
        parts << m_sessionNote;
    if (!m_neverArrived.isEmpty())
        parts << QStringLiteral("never reached the workstation (raised Inactive): order %1")
                     .arg(idList(m_neverArrived));
    if (!m_lostByWorkstation.isEmpty())
        parts << QStringLiteral("the workstation lost this run's orders (raised Inactive): "
                                "order %1")
                     .arg(idList(m_lostByWorkstation));
    if (!m_unreported.isEmpty())
        parts << QStringLiteral("no longer reported since their connection closed, check them "
                                "in the workstation: order %1")
                     .arg(idList(m_unreported));
    if (!m_heldNeverSent.isEmpty())
        parts << QStringLiteral("held and never sent (raised Inactive): order %1")
                     .arg(idList(m_heldNeverSent));
    if (!m_earlierRun.isEmpty())
        parts << QStringLiteral("working orders of earlier runs, left to the workstation: "
                                "order %1")
                     .arg(idList(m_earlierRun));
    return parts.join(QStringLiteral("; "));
}

// What the workstation offers beyond the protocol, for the details.
QString WorkstationLink::featuresText() const {
    if (!m_featuresKnown)
        return {};
    const bool connected = m_state == State::CatchingUp || m_state == State::Live;
    const QString who = connected ? QStringLiteral("The workstation offers")
                                  : QStringLiteral("On the last connection the workstation "
                                                   "offered");
    if (m_offeredProtocol != protocol::kProtocol2)
        return QStringLiteral("%1 nothing beyond its protocol.").arg(who);
    QStringList offered;
    for (const QString& name : m_featureNames) {
        const auto known =
            std::find_if(std::begin(kFeatureNames), std::end(kFeatureNames),
                         [&name](const FeatureName& f) { return name == QLatin1String(f.wire); });
        offered << (known != std::end(kFeatureNames) ? QString::fromLatin1(known->words) : name);
    }
    const QString late = m_lateMs > 0
                             ? QStringLiteral("orders later than %1 ms rejected").arg(m_lateMs)
                             : QStringLiteral("no late limit");
    return QStringLiteral("%1: %2; %3.")
        .arg(who, offered.isEmpty() ? QStringLiteral("no features") : shown(offered.join(u", ")),
             late);
}

QList<WorkstationLink::Message> WorkstationLink::recentMessages() const {
    return QList<Message>(m_messages.begin(), m_messages.end());
}

QString WorkstationLink::detailsText() const {
    QString text = QStringLiteral("Workstation link: ") + statusText();
    if (const QString features = featuresText(); !features.isEmpty())
        text += u'\n' + features;
    if (m_messages.empty())
        return text;
    text += QStringLiteral("\n\nRecent messages:");
    for (const Message& message : m_messages) {
        text += u'\n' +
                QDateTime::fromMSecsSinceEpoch(message.at).toString(QStringLiteral("HH:mm:ss")) +
                u' ' + message.text;
    }
    return text;
}

void WorkstationLink::publishStatus() {
    QString status = statusText();
    if (status == m_status)
        return;
    m_status = std::move(status);
    Q_EMIT statusChanged(m_status);
    Q_EMIT detailsChanged();
}

} // namespace workstation

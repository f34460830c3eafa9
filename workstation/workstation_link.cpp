#include "workstation/workstation_link.h"

#include <QPointer>
#include <QStringList>
#include <QTcpSocket>
#include <optional>
#include <utility>

namespace workstation {

namespace {

// Qt keeps at most this much unread; beyond it the workstation waits (TCP
// flow control) instead of the link's memory growing.
constexpr qint64 kReadBufferBytes = 1 << 20;
// While a slot holds up the events (a modal box), lines wait in the inbox up to
// about this much before the link stops reading from the socket.
constexpr qsizetype kInboxBytes = 4 << 20;
// On close, how long the link waits for calls still on their way out.
constexpr int kFlushOnCloseMs = 2000;

struct Address {
    QString host;
    quint16 port = 0;
};

std::optional<quint16> tcpPort(qint64 value) {
    if (value < 1 || value > 65535)
        return std::nullopt;
    return static_cast<quint16>(value);
}

// "host:port"; the host may be empty (loopback) or an IPv6 address in brackets.
std::optional<Address> parseAddress(const QString& text) {
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon < 0)
        return std::nullopt;
    const QString portText = text.mid(colon + 1);
    if (portText.isEmpty() || portText.size() > 5)
        return std::nullopt;
    for (const QChar c : portText) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    const auto port = tcpPort(portText.toLongLong());
    if (!port)
        return std::nullopt;
    QString host = text.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    if (host.contains(u'[') || host.contains(u']') || host.contains(u' '))
        return std::nullopt;
    return Address{host.isEmpty() ? QStringLiteral("127.0.0.1") : host, *port};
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
    : PlatformControl(parent) {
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

// ---------------------------------------------------------------- calls

void WorkstationLink::openConnection(const QString& host, qint32 port) {
    if (m_state == State::Connecting || m_state == State::Connected)
        return;
    dropSocket();
    m_lines.clear();
    m_outbox.clear();
    m_reason.clear();
    m_server.clear();
    m_note.clear();
    m_lastError.clear();
    m_opening = protocol::OpenConnection{host, port, protocol::kProtocolVersion, {}, {}};

    std::optional<Address> target;
    const QString setting = qEnvironmentVariable("WORKSTATION_ADDRESS");
    if (!setting.isEmpty()) {
        target = parseAddress(setting);
        if (!target)
            m_reason = QStringLiteral("WORKSTATION_ADDRESS is not host:port: %1").arg(setting);
    } else if (const auto tcp = tcpPort(port)) {
        target = Address{host.isEmpty() ? QStringLiteral("127.0.0.1") : host, *tcp};
    } else {
        m_reason = QStringLiteral("port %1 is not a TCP port").arg(port);
    }
    if (!target) {
        setState(State::NotConnected);
        return;
    }

    m_socket = new QTcpSocket(this);
    m_socket->setReadBufferSize(kReadBufferBytes);
    connect(m_socket, &QTcpSocket::connected, this, &WorkstationLink::onConnected);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &WorkstationLink::onSocketError);
    connect(m_socket, &QTcpSocket::disconnected, this, &WorkstationLink::onDisconnected);
    connect(m_socket, &QTcpSocket::readyRead, this, &WorkstationLink::onReadyRead);
    setState(State::Connecting);
    SocketScope scope(*this); // the socket may report at once
    m_socket->connectToHost(target->host, target->port);
}

void WorkstationLink::postConnectRequest() {
    send(protocol::PostConnectRequest{});
}

void WorkstationLink::subscribeQuotes(qint32 tickerId, const QString& symbol,
                                      const QString& secType, const QString& expiry, float strike,
                                      const QString& right, const QString& exchange,
                                      const QString& currency) {
    send(protocol::SubscribeQuotes{tickerId, symbol, secType, expiry, strike, right, exchange,
                                   currency});
}

void WorkstationLink::unsubscribeQuotes(qint32 tickerId) {
    send(protocol::UnsubscribeQuotes{tickerId});
}

void WorkstationLink::submitOrder(qint32 orderId, const QString& action, qint32 quantity,
                                  const QString& symbol, const QString& secType,
                                  const QString& expiry, float strike, const QString& right,
                                  const QString& exchange, const QString& currency,
                                  const QString& orderType, float price, float auxPrice) {
    send(protocol::SubmitOrder{orderId,
                               action,
                               quantity,
                               symbol,
                               secType,
                               expiry,
                               strike,
                               right,
                               exchange,
                               currency,
                               orderType,
                               price,
                               auxPrice,
                               {}});
}

void WorkstationLink::setOrderGroup(OrderGroup group) {
    protocol::OrderGroup call;
    if (group)
        call.value = *group;
    send(call);
}

bool WorkstationLink::canSubmitOrder() const {
    return m_state == State::Connected;
}

QString WorkstationLink::orderReason(qint32 /*orderId*/) const {
    return {};
}

bool WorkstationLink::quotesLive() const {
    return m_state == State::Connected;
}

void WorkstationLink::send(const protocol::Call& call) {
    switch (m_state) {
    case State::Connected:
        m_socket->write(protocol::encode(call));
        // Calls a slot makes while it handles an event go out together when
        // it returns (an exit pair in one packet); any other call at once.
        if (!m_raising)
            m_socket->flush();
        return;
    case State::Connecting:
        m_outbox.push_back(protocol::encode(call));
        return;
    case State::NotConnected:
    case State::Refused:
    case State::Lost:
        setNote(QStringLiteral("not sent: no connection"));
        return;
    }
}

// ---------------------------------------------------------------- socket

void WorkstationLink::onConnected() {
    SocketScope scope(*this);
    m_state = State::Connected;
    // Calls go out one small line at a time, and an exit pair must not wait for
    // the workstation's delayed acknowledgement of the line before it.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket->write(protocol::encode(m_opening));
    for (const QByteArray& line : m_outbox)
        m_socket->write(line);
    m_outbox.clear();
    m_socket->flush();
    publishStatus();
}

void WorkstationLink::onSocketError() {
    SocketScope scope(*this);
    if (m_state == State::Connecting) {
        const bool refused = m_socket->error() == QAbstractSocket::ConnectionRefusedError;
        m_reason = refused ? QString() : m_socket->errorString();
        if (!m_outbox.empty())
            m_note = QStringLiteral("not sent: no connection");
        m_outbox.clear();
        dropSocket();
        setState(State::Refused);
    } else if (m_state == State::Connected) {
        onDisconnected();
    }
}

void WorkstationLink::onDisconnected() {
    SocketScope scope(*this);
    if (m_state != State::Connected)
        return;
    // What arrived before the close is still the workstation's word.
    readSocket();
    if (m_state != State::Connected)
        return; // the last bytes held a line too long
    m_lines.clear();
    dropSocket();
    setState(State::Lost);
    processInbox();
}

void WorkstationLink::onReadyRead() {
    SocketScope scope(*this);
    if (!m_processing || m_inboxBytes < kInboxBytes)
        readSocket();
    processInbox();
}

void WorkstationLink::readSocket() {
    if (!m_socket || m_state != State::Connected || !m_socket->isReadable())
        return;
    const QByteArray bytes = m_socket->readAll();
    if (bytes.isEmpty())
        return;
    m_lines.append(bytes);
    while (auto line = m_lines.nextLine()) {
        m_inboxBytes += line->size();
        m_inbox.push_back(std::move(*line));
    }
    if (m_lines.overflowed())
        handleOverflow();
}

void WorkstationLink::handleOverflow() {
    m_lines.clear();
    m_reason = QStringLiteral("the workstation sent a line longer than 65,536 bytes");
    dropSocket();
    setState(State::Lost);
}

void WorkstationLink::processInbox() {
    if (m_processing)
        return; // a slot further up is raising an earlier event: it carries on
    m_processing = true;
    const QPointer<WorkstationLink> alive(this);
    for (;;) {
        if (m_inbox.empty()) {
            // Bytes that came while a slot ran a nested event loop.
            readSocket();
            if (m_inbox.empty())
                break;
        }
        const QByteArray line = std::move(m_inbox.front());
        m_inbox.pop_front();
        m_inboxBytes -= line.size();
        m_raising = true;
        handleLine(line);
        if (!alive)
            return;
        m_raising = false;
        if (m_socket && m_state == State::Connected)
            m_socket->flush();
    }
    m_processing = false;
}

void WorkstationLink::handleLine(const QByteArray& line) {
    auto decoded = protocol::decodeEvent(line);
    if (!decoded.ok()) {
        setNote(QStringLiteral("bad line ignored: %1").arg(decoded.error));
        return;
    }
    std::visit(
        Overloaded{
            [this](const protocol::Connected& m) {
                m_server = QStringLiteral("workstation %1, protocol %2")
                               .arg(shown(m.server))
                               .arg(m.protocol);
                publishStatus();
            },
            [this](const protocol::Error& m) {
                m_lastError = m.id == -1
                                  ? QStringLiteral("error %1: %2").arg(m.code).arg(shown(m.message))
                                  : QStringLiteral("error %1 (id %2): %3")
                                        .arg(m.code)
                                        .arg(m.id)
                                        .arg(shown(m.message));
                publishStatus();
            },
            [this](const protocol::NextValidId& m) { Q_EMIT onNextValidId(m.orderId); },
            [this](const protocol::PriceTick& m) {
                Q_EMIT onPriceTick(m.tickerId, m.tickType, m.price);
            },
            [this](const protocol::SizeTick& m) {
                Q_EMIT onSizeTick(m.tickerId, m.tickType, m.size);
            },
            [this](const protocol::OrderStatus& m) {
                Q_EMIT onOrderStatus(m.orderId, m.status, m.filled, m.remaining, m.avgFillPrice);
            },
            [](const protocol::CaughtUp&) {},
            [](const protocol::Heartbeat&) {},
        },
        *decoded.message);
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
    m_state = state;
    publishStatus();
}

void WorkstationLink::setNote(const QString& note) {
    m_note = note;
    publishStatus();
}

QString WorkstationLink::statusText() const {
    QStringList parts;
    switch (m_state) {
    case State::NotConnected:
        parts << QStringLiteral("not connected");
        break;
    case State::Connecting:
        parts << QStringLiteral("connecting");
        break;
    case State::Connected:
        parts << QStringLiteral("connected");
        break;
    case State::Refused:
        parts << QStringLiteral("connection refused");
        break;
    case State::Lost:
        parts << QStringLiteral("link lost");
        break;
    }
    if (!m_reason.isEmpty())
        parts << m_reason;
    if (m_state == State::Connected && !m_server.isEmpty())
        parts << m_server;
    if (!m_note.isEmpty())
        parts << m_note;
    if (!m_lastError.isEmpty())
        parts << m_lastError;
    return parts.join(QStringLiteral("; "));
}

void WorkstationLink::publishStatus() {
    QString status = statusText();
    if (status == m_status)
        return;
    m_status = std::move(status);
    Q_EMIT statusChanged(m_status);
}

} // namespace workstation

#pragma once

// The line protocol between the workstation control and a workstation: one
// JSON object per line. Shared by the link (client) and the paper workstation
// (server), in both directions.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>
#include <variant>

namespace workstation::protocol {

// Protocol 1: a connection is a session of its own. Protocol 2: sessions that
// outlive a connection, the catch-up, heartbeats and sentAt.
constexpr int kProtocolVersion = 1;
constexpr int kProtocol2 = 2;
// A line longer than this (without its ending) is a protocol error that
// closes the connection.
constexpr qsizetype kMaxLineBytes = 65536;

// ---- Calls: control to workstation ----

struct OpenConnection {
    QString host;
    qint32 port = 0;
    qint32 protocol = kProtocolVersion;
    // Protocol 2 only; absent under protocol 1.
    std::optional<QString> session;
    std::optional<QString> client;
};
struct PostConnectRequest {};
struct SubscribeQuotes {
    qint32 tickerId = 0;
    QString symbol, secType, expiry;
    float strike = 0;
    QString right, exchange, currency;
};
struct UnsubscribeQuotes {
    qint32 tickerId = 0;
};
struct SubmitOrder {
    qint32 orderId = 0;
    QString action;
    qint32 quantity = 0;
    QString symbol, secType, expiry;
    float strike = 0;
    QString right, exchange, currency, orderType;
    float price = 0;
    float auxPrice = 0;
    // Protocol 2: the control's clock when the program made the call, in
    // milliseconds since 1970-01-01 UTC.
    std::optional<qint64> sentAt;
};
// The order-group property write: "" (no group) or an integer.
struct OrderGroup {
    std::optional<qint32> value;
};

using Call = std::variant<OpenConnection, PostConnectRequest, SubscribeQuotes, UnsubscribeQuotes,
                          SubmitOrder, OrderGroup>;

// ---- Events: workstation to control ----

struct Connected {
    qint32 protocol = kProtocolVersion;
    QString server;
    // Protocol 2: whether the workstation knew the session.
    std::optional<bool> resumed;
};
// Protocol 2: the end of the catch-up that follows onNextValidId.
struct CaughtUp {};
// Protocol 2: sent by the workstation after 500 ms with nothing else to send.
struct Heartbeat {};
struct NextValidId {
    qint32 orderId = 0;
};
struct PriceTick {
    qint32 tickerId = 0;
    qint32 tickType = 0;
    float price = 0;
};
struct SizeTick {
    qint32 tickerId = 0;
    qint32 tickType = 0;
    qint32 size = 0;
};
struct OrderStatus {
    qint32 orderId = 0;
    QString status;
    qint32 filled = 0;
    qint32 remaining = 0;
    float avgFillPrice = 0;
};
struct Error {
    qint32 id = -1;
    qint32 code = 0;
    QString message;
};

using Event = std::variant<Connected, NextValidId, PriceTick, SizeTick, OrderStatus, Error,
                           CaughtUp, Heartbeat>;

// ---- Encoding: one line each, "\n" included ----
// Single-precision values are written as the shortest decimal that reads back
// as the same float; a value that is not finite is written as null, which any
// reader rejects as the wrong type.

QByteArray encode(const Call& call);
QByteArray encode(const Event& event);

// ---- Decoding: one line, without or with its "\n" / "\r\n" ending ----
// Never throws, never crashes: anything that is not a valid message gives an
// error text saying what is wrong.

template <typename T> struct Decoded {
    std::optional<T> message;
    QString error; // set when message is empty
    bool ok() const { return message.has_value(); }
};

Decoded<Call> decodeCall(QByteArrayView line);
Decoded<Event> decodeEvent(QByteArrayView line);

// The name a call or event goes by on the wire ("submitOrder", "onPriceTick").
QString nameOf(const Call& call);
QString nameOf(const Event& event);

// Splits a byte stream into lines. Bytes arrive in any chunks; complete lines
// come out in order. A line over kMaxLineBytes sets overflowed(), after which
// nothing more comes out: the owner reports it and closes the connection.
// overflowed() is true from the append that brought the long line; complete
// lines that arrived before it still come out of nextLine(), so drain first,
// then check. Each byte is scanned once on append and once when handed out.
class LineBuffer {
public:
    void append(QByteArrayView bytes);
    // The next complete line without its ending, or nothing.
    std::optional<QByteArray> nextLine();
    bool overflowed() const { return m_overflowed; }
    void clear();

private:
    void overflowAt(qsizetype lineStart);

    QByteArray m_buffer;
    qsizetype m_lineStart = 0; // the next line to hand out
    qsizetype m_scanFrom = 0;  // the unfinished line: every line before it is complete
    bool m_overflowed = false;
};

} // namespace workstation::protocol

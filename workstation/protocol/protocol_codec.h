#pragma once

// The line protocol between the workstation control and a workstation: one
// JSON object per line. Shared by the link (client) and the paper workstation
// (server), in both directions. Each message's fields are described once, in
// protocol_codec.cpp, and that table drives encoding, decoding and nameOf.

#include "terms/wire.h"
#include "workstation/protocol/line_buffer.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

namespace workstation::protocol {

// Protocol 1: a connection is a session of its own. Protocol 2: sessions that
// outlive a connection, the catch-up, heartbeats and sentAt.
constexpr int kProtocolVersion = terms::kProtocol1;
constexpr int kProtocol2 = terms::kProtocol2;

// What a protocol 2 workstation may offer beyond the sessions, named in
// connected's `features`. Either side uses one only when both have it.
namespace feature {
inline constexpr char kToken[] = "token";
inline constexpr char kClosingOrders[] = "closingOrders";
inline constexpr char kAttachedExits[] = "attachedExits";
inline constexpr char kPositions[] = "positions";
inline constexpr char kHeartbeatEcho[] = "heartbeatEcho";
} // namespace feature

// ---- Calls: control to workstation ----

struct OpenConnection {
    QString host;
    qint32 port = 0;
    qint32 protocol = kProtocolVersion;
    // Protocol 2 only; absent under protocol 1.
    std::optional<QString> session;
    std::optional<QString> client;
    // The workstation's token, read from its file; sent whenever there is one.
    std::optional<QString> token;
    // This program run; order groups belong to (session, run).
    std::optional<QString> run;
    // The last caughtUp mark this run has processed; absent on its first connection.
    std::optional<qint64> since;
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
// One exit of an entry that carries its exits: its order id, and the offset
// added to the entry's average fill price.
struct ExitLeg {
    qint32 orderId = 0;
    float offset = 0;

    friend bool operator==(const ExitLeg&, const ExitLeg&) = default;
};
// The target (a limit) and the stop an entry carries, in group `group` of the run.
struct AttachedExits {
    qint32 group = 0;
    ExitLeg target;
    ExitLeg stop;

    friend bool operator==(const AttachedExits&, const AttachedExits&) = default;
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
    // closingOrders: may only reduce the account's position.
    std::optional<bool> closing;
    // attachedExits: placed by the workstation when this entry fills.
    std::optional<AttachedExits> exits;
};
// The order-group property write: "" (no group) or an integer.
struct OrderGroup {
    std::optional<qint32> value;
};

// positions: every position now, then positionEnd, then each change.
struct ReqPositions {};
// heartbeatEcho: the control's heartbeat, answered at once with the same seq.
struct Ping {
    qint32 seq = 0;
};

using Call = std::variant<OpenConnection, PostConnectRequest, SubscribeQuotes, UnsubscribeQuotes,
                          SubmitOrder, OrderGroup, ReqPositions, Ping>;

// ---- Events: workstation to control ----

struct Connected {
    qint32 protocol = kProtocolVersion;
    QString server;
    // Protocol 2: whether the workstation knew the session.
    std::optional<bool> resumed;
    // What the workstation offers (feature::k*); absent: none.
    std::optional<QStringList> features;
    // The workstation's late limit in ms (0: off).
    std::optional<qint64> lateMs;
    // "paper", or "live" with venueName; absent: not known.
    std::optional<QString> venue;
    std::optional<QString> venueName;
};
// Protocol 2: the end of the catch-up that follows onNextValidId. mark: the
// account's change counter after the catch-up, for the next `since`.
struct CaughtUp {
    std::optional<qint64> mark;
};
// Protocol 2: sent by the workstation after 500 ms with nothing else to send;
// with seq, the answer to the control's heartbeat of that number.
struct Heartbeat {
    std::optional<qint32> seq;
};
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
    // Protocol 2, "Rejected" and "Cancelled": why, in plain words ("" for none).
    std::optional<QString> reason;
};
struct Error {
    qint32 id = -1;
    qint32 code = 0;
    QString message;
};

// positions: one instrument and month's position (positive long, negative
// short), its average entry price per contract, and the quantity of working
// closing orders on it, of every session.
struct Position {
    QString symbol, secType, expiry, exchange;
    qint32 position = 0;
    double avgCost = 0;
    qint32 closing = 0;
};
// positions: the snapshot that reqPositions asked for is complete.
struct PositionEnd {};
// The venue went down or came back (orders are refused while it is down).
struct VenueState {
    bool up = true;
};

using Event = std::variant<Connected, NextValidId, PriceTick, SizeTick, OrderStatus, Error,
                           CaughtUp, Heartbeat, Position, PositionEnd, VenueState>;

// ---- Encoding: one line each, "\n" included ----
// Single-precision values are written as the shortest decimal that reads back
// as the same float; a value that is not finite is written as null, which any
// reader rejects as the wrong type.

QByteArray encode(const Call& call);
QByteArray encode(const Event& event);

// ---- Decoding: one line, without or with its "\n" / "\r\n" ending ----
// Never throws, never crashes: anything that is not a valid message gives an
// error text saying what is wrong. A valid line is one JSON object in strict
// UTF-8, nested at most 64 deep, naming no field twice in any object; integer
// fields hold plain integer literals (no fraction, no exponent) within 32 bits
// (sentAt: 64); fields the message does not have are ignored.

template <typename T> struct Decoded {
    std::optional<T> message;
    QString error; // set when message is empty
    // When the line named a known call or event whose fields did not read:
    // its name, and the fields present whose values were not what they must
    // be (in the message's field order; missing ones are not among them), so
    // a reader can answer a particular fault without reading the line again.
    QString name;
    QStringList wrongFields;
    bool ok() const { return message.has_value(); }
};

Decoded<Call> decodeCall(QByteArrayView line);
Decoded<Event> decodeEvent(QByteArrayView line);

// The name a call or event goes by on the wire ("submitOrder", "onPriceTick").
QString nameOf(const Call& call);
QString nameOf(const Event& event);

} // namespace workstation::protocol

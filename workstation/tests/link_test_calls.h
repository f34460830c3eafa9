/*
 * Turns what the fake workstation recorded and what the link signalled into plain lists that a
 * test can compare in one step. The call helpers take a list of decoded calls, or the workstation
 * and a connection number, and keep nothing between uses. Event recording is the stateful part: it
 * has to be attached before the events of interest are raised, because earlier signals are not
 * replayed. The returned log then grows by itself and can be narrowed to the order statuses.
 */
#pragma once

// What the link's tests read off the wire and off the link: calls as short
// texts, the orders among them, the opening, and the program events as text.

#include "workstation/link/workstation_link.h"
#include "workstation/testing/fake/fake_workstation.h"

#include <QRegularExpression>
#include <QStringList>
#include <optional>
#include <type_traits>

namespace linktest {

using workstation::testing::FakeWorkstation;

namespace protocol = workstation::protocol;

// Joins the encoded lines in list order without a separator, since encode() already ends each
// line; one send can so carry several events.
inline QByteArray encoded(std::initializer_list<protocol::Event> events) {
    QByteArray bytes;
    for (const protocol::Event& e : events)
        bytes += protocol::encode(e);
    return bytes;
}

// A call as a short text: its name and what tells it apart.
inline QString describe(const protocol::Call& call) {
    // The final else serves whatever alternative is not named above it and reads c.value, so a new
    // call without such a member fails to compile here until it gets its own branch.
    return std::visit(
        [](const auto& c) -> QString {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, protocol::OpenConnection>)
                return QStringLiteral("openConnection %1").arg(c.protocol);
            else if constexpr (std::is_same_v<T, protocol::PostConnectRequest>)
                return QStringLiteral("postConnectRequest");
            else if constexpr (std::is_same_v<T, protocol::SubscribeQuotes>)
                return QStringLiteral("subscribeQuotes %1 %2").arg(c.tickerId).arg(c.symbol);
            else if constexpr (std::is_same_v<T, protocol::UnsubscribeQuotes>)
                return QStringLiteral("unsubscribeQuotes %1").arg(c.tickerId);
            else if constexpr (std::is_same_v<T, protocol::SubmitOrder>)
                return QStringLiteral("submitOrder %1").arg(c.orderId);
            else if constexpr (std::is_same_v<T, protocol::ReqPositions>)
                return QStringLiteral("reqPositions");
            else if constexpr (std::is_same_v<T, protocol::Ping>)
                return QStringLiteral("heartbeat %1").arg(c.seq);
            else
                return c.value ? QStringLiteral("orderGroup %1").arg(*c.value)
                               : QStringLiteral("orderGroup \"\"");
        },
        call);
}

// The calls as texts; heartbeats left out unless asked for.
inline QStringList described(const QList<protocol::Call>& calls, bool heartbeats = false) {
    QStringList texts;
    for (const protocol::Call& call : calls) {
        if (heartbeats || !std::holds_alternative<protocol::Ping>(call))
            texts << describe(call);
    }
    return texts;
}

// Keeps whole orders in the order sent, for checks on fields that describe() leaves out, such as
// price or quantity.
inline QList<protocol::SubmitOrder> ordersIn(const QList<protocol::Call>& calls) {
    QList<protocol::SubmitOrder> orders;
    for (const protocol::Call& call : calls) {
        if (const auto* order = std::get_if<protocol::SubmitOrder>(&call))
            orders.append(*order);
    }
    return orders;
}

// Repeated or skipped numbers stay visible, because the list is neither sorted nor made unique.
inline QList<qint32> heartbeatsIn(const QList<protocol::Call>& calls) {
    QList<qint32> seqs;
    for (const protocol::Call& call : calls) {
        if (const auto* ping = std::get_if<protocol::Ping>(&call))
            seqs.append(ping->seq);
    }
    return seqs;
}

// Only the first call on the connection counts: an openConnection that comes second gives nullopt,
// just as a connection without calls does.
inline std::optional<protocol::OpenConnection> openingOf(const FakeWorkstation& ws,
                                                         int connection) {
    const QList<protocol::Call> calls = ws.calls(connection);
    if (calls.isEmpty())
        return std::nullopt;
    if (const auto* open = std::get_if<protocol::OpenConnection>(&calls.first()))
        return *open;
    return std::nullopt;
}

// Every program event the link raises, in order, as text; it lives as long as the link.
inline QStringList* recordEvents(workstation::WorkstationLink& link) {
    using workstation::WorkstationLink;
    // The list has no parent, so the destroyed handler below frees it, and the pointer must not be
    // read once the link is gone. Recording twice gives two separate logs.
    auto* log = new QStringList;
    QObject::connect(&link, &QObject::destroyed, [log] { delete log; });
    QObject::connect(&link, &WorkstationLink::onNextValidId,
                     [log](qint32 id) { log->append(QStringLiteral("nextValidId %1").arg(id)); });
    QObject::connect(
        &link, &WorkstationLink::onPriceTick, [log](qint32 id, qint32 type, float price) {
            // arg() writes a double with six significant digits by default: 4323.25 stays whole,
            // while 123456.75 would be logged as 123457.
            log->append(QStringLiteral("price %1 %2 %3").arg(id).arg(type).arg(double(price)));
        });
    QObject::connect(&link, &WorkstationLink::onSizeTick,
                     [log](qint32 id, qint32 type, qint32 size) {
                         log->append(QStringLiteral("size %1 %2 %3").arg(id).arg(type).arg(size));
                     });
    QObject::connect(&link, &WorkstationLink::onOrderStatus,
                     [log](qint32 id, const QString& status, qint32 filled, qint32 remaining,
                           float avgFillPrice) {
                         log->append(QStringLiteral("status %1 %2 %3 %4 %5")
                                         .arg(id)
                                         .arg(status)
                                         .arg(filled)
                                         .arg(remaining)
                                         .arg(double(avgFillPrice)));
                     });
    return log;
}

// The anchor and the trailing space match the prefix recordEvents() writes for order statuses;
// their order is kept.
inline QStringList statusesIn(const QStringList& events) {
    return events.filter(QRegularExpression(QStringLiteral("^status ")));
}

} // namespace linktest

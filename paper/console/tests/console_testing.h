#pragma once

// What the console's tests share: the server on one fixed day, calls as a
// program sends them, for contracts the catalog lists that day, and moves of
// the market by whole ticks.

#include "paper/core/contract_catalog.h"
#include "paper/market/paper_market.h"
#include "paper/market/paper_server.h"
#include "paper/testing/client/raw_client.h"
#include "paper/testing/process/fixed_day.h"
#include "workstation/protocol/protocol_codec.h"

#include <QDate>
#include <QJsonObject>

namespace paper::console::testing {

using paper::testing::fixedDay;
using paper::testing::fixedDayClock;

// The catalog as it reads on the tests' day.
inline paper::ContractCatalog todaysCatalog() {
    return paper::ContractCatalog(&fixedDay);
}

// A quiet server whose clock and "today" are the tests' day.
inline PaperServer::Options fixedDayOptions() {
    PaperServer::Options options = paper::testing::quietOptions();
    options.clock = &fixedDayClock;
    options.today = &fixedDay;
    return options;
}

// A listed month of ES: 0 the nearest.
inline QString esMonth(int nth = 0) {
    return todaysCatalog().listedMonths().value(nth);
}

inline workstation::protocol::SubscribeQuotes
quotesFor(qint32 tickerId, const QString& symbol = QStringLiteral("ES")) {
    workstation::protocol::SubscribeQuotes call;
    call.tickerId = tickerId;
    call.symbol = symbol;
    call.secType = QStringLiteral("FUT");
    call.expiry = esMonth();
    call.exchange = QStringLiteral("GLOBEX");
    return call;
}

inline workstation::protocol::SubmitOrder orderFor(qint32 orderId, const QString& action,
                                                   qint32 quantity,
                                                   const QString& type = QStringLiteral("MKT"),
                                                   float price = 0, float auxPrice = 0,
                                                   const QString& month = esMonth()) {
    workstation::protocol::SubmitOrder call;
    call.orderId = orderId;
    call.action = action;
    call.quantity = quantity;
    call.symbol = QStringLiteral("ES");
    call.secType = QStringLiteral("FUT");
    call.expiry = month;
    call.exchange = QStringLiteral("GLOBEX");
    call.orderType = type;
    call.price = price;
    call.auxPrice = auxPrice;
    return call;
}

// The same order as a protocol 2 program writes it on the wire.
inline QJsonObject orderLine(const workstation::protocol::SubmitOrder& order, qint64 sentAt) {
    QJsonObject line{{"call", "submitOrder"},
                     {"orderId", order.orderId},
                     {"action", order.action},
                     {"quantity", order.quantity},
                     {"symbol", order.symbol},
                     {"secType", order.secType},
                     {"expiry", order.expiry},
                     {"strike", 0},
                     {"right", ""},
                     {"exchange", order.exchange},
                     {"currency", ""},
                     {"orderType", order.orderType},
                     {"price", order.price},
                     {"auxPrice", order.auxPrice},
                     {"sentAt", sentAt}};
    if (order.closing)
        line.insert("closing", *order.closing);
    return line;
}

// Moves ES by ticks, one tick a step, as the market would.
inline void moveEs(PaperMarket& market, int ticks) {
    for (int i = 0; i < std::abs(ticks); ++i)
        market.step({{QStringLiteral("ES"), QStringLiteral("FUT"), ticks > 0 ? 1 : -1}});
}

} // namespace paper::console::testing

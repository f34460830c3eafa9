#pragma once

// What the paper account holds, as plain values: sessions, orders, fills and
// the last prices of the market. Prices are whole tick counts with the
// instrument's ticks per point (4 for a 0.25 tick), so nothing drifts however
// often they are stored and read back. Times are milliseconds since
// 1970-01-01 UTC.

#include "terms/order_status.h"

#include <QString>
#include <cstddef>
#include <optional>
#include <vector>

namespace paper {

struct SessionRecord {
    QString session;
    QString client; // the program's name, as shown
    qint64 lastConnectedMs = 0;
    qint32 highestOrderId = 0; // 0 when none used, exits' ids included
    std::optional<qint32> group;
    QString run; // the program run `group` belongs to ("" for a control without runs)
    // Forgotten after a week away with nothing working: it comes back as a
    // new session, its ids still used.
    bool forgotten = false;
    // The orders stamped before this change mark are from before it was
    // last forgotten: no catch-up repeats them (0: none are).
    qint64 historyMark = 0;
    // Ids up to this stay used though their orders were dropped.
    qint32 usedThrough = 0;
};

// The exits an entry carries, placed when it fills: their ids, their group
// (of the entry's run) and their offsets from the entry's average fill price
// in the entry's ticks. Offsets are 0 for an entry rejected before its ticks
// were known: its exits' ids are all that matters then.
struct ExitPlan {
    qint32 group = 0;
    qint32 targetId = 0;
    qint64 targetOffsetTicks = 0;
    qint32 stopId = 0;
    qint64 stopOffsetTicks = 0;

    bool operator==(const ExitPlan&) const = default;
};

struct OrderRecord {
    QString session;
    qint32 orderId = 0;
    QString action; // "BUY" or "SELL" (a rejected order keeps what it was sent)
    qint32 quantity = 0;
    QString symbol;
    QString secType;
    QString expiry;
    QString exchange;
    QString orderType;        // "MKT", "LMT" or "STP"
    qint64 ticksPerPoint = 0; // 0 for a rejected order the catalog did not know
    std::optional<qint64> limitTicks;
    std::optional<qint64> triggerTicks;
    std::optional<qint32> group;
    QString status = terms::statusName(terms::OrderStatus::Submitted);
    qint32 filled = 0;
    std::optional<qint64> avgFillTicks;
    qint64 submittedMs = 0;
    qint64 updatedMs = 0;
    QString run;          // the program run that submitted it ("" for none)
    bool closing = false; // may only reduce the account's position
    QString reason;       // why it was rejected or cancelled ("" for none)
    qint64 changed = 0;   // the account's change counter at its last status change
    std::optional<ExitPlan> exits;
    QString client; // filled in on loading, from the session

    bool isWorking() const {
        return terms::parseOrderStatus(status) == terms::OrderStatus::Submitted;
    }
    // What the order still has to fill: nothing once it is final.
    qint32 remaining() const { return isWorking() ? quantity - filled : 0; }
    double toPrice(qint64 ticks) const {
        return ticksPerPoint > 0 ? static_cast<double>(ticks) / static_cast<double>(ticksPerPoint)
                                 : 0.0;
    }
    double avgFillPrice() const { return avgFillTicks ? toPrice(*avgFillTicks) : 0.0; }
};

// A fill as it is written, before it is reported: `quantity` of a working
// order that has filled nothing yet. An order fills once: whole, or in part
// with the rest cancelled in the same write (`reason` says why). The orders
// the fill places (an entry's attached exits) are recorded with it, working,
// so a fill is never in the account without them.
struct FillWrite {
    QString session;
    qint32 orderId = 0;
    qint32 quantity = 0;
    qint64 priceTicks = 0;
    qint64 atMs = 0;
    qint64 change = 0; // the change counter stamped on the order
    QString reason;
    std::vector<OrderRecord> placed;
    qint64 feeMicros = 0; // what the fill cost, kept with it (schema 4)
};

struct FillRecord {
    qint64 sequence = 0; // the order fills were recorded in
    qint64 atMs = 0;
    QString session;
    QString client;
    qint32 orderId = 0;
    QString action;
    QString symbol;
    QString secType;
    QString month; // the order's expiry; empty for stocks
    qint64 ticksPerPoint = 0;
    qint64 priceTicks = 0;
    qint32 quantity = 0;
    // What the fill cost, in millionths of the account's currency (0: free,
    // and every fill of an account from before fees).
    qint64 feeMicros = 0;

    double price() const {
        return static_cast<double>(priceTicks) / static_cast<double>(ticksPerPoint);
    }
    double fee() const { return static_cast<double>(feeMicros) / 1e6; }
};

// A position as the account keeps it after every fill, with the exchange of
// its last fill's order (see Positions for the figures).
struct PositionRecord {
    QString symbol;
    QString secType;
    QString month;
    qint64 ticksPerPoint = 0;
    qint64 net = 0;
    double averageTicks = 0;
    double realisedTicks = 0;
    QString exchange;
    qint64 feesMicros = 0; // every fee its fills paid (schema 4)
};

// An order's status now, as a catch-up reports it.
struct OrderStatusRecord {
    qint32 orderId = 0;
    QString status;
    qint32 filled = 0;
    qint32 remaining = 0;
    double avgFillPrice = 0; // 0 when nothing filled
    QString reason;
    qint64 changed = 0;
};

// Where a session's catch-up stands as it is read from the account, a page
// at a time; made by Account::startCatchUp, moved on by catchUpPage.
struct CatchUpCursor {
    enum class Cover {
        Every,            // every order of the session (since its history mark)
        Working,          // its working orders
        WorkingOrChanged, // its working orders and those stamped after `since`
    };
    QString session;
    Cover cover = Cover::Every;
    qint64 since = 0;
    qint64 historyMark = 0;
    qint32 after = 0;        // Every: the last order id read
    std::vector<qint32> ids; // Working, WorkingOrChanged: what is left to read, ascending
    std::size_t next = 0;    // into ids
    qint64 size = 0;         // the orders it covers, as counted at its start
    bool done = false;
};

// An instrument's last quote, so the market goes on where it stopped.
struct LastPrice {
    QString symbol;
    QString secType;
    qint64 ticksPerPoint = 0;
    qint64 bidTicks = 0;
    qint64 askTicks = 0;
    qint64 lastTicks = 0;
    qint32 bidSize = 0;
    qint32 askSize = 0;
    qint32 lastSize = 0;

    bool operator==(const LastPrice&) const = default;
};

} // namespace paper

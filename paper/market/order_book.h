#pragma once

// The resting orders of one instrument, indexed by the tick level that makes
// each one fill, so a market step finds what its new quote reaches by looking
// at those orders alone, however many rest further away.
//
// Four sides: a buy limit fills once the ask is at or below its level, a sell
// limit once the bid is at or above it, a buy stop once the ask is at or above
// it, a sell stop once the bid is at or below it. Orders are known by their
// sequence number, which the caller hands in with the level it gave.

#include <QtGlobal>
#include <set>
#include <utility>
#include <vector>

namespace paper {

class OrderBook {
public:
    enum class Trigger { AskAtOrBelow, BidAtOrAbove, AskAtOrAbove, BidAtOrBelow };

    void add(Trigger trigger, qint64 level, quint64 seq);
    void remove(Trigger trigger, qint64 level, quint64 seq);
    // Appends the orders the quote reaches, in no particular order.
    void reached(qint64 bidTicks, qint64 askTicks, std::vector<quint64>& out) const;
    size_t size() const;
    bool empty() const { return size() == 0; }

private:
    using Side = std::set<std::pair<qint64, quint64>>;
    Side& side(Trigger trigger);
    // Levels at or above a price, from the top; at or below, from the bottom.
    static void atOrAbove(const Side& side, qint64 price, std::vector<quint64>& out);
    static void atOrBelow(const Side& side, qint64 price, std::vector<quint64>& out);

    Side m_buyLimits;
    Side m_sellLimits;
    Side m_buyStops;
    Side m_sellStops;
};

} // namespace paper

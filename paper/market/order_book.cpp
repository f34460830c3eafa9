/*
 * Keeps resting orders in four sets sorted by level and then sequence, so a quote finds the orders
 * it reaches as one run at an end of each set.
 */
#include "paper/market/order_book.h"

#include <limits>

namespace paper {

OrderBook::Side& OrderBook::side(Trigger trigger) {
    switch (trigger) {
    case Trigger::AskAtOrBelow:
        return m_buyLimits;
    case Trigger::BidAtOrAbove:
        return m_sellLimits;
    case Trigger::AskAtOrAbove:
        return m_buyStops;
    case Trigger::BidAtOrBelow:
        break;
    }
    return m_sellStops;
}

void OrderBook::add(Trigger trigger, qint64 level, quint64 seq) {
    side(trigger).emplace(level, seq);
}

// The level must be the one given to add, or nothing is erased.
void OrderBook::remove(Trigger trigger, qint64 level, quint64 seq) {
    side(trigger).erase({level, seq});
}

// Sequence 0 sorts first within a level, so orders exactly at the price are included.
void OrderBook::atOrAbove(const Side& side, qint64 price, std::vector<quint64>& out) {
    for (auto it = side.lower_bound({price, 0}); it != side.end(); ++it)
        out.push_back(it->second);
}

void OrderBook::atOrBelow(const Side& side, qint64 price, std::vector<quint64>& out) {
    // The largest sequence takes in the whole level.
    const auto end = side.upper_bound({price, std::numeric_limits<quint64>::max()});
    for (auto it = side.begin(); it != end; ++it)
        out.push_back(it->second);
}

// With bid 100 and ask 101, a buy limit at 101 is reached and one at 100 is not.
void OrderBook::reached(qint64 bidTicks, qint64 askTicks, std::vector<quint64>& out) const {
    atOrAbove(m_buyLimits, askTicks, out); // a buy limit at or above the ask
    atOrBelow(m_sellLimits, bidTicks, out);
    atOrBelow(m_buyStops, askTicks, out); // a buy stop at or below the ask
    atOrAbove(m_sellStops, bidTicks, out);
}

size_t OrderBook::size() const {
    return m_buyLimits.size() + m_sellLimits.size() + m_buyStops.size() + m_sellStops.size();
}

} // namespace paper

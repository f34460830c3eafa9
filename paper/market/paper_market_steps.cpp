// The paper market as a venue: the price an order fills at, and the steps
// that move the quotes and fill what they reach.

#include "paper/market/paper_market.h"

#include "paper/market/paper_market_text.h"
#include "terms/wire.h"

#include <algorithm>

namespace protocol = workstation::protocol;

namespace paper {

using paper::bookSize;
using paper::tradeSize;

OrderBook::Trigger PaperMarket::triggerOf(const WorkingOrder& order) {
    const bool buy = order.side == Side::Buy;
    if (order.kind == Kind::Limit)
        return buy ? OrderBook::Trigger::AskAtOrBelow : OrderBook::Trigger::BidAtOrAbove;
    return buy ? OrderBook::Trigger::AskAtOrAbove : OrderBook::Trigger::BidAtOrBelow;
}

std::optional<std::pair<float, qint64>> PaperMarket::fillPrice(const WorkingOrder& order,
                                                               bool onArrival) const {
    const Quote& q = order.instrument->quote;
    const bool buy = order.side == Side::Buy;
    const std::pair<float, qint64> touch =
        buy ? std::pair{q.ask(), q.askTicks} : std::pair{q.bid(), q.bidTicks};
    switch (order.kind) {
    case Kind::Market:
        return touch;
    case Kind::Limit:
        if (buy ? q.askTicks <= order.threshold : q.bidTicks >= order.threshold)
            return onArrival ? touch : std::pair{order.limit, order.threshold};
        return std::nullopt;
    case Kind::Stop:
        if (buy ? q.askTicks >= order.threshold : q.bidTicks <= order.threshold)
            return touch;
        return std::nullopt;
    }
    return std::nullopt;
}

Quote PaperMarket::moved(const Quote& quote, int ticks) const {
    Quote next = quote;
    const int most = std::max(1, m_behaviour.volatility);
    ticks = std::clamp(ticks, -most, most);
    // A price never reaches zero: a move down stops at one tick.
    if (next.bidTicks + ticks < 1)
        ticks = static_cast<int>(std::min<qint64>(0, 1 - next.bidTicks));
    if (ticks == 0)
        return next;
    next.bidTicks += ticks;
    next.askTicks = next.bidTicks + 1;
    // Up: the old ask traded and is the new bid; down: the old bid traded and
    // is the new ask. Last stays inside the spread.
    next.lastTicks = ticks > 0 ? next.bidTicks : next.askTicks;
    return next;
}

MarketOutput PaperMarket::step() {
    if (m_venue)
        return {}; // another venue moves its own quotes
    ++m_steps;
    std::vector<std::pair<Instrument*, Quote>> next;
    next.reserve(m_instruments.size());
    // Asked once a step: futures, and everything else (stocks).
    const bool futuresTrade = tradingNow(terms::kFuture);
    const bool othersTrade = tradingNow(QString());
    for (auto& [key, inst] : m_instruments) {
        if (inst.idleSince != 0)
            continue;
        // Four draws per live instrument every step, used or not, so one
        // instrument's path does not depend on what the others drew.
        const quint32 direction = m_random();
        const quint32 bidDraw = m_random();
        const quint32 askDraw = m_random();
        const quint32 tradeDraw = m_random();
        const bool future = inst.secType == terms::kFuture;
        if (!(future ? futuresTrade : othersTrade))
            continue; // its market is closed: it stands still
        // Evenly from -volatility to +volatility: 1 is the one-tick walk.
        const auto most = static_cast<quint32>(std::max(1, m_behaviour.volatility));
        Quote q = moved(inst.quote,
                        static_cast<int>(direction % (2 * most + 1)) - static_cast<int>(most));
        if ((bidDraw & 1) != 0)
            q.bidSize = bookSize(future, bidDraw >> 1);
        if ((askDraw & 1) != 0)
            q.askSize = bookSize(future, askDraw >> 1);
        if (q.lastTicks != inst.quote.lastTicks || q.bidTicks != inst.quote.bidTicks)
            q.lastSize = tradeSize(future, tradeDraw);
        next.emplace_back(&inst, q);
    }
    return apply(next);
}

MarketOutput PaperMarket::step(const std::vector<InstrumentMove>& moves) {
    if (m_venue)
        return {};
    ++m_steps;
    std::map<Key, int> wanted;
    for (const InstrumentMove& move : moves)
        wanted[Key{move.symbol, move.secType}] = move.ticks;
    std::vector<std::pair<Instrument*, Quote>> next;
    for (const auto& [key, ticks] : wanted) {
        const auto found = m_instruments.find(key);
        if (found == m_instruments.end() || found->second.idleSince != 0)
            continue;
        next.emplace_back(&found->second, moved(found->second.quote, ticks));
    }
    return apply(next);
}

void PaperMarket::tellChanges(const Instrument& inst, const Quote& old, MarketOutput& out) {
    if (inst.subscribers.empty())
        return;
    const Quote& q = inst.quote;
    TickFanout fanout;
    if (q.bidSize != old.bidSize)
        fanout.lines.emplace_back(protocol::SizeTick{0, 0, q.bidSize});
    if (q.bidTicks != old.bidTicks)
        fanout.lines.emplace_back(protocol::PriceTick{0, 1, q.bid()});
    if (q.askTicks != old.askTicks)
        fanout.lines.emplace_back(protocol::PriceTick{0, 2, q.ask()});
    if (q.askSize != old.askSize)
        fanout.lines.emplace_back(protocol::SizeTick{0, 3, q.askSize});
    if (q.lastTicks != old.lastTicks)
        fanout.lines.emplace_back(protocol::PriceTick{0, 4, q.last()});
    if (q.lastSize != old.lastSize)
        fanout.lines.emplace_back(protocol::SizeTick{0, 5, q.lastSize});
    if (fanout.lines.empty())
        return;
    // Subscribers are connected clients: subscriptions end when a client goes.
    fanout.subscribers.assign(inst.subscribers.begin(), inst.subscribers.end());
    out.ticks.push_back(std::move(fanout));
}

MarketOutput PaperMarket::apply(const std::vector<std::pair<Instrument*, Quote>>& next) {
    MarketOutput out;
    std::vector<Instrument*> priced;
    for (const auto& [inst, q] : next) {
        const Quote old = inst->quote;
        inst->quote = q;
        // A recorded quote may move the ask alone.
        if (q.bidTicks != old.bidTicks || q.askTicks != old.askTicks)
            priced.push_back(inst);
        if (inst->subscribers.empty())
            continue;
        tellChanges(*inst, old, out);
    }

    // What the new prices reach, in the order the orders were submitted.
    std::vector<quint64> reachedSeqs;
    for (Instrument* inst : priced)
        inst->book.reached(inst->quote.bidTicks, inst->quote.askTicks, reachedSeqs);
    std::sort(reachedSeqs.begin(), reachedSeqs.end());
    // One fill per group: a stop before anything else, else the earliest.
    using Candidate = std::pair<quint64, std::pair<float, qint64>>;
    std::map<GroupKey, Candidate> groupWinner;
    std::vector<Candidate> fills;
    for (const quint64 seq : reachedSeqs) {
        const WorkingOrder& order = m_working.at(seq);
        const auto price = fillPrice(order, false);
        if (!price)
            continue;
        const Candidate candidate{seq, *price};
        if (!order.group) {
            fills.push_back(candidate);
            continue;
        }
        const auto [it, first] = groupWinner.try_emplace(groupOf(order), candidate);
        if (!first && order.kind == Kind::Stop && m_working.at(it->second.first).kind != Kind::Stop)
            it->second = candidate;
    }
    for (const auto& [key, candidate] : groupWinner)
        fills.push_back(candidate);
    std::sort(fills.begin(), fills.end());
    for (const auto& [seq, price] : fills)
        fill(seq, price.first, price.second, out); // skips one its group's fill cancelled
    publishPositions(out);
    forgetSpentSessions();
    forgetIdleInstruments();
    return out;
}

} // namespace paper

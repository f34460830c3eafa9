// The paper market's behaviour beyond matching: its volatility, its hours and
// its fees (paper/market/market_behaviour.h), and the recorded quotes a replay plays.

#include "paper/market/paper_market.h"

#include <algorithm>
#include <utility>

namespace paper {

void PaperMarket::setBehaviour(const paper::MarketBehaviour& behaviour,
                               std::function<qint64()> clock) {
    m_behaviour = behaviour;
    m_behaviour.volatility = std::clamp(m_behaviour.volatility, 1, paper::kMaxVolatility);
    m_behaviourClock = std::move(clock);
}

QString PaperMarket::closedNow(const QString& secType, qint64 nowMs) const {
    return m_behaviour.hours.closedReason(secType, nowMs);
}

bool PaperMarket::tradingNow(const QString& secType) const {
    if (m_behaviour.hours.schedule() == paper::MarketHours::Schedule::Always || !m_behaviourClock)
        return true;
    return m_behaviour.hours.isOpen(secType, m_behaviourClock());
}

MarketOutput PaperMarket::replay(const paper::RecordedQuote& recorded) {
    if (m_venue)
        return {}; // another venue quotes its own instruments
    ++m_steps;
    const Key key{recorded.symbol, recorded.secType};
    auto found = m_instruments.find(key);
    if (found == m_instruments.end()) {
        // Held idle until someone watches or trades it, like a last price
        // the account brought back; the idle limit applies to it too.
        found = m_instruments.emplace(key, Instrument{}).first;
        found->second.symbol = recorded.symbol;
        found->second.secType = recorded.secType;
        found->second.quote = startQuote(recorded.symbol, recorded.secType, recorded.ticksPerPoint);
        noteIfIdle(found->second);
    }
    Quote next = found->second.quote;
    // An instrument the market already priced in other ticks keeps them.
    const qint64 perPoint = next.ticksPerPoint > 0 ? next.ticksPerPoint : recorded.ticksPerPoint;
    const auto inTicks = [&](qint64 ticks) {
        return perPoint == recorded.ticksPerPoint ? ticks
                                                  : ticks * perPoint / recorded.ticksPerPoint;
    };
    next.ticksPerPoint = perPoint;
    next.bidTicks = inTicks(recorded.bidTicks);
    next.askTicks = std::max(inTicks(recorded.askTicks), next.bidTicks + 1);
    next.lastTicks = inTicks(recorded.lastTicks);
    next.bidSize = recorded.bidSize;
    next.askSize = recorded.askSize;
    next.lastSize = recorded.lastSize;
    MarketOutput out = apply({{&found->second, next}});
    return out;
}

} // namespace paper

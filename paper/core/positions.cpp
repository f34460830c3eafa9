/*
 * Turns fills into positions kept in one map by symbol, secType and month, which find, all and
 * totals read back. New fills go through apply, which averages, realises or flips the position;
 * saved positions go in through restore. Both copy the catalog's multiplier into the position at
 * that moment, so a catalog set later does not reprice what is already held. Averages and realised
 * profit stay in ticks here, and money is worked out on reading.
 */
#include "paper/core/positions.h"

#include "terms/wire.h"

#include <algorithm>
#include <cstdlib>

namespace paper {

QString positionMonth(const QString& secType, const QString& expiry) {
    return secType == terms::kFuture ? expiry : QString();
}

Positions::Positions(const ContractCatalog& catalog)
    : m_catalog(&catalog) {}

bool Positions::apply(const FillRecord& fill) {
    qint64 quantity = fill.quantity;
    if (fill.action == QLatin1String("SELL"))
        quantity = -quantity;
    else if (fill.action != QLatin1String("BUY"))
        return false;
    // Checked before the map is touched, so a refused fill leaves no empty position behind;
    // ticksPerPoint is also a divisor below.
    if (fill.quantity < 1 || fill.ticksPerPoint <= 0)
        return false;

    const Key key{fill.symbol, fill.secType, fill.month};
    auto found = m_positions.find(key);
    if (found == m_positions.end()) {
        Position fresh;
        fresh.symbol = fill.symbol;
        fresh.secType = fill.secType;
        fresh.month = fill.month;
        fresh.ticksPerPoint = fill.ticksPerPoint;
        // Every fill is of a listed instrument; one the catalog no longer
        // lists still shows its points, at one unit of money a point.
        const auto terms = m_catalog ? m_catalog->terms(fill.symbol, fill.secType) : std::nullopt;
        fresh.multiplier = terms ? terms->multiplier : 1.0;
        found = m_positions.emplace(key, fresh).first;
    }
    // A fill at 20005 with 4 ticks per point, taken into a position of 100 per point, becomes
    // 20005 * 100 / 4 = 500125.
    Position& position = found->second;
    // In the position's own ticks, should a fill ever carry another size.
    const double price = static_cast<double>(fill.priceTicks) *
                         static_cast<double>(position.ticksPerPoint) /
                         static_cast<double>(fill.ticksPerPoint);

    position.feesMicros += fill.feeMicros;
    const qint64 before = position.net;
    // Long 2 at 20000 and buying 1 at 20006 gives (40000 + 20006) / 3 = 20002. From flat, held is
    // 0, so the average is simply the fill's price.
    if (before == 0 || (before > 0) == (quantity > 0)) {
        const double held = static_cast<double>(std::llabs(before));
        const double added = static_cast<double>(std::llabs(quantity));
        position.averageTicks = (position.averageTicks * held + price * added) / (held + added);
        position.net = before + quantity;
        return true;
    }
    // Long 3 at 20000 and selling 5 at 20010 closes 3, realises 30 ticks and leaves 2 short at
    // 20010. The profit must be taken before the average is overwritten below.
    const qint64 closed = std::min(std::llabs(quantity), std::llabs(before));
    const double direction = before > 0 ? 1.0 : -1.0;
    position.realisedTicks +=
        static_cast<double>(closed) * (price - position.averageTicks) * direction;
    position.net = before + quantity;
    if (position.net == 0)
        position.averageTicks = 0;
    else if ((position.net > 0) != (before > 0))
        position.averageTicks = price; // through zero: the rest opened here
    return true;
}

void Positions::restore(const Position& position) {
    Position kept = position;
    const auto terms =
        m_catalog ? m_catalog->terms(position.symbol, position.secType) : std::nullopt;
    // The saved multiplier is dropped for the catalog's; the rest is kept unchecked.
    kept.multiplier = terms ? terms->multiplier : 1.0;
    m_positions[Key{kept.symbol, kept.secType, kept.month}] = kept;
}

std::vector<Position> Positions::all() const {
    std::vector<Position> positions;
    positions.reserve(m_positions.size());
    for (const auto& [key, position] : m_positions)
        positions.push_back(position);
    return positions;
}

const Position* Positions::find(const QString& symbol, const QString& secType,
                                const QString& month) const {
    const auto found = m_positions.find(Key{symbol, secType, month});
    return found == m_positions.end() ? nullptr : &found->second;
}

// Without a price for some open position, openMoney is the sum of the others.
PositionTotals Positions::totals(const LastPrice& lastPrice) const {
    PositionTotals totals;
    for (const auto& [key, position] : m_positions) {
        totals.realisedMoney += position.realisedMoney();
        totals.fees += position.fees();
        if (position.net == 0)
            continue;
        if (const std::optional<double> last = lastPrice(position.symbol, position.secType))
            totals.openMoney += position.openMoney(*last);
        else
            totals.openComplete = false;
    }
    return totals;
}

} // namespace paper

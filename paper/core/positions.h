#pragma once

// Positions per instrument and contract month, from the account's fills:
// net quantity, the average price of what is open, profit realised by closing
// and open profit against a last price. Months of one symbol are positions of
// their own (ES 202603 and ES 202606 never net against each other).
//
// Average cost: adding to a position moves its average price; reducing it
// realises (exit - average) per contract closed and leaves the average as it
// was; a fill through zero closes the old side and opens the rest at the
// fill's price. Profit in points counts every contract (2 contracts up 1
// point each are 2 points); money is points times the instrument's
// multiplier from the catalog (ES 50, NQ 20, stocks 1). Fees are money paid
// as each fill is made, opening or closing: realised money is net of every
// fee paid on the position so far; points are before fees.

#include "paper/core/account_records.h"
#include "paper/core/contract_catalog.h"

#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

namespace paper {

// The month a position is kept under: the expiry for a future, none else.
QString positionMonth(const QString& secType, const QString& expiry);

struct Position {
    QString symbol;
    QString secType;
    QString month; // empty for stocks
    qint64 ticksPerPoint = 0;
    double multiplier = 1;
    qint64 net = 0;           // contracts or shares: above 0 long, below 0 short
    double averageTicks = 0;  // of the open position; 0 when flat
    double realisedTicks = 0; // ticks times quantity
    qint64 feesMicros = 0;    // every fee its fills paid, in millionths of the currency

    double averagePrice() const { return averageTicks / static_cast<double>(ticksPerPoint); }
    double realisedPoints() const { return realisedTicks / static_cast<double>(ticksPerPoint); }
    double fees() const { return static_cast<double>(feesMicros) / 1e6; }
    // Net of fees.
    double realisedMoney() const { return realisedPoints() * multiplier - fees(); }
    // What the open position would make if closed at lastPrice.
    double openPoints(double lastPrice) const {
        return net == 0 ? 0.0 : static_cast<double>(net) * (lastPrice - averagePrice());
    }
    double openMoney(double lastPrice) const { return openPoints(lastPrice) * multiplier; }
};

struct PositionTotals {
    double realisedMoney = 0; // net of fees
    double fees = 0;
    double openMoney = 0;
    bool openComplete = true; // false when an open position had no last price
};

class Positions {
public:
    // The last price of an instrument (any month), when the market has one.
    using LastPrice =
        std::function<std::optional<double>(const QString& symbol, const QString& secType)>;

    // The catalog (for multipliers) must outlive the positions. Without one
    // every instrument's multiplier is 1 until a catalog is given.
    Positions() = default;
    explicit Positions(const ContractCatalog& catalog);
    // For the positions made after this call.
    void setCatalog(const ContractCatalog* catalog) { m_catalog = catalog; }

    // Takes a fill into its position. False, changing nothing, for an action
    // other than "BUY"/"SELL", a quantity below 1 or no ticks per point.
    bool apply(const FillRecord& fill);
    // Puts a position back as it was kept (its multiplier from the catalog),
    // replacing any of the same instrument and month.
    void restore(const Position& position);

    // Every position a fill has made, flat ones too (they keep their realised
    // profit), by symbol, secType and month.
    std::vector<Position> all() const;
    const Position* find(const QString& symbol, const QString& secType, const QString& month) const;
    PositionTotals totals(const LastPrice& lastPrice) const;

private:
    using Key = std::tuple<QString, QString, QString>;

    const ContractCatalog* m_catalog = nullptr;
    std::map<Key, Position> m_positions;
};

} // namespace paper

#pragma once

// The contracts the paper workstation lists, as a workstation lists them.
//
// Futures: a few index futures, each in its quarterly months (March, June,
// September, December). A month stays listed up to and including its last
// trading day, the third Friday of the month; the next four quarterly months
// after the first one still trading are listed too, five in all. The month in
// force (the programs' roll rule: from the month's second Thursday on, the
// next quarter) is only the default a ticket picks; any listed month trades.
//
// Stocks: any symbol of 1 to 6 letters A to Z (dots between letters allowed,
// as in BRK.B), tick 0.01, multiplier 1, no month, on the exchanges listed
// for stocks: INSTINET, the one the programs name.
//
// Prices are counted in whole ticks: ticksPerPoint ticks make one point of
// price (4 for a 0.25 tick, 100 for 0.01), so every listed tick is exact.
// "Today" comes from an injected clock, so any date can be tested.

#include "terms/wire.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace paper {

// The highest price the catalog takes for anything, 2^22: the largest at
// which single precision, the programs' prices, still holds a quarter tick.
// A limit or stop above it is refused, never clamped to something else.
constexpr double kHighestPrice = 4194304.0;
// The most one order may be for: contracts of a future, shares of a stock.
constexpr qint32 kMostFuturesPerOrder = 1000;
constexpr qint32 kMostSharesPerOrder = 1000000;

// The most one order for this secType may be for.
qint32 mostPerOrder(const QString& secType);
// Empty when the quantity is within the limit per order; else why not, for
// an error text: "quantity 1500 is above the limit of 1000 contracts per
// order".
QString quantityLimitReason(const QString& secType, qint32 quantity);
// Empty when a price (a limit, a stop, an exit's offset) is at most
// kHighestPrice either way; else why not: "limit 3e+38 is above 4194304, the
// highest price the workstation takes".
QString priceLimitReason(const QString& what, double price);

// How an instrument (symbol and secType, any month) is priced.
struct InstrumentTerms {
    QString symbol;
    QString secType;
    QString exchange;     // where it trades: the futures' exchange, a stock's as given
    qint64 ticksPerPoint; // 4: a tick of 0.25
    double multiplier;    // money per point of price and contract

    double tickSize() const { return 1.0 / static_cast<double>(ticksPerPoint); }
    // The nearest whole tick count of a price.
    qint64 toTicks(double price) const;
    double toPrice(qint64 ticks) const {
        return static_cast<double>(ticks) / static_cast<double>(ticksPerPoint);
    }
    // Whether a price, as it came in single precision, is a whole number of
    // ticks: off by no more than the rounding of a 32-bit float, never by a
    // visible fraction of a tick (5001.25 is, 5003.38 on a 0.25 tick is not).
    bool isWholeTicks(double price) const;
    // Empty when the price is whole ticks; else why not, for an error text:
    // "limit 5003.38 is not a whole number of 0.25 ticks".
    QString offTickReason(const QString& what, double price) const;
};

// One contract the catalog lists: an instrument and, for futures, its month.
struct ListedContract {
    InstrumentTerms terms;
    QString month; // "202606"; empty for stocks
};

// A lookup's answer: the contract, or the plain reason it is not one (the
// text of error 200).
struct CatalogLookup {
    std::optional<ListedContract> contract;
    QString reason;

    bool ok() const { return contract.has_value(); }
};

class ContractCatalog {
public:
    using Clock = std::function<QDate()>;

    static inline const QString kFutures = terms::kFuture;
    static inline const QString kStock = terms::kStock;

    explicit ContractCatalog(Clock today);

    // Checks a contract as a subscription or order names it.
    CatalogLookup lookup(const QString& symbol, const QString& secType, const QString& expiry,
                         const QString& exchange) const;

    // How an instrument is priced whatever its month: the listed futures by
    // symbol, any valid stock symbol (on the first exchange listed for
    // stocks); nothing for what is not listed.
    std::optional<InstrumentTerms> terms(const QString& symbol, const QString& secType) const;

    // The futures symbols listed, in catalog order ("ES", "NQ", ...).
    QStringList futuresSymbols() const;
    // The exchanges stocks are listed on ("INSTINET").
    static QStringList stockExchanges();
    // The quarterly months listed today, nearest first ("202603", ...).
    QStringList listedMonths() const;
    // The month in force today: the default month of a futures ticket.
    QString monthInForce() const;
    // Every futures contract listed today: each symbol in each listed month.
    std::vector<ListedContract> listed() const;

    // The last trading day of a month: its third Friday.
    static QDate lastTradingDay(int year, int month);

private:
    Clock m_today;
};

} // namespace paper

/*
 * Decides which futures and stocks can be traded, on what terms, and words the refusal when one
 * cannot. Two fixed tables hold the futures and the stock exchanges; the futures months are worked
 * out from the clock on every call, so the list rolls forward without being rebuilt. A lookup goes
 * from symbol and type through exchange to month and stops at the first check that fails. The
 * price and quantity checks stand apart from it: they return an empty text when the value is
 * acceptable, otherwise the reason.
 */
#include "paper/core/contract_catalog.h"

#include "toolkit/numbers/shortest_float.h"

#include "calendar/contract_calendar.h"

#include <algorithm>
#include <cmath>

namespace paper {

namespace {

// Ticks are held as a whole count per point, which stays exact where a tick size such as 0.1 has
// no exact binary value.
struct FuturesListing {
    const char* symbol;
    qint64 ticksPerPoint;
    double multiplier;
};

// Every index future here trades on the one electronic exchange the
// programs name.
const QLatin1String kFuturesExchange = terms::kFuturesExchange;
constexpr FuturesListing kFuturesListed[] = {
    {"ES", 4, 50},   // 0.25
    {"NQ", 4, 20},   // 0.25
    {"YM", 1, 5},    // 1
    {"RTY", 10, 50}, // 0.1
};
// Stocks trade where the programs send them; an order anywhere else would
// fill on an exchange that is not there.
const QLatin1String kStockExchanges[] = {terms::kStockExchange};
constexpr int kListedMonths = 5;
constexpr int kMaxStockLetters = 6;
constexpr qint64 kStockTicksPerPoint = 100;

// A 32-bit float carries about 7 significant digits: a price read from the
// wire may be a few units in its last place away from the tick it means.
// Far more than that (a tenth of a tick) is a price between ticks.
constexpr double kFloatSlack = 1e-6;
constexpr double kMaxSlackTicks = 0.1;

// Matches case and all, so "es" finds nothing. The pointer leads into the constant table: it stays
// valid for the whole run and is not to be freed.
const FuturesListing* futuresListing(const QString& symbol) {
    for (const FuturesListing& listing : kFuturesListed)
        if (symbol == QLatin1String(listing.symbol))
            return &listing;
    return nullptr;
}

InstrumentTerms futuresTerms(const FuturesListing& listing) {
    return {QString::fromLatin1(listing.symbol), ContractCatalog::kFutures,
            QString(kFuturesExchange), listing.ticksPerPoint, listing.multiplier};
}

bool isAsciiUpper(QChar c) {
    return c >= QLatin1Char('A') && c <= QLatin1Char('Z');
}

// 1 to 6 letters A to Z, a dot allowed between two letters ("BRK.B").
bool isStockSymbol(const QString& symbol) {
    // Dots are not counted, so "BRK.B" has four letters. Since a letter must follow each dot, two
    // dots in a row fail at the first one, and an empty symbol fails on the count at the end.
    int letters = 0;
    for (qsizetype i = 0; i < symbol.size(); ++i) {
        const QChar c = symbol.at(i);
        if (isAsciiUpper(c)) {
            ++letters;
        } else if (c != QLatin1Char('.') || i == 0 || i + 1 == symbol.size() ||
                   !isAsciiUpper(symbol.at(i + 1))) {
            return false;
        }
    }
    return letters >= 1 && letters <= kMaxStockLetters;
}

QString monthText(int year, int month) {
    return QStringLiteral("%1%2")
        .arg(year, 4, 10, QLatin1Char('0'))
        .arg(month, 2, 10, QLatin1Char('0'));
}

struct Month {
    int year = 0;
    int month = 0;
};

// The digits are checked one by one because toInt also accepts a sign: "2025+3" would otherwise
// read as March 2025. "202513" fails on its month, and a year below 1000 is refused too.
std::optional<Month> parseMonth(const QString& text) {
    if (text.size() != 6 || !std::all_of(text.begin(), text.end(), [](QChar c) {
            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
        }))
        return std::nullopt;
    const Month month{text.left(4).toInt(), text.mid(4).toInt()};
    if (month.year < 1000 || month.month < 1 || month.month > 12)
        return std::nullopt;
    return month;
}

// Expects a quarterly month (3, 6, 9 or 12): only December rolls the year over, so November would
// come out as month 14.
Month nextQuarter(Month month) {
    return month.month == 12 ? Month{month.year + 1, 3} : Month{month.year, month.month + 3};
}

// The shortest text that reads back as the same float: what the client sent.
QString priceText(double price) {
    return toolkit::shortestFloatText(static_cast<float>(price));
}

} // namespace

// Any type other than futures gets the share limit, so the type has to be checked elsewhere.
qint32 mostPerOrder(const QString& secType) {
    return secType == ContractCatalog::kFutures ? kMostFuturesPerOrder : kMostSharesPerOrder;
}

// Tests the upper limit only: a zero or negative quantity gets no reason here.
QString quantityLimitReason(const QString& secType, qint32 quantity) {
    const qint32 most = mostPerOrder(secType);
    if (quantity <= most)
        return {};
    return QStringLiteral("quantity %1 is above the limit of %2 %3 per order")
        .arg(quantity)
        .arg(most)
        .arg(secType == ContractCatalog::kFutures ? QStringLiteral("contracts")
                                                  : QStringLiteral("shares"));
}

// Limits the size of the price on both sides of zero. NaN fails the comparison and so gets a
// reason as well.
QString priceLimitReason(const QString& what, double price) {
    if (std::abs(price) <= kHighestPrice)
        return {};
    return QStringLiteral("%1 %2 is above %3, the highest price the workstation takes")
        .arg(what, priceText(price), QString::number(kHighestPrice, 'f', 0));
}

// Rounds to the nearest tick without telling that it did: 5000.30 in ES is 20001.2 ticks and
// becomes 20001. Ask isWholeTicks first where an off-tick price must be refused; it also keeps out
// NaN and infinity, for which llround has no defined result.
qint64 InstrumentTerms::toTicks(double price) const {
    return std::llround(price * static_cast<double>(ticksPerPoint));
}

bool InstrumentTerms::isWholeTicks(double price) const {
    if (!std::isfinite(price))
        return false;
    const double ticks = price * static_cast<double>(ticksPerPoint);
    // The slack grows with the price, as float error does, until the cap takes over at 100,000
    // ticks. ES at 5000.25 is 20001 ticks with a slack of about 0.02, so 5000.30, 0.2 of a tick
    // away, is refused. At price 0 the slack is 0 and the difference too, which passes.
    const double slack = std::min(std::abs(ticks) * kFloatSlack, kMaxSlackTicks);
    return std::abs(ticks - std::round(ticks)) <= slack;
}

QString InstrumentTerms::offTickReason(const QString& what, double price) const {
    if (isWholeTicks(price))
        return {};
    return QStringLiteral("%1 %2 is not a whole number of %3 ticks")
        .arg(what, priceText(price), QString::number(tickSize(), 'g', 6));
}

ContractCatalog::ContractCatalog(Clock today)
    : m_today(std::move(today)) {}

// The third Friday: the first falls on day 1 to 7, so 14 days later is day 15 to 21. March 2024
// begins on a Friday and gives the 15th. Exchange holidays are not considered. An impossible month
// gives a null date.
QDate ContractCatalog::lastTradingDay(int year, int month) {
    QDate day(year, month, 1);
    if (!day.isValid())
        return {};
    while (day.dayOfWeek() != Qt::Friday)
        day = day.addDays(1);
    return day.addDays(14);
}

QStringList ContractCatalog::listedMonths() const {
    // Integer division rounds the month up to its quarter's end: January to March give 3, April
    // gives 6, December 12.
    const QDate today = m_today();
    // The first quarterly month still trading today.
    Month month{today.year(), (today.month() + 2) / 3 * 3};
    // Strictly later, so a contract is still listed on its last trading day. On 23 December 2024
    // the December contract (last day the 20th) is gone and the list runs from 202503 to 202603.
    if (today > lastTradingDay(month.year, month.month))
        month = nextQuarter(month);
    QStringList months;
    for (int i = 0; i < kListedMonths; ++i, month = nextQuarter(month))
        months << monthText(month.year, month.month);
    return months;
}

// Asked of ContractCalendar with the same clock, not derived from lastTradingDay or listedMonths.
QString ContractCatalog::monthInForce() const {
    calendar::ContractCalendar calendar(m_today);
    return calendar.currentContractMonth();
}

QStringList ContractCatalog::futuresSymbols() const {
    QStringList symbols;
    for (const FuturesListing& listing : kFuturesListed)
        symbols << QString::fromLatin1(listing.symbol);
    return symbols;
}

QStringList ContractCatalog::stockExchanges() {
    QStringList exchanges;
    for (const QLatin1String exchange : kStockExchanges)
        exchanges << QString(exchange);
    return exchanges;
}

// The months are worked out once, before the loops, so a date change midway cannot give two
// symbols different months.
std::vector<ListedContract> ContractCatalog::listed() const {
    const QStringList months = listedMonths();
    std::vector<ListedContract> contracts;
    for (const FuturesListing& listing : kFuturesListed)
        for (const QString& month : months)
            contracts.push_back({futuresTerms(listing), month});
    return contracts;
}

// Takes no month or exchange, so a result does not mean that a given contract is listed; lookup
// decides that. A stock comes back with the first exchange of the table.
std::optional<InstrumentTerms> ContractCatalog::terms(const QString& symbol,
                                                      const QString& secType) const {
    if (secType == kFutures) {
        if (const FuturesListing* listing = futuresListing(symbol))
            return futuresTerms(*listing);
    } else if (secType == kStock && isStockSymbol(symbol)) {
        return InstrumentTerms{symbol, kStock, QString(kStockExchanges[0]), kStockTicksPerPoint, 1};
    }
    return std::nullopt;
}

CatalogLookup ContractCatalog::lookup(const QString& symbol, const QString& secType,
                                      const QString& expiry, const QString& exchange) const {
    // A refusal carries a reason and no contract; a success carries a contract and an empty
    // reason.
    const auto refuse = [](QString reason) { return CatalogLookup{std::nullopt, reason}; };
    if (symbol.isEmpty())
        return refuse(QStringLiteral("an empty symbol"));
    if (secType.isEmpty())
        return refuse(QStringLiteral("an empty secType"));
    if (exchange.isEmpty())
        return refuse(QStringLiteral("an empty exchange"));

    if (secType == kStock) {
        if (!isStockSymbol(symbol))
            return refuse(QStringLiteral("%1 is not a stock symbol: 1 to 6 letters A to Z, "
                                         "dots between letters allowed")
                              .arg(symbol));
        if (!expiry.isEmpty())
            return refuse(QStringLiteral("%1 is a stock and has no contract month (got %2)")
                              .arg(symbol, expiry));
        const QStringList exchanges = stockExchanges();
        if (!exchanges.contains(exchange))
            return refuse(QStringLiteral("%1 is not listed on %2 (stocks trade on %3)")
                              .arg(symbol, exchange, exchanges.join(QStringLiteral(", "))));
        // The symbol has passed isStockSymbol above, which is all terms asks of a stock, so there
        // is a value to dereference. The exchange asked for then replaces the default one.
        InstrumentTerms stock = *terms(symbol, secType);
        stock.exchange = exchange;
        return {ListedContract{stock, QString()}, QString()};
    }
    if (secType != kFutures)
        return refuse(QStringLiteral("secType %1 is not one this workstation lists (FUT or STK)")
                          .arg(secType));

    const FuturesListing* listing = futuresListing(symbol);
    if (!listing)
        return refuse(QStringLiteral("%1 is not a futures symbol this workstation lists (%2)")
                          .arg(symbol, futuresSymbols().join(QStringLiteral(", "))));
    const InstrumentTerms future = futuresTerms(*listing);
    if (exchange != future.exchange)
        return refuse(QStringLiteral("%1 is not listed on %2 (%1 trades on %3)")
                          .arg(symbol, exchange, future.exchange));

    const QStringList months = listedMonths();
    const QString listedText =
        QStringLiteral("%1 lists %2").arg(symbol, months.join(QStringLiteral(", ")));
    if (expiry.isEmpty())
        return refuse(QStringLiteral("%1 needs a contract month (%2)").arg(symbol, listedText));
    const std::optional<Month> month = parseMonth(expiry);
    if (!month)
        return refuse(QStringLiteral("%1 %2 is not a contract month: four-digit year and two-digit "
                                     "month, as %3")
                          .arg(symbol, expiry, months.first()));
    // Comparing text is enough, as monthText pads to the same six digits that parseMonth demands.
    if (months.contains(expiry))
        return {ListedContract{future, expiry}, QString()};
    // Only a quarterly month can have expired. A past month such as 202401 never had a contract
    // here, so it falls through to the last refusal, as does a quarter too far ahead.
    if (month->month % 3 == 0 && lastTradingDay(month->year, month->month) < m_today())
        return refuse(QStringLiteral("%1 %2 has expired").arg(symbol, expiry));
    return refuse(
        QStringLiteral("%1 %2 is not a listed month (%3)").arg(symbol, expiry, listedText));
}

} // namespace paper

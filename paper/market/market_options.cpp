/*
 * Turns the command line's market options into a MarketSetup, or into one error text. The option
 * objects made in the constructor are both registered by addTo and used as keys by read, so addTo
 * must run on the parser before it parses and read after. read checks one option after another and
 * stops at the first problem, leaving the replay file, the costliest, to the end. describe then
 * puts a finished setup into lines for the blotter.
 */
#include "paper/market/market_options.h"

#include "paper/market/replay_player.h"

#include <QCommandLineParser>
#include <cmath>

namespace paper {

// The defaults are given as text and pass through the same checks in read as a typed value. The
// fee and replay options have none, so when they are absent read finds no fee entries and no file.
MarketOptions::MarketOptions()
    : m_volatility(QStringLiteral("volatility"),
                   QStringLiteral("The most ticks one market step moves an instrument, up or down "
                                  "(default 1, a one-tick walk; up to %1). A stop the market "
                                  "jumps past fills at the price it reached.")
                       .arg(kMaxVolatility),
                   QStringLiteral("N"), QStringLiteral("1"))
    , m_hours(QStringLiteral("hours"),
              QStringLiteral("When the market trades: always (default), or futures: Sunday 17:00 "
                             "to Friday 16:00 CT (America/Chicago) with a daily halt 16:00 to "
                             "17:00, closed on the exchange's holidays, and stocks 08:30 to "
                             "15:00 CT on the same days. An order while closed is rejected with "
                             "when the market opens."),
              QStringLiteral("WHEN"), QStringLiteral("always"))
    , m_fee(QStringLiteral("fee"),
            QStringLiteral("A fee per contract (or share) per side on every fill of SYMBOL, in "
                           "the account's currency (ES=2.25); give it once for each symbol. "
                           "Realised profit is shown net of fees."),
            QStringLiteral("SYMBOL=AMOUNT"))
    , m_replay(QStringLiteral("replay"),
               QStringLiteral("Play the recorded ticks in FILE instead of the random walk: a CSV "
                              "of time,symbol,month,bid,ask,last,bidSize,askSize,lastSize, one "
                              "quote a line (the manual page says more)."),
               QStringLiteral("FILE"))
    , m_replaySpeed(QStringLiteral("replay-speed"),
                    QStringLiteral("Play --replay N times faster than it was recorded (default "
                                   "1: at its own pace; 0.5 for half as fast)."),
                    QStringLiteral("N"), QStringLiteral("1")) {}

void MarketOptions::addTo(QCommandLineParser& parser) const {
    parser.addOption(m_volatility);
    parser.addOption(m_hours);
    parser.addOption(m_fee);
    parser.addOption(m_replay);
    parser.addOption(m_replaySpeed);
}

// The result holds either a setup and an empty error, or no setup and the reason; a partly filled
// setup is never handed out.
MarketOptions::Read MarketOptions::read(const QCommandLineParser& parser,
                                        const ContractCatalog& catalog) const {
    const auto failed = [](const QString& why) { return Read{std::nullopt, why}; };
    MarketSetup setup;

    bool ok = false;
    // Base 10 is asked for outright, so "0x2" is refused, as are "1.5" and an empty value. When
    // the option is repeated, the parser's value is the last one given.
    const int volatility = parser.value(m_volatility).toInt(&ok, 10);
    if (!ok || volatility < 1 || volatility > kMaxVolatility)
        return failed(
            QStringLiteral("--volatility takes a whole number from 1 to %1").arg(kMaxVolatility));
    setup.behaviour.volatility = volatility;

    const auto schedule = MarketHours::parse(parser.value(m_hours));
    if (!schedule)
        return failed(QStringLiteral("--hours takes always or futures, not \"%1\"")
                          .arg(parser.value(m_hours)));
    // The holidays come from the constructor's default, the exchange's own list.
    setup.behaviour.hours = MarketHours(*schedule);
    // Checked at startup because MarketHours without its zone would report the market open at
    // every hour. The always schedule passes without a zone.
    if (!setup.behaviour.hours.isValid())
        return failed(QStringLiteral("--hours futures counts in the time zone %1, which this "
                                     "system does not have (its time zone data, tzdata, is "
                                     "missing)")
                          .arg(QString::fromLatin1(MarketHours::kTimeZone)));

    // values gives every occurrence, where value would give just the last, so --fee ES=2.25 --fee
    // NQ=2.25 adds both. An empty text from add means the entry was taken.
    for (const QString& entry : parser.values(m_fee)) {
        if (const QString why = setup.behaviour.fees.add(entry); !why.isEmpty())
            return failed(QStringLiteral("--fee: %1").arg(why));
    }
    // The symbols are looked up once all entries are in. A fee names no security type, so it is
    // enough that the catalog has terms for the symbol as a future or as a stock.
    for (const QString& symbol : setup.behaviour.fees.symbols()) {
        if (!catalog.terms(symbol, ContractCatalog::kFutures) &&
            !catalog.terms(symbol, ContractCatalog::kStock))
            return failed(QStringLiteral("--fee: %1 is neither a future the paper workstation "
                                         "lists nor a stock symbol")
                              .arg(symbol));
    }

    const double speed = parser.value(m_replaySpeed).toDouble(&ok);
    if (!ok || !std::isfinite(speed) || speed <= 0 || speed > ReplayPlayer::kMaxSpeed)
        return failed(QStringLiteral("--replay-speed takes a number above 0, up to %1")
                          .arg(ReplayPlayer::kMaxSpeed, 0, 'f', 0));
    setup.replaySpeed = speed;
    // The speed has a default, so its value cannot show whether it was typed; isSet can. The value
    // is checked first, so --replay-speed 0 without a file is told about the number.
    if (parser.isSet(m_replaySpeed) && !parser.isSet(m_replay))
        return failed(QStringLiteral("--replay-speed says how fast to play --replay FILE: give "
                                     "the file too"));
    if (parser.isSet(m_replay)) {
        // Reached by --replay= with nothing after the sign: the option is set but names no file.
        if (parser.value(m_replay).isEmpty())
            return failed(QStringLiteral("--replay takes a file name"));
        // The lookup lets the loader resolve the recording's symbols against the same catalog that
        // checked the fees.
        LoadedReplay loaded = TickReplay::load(
            parser.value(m_replay), [&catalog](const QString& symbol, const QString& secType) {
                return catalog.terms(symbol, secType);
            });
        if (!loaded.replay)
            return failed(QStringLiteral("--replay: %1").arg(loaded.error));
        // Shared and const, so copies of the setup refer to one loaded recording instead of each
        // holding its ticks.
        setup.replay = std::make_shared<const TickReplay>(std::move(*loaded.replay));
    }
    return Read{std::move(setup), QString()};
}

QStringList MarketOptions::describe(const MarketSetup& setup) {
    QStringList lines;
    // A replay takes the place of the random walk, so the volatility is named only when there is
    // none.
    if (setup.replay)
        lines << QStringLiteral("replay %1, %2 times as fast as recorded")
                     .arg(setup.replay->describe())
                     .arg(setup.replaySpeed);
    else
        lines << QStringLiteral("random walk of up to %1 tick(s) a step")
                     .arg(setup.behaviour.volatility);
    lines << setup.behaviour.hours.describe();
    lines << setup.behaviour.fees.describe();
    return lines;
}

} // namespace paper

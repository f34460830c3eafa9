/*
 * Checks a catalogue of futures and stocks: which quarterly months are listed, which one is in
 * force, which contracts are found or refused and with what text, and whether a price lies on a
 * tick. The catalog takes its date from a callable, so a test can fix or move the day without
 * touching the system clock. Most tests are table driven: a slot ending in _data fills the rows,
 * and Qt Test runs the slot of the same name once per row. The tick tests mostly build their terms
 * by hand, without a catalog.
 */
#include "paper/core/contract_catalog.h"

#include <QDate>
#include <QTest>
#include <cmath>
#include <limits>

#include "testsupport/test_registry.h"

using paper::CatalogLookup;
using paper::ContractCatalog;
using paper::InstrumentTerms;

namespace {

// March 2026: the second Thursday is the 12th, the third Friday the 20th.
const QDate kMidMarch(2026, 3, 15);
// Five quarterly months, the list that holds through 20 March 2026. Expected refusal texts below
// embed it too, so its separator has to match the catalog's own wording.
const QString kListedInMarch = QStringLiteral("202603, 202606, 202609, 202612, 202703");

// The lambda copies the date, so the returned catalog keeps its own fixed day and does not refer
// to a parameter that is gone.
ContractCatalog catalogOn(QDate today) {
    return ContractCatalog([today] { return today; });
}

// Only the ticks per point matter to the tick checks; the other values are fillers. With 4 a tick
// is 1/4 = 0.25, with 100 it is 0.01.
InstrumentTerms termsWith(qint64 ticksPerPoint) {
    return {QStringLiteral("X"), QStringLiteral("FUT"), QString(), ticksPerPoint, 1};
}

} // namespace

// The slots share no state: each builds its own catalog or terms, so one can run alone.
class ContractCatalogTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Two dates count in a quarter month: the month in force changes on the second Thursday, the
    // list on the day after the third Friday. Between them the first listed month is no longer the
    // one in force.
    void listedMonthsAndMonthInForce_data() {
        QTest::addColumn<QDate>("today");
        QTest::addColumn<QString>("listed");
        QTest::addColumn<QString>("inForce");

        QTest::newRow("mid quarter") << QDate(2026, 1, 15) << kListedInMarch << "202603";
        // The last day with March in force. The next row, one day later, expects June, so the pair
        // pins the roll to the day.
        QTest::newRow("day before the roll") << QDate(2026, 3, 11) << kListedInMarch << "202603";
        // From the roll on the programs trade June, but March still trades.
        QTest::newRow("roll day") << QDate(2026, 3, 12) << kListedInMarch << "202606";
        // The last trading day counts as listed; an exclusive comparison would drop March here.
        QTest::newRow("last trading day") << QDate(2026, 3, 20) << kListedInMarch << "202606";
        // March leaves and June 2027 joins at the far end, so the list stays five months long.
        QTest::newRow("day after the last trading day")
            << QDate(2026, 3, 21) << "202606, 202609, 202612, 202703, 202706"
            << "202606";
        // The third Friday of December 2026 is the 18th, so on the 19th the list has to start in
        // the following year.
        QTest::newRow("December into the next year")
            << QDate(2026, 12, 19) << "202703, 202706, 202709, 202712, 202803"
            << "202703";
        QTest::newRow("between quarter months") << QDate(2026, 2, 28) << kListedInMarch << "202603";
        // The 20th is the third Friday of that September: still listed, though December has been
        // in force since the 12th.
        QTest::newRow("2002, September's last day")
            << QDate(2002, 9, 20) << "200209, 200212, 200303, 200306, 200309"
            << "200212";
    }

    void listedMonthsAndMonthInForce() {
        QFETCH(QDate, today);
        QFETCH(QString, listed);
        QFETCH(QString, inForce);

        const ContractCatalog catalog = catalogOn(today);
        QCOMPARE(catalog.listedMonths().join(QStringLiteral(", ")), listed);
        QCOMPARE(catalog.monthInForce(), inForce);
        // The month in force and the lookup are separate answers that must agree: the month the
        // programs trade has to be found on the same day.
        QVERIFY(catalog
                    .lookup(QStringLiteral("ES"), QStringLiteral("FUT"), inForce,
                            QStringLiteral("GLOBEX"))
                    .ok());
    }

    // Rows are judged on 15 March 2026, after the roll and before March's last trading day.
    // Refused rows carry 0 and 0.0 as fillers, because the test stops before comparing them.
    void lookup_data() {
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("secType");
        QTest::addColumn<QString>("expiry");
        QTest::addColumn<QString>("exchange");
        QTest::addColumn<QString>("reason"); // empty: listed
        QTest::addColumn<qint64>("ticksPerPoint");
        QTest::addColumn<double>("multiplier");

        const QString fut = QStringLiteral("FUT");
        const QString stk = QStringLiteral("STK");
        const QString globex = QStringLiteral("GLOBEX");
        const QString instinet = QStringLiteral("INSTINET");
        const QString esListed = QStringLiteral("ES lists ") + kListedInMarch;

        // Lookup goes by the last trading day, not by the roll: March stopped being in force on
        // the 12th but is found until the 20th.
        QTest::newRow("ES front month, past its roll")
            << "ES" << fut << "202603" << globex << QString() << qint64(4) << 50.0;
        QTest::newRow("NQ") << "NQ" << fut << "202606" << globex << QString() << qint64(4) << 20.0;
        QTest::newRow("YM") << "YM" << fut << "202609" << globex << QString() << qint64(1) << 5.0;
        // 202703 is the fifth and last month listed on this day.
        QTest::newRow("RTY farthest month")
            << "RTY" << fut << "202703" << globex << QString() << qint64(10) << 50.0;
        // A stock has no contract month, so its expiry is empty. 100 ticks per point make the tick
        // one cent.
        QTest::newRow("stock") << "MSFT" << stk << "" << instinet << QString() << qint64(100)
                               << 1.0;
        QTest::newRow("stock with a dot")
            << "BRK.B" << stk << "" << instinet << QString() << qint64(100) << 1.0;
        // Six letters is the upper limit; the seven-letter symbol further down is refused.
        QTest::newRow("stock of six letters")
            << "ABCDEF" << stk << "" << instinet << QString() << qint64(100) << 1.0;
        // The programs send stocks to INSTINET; nowhere else is there to fill them.
        for (const char* elsewhere : {"NOWHERE", "SMART", "NASDAQ", "GLOBEX", "instinet"})
            QTest::addRow("stock on %s", elsewhere)
                << "AAPL" << stk << "" << elsewhere
                << QStringLiteral("AAPL is not listed on %1 (stocks trade on INSTINET)")
                       .arg(QLatin1String(elsewhere))
                << qint64(0) << 0.0;

        // A past month is told apart from one that is merely not listed, so the user learns that
        // the contract did exist.
        QTest::newRow("expired long ago")
            << "ES" << fut << "200209" << globex << "ES 200209 has expired" << qint64(0) << 0.0;
        QTest::newRow("expired last quarter")
            << "NQ" << fut << "202512" << globex << "NQ 202512 has expired" << qint64(0) << 0.0;
        QTest::newRow("not a quarterly month")
            << "ES" << fut << "202705" << globex
            << "ES 202705 is not a listed month (" + esListed + ")" << qint64(0) << 0.0;
        // June 2027 is a quarterly month but the sixth counted from 202603, one past the end of
        // the list.
        QTest::newRow("beyond the listed months")
            << "ES" << fut << "202706" << globex
            << "ES 202706 is not a listed month (" + esListed + ")" << qint64(0) << 0.0;
        QTest::newRow("no month") << "ES" << fut << "" << globex
                                  << "ES needs a contract month (" + esListed + ")" << qint64(0)
                                  << 0.0;
        QTest::newRow("month 13") << "ES" << fut << "202613" << globex
                                  << "ES 202613 is not a contract month: four-digit year and "
                                     "two-digit month, as 202603"
                                  << qint64(0) << 0.0;
        // Eight digits are refused whole. Cutting the text to its first six would quietly turn it
        // into 202606, a listed month.
        QTest::newRow("a date, not a month")
            << "ES" << fut << "20260619" << globex
            << "ES 20260619 is not a contract month: four-digit year and two-digit month, as 202603"
            << qint64(0) << 0.0;
        QTest::newRow("unknown futures symbol")
            << "XYZ" << fut << "202606" << globex
            << "XYZ is not a futures symbol this workstation lists (ES, NQ, YM, RTY)" << qint64(0)
            << 0.0;
        // The secType decides which rule a symbol is held to: MSFT passes as STK above and fails
        // here as FUT.
        QTest::newRow("a stock symbol as futures")
            << "MSFT" << fut << "202606" << globex
            << "MSFT is not a futures symbol this workstation lists (ES, NQ, YM, RTY)" << qint64(0)
            << 0.0;
        QTest::newRow("futures on another exchange")
            << "ES" << fut << "202606" << instinet
            << "ES is not listed on INSTINET (ES trades on GLOBEX)" << qint64(0) << 0.0;
        QTest::newRow("empty symbol")
            << "" << fut << "202606" << globex << "an empty symbol" << qint64(0) << 0.0;
        QTest::newRow("empty secType")
            << "ES"
            << ""
            << "202606" << globex << "an empty secType" << qint64(0) << 0.0;
        QTest::newRow("empty exchange") << "ES" << fut << "202606"
                                        << ""
                                        << "an empty exchange" << qint64(0) << 0.0;
        // Symbol, month and exchange are good here, so the refusal can only come from the secType.
        QTest::newRow("unknown secType")
            << "ES"
            << "OPT"
            << "202606" << globex << "secType OPT is not one this workstation lists (FUT or STK)"
            << qint64(0) << 0.0;

        // Begins with a space because the refused symbol is put in front of it.
        const QString notStock =
            QStringLiteral(" is not a stock symbol: 1 to 6 letters A to Z, dots between letters "
                           "allowed");
        // One breach per symbol: seven letters, lower case, a digit, a leading dot, a trailing
        // dot, two dots together, a space.
        for (const char* bad : {"ABCDEFG", "msft", "A1", ".A", "A.", "A..B", "A B"})
            QTest::newRow(qPrintable(QStringLiteral("stock symbol '%1'").arg(bad)))
                << bad << stk << "" << instinet << QString::fromLatin1(bad) + notStock << qint64(0)
                << 0.0;
        // The month is refused rather than ignored, since an order carrying one was probably not
        // meant for a stock.
        QTest::newRow("stock with a month")
            << "MSFT" << stk << "200209" << instinet
            << "MSFT is a stock and has no contract month (got 200209)" << qint64(0) << 0.0;
    }

    void lookup() {
        QFETCH(QString, symbol);
        QFETCH(QString, secType);
        QFETCH(QString, expiry);
        QFETCH(QString, exchange);
        QFETCH(QString, reason);
        QFETCH(qint64, ticksPerPoint);
        QFETCH(double, multiplier);

        const CatalogLookup found = catalogOn(kMidMarch).lookup(symbol, secType, expiry, exchange);
        // Compared first so that a failing row shows the actual text, not just a wrong ok().
        QCOMPARE(found.reason, reason);
        QCOMPARE(found.ok(), reason.isEmpty());
        // The contract is read only after a successful lookup; refused rows end here.
        if (!found.ok())
            return;
        QCOMPARE(found.contract->terms.symbol, symbol);
        QCOMPARE(found.contract->terms.secType, secType);
        QCOMPARE(found.contract->terms.exchange, exchange);
        QCOMPARE(found.contract->terms.ticksPerPoint, ticksPerPoint);
        QCOMPARE(found.contract->terms.multiplier, multiplier);
        // The month comes back as it was asked for, which for a stock is the empty string.
        QCOMPARE(found.contract->month, expiry);
    }

    // The catalog reads today on every call: a month expires in a running
    // workstation the day after its last trading day.
    void monthExpiresWhileRunning() {
        QDate today(2026, 3, 20);
        // Captures by reference, unlike catalogOn(), so that changing the variable moves the
        // catalog's clock. The variable is declared first and therefore outlives the catalog.
        const ContractCatalog catalog([&today] { return today; });
        const auto march = [&catalog] {
            return catalog.lookup(QStringLiteral("ES"), QStringLiteral("FUT"),
                                  QStringLiteral("202603"), QStringLiteral("GLOBEX"));
        };
        QVERIFY(march().ok());
        today = today.addDays(1);
        QCOMPARE(march().reason, QStringLiteral("ES 202603 has expired"));
    }

    void termsWhateverTheMonth_data() {
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("secType");
        QTest::addColumn<qint64>("ticksPerPoint"); // 0: not listed
        QTest::addColumn<double>("multiplier");

        QTest::newRow("ES") << "ES"
                            << "FUT" << qint64(4) << 50.0;
        QTest::newRow("RTY") << "RTY"
                             << "FUT" << qint64(10) << 50.0;
        QTest::newRow("stock") << "IBM"
                               << "STK" << qint64(100) << 1.0;
        QTest::newRow("unknown future") << "XYZ"
                                        << "FUT" << qint64(0) << 0.0;
        QTest::newRow("bad stock symbol") << "IBM2"
                                          << "STK" << qint64(0) << 0.0;
        QTest::newRow("unknown secType") << "ES"
                                         << "OPT" << qint64(0) << 0.0;
    }

    void termsWhateverTheMonth() {
        QFETCH(QString, symbol);
        QFETCH(QString, secType);
        QFETCH(qint64, ticksPerPoint);
        QFETCH(double, multiplier);

        // terms() takes neither month nor exchange, so it has terms for ES whatever months are
        // listed. A row with 0 ticks per point expects no value.
        const auto terms = catalogOn(kMidMarch).terms(symbol, secType);
        QCOMPARE(terms.has_value(), ticksPerPoint != 0);
        if (!terms)
            return;
        QCOMPARE(terms->ticksPerPoint, ticksPerPoint);
        QCOMPARE(terms->multiplier, multiplier);
        // Where a ticket for it goes.
        QCOMPARE(terms->exchange, secType == QLatin1String("FUT") ? QStringLiteral("GLOBEX")
                                                                  : QStringLiteral("INSTINET"));
    }

    void stocksAreListedOnTheExchangeTheProgramsName() {
        QCOMPARE(ContractCatalog::stockExchanges(), QStringList{"INSTINET"});
    }

    // Only futures appear in the list: 4 symbols times 5 months make 20 contracts, grouped by
    // symbol with the months ascending. Stocks are found by lookup() but not enumerated.
    void listedIsEverySymbolInEveryListedMonth() {
        const auto listed = catalogOn(kMidMarch).listed();
        QStringList names;
        for (const auto& contract : listed) {
            names << contract.terms.symbol + QLatin1Char(' ') + contract.month;
            // Feeds a listed contract's own fields back in, so the list cannot offer something
            // that lookup() refuses.
            const auto found =
                catalogOn(kMidMarch).lookup(contract.terms.symbol, contract.terms.secType,
                                            contract.month, contract.terms.exchange);
            QVERIFY2(found.ok(), qPrintable(found.reason));
            QCOMPARE(found.contract->terms.ticksPerPoint, contract.terms.ticksPerPoint);
        }
        QStringList expected;
        for (const char* symbol : {"ES", "NQ", "YM", "RTY"})
            for (const QString& month : kListedInMarch.split(QStringLiteral(", ")))
                expected << QString::fromLatin1(symbol) + QLatin1Char(' ') + month;
        // Comparing ordered lists catches a missing, extra or repeated contract as well as a
        // changed order.
        QCOMPARE(names, expected);
    }

    void wholeTicks_data() {
        QTest::addColumn<qint64>("ticksPerPoint");
        QTest::addColumn<double>("price"); // as a float arrives, widened
        QTest::addColumn<bool>("whole");

        // Narrows to the nearest float and widens again, which keeps the float's rounding error in
        // the double.
        const auto f = [](double value) { return static_cast<double>(static_cast<float>(value)); };
        QTest::newRow("ES on the tick") << qint64(4) << f(5001.25) << true;
        // 5003.38 * 4 = 20013.52 ticks, not whole; the next row gives 5003.5 * 4 = 20014.
        QTest::newRow("ES a 2.13 distance off a fill") << qint64(4) << f(5001.25 + 2.13) << false;
        QTest::newRow("ES a 2.25 distance off a fill") << qint64(4) << f(5001.25 + 2.25) << true;
        QTest::newRow("ES a tenth off") << qint64(4) << f(5000.1) << false;
        QTest::newRow("NQ high up") << qint64(4) << f(21000.75) << true;
        // 21000.125 * 4 = 84000.5, exactly half way between two ticks and exact in a float, so
        // rounding plays no part.
        QTest::newRow("NQ an eighth off") << qint64(4) << f(21000.125) << false;
        // A float cannot hold 2000.1; the nearest is about 2000.099976, or 20000.99976 ticks. An
        // exact comparison would refuse it.
        QTest::newRow("RTY tenth") << qint64(10) << f(2000.1) << true;
        // A float fill plus a distance in double, narrowed again: off the
        // nearest float of 2000.6 in its last place, still the tick.
        QTest::newRow("RTY after arithmetic")
            << qint64(10) << f(static_cast<double>(static_cast<float>(2000.1)) + 0.5) << true;
        QTest::newRow("RTY a half tick off") << qint64(10) << f(2000.15) << false;
        QTest::newRow("stock cent") << qint64(100) << f(500.99) << true;
        QTest::newRow("stock half cent") << qint64(100) << f(123.455) << false;
        QTest::newRow("stock one cent") << qint64(100) << f(0.01) << true;
        // So far up a float's last place is a quarter of a cent: the slack
        // for rounding never reaches a visible part of a tick.
        QTest::newRow("stock at a million") << qint64(100) << f(1000000.0) << true;
        // Floats are 0.0625 apart here, so this is the next one after a million: 100000006.25
        // ticks, a quarter tick off.
        QTest::newRow("stock at a million and a float step")
            << qint64(100) << f(1000000.0625) << false;
        QTest::newRow("YM whole point") << qint64(1) << 40000.0 << true;
        QTest::newRow("YM a quarter off") << qint64(1) << 40000.25 << false;
        // Comparisons with NaN are false, so a check that only rejects a distance above some limit
        // would let it through.
        QTest::newRow("not a number")
            << qint64(4) << std::numeric_limits<double>::quiet_NaN() << false;
        QTest::newRow("infinite") << qint64(4) << std::numeric_limits<double>::infinity() << false;
    }

    void wholeTicks() {
        QFETCH(qint64, ticksPerPoint);
        QFETCH(double, price);
        QFETCH(bool, whole);

        QCOMPARE(termsWith(ticksPerPoint).isWholeTicks(price), whole);
    }

    // Every tick a float can carry passes; every half tick between them fails.
    void everyFloatTickPassesEveryHalfTickFails_data() {
        QTest::addColumn<qint64>("ticksPerPoint");
        QTest::addColumn<qint64>("firstTick");
        QTest::newRow("ES near 5000") << qint64(4) << qint64(4000 * 4);
        QTest::newRow("NQ near 20000") << qint64(4) << qint64(18000 * 4);
        QTest::newRow("RTY near 2000") << qint64(10) << qint64(1500 * 10);
        QTest::newRow("stocks from a cent") << qint64(100) << qint64(1);
        QTest::newRow("stocks near 1000") << qint64(100) << qint64(900 * 100);
    }

    void everyFloatTickPassesEveryHalfTickFails() {
        QFETCH(qint64, ticksPerPoint);
        QFETCH(qint64, firstTick);

        const InstrumentTerms terms = termsWith(ticksPerPoint);
        const double tpp = static_cast<double>(ticksPerPoint);
        for (qint64 tick = firstTick; tick < firstTick + 20000; ++tick) {
            // Divides in double and narrows once, giving the float nearest to the tick. For ES,
            // tick 20005 becomes 5001.25 and the half tick above it 5001.375.
            const float onTick = static_cast<float>(static_cast<double>(tick) / tpp);
            const float between = static_cast<float>((static_cast<double>(tick) + 0.5) / tpp);
            // One branch covers both conditions so that a failure can print both prices; nine
            // significant digits are enough to identify a float.
            if (!terms.isWholeTicks(onTick) || terms.isWholeTicks(between))
                QFAIL(qPrintable(QStringLiteral("tick %1: %2 whole %3, %4 whole %5")
                                     .arg(tick)
                                     .arg(double(onTick), 0, 'g', 9)
                                     .arg(terms.isWholeTicks(onTick))
                                     .arg(double(between), 0, 'g', 9)
                                     .arg(terms.isWholeTicks(between))));
            // The conversion has to round, not truncate: tick 20001 of RTY arrives as 20000.99976,
            // and cutting it off would give 20000.
            QCOMPARE(terms.toTicks(onTick), tick);
        }
    }

    void offTickReason() {
        const InstrumentTerms es =
            catalogOn(kMidMarch).terms(QStringLiteral("ES"), QStringLiteral("FUT")).value();
        // The float holds about 5003.379883, yet the message shows the short 5003.38. The tick
        // size in the text is 1/4 = 0.25.
        QCOMPARE(es.offTickReason(QStringLiteral("limit"), static_cast<float>(5001.25 + 2.13)),
                 QStringLiteral("limit 5003.38 is not a whole number of 0.25 ticks"));
        // An empty string means the price is on a tick.
        QCOMPARE(es.offTickReason(QStringLiteral("trigger"), 5001.25), QString());
        const InstrumentTerms stock =
            catalogOn(kMidMarch).terms(QStringLiteral("IBM"), QStringLiteral("STK")).value();
        // 12.345 * 100 = 1234.5, half a cent off, and the third decimal has to stay visible in the
        // text.
        QCOMPARE(stock.offTickReason(QStringLiteral("limit"), static_cast<float>(12.345)),
                 QStringLiteral("limit 12.345 is not a whole number of 0.01 ticks"));
    }
};

REGISTER_TEST(ContractCatalogTest)
#include "tst_contract_catalog.moc"

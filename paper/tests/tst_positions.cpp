/*
 * Feeds short scripts of buys and sells into Positions and checks the net size, average price, and
 * realised and open profit that come out. fillsOf turns a script into FillRecords with prices in
 * whole ticks; the tests pass them to apply in order and read the result through find, all or
 * totals. Each test builds its own catalog and Positions, so no state carries over between rows.
 * Rejected fills and symbols without a last price are covered too.
 */
#include "paper/core/positions.h"

#include <QTest>
#include <cmath>

#include "testsupport/test_registry.h"

using paper::ContractCatalog;
using paper::FillRecord;
using paper::Position;
using paper::Positions;

namespace {

// The date is pinned so that results do not depend on the day the tests run.
ContractCatalog catalog() {
    return ContractCatalog([] { return QDate(2026, 3, 15); });
}

// Any symbol not named here counts in hundredths, which is what the MSFT rows rely on.
qint64 ticksPerPointOf(const QString& symbol) {
    if (symbol == QLatin1String("ES") || symbol == QLatin1String("NQ"))
        return 4;
    if (symbol == QLatin1String("RTY"))
        return 10;
    return 100;
}

// "B2@5000.25 S1@5001" -> fills of one instrument and month, in that order.
std::vector<FillRecord> fillsOf(const QString& script, const QString& symbol,
                                const QString& month) {
    // Each step is one letter, a quantity, '@' and a price; a step without '@' would make
    // parts.at(1) go out of range. Any first letter other than B becomes a SELL.
    std::vector<FillRecord> fills;
    for (const QString& step : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList parts = step.mid(1).split(QLatin1Char('@'));
        FillRecord fill;
        fill.action =
            step.startsWith(QLatin1Char('B')) ? QStringLiteral("BUY") : QStringLiteral("SELL");
        fill.symbol = symbol;
        // An empty month is what marks the fill as stock, so callers must pass a month for
        // futures.
        fill.secType = month.isEmpty() ? QStringLiteral("STK") : QStringLiteral("FUT");
        fill.month = month;
        fill.ticksPerPoint = ticksPerPointOf(symbol);
        fill.quantity = parts.at(0).toInt();
        // Rounds rather than truncates, because a decimal price times the tick count can land just
        // below the whole number. For ES, 5000.25 * 4 gives 20001 ticks; for MSFT, 41.37 * 100
        // must give 4137.
        fill.priceTicks =
            std::llround(parts.at(1).toDouble() * static_cast<double>(fill.ticksPerPoint));
        fills.push_back(fill);
    }
    return fills;
}

} // namespace

class PositionsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before fromFillSequences and calls that once per row. Values in a row must
    // follow the column order and types exactly, hence the qint64 casts. Points are summed over
    // contracts, not per contract.
    void fromFillSequences_data() {
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("fills");
        QTest::addColumn<qint64>("net");
        QTest::addColumn<double>("average");
        QTest::addColumn<double>("realisedPoints");
        QTest::addColumn<double>("realisedMoney");
        QTest::addColumn<double>("last");
        QTest::addColumn<double>("openPoints");
        QTest::addColumn<double>("openMoney");

        QTest::newRow("long") << "ES"
                              << "B1@5000" << qint64(1) << 5000.0 << 0.0 << 0.0 << 5002.0 << 2.0
                              << 100.0;
        // At 5002 the two contracts are 2 and 1 points ahead, so 3 open points, at 50 a point 150.
        QTest::newRow("long, added higher")
            << "ES"
            << "B1@5000 B1@5001" << qint64(2) << 5000.5 << 0.0 << 0.0 << 5002.0 << 3.0 << 150.0;
        QTest::newRow("short") << "ES"
                               << "S2@5000" << qint64(-2) << 5000.0 << 0.0 << 0.0 << 4999.0 << 2.0
                               << 100.0;
        // Once the position is flat the average is 0 and the last price no longer matters: 5010
        // still gives no open profit.
        QTest::newRow("flat with a profit")
            << "ES"
            << "B1@5000 S1@5003.25" << qint64(0) << 0.0 << 3.25 << 162.5 << 5010.0 << 0.0 << 0.0;
        QTest::newRow("flat short with a loss")
            << "ES"
            << "S1@5000 B1@5001.5" << qint64(0) << 0.0 << -1.5 << -75.0 << 5001.5 << 0.0 << 0.0;
        QTest::newRow("partial close")
            << "ES"
            << "B3@5000 S1@5004" << qint64(2) << 5000.0 << 4.0 << 200.0 << 5001.0 << 2.0 << 100.0;
        // A close is measured against the average, not the first buy: 5002 - 5000.5 = 1.5. The
        // average of the remaining contract stays 5000.5.
        QTest::newRow("partial close of an averaged position")
            << "ES"
            << "B1@5000 B1@5001 S1@5002" << qint64(1) << 5000.5 << 1.5 << 75.0 << 5000.5 << 0.0
            << 0.0;
        // The sale of 3 splits: 2 close the long for 2 points each, 4 in all, and the third opens
        // a short at 5002, which is 1 point ahead at 5001.
        QTest::newRow("long reversed through zero")
            << "ES"
            << "B2@5000 S3@5002" << qint64(-1) << 5002.0 << 4.0 << 200.0 << 5001.0 << 1.0 << 50.0;
        QTest::newRow("short reversed through zero")
            << "ES"
            << "S1@5000 B2@4998" << qint64(1) << 4998.0 << 2.0 << 100.0 << 4997.0 << -1.0 << -50.0;
        QTest::newRow("round trips add up") << "ES"
                                            << "B1@5000 S1@5001 S1@5003 B1@5000" << qint64(0) << 0.0
                                            << 4.0 << 200.0 << 5000.0 << 0.0 << 0.0;
        QTest::newRow("NQ at 20 a point") << "NQ"
                                          << "B1@18000 S1@18010.25" << qint64(0) << 0.0 << 10.25
                                          << 205.0 << 18000.0 << 0.0 << 0.0;
        QTest::newRow("RTY tenths")
            << "RTY"
            << "B1@2000.1 S1@2000.4" << qint64(0) << 0.0 << 0.3 << 15.0 << 2000.0 << 0.0 << 0.0;
        // Shares count one for one in money: 60 * 0.15 = 9 realised, and 40 * 0.03 = 1.2 open.
        QTest::newRow("stock shares")
            << "MSFT"
            << "B100@41.37 S60@41.52" << qint64(40) << 41.37 << 9.0 << 9.0 << 41.40 << 1.2 << 1.2;
    }

    void fromFillSequences() {
        QFETCH(QString, symbol);
        QFETCH(QString, fills);
        QFETCH(qint64, net);
        QFETCH(double, average);
        QFETCH(double, realisedPoints);
        QFETCH(double, realisedMoney);
        QFETCH(double, last);
        QFETCH(double, openPoints);
        QFETCH(double, openMoney);

        const ContractCatalog listed = catalog();
        Positions positions(listed);
        const QString month =
            symbol == QLatin1String("MSFT") ? QString() : QStringLiteral("202606");
        for (const FillRecord& fill : fillsOf(fills, symbol, month))
            QVERIFY(positions.apply(fill));

        // The lookup needs the same symbol, type and month that the fills carried.
        const Position* position = positions.find(symbol, month.isEmpty() ? "STK" : "FUT", month);
        QVERIFY(position);
        QCOMPARE(position->net, net);
        QCOMPARE(position->averagePrice(), average);
        QCOMPARE(position->realisedPoints(), realisedPoints);
        QCOMPARE(position->realisedMoney(), realisedMoney);
        // An absolute tolerance is used because QCOMPARE on doubles is relative, and rounding
        // noise beside an expected 0 would fail it. The message prints 17 digits so that such
        // small differences show.
        QVERIFY2(std::abs(position->openPoints(last) - openPoints) < 1e-9,
                 qPrintable(QString::number(position->openPoints(last), 'g', 17)));
        QVERIFY2(std::abs(position->openMoney(last) - openMoney) < 1e-9,
                 qPrintable(QString::number(position->openMoney(last), 'g', 17)));
    }

    void monthsOfOneSymbolAreKeptApart() {
        const ContractCatalog listed = catalog();
        Positions positions(listed);
        std::vector<FillRecord> fills = fillsOf(QStringLiteral("B1@5000"), "ES", "202603");
        for (const auto& more : {fillsOf(QStringLiteral("S1@5010"), "ES", "202606"),
                                 fillsOf(QStringLiteral("S1@5002"), "ES", "202603"),
                                 fillsOf(QStringLiteral("B2@18000"), "NQ", "202606")})
            fills.insert(fills.end(), more.begin(), more.end());
        for (const FillRecord& fill : fills)
            QVERIFY(positions.apply(fill));

        // The flat March position is still listed, since its realised 2 points, 100 in money, must
        // count in the totals. The checks below index into the list and so depend on its order.
        const std::vector<Position> all = positions.all();
        QCOMPARE(all.size(), size_t(3));
        QCOMPARE(all[0].month, QStringLiteral("202603"));
        QCOMPARE(all[0].net, qint64(0));
        QCOMPARE(all[0].realisedMoney(), 100.0);
        QCOMPARE(all[1].month, QStringLiteral("202606"));
        QCOMPARE(all[1].symbol, QStringLiteral("ES"));
        QCOMPARE(all[1].net, qint64(-1));
        QCOMPARE(all[1].averagePrice(), 5010.0);
        QCOMPARE(all[2].symbol, QStringLiteral("NQ"));

        // The months of a symbol share one price; NQ has none yet.
        const auto lastEs = [](const QString& symbol, const QString&) -> std::optional<double> {
            if (symbol == QLatin1String("ES"))
                return 5005.0;
            return std::nullopt;
        };
        const auto totals = positions.totals(lastEs);
        // The short from 5010 is 5 points ahead at 5005, giving 250. The open NQ position has no
        // price, so it adds nothing and clears openComplete.
        QCOMPARE(totals.realisedMoney, 100.0);
        QCOMPARE(totals.openMoney, 250.0);
        QVERIFY(!totals.openComplete);
        const auto withNq = positions.totals([](const QString& symbol, const QString&) {
            return std::optional<double>(symbol == QLatin1String("ES") ? 5005.0 : 18001.5);
        });
        QCOMPARE(withNq.openMoney, 250.0 + 2 * 1.5 * 20);
        QVERIFY(withNq.openComplete);
    }

    void fillsThatAreNotTradesChangeNothing_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("quantity");
        QTest::addColumn<qint64>("ticksPerPoint");
        QTest::newRow("unknown action") << "HOLD" << 1 << qint64(4);
        QTest::newRow("lower-case action") << "buy" << 1 << qint64(4);
        QTest::newRow("no quantity") << "BUY" << 0 << qint64(4);
        QTest::newRow("no tick size") << "BUY" << 1 << qint64(0);
    }

    // Each row spoils one field of an otherwise valid buy. apply must return false and must not
    // leave an empty position behind, which all() would show.
    void fillsThatAreNotTradesChangeNothing() {
        QFETCH(QString, action);
        QFETCH(int, quantity);
        QFETCH(qint64, ticksPerPoint);
        const ContractCatalog listed = catalog();
        Positions positions(listed);
        FillRecord fill = fillsOf(QStringLiteral("B1@5000"), "ES", "202606").front();
        fill.action = action;
        fill.quantity = quantity;
        fill.ticksPerPoint = ticksPerPoint;
        QVERIFY(!positions.apply(fill));
        QVERIFY(positions.all().empty());
    }
};

REGISTER_TEST(PositionsTest)
#include "tst_positions.moc"

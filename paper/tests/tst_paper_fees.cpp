/*
 * Checks that the fee of a fill follows it from the market into the account, the observer, the
 * blotter and the position. One test drives a market directly with a stored account, one applies
 * scripted fills to the positions alone, and one runs two servers in turn over the same database
 * file. Fill records hold fees as whole micros, a millionth of a unit of money, while positions
 * give them as plain money, so 4500000 in a fill is 4.5 in a position.
 */
#include "paper/core/account.h"
#include "paper/core/positions.h"
#include "paper/market/paper_market.h"
#include "paper/testing/client/raw_client.h"

#include <QTemporaryDir>
#include <QTest>
#include <cmath>

#include "testsupport/test_registry.h"

using namespace paper;
using namespace paper::testing;
namespace proto = workstation::protocol;

namespace {

// Only ES and NQ become futures, with an expiry and GLOBEX. Any other symbol is sent as a stock on
// INSTINET without an expiry, so a test with another future has to add its symbol here.
proto::SubmitOrder marketOrder(qint32 orderId, const QString& action, qint32 quantity,
                               const QString& symbol = QStringLiteral("ES")) {
    proto::SubmitOrder call;
    call.orderId = orderId;
    call.action = action;
    call.quantity = quantity;
    call.symbol = symbol;
    const bool future = symbol == QLatin1String("ES") || symbol == QLatin1String("NQ");
    call.secType = future ? QStringLiteral("FUT") : QStringLiteral("STK");
    call.expiry = future ? QStringLiteral("200209") : QString();
    call.exchange = future ? QStringLiteral("GLOBEX") : QStringLiteral("INSTINET");
    call.orderType = QStringLiteral("MKT");
    return call;
}

// An entry is a symbol and its fee for one contract or share, as in "ES=2.25". A symbol without an
// entry trades free, as NQ does below.
paper::MarketBehaviour feesOf(const QStringList& entries) {
    paper::MarketBehaviour behaviour;
    for (const QString& entry : entries)
        behaviour.fees.add(entry);
    return behaviour;
}

// Every fill the market tells its observer, as the console hears it.
struct Fills : MarketObserver {
    // Kept in the order told, so that entry i can be held against the account's record i.
    std::vector<FillView> fills;
    void orderWorking(const WorkingOrderView&) override {}
    void orderFilled(const FillView& fill) override { fills.push_back(fill); }
    void orderEnded(quint64) override {}
    void sessionClient(SessionId, const QString&) override {}
};

// The date is fixed, so that no result here can depend on the day the tests run.
const paper::ContractCatalog kCatalog([] { return QDate(2026, 3, 2); });

// "B2@5000 S1@5001" with fees in cents a contract, for ES.
std::vector<paper::FillRecord> esFills(const QString& script, qint64 feeCents) {
    std::vector<paper::FillRecord> fills;
    for (const QString& step : script.split(u' ', Qt::SkipEmptyParts)) {
        // Past the side letter, "S2@5002" splits into the quantity 2 and the price 5002 in points.
        // A step that does not start with B is taken as a sell.
        const QStringList parts = step.mid(1).split(u'@');
        paper::FillRecord fill;
        fill.action = step.startsWith(u'B') ? QStringLiteral("BUY") : QStringLiteral("SELL");
        fill.symbol = QStringLiteral("ES");
        fill.secType = QStringLiteral("FUT");
        fill.month = QStringLiteral("202606");
        fill.ticksPerPoint = 4;
        fill.quantity = parts.at(0).toInt();
        // Four ticks to the point: 5001 becomes 20004. Rounding, not truncating, keeps a floating
        // point error from costing a tick.
        fill.priceTicks = std::llround(parts.at(1).toDouble() * 4);
        // A cent is 10000 micros, and the record holds the fee of the whole fill: 225 cents on 2
        // contracts make 4500000.
        fill.feeMicros = feeCents * 10000 * fill.quantity;
        fills.push_back(fill);
    }
    return fills;
}

} // namespace

// With --fee, every fill costs its quantity times the symbol's fee: kept in
// the account with the fill, told to the console, and taken off the
// realised profit.
class PaperFeesTest : public QObject {
    Q_OBJECT

private:
    // Shared by the tests of this class, so each database in it needs a file name of its own.
    QTemporaryDir m_dir;

private Q_SLOTS:
    void eachFillIsChargedAndKept() {
        paper::Account account;
        QVERIFY2(account.open(m_dir.filePath(QStringLiteral("fees.sqlite"))),
                 qPrintable(account.errorString()));
        PaperMarket market;
        market.setAccount(&account, [] { return qint64(1000); });
        market.setBehaviour(feesOf({QStringLiteral("ES=2.25"), QStringLiteral("AAPL=0.005")}));
        Fills observer;
        market.setObserver(&observer);
        const ClientId client = market.connectClient();
        QStringList blotter;
        // A market order fills inside handle(), so its blotter lines come back with the result and
        // no step is needed between the orders.
        blotter += market.handle(client, marketOrder(1, QStringLiteral("BUY"), 2)).blotter;
        blotter += market.handle(client, marketOrder(2, QStringLiteral("SELL"), 2)).blotter;
        blotter +=
            market
                .handle(client, marketOrder(3, QStringLiteral("BUY"), 300, QStringLiteral("AAPL")))
                .blotter;
        blotter +=
            market.handle(client, marketOrder(4, QStringLiteral("BUY"), 1, QStringLiteral("NQ")))
                .blotter;
        // The observer was declared after the market and is destroyed before it; detaching it here
        // leaves the market no pointer to a dead object.
        market.setObserver(nullptr);

        const std::vector<paper::FillRecord> kept = account.fills();
        QCOMPARE(kept.size(), size_t(4));
        // ES at 2.25 for 2 contracts is 4500000 on the way in and again on the way out, AAPL at
        // 0.005 for 300 shares is 1500000, and NQ has no fee set.
        const std::vector<qint64> fees{4500000, 4500000, 1500000, 0};
        for (size_t i = 0; i < fees.size(); ++i) {
            QCOMPARE(kept[i].feeMicros, fees[i]);
            QCOMPARE(observer.fills.at(i).feeMicros, fees[i]);
        }
        QVERIFY2(blotter.filter(QStringLiteral("order 1 filled: BUY 2 ES FUT at "))
                     .join(u' ')
                     .contains(QLatin1String(", fee 4.50")),
                 qPrintable(blotter.join(u'\n')));
        QVERIFY(blotter.filter(QStringLiteral("order 3 filled"))
                    .join(u' ')
                    .contains(QLatin1String(", fee 1.50")));
        // A free fill says nothing of fees.
        QVERIFY(!blotter.filter(QStringLiteral("order 4 filled"))
                     .join(u' ')
                     .contains(QLatin1String("fee")));
        // The round trip in ES: two fills of two contracts at 2.25 a side.
        const paper::Position* es = market.positions().find(
            QStringLiteral("ES"), QStringLiteral("FUT"), QStringLiteral("200209"));
        QVERIFY(es);
        QCOMPARE(es->fees(), 9.0);
        // The test does not fix the fill prices, so the expected money is worked out from the
        // points realised; only the 9.00 of fees is known beforehand.
        QCOMPARE(es->realisedMoney(), es->realisedPoints() * es->multiplier - 9.0);
    }

    // A point on one ES contract is worth 50.00. Fees count in full as soon as a fill is applied,
    // whether it opens or closes a position, so the realised money can be negative with nothing
    // closed yet.
    void realisedProfitIsNetOfFees_data() {
        QTest::addColumn<QString>("fills");
        QTest::addColumn<qint64>("feeCents"); // a contract a side
        QTest::addColumn<double>("realisedPoints");
        QTest::addColumn<double>("fees");
        QTest::addColumn<double>("realisedMoney");
        QTest::newRow("free, as before") << "B1@5000 S1@5001" << qint64(0) << 1.0 << 0.0 << 50.0;
        QTest::newRow("a round trip") << "B1@5000 S1@5001" << qint64(225) << 1.0 << 4.5 << 45.5;
        QTest::newRow("open: its entry's fee is paid already")
            << "B2@5000" << qint64(225) << 0.0 << 4.5 << -4.5;
        // Three contracts in and three out at 2.25 make 13.50, with no points to set against it.
        QTest::newRow("a scratch trade loses its fees")
            << "S3@5000 B3@5000" << qint64(225) << 0.0 << 13.5 << -13.5;
        // The sale closes the one contract held, for 2 points or 100.00, and opens a short of one.
        // All three contracts traded pay 1.00, which leaves 97.00.
        QTest::newRow("through zero") << "B1@5000 S2@5002" << qint64(100) << 2.0 << 3.0 << 97.0;
    }

    void realisedProfitIsNetOfFees() {
        QFETCH(QString, fills);
        QFETCH(qint64, feeCents);
        QFETCH(double, realisedPoints);
        QFETCH(double, fees);
        QFETCH(double, realisedMoney);
        paper::Positions positions(kCatalog);
        for (const paper::FillRecord& fill : esFills(fills, feeCents))
            QVERIFY(positions.apply(fill));
        const paper::Position* es =
            positions.find(QStringLiteral("ES"), QStringLiteral("FUT"), QStringLiteral("202606"));
        QVERIFY(es);
        QCOMPARE(es->realisedPoints(), realisedPoints);
        QCOMPARE(es->fees(), fees);
        QCOMPARE(es->realisedMoney(), realisedMoney);
        // The totals value what is still open at 5000, and that must not leak into the realised
        // figures. In the last row the short from 5002 is 2 points ahead at this price, yet the
        // realised money stays 97.00.
        const paper::PositionTotals totals =
            positions.totals([](const QString&, const QString&) { return 5000.0; });
        QCOMPARE(totals.fees, fees);
        QCOMPARE(totals.realisedMoney, realisedMoney);
    }

    // A restart takes the fees up from the account with the fills.
    void feesOutliveARestart() {
        const QString path = m_dir.filePath(QStringLiteral("restart.sqlite"));
        PaperServer::Options options = quietOptions();
        options.behaviour = feesOf({QStringLiteral("ES=1.25")});
        {
            // Lives in a scope of its own, so that the first server and its account are gone
            // before the second opens the same file.
            Journaled first;
            QVERIFY(first.start(path, options));
            RawClient client;
            QVERIFY(openedOn(client, first.server().port()));
            // The last argument is the quantity: 4 contracts at 1.25 cost 5.00, the 5000000 micros
            // looked for after the restart.
            client.order(1, "BUY", "MKT", 0, 0, 4);
            QTRY_COMPARE_WITH_TIMEOUT(client.statuses(1), (QStringList{"Submitted", "Filled"}),
                                      kWaitMs);
        }
        // Started again without --fee: what was paid stays paid.
        Journaled second;
        QVERIFY(second.start(path, quietOptions()));
        QCOMPARE(second.account.fills().size(), size_t(1));
        QCOMPARE(second.account.fills()[0].feeMicros, qint64(5000000));
        const paper::Position* es = second.server().positions().find(
            QStringLiteral("ES"), QStringLiteral("FUT"), QStringLiteral("200209"));
        QVERIFY(es);
        QCOMPARE(es->fees(), 5.0);
        // The position is still open, so no points are realised and the entry's fee is the whole
        // result.
        QCOMPARE(es->realisedMoney(), -5.0);
    }
};

REGISTER_TEST(PaperFeesTest)
#include "tst_paper_fees.moc"

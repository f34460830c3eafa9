/*
 * Checks the Market table, which has a row for each listed month of a future and one for another
 * instrument that the market holds. Programs subscribe and the market moves, but the model passes
 * this on when it refreshes, by its timer or by a call to refresh(). Most tests give 0 as the
 * interval and call refresh() themselves, so they decide when rows may change.
 */
#include "paper/console/models/market_model.h"
#include "paper/console/tests/console_testing.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <set>

#include "testsupport/test_registry.h"

using namespace paper;
namespace protocol = workstation::protocol;
using namespace paper::console;
using namespace paper::console::testing;

namespace {

// A subscription to a stock. No month is set, so its row is found with an empty one.
protocol::SubscribeQuotes stock(qint32 tickerId, const QString& symbol) {
    protocol::SubscribeQuotes call;
    call.tickerId = tickerId;
    call.symbol = symbol;
    call.secType = QStringLiteral("STK");
    call.exchange = QStringLiteral("NYSE");
    return call;
}

// Symbol and month of each row, top down. A stock has no month and ends in the space, as in "MSFT
// ".
QStringList keys(const MarketModel& model) {
    QStringList found;
    for (int row = 0; row < model.rowCount(); ++row)
        found << model.index(row, MarketModel::Symbol).data().toString() + u' ' +
                     model.index(row, MarketModel::Month).data().toString();
    return found;
}

// The rows the dataChanged signals so far covered, one entry per time.
std::multiset<int> changedRows(const QSignalSpy& spy) {
    // A multiset and not a set, so that a row announced twice shows up as two entries. A signal
    // from row 2 to row 4 adds 2, 3 and 4.
    std::multiset<int> rows;
    for (const QList<QVariant>& signal : spy) {
        const int from = signal[0].toModelIndex().row();
        const int to = signal[1].toModelIndex().row();
        for (int row = from; row <= to; ++row)
            rows.insert(row);
    }
    return rows;
}

} // namespace

class MarketModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void listedFuturesHaveARowPerMonthAndOtherInstrumentsOne() {
        const paper::ContractCatalog catalog = todaysCatalog();
        PaperMarket market;
        const ClientId program = market.connectClient();
        market.handle(program, stock(1, "MSFT"));
        // Both subscriptions come before the model is made, so it has to pick up what the market
        // already holds without a refresh.
        market.handle(program, quotesFor(2, "ES"));
        MarketModel model(market, catalog, 0);
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);

        QStringList expected;
        for (const QString& symbol : catalog.futuresSymbols())
            for (const QString& month : catalog.listedMonths())
                expected << symbol + u' ' + month;
        expected << QStringLiteral("MSFT ");
        // The model keeps its rows sorted by symbol and then by month, whatever the order of the
        // catalog or of the subscriptions.
        std::sort(expected.begin(), expected.end());
        QCOMPARE(keys(model), expected);

        // Every month of ES shows ES's one quote; a future nobody holds, none yet.
        const Quote es = *market.quote("ES", "FUT");
        for (const QString& month : catalog.listedMonths()) {
            const int row = model.rowOf("ES", "FUT", month);
            QCOMPARE(model.index(row, MarketModel::Bid).data().toString(),
                     QString::number(es.bid(), 'f', 2));
            QCOMPARE(model.index(row, MarketModel::Ask).data().toString(),
                     QString::number(es.ask(), 'f', 2));
            QCOMPARE(model.index(row, MarketModel::BidSize).data().toString(),
                     QString::number(es.bidSize));
        }
        // NQ is listed but nobody subscribed to it: its row is there, with an empty bid and not a
        // zero.
        const int nq = model.rowOf("NQ", "FUT", catalog.listedMonths().first());
        QVERIFY(model.index(nq, MarketModel::Bid).data().toString().isEmpty());
    }

    void aRowChangesAtMostOncePerRefreshHoweverFastTheMarketRuns() {
        const paper::ContractCatalog catalog = todaysCatalog();
        PaperMarket market;
        const ClientId program = market.connectClient();
        market.handle(program, quotesFor(1, "ES"));
        market.handle(program, stock(2, "MSFT"));
        MarketModel model(market, catalog, 0);
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

        for (int i = 0; i < 200; ++i)
            market.step();
        QCOMPARE(changed.size(), 0); // nothing between refreshes

        model.refresh();
        // The listed months of ES share one quote, so each of their rows changes, and MSFT adds
        // its own. The 200 steps before must come down to one entry per row.
        std::multiset<int> expected;
        for (const QString& month : catalog.listedMonths())
            expected.insert(model.rowOf("ES", "FUT", month));
        expected.insert(model.rowOf("MSFT", "STK", QString()));
        QCOMPARE(changedRows(changed), expected);
        const Quote es = *market.quote("ES", "FUT");
        QCOMPARE(
            model.index(model.rowOf("ES", "FUT", catalog.listedMonths().last()), MarketModel::Last)
                .data()
                .toString(),
            QString::number(es.last(), 'f', 2));

        // Cleared so that the second refresh is counted alone. With no quote moved it must stay
        // silent, or views would repaint for nothing.
        changed.clear();
        model.refresh(); // the market did not move
        QCOMPARE(changed.size(), 0);
    }

    void theTimerRefreshesFourTimesASecondUnlessTold() {
        const paper::ContractCatalog catalog = todaysCatalog();
        PaperMarket market;
        // Made without an interval to see the default: 250 ms is four times a second.
        QCOMPARE(MarketModel(market, catalog).refreshMs(), 250);

        const ClientId program = market.connectClient();
        market.handle(program, quotesFor(1, "ES"));
        MarketModel model(market, catalog, 5);
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // A move after the spy is in place, with no call to refresh(). wait() runs the event loop,
        // so the signal can come from the 5 ms timer.
        moveEs(market, 1);
        QVERIFY(changed.wait());
    }

    void anInstrumentTheMarketTakesUpArrivesInItsPlace() {
        const paper::ContractCatalog catalog = todaysCatalog();
        PaperMarket market;
        // Made on a market without instruments, so it starts with the rows of the catalog's
        // futures.
        MarketModel model(market, catalog, 0);
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        const ClientId program = market.connectClient();
        // MSFT is taken up before AAPL, so rows added in order of arrival would stand the wrong
        // way round.
        market.handle(program, stock(1, "MSFT"));
        market.handle(program, stock(2, "AAPL"));
        model.refresh();
        // One insertion for each stock, since their places lie apart, AAPL above the futures and
        // MSFT among them.
        QCOMPARE(inserted.size(), 2);
        QCOMPARE(model.index(0, MarketModel::Symbol).data().toString(), QStringLiteral("AAPL"));
        const int msft = model.rowOf("MSFT", "STK", QString());
        // The row just above MSFT is the last month of ES, as the symbols are in alphabetical
        // order.
        QCOMPARE(model.index(msft - 1, MarketModel::Symbol).data().toString(),
                 QStringLiteral("ES"));
        QCOMPARE(model.index(msft, MarketModel::Bid).data().toString(),
                 QString::number(market.quote("MSFT", "STK")->bid(), 'f', 2));
    }
};

REGISTER_TEST(MarketModelTest)
#include "tst_market_model.moc"

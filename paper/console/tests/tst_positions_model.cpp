/*
 * Drives a real PaperServer market with short scripts of orders and price moves, and compares the
 * console's positions table with figures worked out by hand. A Fixture owns the server, the feed
 * and one connected program. Its scripts trade through the market, so the positions come from the
 * same path that live orders take. The model is read through its display text, as a view would
 * read it. Tests that move the price call refresh() before they read open profit, because a move
 * alone leaves the cells as they were.
 */
#include "paper/console/models/console_feed.h"
#include "paper/console/models/positions_model.h"
#include "paper/console/tests/console_testing.h"
#include "paper/market/paper_server.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "testsupport/test_registry.h"

using namespace paper;
namespace protocol = workstation::protocol;
using namespace paper::console;
using namespace paper::console::testing;

namespace {

// The expected figures count ticks from the starting bid, so the price may move when a script says
// so and at no other time. The clock and the day are pinned too, which keeps a run independent of
// the system's date.
PaperServer::Options quietServer() {
    PaperServer::Options options;
    options.port = 0;
    options.tickMs = 0;
    options.limits.lateMs = 0;
    options.clock = &fixedDayClock;
    options.today = &fixedDay;
    return options;
}

// A server's market with one program trading ES through it (the server keeps
// the positions), and the console's feed.
struct Fixture {
    // Members are initialised in the order they are declared: market refers into server, and both
    // feed and program are made from market. Moving server below any of them would use it before
    // it exists.
    PaperServer server{quietServer()};
    PaperMarket& market = server.market();
    ConsoleFeed feed{market, [] { return 0; }};
    ClientId program = market.connectClient();
    // Goes up with each order sent, so a script does not reuse an order id within its program.
    qint32 nextId = 1;

    Fixture() { market.handle(program, quotesFor(1)); } // ES stays live between fills

    // Runs "BUY 2; +4; SELL 1 m1": market orders (m1: the second listed
    // month, else the first) and moves of ES by whole ticks.
    void run(const QString& script) {
        // "BUY 2; +4" splits into "BUY 2" and " +4"; simplified() then drops the blank, so the
        // sign is the first character of a move.
        for (const QString& part : script.split(u';', Qt::SkipEmptyParts)) {
            const QStringList words = part.simplified().split(u' ');
            if (words[0].startsWith(u'+') || words[0].startsWith(u'-')) {
                moveEs(market, words[0].toInt());
                continue;
            }
            // value(2) gives an empty string when the order has no third word, where words[2]
            // would be out of range; "BUY 2" therefore goes to the first month.
            const QString month = esMonth(words.value(2) == QLatin1String("m1") ? 1 : 0);
            market.handle(program,
                          orderFor(nextId++, words[0], words[1].toInt(), "MKT", 0, 0, month));
        }
    }
    // Made on demand, so that a test can trade before or after the model exists. Declare the
    // Fixture before the model: locals are destroyed in reverse order, and the model works from
    // the fixture's market, positions and feed.
    std::unique_ptr<PositionsModel> model() {
        return std::make_unique<PositionsModel>(market, server.positions(), feed, 0);
    }
};

QString cell(const PositionsModel& model, int row, int column) {
    return model.index(row, column).data().toString();
}

} // namespace

class PositionsModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // B is ES's bid when the script starts: a buy fills at the ask (B + 1
    // tick), a sell at the bid; after a move up last is the bid, after a
    // move down the ask. ES: 4 ticks a point, 50 a point.
    void positionsAndProfitAfterFills_data() {
        // The slot ending in _data fills a table, and Qt Test runs the slot of the same name once
        // for each row. QFETCH looks the columns up by these names and types.
        QTest::addColumn<QString>("script");
        // Each row: month (0/1), net, average in ticks over B ("" flat),
        // open points, open money, realised points, realised money.
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("openTotal");
        QTest::addColumn<QString>("realisedTotal");
        // Bought 2 at B + 1. After +4 last is the bid, B + 4, so each contract is 3 ticks up: 6
        // ticks are 1.50 points, at 50 a point 75.00.
        QTest::newRow("long") << "BUY 2; +4" << QStringList{"0 2 1 1.50 75.00 0.00 0.00"} << "75.00"
                              << "0.00";
        // Sold 3 at B. After -2 the bid is B - 2 and last is the ask, B - 1: one tick gained on
        // each of three contracts is 0.75 points, or 37.50.
        QTest::newRow("short") << "SELL 3; -2" << QStringList{"0 -3 0 0.75 37.50 0.00 0.00"}
                               << "37.50"
                               << "0.00";
        // Bought at B + 1 and sold at the bid, B + 4: 3 ticks are 0.75 points, all of it realised.
        // The flat position keeps its row, with no average.
        QTest::newRow("flat again")
            << "BUY 1; +4; SELL 1" << QStringList{"0 0 - 0.00 0.00 0.75 37.50"} << "0.00"
            << "37.50";
        // Bought at B + 1, and one of the three sold at B + 2 closes it for 1 tick, 0.25 points.
        // The other two open a short at B + 2; after -3 last is the ask, B, so 2 ticks on 2
        // contracts make 1.00 point.
        QTest::newRow("reversed through zero")
            << "BUY 1; +2; SELL 3; -3" << QStringList{"0 -2 2 1.00 50.00 0.25 12.50"} << "50.00"
            << "12.50";
        // Both months trade at the one ES quote. The first is 3 ticks up, from B + 1 to B + 4; the
        // second was sold at B + 4, where last still stands, so its open profit is zero.
        QTest::newRow("months do not net")
            << "BUY 1; +4; SELL 1 m1"
            << QStringList{"0 1 1 0.75 37.50 0.00 0.00", "1 -1 4 0.00 0.00 0.00 0.00"} << "37.50"
            << "0.00";
        // Bought at B + 1 and at B + 3, an average of B + 2. The sale at B + 6 realises 4 ticks,
        // 1.00 point, and leaves the average alone; the contract still held is 4 ticks up as well.
        QTest::newRow("added to, then reduced")
            << "BUY 1; +2; BUY 1; +4; SELL 1" << QStringList{"0 1 2 1.00 50.00 1.00 50.00"}
            << "50.00"
            << "50.00";
        // Sold 2 at B, and after +3 the ask is B + 4: 4 ticks lost on each of two contracts are 8
        // ticks, -2.00 points or -100.00.
        QTest::newRow("a short covered at a loss")
            << "SELL 2; +3; BUY 2" << QStringList{"0 0 - 0.00 0.00 -2.00 -100.00"} << "0.00"
            << "-100.00";
    }
    void positionsAndProfitAfterFills() {
        QFETCH(QString, script);
        QFETCH(QStringList, rows);
        QFETCH(QString, openTotal);
        QFETCH(QString, realisedTotal);
        Fixture f;
        const auto owned = f.model();
        PositionsModel& model = *owned;
        // Watches the model's signals and indexes for as long as the test runs, and reports a
        // broken rule of QAbstractItemModel as a failure of this test.
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Read before the script runs: this bid is the B that the averages in the rows are counted
        // from.
        const qint64 start = f.market.quote("ES", "FUT")->bidTicks;
        f.run(script);
        model.refresh();

        // One row for each position, and the total row after them.
        QCOMPARE(model.rowCount(), static_cast<int>(rows.size()) + 1);
        for (int i = 0; i < rows.size(); ++i) {
            const QStringList want = rows[i].split(u' ');
            const QString at = QStringLiteral("row %1").arg(i);
            QCOMPARE(cell(model, i, PositionsModel::Symbol), QStringLiteral("ES"));
            QCOMPARE(cell(model, i, PositionsModel::Month), esMonth(want[0].toInt()));
            QCOMPARE(cell(model, i, PositionsModel::Net), want[1]);
            if (want[2] == QLatin1String("-")) {
                // A flat position has no average price: the cell is empty, not 0.
                QVERIFY2(cell(model, i, PositionsModel::Average).isEmpty(), qPrintable(at));
            } else {
                // From ticks to points: B + 1 with B at 20000 ticks is 20001 / 4 = 5000.25.
                const double average = static_cast<double>(start + want[2].toInt()) / 4.0;
                QCOMPARE(cell(model, i, PositionsModel::Average).toDouble(), average);
            }
            QCOMPARE(cell(model, i, PositionsModel::OpenPoints), want[3]);
            QCOMPARE(cell(model, i, PositionsModel::OpenMoney), want[4]);
            QCOMPARE(cell(model, i, PositionsModel::RealisedPoints), want[5]);
            QCOMPARE(cell(model, i, PositionsModel::RealisedMoney), want[6]);
        }
        const int total = model.rowCount() - 1;
        QVERIFY(model.isTotalRow(total));
        QCOMPARE(cell(model, total, PositionsModel::Symbol), QStringLiteral("Total"));
        QCOMPARE(cell(model, total, PositionsModel::OpenMoney), openTotal);
        QCOMPARE(cell(model, total, PositionsModel::RealisedMoney), realisedTotal);
    }

    // A fill reaches the model at once, but a price move waits for refresh(). The cell and the
    // signal count are both checked, so neither a silent change nor a needless dataChanged passes.
    void lastAndOpenProfitFollowTheMarketOnlyWhenRefreshed() {
        Fixture f;
        const auto owned = f.model();
        PositionsModel& model = *owned;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        f.run("BUY 1");
        const QString openBefore = cell(model, 0, PositionsModel::OpenMoney);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        f.run("+4");
        QCOMPARE(changed.size(), 0);
        QCOMPARE(cell(model, 0, PositionsModel::OpenMoney), openBefore);
        model.refresh();
        // Bought at B + 1 with the bid now at B + 4: 3 ticks are 0.75 points, at 50 a point 37.50.
        QCOMPARE(cell(model, 0, PositionsModel::OpenMoney), QStringLiteral("37.50"));
        QVERIFY(!changed.isEmpty());
        changed.clear();
        model.refresh(); // nothing moved since
        QCOMPARE(changed.size(), 0);
    }

    void positionsMadeBeforeTheConsoleOpenedCountWithNewOnes() {
        Fixture f;
        f.run("BUY 2; -8"); // bought a tick over B, the market two points down
        // Made after the buy, so the long of 2 has to come from the positions the server already
        // holds, not from a fill the model saw.
        const auto owned = f.model();
        PositionsModel& model = *owned;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(cell(model, 0, PositionsModel::Net), QStringLiteral("2"));
        f.run("+16; SELL 1"); // sold at B + 8 ticks: 7 ticks made
        QCOMPARE(cell(model, 0, PositionsModel::Net), QStringLiteral("1"));
        // The moves of -8 and +16 leave the bid at B + 8, and the buy was at B + 1: 7 / 4 = 1.75
        // points, times 50 is 87.50.
        QCOMPARE(cell(model, 0, PositionsModel::RealisedPoints), QStringLiteral("1.75"));
        QCOMPARE(cell(model, 0, PositionsModel::RealisedMoney), QStringLiteral("87.50"));
    }

    // Points at the tick's precision and money in cents, whatever the
    // average and however the prices came in single precision: AAPL in
    // cents, ES in quarters. B is the bid at the start, as above.
    void figuresShowAtTheTicksPrecision_data() {
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("script");      // "BUY 1" or a move "-1", in ticks
        QTest::addColumn<QStringList>("figures"); // open points, open money, realised points, money
        QTest::newRow("a stock a tick down")
            << "AAPL"
            << "BUY 1; -1" << QStringList{"-0.01", "-0.01", "0.00", "0.00"};
        // Bought 1 at B + 1 and 2 at B, an average a third of a tick over B. Last ends at the ask,
        // B - 1: the losses are 2 + 1 + 1 = 4 ticks, -0.04, with no trace of the third.
        QTest::newRow("a stock, an average between ticks")
            << "AAPL"
            << "BUY 1; -1; BUY 2; -1" << QStringList{"-0.04", "-0.04", "0.00", "0.00"};
        // Bought 3 at B + 1; after -3 the bid is B - 3 and the ask B - 2. The one sold loses 4
        // ticks, and the two left lose 3 ticks each against last, the ask: -0.06.
        QTest::newRow("a stock closed in part at a loss")
            << "AAPL"
            << "BUY 3; -3; SELL 1" << QStringList{"-0.06", "-0.06", "-0.04", "-0.04"};
        QTest::newRow("a stock short, up a tick")
            << "AAPL"
            << "SELL 7; +2" << QStringList{"-0.14", "-0.14", "0.00", "0.00"};
        QTest::newRow("a future, an average between ticks")
            << "ES"
            << "BUY 1; -1; BUY 2; -1" << QStringList{"-1.00", "-50.00", "0.00", "0.00"};
    }
    void figuresShowAtTheTicksPrecision() {
        QFETCH(QString, symbol);
        QFETCH(QString, script);
        QFETCH(QStringList, figures);
        Fixture f;
        const bool stock = symbol != QLatin1String("ES");
        const QString secType = stock ? QStringLiteral("STK") : QStringLiteral("FUT");
        // Request 1 is the fixture's own ES subscription, so this one takes id 2.
        protocol::SubscribeQuotes quotes = quotesFor(2, symbol);
        if (stock) {
            quotes.secType = secType;
            quotes.expiry.clear();
            quotes.exchange = QStringLiteral("INSTINET");
        }
        f.market.handle(f.program, quotes);
        const auto owned = f.model();
        PositionsModel& model = *owned;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        for (const QString& part : script.split(u';', Qt::SkipEmptyParts)) {
            const QStringList words = part.simplified().split(u' ');
            if (words.size() == 1) {
                const int ticks = words[0].toInt();
                // The market is stepped a single tick at a time, so a move of -3 is three steps
                // down.
                for (int i = 0; i < std::abs(ticks); ++i)
                    f.market.step({{symbol, secType, ticks > 0 ? 1 : -1}});
                continue;
            }
            protocol::SubmitOrder order = orderFor(f.nextId++, words[0], words[1].toInt());
            order.symbol = symbol;
            order.secType = secType;
            // A stock has no contract month, so the expiry is cleared and the exchange changed, as
            // in the subscription above.
            if (stock) {
                order.expiry.clear();
                order.exchange = QStringLiteral("INSTINET");
            }
            f.market.handle(f.program, order);
        }
        model.refresh();
        int row = -1;
        // r + 1 < rowCount() leaves out the last row, the total.
        for (int r = 0; r + 1 < model.rowCount(); ++r)
            if (cell(model, r, PositionsModel::Symbol) == symbol)
                row = r;
        QVERIFY(row >= 0);
        // The brackets round the list keep its commas from splitting the macro's arguments.
        QCOMPARE((QStringList{cell(model, row, PositionsModel::OpenPoints),
                              cell(model, row, PositionsModel::OpenMoney),
                              cell(model, row, PositionsModel::RealisedPoints),
                              cell(model, row, PositionsModel::RealisedMoney)}),
                 figures);
    }
};

REGISTER_TEST(PositionsModelTest)
#include "tst_positions_model.moc"

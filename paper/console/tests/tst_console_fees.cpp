/*
 * Runs the market, the fill feed and the table models together without a window, and checks the
 * fee column and the realised profit. The feeds and models are built before the first order, and
 * orders go straight into the market's handle(), so the cells can be compared at once without
 * waiting. One test charges a fee on the symbol it trades, the other on a symbol it does not.
 */
#include "paper/console/models/console_feed.h"
#include "paper/console/models/fill_feed.h"
#include "paper/console/models/fills_model.h"
#include "paper/console/models/positions_model.h"
#include "paper/console/tests/console_testing.h"
#include "paper/market/paper_server.h"

#include <QTest>

#include "testsupport/test_registry.h"

using namespace paper;
using namespace paper::console;
using namespace paper::console::testing;

namespace {

// The clock and the day are fixed, so the results do not depend on when the test runs. The entry
// reads as symbol=fee for one contract.
PaperServer::Options feesOf(const QString& entry) {
    PaperServer::Options options;
    options.port = 0;
    options.tickMs = 0;
    options.limits.lateMs = 0;
    options.behaviour.fees.add(entry);
    options.clock = &fixedDayClock;
    options.today = &fixedDay;
    return options;
}

QString cell(const QAbstractItemModel& model, int row, int column) {
    return model.index(row, column).data().toString();
}

} // namespace

// The console with --fee: each fill shows what it cost, and realised profit
// is net of every fee paid.
class ConsoleFeesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fillsShowTheirFeeAndProfitIsNetOfFees() {
        PaperServer server(feesOf(QStringLiteral("ES=2.25")));
        PaperMarket& market = server.market();
        ConsoleFeed feed{market, [] { return 0; }};
        // No account history is given, so the rows counted below are this test's own fills.
        FillFeed fillFeed(feed, nullptr);
        FillsModel fills(fillFeed);
        PositionsModel positions(market, server.positions(), feed, 0);
        const ClientId program = market.connectClient();
        market.handle(program, quotesFor(1));

        market.handle(program, orderFor(1, QStringLiteral("BUY"), 2));
        moveEs(market, 5); // a point above the buy's ask
        market.handle(program, orderFor(2, QStringLiteral("SELL"), 2));

        QCOMPARE(fills.rowCount(), 2);
        QCOMPARE(fills.headerData(FillsModel::Fees, Qt::Horizontal).toString(),
                 QStringLiteral("Fees"));
        // Two contracts at 2.25 make 4.50, charged on the buy and again on the sell.
        QCOMPARE(cell(fills, 0, FillsModel::Fees), QStringLiteral("4.50"));
        QCOMPARE(cell(fills, 1, FillsModel::Fees), QStringLiteral("4.50"));
        QCOMPARE(fills.index(0, FillsModel::Fees).data(Qt::TextAlignmentRole).toInt(),
                 int(Qt::AlignRight | Qt::AlignVCenter));

        QCOMPARE(positions.rowCount(), 2); // ES and the total
        // Points leave the fees out: two contracts times 1.00 point is 2.00.
        QCOMPARE(cell(positions, 0, PositionsModel::RealisedPoints), QStringLiteral("2.00"));
        // Two contracts a point up, 100.00, less four fills' worth of fees.
        QCOMPARE(cell(positions, 0, PositionsModel::RealisedMoney), QStringLiteral("91.00"));
        // ES is the one position held, so the total repeats its row: 100.00 - 4 x 2.25 = 91.00.
        QCOMPARE(cell(positions, 1, PositionsModel::RealisedMoney), QStringLiteral("91.00"));
    }

    void withoutFeesAFillCostsNothing() {
        PaperServer server(feesOf(QStringLiteral("NQ=2.25")));
        PaperMarket& market = server.market();
        ConsoleFeed feed{market, [] { return 0; }};
        FillFeed fillFeed(feed, nullptr);
        FillsModel fills(fillFeed);
        const ClientId program = market.connectClient();
        market.handle(program, orderFor(1, QStringLiteral("BUY"), 1));
        QCOMPARE(cell(fills, 0, FillsModel::Fees), QStringLiteral("0.00"));
    }
};

REGISTER_TEST(ConsoleFeesTest)
#include "tst_console_fees.moc"

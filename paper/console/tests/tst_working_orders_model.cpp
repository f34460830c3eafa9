/*
 * Checks the console's list of working orders against a live PaperMarket. The Fixture connects a
 * program as a session and sends its calls at one fixed time. The model must pick up orders that
 * were already working, add a row when one starts to work, and drop the row once it is filled or
 * cancelled. The spies on the model's signals check that views are told exactly once for each
 * change, and the last tests check which program name an order is shown under.
 */
#include "paper/console/models/console_feed.h"
#include "paper/console/models/working_orders_model.h"
#include "paper/console/tests/console_testing.h"

#include <QAbstractItemModelTester>
#include <QDateTime>
#include <QSignalSpy>
#include <QTest>

#include "testsupport/test_registry.h"

using namespace paper;
namespace protocol = workstation::protocol;
using namespace paper::console;
using namespace paper::console::testing;

namespace {

constexpr qint64 kNow = 1766400000000LL; // a fixed moment, so times read the same every run

MarketLimits noLateCheck() {
    MarketLimits limits;
    limits.lateMs = 0;
    return limits;
}

// A market with a program connected as a protocol 2 session, and the model.
struct Fixture {
    // The feed is made from market, and connecting the session needs it too, so market has to be
    // declared first.
    PaperMarket market{PaperMarket::kDefaultSeed, noLateCheck()};
    ConsoleFeed feed{market, [] { return kNow; }};
    ClientId velquor = market
                           .connectSession(QStringLiteral("velquor-0123456789abcdef"),
                                           QStringLiteral("velquor"), kNow)
                           .client;

    // Each call carries the same time, so the time column can be compared exactly.
    void send(ClientId client, const protocol::Call& call) { market.handle(client, call, kNow); }
    // ES's bid now, in ticks.
    qint64 bid() const { return market.quote("ES", "FUT")->bidTicks; }
    // ES has 4 ticks a point: 20001 ticks are 5000.25, which a float holds exactly, as it does the
    // other quarters at this level.
    float price(qint64 ticks) const { return static_cast<float>(ticks) / 4.0f; }
};

QStringList rowText(const WorkingOrdersModel& model, int row) {
    QStringList cells;
    for (int c = 0; c < model.columnCount(); ++c)
        cells << model.index(row, c).data().toString();
    return cells;
}

// The ids from the top row down, so a comparison checks the order of the rows too.
QList<qint32> ids(const WorkingOrdersModel& model) {
    QList<qint32> found;
    for (int row = 0; row < model.rowCount(); ++row)
        found << model.orderAt(row).orderId;
    return found;
}

} // namespace

class WorkingOrdersModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Id 7 is sent before id 3, so a list sorted by id would fail. Both prices are 40 ticks, ten
    // points, away from the bid, which keeps the orders working.
    void ordersWorkingBeforeTheModelAreListedInTheOrderTheyCame() {
        Fixture f;
        f.send(f.velquor, quotesFor(1));
        const qint64 bid = f.bid();
        f.send(f.velquor, orderFor(7, "SELL", 1, "LMT", f.price(bid + 40)));
        f.send(f.velquor, orderFor(3, "BUY", 1, "LMT", f.price(bid - 40)));
        WorkingOrdersModel model(f.market, f.feed);
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(ids(model), (QList<qint32>{7, 3}));
        QCOMPARE(model.index(0, WorkingOrdersModel::Client).data().toString(),
                 QStringLiteral("velquor"));
    }

    void anOrderAppearsAsItWasSent_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<float>("price");
        QTest::addColumn<float>("auxPrice");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("shownLevel");
        // A limit order shows its price as the level, and a stop its auxPrice.
        QTest::newRow("limit, no group") << "LMT" << 4000.25f << 0.0f << ""
                                         << "4000.25";
        QTest::newRow("stop in a group") << "STP" << 0.0f << 4000.5f << "12"
                                         << "4000.50";
        // 4000.1 is not a multiple of 0.25; rounding to a tick would show 4000.00.
        QTest::newRow("a limit between ticks shows as given, not rounded")
            << "LMT" << 4000.1f << 0.0f << ""
            << "4000.1";
    }
    void anOrderAppearsAsItWasSent() {
        QFETCH(QString, type);
        QFETCH(float, price);
        QFETCH(float, auxPrice);
        QFETCH(QString, group);
        QFETCH(QString, shownLevel);
        Fixture f;
        WorkingOrdersModel model(f.market, f.feed);
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        // The group is set by a call of its own and taken up by the orders that follow, so it has
        // to go first.
        if (!group.isEmpty())
            f.send(f.velquor, protocol::OrderGroup{group.toInt()});
        // Far below an ES near 5000: a buy limit rests, a sell stop waits.
        const QString action = type == QLatin1String("LMT") ? "BUY" : "SELL";
        f.send(f.velquor, orderFor(5, action, 3, type, price, auxPrice, esMonth(1)));
        QCOMPARE(inserted.size(), 1);
        // Formatted in local time here as well, so the comparison holds in any time zone.
        const QString time = QDateTime::fromMSecsSinceEpoch(kNow).toString("yyyy-MM-dd HH:mm:ss");
        QCOMPARE(rowText(model, 0), (QStringList{"velquor", "5", action, "3", "ES", esMonth(1),
                                                 type, shownLevel, group, "Submitted", time}));
    }

    // Against the orders sent below: at B + 1 the sell limit 5 fills. At B + 2 the target 2 fills
    // too, which cancels its stop, 3. A cancel from the console takes 3 alone and leaves 2
    // working.
    void anOrderLeavesOnceItIsNoLongerWorking_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QList<qint32>>("left");
        QTest::newRow("filled by the market") << "up 1" << QList<qint32>{1, 2, 3, 4};
        QTest::newRow("filled, and its group's other order cancelled")
            << "up 2" << QList<qint32>{1, 4};
        QTest::newRow("cancelled from the console, its group's other order kept")
            << "cancel 3" << QList<qint32>{1, 2, 4, 5};
    }
    void anOrderLeavesOnceItIsNoLongerWorking() {
        QFETCH(QString, how);
        QFETCH(QList<qint32>, left);
        Fixture f;
        f.send(f.velquor, quotesFor(1));
        const qint64 bid = f.bid();
        WorkingOrdersModel model(f.market, f.feed);
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        // B is the bid before any move. The buy at B - 50, the stop at B - 20 and the sell at B +
        // 60 are out of reach of a move of one or two ticks.
        f.send(f.velquor, orderFor(1, "BUY", 1, "LMT", f.price(bid - 50)));
        f.send(f.velquor, protocol::OrderGroup{4});
        f.send(f.velquor, orderFor(2, "SELL", 1, "LMT", f.price(bid + 2)));     // a target
        f.send(f.velquor, orderFor(3, "SELL", 1, "STP", 0, f.price(bid - 20))); // its stop
        // An empty group ends group 4, so orders 4 and 5 stand alone and a fill of the target
        // leaves them be.
        f.send(f.velquor, protocol::OrderGroup{std::nullopt});
        f.send(f.velquor, orderFor(4, "SELL", 1, "LMT", f.price(bid + 60)));
        f.send(f.velquor, orderFor(5, "SELL", 1, "LMT", f.price(bid + 1)));
        QCOMPARE(ids(model), (QList<qint32>{1, 2, 3, 4, 5}));
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);

        if (how == QLatin1String("up 1"))
            moveEs(f.market, 1);
        else if (how == QLatin1String("up 2"))
            moveEs(f.market, 2);
        else
            f.market.cancelOrder(f.market.sessionOf(f.velquor), 3, QStringLiteral("test"));
        QCOMPARE(ids(model), left);
        // One removal signal for each order gone: 1, 3 and 1 in the three cases.
        QCOMPARE(removed.size(), 5 - left.size());
        QCOMPARE(model.rowCount(), static_cast<int>(f.market.workingOrders().size()));
    }

    void aMarketOrderNeverStaysListed() {
        Fixture f;
        WorkingOrdersModel model(f.market, f.feed);
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        f.send(f.velquor, orderFor(1, "BUY", 2));
        // A market order fills inside the send, so by the time it returns the row has come and
        // gone.
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(inserted.size(), 1); // it did work, for the moment it took to fill
    }

    void theProgramFollowsTheSessionItBelongsTo() {
        Fixture f;
        const QString session = QStringLiteral("velquor-0123456789abcdef");
        // A buy limit at 100, far below the market, rests for the whole test.
        f.send(f.velquor, orderFor(1, "BUY", 1, "LMT", 100));
        ClientId other = f.market
                             .connectSession(QStringLiteral("dastrin-0123456789abcdef"),
                                             QStringLiteral("dastrin"), kNow)
                             .client;
        // The same order id as the first program's: ids belong to a session, so both orders are
        // listed.
        f.send(other, orderFor(1, "BUY", 1, "LMT", 100));
        WorkingOrdersModel model(f.market, f.feed);
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // The session comes back under another program's name.
        f.market.disconnectClient(f.velquor, kNow);
        // The same session key brings the order back with its owner, and the new name must replace
        // the old one in a row already shown.
        f.market.connectSession(session, QStringLiteral("pomeral"), kNow);
        QCOMPARE(model.index(0, WorkingOrdersModel::Client).data().toString(),
                 QStringLiteral("pomeral"));
        QCOMPARE(model.index(1, WorkingOrdersModel::Client).data().toString(),
                 QStringLiteral("dastrin"));
        // One signal, for the row whose name changed: the disconnect alone and the other program's
        // row cause none.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed[0][0].toModelIndex().row(), 0);
    }

    void aProtocol1ProgramIsShownAsTheBlotterNamesIt() {
        Fixture f;
        // Connected without a session, so there is no program name to show and the client's number
        // stands in.
        const ClientId plain = f.market.connectClient();
        f.send(plain, orderFor(1, "BUY", 1, "LMT", 100));
        WorkingOrdersModel model(f.market, f.feed);
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.index(0, WorkingOrdersModel::Client).data().toString(),
                 QStringLiteral("client %1").arg(plain));
    }
};

REGISTER_TEST(WorkingOrdersModelTest)
#include "tst_working_orders_model.moc"

/*
 * Moves ES by random or chosen numbers of ticks to pin down how far one step may go, and at what
 * price a resting order fills when a step jumps over its level. Most tests work on a market held
 * directly in a fixture, which gathers the order statuses out of the output handed to it; the last
 * one sends a gap through a listening server. Prices are counted in ticks of a quarter point, with
 * the ask one tick above the bid.
 */
#include "paper/market/paper_market.h"
#include "paper/testing/client/raw_client.h"

#include <QTest>
#include <cstdlib>

#include "testsupport/test_registry.h"

using namespace paper;
using namespace paper::testing;
namespace proto = workstation::protocol;

namespace {

proto::SubscribeQuotes esQuotes(qint32 tickerId) {
    proto::SubscribeQuotes call;
    call.tickerId = tickerId;
    call.symbol = QStringLiteral("ES");
    call.secType = QStringLiteral("FUT");
    call.expiry = QStringLiteral("200209");
    call.exchange = QStringLiteral("GLOBEX");
    return call;
}

// A limit goes in price and a stop's trigger in auxPrice; the one not used stays 0. The quantity
// is 1, so an order cannot fill in part.
proto::SubmitOrder esOrder(qint32 orderId, const QString& action, const QString& type,
                           float price = 0, float auxPrice = 0) {
    proto::SubmitOrder call;
    call.orderId = orderId;
    call.action = action;
    call.quantity = 1;
    call.symbol = QStringLiteral("ES");
    call.secType = QStringLiteral("FUT");
    call.expiry = QStringLiteral("200209");
    call.exchange = QStringLiteral("GLOBEX");
    call.orderType = type;
    call.price = price;
    call.auxPrice = auxPrice;
    return call;
}

paper::MarketBehaviour withVolatility(int ticks) {
    paper::MarketBehaviour behaviour;
    behaviour.volatility = ticks;
    return behaviour;
}

// A market with one protocol 1 client watching ES, its statuses kept.
struct Fixture {
    PaperMarket market;
    ClientId client = 0;
    std::vector<proto::OrderStatus> statuses;

    explicit Fixture(int volatility) {
        market.setBehaviour(withVolatility(volatility));
        client = market.connectClient();
        keep(market.handle(client, esQuotes(1)));
    }
    // Statuses reach filled() only through here, so the output of each handle() and step() in a
    // test has to be passed in; one left out would make a filled order look as if it were resting.
    // Other events are dropped.
    void keep(const MarketOutput& out) {
        for (const Delivery& d : out.events)
            if (const auto* s = std::get_if<proto::OrderStatus>(&d.event))
                statuses.push_back(*s);
    }
    qint64 bid() const {
        return market.quote(QStringLiteral("ES"), QStringLiteral("FUT"))->bidTicks;
    }
    // The market may cut the move down to its volatility, so a caller that needs an exact distance
    // has to check bid() afterwards.
    void move(int ticks) {
        keep(market.step({InstrumentMove{QStringLiteral("ES"), QStringLiteral("FUT"), ticks}}));
    }
    // Puts ES's bid at the price, in moves the volatility allows.
    void bidAt(double price) {
        // 4991.00 becomes 19964 ticks. The price has to lie on a quarter point, as the cast drops
        // any fraction.
        const auto target = static_cast<qint64>(price * 4);
        // Each pass asks for all that is left and gets at most the volatility: at 10, a distance
        // of 25 goes as 10, 10 and 5. The loop ends only on the exact tick, so a target below the
        // smallest price, one tick, would never be reached.
        while (bid() != target)
            move(static_cast<int>(target - bid()));
    }
    // Gives the first Filled status kept for the order, or nothing if none has come.
    std::optional<proto::OrderStatus> filled(qint32 orderId) const {
        for (const proto::OrderStatus& s : statuses)
            if (s.orderId == orderId && s.status == QLatin1String("Filled"))
                return s;
        return std::nullopt;
    }
};

} // namespace

// With --volatility N a step moves up to N ticks, and what it jumps past
// fills at the price it reached, never at a price the market skipped.
class PaperGapsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void randomStepsMoveUpToTheVolatility_data() {
        QTest::addColumn<int>("volatility");
        QTest::newRow("the one-tick walk") << 1;
        QTest::newRow("three ticks") << 3;
        QTest::newRow("ten ticks") << 10;
    }

    void randomStepsMoveUpToTheVolatility() {
        QFETCH(int, volatility);
        Fixture f(volatility);
        // Distinct moves with their sign. As each is checked to lie within the volatility, the
        // size of the set alone shows that none is missing: at 3 it must hold the seven values
        // from -3 to 3, standing still included.
        std::set<qint64> moves;
        for (int i = 0; i < 2000; ++i) {
            const qint64 before = f.bid();
            f.keep(f.market.step());
            const qint64 move = f.bid() - before;
            QVERIFY2(std::llabs(move) <= volatility, qPrintable(QString::number(move)));
            moves.insert(move);
            const Quote q = *f.market.quote(QStringLiteral("ES"), QStringLiteral("FUT"));
            QCOMPARE(q.askTicks, q.bidTicks + 1);
        }
        // Every size of move up to the volatility comes, either way.
        QCOMPARE(qint64(moves.size()), qint64(2 * volatility + 1));
    }

    void scriptedMovesAreClampedToTheVolatility_data() {
        QTest::addColumn<int>("volatility");
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("moved");
        QTest::newRow("one tick, as ever") << 1 << 5 << 1;
        QTest::newRow("one tick down") << 1 << -5 << -1;
        QTest::newRow("within the volatility") << 8 << -6 << -6;
        QTest::newRow("past it") << 4 << 9 << 4;
        QTest::newRow("past it down") << 4 << -9 << -4;
    }

    // The limit applies to the size of the move and keeps its direction: -9 asked at a volatility
    // of 4 moves the bid by -4.
    void scriptedMovesAreClampedToTheVolatility() {
        QFETCH(int, volatility);
        QFETCH(int, asked);
        QFETCH(int, moved);
        Fixture f(volatility);
        const qint64 before = f.bid();
        f.move(asked);
        QCOMPARE(f.bid() - before, qint64(moved));
    }

    // B: the bid before the gap; the step moves it by `gap` ticks at once.
    void whatAGapReachesFillsAtThePriceReached_data() {
        QTest::addColumn<double>("bidBefore");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("type");
        QTest::addColumn<double>("level");
        QTest::addColumn<int>("gap");
        QTest::addColumn<double>("fill"); // 0: not filled

        // Six ticks down from 4991.00 put the bid at 4989.50. The trigger at 4990.00 was jumped
        // over, so the stop sells at the bid it finds and not at its trigger.
        QTest::newRow("a sell stop the bid gaps through fills at the bid")
            << 4991.00 << "SELL"
            << "STP" << 4990.00 << -6 << 4989.50;
        QTest::newRow("a sell stop the bid gaps to fills at its trigger")
            << 4991.00 << "SELL"
            << "STP" << 4990.00 << -4 << 4990.00;
        // Three ticks down end at 4990.25, one tick above the trigger.
        QTest::newRow("a sell stop the gap stops short of") << 4991.00 << "SELL"
                                                            << "STP" << 4990.00 << -3 << 0.0;
        // A buy stop watches the ask, which starts one tick above the bid at 5000.25; seven ticks
        // up take it to 5002.00.
        QTest::newRow("a buy stop the ask gaps through fills at the ask")
            << 5000.00 << "BUY"
            << "STP" << 5001.00 << 7 << 5002.00;
        // The trigger lies between the ticks 4990.00 and 4990.25. Five ticks down bring the bid to
        // 4989.75, and that is the fill expected.
        QTest::newRow("a stop between ticks fills at the first tick past it")
            << 4991.00 << "SELL"
            << "STP" << 4990.10 << -5 << 4989.75;
        // Limits differ from stops here: the ask falls from 4991.25 to 4989.75, yet the fill is at
        // the limit of 4990.00 and not at the better price reached.
        QTest::newRow("a buy limit the ask gaps through fills at its limit")
            << 4991.00 << "BUY"
            << "LMT" << 4990.00 << -6 << 4990.00;
        QTest::newRow("a sell limit the bid gaps through fills at its limit")
            << 5000.00 << "SELL"
            << "LMT" << 5001.00 << 8 << 5001.00;
    }

    void whatAGapReachesFillsAtThePriceReached() {
        QFETCH(double, bidBefore);
        QFETCH(QString, action);
        QFETCH(QString, type);
        QFETCH(double, level);
        QFETCH(int, gap);
        QFETCH(double, fill);
        // The widest gap in the rows is 8 ticks, so a volatility of 10 lets each through uncut. A
        // row with a gap above 10 would need a larger value here.
        Fixture f(10);
        // Has to come before the order is placed, or the moves that lead to the starting price
        // could fill it.
        f.bidAt(bidBefore);
        const bool stop = type == QLatin1String("STP");
        f.keep(f.market.handle(
            f.client, esOrder(1, action, type, stop ? 0 : float(level), stop ? float(level) : 0)));
        QVERIFY(!f.filled(1)); // resting
        f.move(gap);
        const auto status = f.filled(1);
        if (fill == 0) {
            QVERIFY(!status);
            // The lack of a fill is not enough: the order must still be working in the client's
            // session, not dropped by the gap.
            QVERIFY(f.market.isWorking(f.market.sessionOf(f.client), 1));
            return;
        }
        QVERIFY(status);
        // The status carries a float, so the expected price is narrowed to match; quarter points
        // of this size are exact in both types.
        QCOMPARE(status->avgFillPrice, float(fill));
    }

    // The moves ask for 30000 ticks down in all, which takes the bid to the floor from any start
    // up to 30001. There the bid stays at one tick and the ask at two, so neither price reaches
    // zero.
    void aGapDownStopsAtTheSmallestPrice() {
        Fixture f(100);
        for (int i = 0; i < 300; ++i)
            f.move(-100);
        QCOMPARE(f.bid(), qint64(1));
        QCOMPARE(f.market.quote(QStringLiteral("ES"), QStringLiteral("FUT"))->askTicks, qint64(2));
    }

    // Over the wire: a server with --volatility 6, a program's stop, a gap.
    void theStopsFillIsReportedAtTheGapsPrice() {
        PaperServer::Options options = quietOptions();
        options.behaviour.volatility = 6;
        Served served(options);
        QVERIFY(served.server.listen());
        RawClient client;
        QVERIFY(openedOn(client, served.server.port()));
        client.subscribe(1);
        // Ticks for the subscription show that the server has ES running, so there is a quote to
        // read next.
        QTRY_VERIFY_WITH_TIMEOUT(client.ticksFor(1).size() >= 6, kWaitMs);
        // A copy from before the gap: both the trigger and the expected fill are reckoned from
        // this bid.
        const Quote start =
            *served.server.market().quote(QStringLiteral("ES"), QStringLiteral("FUT"));
        const double trigger = start.bid() - 1.0; // four ticks under the bid
        client.order(1, "SELL", "STP", 0, trigger);
        // The stop must be resting at the server before the step below, or the gap would be over
        // before the order came.
        QTRY_COMPARE_WITH_TIMEOUT(client.statuses(1), QStringList{"Submitted"}, kWaitMs);
        served.server.step({{QStringLiteral("ES"), QStringLiteral("FUT"), -6}});
        QTRY_COMPARE_WITH_TIMEOUT(client.statuses(1), (QStringList{"Submitted", "Filled"}),
                                  kWaitMs);
        const QJsonObject filled = client.named("onOrderStatus").last();
        // Six ticks are 1.50 points, so the fill lies 0.50 under the trigger, at the bid the gap
        // reached.
        QCOMPARE(filled.value("avgFillPrice").toDouble(), start.bid() - 1.5);
        QVERIFY(served.blotterHas(QStringLiteral("order 1 filled: SELL 1 ES FUT at ")));
    }
};

REGISTER_TEST(PaperGapsTest)
#include "tst_paper_gaps.moc"

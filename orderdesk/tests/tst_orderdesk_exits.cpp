/*
 * Runs an OrderDesk against a RecordingControl, which stands in for the workstation and keeps each
 * call it gets, and checks both what was submitted and what the desk logged or said. A test builds
 * a fresh Fixture, sends entries or exit pairs through the desk, then plays the workstation's
 * part: it stalls the link, emits orderGoesOut, or reports a fill or a problem. Expected ids
 * follow from one sequence that starts at 3030 and rises by 10 per order, so the order of sends in
 * a test fixes the numbers it compares. Four resources are watched throughout: order ids, the
 * group counter, log lines, and the room still left in the log.
 */
#include "orderdesk/order_desk.h"
#include "orderdesk/testing/order_desk_access.h"
#include "orderdesk/testing/recording_control.h"

#include <QTest>
#include <limits>

#include "testsupport/test_registry.h"

using orderdesk::ExitPair;
using orderdesk::OrderDesk;
using orderdesk::OrderTicket;
using orderdesk::PlatformControl;
using orderdesk::TradeLog;
using orderdesk::testing::OrderDeskAccess;
using orderdesk::testing::RecordingControl;

// The desk's exits beyond a plain pair: closing orders, orders the control
// holds while the link is stalled, exits that ride with their entry, exits
// sent again when they never reached the workstation, and the one rule that
// makes a pair from an entry price.
namespace {

using Side = OrderDesk::Side;

// A market order for one contract. The last two fields are price and auxiliary price, both 0
// because a market order names neither.
OrderTicket entry(const QString& action) {
    return {action, 1, "ES", "FUT", "200209", 0, "", "GLOBEX", "", "MKT", 0, 0};
}

// Exits that close a long position, hence SELL. In the tests that call it with 102 and 98, the
// target goes out first and takes the lower id, and the stop takes the next one.
ExitPair longExits(double target, double stop) {
    return {"SELL", "ES", "FUT", "200209", "GLOBEX", target, stop};
}

const OrderDesk::ExitContract kEs{"ES", "FUT", "200209", "GLOBEX"};

// Builds the log line expected for an ES order. It is compared as a whole string, so the runs of
// spaces and the empty fields between commas count: a change in the log's layout has to be made
// here too.
QString line(int trade, qint32 id, const QString& action, int quantity, const QString& type,
             const QString& price, const QString& aux) {
    // Single arguments fill %1 to %4 one by one. The last call takes three strings together and
    // fills %5 to %7 in one pass, so nothing inside those strings can be taken for a placeholder.
    return QStringLiteral("Trade: %1,  ID# %2,   %3,   %4,   ES,   FUT,   200209,   0,   ,   "
                          "GLOBEX,   ,   %5,   %6,   %7")
        .arg(trade)
        .arg(id)
        .arg(action)
        .arg(quantity)
        .arg(type, price, aux);
}

struct Fixture {
    // Declared before the desk on purpose: members are destroyed in reverse order, so the desk
    // goes first and never outlives the control it was given a pointer to.
    RecordingControl control;
    OrderDesk desk;
    QStringList lines;

    Fixture() {
        // The callback collects the log lines the desk hands to its window, so the size of lines
        // tells how many orders were logged while it was attached. It captures this, so a Fixture
        // has to stay where it was built.
        desk.attachWindow(&control, [this](const QString& line) { lines << line; });
        desk.initOrderDesk();
    }
    // Filters the recorded calls, because sending exits can also record orderGroup calls, which
    // would upset a plain count of orders.
    QList<RecordingControl::Call> submits() const { return control.callsNamed("submitOrder"); }
};

} // namespace

// Qt Test runs each private slot as a test, and a slot named like another with _data added
// supplies its rows. The two names must be changed together, or the test loses its rows. No state
// lives in the class itself, so tests and rows can run in any order.
class OrderDeskExitsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Exits may only reduce a position: every one goes out marked closing;
    // an order the window sends as it is does not.
    void exitsAreClosingOrders() {
        Fixture f;
        f.desk.sendOrder(entry("BUY"));
        f.desk.sendExitPair(longExits(102, 98));
        OrderDesk::OrderOptions closing;
        closing.closing = true;
        f.desk.sendOrder(entry("SELL"), closing);
        // Four submits are expected from three sends, since the pair counts twice: the entry at
        // index 0, the target and stop at 1 and 2, and the single closing order at 3.
        const auto calls = f.submits();
        QCOMPARE(calls.size(), 4);
        QCOMPARE(calls[0].options.closing, false);
        QCOMPARE(calls[1].options.closing, true);
        QCOMPARE(calls[2].options.closing, true);
        QCOMPARE(calls[3].options.closing, true);
        // An order that is itself an exit carries no attached exits; that option is for entries
        // sent with sendEntryWithExits.
        QVERIFY(!calls[1].options.exits.has_value());
    }

    // An exit refused because no position is left to close leaves nothing
    // unprotected, and the window must not tell the trader to place it by hand.
    void exitRefusedForAFlatPositionIsNoAlarm() {
        Fixture f;
        f.desk.sendExitPair(longExits(102, 98));
        const QString reason = QStringLiteral("the position in ES 200209 is flat");
        // Order 3040 is the pair's stop. Without a code recorded for it, the reason text alone
        // does not quiet the alarm, even though it says the position is flat.
        const QString other = f.desk.problemText(3040, QStringLiteral("Rejected"), reason);
        QVERIFY2(other.contains(QStringLiteral("NOT protected")), qPrintable(other));
        // Same order, status and reason as before, but the control now has code 203 for the order.
        // The change in wording therefore hangs on the code and not on reading the reason text.
        f.control.codes.insert(3040, 203);
        QCOMPARE(
            f.desk.problemText(3040, QStringLiteral("Rejected"), reason),
            QStringLiteral("The workstation rejected order 3040 (SELL STP at 98.00): the position "
                           "in ES 200209 is flat. No position is left for it to close: "
                           "nothing is unprotected by it."));
    }

    // While the link is stalled the control holds an exit instead of
    // refusing it: it is handed over now, with its id, and logged when it
    // goes out. An entry is refused as before.
    void heldExitsAreLoggedWhenTheyGoOut_data() {
        // The rows cross two choices: whether the control holds closing orders while stalled, and
        // whether the exits go as a pair or as one order marked closing. Both ways of sending must
        // behave alike.
        QTest::addColumn<bool>("holdClosing");
        QTest::addColumn<bool>("pair");
        QTest::newRow("pair held") << true << true;
        QTest::newRow("single closing order held") << true << false;
        QTest::newRow("pair refused") << false << true;
        QTest::newRow("single closing order refused") << false << false;
    }
    void heldExitsAreLoggedWhenTheyGoOut() {
        QFETCH(bool, holdClosing);
        QFETCH(bool, pair);
        Fixture f;
        f.desk.sendOrder(entry("BUY")); // 3030
        // The link goes down after one entry has gone out, so one line is already in the log. That
        // is why the counts below start from 1.
        f.control.submitAllowed = false;
        f.control.holdClosing = holdClosing;
        f.control.clear();
        // Refused in all four rows, also where holdClosing is true: holding applies to closing
        // orders, and this one is not marked closing.
        QCOMPARE(f.desk.sendOrder(entry("BUY")).refusal,
                 std::optional(OrderDesk::Refusal::LinkDown));
        QCOMPARE(f.control.calls.size(), 0);

        QList<qint32> ids;
        bool held = false;
        if (pair) {
            const OrderDesk::PairResult result = f.desk.sendExitPair(longExits(102, 98));
            QCOMPARE(result.sent(), holdClosing);
            held = result.held;
            if (result.sent())
                ids = {result.targetId, result.stopId};
        } else {
            OrderDesk::OrderOptions closing;
            closing.closing = true;
            // A stop order carries its trigger in the last field, the auxiliary price, and leaves
            // the price at 0, so this is a sell stop at 98.
            const OrderDesk::SendResult result = f.desk.sendOrder(
                {"SELL", 1, "ES", "FUT", "200209", 0, "", "GLOBEX", "", "STP", 0, 98}, closing);
            QCOMPARE(result.sent(), holdClosing);
            held = result.held;
            if (result.sent())
                ids = {*result.orderId};
        }
        QCOMPARE(held, holdClosing);
        // Still the entry's line alone, whether the exits were held or refused. A held exit counts
        // as sent, yet it is not logged at this point.
        QCOMPARE(f.lines.size(), 1);
        // A refusal must leave no trace: no call reaches the control, and the group counter stays
        // at 0, so a refused pair does not use up a group.
        if (!holdClosing) {
            QCOMPARE(f.control.calls.size(), 0);
            QCOMPARE(f.desk.groupCounter(), qint16(0));
            return;
        }
        QCOMPARE(f.submits().size(), ids.size());
        // A held order has an id but no ticket yet, because it has no line in the log. Code that
        // looks up a held order must be ready for nullopt.
        QCOMPARE(f.desk.ticketOf(ids.first()), std::nullopt);
        // Their lines are kept: the log's room counts them already.
        QCOMPARE(f.desk.remainingCapacity(), TradeLog::kMaxOrders - 1 - int(ids.size()));
        // The signal carries an id the desk is not waiting for. It must be ignored and not logged
        // as one of the held exits.
        Q_EMIT f.control.orderGoesOut(4444); // not one of them
        QCOMPARE(f.lines.size(), 1);
        // Each signal logs exactly its own order. For a pair, the count goes from 1 to 2 with the
        // target and to 3 with the stop.
        for (int i = 0; i < ids.size(); ++i) {
            Q_EMIT f.control.orderGoesOut(ids[i]);
            QCOMPARE(f.lines.size(), 2 + i);
            QVERIFY(f.lines.last().contains(QStringLiteral("ID# %1,").arg(ids[i])));
            QVERIFY(f.desk.ticketOf(ids[i]).has_value());
        }
        Q_EMIT f.control.orderGoesOut(ids.first()); // said twice: logged once
        QCOMPARE(f.lines.size(), 1 + ids.size());
        // The same figure as before the orders went out: each line moved from reserved to used, so
        // room is counted once. With a pair it is kMaxOrders - 3 both times.
        QCOMPARE(f.desk.remainingCapacity(), TradeLog::kMaxOrders - 1 - int(ids.size()));
    }

    // A desk whose window is gone logs nothing more.
    void detachedDeskHearsNoMore() {
        Fixture f;
        f.control.submitAllowed = false;
        f.control.holdClosing = true;
        const OrderDesk::PairResult pair = f.desk.sendExitPair(longExits(102, 98));
        // Detaching comes after the pair was held and before it goes out, so the signal finds a
        // desk that still knew of the order a moment ago. Neither the log nor the old window's
        // callback may get a line.
        f.desk.attachWindow(nullptr, {});
        Q_EMIT f.control.orderGoesOut(pair.targetId);
        QCOMPARE(f.desk.tradeLog().size(), 0);
        QCOMPARE(f.lines, QStringList());
    }

    void planExitPair_data() {
        QTest::addColumn<bool>("isLong");
        QTest::addColumn<double>("entry");
        QTest::addColumn<double>("target");
        QTest::addColumn<double>("stop");
        QTest::addColumn<QString>("action");
        QTest::addColumn<double>("targetPrice");
        QTest::addColumn<double>("stopPrice");
        QTest::addColumn<QString>("refusal");
        // A long adds the target distance and subtracts the stop distance: 101.25 + 3 = 104.25 and
        // 101.25 - 2 = 99.25. The short below mirrors it: 150 - 0.75 = 149.25 and 150 + 1.5 =
        // 151.5.
        QTest::newRow("long") << true << 101.25 << 3.0 << 2.0 << "SELL" << 104.25 << 99.25 << "";
        QTest::newRow("short") << false << 150.0 << 0.75 << 1.5 << "BUY" << 149.25 << 151.5 << "";
        // The lower bound is exclusive: 2 - 2 puts the stop at exactly 0, which is already
        // refused.
        QTest::newRow("long stop at 0")
            << true << 2.0 << 2.0 << 2.0 << "" << 0.0 << 0.0
            << "With the LONG ENTRY at 2.00 the target would be 4.00 and the stop 0.00, and both "
               "must be prices above 0";
        QTest::newRow("short target below 0")
            << false << 1.0 << 2.0 << 1.0 << "" << 0.0 << 0.0
            << "With the LONG ENTRY at 1.00 the target would be -1.00 and the stop 2.00, and both "
               "must be prices above 0";
        QTest::newRow("entry off the tick")
            << true << 100.1 << 2.0 << 2.0 << "" << 0.0 << 0.0
            << "The LONG ENTRY at 100.10 is not a price that can be traded";
        QTest::newRow("entry not a number")
            << true << std::numeric_limits<double>::quiet_NaN() << 2.0 << 2.0 << "" << 0.0 << 0.0
            << "The LONG ENTRY at nan is not a price that can be traded";
        // The upper bound is exclusive as well: 4194303 + 1 = 4194304 is refused although the
        // entry itself is still below the limit.
        QTest::newRow("target at the price limit")
            << true << 4194303.0 << 1.0 << 1.0 << "" << 0.0 << 0.0
            << "With the LONG ENTRY at 4194303.00 the target would be 4194304.00 and the stop "
               "4194302.00, and both must be prices below 4194304.00";
        QTest::newRow("short stop past the price limit")
            << false << 4194000.0 << 1.0 << 400.0 << "" << 0.0 << 0.0
            << "With the LONG ENTRY at 4194000.00 the target would be 4193999.00 and the stop "
               "4194400.00, and both must be prices below 4194304.00";
        // When both bounds are broken, one message names both: 100 - 200 = -100 is below 0, and
        // 100 + 4194300 = 4194400 is past the limit.
        QTest::newRow("short: target below 0, stop past the limit")
            << false << 100.0 << 200.0 << 4194300.0 << "" << 0.0 << 0.0
            << "With the LONG ENTRY at 100.00 the target would be -100.00 and the stop "
               "4194400.00, and both must be prices above 0 and below 4194304.00";
        // The smallest distance that passes, 0.25 on each side. Distances such as 0.3 and 0.1 in
        // the rows below are refused because they are not multiples of it.
        QTest::newRow("long exits one tick either side")
            << true << 5000.0 << 0.25 << 0.25 << "SELL" << 5000.25 << 4999.75 << "";
        QTest::newRow("short exits a quarter tick apart")
            << false << 5000.0 << 1.25 << 0.75 << "BUY" << 4998.75 << 5000.75 << "";
        QTest::newRow("target distance off the tick")
            << true << 100.0 << 0.3 << 2.0 << "" << 0.0 << 0.0
            << "A target 0.30 and a stop 2.00 away are not whole numbers of ticks above 0";
        QTest::newRow("stop distance off the tick")
            << false << 100.0 << 2.0 << 0.1 << "" << 0.0 << 0.0
            << "A target 2.00 and a stop 0.10 away are not whole numbers of ticks above 0";
        QTest::newRow("target distance 0")
            << true << 100.0 << 0.0 << 2.0 << "" << 0.0 << 0.0
            << "A target 0.00 and a stop 2.00 away are not whole numbers of ticks above 0";
        QTest::newRow("stop distance negative")
            << false << 100.0 << 2.0 << -1.0 << "" << 0.0 << 0.0
            << "A target 2.00 and a stop -1.00 away are not whole numbers of ticks above 0";
        QTest::newRow("distance not a number")
            << true << 100.0 << std::numeric_limits<double>::quiet_NaN() << 2.0 << "" << 0.0 << 0.0
            << "A target nan and a stop 2.00 away are not whole numbers of ticks above 0";
    }
    void planExitPair() {
        QFETCH(bool, isLong);
        // This local hides the helper function entry() for the rest of the test, so the helper
        // cannot be called here.
        QFETCH(double, entry);
        QFETCH(double, target);
        QFETCH(double, stop);
        QFETCH(QString, action);
        QFETCH(double, targetPrice);
        QFETCH(double, stopPrice);
        QFETCH(QString, refusal);
        // A static call that needs no desk or control. The last argument is the name the refusal
        // texts use for the entry price, which is why LONG ENTRY also appears in the rows for
        // shorts.
        const OrderDesk::ExitPlan plan =
            OrderDesk::planExitPair(isLong ? Side::Long : Side::Short, kEs, entry, target, stop,
                                    QStringLiteral("LONG ENTRY"));
        QCOMPARE(plan.refusal, refusal);
        // A plan holds either a pair or a reason, never both and never neither. Callers can test
        // the one or the other.
        QCOMPARE(plan.pair.has_value(), refusal.isEmpty());
        if (!plan.pair)
            return;
        QCOMPARE(plan.pair->action, action);
        QCOMPARE(plan.pair->target, targetPrice);
        QCOMPARE(plan.pair->stop, stopPrice);
        QCOMPARE(plan.pair->symbol, QStringLiteral("ES"));
        QCOMPARE(plan.pair->expiry, QStringLiteral("200209"));
        QCOMPARE(plan.pair->exchange, QStringLiteral("GLOBEX"));
    }

    // The entry carries its exits: the next two ids, the next group, the
    // offsets of the distances, and the entry's line alone in the log.
    void entryCarriesItsExits_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<double>("targetOffset");
        QTest::addColumn<double>("stopOffset");
        QTest::newRow("long") << "BUY" << 3.0 << -1.5;
        QTest::newRow("short") << "SELL" << -3.0 << 1.5;
    }
    void entryCarriesItsExits() {
        QFETCH(QString, action);
        QFETCH(double, targetOffset);
        QFETCH(double, stopOffset);
        Fixture f;
        f.desk.sendExitPair(longExits(102, 98)); // group 1, 3030 and 3040
        f.control.clear();
        OrderDesk::OrderOptions options;
        options.madeAtMs = 1234;
        // The distances are given unsigned, 3 and 1.5, and the desk picks the signs from the
        // action: BUY gives +3 and -1.5, SELL gives -3 and +1.5.
        const OrderDesk::SendResult sent =
            f.desk.sendEntryWithExits(entry(action), 3, 1.5, options);
        QCOMPARE(sent.orderId, std::optional<qint32>(3050));
        QVERIFY(sent.exits.has_value());
        QCOMPARE(sent.exits->targetId, 3060);
        QCOMPARE(sent.exits->stopId, 3070);
        QCOMPARE(sent.exits->group, qint16(2));
        QCOMPARE(sent.exits->targetOffset, targetOffset);
        QCOMPARE(sent.exits->stopOffset, stopOffset);
        const auto calls = f.submits();
        // One submit for three orders: the exits travel inside the entry's options. The entry
        // itself is not marked closing, or it would be treated as an order that may be held.
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].args[0].toInt(), 3050);
        QVERIFY(!calls[0].options.closing);
        QCOMPARE(calls[0].options.madeAtMs, std::optional<qint64>(1234));
        QVERIFY(calls[0].options.exits.has_value());
        QCOMPARE(calls[0].options.exits->targetId, 3060);
        QCOMPARE(calls[0].options.exits->stopOffset, stopOffset);
        // The exits change no order group of the session.
        QCOMPARE(f.control.callsNamed("orderGroup").size(), 0);
        QCOMPARE(f.lines.size(), 3);
        QCOMPARE(f.desk.groupCounter(), qint16(2));
        QCOMPARE(f.desk.nextOrderId(), 3080);
        // Five lines are spoken for though only three are written: two for the first pair, one for
        // the entry, and two kept for the exits that ride with it.
        QCOMPARE(f.desk.remainingCapacity(), TradeLog::kMaxOrders - 5);
    }

    // The fill is reported: the exits' lines, at the fill plus their
    // offsets, for the quantity filled, with the ids taken at the click.
    void attachedExitsLoggedAtTheFill_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<qint32>("quantity");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("long filled") << "BUY" << 1
                                     << QStringList{line(3, 3040, "SELL", 1, "LMT", "102.5", "0"),
                                                    line(4, 3050, "SELL", 1, "STP", "0", "99")};
        QTest::newRow("short filled") << "SELL" << 1
                                      << QStringList{line(3, 3040, "BUY", 1, "LMT", "98.5", "0"),
                                                     line(4, 3050, "BUY", 1, "STP", "0", "102")};
        // The entry was sent for one contract, yet the exits are expected for 2: the quantity
        // comes from the fill report passed in, not from the entry's ticket.
        QTest::newRow("partly filled, ended")
            << "BUY" << 2
            << QStringList{line(3, 3040, "SELL", 2, "LMT", "102.5", "0"),
                           line(4, 3050, "SELL", 2, "STP", "0", "99")};
    }
    void attachedExitsLoggedAtTheFill() {
        QFETCH(QString, action);
        QFETCH(qint32, quantity);
        QFETCH(QStringList, lines);
        Fixture f;
        const qint32 id = *f.desk.sendEntryWithExits(entry(action), 2, 1.5).orderId; // 3030
        f.desk.sendOrder(entry("BUY"));                                              // 3060
        // With a fill at 100.5 and distances 2 and 1.5, a long gets 100.5 + 2 = 102.5 and 100.5 -
        // 1.5 = 99; a short gets 98.5 and 102.
        const std::optional<OrderDesk::PairResult> logged =
            f.desk.logAttachedExits(id, 100.5, quantity);
        QVERIFY(logged.has_value());
        QCOMPARE(logged->group, qint16(1));
        QCOMPARE(logged->targetId, 3040);
        QCOMPARE(logged->stopId, 3050);
        // The first two lines belong to the entry and the later order. Trade numbers follow the
        // order of logging, so exit 3040 becomes trade 3 after order 3060 was trade 2, and ids in
        // the log need not rise.
        QCOMPARE(f.lines.mid(2), lines);
        // Logged after a later order, they are still found by id.
        QCOMPARE(f.desk.ticketOf(3040)->orderType, QStringLiteral("LMT"));
        QCOMPARE(f.desk.ticketOf(3060)->orderType, QStringLiteral("MKT"));
        QVERIFY(f.desk.takeStatus(3050, "Submitted", 0));
        QCOMPARE(f.desk.remainingCapacity(), TradeLog::kMaxOrders - 4);
        // Once only; nothing sent for them.
        QCOMPARE(f.desk.logAttachedExits(id, 100.5, quantity), std::nullopt);
        QCOMPARE(f.submits().size(), 2);
        QCOMPARE(f.lines.size(), 4);
    }

    // An entry that ends unfilled spends its exits' ids and group silently.
    void droppedExitsStaySpent() {
        Fixture f;
        const qint32 id = *f.desk.sendEntryWithExits(entry("BUY"), 2, 2).orderId;
        f.desk.dropAttachedExits(id);
        QCOMPARE(f.desk.attachedExitsOf(id), std::nullopt);
        QCOMPARE(f.desk.logAttachedExits(id, 100, 1), std::nullopt);
        QCOMPARE(f.lines.size(), 1);
        // The two lines kept for the exits are given back. Ids and group are not: the next order
        // is 3060, past 3040 and 3050, and the next pair takes group 2.
        QCOMPARE(f.desk.remainingCapacity(), TradeLog::kMaxOrders - 1);
        QCOMPARE(*f.desk.sendOrder(entry("BUY")).orderId, 3060);
        QCOMPARE(f.desk.sendExitPair(longExits(102, 98)).group, qint16(2));
    }

    // The entry and both exits must fit, with a group left: or nothing goes out.
    void entryWithExitsBothOrNothing_data() {
        QTest::addColumn<QString>("situation");
        // The refusal travels through the table as an int, so it is cast here and again where it
        // is compared.
        QTest::addColumn<int>("refusal");
        QTest::newRow("groups used up") << "groups" << int(OrderDesk::Refusal::GroupsUsedUp);
        QTest::newRow("room for two") << "room" << int(OrderDesk::Refusal::LogFull);
        QTest::newRow("ids for two") << "ids" << int(OrderDesk::Refusal::IdsUsedUp);
        QTest::newRow("link down") << "link" << int(OrderDesk::Refusal::LinkDown);
        QTest::newRow("stalled: entries are not held")
            << "stalled" << int(OrderDesk::Refusal::LinkDown);
    }
    void entryWithExitsBothOrNothing() {
        QFETCH(QString, situation);
        QFETCH(int, refusal);
        Fixture f;
        if (situation == "groups") {
            OrderDeskAccess::setGroupCounter(f.desk, std::numeric_limits<qint16>::max());
        } else if (situation == "room") {
            // The same control is attached again with an empty callback, so filling the log does
            // not collect every line. The loop stops at room for two, one short of the three that
            // an entry with two exits needs.
            f.desk.attachWindow(&f.control, {});
            while (f.desk.remainingCapacity() > 2)
                f.desk.sendOrder(entry("BUY"));
        } else if (situation == "ids") {
            // Puts the next id so close to the top of qint32 that the three ids, spaced 10 apart,
            // no longer fit.
            f.desk.setPlatformNextId(std::numeric_limits<qint32>::max() - 35);
        } else {
            f.control.submitAllowed = false;
            f.control.holdClosing = situation == "stalled";
        }
        // Calls, group and next id are taken after the setup, because filling the log spends ids
        // and records submits of its own.
        f.control.clear();
        const qint16 group = f.desk.groupCounter();
        const qint32 next = f.desk.nextOrderId();
        const OrderDesk::SendResult result = f.desk.sendEntryWithExits(entry("BUY"), 2, 2);
        QVERIFY(!result.sent());
        QCOMPARE(int(*result.refusal), refusal);
        QCOMPARE(f.control.calls.size(), 0);
        // The checks come before anything is spent. A refusal that had already taken a group or an
        // id would leave a gap here.
        QCOMPARE(f.desk.groupCounter(), group);
        QCOMPARE(f.desk.nextOrderId(), next);
    }

    // Room kept for exits that ride with an entry is room no other order takes.
    void attachedExitsKeepTheirRoom() {
        Fixture f;
        f.desk.attachWindow(&f.control, {});
        while (f.desk.remainingCapacity() > 3)
            f.desk.sendOrder(entry("BUY"));
        const qint32 id = *f.desk.sendEntryWithExits(entry("BUY"), 2, 2).orderId;
        QCOMPARE(f.desk.remainingCapacity(), 0);
        // Two lines of the log are still unwritten, but both are promised to the attached exits.
        // Were this order let in, the exits could not be logged at the fill.
        QCOMPARE(f.desk.sendOrder(entry("BUY")).refusal,
                 std::optional(OrderDesk::Refusal::LogFull));
        QVERIFY(f.desk.logAttachedExits(id, 100, 1).has_value());
        QVERIFY(f.desk.tradeLog().isFull());
    }

    // An exit the control raised "Inactive" never reached the workstation:
    // sent again once, closing, in its group, with a new id, and logged.
    void lostExitSentAgainOnce_data() {
        QTest::addColumn<QString>("which");
        QTest::addColumn<bool>("feature");
        QTest::addColumn<bool>("again");
        QTest::newRow("pair's stop") << "stop" << true << true;
        QTest::newRow("pair's target") << "target" << true << true;
        QTest::newRow("attached stop") << "attached stop" << true << true;
        QTest::newRow("without closing orders") << "stop" << false << false;
        QTest::newRow("an entry") << "entry" << true << false;
        QTest::newRow("another program's order") << "other" << true << false;
    }
    void lostExitSentAgainOnce() {
        QFETCH(QString, which);
        QFETCH(bool, feature);
        QFETCH(bool, again);
        Fixture f;
        // Without ClosingOrders the desk sends nothing in place of a lost exit, as the row with
        // the feature off shows.
        if (feature)
            f.control.features = {PlatformControl::Feature::ClosingOrders};
        f.desk.sendOrder(entry("BUY"));          // 3030
        f.desk.sendExitPair(longExits(102, 98)); // 3040, 3050, group 1
        const qint32 attachedEntry =
            *f.desk.sendEntryWithExits(entry("SELL"), 2, 2).orderId; // 3060
        f.desk.logAttachedExits(attachedEntry, 100, 1);              // 3070, 3080, group 2
        // Moves the counter away from both groups in use, 1 and 2. A replacement sent in the
        // newest group, and not in its own, would then show up as orderGroup(5).
        OrderDeskAccess::setGroupCounter(f.desk, 5);
        // Five cases by id: three exits the desk may send again, an entry, and 3041, which falls
        // between the desk's own ids and belongs to no order of it.
        const QHash<QString, qint32> ids{{"stop", 3050},
                                         {"target", 3040},
                                         {"attached stop", 3080},
                                         {"entry", 3030},
                                         {"other", 3041}};
        const qint32 lost = ids.value(which);
        f.control.clear();
        const int logged = f.desk.tradeLog().size();
        const std::optional<OrderDesk::SendResult> result = f.desk.replaceLostExit(lost);
        QCOMPARE(result.has_value(), again);
        if (!again) {
            QCOMPARE(f.control.calls.size(), 0);
            return;
        }
        QVERIFY(result->sent());
        QVERIFY(!result->held);
        QCOMPARE(*result->orderId, 3090);
        const OrderTicket ticket = *f.desk.ticketOf(lost);
        const auto group = which == "attached stop" ? 2 : 1;
        // The order of calls matters as well as their content: the group is set first, so that the
        // order submitted next lands beside the exit that is still working. Everything but the id
        // is copied from the lost order's ticket.
        QCOMPARE(f.control.log(),
                 (QStringList{QStringLiteral("orderGroup(%1)").arg(group),
                              QStringLiteral("submitOrder(3090, %1, 1, ES, FUT, 200209, 0, , "
                                             "GLOBEX, , %2, %3, %4)")
                                  .arg(ticket.action, ticket.orderType)
                                  .arg(ticket.price)
                                  .arg(ticket.auxPrice)}));
        QVERIFY(f.control.calls.last().options.closing);
        QCOMPARE(f.desk.tradeLog().size(), logged + 1);
        QCOMPARE(f.desk.ticketOf(3090), ticket);
        // The counter stays at 5: reusing an old group must not move it, or the next new pair
        // would get a wrong number.
        QCOMPARE(f.desk.groupCounter(), qint16(5));
        // Once: neither it nor the one sent instead goes again.
        QCOMPARE(f.desk.replaceLostExit(lost), std::nullopt);
        // The replacement counts as already replaced. Without this rule, a control that keeps
        // reporting Inactive would make the desk send the same exit over and over.
        QCOMPARE(f.desk.replaceLostExit(3090), std::nullopt);
    }

    // What the window says of a lost exit, by what became of it.
    void lostExitTexts_data() {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("text");
        const QString lost = "The workstation reports order 3040 (SELL STP at 98.00) Inactive: "
                             "the order never reached the workstation.";
        QTest::newRow("sent again")
            << "sent" << lost + " It was sent again as order 3050, in the same group.";
        QTest::newRow("held") << "held"
                              << lost + " It is sent again as order 3050, in the same group, held "
                                        "until the link answers.";
        QTest::newRow("refused")
            << "refused"
            << lost + " It could NOT be sent again: the link to the workstation is down or not "
                      "answering. The "
                      "position is NOT protected by this stop - place it manually in the "
                      "workstation.";
    }
    void lostExitTexts() {
        QFETCH(QString, situation);
        QFETCH(QString, text);
        Fixture f;
        f.control.features = {PlatformControl::Feature::ClosingOrders};
        f.desk.sendExitPair(longExits(102, 98)); // 3030, 3040
        // The pair went out while the link was up; from here on the link decides the replacement's
        // fate. With both flags false it is refused.
        f.control.submitAllowed = situation == "sent";
        f.control.holdClosing = situation == "held";
        const auto replacement = f.desk.replaceLostExit(3040);
        // A value here says that a replacement was tried, not that it went out: the refused row
        // has one too. Whether it was sent or held must be read from the result.
        QVERIFY(replacement.has_value());
        QCOMPARE(replacement->held, situation == "held");
        QCOMPARE(f.desk.problemText(3040, "Inactive", "the order never reached the workstation",
                                    replacement),
                 text);
    }

    // A report that an order will not work: only an exit reported "Inactive"
    // is sent again, once; any other report sends nothing.
    void takeProblem_data() {
        QTest::addColumn<qint32>("orderId");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("sentAgain");
        QTest::addColumn<QString>("text");
        QTest::newRow("exit inactive")
            << 3040 << "Inactive" << true
            << "The workstation reports order 3040 (SELL STP at 98.00) Inactive: lost. It was "
               "sent again as order 3050, in the same group.";
        // A rejected exit raises the alarm but is not sent again.
        QTest::newRow("exit rejected")
            << 3040 << "Rejected" << false
            << "The workstation rejected order 3040 (SELL STP at 98.00): lost. The position is "
               "NOT protected by this stop - place it manually in the workstation.";
        QTest::newRow("exit cancelled") << 3040 << "Cancelled" << false << "";
        QTest::newRow("exit filled") << 3030 << "Filled" << false << "";
        // The status is compared exactly, including case. A word the desk does not know gives an
        // empty text and sends nothing.
        QTest::newRow("exit inactive in other words") << 3040 << "inactive" << false << "";
        QTest::newRow("not the desk's") << 3045 << "Inactive" << false << "";
    }
    void takeProblem() {
        QFETCH(qint32, orderId);
        QFETCH(QString, status);
        QFETCH(bool, sentAgain);
        QFETCH(QString, text);
        Fixture f;
        f.control.features = {PlatformControl::Feature::ClosingOrders};
        f.desk.sendExitPair(longExits(102, 98)); // 3030, 3040
        f.control.clear();
        // Wraps the decision, the resend and the wording in one call, so the text always matches
        // what was done about the order. An empty text means there is nothing to tell the trader.
        const OrderDesk::Problem problem =
            f.desk.takeProblem(orderId, status, QStringLiteral("lost"));
        QCOMPARE(problem.text, text);
        QCOMPARE(problem.replacement.has_value(), sentAgain);
        QCOMPARE(f.submits().size(), sentAgain ? 1 : 0);
        // Once: the same report again sends nothing more.
        QCOMPARE(
            f.desk.takeProblem(orderId, status, QStringLiteral("lost")).replacement.has_value(),
            false);
    }

    // An entry that ended unfilled: only "Inactive" may hide a position.
    void unfilledEntry_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("inactive") << "Inactive"
                                  << "It is not working. If it filled before the workstation lost "
                                     "it, that position has no target or stop: check the "
                                     "workstation.";
        QTest::newRow("rejected") << "Rejected"
                                  << "It did not go through; no position was opened.";
        QTest::newRow("cancelled") << "Cancelled"
                                   << "It did not go through; no position was opened.";
    }
    void unfilledEntry() {
        QFETCH(QString, status);
        QFETCH(QString, text);
        // The text depends on the status alone, so no Fixture is needed.
        QCOMPARE(OrderDesk::unfilledEntryText(status), text);
    }
};

// Registers the class with the shared test registry. The moc file is included after it because a
// Q_OBJECT class defined in a .cpp needs its generated code compiled in the same place, after the
// class definition.
REGISTER_TEST(OrderDeskExitsTest)
#include "tst_orderdesk_exits.moc"

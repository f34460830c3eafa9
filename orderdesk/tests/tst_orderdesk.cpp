/*
 * Drives an OrderDesk against a recording control and checks three views of each order together:
 * the result handed back, the calls the control received and the lines the trade log wrote. Most
 * tests build a Fixture, which attaches the control and a line collector before it initialises the
 * desk, then send tickets or exit pairs through it. The expected ids rest on one scheme, a start
 * at 3030 and steps of ten, so a change to that numbering shows up in many tests at once. Refusal
 * tests first bring the desk to a limit, then check that nothing was sent or logged.
 */
#include "orderdesk/order_desk.h"
#include "orderdesk/testing/order_desk_access.h"
#include "orderdesk/testing/recording_control.h"

#include <QLocale>
#include <QTest>
#include <limits>

#include "testsupport/test_registry.h"

using orderdesk::ExitPair;
using orderdesk::OrderDesk;
using orderdesk::OrderTicket;
using orderdesk::TradeLog;
using orderdesk::testing::OrderDeskAccess;
using orderdesk::testing::RecordingControl;

namespace {

// Two spaces follow the trade number and three follow the later commas. The two empty places are
// the right and the currency, which the test tickets leave blank.
const QString kMarketBuyLine = QStringLiteral("Trade: 1,  ID# 3030,   BUY,   1,   ES,   FUT,   "
                                              "200209,   0,   ,   GLOBEX,   ,   MKT,   0,   0");

// The ticket is filled by position, so these values must keep the order of OrderTicket's fields.
// Quantity 1 and strike 0 are fixed here, and the expected texts below count on them.
OrderTicket ticket(const QString& action, const QString& type, double price, double auxPrice) {
    return {action,
            1,
            QStringLiteral("ES"),
            QStringLiteral("FUT"),
            QStringLiteral("200209"),
            0,
            QString(),
            QStringLiteral("GLOBEX"),
            QString(),
            type,
            price,
            auxPrice};
}

OrderTicket marketBuyTicket() {
    return ticket(QStringLiteral("BUY"), QStringLiteral("MKT"), 0, 0);
}

// Exits of a long position, hence SELL. The desk sends the target as the price of a LMT order and
// the stop as the auxPrice of a STP order.
ExitPair longExits(double target, double stop) {
    return {QStringLiteral("SELL"),
            QStringLiteral("ES"),
            QStringLiteral("FUT"),
            QStringLiteral("200209"),
            QStringLiteral("GLOBEX"),
            target,
            stop};
}

// A desk wired to a recording control, with every line it logs kept.
struct Fixture {
    // Declared before the desk so that it outlives it: the desk keeps calling the control it was
    // attached to.
    RecordingControl control;
    OrderDesk desk;
    QStringList lines;

    Fixture() {
        // The callback captures this fixture's address, so a Fixture must stay where it was built;
        // a copy's desk would go on writing to the first one's lines.
        desk.attachWindow(&control, [this](const QString& line) { lines << line; });
        desk.initOrderDesk();
    }
    OrderDesk::SendResult marketBuy() { return desk.sendOrder(marketBuyTicket()); }
};

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data supplies rows, and the slot
// without that ending runs once per row, each time with a desk of its own, so no ids or log
// entries carry over.
class OrderDeskTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs after each test function and each data row. Without it the German locale set by one
    // test would stay the default for those that follow, which expect prices such as 104.25 with a
    // point.
    void cleanup() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void firstOrderLineToTheCharacter() {
        Fixture f;
        const OrderDesk::SendResult result = f.marketBuy();
        QVERIFY(result.sent());
        QCOMPARE(*result.orderId, 3030);
        QCOMPARE(f.lines, QStringList{kMarketBuyLine});
        QCOMPARE(f.desk.tradeLog().text(), kMarketBuyLine + QStringLiteral("\r\n"));
        QCOMPARE(
            f.control.log(),
            QStringList{"submitOrder(3030, BUY, 1, ES, FUT, 200209, 0, , GLOBEX, , MKT, 0, 0)"});
    }

    void limitAndStopPricesInPlainForm() {
        Fixture f;
        f.desk.sendOrder(ticket("SELL", "LMT", 101.25, 0));
        f.desk.sendOrder(ticket("SELL", "STP", 0, 98));
        QCOMPARE(
            f.desk.tradeLog().text(),
            QStringLiteral("Trade: 1,  ID# 3030,   SELL,   1,   ES,   FUT,   200209,   0,   ,   "
                           "GLOBEX,   ,   LMT,   101.25,   0\r\n"
                           "Trade: 2,  ID# 3040,   SELL,   1,   ES,   FUT,   200209,   0,   ,   "
                           "GLOBEX,   ,   STP,   0,   98\r\n"));
    }

    void logUsesTheSystemDecimalSeparator() {
        // Set before the desk exists, so the result does not depend on when the desk reads the
        // locale. The price turns into 101,25 while the commas between fields stay, told apart by
        // the spaces after them.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        Fixture f;
        f.desk.sendOrder(ticket("SELL", "LMT", 101.25, 0));
        QVERIFY(f.lines.first().endsWith(QStringLiteral("LMT,   101,25,   0")));
    }

    void eachOrderHandsOverItsOwnLine() {
        Fixture f;
        for (int i = 0; i < 3; ++i)
            f.marketBuy();
        QCOMPARE(f.lines.size(), 3);
        QVERIFY(f.lines[0].startsWith(QStringLiteral("Trade: 1,  ID# 3030,")));
        QVERIFY(f.lines[1].startsWith(QStringLiteral("Trade: 2,  ID# 3040,")));
        QVERIFY(f.lines[2].startsWith(QStringLiteral("Trade: 3,  ID# 3050,")));
        // join() puts a line break between lines but none at the end, so the last one is added by
        // hand: the log ends each line, the final one too, with CR LF.
        QCOMPARE(f.desk.tradeLog().text(), f.lines.join(QStringLiteral("\r\n")) + "\r\n");
        QCOMPARE(f.desk.tradeLog().size(), 3);
    }

    // A report R at or above the next id moves that id to R + 9; a lower one changes nothing.
    // After order 3030 the next id is 3040, so a report of 3035 is ignored, while a report of 3040
    // gives 3049. The first column holds the whole run of steps, orders as well as reports.
    void idSequence_data() {
        QTest::addColumn<QList<int>>("reportsBefore"); // -1 stands for "place an order here"
        QTest::addColumn<QList<int>>("ids");
        QTest::newRow("no report") << QList<int>{-1, -1, -1} << QList<int>{3030, 3040, 3050};
        QTest::newRow("report below 3030") << QList<int>{1, -1, -1} << QList<int>{3030, 3040};
        QTest::newRow("report R >= 3030 first")
            << QList<int>{5000, -1, -1} << QList<int>{5009, 5019};
        QTest::newRow("report 3030 exactly") << QList<int>{3030, -1} << QList<int>{3039};
        QTest::newRow("later report below nextOrderId")
            << QList<int>{-1, 3035, -1} << QList<int>{3030, 3040};
        QTest::newRow("later report at nextOrderId")
            << QList<int>{-1, 3040, -1} << QList<int>{3030, 3049};
    }
    void idSequence() {
        QFETCH(QList<int>, reportsBefore);
        QFETCH(QList<int>, ids);
        Fixture f;
        QList<int> got;
        for (int step : reportsBefore) {
            if (step < 0)
                got << *f.marketBuy().orderId;
            else
                f.desk.setPlatformNextId(step);
        }
        QCOMPARE(got, ids);
        const auto submitted = f.control.callsNamed("submitOrder");
        QCOMPARE(submitted.size(), ids.size());
        // Argument 0 of a recorded submitOrder is the order id, so this checks that the control
        // was given the same ids the caller got back.
        for (int i = 0; i < ids.size(); ++i)
            QCOMPARE(submitted[i].args[0].toInt(), ids[i]);
    }

    void reportBeforeInitStillCounts() {
        RecordingControl control;
        OrderDesk desk;
        desk.attachWindow(&control, {});
        // This report comes before initOrderDesk(), which must not reset it: 4000 lies above the
        // start at 3030, so the first id is 4009. The empty callback also shows that a desk can
        // send without anyone listening for lines.
        desk.setPlatformNextId(4000);
        desk.initOrderDesk();
        QCOMPARE(desk.sendOrder(marketBuyTicket()).orderId, std::optional<qint32>(4009));
    }

    // The workstation hears of an order before the window shows its line.
    void submitComesBeforeTheLogLine() {
        RecordingControl control;
        OrderDesk desk;
        // No call count can be -1, so a callback that never ran cannot pass for one that saw the
        // order.
        qsizetype callsWhenShown = -1;
        desk.attachWindow(&control, [&](const QString&) { callsWhenShown = control.calls.size(); });
        desk.initOrderDesk();
        desk.sendOrder(marketBuyTicket());
        QCOMPARE(callsWhenShown, 1);
    }

    // The stop goes out right after the target, and the control is told to
    // send both now, before either line is shown.
    void exitPairIsOutBeforeItIsShown() {
        RecordingControl control;
        OrderDesk desk;
        QList<qsizetype> callsWhenShown;
        QList<qsizetype> sentNowWhenShown;
        desk.attachWindow(&control, [&](const QString&) {
            callsWhenShown << control.calls.size();
            sentNowWhenShown << control.sentNowAfter.size();
        });
        desk.initOrderDesk();
        desk.sendExitPair(longExits(102, 98));
        // Three calls come before either line: the group, the target and the stop. The same 3 in
        // sentNowAfter places the single sendNow() after all of them, and both lines already see
        // it made.
        QCOMPARE(callsWhenShown, (QList<qsizetype>{3, 3}));
        QCOMPARE(control.sentNowAfter, QList<qsizetype>{3});
        QCOMPARE(sentNowWhenShown, (QList<qsizetype>{1, 1}));
    }

    void pricesNarrowToSinglePrecisionAtTheCall() {
        Fixture f;
        f.desk.sendOrder(ticket("SELL", "LMT", 4323.3, 0));
        const auto call = f.control.callsNamed("submitOrder").first();
        // Argument 11 is the price. The type is checked first because toFloat() would convert a
        // double as well and hide a missing narrowing. As a float 4323.3 is about 4323.2998, far
        // enough off for the comparison of the logged double below to notice if the narrowed value
        // had been stored.
        QCOMPARE(call.args[11].typeId(), int(QMetaType::Float));
        QCOMPARE(call.args[11].toFloat(), 4323.3f);
        // The log keeps the double.
        QCOMPARE(f.desk.tradeLog().ticket(0).price, 4323.3);
        QCOMPARE(f.desk.ticketOf(3030),
                 std::optional<OrderTicket>(ticket("SELL", "LMT", 4323.3, 0)));
        // 3031 falls between two ids of the desk's steps of ten, so it belongs to no order here.
        QCOMPARE(f.desk.ticketOf(3031), std::nullopt);
    }

    // The log keeps each distinct set of texts once: tickets that differ in
    // one text each, sent in turns so that earlier sets come back, each read
    // back as sent, in its ticket and in its line.
    void everyTicketReadBackAsSentAmongOthers() {
        const OrderTicket base = ticket("BUY", "MKT", 0, 0);
        std::vector<OrderTicket> kinds{base};
        // The pointer to member picks the one field to change in a copy of the base ticket. With
        // the base itself this makes nine kinds, each of the other eight one text away from it.
        const auto differing = [&](QString OrderTicket::*text, const QString& value) {
            OrderTicket other = base;
            other.*text = value;
            kinds.push_back(other);
        };
        differing(&OrderTicket::action, QStringLiteral("SELL"));
        differing(&OrderTicket::symbol, QStringLiteral("NQ"));
        differing(&OrderTicket::secType, QStringLiteral("STK"));
        differing(&OrderTicket::expiry, QStringLiteral("200212"));
        differing(&OrderTicket::right, QStringLiteral("C"));
        differing(&OrderTicket::exchange, QStringLiteral("SMART"));
        differing(&OrderTicket::currency, QStringLiteral("USD"));
        differing(&OrderTicket::orderType, QStringLiteral("LMT"));
        Fixture f;
        std::vector<OrderTicket> sent;
        for (int round = 0; round < 3; ++round) {
            for (std::size_t k = 0; k < kinds.size(); ++k) {
                // Each round in another order, the first kind sent twice in a row.
                const OrderTicket& kind = kinds[(k * (round + 1) + round) % kinds.size()];
                // The repeat puts two equal tickets next to each other, where a reused set of
                // texts must still give two separate entries. Each round thus sends ten orders,
                // thirty in all, with ids from 3030 to 3320.
                for (int twice = 0; twice < (k == 0 ? 2 : 1); ++twice) {
                    QVERIFY(f.desk.sendOrder(kind).sent());
                    sent.push_back(kind);
                }
            }
        }
        const TradeLog& log = f.desk.tradeLog();
        QCOMPARE(log.size(), int(sent.size()));
        for (int i = 0; i < log.size(); ++i) {
            const OrderTicket& want = sent[std::size_t(i)];
            QCOMPARE(log.ticket(i), want);
            QCOMPARE(log.line(i), f.lines[i]);
            // The first arg() fills %1 to %9 in one pass and leaves %10, the one still open, to
            // the second. Quantity, strike and both prices are written out because all the kinds
            // share them.
            QCOMPARE(log.line(i),
                     QStringLiteral("Trade: %1,  ID# %2,   %3,   1,   %4,   %5,   %6,   0,   %7,   "
                                    "%8,   %9,   %10,   0,   0")
                         .arg(QString::number(i + 1), QString::number(3030 + 10 * i), want.action,
                              want.symbol, want.secType, want.expiry, want.right, want.exchange,
                              want.currency)
                         .arg(want.orderType));
        }
    }

    // An order that cannot go out is neither sent nor logged, and the caller learns why.
    void refusals_data() {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<int>("refusal");
        QTest::newRow("link down") << "link down" << int(OrderDesk::Refusal::LinkDown);
        QTest::newRow("log full") << "log full" << int(OrderDesk::Refusal::LogFull);
        QTest::newRow("ids used up") << "ids used up" << int(OrderDesk::Refusal::IdsUsedUp);
    }
    void refusals() {
        QFETCH(QString, situation);
        QFETCH(int, refusal);
        Fixture f;
        // Each of these sends has to succeed, so the log holds exactly kMaxOrders entries and the
        // next order is the first one too many.
        if (situation == "log full") {
            for (int i = 0; i < TradeLog::kMaxOrders; ++i)
                QVERIFY(f.marketBuy().sent());
        } else if (situation == "ids used up") {
            // The next id would be this report plus 9, which no longer fits in a qint32.
            f.desk.setPlatformNextId(std::numeric_limits<qint32>::max());
        } else {
            f.control.submitAllowed = false;
        }
        // Taken after the setup, since the full log already holds its orders at this point. The
        // calls and lines are cleared for the same reason: whatever shows up afterwards comes from
        // the refused order.
        const int logged = f.desk.tradeLog().size();
        f.control.clear();
        f.lines.clear();
        const OrderDesk::SendResult result = f.marketBuy();
        QVERIFY(!result.sent());
        QCOMPARE(int(*result.refusal), refusal);
        QCOMPARE(f.control.calls.size(), 0);
        QCOMPARE(f.lines, QStringList());
        QCOMPARE(f.desk.tradeLog().size(), logged);
    }

    void idsCheckedForEveryOrderAsked() {
        Fixture f;
        QCOMPARE(f.desk.refusalFor(2), std::nullopt);
        // This report puts the next id at max - 16. One order moves it on to max - 6, still in
        // range; a second would move it to max + 4, past the end of qint32, so one order is
        // accepted and two are refused.
        f.desk.setPlatformNextId(std::numeric_limits<qint32>::max() - 25);
        QCOMPARE(f.desk.refusalFor(1), std::nullopt);
        QCOMPARE(f.desk.refusalFor(2), std::optional(OrderDesk::Refusal::IdsUsedUp));
    }

    void exitPairTargetFirstInAFreshGroup() {
        Fixture f;
        f.marketBuy();
        f.control.clear();
        const OrderDesk::PairResult first = f.desk.sendExitPair(longExits(104.25, 99.25));
        QVERIFY(first.sent());
        QCOMPARE(first.group, qint16(1));
        QCOMPARE(first.targetId, 3040);
        QCOMPARE(first.stopId, 3050);
        const OrderDesk::PairResult second = f.desk.sendExitPair(longExits(102, 98));
        QCOMPARE(second.group, qint16(2));
        // The entry took 3030, so the pairs use 3040 to 3070. The group is set anew ahead of each
        // pair, and the target goes before the stop. LMT carries its value in the price place and
        // STP in the last one, with 0 in the other.
        QCOMPARE(f.control.log(),
                 (QStringList{
                     "orderGroup(1)",
                     "submitOrder(3040, SELL, 1, ES, FUT, 200209, 0, , GLOBEX, , LMT, 104.25, 0)",
                     "submitOrder(3050, SELL, 1, ES, FUT, 200209, 0, , GLOBEX, , STP, 0, 99.25)",
                     "orderGroup(2)",
                     "submitOrder(3060, SELL, 1, ES, FUT, 200209, 0, , GLOBEX, , LMT, 102, 0)",
                     "submitOrder(3070, SELL, 1, ES, FUT, 200209, 0, , GLOBEX, , STP, 0, 98)"}));
        QCOMPARE(f.desk.groupCounter(), qint16(2));
        // One entry and four exits. Setting a group writes no line, and f.lines, unlike the
        // control's calls, was not cleared after the entry.
        QCOMPARE(f.lines.size(), 5);
    }

    // In the room and ids rows one order could still go out, so they fail if the desk sends the
    // target before it has checked for the stop.
    void exitPairBothOrNeither_data() {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<int>("refusal");
        QTest::newRow("group numbers used up") << "groups" << int(OrderDesk::Refusal::GroupsUsedUp);
        QTest::newRow("room for one order only") << "room" << int(OrderDesk::Refusal::LogFull);
        QTest::newRow("ids for one order only") << "ids" << int(OrderDesk::Refusal::IdsUsedUp);
        QTest::newRow("link down") << "link" << int(OrderDesk::Refusal::LinkDown);
    }
    void exitPairBothOrNeither() {
        QFETCH(QString, situation);
        QFETCH(int, refusal);
        Fixture f;
        if (situation == "groups") {
            // The counter is a qint16, so at 32767 there is no next group number to give.
            OrderDeskAccess::setGroupCounter(f.desk, std::numeric_limits<qint16>::max());
        } else if (situation == "room") {
            // Attaching again with an empty callback lets the log fill up without the fixture
            // collecting the lines.
            f.desk.attachWindow(&f.control, {});
            while (f.desk.remainingCapacity() > 1)
                f.marketBuy();
        } else if (situation == "ids") {
            f.desk.setPlatformNextId(std::numeric_limits<qint32>::max() - 25);
        } else {
            f.control.submitAllowed = false;
        }
        // The counter is compared as well as the log: a refused pair must not use up a group
        // number. Zero calls further down also rules out a group set for orders that never
        // followed.
        const qint16 group = f.desk.groupCounter();
        const int logged = f.desk.tradeLog().size();
        f.control.clear();
        const OrderDesk::PairResult result = f.desk.sendExitPair(longExits(102, 98));
        QVERIFY(!result.sent());
        QCOMPARE(int(*result.refusal), refusal);
        QCOMPARE(f.control.calls.size(), 0);
        QCOMPARE(f.desk.groupCounter(), group);
        QCOMPARE(f.desk.tradeLog().size(), logged);
    }

    void reasonsReadAsClauses() {
        // The texts start in lower case and have no full stop, so a caller can place them inside a
        // sentence of its own.
        QCOMPARE(OrderDesk::reasonText(OrderDesk::Refusal::LinkDown),
                 QStringLiteral("the link to the workstation is down or not answering"));
        QCOMPARE(OrderDesk::reasonText(OrderDesk::Refusal::LogFull),
                 QStringLiteral("the trade log is full"));
        QCOMPARE(OrderDesk::reasonText(OrderDesk::Refusal::IdsUsedUp),
                 QStringLiteral("the workstation's order ids are used up"));
        QCOMPARE(OrderDesk::reasonText(OrderDesk::Refusal::GroupsUsedUp),
                 QStringLiteral("this run has used up its exit group numbers"));
    }

    // Reports in order, each with whether it is news to the window.
    void statusNews_data() {
        // The four lists run in parallel: entry i of each describes one report and the answer
        // expected for it.
        QTest::addColumn<QList<int>>("ids");
        QTest::addColumn<QStringList>("statuses");
        QTest::addColumn<QList<int>>("filled");
        QTest::addColumn<QList<bool>>("news");
        QTest::newRow("first report")
            << QList<int>{3030} << QStringList{"Submitted"} << QList<int>{0} << QList<bool>{true};
        QTest::newRow("repeated by a catch-up")
            << QList<int>{3030, 3030, 3030} << QStringList{"Filled", "Filled", "Filled"}
            << QList<int>{1, 1, 1} << QList<bool>{true, false, false};
        QTest::newRow("status changes")
            << QList<int>{3030, 3030, 3030} << QStringList{"Submitted", "Cancelled", "Submitted"}
            << QList<int>{0, 0, 0} << QList<bool>{true, true, true};
        QTest::newRow("filled changes") << QList<int>{3030, 3030} << QStringList{"Filled", "Filled"}
                                        << QList<int>{0, 1} << QList<bool>{true, true};
        QTest::newRow("each order on its own")
            << QList<int>{3030, 3040, 3030, 3040}
            << QStringList{"Filled", "Filled", "Filled", "Filled"} << QList<int>{1, 1, 1, 1}
            << QList<bool>{true, true, false, false};
        QTest::newRow("other programs' orders")
            << QList<int>{3031, 3020, 9999} << QStringList{"Filled", "Filled", "Rejected"}
            << QList<int>{1, 1, 0} << QList<bool>{false, false, false};
    }
    void statusNews() {
        QFETCH(QList<int>, ids);
        QFETCH(QStringList, statuses);
        QFETCH(QList<int>, filled);
        QFETCH(QList<bool>, news);
        Fixture f;
        f.marketBuy(); // 3030
        f.marketBuy(); // 3040
        QList<bool> got;
        // The reports go in one after another on the same desk because each is judged against the
        // last one for its order, not against all earlier ones. That is why Submitted, Cancelled,
        // Submitted counts as news three times. A change in the filled count alone is enough, and
        // an id the desk did not send is never news.
        for (int i = 0; i < ids.size(); ++i)
            got << f.desk.takeStatus(ids[i], statuses[i], filled[i]);
        QCOMPARE(got, news);
    }

    // What a window says of a refused order of its own.
    void problemTexts_data() {
        // Ids and prices in these rows come from the orders the test sends: 3030 is the market
        // entry, 3040 the target at 104.25 and 3050 the stop at 99.25. The warning about
        // protection belongs to the two exits, a market order shows no price, and an empty reason
        // becomes "no reason given". An empty text means the window has nothing to say.
        QTest::addColumn<int>("orderId");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("text");
        QTest::newRow("entry rejected")
            << 3030 << "Rejected"
            << "not enough margin"
            << "The workstation rejected order 3030 (BUY MKT): not enough margin.";
        QTest::newRow("target inactive")
            << 3040 << "Inactive"
            << ""
            << "The workstation reports order 3040 (SELL LMT at 104.25) Inactive: no reason given. "
               "The position is NOT protected by this target - place it manually in the "
               "workstation.";
        QTest::newRow("stop rejected")
            << 3050 << "Rejected"
            << "stop price above market"
            << "The workstation rejected order 3050 (SELL STP at 99.25): stop price above market. "
               "The position is NOT protected by this stop - place it manually in the "
               "workstation.";
        QTest::newRow("cancelled says nothing") << 3050 << "Cancelled"
                                                << ""
                                                << "";
        QTest::newRow("filled says nothing") << 3040 << "Filled"
                                             << ""
                                             << "";
        QTest::newRow("not this desk's order") << 3045 << "Rejected"
                                               << "any"
                                               << "";
    }
    void problemTexts() {
        QFETCH(int, orderId);
        QFETCH(QString, status);
        QFETCH(QString, reason);
        QFETCH(QString, text);
        Fixture f;
        f.marketBuy();
        // Must follow the entry, or the target and stop would not get the ids the rows name.
        f.desk.sendExitPair(longExits(104.25, 99.25));
        QCOMPARE(f.desk.problemText(orderId, status, reason), text);
    }

    void initStartsAFreshLog() {
        Fixture f;
        f.marketBuy();
        f.desk.sendExitPair(longExits(102, 98));
        f.desk.initOrderDesk();
        QCOMPARE(f.desk.tradeLog().size(), 0);
        QCOMPARE(f.desk.groupCounter(), qint16(0));
        // Asked before the next order on purpose: with no report from the workstation the ids
        // start again at 3030, and once that id is given out anew the desk would know it. Here it
        // must have forgotten the old order along with the log and the group count.
        QVERIFY(!f.desk.takeStatus(3030, QStringLiteral("Filled"), 1));
        QCOMPARE(f.marketBuy().orderId, std::optional<qint32>(3030));
    }
};

// A Q_OBJECT class defined in a .cpp needs its moc output included after the class, as below;
// without it the meta-object is undefined and the program does not link.
REGISTER_TEST(OrderDeskTest)
#include "tst_orderdesk.moc"

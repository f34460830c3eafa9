/*
 * Drives a paper workstation over its socket with raw JSON calls and checks what becomes of the
 * exit orders an entry brings along. Most tests open a session, send an entry with a target and a
 * stop, then push the price with explicit steps until something fills. The outcome is read from
 * two sides: the events the client heard, and the server's own book of working orders and
 * positions. Because the client's view lags behind the socket, a test first waits for the last
 * event it expects and then compares the earlier ones directly. The restart tests reopen the same
 * account file with a second workstation.
 */
#include "paper/testing/client/raw_client.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "testsupport/test_registry.h"

using paper::PaperMarket;
using paper::PaperServer;
using paper::WorkingOrderView;
using namespace paper::testing;

namespace {

const QString kVelquor = QStringLiteral("exits-velquor-0123456789");
// Two runs of one program: both are opened under the same session, so what differs between them is
// the run alone.
const QString kRunA = QStringLiteral("exits-run-a-0123456789");
const QString kRunB = QStringLiteral("exits-run-b-0123456789");

// Connects, opens the session and waits until the client has caught up, so events read afterwards
// include what the session missed. It reports failure as a bool because QVERIFY returns just from
// the function it stands in; callers wrap the call in QVERIFY. Calling it again with the default
// session resumes that session.
bool sessionOn(RawClient& client, quint16 port, const QString& session = kVelquor) {
    if (!client.connectTo(port))
        return false;
    client.openSession(session);
    return caughtUpOn(client);
}

QJsonObject exitsOf(int group, int target, double targetOffset, int stop, double stopOffset) {
    return {{"group", group},
            {"target", QJsonObject{{"orderId", target}, {"offset", targetOffset}}},
            {"stop", QJsonObject{{"orderId", stop}, {"offset", stopOffset}}}};
}

// An entry carrying exits, sent now.
QJsonObject entry(int orderId, const QString& action, const QString& type, double price,
                  const QJsonObject& exits, int quantity = 1) {
    QJsonObject order = RawClient::orderCall(orderId, action, type, price, 0, quantity);
    // An entry sent too long ago is rejected as late, so the present time goes in here. Inserting
    // a key again replaces its value, which lets a test age the entry or change its contract
    // afterwards.
    order.insert("sentAt", QDateTime::currentMSecsSinceEpoch());
    order.insert("exits", exits);
    return order;
}

// Looks the order up in the server's book and returns a copy, so the result keeps the price and
// group it had at that moment even if the order fills later. It is empty for an order that is not
// working: not placed yet, filled, cancelled or rejected.
std::optional<WorkingOrderView> working(const PaperServer& server, int orderId) {
    for (const WorkingOrderView& order : server.market().workingOrders())
        if (order.orderId == orderId)
            return order;
    return std::nullopt;
}

// Later events overwrite earlier ones, so the newest status wins. With no status heard the object
// is empty, and its fields read as 0 or an empty string.
QJsonObject lastStatusOf(const RawClient& client, int orderId) {
    QJsonObject last;
    for (const QJsonObject& e : client.named("onOrderStatus"))
        if (e.value("orderId").toInt() == orderId)
            last = e;
    return last;
}

// "id status" for each status the client heard from index on.
QStringList statusLines(const RawClient& client, qsizetype from = 0) {
    QStringList lines;
    // Walks the raw event list rather than one order's statuses, because the order of statuses
    // across different orders is what callers compare.
    for (qsizetype i = from; i < client.events.size(); ++i) {
        const QJsonObject& e = client.events[i];
        if (e.value("event").toString() == QLatin1String("onOrderStatus"))
            lines << QStringLiteral("%1 %2")
                         .arg(e.value("orderId").toInt())
                         .arg(e.value("status").toString());
    }
    return lines;
}

// Taken from the test program's own folder, so the result does not depend on the directory the
// tests are started from.
QString paperWorkstationPath() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/paper-workstation");
}

} // namespace

// An entry may carry its exits: the workstation places the target and the
// stop in the step the entry fills, journaled with the fill, whether or not
// the program is there to see it.
class PaperExitsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this first and then calls the test once for each row. The short row uses uneven
    // offsets and a quantity of 3, so a swapped sign, swapped exits or a fixed quantity of 1 would
    // show.
    void theFillPlacesBothExitsAtOffsetsFromIt_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<double>("target"); // offsets
        QTest::addColumn<double>("stop");
        QTest::addColumn<int>("quantity");
        QTest::newRow("a long entry") << "BUY" << 2.0 << -2.0 << 1;
        QTest::newRow("a short entry of 3") << "SELL" << -1.5 << 0.75 << 3;
    }
    void theFillPlacesBothExitsAtOffsetsFromIt() {
        QFETCH(QString, action);
        QFETCH(double, target);
        QFETCH(double, stop);
        QFETCH(int, quantity);
        Served s;
        QVERIFY(s.server.listen());
        RawClient c;
        QVERIFY(sessionOn(c, s.server.port()));
        const auto start = PaperMarket::startQuote("ES", "FUT");
        // A market buy fills at the ask and a market sell at the bid, so the fill price is known
        // before the entry is sent.
        const double fill = double(action == QLatin1String("BUY") ? start.ask() : start.bid());
        // With no position yet, the answer is a bare positionEnd. Any position event after it
        // therefore comes from the fill, and the index taken below leaves out what the client
        // heard before the entry.
        c.call({{"call", "reqPositions"}});
        QTRY_COMPARE(c.named("positionEnd").size(), 1);
        const qsizetype from = c.events.size();
        c.call(entry(7, action, "MKT", 0, exitsOf(3, 8, target, 9, stop), quantity));
        // The position event comes after the four statuses, so once it has arrived they can be
        // compared without waiting.
        QTRY_COMPARE(c.named("position").size(), 1);
        QCOMPARE(statusLines(c, from),
                 (QStringList{"7 Submitted", "7 Filled", "8 Submitted", "9 Submitted"}));
        // The position is told once, covered by both exits.
        QCOMPARE(c.events.last().value("event").toString(), QStringLiteral("position"));
        // Both exits count in full towards closing: for the short entry of 3, two exits of 3 give
        // 6 against a position of -3.
        QCOMPARE(c.events.last().value("closing").toInt(), 2 * quantity);
        QCOMPARE(c.events.last().value("position").toInt(),
                 action == QLatin1String("BUY") ? quantity : -quantity);
        QCOMPARE(lastStatusOf(c, 7).value("avgFillPrice").toDouble(), fill);
        QCOMPARE(lastStatusOf(c, 8).value("remaining").toInt(), quantity);
        const QString exitAction = action == QLatin1String("BUY") ? "SELL" : "BUY";
        const auto targetOrder = working(s.server, 8);
        const auto stopOrder = working(s.server, 9);
        QVERIFY(targetOrder && stopOrder);
        QCOMPARE(targetOrder->action, exitAction);
        QCOMPARE(targetOrder->orderType, QStringLiteral("LMT"));
        QCOMPARE(double(targetOrder->price), fill + target);
        QCOMPARE(targetOrder->quantity, quantity);
        QCOMPARE(targetOrder->group, std::optional<qint32>(3));
        QVERIFY(targetOrder->closing);
        QCOMPARE(stopOrder->action, exitAction);
        QCOMPARE(stopOrder->orderType, QStringLiteral("STP"));
        QCOMPARE(double(stopOrder->auxPrice), fill + stop);
        QCOMPARE(stopOrder->quantity, quantity);
        QCOMPARE(stopOrder->group, std::optional<qint32>(3));
        QVERIFY(stopOrder->closing);
        // They are a pair: the stop's fill takes the target with it.
        const int towardsStop = action == QLatin1String("BUY") ? -1 : 1;
        // A stop 2.0 away is 8 ticks of 0.25, one 0.75 away is 3, so 12 steps leave room to spare.
        for (int i = 0; i < 12 && stopOrder && !c.statuses(9).contains("Filled"); ++i)
            s.server.step({{"ES", "FUT", towardsStop}});
        QTRY_COMPARE(c.statuses(9), (QStringList{"Submitted", "Filled"}));
        QCOMPARE(c.statuses(8), (QStringList{"Submitted", "Cancelled"}));
        // A net of 0 shows that one exit filled. Had the target filled as well, the long position
        // of 1 would have turned into -1.
        QCOMPARE(s.server.positions().find("ES", "FUT", "200209")->net, qint64(0));
    }

    // The program has gone away when its resting entry fills: the exits are
    // placed all the same, and its catch-up tells them.
    void theExitsArePlacedWithNoConnectionThere() {
        Served s;
        QVERIFY(s.server.listen());
        const auto start = PaperMarket::startQuote("ES", "FUT");
        // Below the bid, so the entry rests instead of filling while the client is still
        // connected.
        const double limit = double(start.bid()) - 1.0;
        {
            RawClient c;
            QVERIFY(sessionOn(c, s.server.port()));
            c.call(entry(1, "BUY", "LMT", limit, exitsOf(1, 2, 3.0, 3, -3.0)));
            QTRY_COMPARE(c.statuses(1), QStringList{"Submitted"});
            c.socket.abort();
            // The server must have noticed the lost connection before the price moves; otherwise
            // the entry could fill with the client still counted as there.
            QTRY_COMPARE(s.server.connectionCount(), 0);
        }
        // The limit lies 1.0, or four ticks of 0.25, under the first bid, so five steps down are
        // enough to fill it. The stop, another 3.0 lower, stays out of reach.
        for (int i = 0; i < 5; ++i)
            s.server.step({{"ES", "FUT", -1}});
        QVERIFY(s.blotterHas("order 1 filled"));
        QVERIFY(s.blotterHas("order 2 submitted: SELL 1 ES FUT 200209 GLOBEX LMT limit"));
        QCOMPARE(double(working(s.server, 2).value().price), limit + 3.0);
        QCOMPARE(double(working(s.server, 3).value().auxPrice), limit - 3.0);
        RawClient back;
        QVERIFY(sessionOn(back, s.server.port()));
        // The catch-up gives order 1 its latest state; its "Submitted" was heard on the old
        // connection and is not repeated.
        QCOMPARE(statusLines(back), (QStringList{"1 Filled", "2 Submitted", "3 Submitted"}));
        // The next free id counts the exits too: 3 is the highest used, so 4 follows.
        QCOMPARE(back.named("onNextValidId").value(0).value("orderId").toInt(), 4);
    }

    // exits name their own group: the session's orderGroup stays as it was.
    void exitsDoNotChangeTheSessionsGroup() {
        Served s;
        QVERIFY(s.server.listen());
        RawClient c;
        QVERIFY(sessionOn(c, s.server.port()));
        const auto start = PaperMarket::startQuote("ES", "FUT");
        // Sets the group for the orders that follow. The entry and order 4 both fall under 5,
        // while the exits name 9 themselves.
        c.call({{"call", "orderGroup"}, {"value", 5}});
        c.call(entry(1, "BUY", "LMT", double(start.bid()) - 0.25, exitsOf(9, 2, 2.0, 3, -2.0)));
        // Sent after the entry, this order would land in group 9 if the exits had changed the
        // session's group. It rests 4.0 below the bid, too far for the two steps below to fill it,
        // so its end can come just from its group.
        c.order(4, "BUY", "LMT", double(start.bid()) - 4.0);
        QTRY_COMPARE(c.statuses(4), QStringList{"Submitted"});
        QCOMPARE(working(s.server, 1)->group, std::optional<qint32>(5));
        QCOMPARE(working(s.server, 4)->group, std::optional<qint32>(5));
        for (int i = 0; i < 2; ++i)
            s.server.step({{"ES", "FUT", -1}});
        // The stop is placed last, so once its status is here the target is in the book as well.
        QTRY_COMPARE(c.statuses(3), QStringList{"Submitted"});
        QCOMPARE(working(s.server, 2)->group, std::optional<qint32>(9));
        QCOMPARE(working(s.server, 3)->group, std::optional<qint32>(9));
        // Order 4 was in the entry's group 5, which the entry's fill ended.
        QCOMPARE(lastStatusOf(c, 4).value("reason").toString(),
                 QStringLiteral("order 1 of group 5 filled"));
    }

    // An entry in the group its exits join: its fill ends the group's other
    // orders, never its own exits.
    void anEntrysFillLeavesItsExitsInItsOwnGroup() {
        Served s;
        QVERIFY(s.server.listen());
        RawClient c;
        QVERIFY(sessionOn(c, s.server.port()));
        const auto start = PaperMarket::startQuote("ES", "FUT");
        c.call({{"call", "orderGroup"}, {"value", 2}});
        // The price is not moved in this test, so an order 5.0 below the bid cannot fill; its
        // cancellation must come from the entry's fill in group 2.
        c.order(1, "BUY", "LMT", double(start.bid()) - 5.0);
        c.call(entry(2, "BUY", "MKT", 0, exitsOf(2, 3, 2.0, 4, -2.0)));
        QTRY_COMPARE(c.statuses(4), QStringList{"Submitted"});
        QCOMPARE(c.statuses(1), (QStringList{"Submitted", "Cancelled"}));
        QCOMPARE(c.statuses(3), QStringList{"Submitted"});
        QVERIFY(working(s.server, 3) && working(s.server, 4));
    }

    // A row breaks one rule and keeps the others, so the message expected can have one cause. The
    // ids rely on the test's set-up: order 1 has been used, entry 2 has claimed 3 and 4 for its
    // exits, and the entry under test is 5.
    void badExitsRejectTheEntryWhole_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QJsonObject>("exits");
        QTest::addColumn<bool>("closing");
        QTest::addColumn<QString>("why");
        QTest::newRow("an id an order has") << "BUY" << exitsOf(1, 1, 2, 11, -2) << false
                                            << "the target's order id 1 is already used in this "
                                               "session";
        QTest::newRow("an id another entry's exit has")
            << "BUY" << exitsOf(1, 10, 2, 3, -2) << false
            << "the stop's order id 3 is already used in this session";
        QTest::newRow("the same id twice") << "BUY" << exitsOf(1, 10, 2, 10, -2) << false
                                           << "the target and the stop have the same order id 10";
        QTest::newRow("the entry's own id") << "BUY" << exitsOf(1, 10, 2, 5, -2) << false
                                            << "the stop's order id 5 is the entry's own";
        QTest::newRow("an id below 1")
            << "BUY" << exitsOf(1, 0, 2, 11, -2) << false << "the target's order id 0 is below 1";
        QTest::newRow("a long entry's target below its fill")
            << "BUY" << exitsOf(1, 10, -2, 11, -2) << false
            << "the target's offset -2 must be above 0 for a BUY entry";
        // The boundary case: an offset of exactly 0 is refused, as the stop has to lie strictly
        // below the fill.
        QTest::newRow("a long entry's stop at its fill")
            << "BUY" << exitsOf(1, 10, 2, 11, 0) << false
            << "the stop's offset 0 must be below 0 for a BUY entry";
        QTest::newRow("a short entry's target above its fill")
            << "SELL" << exitsOf(1, 10, 2, 11, 2) << false
            << "the target's offset 2 must be below 0 for a SELL entry";
        QTest::newRow("a short entry's stop below its fill")
            << "SELL" << exitsOf(1, 10, -2, 11, -1) << false
            << "the stop's offset -1 must be above 0 for a SELL entry";
        // 2.1 / 0.25 is 8.4 ticks, while the stop's -2 is exactly 8.
        QTest::newRow("an offset off the tick")
            << "BUY" << exitsOf(1, 10, 2.1, 11, -2) << false
            << "the target's offset 2.1 is not a whole number of 0.25 ticks";
        // These offsets are right for a SELL entry, which leaves the closing flag as the one
        // reason to refuse it.
        QTest::newRow("a closing entry") << "SELL" << exitsOf(1, 10, -2, 11, 2) << true
                                         << "a closing order cannot carry exits: it opens no "
                                            "position for them to protect";
    }
    void badExitsRejectTheEntryWhole() {
        QFETCH(QString, action);
        QFETCH(QJsonObject, exits);
        QFETCH(bool, closing);
        QFETCH(QString, why);
        Served s;
        QVERIFY(s.server.listen());
        RawClient c;
        QVERIFY(sessionOn(c, s.server.port()));
        const auto start = PaperMarket::startQuote("ES", "FUT");
        c.order(1, "BUY", "MKT"); // a position, and id 1 used
        // Far enough below the bid to keep working, so ids 3 and 4 are claimed by exits that have
        // not been placed.
        c.call(entry(2, "BUY", "LMT", double(start.bid()) - 5.0, exitsOf(2, 3, 2.0, 4, -2.0)));
        QTRY_COMPARE(c.statuses(2), QStringList{"Submitted"});
        const qsizetype from = c.events.size();
        // Priced 3.0 away from the market on the resting side. If the entry were wrongly accepted
        // it would stay in the book and raise the count of working orders checked at the end to 2.
        QJsonObject order = entry(
            5, action, "LMT",
            double(action == QLatin1String("BUY") ? start.bid() - 3.0 : start.ask() + 3.0), exits);
        if (closing)
            order.insert("closing", true);
        c.call(order);
        QTRY_COMPARE(c.statuses(5), QStringList{"Rejected"});
        // Exactly these two events, in this order: a rejected entry must not bring any status for
        // its exits.
        QCOMPARE(c.namesFrom(from), (QStringList{"error", "onOrderStatus"}));
        QCOMPARE(c.events[from].value("code").toInt(), 201);
        QCOMPARE(c.events[from].value("message").toString(), why);
        QCOMPARE(lastStatusOf(c, 5).value("reason").toString(), why);
        QCOMPARE(s.server.market().counts().workingOrders, 1); // entry 2 only
    }

    // The ids an entry's exits name are used from the moment it is taken
    // in, whatever becomes of it, and stay used after a restart.
    void theExitsIdsAreUsedWhateverBecomesOfTheEntry() {
        const QTemporaryDir folder;
        const QString path = folder.filePath("account.sqlite");
        const auto start = PaperMarket::startQuote("ES", "FUT");
        {
            Journaled first;
            QVERIFY(first.start(path));
            RawClient c;
            QVERIFY(sessionOn(c, first.server().port()));
            // Rejected late; cancelled unfilled; working.
            QJsonObject late = entry(1, "BUY", "MKT", 0, exitsOf(1, 20, 2, 21, -2));
            // A minute old, which makes the workstation reject the entry as late, though its exits
            // are well formed.
            late.insert("sentAt", QDateTime::currentMSecsSinceEpoch() - 60000);
            c.call(late);
            c.call(entry(2, "BUY", "LMT", double(start.bid()) - 5, exitsOf(2, 30, 2, 31, -2)));
            c.call(entry(3, "BUY", "LMT", double(start.bid()) - 6, exitsOf(3, 40, 2, 41, -2)));
            QTRY_COMPARE(c.statuses(3), QStringList{"Submitted"});
            QCOMPARE(c.statuses(1), QStringList{"Rejected"});
            // The cancel goes through the server itself, which wants its own session handle, found
            // here from the session's name.
            const auto session =
                first.server().market().sessionOf(first.server().market().holderOf(kVelquor));
            QVERIFY(first.server().cancelOrder(session, 2));
            QTRY_COMPARE(c.statuses(2), (QStringList{"Submitted", "Cancelled"}));
            // Market orders, so an id wrongly taken as free would show at once as a fill instead
            // of a rejection.
            for (const int used : {20, 21, 30, 31, 40, 41}) {
                c.order(used, "BUY", "MKT");
                QTRY_COMPARE(c.statuses(used), QStringList{"Rejected"});
                QCOMPARE(lastStatusOf(c, used).value("reason").toString(),
                         QStringLiteral("order id %1 is already used in this session").arg(used));
            }
            QCOMPARE(first.server().market().counts().workingOrders, 1);
        }
        Journaled second;
        QVERIFY(second.start(path));
        RawClient c;
        QVERIFY(sessionOn(c, second.server().port()));
        // 41, the stop of the entry still working, is the highest id claimed, though no order 41
        // was ever placed; the restarted workstation has to count on from there.
        QCOMPARE(c.named("onNextValidId").value(0).value("orderId").toInt(), 42);
        // One id from each entry: the late one, the cancelled one and the working one.
        for (const int used : {20, 31, 41}) {
            c.order(used, "BUY", "MKT");
            QTRY_COMPARE(c.statuses(used).size(), 1);
            QCOMPARE(c.statuses(used), QStringList{"Rejected"});
        }
        // The cancelled entry never placed its exits.
        QVERIFY(!working(second.server(), 30));
        QVERIFY(!second.served->blotterHas("order 30 submitted"));
    }

    // The exits join group G of the run that sent the entry, not the group G
    // a later run of the program writes to.
    void theExitsGroupIsOfTheEntrysRun() {
        Served s;
        QVERIFY(s.server.listen());
        const auto start = PaperMarket::startQuote("ES", "FUT");
        const double bid = double(start.bid());
        {
            RawClient a;
            QVERIFY(a.connectTo(s.server.port()));
            a.openRun(kVelquor, kRunA);
            QVERIFY(caughtUpOn(a));
            // The entry rests at bid - 1.0, so its target will be at bid + 4.0 and its stop at bid
            // - 1.5.
            a.call(entry(1, "BUY", "LMT", bid - 1.0, exitsOf(1, 2, 5.0, 3, -0.5)));
            QTRY_COMPARE(a.statuses(1), QStringList{"Submitted"});
        }
        QTRY_COMPARE(s.server.connectionCount(), 0);
        RawClient b;
        QVERIFY(b.connectTo(s.server.port()));
        b.openRun(kVelquor, kRunB);
        QVERIFY(caughtUpOn(b));
        // The same number 1 as the exits' group, but set by run B. If groups were told apart by
        // number alone, the stop's fill would cancel order 4 too.
        b.call({{"call", "orderGroup"}, {"value", 1}});
        b.order(4, "BUY", "LMT", bid - 4.0);
        QTRY_COMPARE(b.statuses(4), QStringList{"Submitted"});
        for (int i = 0; i < 5; ++i) // the entry fills
            s.server.step({{"ES", "FUT", -1}});
        QTRY_COMPARE(b.statuses(3), QStringList{"Submitted"});
        // Seven steps down in all: past the stop, six ticks of 0.25 under the first bid, yet well
        // short of order 4, which is sixteen ticks under it.
        for (int i = 0; i < 2; ++i) // its stop fills, and takes its target along
            s.server.step({{"ES", "FUT", -1}});
        QTRY_COMPARE(b.statuses(3), (QStringList{"Submitted", "Filled"}));
        QCOMPARE(b.statuses(2), (QStringList{"Submitted", "Cancelled"}));
        QCOMPARE(b.statuses(4), QStringList{"Submitted"}); // run B's group 1 is its own
    }

    // The entry is journaled with its exits before its "Submitted": a
    // workstation killed with SIGKILL between the entry and its fill leaves
    // an account from which the next one places them.
    void theExitsSurviveASigkillBetweenEntryAndFill() {
        QVERIFY2(QFileInfo::exists(paperWorkstationPath()),
                 "the build makes paper-workstation before these tests");
        const QTemporaryDir folder;
        const QString path = folder.filePath("account.sqlite");
        double limit = 0;
        {
            QProcess process;
            // Port 0 lets the system pick a free port, read from the output below. A tick of
            // 3600000 ms, one hour, keeps the price from moving by itself and filling the entry
            // before the kill.
            process.start(paperWorkstationPath(),
                          {"--port", "0", "--tick-ms", "3600000", "--account", path, "--headless"});
            QVERIFY(process.waitForStarted(kWaitMs));
            QByteArray out;
            const QByteArray listening = "listening on 127.0.0.1:";
            // Output may arrive in pieces, so each try adds to what has been read instead of
            // replacing it.
            QTRY_VERIFY((out += process.readAllStandardOutput()).contains(listening));
            const qsizetype at = out.indexOf(listening) + listening.size();
            const quint16 port = out.mid(at, out.indexOf('\n', at) - at).toUShort();
            RawClient c;
            QVERIFY(sessionOn(c, port));
            limit = double(PaperMarket::startQuote("AAPL", "STK").bid()) - 0.05;
            QJsonObject order = entry(1, "BUY", "LMT", limit, exitsOf(4, 2, 0.5, 3, -0.25));
            // The entry is built for the default future; these inserts turn it into a stock order,
            // which has no expiry.
            order.insert("symbol", "AAPL");
            order.insert("secType", "STK");
            order.insert("expiry", "");
            order.insert("exchange", "INSTINET");
            c.call(order);
            // Hearing "Submitted" is the proof that the entry is in the journal, so the kill must
            // not come before it.
            QTRY_COMPARE(c.statuses(1), QStringList{"Submitted"});
            process.kill();
            // The old process has to be gone before the next workstation opens the same account
            // file.
            QVERIFY(process.waitForFinished(kWaitMs));
        }
        Journaled next;
        QVERIFY2(next.start(path), qPrintable(next.account.errorString()));
        RawClient watcher; // the stock moves while watched
        QVERIFY(openedOn(watcher, next.server().port()));
        watcher.subscribe(1, "AAPL", "INSTINET");
        // The first ticks show that the subscription is in force before the price is stepped.
        QTRY_COMPARE(watcher.ticksFor(1).size(), 6);
        for (int i = 0; i < 7; ++i)
            next.server().step({{"AAPL", "STK", -1}});
        const auto target = working(next.server(), 2);
        const auto stop = working(next.server(), 3);
        QVERIFY(target && stop);
        // Prices in cents have no exact binary form, so the expected value is rounded to float
        // before comparing. The ES tests need no such step, as multiples of 0.25 are exact.
        QCOMPARE(double(target->price), double(float(limit + 0.5)));
        QCOMPARE(double(stop->auxPrice), double(float(limit - 0.25)));
        QCOMPARE(target->group, std::optional<qint32>(4));
        RawClient c;
        QVERIFY(sessionOn(c, next.server().port()));
        QCOMPARE(statusLines(c), (QStringList{"1 Filled", "2 Submitted", "3 Submitted"}));
    }
};

// The moc output is included below because the Q_OBJECT class is defined in this source file; Qt
// Test finds the test slots through the meta-object it holds.
REGISTER_TEST(PaperExitsTest)
#include "tst_paper_exits.moc"

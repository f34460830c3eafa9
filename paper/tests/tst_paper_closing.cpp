/*
 * Tests closing orders, which may reduce the account's position but never grow or turn it. Most
 * tests use the Closing fixture, where one session trades to make or remove a position in ES
 * 200209 and the other places the orders under test. The market is moved a tick at a time, and the
 * tests then check the statuses, the errors with their codes, and the account's net position.
 * Others cover an older protocol, a restart on the same account file, and an account written
 * directly before the server starts.
 */
#include "paper/core/session_key.h"
#include "paper/testing/client/raw_client.h"

#include <QTemporaryDir>
#include <QTest>

#include "testsupport/test_registry.h"

using paper::PaperMarket;
using paper::PaperServer;
using namespace paper::testing;

namespace {

// Two separate sessions on one account: a position made by the first is what a closing order of
// the second is measured against.
const QString kVelquor = QStringLiteral("closing-velquor-0123456789");
const QString kPomeral = QStringLiteral("closing-pomeral-0123456789");

// The latest status event of an order, or an empty object when there is none; its fields then read
// as 0 or an empty string.
QJsonObject lastStatusOf(const RawClient& client, int orderId) {
    QJsonObject last;
    for (const QJsonObject& e : client.named("onOrderStatus"))
        if (e.value("orderId").toInt() == orderId)
            last = e;
    return last;
}

// Errors name their order under "id", where statuses use "orderId". They are returned in the order
// they arrived.
QList<QJsonObject> errorsFor(const RawClient& client, int orderId) {
    QList<QJsonObject> found;
    for (const QJsonObject& e : client.named("error"))
        if (e.value("id").toInt() == orderId)
            found << e;
    return found;
}

// Waits until the session has caught up, so events replayed from the account are in before a test
// looks at new ones.
bool sessionOn(RawClient& client, quint16 port, const QString& session) {
    if (!client.connectTo(port))
        return false;
    client.openSession(session);
    return caughtUpOn(client);
}

// The account's net position in ES 200209.
qint64 esNet(const PaperServer& server) {
    const auto* position = server.positions().find("ES", "FUT", "200209");
    // An instrument without an entry counts as flat. Net is signed: 2 is long two, -1 is short
    // one.
    return position ? position->net : 0;
}

// The server and two sessions on it. The server is declared first, so it is destroyed last, after
// both clients.
struct Closing {
    Served s;
    RawClient velquor;
    RawClient pomeral;
    // The bid the market starts from; the limits and stops in the tests are set relative to it.
    double bid = 0;

    bool start() {
        // The chain below stops at the first failure, and its order matters: the port is asked for
        // once the server listens.
        bid = double(PaperMarket::startQuote("ES", "FUT").bid());
        return s.server.listen() && sessionOn(velquor, s.server.port(), kVelquor) &&
               sessionOn(pomeral, s.server.port(), kPomeral);
    }
    // Moves ES by whole ticks of 0.25, so four steps of one tick raise the price by 1.0.
    void step(int ticks) { s.server.step({{"ES", "FUT", ticks}}); }
};

} // namespace

// A closing order may only reduce the account's position in its instrument
// and month, whoever traded it: refused without one (203), cancelled once
// the position is gone or turned (204), and never filled beyond it.
class PaperClosingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aClosingOrderWithoutAPositionToReduceIsRejected_data() {
        QTest::addColumn<int>("held"); // the position before, in ES 200209
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("expiry");
        QTest::addColumn<QString>("why");
        QTest::newRow("flat") << 0 << "SELL"
                              << "200209"
                              << "a closing order needs a position to reduce, and ES 200209 is "
                                 "flat";
        QTest::newRow("a BUY on a long position")
            << 2 << "BUY"
            << "200209"
            << "the position in ES 200209 is long 2: a closing BUY would grow it";
        QTest::newRow("a SELL on a short position")
            << -1 << "SELL"
            << "200209"
            << "the position in ES 200209 is short 1: a closing SELL would grow it";
        // A long position in 200209 does not count for 200212: each month is held to its own
        // position.
        QTest::newRow("another month") << 1 << "SELL"
                                       << "200212"
                                       << "a closing order needs a position to reduce, and ES "
                                          "200212 is flat";
    }
    void aClosingOrderWithoutAPositionToReduceIsRejected() {
        QFETCH(int, held);
        QFETCH(QString, action);
        QFETCH(QString, expiry);
        QFETCH(QString, why);
        Closing c;
        QVERIFY(c.start());
        if (held != 0) {
            // The sign of held picks the side and its size the quantity, so -1 sells one contract
            // to go short.
            c.velquor.order(1, held > 0 ? "BUY" : "SELL", "MKT", 0, 0, std::abs(held));
            QTRY_COMPARE(c.velquor.statuses(1), (QStringList{"Submitted", "Filled"}));
        }
        QJsonObject order = RawClient::orderCall(7, action, "LMT", c.bid + 5.0);
        // insert() replaces a value already under that key, so the order goes to the month the row
        // names.
        order.insert("expiry", expiry);
        order.insert("closing", true);
        order.insert("sentAt", QDateTime::currentMSecsSinceEpoch());
        c.pomeral.call(order);
        // The list holds "Rejected" alone: the order was never accepted, not even for a moment.
        QTRY_COMPARE(c.pomeral.statuses(7), QStringList{"Rejected"});
        QCOMPARE(errorsFor(c.pomeral, 7).size(), 1);
        QCOMPARE(errorsFor(c.pomeral, 7)[0].value("code").toInt(), 203);
        QCOMPARE(errorsFor(c.pomeral, 7)[0].value("message").toString(), why);
        // The status repeats the words of the error, so a client that reads just one of them still
        // learns why.
        QCOMPARE(lastStatusOf(c.pomeral, 7).value("reason").toString(), why);
        QCOMPARE(c.s.server.market().counts().workingOrders, 0);
        // A refused order leaves the position as it was, flat rows included.
        QCOMPARE(esNet(c.s.server), qint64(held));
    }

    // The account's position, whoever traded it: another program's closing
    // order reduces it, and fills as any order would.
    void aClosingOrderReducesThePositionWhoeverTradedIt() {
        Closing c;
        QVERIFY(c.start());
        c.velquor.order(1, "BUY", "MKT", 0, 0, 2);
        QTRY_COMPARE(c.velquor.statuses(1), (QStringList{"Submitted", "Filled"}));
        // A sell limit 1.0 above the starting bid is four ticks away, so it rests until the steps
        // below bring the bid up to it.
        c.pomeral.closingOrder(1, "SELL", "LMT", c.bid + 1.0);
        QTRY_COMPARE(c.pomeral.statuses(1), QStringList{"Submitted"});
        QVERIFY(c.s.blotterHas("no group, closing"));
        for (int i = 0; i < 4; ++i)
            c.step(1);
        QTRY_COMPARE(c.pomeral.statuses(1), (QStringList{"Submitted", "Filled"}));
        QCOMPARE(lastStatusOf(c.pomeral, 1).value("filled").toInt(), 1);
        // Bought two and closed one, so the account is still long one.
        QCOMPARE(esNet(c.s.server), qint64(1));
        QVERIFY(c.pomeral.named("error").isEmpty());
    }

    // As soon as the position is flat, or on the side the order would grow,
    // the closing order goes: 204, then "Cancelled" with the same words.
    void aWorkingClosingOrderIsCancelledWhenItsPositionGoes_data() {
        QTest::addColumn<int>("sold"); // by velquor at the market, not closing
        QTest::addColumn<QString>("why");
        // One bought and one sold leaves 0: nothing to close.
        QTest::newRow("flat") << 1 << "the position in ES 200209 is flat: nothing is left to close";
        // One bought and three sold gives 1 - 3 = -2: short two, which another SELL would grow.
        QTest::newRow("turned short")
            << 3 << "the position in ES 200209 is now short 2: a closing SELL would grow it";
    }
    void aWorkingClosingOrderIsCancelledWhenItsPositionGoes() {
        QFETCH(int, sold);
        QFETCH(QString, why);
        Closing c;
        QVERIFY(c.start());
        c.velquor.order(1, "BUY", "MKT");
        QTRY_COMPARE(c.velquor.statuses(1), (QStringList{"Submitted", "Filled"}));
        // The limit and the stop lie twelve ticks above and below the bid, so neither is reached
        // by price; what ends them is the change of position.
        c.pomeral.closingOrder(1, "SELL", "LMT", c.bid + 3.0);
        c.pomeral.closingOrder(2, "SELL", "STP", 0, c.bid - 3.0);
        // Both orders went over the same connection in turn, so once the second is answered the
        // first has been too.
        QTRY_COMPARE(c.pomeral.statuses(2), QStringList{"Submitted"});
        // Sold by the other session with an ordinary order, which is free to go through zero.
        c.velquor.order(2, "SELL", "MKT", 0, 0, sold);
        QTRY_COMPARE(c.pomeral.statuses(2), (QStringList{"Submitted", "Cancelled"}));
        QCOMPARE(c.pomeral.statuses(1), (QStringList{"Submitted", "Cancelled"}));
        for (const int id : {1, 2}) {
            QCOMPARE(errorsFor(c.pomeral, id).size(), 1);
            QCOMPARE(errorsFor(c.pomeral, id)[0].value("code").toInt(), 204);
            QCOMPARE(errorsFor(c.pomeral, id)[0].value("message").toString(), why);
            QCOMPARE(lastStatusOf(c.pomeral, id).value("reason").toString(), why);
        }
        // The cancels come with the fill that made them, the error before each.
        const QStringList names = c.pomeral.namesFrom(c.pomeral.events.size() - 4);
        // The last four events are two pairs, one for each closing order. Looking at the tail also
        // shows that nothing else came between or after them.
        QCOMPARE(names, (QStringList{"error", "onOrderStatus", "error", "onOrderStatus"}));
        QCOMPARE(c.s.server.market().counts().workingOrders, 0);
    }

    // Just before it fills, a closing order is held to the position: it
    // fills what there is and the rest is cancelled (204), "Cancelled" then
    // saying what filled.
    void aClosingOrderFillsAtMostThePosition_data() {
        QTest::addColumn<QString>("type");
        QTest::newRow("at the market") << "MKT";
        QTest::newRow("a resting limit") << "LMT";
    }
    void aClosingOrderFillsAtMostThePosition() {
        QFETCH(QString, type);
        Closing c;
        QVERIFY(c.start());
        c.velquor.order(1, "BUY", "MKT");
        QTRY_COMPARE(c.velquor.statuses(1), (QStringList{"Submitted", "Filled"}));
        const double limit = c.bid + 1.0;
        // Asks for two contracts while the account holds one. An order at the market carries no
        // limit, so it gets 0.
        c.pomeral.closingOrder(1, "SELL", type, type == QLatin1String("LMT") ? limit : 0, 0, 2);
        if (type == QLatin1String("LMT")) {
            QTRY_COMPARE(c.pomeral.statuses(1), QStringList{"Submitted"});
            // Four ticks of 0.25 take the bid to the limit, 1.0 above where it started.
            for (int i = 0; i < 4; ++i)
                c.step(1);
        }
        // A closing order cut short ends as "Cancelled", not "Filled", although part of it was
        // executed.
        QTRY_COMPARE(c.pomeral.statuses(1), (QStringList{"Submitted", "Cancelled"}));
        const QJsonObject last = lastStatusOf(c.pomeral, 1);
        QCOMPARE(last.value("filled").toInt(), 1);
        // Nothing is left working: one contract filled and the other was cancelled, so remaining
        // is 0 and not 1.
        QCOMPARE(last.value("remaining").toInt(), 0);
        // The resting order fills at its limit, the one at the market at the starting bid, as no
        // step was made in that case.
        QCOMPARE(last.value("avgFillPrice").toDouble(),
                 type == QLatin1String("LMT") ? limit : c.bid);
        const QString why = QStringLiteral(
            "the position in ES 200209 was long 1: filled 1 of 2, the rest cancelled");
        QCOMPARE(last.value("reason").toString(), why);
        QCOMPARE(errorsFor(c.pomeral, 1).value(0).value("code").toInt(), 204);
        QCOMPARE(errorsFor(c.pomeral, 1).value(0).value("message").toString(), why);
        // One held and one sold: filling the full two would have left the account short one.
        QCOMPARE(esNet(c.s.server), qint64(0));
        QVERIFY(c.s.blotterHas("order 1 filled: SELL 1 ES FUT at"));
    }

    // One contract protected twice, in two groups: both stops reached in one
    // step. One fills; its target goes with its group, the other pair with
    // the position. The account is never short.
    void twoPairsOnOnePositionNeverTurnIt() {
        Closing c;
        QVERIFY(c.start());
        c.velquor.order(1, "BUY", "MKT");
        QTRY_COMPARE(c.velquor.statuses(1), (QStringList{"Submitted", "Filled"}));
        // The group applies to the orders this client sends after the call, until another value is
        // set: 1 and 2 belong to group 1, 3 and 4 to group 2.
        c.pomeral.call({{"call", "orderGroup"}, {"value", 1}});
        c.pomeral.closingOrder(1, "SELL", "LMT", c.bid + 2.0);
        // One tick below the bid, as is the stop of the other pair, so the single step down
        // reaches both.
        c.pomeral.closingOrder(2, "SELL", "STP", 0, c.bid - 0.25);
        c.pomeral.call({{"call", "orderGroup"}, {"value", 2}});
        c.pomeral.closingOrder(3, "SELL", "LMT", c.bid + 2.0);
        c.pomeral.closingOrder(4, "SELL", "STP", 0, c.bid - 0.25);
        QTRY_COMPARE(c.pomeral.statuses(4), QStringList{"Submitted"});
        c.step(-1);
        // Order 4 was triggered by the same step as order 2 but comes after it. By then the
        // position is gone, so it is cancelled instead of selling a second contract.
        QTRY_COMPARE(c.pomeral.statuses(4), (QStringList{"Submitted", "Cancelled"}));
        QCOMPARE(c.pomeral.statuses(2), (QStringList{"Submitted", "Filled"}));
        QCOMPARE(c.pomeral.statuses(1), (QStringList{"Submitted", "Cancelled"}));
        QCOMPARE(c.pomeral.statuses(3), (QStringList{"Submitted", "Cancelled"}));
        // The two targets go for different reasons: order 1 because its group partner filled,
        // order 3 because nothing is left to close.
        QCOMPARE(lastStatusOf(c.pomeral, 1).value("reason").toString(),
                 QStringLiteral("order 2 of group 1 filled"));
        QCOMPARE(lastStatusOf(c.pomeral, 3).value("reason").toString(),
                 QStringLiteral("the position in ES 200209 is flat: nothing is left to close"));
        // Had both stops filled, this would be -1.
        QCOMPARE(esNet(c.s.server), qint64(0));
        QCOMPARE(c.s.server.market().counts().workingOrders, 0);
    }

    // A protective exit is still wanted when it comes late.
    void theLateLimitDoesNotApplyToClosingOrders() {
        Closing c;
        QVERIFY(c.start());
        c.velquor.order(1, "BUY", "MKT");
        QTRY_COMPARE(c.velquor.statuses(1), (QStringList{"Submitted", "Filled"}));
        // A minute in the past, old enough for an ordinary order to be turned away as late.
        const qint64 late = QDateTime::currentMSecsSinceEpoch() - 60000;
        // The same late stop is sent twice, as order 1 closing and as order 2 plain, so the flag
        // is what makes the difference.
        for (const bool closing : {true, false}) {
            QJsonObject order = RawClient::orderCall(closing ? 1 : 2, "SELL", "STP", 0, c.bid - 3);
            order.insert("sentAt", late);
            if (closing)
                order.insert("closing", true);
            c.pomeral.call(order);
        }
        // Order 2 was sent last, so once it is answered order 1 has been dealt with as well.
        QTRY_COMPARE(c.pomeral.statuses(2), QStringList{"Rejected"});
        QCOMPARE(c.pomeral.statuses(1), QStringList{"Submitted"});
        // 202 is the error of a late order, distinct from 203 and 204, which concern the position.
        QCOMPARE(errorsFor(c.pomeral, 2).value(0).value("code").toInt(), 202);
    }

    // Protocol 1 knows no closing orders: such a client is answered as it
    // always was.
    void protocol1OrdersAreNeverClosing() {
        Served s;
        QVERIFY(s.server.listen());
        RawClient c;
        QVERIFY(openedOn(c, s.server.port()));
        QJsonObject order = RawClient::orderCall(1, "SELL", "MKT");
        // The field is in the message, but for this client it has no effect.
        order.insert("closing", true);
        c.call(order);
        QTRY_COMPARE(c.statuses(1), (QStringList{"Submitted", "Filled"}));
        // The account was flat, so a closing SELL would have been rejected; this one fills and
        // goes short one.
        QCOMPARE(esNet(s.server), qint64(-1));
    }

    // A closing order the account holds works on after a restart, still
    // closing: its position going flat cancels it.
    void aClosingOrderStaysClosingAcrossARestart() {
        // Declared outside the block so that the account file outlives the first server.
        const QTemporaryDir folder;
        const QString path = folder.filePath("account.sqlite");
        const double bid = double(PaperMarket::startQuote("ES", "FUT").bid());
        {
            Journaled first;
            QVERIFY(first.start(path));
            RawClient c;
            QVERIFY(sessionOn(c, first.server().port(), kVelquor));
            c.order(1, "BUY", "MKT");
            // Needs the BUY before it, since a closing order is refused on a flat account. Its
            // limit is 20 ticks above the starting bid, so it is still working when the first
            // server stops.
            c.closingOrder(2, "SELL", "LMT", bid + 5.0);
            QTRY_COMPARE(c.statuses(2), QStringList{"Submitted"});
        }
        Journaled second;
        QVERIFY(second.start(path));
        RawClient c;
        QVERIFY(sessionOn(c, second.server().port(), kVelquor));
        // The reopened session is told its order as still working, before anything new happens.
        QCOMPARE(lastStatusOf(c, 2).value("status").toString(), QStringLiteral("Submitted"));
        // Sells the one contract held, so the position goes from 1 to 0 and nothing is left for
        // order 2 to close.
        c.order(3, "SELL", "MKT");
        // This client is new: "Submitted" came with its catch-up and "Cancelled" with the sale.
        QTRY_COMPARE(c.statuses(2), (QStringList{"Submitted", "Cancelled"}));
        QCOMPARE(errorsFor(c, 2).value(0).value("code").toInt(), 204);
    }

    // Stopped between a fill and the cancels it made, the workstation finds
    // a closing order on a flat position when it starts: it goes then.
    void aClosingOrderLeftOnAFlatPositionGoesAtStart() {
        const QTemporaryDir folder;
        const QString path = folder.filePath("account.sqlite");
        {
            // Written through Account with no server running: the rules for placing orders would
            // refuse a closing order on a flat position. The block ends before the server opens
            // the same file.
            paper::Account account;
            QVERIFY(account.open(path));
            // The account knows a session by its key.
            const QString key = paper::sessionKey(kVelquor);
            QVERIFY(account.recordSession(key, "velquor", 1));
            // No fill is recorded with the order, so the account starts flat while the order still
            // counts as working.
            paper::OrderRecord order;
            order.session = key;
            order.orderId = 4;
            order.action = "SELL";
            order.quantity = 1;
            order.symbol = "ES";
            order.secType = "FUT";
            order.expiry = "200209";
            order.exchange = "GLOBEX";
            order.orderType = "LMT";
            order.ticksPerPoint = 4;
            // Prices are stored in ticks: 30000 at 4 ticks a point is a limit of 7500.
            order.limitTicks = 30000;
            order.closing = true;
            QVERIFY(account.recordOrder(order));
        }
        Journaled journaled;
        QVERIFY(journaled.start(path));
        // Checked before a client connects: the cancel belongs to the start itself and does not
        // wait for the session to return.
        QCOMPARE(journaled.server().market().counts().workingOrders, 0);
        RawClient c;
        QVERIFY(sessionOn(c, journaled.server().port(), kVelquor));
        // The session was away when its order went, so it learns of the cancel and the reason from
        // the catch-up.
        QCOMPARE(lastStatusOf(c, 4).value("status").toString(), QStringLiteral("Cancelled"));
        QCOMPARE(lastStatusOf(c, 4).value("reason").toString(),
                 QStringLiteral("the position in ES 200209 is flat: nothing is left to close"));
    }
};

REGISTER_TEST(PaperClosingTest)
#include "tst_paper_closing.moc"

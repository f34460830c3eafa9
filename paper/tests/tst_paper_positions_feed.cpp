/*
 * Drives a paper server over raw client connections and checks the position events that answer
 * reqPositions. A test opens a session, waits until it has caught up, notes how many events the
 * client holds, makes a call and then compares what arrived from that index on. Two sessions trade
 * on one account, which shows that the feed reports the account and not the session that asked.
 * Expected prices come from the start quote, so these tests never step the market.
 */
#include "paper/testing/client/raw_client.h"

#include <QTemporaryDir>
#include <QTest>

#include "testsupport/test_registry.h"

using paper::PaperMarket;
using paper::PaperServer;
using namespace paper::testing;

namespace {

// Two sessions, so that a test can tell what belongs to one session from what belongs to the whole
// account.
const QString kPomeral = QStringLiteral("positions-pomeral-012345");
const QString kVelquor = QStringLiteral("positions-velquor-012345");

// False if the connection fails or the catch-up does not complete. The events of the opening are
// in client.events by the time this returns, which is why callers take their starting index
// afterwards.
bool sessionOn(RawClient& client, quint16 port, const QString& session) {
    if (!client.connectTo(port))
        return false;
    client.openSession(session);
    return caughtUpOn(client);
}

// Builds the event exactly as the server must send it: the tests compare whole objects, so a
// missing or extra key fails as surely as a wrong value. A short position has a negative net.
QJsonObject position(const QString& symbol, const QString& secType, const QString& expiry,
                     const QString& exchange, int net, double avgCost, int closing) {
    return {{"event", "position"},  {"symbol", symbol}, {"secType", secType}, {"expiry", expiry},
            {"exchange", exchange}, {"position", net},  {"avgCost", avgCost}, {"closing", closing}};
}

// Carries no key but its name; it marks where the snapshot stops and the changes begin.
const QJsonObject kPositionEnd{{"event", "positionEnd"}};

// Inserting a key that is already there replaces its value, so this turns the default order into a
// stock order, whose expiry is empty. The call is sent as it stands, hence the time stamp here.
QJsonObject stockOrder(int orderId, const QString& action, int quantity) {
    QJsonObject order = RawClient::orderCall(orderId, action, "MKT", 0, 0, quantity);
    order.insert("symbol", "MSFT");
    order.insert("secType", "STK");
    order.insert("expiry", "");
    order.insert("exchange", "SMART");
    order.insert("sentAt", QDateTime::currentMSecsSinceEpoch());
    return order;
}

// The events from index on, position and positionEnd only.
QList<QJsonObject> positionEvents(const RawClient& client, qsizetype from = 0) {
    // Keeps the order of arrival, which the comparisons of whole lists depend on.
    QList<QJsonObject> found;
    for (qsizetype i = from; i < client.events.size(); ++i) {
        const QString name = client.events[i].value("event").toString();
        if (name == QLatin1String("position") || name == QLatin1String("positionEnd"))
            found << client.events[i];
    }
    return found;
}

} // namespace

// reqPositions: every position now, then positionEnd, then one position
// event for each change until the connection ends.
class PaperPositionsFeedTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void withNoPositionTheSnapshotIsJustItsEnd() {
        Served s;
        QVERIFY(s.server.listen());
        RawClient c;
        QVERIFY(sessionOn(c, s.server.port(), kPomeral));
        // Taken after the catch-up, so that the count below covers the answer alone.
        const qsizetype from = c.events.size();
        c.call({{"call", "reqPositions"}});
        QTRY_COMPARE(c.events.size(), from + 1);
        QCOMPARE(c.events.last(), kPositionEnd);
    }

    // One position per instrument and month, of every session, with the
    // working closing orders of every session on it.
    void theSnapshotHoldsEveryPositionOfTheAccount() {
        Served s;
        QVERIFY(s.server.listen());
        // No test here moves the market, so a market buy fills at this quote's ask and a market
        // sell at its bid.
        const auto start = PaperMarket::startQuote("ES", "FUT");
        const auto msft = PaperMarket::startQuote("MSFT", "STK");
        RawClient velquor;
        QVERIFY(sessionOn(velquor, s.server.port(), kVelquor));
        velquor.order(1, "BUY", "MKT", 0, 0, 2);
        QJsonObject later = RawClient::orderCall(2, "SELL", "MKT");
        // Another month of the same symbol is a position of its own: this sell must not reduce the
        // 2 bought above.
        later.insert("expiry", "200212");
        later.insert("sentAt", QDateTime::currentMSecsSinceEpoch());
        velquor.call(later);
        velquor.call(stockOrder(3, "BUY", 300));
        velquor.call(stockOrder(4, "SELL", 300)); // flat again: not in the snapshot
        velquor.call(stockOrder(5, "BUY", 100));
        // Calls on one connection arrive in order, so once order 5 has filled the four before it
        // are done too.
        QTRY_COMPARE(velquor.statuses(5), (QStringList{"Submitted", "Filled"}));
        RawClient pomeral;
        QVERIFY(sessionOn(pomeral, s.server.port(), kPomeral));
        // None of the three can fill while the market stands still: the limit lies above the ask
        // and the stops below the bid. Two sessions place them, and together they make the closing
        // quantity 1 + 1 + 1 = 3 expected below.
        pomeral.closingOrder(1, "SELL", "LMT", double(start.ask()) + 2.0);
        pomeral.closingOrder(2, "SELL", "STP", 0, double(start.bid()) - 2.0);
        velquor.closingOrder(6, "SELL", "STP", 0, double(start.bid()) - 3.0);
        // Both connections are waited for, since the order of calls holds within one connection
        // and not between two.
        QTRY_COMPARE(velquor.statuses(6), QStringList{"Submitted"});
        QTRY_COMPARE(pomeral.statuses(2), QStringList{"Submitted"});

        const qsizetype from = pomeral.events.size();
        pomeral.call({{"call", "reqPositions"}});
        // Three positions and the end. Events of any name count here, so an unrelated one would
        // fail the test as well.
        QTRY_COMPARE(pomeral.events.size(), from + 4);
        QCOMPARE(positionEvents(pomeral, from),
                 (QList<QJsonObject>{
                     position("ES", "FUT", "200209", "GLOBEX", 2, double(start.ask()), 3),
                     position("ES", "FUT", "200212", "GLOBEX", -1, double(start.bid()), 0),
                     position("MSFT", "STK", "", "SMART", 100, double(msft.askTicks) / 100, 0),
                     kPositionEnd}));
    }

    // After the snapshot, each change of a position or of its closing
    // quantity comes as one event, after the statuses that made it; flat is
    // position 0.
    void eachChangeFollowsTheSnapshot() {
        Served s;
        QVERIFY(s.server.listen());
        const auto start = PaperMarket::startQuote("ES", "FUT");
        RawClient pomeral;
        QVERIFY(sessionOn(pomeral, s.server.port(), kPomeral));
        pomeral.call({{"call", "reqPositions"}});
        // The snapshot has to be over before anything trades; otherwise the first fill could turn
        // up inside it instead of as a change.
        QTRY_COMPARE(positionEvents(pomeral), QList<QJsonObject>{kPositionEnd});
        RawClient velquor; // the account's position, whoever trades it
        QVERIFY(sessionOn(velquor, s.server.port(), kVelquor));

        qsizetype from = pomeral.events.size();
        velquor.order(1, "BUY", "MKT");
        QTRY_COMPARE(positionEvents(pomeral, from).size(), 1);
        const double price = double(start.ask());
        QCOMPARE(positionEvents(pomeral, from)[0],
                 position("ES", "FUT", "200209", "GLOBEX", 1, price, 0));

        from = pomeral.events.size();
        // A limit 2.0 above the ask rests, so the net stays 1 and just the closing quantity goes
        // from 0 to 1.
        pomeral.closingOrder(1, "SELL", "LMT", price + 2.0);
        QTRY_COMPARE(positionEvents(pomeral, from).size(), 1);
        QCOMPARE(pomeral.namesFrom(from), (QStringList{"onOrderStatus", "position"}));
        QCOMPARE(positionEvents(pomeral, from)[0],
                 position("ES", "FUT", "200209", "GLOBEX", 1, price, 1));

        from = pomeral.events.size();
        velquor.order(2, "BUY", "MKT", 0, 0, 2);
        QTRY_COMPARE(positionEvents(pomeral, from).size(), 1);
        // Weighted by quantity: 1 bought at the price and 2 more at the same price. With a price
        // of 900 that is (900 + 1800) / 3 = 900.
        const double average = (price + 2 * price) / 3; // the market stood still
        QCOMPARE(positionEvents(pomeral, from)[0],
                 position("ES", "FUT", "200209", "GLOBEX", 3, average, 1));

        // The closing order goes with the position: one event, flat, none closing.
        from = pomeral.events.size();
        // Sells exactly the 3 held. Nothing is left to close, so the resting closing order is
        // cancelled, and its error and status come before the one position event.
        velquor.order(3, "SELL", "MKT", 0, 0, 3);
        QTRY_COMPARE(positionEvents(pomeral, from).size(), 1);
        QCOMPARE(positionEvents(pomeral, from)[0],
                 position("ES", "FUT", "200209", "GLOBEX", 0, 0, 0));
        QCOMPARE(pomeral.statuses(1), (QStringList{"Submitted", "Cancelled"}));
        QCOMPARE(pomeral.namesFrom(from), (QStringList{"error", "onOrderStatus", "position"}));

        // A change that leaves it as it was tells nothing.
        from = pomeral.events.size();
        // An opening order that rests changes neither the net nor the closing quantity.
        velquor.order(4, "BUY", "LMT", price - 5.0);
        QTRY_COMPARE(velquor.statuses(4), QStringList{"Submitted"});
        // An absence cannot be waited for. The answer to a later call on the same connection shows
        // that the server is past the order.
        velquor.call({{"call", "heartbeat"}, {"seq", 1}});
        QTRY_COMPARE(velquor.named("heartbeat").size(), 1);
        QVERIFY(positionEvents(pomeral, from).isEmpty());
        // Only the connection that asked hears them.
        QVERIFY(positionEvents(velquor).isEmpty());
    }

    // The feed ends with its connection: the next one asks again.
    void theFeedEndsWithTheConnection() {
        Served s;
        QVERIFY(s.server.listen());
        RawClient first;
        QVERIFY(sessionOn(first, s.server.port(), kPomeral));
        first.call({{"call", "reqPositions"}});
        QTRY_COMPARE(positionEvents(first).size(), 1);
        first.socket.abort();
        // The server must have noticed the lost connection before the same session is opened
        // again.
        QTRY_COMPARE(s.server.connectionCount(), 0);
        RawClient again;
        QVERIFY(sessionOn(again, s.server.port(), kPomeral));
        // Same session, new connection: the fill would produce a position event if the request had
        // stayed with the session.
        again.order(1, "BUY", "MKT");
        QTRY_COMPARE(again.statuses(1), (QStringList{"Submitted", "Filled"}));
        QVERIFY(positionEvents(again).isEmpty());
        again.call({{"call", "reqPositions"}});
        QTRY_COMPARE(positionEvents(again).size(), 2);
        QCOMPARE(positionEvents(again)[0].value("position").toInt(), 1);
        QCOMPARE(positionEvents(again)[1], kPositionEnd);
    }

    // Positions are the account's: a restarted workstation has them.
    void theSnapshotAfterARestartHasTheAccountsPositions() {
        // Declared outside the block because the account file must outlive the first workstation;
        // the folder goes at the end of the test.
        const QTemporaryDir folder;
        const QString path = folder.filePath("account.sqlite");
        const auto start = PaperMarket::startQuote("ES", "FUT");
        {
            // The end of this block destroys the client and then the workstation, before the
            // second one opens the same file.
            Journaled first;
            QVERIFY(first.start(path));
            RawClient c;
            QVERIFY(sessionOn(c, first.server().port(), kVelquor));
            c.order(1, "SELL", "MKT", 0, 0, 2);
            // A buy stop 3.0 above the ask stays working, so the restart has a closing order to
            // restore as well as a position.
            c.closingOrder(2, "BUY", "STP", 0, double(start.ask()) + 3.0);
            QTRY_COMPARE(c.statuses(2), QStringList{"Submitted"});
        }
        Journaled second;
        QVERIFY(second.start(path));
        RawClient c;
        // Asks from the other session, which never traded.
        QVERIFY(sessionOn(c, second.server().port(), kPomeral));
        c.call({{"call", "reqPositions"}});
        QTRY_COMPARE(positionEvents(c).size(), 2);
        QCOMPARE(positionEvents(c)[0],
                 position("ES", "FUT", "200209", "GLOBEX", -2, double(start.bid()), 1));
    }
};

REGISTER_TEST(PaperPositionsFeedTest)
#include "tst_paper_positions_feed.moc"

/*
 * Drives a PaperServer over sockets with raw JSON clients and checks what a session keeps when its
 * connection goes: orders, their ids and the order group stay, quote subscriptions don't. A test
 * starts its own Served, opens connections to it, and compares the events a client gathered with
 * ones built by helpers such as status and connectedEvent. A client leaves by aborting its socket;
 * where the next step needs the server to have noticed, the test waits for connectionCount to
 * reach 0. Prices move through server.step, and time, where days or exact milliseconds matter,
 * through a FakeClock.
 */
#include "paper/testing/client/raw_client.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>
#include <optional>

#include "testsupport/test_registry.h"

using paper::PaperMarket;
using paper::PaperServer;
using namespace paper::testing;

namespace {

// Both names are 20 characters from the accepted set, so they fall within the 16 to 64 the server
// takes.
const QString kSession = QStringLiteral("run-0123456789abcdef");
const QString kOtherSession = QStringLiteral("run-fedcba9876543210");
constexpr qint64 kDayMs = 24LL * 60 * 60 * 1000;

bool caughtUp(const RawClient& client, int times = 1) {
    // Counts from the client's creation, not from its latest opening. A client that opens twice
    // has to be asked for times = 2, or the first caughtUp ends the wait at once.
    return QTest::qWaitFor([&] { return client.named("caughtUp").size() >= times; }, kWaitMs);
}

// A rejection or cancel carries its reason.
QJsonObject status(int orderId, const QString& name, int filled, int remaining, double price,
                   std::optional<QString> reason = {}) {
    QJsonObject status{{"event", "onOrderStatus"}, {"orderId", orderId},
                       {"status", name},           {"filled", filled},
                       {"remaining", remaining},   {"avgFillPrice", price}};
    // Without a reason the key is left out altogether. The events are compared as whole objects,
    // so one with an empty reason would not equal one with none.
    if (reason)
        status.insert("reason", *reason);
    return status;
}

// The events of a client's last opening: connected through caughtUp.
QList<QJsonObject> lastOpening(const RawClient& client) {
    // The last connected wins, and the copy stops at the first caughtUp after it, so heartbeats or
    // order events that follow don't upset a comparison. From connected, onNextValidId, caughtUp,
    // heartbeat it returns the first three. With no connected at all it starts at the first event.
    qsizetype from = -1;
    for (qsizetype i = 0; i < client.events.size(); ++i) {
        if (client.events[i].value("event").toString() == QLatin1String("connected"))
            from = i;
    }
    QList<QJsonObject> opening;
    for (qsizetype i = std::max<qsizetype>(from, 0); i < client.events.size(); ++i) {
        opening << client.events[i];
        if (client.events[i].value("event").toString() == QLatin1String("caughtUp"))
            break;
    }
    return opening;
}

// lateMs has to be the limit the server runs with: 2000 fits the tests that leave it alone, and
// those that set limits.lateMs pass their own.
QJsonObject connectedEvent(bool resumed, qint64 lateMs = 2000) {
    return {{"event", "connected"},
            {"protocol", 2},
            {"server", "paper-workstation"},
            {"resumed", resumed},
            {"features", offeredFeatures()},
            {"lateMs", lateMs},
            {"venue", "paper"}};
}

QJsonObject nextValidId(int orderId) {
    return {{"event", "onNextValidId"}, {"orderId", orderId}};
}

const QJsonObject kCaughtUp{{"event", "caughtUp"}};

// A protocol 2 client that has opened kSession (or another) and caught up.
bool sessionOpenedOn(RawClient& client, quint16 port, const QString& session = kSession) {
    if (!client.connectTo(port))
        return false;
    client.openSession(session);
    return caughtUp(client);
}

// A clock the test moves by hand.
struct FakeClock {
    // The server's clock option reads this by reference, so a FakeClock must be declared before
    // the Served that uses it and is then destroyed after it.
    qint64 now = 1700000000000LL;
};

} // namespace

// Qt Test runs each private slot by itself, and one with a _data partner once per row of it. Each
// run has a new server, so session numbers in the blotter begin at 1 and order ids never carry
// over from another test.
class PaperSessionsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aNewSessionIsAnsweredWithAnEmptyCatchUp_data() {
        QTest::addColumn<int>("asked");
        QTest::newRow("protocol 2") << 2;
        QTest::newRow("protocol 3: the highest spoken below it") << 3;
    }
    void aNewSessionIsAnsweredWithAnEmptyCatchUp() {
        QFETCH(int, asked);
        Served s;
        QVERIFY(s.server.listen());
        RawClient c;
        QVERIFY(c.connectTo(s.server.port()));
        c.openSession(kSession, QStringLiteral("velquor"), asked);
        QTRY_COMPARE(c.events.size(), 3);
        // Both rows expect the same answer: a client asking for 3 is told protocol 2. The whole
        // list is compared, so an extra event or a different order of events fails too.
        QCOMPARE(c.events, (QList<QJsonObject>{connectedEvent(false), nextValidId(1), kCaughtUp}));
        QVERIFY(s.blotterHas("protocol 2, new session 1 (velquor): 0 order(s), 0 working"));
        QVERIFY(!s.blotterHas(kSession)); // the session itself is never shown
    }

    void aMalformedSessionGetsError103AndIsClosed_data() {
        QTest::addColumn<QJsonValue>("session");
        QTest::newRow("none") << QJsonValue(QJsonValue::Undefined);
        // 15 and 65 lie one outside the accepted lengths on either side. The rows after them keep
        // a good length, so only the character can be what gets them refused.
        QTest::newRow("15 characters") << QJsonValue(QString(15, u'a'));
        QTest::newRow("65 characters") << QJsonValue(QString(65, u'a'));
        QTest::newRow("a space") << QJsonValue(QStringLiteral("run 0123456789abcdef"));
        QTest::newRow("a dot") << QJsonValue(QStringLiteral("run.0123456789abcdef"));
        QTest::newRow("a letter outside A-Z") << QJsonValue(QStringLiteral("run-0123456789abcdé"));
    }
    void aMalformedSessionGetsError103AndIsClosed() {
        QFETCH(QJsonValue, session);
        Served s;
        QVERIFY(s.server.listen());
        RawClient c;
        QVERIFY(c.connectTo(s.server.port()));
        QJsonObject open{{"call", "openConnection"}, {"host", ""}, {"port", 7496}, {"protocol", 2}};
        // An undefined value stands for a call with no session field. The call is built by hand
        // here so that the field can be missing.
        if (!session.isUndefined())
            open.insert("session", session);
        c.call(open);
        QTRY_COMPARE(c.events.size(), 1);
        QTRY_VERIFY(c.closed());
        QCOMPARE(c.events[0].value("event").toString(), QStringLiteral("error"));
        QCOMPARE(c.events[0].value("code").toInt(), 103);
        QTRY_COMPARE(s.server.connectionCount(), 0);
        // A refused opening must not leave a session behind in the market.
        QCOMPARE(s.server.market().counts().sessions, 0);
    }

    void sessionsOf16To64CharactersFromTheSetAreTaken_data() {
        QTest::addColumn<QString>("session");
        QTest::newRow("16") << QString(16, u'Z');
        QTest::newRow("64") << QString(64, u'9');
        // The ends of each range and both signs, twice over to reach 16 characters.
        QTest::newRow("every kind") << QStringLiteral("AZaz09-_AZaz09-_");
    }
    void sessionsOf16To64CharactersFromTheSetAreTaken() {
        QFETCH(QString, session);
        Served s;
        QVERIFY(s.server.listen());
        RawClient c;
        QVERIFY(sessionOpenedOn(c, s.server.port(), session));
        QCOMPARE(c.events.first(), connectedEvent(false));
    }

    // Orders of every outcome, one filled while the client was away; the
    // catch-up gives each in id order with its status now, and the next id
    // follows the highest used.
    void theCatchUpGivesEveryOrderInIdOrderWithItsStatusNow() {
        Served s;
        QVERIFY(s.server.listen());
        const auto start = PaperMarket::startQuote("ES", "FUT");
        const double sellAt = double(start.ask()) + 1.0;
        {
            RawClient a;
            QVERIFY(sessionOpenedOn(a, s.server.port()));
            // The ids go out as 4, 2, 3, 7, so a catch-up in order of arrival would fail the
            // comparison below. The gap before 7 shows that the next id is the highest used plus
            // one, 8, and not a count of orders. This sell lies a point above the ask, so it rests
            // until the price climbs.
            a.order(4, "SELL", "LMT", sellAt);
            a.order(2, "BUY", "MKT");
            a.order(3, "BUY", "MKT", 0, 0, 0); // quantity 0: rejected
            a.order(7, "BUY", "LMT", double(start.bid()) - 2.0);
            // Order 7 was sent last, so once its status is here the earlier lines have been
            // handled, and order 4 can be checked without another wait.
            QTRY_COMPARE(a.statuses(7), QStringList{"Submitted"});
            QCOMPARE(a.statuses(4), QStringList{"Submitted"});
            a.socket.abort();
            // The server must have seen the client go before the price moves, or order 4 would not
            // fill while nobody is connected.
            QTRY_COMPARE(s.server.connectionCount(), 0);
        }
        for (int i = 0; i < 5; ++i) // the bid climbs to the sell limit
            s.server.step({{"ES", "FUT", 1}});
        QVERIFY(s.blotterHas("session 1 (test) order 4 filled: SELL 1 ES FUT at"));

        RawClient b;
        QVERIFY(sessionOpenedOn(b, s.server.port()));
        QCOMPARE(b.events, (QList<QJsonObject>{
                               connectedEvent(true),
                               nextValidId(8),
                               status(2, "Filled", 1, 0, double(start.ask())),
                               status(3, "Rejected", 0, 0, 0, "quantity 0 is below 1"),
                               status(4, "Filled", 1, 0, sellAt),
                               status(7, "Submitted", 0, 1, 0),
                               kCaughtUp,
                           }));
        // And again on every reconnect: the catch-up repeats what is there now.
        b.socket.abort();
        RawClient c;
        QVERIFY(sessionOpenedOn(c, s.server.port()));
        // The first catch-up used nothing up: the same orders come back with the same statuses,
        // the rejected one included.
        QCOMPARE(lastOpening(c), b.events);
    }

    void aSessionsGroupHoldsAcrossConnections() {
        Served s;
        QVERIFY(s.server.listen());
        const auto start = PaperMarket::startQuote("ES", "FUT");
        {
            RawClient a;
            QVERIFY(sessionOpenedOn(a, s.server.port()));
            a.call({{"call", "orderGroup"}, {"value", 7}});
            a.order(1, "BUY", "MKT"); // the group's own reply comes with it
            // Two statuses, Submitted and Filled, mean order 1 is done. Group 7 therefore has
            // nothing working when the next connection chooses group 8.
            QTRY_COMPARE(a.statuses(1).size(), 2);
            a.socket.abort();
            QTRY_COMPARE(s.server.connectionCount(), 0);
        }
        RawClient b;
        QVERIFY(sessionOpenedOn(b, s.server.port()));
        b.call({{"call", "orderGroup"}, {"value", 8}});
        b.order(2, "SELL", "LMT", double(start.bid()) + 3.0);
        // A stop takes its trigger as the fifth argument and leaves the limit at 0. It is the only
        // order here that a falling price reaches, so its fill is what sets the group off.
        b.order(3, "SELL", "STP", 0, double(start.bid()) - 0.5);
        QTRY_COMPARE(b.statuses(3), QStringList{"Submitted"});
        b.socket.abort();
        QTRY_COMPARE(s.server.connectionCount(), 0);
        RawClient c;
        QVERIFY(sessionOpenedOn(c, s.server.port()));
        // No orderGroup on this connection: the session's group 8 holds.
        c.order(4, "SELL", "LMT", double(start.bid()) + 4.0);
        QTRY_COMPARE(c.statuses(4), QStringList{"Submitted"});
        // The fall triggers stop 3, and its fill cancels the others in its group. Order 4 came in
        // on a connection that never named a group, so its cancellation shows that it joined group
        // 8, chosen one connection earlier.
        for (int i = 0; i < 3; ++i)
            s.server.step({{"ES", "FUT", -1}});
        QTRY_COMPARE(c.statuses(3), (QStringList{"Submitted", "Filled"}));
        QTRY_COMPARE(c.statuses(2), (QStringList{"Submitted", "Cancelled"}));
        QCOMPARE(c.statuses(4), (QStringList{"Submitted", "Cancelled"}));
        QCOMPARE(s.server.market().counts().workingOrders, 0);
    }

    void subscriptionsEndWithTheirConnection() {
        Served s;
        QVERIFY(s.server.listen());
        {
            RawClient a;
            QVERIFY(sessionOpenedOn(a, s.server.port()));
            a.subscribe(5);
            // Subscribing alone brings six ticks, before any price has moved.
            QTRY_COMPARE(a.ticksFor(5).size(), 6);
            a.socket.abort();
            QTRY_COMPARE(s.server.connectionCount(), 0);
        }
        QCOMPARE(s.server.market().counts().subscriptions, 0);
        RawClient b;
        QVERIFY(sessionOpenedOn(b, s.server.port()));
        b.subscribe(6, "NQ");
        QTRY_COMPARE(b.ticksFor(6).size(), 6);
        QCOMPARE(s.server.step({{"ES", "FUT", 1}}), 0); // nobody watches ES now
        s.server.step({{"NQ", "FUT", 1}});
        // The six ticks from subscribing and three for this step make nine.
        QTRY_COMPARE(b.ticksFor(6).size(), 9);
        QVERIFY(b.ticksFor(5).isEmpty());
    }

    // The older connection's complete lines are handled before it hears 104,
    // and before the newer one is answered; an unfinished line and anything
    // it sends afterwards are dropped.
    void aTakeoverHandlesTheOlderConnectionsLinesFirst() {
        PaperServer::Options options = quietOptions();
        // At two lines a turn the nine orders need at least five turns, so the server can't get
        // through them in one go before it turns to the newer connection.
        options.linesPerTurn = 2; // the older connection still has lines waiting
        Served s(options);
        QVERIFY(s.server.listen());
        RawClient older;
        QVERIFY(sessionOpenedOn(older, s.server.port()));
        RawClient newer;
        QVERIFY(newer.connectTo(s.server.port()));
        QTRY_COMPARE(s.server.connectionCount(), 2);
        // Marks where the older connection's opening ends, so that only what comes after it is
        // compared.
        const qsizetype from = older.events.size();
        // All of it waits in the server's sockets before it reads any.
        constexpr int kOrders = 9;
        for (int id = 1; id <= kOrders; ++id)
            older.order(id, "BUY", "MKT");
        // The empty second argument leaves off the line's end, so order 10 reaches the server as
        // an unfinished line.
        older.send(QJsonDocument(RawClient::orderCall(kOrders + 1, "BUY", "MKT"))
                       .toJson(QJsonDocument::Compact),
                   "");
        // flush hands the bytes to the system without running the event loop. The order of the two
        // flushes matters: the older client's orders must be on their way before the newer one
        // asks for the session.
        QVERIFY(older.socket.flush());
        newer.openSession(kSession);
        QVERIFY(newer.socket.flush());
        QVERIFY(caughtUp(newer));
        QTRY_VERIFY(older.closed());
        QStringList expected;
        // A market order reports twice, Submitted then Filled, so nine orders give 18 statuses,
        // and the error must come after the last of them.
        for (int id = 1; id <= kOrders; ++id)
            expected << "onOrderStatus"
                     << "onOrderStatus";
        QCOMPARE(older.namesFrom(from), expected << "error");
        QCOMPARE(older.events.last().value("code").toInt(), 104);
        const QList<QJsonObject> opening = lastOpening(newer);
        QCOMPARE(opening.size(), 3 + kOrders);
        QCOMPARE(opening[0], connectedEvent(true));
        QCOMPARE(opening[1], nextValidId(kOrders + 1));
        // Indexes 0 and 1 hold connected and the next id, so order 1 is at 2 and order 9 at 10.
        // With caughtUp at 11 that makes the 12 events counted above.
        for (int id = 1; id <= kOrders; ++id)
            QCOMPARE(opening[1 + id].value("status").toString(), QStringLiteral("Filled"));
        QVERIFY(s.blotterHas("session taken over by the connection from 127.0.0.1:"));
        // Order 10 never became a whole line, so its id is still free, and the newer connection
        // can use it below. The space after the number keeps a longer id from matching.
        QVERIFY(!s.blotterHas(QStringLiteral("order %1 ").arg(kOrders + 1)));
        // The newer connection holds the session and goes on.
        newer.order(kOrders + 1, "BUY", "MKT");
        QTRY_COMPARE(newer.statuses(kOrders + 1), (QStringList{"Submitted", "Filled"}));
        QCOMPARE(s.server.connectionCount(), 1);
    }

    // Closed for output it left unread, a client loses nothing: what happened
    // meanwhile comes back in its catch-up.
    void aClientClosedForUnreadOutputGetsItsFillsInTheCatchUp() {
        PaperServer::Options options = quietOptions();
        options.maxPendingBytes = 64 * 1024;
        Served s(options);
        QVERIFY(s.server.listen());
        RawClient sleeper(false);
        // Once Qt holds 1024 unread bytes it stops taking more from the system. The events then
        // back up towards the server until more than 64 * 1024 = 65536 bytes wait there, and it
        // closes the connection.
        sleeper.socket.setReadBufferSize(1024);
        QVERIFY(sleeper.connectTo(s.server.port()));
        sleeper.openSession(kSession);
        const auto start = PaperMarket::startQuote("ES", "FUT");
        const double sellAt = double(start.bid()) + 3.0;
        sleeper.order(1, "SELL", "LMT", sellAt);
        for (int id = 1; id <= 100; ++id)
            sleeper.subscribe(id, QStringLiteral("S%1").arg(id), "X");
        // The market's own counts tell when the calls have been handled, so the test needn't rely
        // on a client that is behind with its reading.
        QTRY_COMPARE(s.server.market().counts().subscriptions, 100);
        QTRY_COMPARE(s.server.market().counts().workingOrders, 1);
        const QString dropped = QStringLiteral("more than 65536 bytes of events waiting unread");
        // Steps S1 to S100 in turn until the blotter reports the drop, giving up after 20000.
        // processEvents lets the sockets work between steps. ES is not among these symbols, so
        // order 1 can't fill before the client is gone.
        for (int i = 0; i < 20000 && !s.blotterHas(dropped); ++i) {
            s.server.step({{QStringLiteral("S%1").arg(1 + i % 100), "FUT", i % 2 ? 1 : -1}});
            QCoreApplication::processEvents();
        }
        QVERIFY(s.blotterHas(dropped));
        QCOMPARE(s.server.market().counts().subscriptions, 0);
        for (int i = 0; i < 13; ++i) // up to the limit, and the order fills
            s.server.step({{"ES", "FUT", 1}});
        QVERIFY(s.blotterHas("session 1 (test) order 1 filled"));
        RawClient back;
        QVERIFY(sessionOpenedOn(back, s.server.port()));
        // The next id follows the orders only: it is 2, although the client used subscription ids
        // up to 100.
        QCOMPARE(back.events, (QList<QJsonObject>{connectedEvent(true), nextValidId(2),
                                                  status(1, "Filled", 1, 0, sellAt), kCaughtUp}));
    }

    void heartbeatsComeOnASilentProtocol2LinkOnly() {
        PaperServer::Options options = quietOptions();
        options.heartbeatMs = 30;
        Served s(options);
        QVERIFY(s.server.listen());
        RawClient two;
        RawClient one;
        QVERIFY(sessionOpenedOn(two, s.server.port()));
        QVERIFY(openedOn(one, s.server.port()));
        // Three heartbeats at 30 ms apart also give the protocol 1 link time to receive one, so
        // finding none there means something.
        QTRY_VERIFY(two.named("heartbeat").size() >= 3);
        QCOMPARE(two.events.last(), (QJsonObject{{"event", "heartbeat"}}));
        QVERIFY(one.named("heartbeat").isEmpty());
        // The two events are those of its opening, and the silence since has added nothing.
        QCOMPARE(one.events.size(), 2);
    }

    void aConnectionWithoutOpenConnectionIsClosed_data() {
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("silent") << QByteArray();
        QTest::newRow("an unfinished openConnection") << QByteArray("{\"call\":\"openConn");
        QTest::newRow("bad lines only") << QByteArray("hello\nworld\n");
    }
    void aConnectionWithoutOpenConnectionIsClosed() {
        QFETCH(QByteArray, sent);
        PaperServer::Options options = quietOptions();
        options.openTimeoutMs = 100;
        Served s(options);
        QVERIFY(s.server.listen());
        RawClient idle;
        RawClient opened;
        QVERIFY(idle.connectTo(s.server.port()));
        // This connection opens in time and has to outlast the idle one, which shows that the
        // limit ends once openConnection has been handled.
        QVERIFY(openedOn(opened, s.server.port()));
        idle.send(sent, "");
        QTRY_VERIFY(idle.closed());
        // The last error is the one to check, since bad lines can bring errors of their own before
        // the time runs out.
        QCOMPARE(idle.named("error").last().value("code").toInt(), 105);
        QVERIFY(s.blotterHas("no openConnection within 100 ms"));
        QTRY_COMPARE(s.server.connectionCount(), 1);
        QVERIFY(!opened.closed());
        opened.subscribe(1);
        QTRY_COMPARE(opened.ticksFor(1).size(), 6);
    }

    void aLineLeftUnfinishedClosesItsConnection() {
        PaperServer::Options options = quietOptions();
        options.partialLineMs = 100;
        Served s(options);
        QVERIFY(s.server.listen());
        RawClient stalling;
        RawClient steady;
        QVERIFY(sessionOpenedOn(stalling, s.server.port()));
        QVERIFY(openedOn(steady, s.server.port()));
        stalling.subscribe(1);
        // (An unbalanced brace in a raw string would throw moc off.)
        stalling.send("{\"call\":\"unsubscribeQuotes\",\"ticker", "");
        QTRY_VERIFY(stalling.closed());
        QCOMPARE(stalling.named("error").last().value("code").toInt(), 303);
        QCOMPARE(stalling.ticksFor(1).size(), 6); // its complete lines were handled
        QVERIFY(!steady.closed());
        steady.order(1, "BUY", "MKT");
        QTRY_COMPARE(steady.statuses(1), (QStringList{"Submitted", "Filled"}));
    }

    // sentAt against the server's clock, replaced here, at the limit's edges.
    void lateOrdersAreRejectedBySentAt_data() {
        QTest::addColumn<int>("protocol");
        QTest::addColumn<qint64>("lateMs");
        QTest::addColumn<qint64>("offset"); // sentAt - the server's now
        QTest::addColumn<QString>("refusal");
        QTest::newRow("2001 ms late")
            << 2 << qint64(2000) << qint64(-2001) << QStringLiteral("arrived 2001 ms late");
        // The limit itself is still accepted in both directions: 2000 ms off passes and 2001 is
        // refused, whether sentAt lies before or after the server's clock.
        QTest::newRow("2000 ms late") << 2 << qint64(2000) << qint64(-2000) << QString();
        QTest::newRow("2001 ms early")
            << 2 << qint64(2000) << qint64(2001) << QStringLiteral("arrived 2001 ms early");
        QTest::newRow("2000 ms early") << 2 << qint64(2000) << qint64(2000) << QString();
        QTest::newRow("on time") << 2 << qint64(2000) << qint64(0) << QString();
        QTest::newRow("a limit of its own")
            << 2 << qint64(50) << qint64(-51) << QStringLiteral("arrived 51 ms late");
        // A limit of 0 turns the check off, so even an order a day old goes through. The next row
        // gets the same result with the limit on, because protocol 1 orders aren't checked.
        QTest::newRow("check off") << 2 << qint64(0) << qint64(-kDayMs) << QString();
        QTest::newRow("protocol 1") << 1 << qint64(2000) << qint64(-kDayMs) << QString();
    }
    void lateOrdersAreRejectedBySentAt() {
        QFETCH(int, protocol);
        QFETCH(qint64, lateMs);
        QFETCH(qint64, offset);
        QFETCH(QString, refusal);
        FakeClock clock;
        PaperServer::Options options = quietOptions();
        options.limits.lateMs = lateMs;
        // The server's time stands still unless the test moves it, so the offset it works out is
        // the row's exactly. With the real clock, the few milliseconds on the way would blur the
        // edge between 2000 and 2001.
        options.clock = [&clock] { return clock.now; };
        Served s(options);
        QVERIFY(s.server.listen());
        RawClient c;
        if (protocol == 2)
            QVERIFY(sessionOpenedOn(c, s.server.port()));
        else
            QVERIFY(openedOn(c, s.server.port()));
        c.orderSentAt(clock.now + offset, 1, "BUY", "MKT");
        QTRY_VERIFY(!c.statuses(1).isEmpty());
        // Accepted orders end here. What follows is for refused ones, and as the protocol 1 row
        // expects no refusal, it can open a protocol 2 session again below.
        if (refusal.isEmpty()) {
            QTRY_COMPARE(c.statuses(1), (QStringList{"Submitted", "Filled"}));
            QVERIFY(c.named("error").isEmpty());
            return;
        }
        QCOMPARE(c.statuses(1), QStringList{"Rejected"});
        const QJsonObject error = c.named("error").value(0);
        QCOMPARE(error.value("id").toInt(), 1);
        QCOMPARE(error.value("code").toInt(), 202);
        // Only the beginning is compared, as the message may go on after the figure.
        QVERIFY2(error.value("message").toString().startsWith(refusal),
                 qPrintable(error.value("message").toString()));
        QCOMPARE(s.server.market().counts().workingOrders, 0);
        // The id is taken and the rejection is in the catch-up.
        c.socket.abort();
        RawClient again;
        QVERIFY(sessionOpenedOn(again, s.server.port()));
        // The reason in the catch-up must be the text of the earlier error, word for word, and the
        // next id is 2 because a rejected order uses up its id.
        QCOMPARE(
            lastOpening(again),
            (QList<QJsonObject>{connectedEvent(true, lateMs), nextValidId(2),
                                status(1, "Rejected", 0, 0, 0, error.value("message").toString()),
                                kCaughtUp}));
    }

    void aProtocol2OrderWithoutSentAtIsRejected() {
        Served s;
        QVERIFY(s.server.listen());
        RawClient c;
        QVERIFY(sessionOpenedOn(c, s.server.port()));
        // orderCall is sent just as it is built, with no sentAt in it. The order is refused with
        // 202, the code a late one gets.
        c.call(RawClient::orderCall(1, "BUY", "MKT"));
        QTRY_COMPARE(c.statuses(1), QStringList{"Rejected"});
        QCOMPARE(c.named("error").value(0).value("code").toInt(), 202);
    }

    // Forgotten 7 days after its last connection, unless an order works.
    void aSessionWithoutWorkingOrdersIsForgottenAfterSevenDays() {
        FakeClock clock;
        PaperServer::Options options = quietOptions();
        options.heartbeatMs = 20; // the server looks at its sessions as often
        // With the late check off, the replaced clock can't get the orders below rejected.
        options.limits.lateMs = 0;
        options.clock = [&clock] { return clock.now; };
        Served s(options);
        QVERIFY(s.server.listen());
        const auto start = PaperMarket::startQuote("ES", "FUT");
        {
            RawClient idle;
            RawClient working;
            QVERIFY(sessionOpenedOn(idle, s.server.port(), kSession));
            QVERIFY(sessionOpenedOn(working, s.server.port(), kOtherSession));
            idle.order(1, "BUY", "MKT");
            // Five points under the bid, this order keeps working, and the test needs it to: it is
            // what separates session 2 from session 1, whose market order fills at once.
            working.order(1, "BUY", "LMT", double(start.bid()) - 5.0);
            QTRY_COMPARE(idle.statuses(1).size(), 2);
            QTRY_COMPARE(working.statuses(1).size(), 1);
            idle.socket.abort();
            working.socket.abort();
            QTRY_COMPARE(s.server.connectionCount(), 0);
        }
        RawClient watcher; // its heartbeats show the server's sweeps
        QVERIFY(sessionOpenedOn(watcher, s.server.port(), QString(20, u'w')));
        // Waits for two more heartbeats, not one: the first may have been on its way already when
        // the clock was moved, while the second was sent after that. Call it after changing
        // clock.now and before checking that nothing was forgotten.
        const auto sweepsPass = [&] {
            const qsizetype seen = watcher.named("heartbeat").size();
            return QTest::qWaitFor([&] { return watcher.named("heartbeat").size() >= seen + 2; },
                                   kWaitMs);
        };
        // One millisecond short of 7 * 86400000 = 604800000, so both sessions must still be there.
        // The extra millisecond below brings session 1 exactly to the limit, and that is enough.
        clock.now += 7 * kDayMs - 1;
        QVERIFY(sweepsPass());
        QVERIFY(!s.blotterHas("forgotten"));
        clock.now += 1;
        QTRY_VERIFY(s.blotterHas("session 1 (test) forgotten"));
        // 37 days have now passed in all, and the working order still holds session 2.
        clock.now += 30 * kDayMs;
        QVERIFY(sweepsPass());
        QVERIFY(!s.blotterHas("session 2 (test) forgotten"));

        // A new session to its program, its old orders history: its ids
        // stay used.
        RawClient idle;
        QVERIFY(sessionOpenedOn(idle, s.server.port(), kSession));
        // The program is told resumed is false and hears nothing of its old order, yet the next id
        // is 2: being forgotten does not free id 1 for use again.
        QCOMPARE(idle.events,
                 (QList<QJsonObject>{connectedEvent(false, 0), nextValidId(2), kCaughtUp}));
        RawClient working;
        QVERIFY(sessionOpenedOn(working, s.server.port(), kOtherSession));
        // Session 2 is resumed with its order still working, after the same time that ended
        // session 1.
        QCOMPARE(lastOpening(working),
                 (QList<QJsonObject>{connectedEvent(true, 0), nextValidId(2),
                                     status(1, "Submitted", 0, 1, 0), kCaughtUp}));
    }
};

REGISTER_TEST(PaperSessionsTest)
#include "tst_paper_sessions.moc"

/*
 * Tests the paper workstation's server from the outside, over real loopback sockets: first in the
 * test's own process, then as the built executable. An in-process test makes its own Served, lets
 * it listen, connects a RawClient and compares the JSON events it gets with the server's blotter
 * and market counts. Client and server share one event loop, so results are awaited with the QTRY
 * macros, which keep that loop running. Prices move there when a test calls step, which keeps
 * expected ticks and fills exact. The executable's tests instead read its output, exit code and
 * account file.
 */
#include "paper/core/account.h"
#include "paper/market/paper_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "paper/testing/client/raw_client.h"
#include "testsupport/test_registry.h"

using paper::PaperServer;

namespace {

using paper::testing::kWaitMs;
using paper::testing::openedOn;
using paper::testing::quietOptions;
using paper::testing::RawClient;
using paper::testing::Served;

// Taken from the folder of the test binary, not from the working directory, so the tests find the
// executable wherever they are started from. The binary's folder and bin have to stay side by side
// in the build tree.
QString paperWorkstationPath() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/paper-workstation");
}

// The executable's arguments with an account file in a folder of the test's.
QStringList withAccount(const QTemporaryDir& folder, QStringList arguments) {
    // The list comes in by value, so the caller's arguments are not changed. QTemporaryDir deletes
    // the folder when it is destroyed, so a test that looks at the account afterwards has to do so
    // while its folder is still in scope.
    return arguments << "--account" << folder.filePath("account.sqlite");
}

} // namespace

class PaperServerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void listensOnLoopbackOnly() {
        Served s;
        QVERIFY(s.server.listen());
        QVERIFY(s.server.port() != 0);
        QTcpServer probe; // the port is taken on 127.0.0.1 ...
        QVERIFY(!probe.listen(QHostAddress::LocalHost, s.server.port()));
        // ... and a second paper workstation on it says so.
        PaperServer::Options same = quietOptions();
        // The port is read from the running server after listen, so the second server is sure to
        // collide with it, whatever port the first one got.
        same.port = s.server.port();
        PaperServer second(same);
        QVERIFY(!second.listen());
        QVERIFY(second.portInUse());
    }

    // The opening line is written by hand here, where other tests use the client's helpers, so the
    // wire format itself is pinned down. It ends in CR LF, which has to be taken as well as a bare
    // LF. Whole objects are compared, so an extra or missing field in either answer fails the
    // test.
    void openingExchange() {
        Served s;
        QVERIFY(s.server.listen());
        RawClient c;
        QVERIFY(c.connectTo(s.server.port()));
        c.send(R"({"call":"openConnection","host":"","port":7496,"protocol":1})", "\r\n");
        QTRY_COMPARE(c.events.size(), 2);
        QCOMPARE(c.events[0],
                 (QJsonObject{
                     {"event", "connected"}, {"protocol", 1}, {"server", "paper-workstation"}}));
        QCOMPARE(c.events[1], (QJsonObject{{"event", "onNextValidId"}, {"orderId", 1}}));
        QVERIFY(s.blotterHas("client 1 openConnection from 127.0.0.1:"));
        QCOMPARE(s.server.connectionCount(), 1);
    }

    // Besides 0 and -1, the rows hold values of the wrong kind: the text "2" must not be read as
    // the number 2, nor 1.5 rounded to a protocol that is spoken.
    void aProtocolNotSpokenGetsError100AndIsClosed_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("0") << QByteArray(
            R"({"call":"openConnection","host":"","port":7496,"protocol":0})");
        QTest::newRow("-1") << QByteArray(
            R"({"call":"openConnection","host":"","port":7496,"protocol":-1})");
        QTest::newRow("a text") << QByteArray(
            R"({"call":"openConnection","host":"","port":7496,"protocol":"2"})");
        QTest::newRow("a fraction")
            << QByteArray(R"({"call":"openConnection","host":"","port":7496,"protocol":1.5})");
    }
    void aProtocolNotSpokenGetsError100AndIsClosed() {
        QFETCH(QByteArray, line);
        Served s;
        QVERIFY(s.server.listen());
        RawClient c;
        QVERIFY(c.connectTo(s.server.port()));
        c.send(line);
        // One event in total means that no "connected" came before the refusal. The error's id is
        // -1 because it concerns no ticker and no order, and the market must never be left with a
        // client for a connection that did not open.
        QTRY_COMPARE(c.events.size(), 1);
        QTRY_VERIFY(c.closed());
        QCOMPARE(c.events[0].value("event").toString(), QStringLiteral("error"));
        QCOMPARE(c.events[0].value("code").toInt(), 100);
        QCOMPARE(c.events[0].value("id").toInt(), -1);
        QTRY_COMPARE(s.server.connectionCount(), 0);
        QCOMPARE(s.server.market().counts().clients, 0);
    }

    // Both refusals leave the connection usable. The events add up to four: error 101 for the
    // early subscription, then "connected" and onNextValidId for the first opening, then error 102
    // for the second. That is why the indexes checked are 0, 1 and 3.
    void callsBeforeOpeningAndASecondOpeningAreRefused() {
        Served s;
        QVERIFY(s.server.listen());
        RawClient c;
        QVERIFY(c.connectTo(s.server.port()));
        c.subscribe(2);
        QTRY_COMPARE(c.events.size(), 1);
        QCOMPARE(c.events[0].value("code").toInt(), 101);
        QCOMPARE(s.server.market().counts().subscriptions, 0);
        c.open();
        c.open();
        QTRY_COMPARE(c.events.size(), 4);
        QCOMPARE(c.events[1].value("event").toString(), QStringLiteral("connected"));
        QCOMPARE(c.events[3].value("code").toInt(), 102);
        QVERIFY(!c.closed());
    }

    // The position in the two lists is the tick type: 0 bid size, 1 bid, 2 ask, 3 ask size, 4
    // last, 5 last size. The quote is read after the snapshot arrived but before the step, so both
    // describe the same moment.
    void subscribeSendsASnapshotOfSixTickTypes() {
        Served s;
        QVERIFY(s.server.listen());
        RawClient c;
        QVERIFY(openedOn(c, s.server.port()));
        c.subscribe(2);
        QTRY_COMPARE(c.ticksFor(2).size(), 6);
        const auto q = s.server.market().quote("ES", "FUT").value();
        const QList<QJsonObject> ticks = c.ticksFor(2);
        const QStringList names{"onSizeTick", "onPriceTick", "onPriceTick",
                                "onSizeTick", "onPriceTick", "onSizeTick"};
        const QList<double> values{double(q.bidSize), q.bid(),  q.ask(),
                                   double(q.askSize), q.last(), double(q.lastSize)};
        for (int type = 0; type < 6; ++type) {
            QCOMPARE(ticks[type].value("event").toString(), names[type]);
            QCOMPARE(ticks[type].value("tickType").toInt(), type);
            const QString field = names[type] == "onSizeTick" ? "size" : "price";
            QCOMPARE(ticks[type].value(field).toDouble(), values[type]);
        }
        // Then every change while subscribed.
        s.server.step({{"ES", "FUT", 1}});
        // One step up adds three ticks to the six of the snapshot. Index 7 is the second of the
        // three, the ask, now 0.25 higher than in the quote read before the step.
        QTRY_COMPARE(c.ticksFor(2).size(), 9);
        QCOMPARE(c.ticksFor(2)[7].value("price").toDouble(), double(q.ask() + 0.25f));
    }

    void aMarketBuyIsSubmittedThenFilledAtTheAsk() {
        // The quote can be read after the fill because this test never steps the market, so the
        // ask is still the one the order met. The two statuses carry the whole quantity over:
        // filled 0 and remaining 1, then filled 1 and remaining 0.
        Served s;
        QVERIFY(s.server.listen());
        RawClient c;
        QVERIFY(openedOn(c, s.server.port()));
        // An empty text is a valid group value and gets no error. The blotter shows it in quotes,
        // so an empty group can still be seen in the line.
        c.call({{"call", "orderGroup"}, {"value", ""}});
        c.order(3030, "BUY", "MKT");
        QTRY_COMPARE(c.statuses(3030).size(), 2);
        const auto q = s.server.market().quote("ES", "FUT").value();
        const QList<QJsonObject> st = c.named("onOrderStatus");
        QCOMPARE(st[0], (QJsonObject{{"event", "onOrderStatus"},
                                     {"orderId", 3030},
                                     {"status", "Submitted"},
                                     {"filled", 0},
                                     {"remaining", 1},
                                     {"avgFillPrice", 0}}));
        QCOMPARE(st[1], (QJsonObject{{"event", "onOrderStatus"},
                                     {"orderId", 3030},
                                     {"status", "Filled"},
                                     {"filled", 1},
                                     {"remaining", 0},
                                     {"avgFillPrice", double(q.ask())}}));
        QVERIFY(s.blotterHas("client 1 orderGroup \"\""));
        QVERIFY(s.blotterHas("client 1 order 3030 submitted: BUY 1 ES FUT 200209 GLOBEX MKT"));
        QVERIFY(s.blotterHas("client 1 order 3030 filled: BUY 1 ES FUT at"));
    }

    // Each refusal on the wire: the error (with the ticker or order id), then
    // "Rejected" for an order.
    void refusals_data() {
        QTest::addColumn<QList<QJsonObject>>("calls");
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("rejected");
        // Builds a complete submitOrder call, with the fields no row varies held fixed, so that
        // each row shows what is wrong with it. An order whose symbol or exchange is missing is
        // refused with 200; one whose id, quantity, action, type or price is refused gets 201.
        const auto order = [](int id, const QString& action, int quantity, const QString& symbol,
                              const QString& exchange, const QString& type, double price,
                              double aux) {
            return QJsonObject{{"call", "submitOrder"}, {"orderId", id},    {"action", action},
                               {"quantity", quantity},  {"symbol", symbol}, {"secType", "FUT"},
                               {"expiry", "200209"},    {"strike", 0},      {"right", ""},
                               {"exchange", exchange},  {"currency", ""},   {"orderType", type},
                               {"price", price},        {"auxPrice", aux}};
        };
        const QJsonObject good = order(5, "BUY", 1, "ES", "GLOBEX", "MKT", 0, 0);
        using Calls = QList<QJsonObject>;
        QTest::newRow("order without symbol")
            << Calls{order(5, "BUY", 1, "", "GLOBEX", "MKT", 0, 0)} << 5 << 200 << true;
        QTest::newRow("order without exchange")
            << Calls{order(5, "BUY", 1, "ES", "", "MKT", 0, 0)} << 5 << 200 << true;
        // The same order goes out twice. The first is accepted, so the single error the test waits
        // for belongs to the second, and "Rejected" becomes the last status of id 5 behind those
        // of the accepted order.
        QTest::newRow("order id used") << Calls{good, good} << 5 << 201 << true;
        QTest::newRow("quantity 0")
            << Calls{order(6, "BUY", 0, "ES", "GLOBEX", "MKT", 0, 0)} << 6 << 201 << true;
        QTest::newRow("action SHORT")
            << Calls{order(6, "SHORT", 1, "ES", "GLOBEX", "MKT", 0, 0)} << 6 << 201 << true;
        QTest::newRow("order type TRAIL")
            << Calls{order(6, "SELL", 1, "ES", "GLOBEX", "TRAIL", 0, 0)} << 6 << 201 << true;
        QTest::newRow("limit without price")
            << Calls{order(6, "SELL", 1, "ES", "GLOBEX", "LMT", 0, 0)} << 6 << 201 << true;
        // The 4990 is there on purpose: a stop takes its level from auxPrice, and a filled-in
        // price must not stand in for it.
        QTest::newRow("stop without auxPrice")
            << Calls{order(6, "SELL", 1, "ES", "GLOBEX", "STP", 4990, 0)} << 6 << 201 << true;
        QTest::newRow("subscription without exchange")
            << Calls{QJsonObject{{"call", "subscribeQuotes"},
                                 {"tickerId", 8},
                                 {"symbol", "ES"},
                                 {"secType", "FUT"},
                                 {"expiry", ""},
                                 {"strike", 0},
                                 {"right", ""},
                                 {"exchange", ""},
                                 {"currency", ""}}}
            << 8 << 200 << false;
        QTest::newRow("unsubscribe unknown")
            << Calls{QJsonObject{{"call", "unsubscribeQuotes"}, {"tickerId", 9}}} << 9 << 300
            << false;
    }
    void refusals() {
        // Ticker 1 is subscribed first and its snapshot awaited, so ticks that arrive later can
        // only come from a step. The subscription also gives the check for missing ticks something
        // to wait on.
        QFETCH(QList<QJsonObject>, calls);
        QFETCH(int, id);
        QFETCH(int, code);
        QFETCH(bool, rejected);
        Served s;
        QVERIFY(s.server.listen());
        RawClient c;
        QVERIFY(openedOn(c, s.server.port()));
        c.subscribe(1); // ES is live and moves
        QTRY_COMPARE(c.ticksFor(1).size(), 6);
        for (const QJsonObject& call : calls)
            c.call(call);
        QTRY_COMPARE(c.named("error").size(), 1);
        const QJsonObject error = c.named("error")[0];
        QCOMPARE(error.value("id").toInt(), id);
        QCOMPARE(error.value("code").toInt(), code);
        QVERIFY(!error.value("message").toString().isEmpty());
        if (rejected) {
            QTRY_COMPARE(c.statuses(id).last(), QStringLiteral("Rejected"));
            // The error is found by comparing whole objects, which is unambiguous because exactly
            // one error has arrived. The next event must be the order's "Rejected" status, so a
            // client can rely on the reason coming directly before the status.
            const qsizetype at = c.events.indexOf(error);
            QCOMPARE(c.events[at + 1].value("status").toString(), QStringLiteral("Rejected"));
        } else {
            // The step's ticks for ticker 1 come in the same write as any for id would.
            s.server.step({{"ES", "FUT", 1}});
            QTRY_COMPARE(c.ticksFor(1).size(), 9);
            QVERIFY(c.ticksFor(id).isEmpty());
        }
        QVERIFY(!c.closed());
    }

    // A bad line gets error 301 and is otherwise ignored; the connection stays usable.
    void badLines_data() {
        // The rows go from bytes that are no JSON object, through objects without a known call, to
        // known calls with a missing or wrongly typed field. Values are not converted: the text
        // "7", the fraction 7.5 and true are all refused where an integer is due.
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("not JSON") << QByteArray("hello");
        QTest::newRow("cut short") << QByteArray(R"({"call":"subscribeQuotes",)");
        QTest::newRow("an array") << QByteArray("[1,2]");
        QTest::newRow("a number") << QByteArray("42");
        QTest::newRow("empty line") << QByteArray("");
        QTest::newRow("not UTF-8") << QByteArray("{\"call\":\"\xff\xfe\"}");
        QTest::newRow("no call field") << QByteArray(R"({"tickerId":1})");
        QTest::newRow("unknown call") << QByteArray(R"({"call":"placeBet","tickerId":1})");
        QTest::newRow("missing field") << QByteArray(R"({"call":"unsubscribeQuotes"})");
        QTest::newRow("text for an integer")
            << QByteArray(R"({"call":"unsubscribeQuotes","tickerId":"7"})");
        QTest::newRow("fraction for an integer")
            << QByteArray(R"({"call":"unsubscribeQuotes","tickerId":7.5})");
        QTest::newRow("boolean for an integer")
            << QByteArray(R"({"call":"unsubscribeQuotes","tickerId":true})");
        // A group may be a number or a text, as other calls in these tests send it, but not a
        // boolean.
        QTest::newRow("boolean group") << QByteArray(R"({"call":"orderGroup","value":true})");
        // The order is complete except that its price is the text "5000", so the type of that one
        // field has to be enough to refuse the line. The count of working orders at the end of the
        // test shows that nothing was placed.
        QTest::newRow("text for a price")
            << QByteArray(R"({"call":"submitOrder","orderId":1,"action":"BUY","quantity":1,)"
                          R"("symbol":"ES","secType":"FUT","expiry":"","strike":0,"right":"",)"
                          R"("exchange":"GLOBEX","currency":"","orderType":"LMT","price":"5000",)"
                          R"("auxPrice":0})");
    }
    void badLines() {
        QFETCH(QByteArray, line);
        Served s;
        QVERIFY(s.server.listen());
        RawClient c;
        QVERIFY(openedOn(c, s.server.port()));
        // The opening's events are thrown away so that counting starts at the bad line. After it,
        // one error and the six ticks of a good subscription make seven events, with the error
        // first: the bad line was answered once, and the line behind it was read from its proper
        // start.
        c.events.clear();
        c.send(line);
        c.subscribe(2);
        QTRY_COMPARE(c.ticksFor(2).size(), 6);
        QCOMPARE(c.events.size(), 7);
        QCOMPARE(c.events[0].value("event").toString(), QStringLiteral("error"));
        QCOMPARE(c.events[0].value("code").toInt(), 301);
        QCOMPARE(c.events[0].value("id").toInt(), -1);
        QVERIFY(!c.events[0].value("message").toString().isEmpty());
        QCOMPARE(c.badLines, 0);
        QCOMPARE(s.server.market().counts().workingOrders, 0);
    }

    // The limit has to hold whether or not the newline ever comes. If it were checked only on
    // finished lines, a client that never ends its line could make the server buffer without
    // bound.
    void aLineOverTheLimitGetsAnErrorAndIsClosed_data() {
        QTest::addColumn<bool>("ended");
        QTest::newRow("ended") << true;
        QTest::newRow("still coming") << false;
    }
    void aLineOverTheLimitGetsAnErrorAndIsClosed() {
        QFETCH(bool, ended);
        Served s;
        QVERIFY(s.server.listen());
        RawClient c;
        RawClient other;
        QVERIFY(openedOn(c, s.server.port()));
        QVERIFY(openedOn(other, s.server.port()));
        other.subscribe(2);
        c.subscribe(2);
        QTRY_COMPARE(c.ticksFor(2).size(), 6);
        // Ten bytes over the limit in padding alone, plus the 36 bytes put in front. The JSON is
        // left unclosed, yet the error expected is 302 for the length and not 301 for a bad line,
        // so the length is judged first.
        QByteArray huge(workstation::protocol::kMaxLineBytes + 10, ' ');
        huge.prepend("{\"call\":\"postConnectRequest\",\"pad\":\"");
        c.send(huge, ended ? "\n" : "");
        QTRY_COMPARE(c.named("error").size(), 1);
        QCOMPARE(c.named("error")[0].value("code").toInt(), 302);
        QTRY_VERIFY(c.closed());
        QTRY_COMPARE(s.server.connectionCount(), 1);
        QVERIFY(s.blotterHas("line over 65536 bytes"));
        // The other client goes on as before.
        const qsizetype before = other.ticksFor(2).size();
        // A step down brings two ticks here, where a step up brings three. The single subscription
        // left is the other client's: closing the long-winded one ended its own.
        s.server.step({{"ES", "FUT", -1}});
        QTRY_COMPARE(other.ticksFor(2).size(), before + 2);
        QCOMPARE(s.server.market().counts().subscriptions, 1);
    }

    // The three bad calls fail at different depths: no JSON, a text where an integer is due, and a
    // well-formed order for -3. Later both clients have used order id 1, and b's order still
    // fills, because ids are not shared between clients.
    void aSecondClientIsUntouchedByTheFirstOnesBadInputAndLeaving() {
        Served s;
        QVERIFY(s.server.listen());
        RawClient a;
        RawClient b;
        QVERIFY(openedOn(a, s.server.port()));
        QVERIFY(openedOn(b, s.server.port()));
        a.subscribe(2);
        b.subscribe(2);
        QTRY_COMPARE(b.ticksFor(2).size(), 6);
        QTRY_COMPARE(a.ticksFor(2).size(), 6);
        const qsizetype bEvents = b.events.size();
        a.send("{{{ not json");
        a.send(R"({"call":"unsubscribeQuotes","tickerId":"x"})");
        a.order(1, "BUY", "MKT", 0, 0, -3);
        QTRY_COMPARE(a.named("error").size(), 3);
        QCOMPARE(b.events.size(), bEvents); // nothing of it reached b
        a.socket.abort();
        QTRY_COMPARE(s.server.connectionCount(), 1);
        s.server.step({{"ES", "FUT", 1}});
        QTRY_COMPARE(b.ticksFor(2).size(), 9);
        b.order(1, "BUY", "MKT");
        QTRY_COMPARE(b.statuses(1), (QStringList{"Submitted", "Filled"}));
    }

    // A client goes away while events are on their way to it: its
    // subscriptions end, its working orders still fill, the others are served.
    void aClientGoneMidStream() {
        // The 500 subscriptions are all to one instrument, so a single step produces hundreds of
        // events for this client. Waiting for the snapshot of the last id, 499, makes sure the
        // server has worked through all of them before the orders go in.
        Served s;
        QVERIFY(s.server.listen());
        RawClient a;
        RawClient b;
        QVERIFY(openedOn(a, s.server.port()));
        QVERIFY(openedOn(b, s.server.port()));
        for (int id = 0; id < 500; ++id)
            a.subscribe(id);
        b.subscribe(2);
        QTRY_COMPARE(a.ticksFor(499).size(), 6);
        const auto q = s.server.market().quote("ES", "FUT").value();
        // Set before the two orders so that both fall into group 1. Once the limit order fills,
        // the stop has to be cancelled, even though the client that paired them is gone by then.
        a.call({{"call", "orderGroup"}, {"value", 1}});
        a.order(40, "SELL", "LMT", double(q.ask()));
        a.order(50, "SELL", "STP", 0, double(q.bid() - 2.0f));
        QTRY_COMPARE(a.statuses(50), QStringList{"Submitted"});
        // The session is looked up while client 1 is still connected. Its orders belong to the
        // session and outlive the connection, so the later checks ask by session and not by
        // client.
        const paper::SessionId aSession = s.server.market().sessionOf(1);
        s.server.step({{"ES", "FUT", -1}}); // a stream on its way to a, and a leaves
        a.socket.abort();
        QTRY_COMPARE(s.server.connectionCount(), 1);
        QVERIFY(s.blotterHas("client 1 disconnected: 500 subscription(s) ended, 2 working "
                             "order(s) keep working"));
        QCOMPARE(s.server.market().counts().subscriptions, 1);
        QVERIFY(s.server.market().isWorking(aSession, 40));

        // Up to the limit: a's order fills on the blotter; b sees the ticks.
        s.server.step({{"ES", "FUT", 1}});
        // The limit is the starting ask, one tick above the starting bid. The step down left the
        // bid two ticks below it, so the first step up brings the bid back to its start and the
        // order must still be working; the second reaches the limit and fills it.
        QVERIFY(s.server.market().isWorking(aSession, 40));
        s.server.step({{"ES", "FUT", 1}}); // the bid reaches a's limit
        QTRY_VERIFY(s.blotterHas("client 1 order 40 filled: SELL 1 ES FUT at"));
        QVERIFY(s.blotterHas("client 1 order 50 cancelled"));
        QVERIFY(!s.server.market().isWorking(aSession, 50));
        const auto now = s.server.market().quote("ES", "FUT").value();
        // A whole snapshot ends with a size tick, so a price tick in last place shows that ticks
        // of a step have reached b.
        QTRY_COMPARE(b.ticksFor(2).last().value("event").toString(), QStringLiteral("onPriceTick"));
        b.order(7, "BUY", "MKT");
        QTRY_COMPARE(b.statuses(7).size(), 2);
        QCOMPARE(b.named("onOrderStatus").last().value("avgFillPrice").toDouble(),
                 double(now.ask()));
    }

    // The limit is on open connections: the one that opens past it is told
    // and closed; connections still waiting to open do not count.
    void theOpeningPastTheLimitGetsAnErrorAndIsClosed() {
        Served s;
        QVERIFY(s.server.listen());
        // The clients are held by pointer because a Qt socket can be neither copied nor moved,
        // which a vector needs when it grows. They are declared after the server, so they are
        // destroyed before it.
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < 64; ++i) {
            clients.push_back(std::make_unique<RawClient>());
            QVERIFY(openedOn(*clients.back(), s.server.port()));
        }
        QCOMPARE(s.server.connectionCount(), 64);
        RawClient waiting;
        QVERIFY(waiting.connectTo(s.server.port()));
        // The 65th connection is accepted and counted while it waits; it is refused with error 400
        // only once it sends its opening. Refusing it earlier would let connections that never
        // open take places from real clients.
        QTRY_COMPARE(s.server.waitingCount(), 1);
        QCOMPARE(s.server.connectionCount(), 65);
        waiting.open();
        QTRY_COMPARE(waiting.events.size(), 1);
        QTRY_VERIFY(waiting.closed());
        QCOMPARE(waiting.events[0].value("code").toInt(), 400);
        QVERIFY(s.blotterHas("refused a connection from 127.0.0.1:"));
        QTRY_COMPARE(s.server.connectionCount(), 64);
        // One leaves; the next one gets in.
        clients.back()->socket.abort();
        QTRY_COMPARE(s.server.connectionCount(), 63);
        RawClient late;
        QVERIFY(openedOn(late, s.server.port()));
    }

    void aClientThatStopsReadingIsDroppedAlone() {
        PaperServer::Options options = quietOptions();
        // A small bound of 262144 bytes, the number the blotter line is searched for below, so
        // that it is passed after a reasonable number of steps.
        options.maxPendingBytes = 256 * 1024;
        Served s(options);
        QVERIFY(s.server.listen());
        RawClient sleeper(false);
        // Qt stops taking bytes from the system once this buffer is full and nobody empties it.
        // The system's own buffers then fill up in turn, and from there on the events pile up in
        // the server, which is what the test needs.
        sleeper.socket.setReadBufferSize(1024);
        RawClient b;
        QVERIFY(sleeper.connectTo(s.server.port()));
        QVERIFY(openedOn(b, s.server.port()));
        sleeper.open();
        for (int id = 0; id < 100; ++id)
            sleeper.subscribe(id);
        b.subscribe(2);
        // Asks the server and not the client, since the sleeper's received events are no measure
        // here. The 101 are the sleeper's 100 and b's one.
        QTRY_COMPARE(s.server.market().counts().subscriptions, 101);
        bool dropped = false;
        // The cap turns a server that never drops the client into a failed test instead of an
        // endless loop. Events have to be processed after each step, or neither the server's
        // writes nor b's reads would move on and b could fall behind as well.
        for (int i = 0; i < 20000 && !dropped; ++i) {
            s.server.step();
            QCoreApplication::processEvents();
            dropped =
                s.blotterHas(QStringLiteral("(127.0.0.1:%1): more than 262144 bytes of events "
                                            "waiting unread")
                                 .arg(sleeper.socket.localPort()));
        }
        QVERIFY(dropped);
        QCOMPARE(s.server.connectionCount(), 1);
        QCOMPARE(s.server.market().counts().subscriptions, 1);
        // b is served as before: everything queued for it arrives, then its fill.
        b.order(9, "BUY", "MKT");
        QTRY_COMPARE(b.statuses(9), (QStringList{"Submitted", "Filled"}));
        const auto now = s.server.market().quote("ES", "FUT").value();
        QCOMPARE(b.named("onOrderStatus").last().value("avgFillPrice").toDouble(),
                 double(now.ask()));
        QCOMPARE(b.badLines, 0);
    }

    // A flood is handled a bounded share at a time: a quiet client's call,
    // sent after the flood, is handled before the flood is through.
    void aFloodWaitsItsTurn() {
        // Both clients are flushed by hand, flooder first, so that the 3000 lines are on their way
        // before the quiet client's order is. The flood already ends each line itself, so it is
        // sent with no ending added.
        Served s;
        QVERIFY(s.server.listen());
        RawClient flooder;
        RawClient quiet;
        QVERIFY(openedOn(flooder, s.server.port()));
        QVERIFY(openedOn(quiet, s.server.port()));
        QByteArray flood;
        for (int i = 0; i < 3000; ++i)
            flood += "{\"call\":\"postConnectRequest\"}\n";
        flooder.send(flood, "");
        QVERIFY(flooder.socket.flush());
        quiet.order(1, "BUY", "MKT");
        QVERIFY(quiet.socket.flush());
        QTRY_COMPARE(quiet.statuses(1), (QStringList{"Submitted", "Filled"}));
        QTRY_COMPARE(s.blotter.filter("client 1 postConnectRequest").size(), 3000);
        const auto submitted =
            std::find_if(s.blotter.begin(), s.blotter.end(), [](const QString& l) {
                return l.startsWith("client 2 order 1 submitted");
            });
        // A blotter line's position tells when its call was handled. The order must stand before
        // the last flood line, which shows that the server turned to the other client partway; -1
        // stands for an order that was never logged and fails the check. All 3000 flood lines must
        // be there too, so waiting a turn loses nothing.
        const qsizetype order = submitted == s.blotter.end() ? -1 : submitted - s.blotter.begin();
        const qsizetype lastFlood = s.blotter.lastIndexOf("client 1 postConnectRequest");
        QVERIFY2(order >= 0 && order < lastFlood, qPrintable(QString::number(order)));
    }

    // ---- the executable ----

    void theExecutableServesAndStopsOnSigterm() {
        QVERIFY2(QFileInfo::exists(paperWorkstationPath()),
                 "the build makes paper-workstation before these tests");
        QProcess process;
        const QTemporaryDir folder;
        // Port 0 lets the system pick a free port, so the test cannot collide with a running
        // workstation. The real port has to be read back from the output.
        process.start(paperWorkstationPath(),
                      withAccount(folder, {"--port", "0", "--tick-ms", "20", "--seed", "9",
                                           "--today", "2002-07-01", "--headless"}));
        QVERIFY(process.waitForStarted(kWaitMs));
        QByteArray out;
        const QByteArray listening = "paper-workstation listening on 127.0.0.1:";
        // The macro evaluates its expression again on each try, and each read takes away what has
        // arrived so far. Appending to one buffer is therefore needed, both to find a text split
        // over two reads and to keep earlier lines for later checks.
        QTRY_VERIFY((out += process.readAllStandardOutput()).contains(listening));
        QVERIFY(out.contains("account " + folder.filePath("account.sqlite").toUtf8() +
                             ": 0 session(s)"));
        const qsizetype at = out.indexOf(listening) + listening.size();
        const quint16 port = out.mid(at, out.indexOf('\n', at) - at).toUShort();
        QVERIFY(port != 0);
        RawClient c;
        QVERIFY(openedOn(c, port));
        QCOMPARE(c.events[0].value("server").toString(), QStringLiteral("paper-workstation"));
        c.subscribe(2);
        QTRY_VERIFY(c.ticksFor(2).size() > 6); // the market steps by itself
        QTRY_VERIFY((out += process.readAllStandardOutput()).contains("client 1 subscribeQuotes"));
        process.terminate(); // SIGTERM
        QVERIFY(process.waitForFinished(kWaitMs));
        // A process killed by the signal would not count as a normal exit. Together with code 0
        // and the closing line in the output, this shows that SIGTERM was handled and led to an
        // orderly stop.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        out += process.readAllStandardOutput();
        QVERIFY(out.contains("paper-workstation stopped"));
    }

    void theExecutableSaysWhenThePortIsTaken() {
        QVERIFY2(QFileInfo::exists(paperWorkstationPath()),
                 "the build makes paper-workstation before these tests");
        // The test holds the port itself for as long as the process runs, so the collision does
        // not depend on what else runs on the machine.
        QTcpServer taken;
        QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
        QProcess process;
        const QTemporaryDir folder;
        process.start(paperWorkstationPath(),
                      withAccount(folder, {"--port", QString::number(taken.serverPort())}));
        QVERIFY(process.waitForFinished(kWaitMs));
        QVERIFY(process.exitCode() != 0);
        QVERIFY(process.readAllStandardError().contains("already in use"));
    }

    // A file that is not an account is refused at start-up, plainly, and left
    // exactly as it was.
    void theExecutableRefusesAFileThatIsNotAnAccount() {
        QVERIFY2(QFileInfo::exists(paperWorkstationPath()),
                 "the build makes paper-workstation before these tests");
        const QTemporaryDir folder;
        QFile notes(folder.filePath("account.sqlite"));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        const QByteArray text = "my trading notes, not a database\n";
        notes.write(text);
        notes.close();
        QProcess process;
        process.start(paperWorkstationPath(), withAccount(folder, {"--port", "0"}));
        QVERIFY(process.waitForFinished(kWaitMs));
        QVERIFY(process.exitCode() != 0);
        const QByteArray error = process.readAllStandardError();
        QVERIFY2(error.startsWith("paper-workstation: ") && error.contains("account.sqlite"),
                 error.constData());
        // The content must match byte for byte, and the folder may hold no second file, so a
        // refused start must neither write to the file nor leave a journal or copy beside it.
        QVERIFY(notes.open(QIODevice::ReadOnly));
        QCOMPARE(notes.readAll(), text);
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{"account.sqlite"});
    }

    // --forget-before drops the history from before the date, says how
    // much, and starts on what is left; a date it cannot read is refused.
    void theExecutableDropsHistoryBeforeADate() {
        QVERIFY2(QFileInfo::exists(paperWorkstationPath()),
                 "the build makes paper-workstation before these tests");
        const QTemporaryDir folder;
        const QString session = QStringLiteral("run-0123456789abcdef");
        // Noon on the day before and the day after the cut of 2001-03-02, so each order lies
        // clearly on its side of it.
        const qint64 early = QDateTime(QDate(2001, 3, 1), QTime(12, 0)).toMSecsSinceEpoch();
        const qint64 later = QDateTime(QDate(2001, 3, 3), QTime(12, 0)).toMSecsSinceEpoch();
        {
            // The inner block closes this account before the executable opens the same file. It
            // leaves two filled orders to buy 1 each: id 1 from before the cut and id 2 from after
            // it.
            paper::Account old;
            QVERIFY(old.open(folder.filePath("account.sqlite")));
            QVERIFY(old.recordSession(session, "velquor", later));
            for (const auto& [id, at] : {std::pair{1, early}, std::pair{2, later}}) {
                paper::OrderRecord order;
                order.session = session;
                order.orderId = id;
                order.action = "BUY";
                order.quantity = 1;
                order.symbol = "ES";
                order.secType = "FUT";
                order.expiry = "200209";
                order.exchange = "GLOBEX";
                order.orderType = "MKT";
                order.ticksPerPoint = 4;
                order.submittedMs = at;
                QVERIFY(old.recordOrder(order));
                QVERIFY(old.recordFill(session, id, 20000, at));
            }
        }
        // The refused run comes first, on the same file. The second run still finds one order and
        // one fill to drop, so the failed attempt has taken nothing away.
        QProcess refused;
        refused.start(paperWorkstationPath(),
                      withAccount(folder, {"--forget-before", "March 2", "--headless"}));
        QVERIFY(refused.waitForFinished(kWaitMs));
        QCOMPARE(refused.exitCode(), 2);
        QVERIFY(refused.readAllStandardError().contains("--forget-before takes a date"));

        QProcess process;
        process.start(
            paperWorkstationPath(),
            withAccount(folder, {"--port", "0", "--headless", "--forget-before", "2001-03-02"}));
        QVERIFY(process.waitForStarted(kWaitMs));
        QByteArray out;
        QTRY_VERIFY((out += process.readAllStandardOutput()).contains("listening on"));
        QVERIFY2(out.contains("history from before 2001-03-02 dropped: 1 order(s), 1 fill(s)"),
                 out.constData());
        process.terminate();
        QVERIFY(process.waitForFinished(kWaitMs));
        paper::Account after;
        QVERIFY(after.open(folder.filePath("account.sqlite")));
        QCOMPARE(after.orders().size(), size_t(1));
        QCOMPARE(after.orders()[0].orderId, 2);
        QCOMPARE(after.fills().size(), size_t(1));
        QCOMPARE(after.positions().at(0).net, qint64(2)); // positions are not history
        // The order's own record is gone, so by that alone id 1 would look free. The session's
        // usedThrough of 2 covers every id up to 2 and is what remains of it. The net position of
        // 2 likewise still counts the dropped order's fill.
        QCOMPARE(after.isUsedId(session, 1), std::optional<bool>(false));
        QCOMPARE(after.session(session)->usedThrough, 2); // but id 1 stays used
    }

    // --fresh starts a new account and keeps the old one beside it.
    void theExecutableStartsAFreshAccountKeepingTheOld() {
        QVERIFY2(QFileInfo::exists(paperWorkstationPath()),
                 "the build makes paper-workstation before these tests");
        const QTemporaryDir folder;
        {
            paper::Account old;
            QVERIFY(old.open(folder.filePath("account.sqlite")));
            // One session marks the old account: the fresh one must report 0 sessions, and the
            // file kept aside must still hold 1.
            QVERIFY(old.recordSession("run-0123456789abcdef", "velquor", 1));
        }
        QProcess process;
        process.start(paperWorkstationPath(),
                      withAccount(folder, {"--port", "0", "--fresh", "--headless"}));
        QVERIFY(process.waitForStarted(kWaitMs));
        QByteArray out;
        QTRY_VERIFY((out += process.readAllStandardOutput()).contains("listening on"));
        QVERIFY2(out.contains("the old account is kept as " +
                              folder.filePath("account.sqlite.").toUtf8()),
                 out.constData());
        QVERIFY(out.contains(": 0 session(s) with 0 working order(s)"));
        process.terminate();
        QVERIFY(process.waitForFinished(kWaitMs));
        // The pattern wants a date, a T and six digits at the very end of the name, as in
        // account.sqlite.2002-07-01T093000. A file with anything after the stamp is not counted,
        // so exactly one kept account has to be there.
        const QStringList kept = QDir(folder.path())
                                     .entryList({"account.sqlite.*"}, QDir::Files)
                                     .filter(QRegularExpression(R"(\.\d{4}-\d\d-\d\dT\d{6}$)"));
        QCOMPARE(kept.size(), 1);
        paper::Account old;
        QVERIFY(old.open(folder.filePath(kept[0])));
        QCOMPARE(old.sessions().size(), size_t(1));
    }

    // Some rows are well formed but out of range: 70000 is above the highest port, 65535, and
    // 2002-13-01 has a thirteenth month. The last ones show that unknown options and loose
    // arguments are refused too, not skipped.
    void theExecutableRefusesBadOptions_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("port not a number") << QStringList{"--port", "abc"};
        QTest::newRow("port too big") << QStringList{"--port", "70000"};
        QTest::newRow("tick 0") << QStringList{"--tick-ms", "0"};
        QTest::newRow("negative seed") << QStringList{"--seed", "-1"};
        QTest::newRow("unknown option") << QStringList{"--host", "0.0.0.0"};
        QTest::newRow("stray argument") << QStringList{"7496"};
        QTest::newRow("not a date") << QStringList{"--today", "2002-13-01"};
        QTest::newRow("late limit negative") << QStringList{"--late-ms", "-1"};
    }
    void theExecutableRefusesBadOptions() {
        QFETCH(QStringList, arguments);
        QVERIFY2(QFileInfo::exists(paperWorkstationPath()),
                 "the build makes paper-workstation before these tests");
        QProcess process;
        process.start(paperWorkstationPath(), arguments);
        QVERIFY(process.waitForFinished(kWaitMs));
        // A refusal is an ordinary exit with a code other than 0, not a crash. The message goes to
        // standard error alone; standard output stays empty, so a script reading it never sees
        // half a start.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QVERIFY(process.exitCode() != 0);
        QVERIFY(process.readAllStandardError().startsWith("paper-workstation: "));
        QVERIFY(process.readAllStandardOutput().isEmpty());
    }

    // Asking for help is no error: the exit code is 0 and the text goes to standard output, the
    // opposite of a refused option.
    void theExecutableHelps() {
        QVERIFY2(QFileInfo::exists(paperWorkstationPath()),
                 "the build makes paper-workstation before these tests");
        QProcess process;
        process.start(paperWorkstationPath(), {"--help"});
        QVERIFY(process.waitForFinished(kWaitMs));
        QCOMPARE(process.exitCode(), 0);
        const QByteArray out = process.readAllStandardOutput();
        QVERIFY(out.contains("--port") && out.contains("--tick-ms") && out.contains("--seed"));
    }
};

// The include below has to stay in this file and after the class: with Q_OBJECT in a .cpp file,
// the code moc generates needs to see the full class definition.
REGISTER_TEST(PaperServerTest)
#include "tst_paper_server.moc"

/*
 * Runs a paper server inside the test process, sends it raw JSON calls over a local port and
 * checks both the reports that come back and the state of the server's market. Each test function
 * starts its own server with a pinned date, opens a client session, sends calls whose contract
 * fields are overlaid by one helper, and waits for the order's status before looking at anything
 * else. The table-driven tests share one convention: an empty reason means the call must be taken,
 * and other text must appear inside the error message. Accepted rows are also checked, so a server
 * that refused everything would fail.
 */
#include "paper/testing/client/raw_client.h"

#include <QTest>

#include "testsupport/test_registry.h"

using paper::PaperServer;
using namespace paper::testing;

namespace {

// 15 January 2026: March 2026 to March 2027 are listed; December 2025
// stopped trading on its third Friday, the 19th.
PaperServer::Options onTheFifteenthOfJanuary2026() {
    PaperServer::Options options = quietOptions();
    options.checkContracts = true;
    // The date is fixed because which months are listed depends on it. From this day the quarterly
    // months run 202603, 202606, 202609, 202612, 202703, so the rows below would change meaning if
    // the real clock were used.
    options.today = [] { return QDate(2026, 1, 15); };
    return options;
}

// Takes the call by value and returns the changed copy, so the caller's object stays as it was.
// QJsonObject::insert replaces a key that is already there, so these four values win over whatever
// the call carried before.
QJsonObject contract(QJsonObject call, const QString& symbol, const QString& secType,
                     const QString& expiry, const QString& exchange) {
    call.insert("symbol", symbol);
    call.insert("secType", secType);
    call.insert("expiry", expiry);
    call.insert("exchange", exchange);
    return call;
}

} // namespace

// The server checks what a client names against the contract catalog: a
// contract not listed gets error 200 with the catalog's reason and neither
// ticks nor fills; a limit or stop off the instrument's tick is refused, as
// is an order past the catalog's limits.
class PaperContractsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs this with the slot of the same name without _data and runs that slot once per
    // row. The column names must match the QFETCH names there, and a reason may be just a
    // fragment, since it is looked for inside the message.
    void contractsNotListedGetError200AndNothingElse_data() {
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("secType");
        QTest::addColumn<QString>("expiry");
        QTest::addColumn<QString>("exchange");
        QTest::addColumn<QString>("reason"); // empty: listed
        QTest::newRow("ES in its first listed month") << "ES"
                                                      << "FUT"
                                                      << "202603"
                                                      << "GLOBEX" << QString();
        // The last month taken: 202703 is fifth in the quarterly run that starts at 202603. The
        // row for 202706 is the next quarter and must be refused.
        QTest::newRow("NQ in its fifth") << "NQ"
                                         << "FUT"
                                         << "202703"
                                         << "GLOBEX" << QString();
        QTest::newRow("a stock") << "MSFT"
                                 << "STK"
                                 << ""
                                 << "INSTINET" << QString();
        QTest::newRow("a stock with a dot") << "BRK.B"
                                            << "STK"
                                            << ""
                                            << "INSTINET" << QString();
        QTest::newRow("a stock on an exchange not listed")
            << "AAPL"
            << "STK"
            << ""
            << "NOWHERE"
            << QStringLiteral("AAPL is not listed on NOWHERE (stocks trade on INSTINET)");
        QTest::newRow("ES expired in 2002") << "ES"
                                            << "FUT"
                                            << "200209"
                                            << "GLOBEX" << QStringLiteral("ES 200209 has expired");
        // December 2025 is the nearest expired quarter, less than a month before the pinned date,
        // so it tests the edge that the 2002 row is far away from.
        QTest::newRow("ES expired last month") << "ES"
                                               << "FUT"
                                               << "202512"
                                               << "GLOBEX" << QStringLiteral("has expired");
        QTest::newRow("ES not yet listed") << "ES"
                                           << "FUT"
                                           << "202706"
                                           << "GLOBEX" << QStringLiteral("202706");
        // April lies inside the listed span from 202603 to 202703, so only its not being a
        // quarterly month can refuse it.
        QTest::newRow("ES in a month not quarterly") << "ES"
                                                     << "FUT"
                                                     << "202604"
                                                     << "GLOBEX" << QStringLiteral("202604");
        QTest::newRow("an unknown future") << "ZZ"
                                           << "FUT"
                                           << "202603"
                                           << "GLOBEX" << QStringLiteral("ZZ");
        QTest::newRow("a stock symbol too long") << "SEVENSYM"
                                                 << "STK"
                                                 << ""
                                                 << "INSTINET" << QStringLiteral("SEVENSYM");
    }
    void contractsNotListedGetError200AndNothingElse() {
        QFETCH(QString, symbol);
        QFETCH(QString, secType);
        QFETCH(QString, expiry);
        QFETCH(QString, exchange);
        QFETCH(QString, reason);
        // A new server for every row, so the instrument count below starts from nothing. It is
        // declared before the client and is therefore destroyed after it.
        Served s(onTheFifteenthOfJanuary2026());
        QVERIFY(s.server.listen());
        RawClient c;
        QVERIFY(openedOn(c, s.server.port()));
        // The same contract goes out twice, first for quotes as ticker 4 and then in an order as
        // 9. The different ids let the checks below tell which call an error answers.
        c.call(contract({{"call", "subscribeQuotes"},
                         {"tickerId", 4},
                         {"strike", 0},
                         {"right", ""},
                         {"currency", ""}},
                        symbol, secType, expiry, exchange));
        c.call(contract(RawClient::orderCall(9, "BUY", "MKT"), symbol, secType, expiry, exchange));
        // Either outcome gives order 9 a status, so this wait serves listed and refused rows
        // alike. The order was sent last, and the checks on ticks and errors that follow do not
        // wait again.
        QTRY_VERIFY(!c.statuses(9).isEmpty());
        if (reason.isEmpty()) {
            // This one does wait, because the first status may be seen before the fill. The
            // parentheses keep the preprocessor from splitting the macro's arguments at the comma
            // inside the braces.
            QTRY_COMPARE(c.statuses(9), (QStringList{"Submitted", "Filled"}));
            QCOMPARE(c.ticksFor(4).size(), 6);
            QVERIFY(c.named("error").isEmpty());
            return;
        }
        QCOMPARE(c.statuses(9), QStringList{"Rejected"});
        const QList<QJsonObject> errors = c.named("error");
        // One error per refused call, both already there when the rejection is seen. A server that
        // reported the order's error after its status could fail here.
        QCOMPARE(errors.size(), 2);
        for (const QJsonObject& error : errors) {
            QCOMPARE(error.value("code").toInt(), 200);
            QVERIFY2(error.value("message").toString().contains(reason),
                     qPrintable(error.value("message").toString()));
        }
        // The errors come in the order of the calls: the subscription's, then the order's.
        QCOMPARE(errors[0].value("id").toInt(), 4);
        QCOMPARE(errors[1].value("id").toInt(), 9);
        QVERIFY(c.ticksFor(4).isEmpty());
        // The refused contract must leave no trace in the market either: neither the subscription
        // nor the order may have created an instrument for it.
        QCOMPARE(s.server.market().counts().instruments, 0);
    }

    void limitsAndStopsOffTheTickAreRefused_data() {
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("type");
        QTest::addColumn<double>("level");
        QTest::addColumn<QString>("reason"); // empty: accepted
        // 4000.75 is 16003 ticks of 0.25, a whole number. In the next row 4003.38 is 16013.52
        // ticks, and the stop at 6000.1 is 24000.4, so both are refused.
        QTest::newRow("ES limit on a quarter") << "ES"
                                               << "LMT" << 4000.75 << QString();
        QTest::newRow("ES limit between quarters")
            << "ES"
            << "LMT" << 4003.38
            << QStringLiteral("limit 4003.38 is not a whole number of 0.25 ticks");
        QTest::newRow("ES stop between quarters")
            << "ES"
            << "STP" << 6000.1 << QStringLiteral("stop 6000.1 is not a whole number of 0.25 ticks");
        QTest::newRow("YM limit on a whole point") << "YM"
                                                   << "LMT" << 100.0 << QString();
        // 100.5 would be a whole 402 ticks of 0.25. It is refused because YM moves in ticks of 1,
        // which shows that the tick belongs to the instrument.
        QTest::newRow("YM limit on a half point")
            << "YM"
            << "LMT" << 100.5 << QStringLiteral("is not a whole number of 1 ticks");
    }
    void limitsAndStopsOffTheTickAreRefused() {
        QFETCH(QString, symbol);
        QFETCH(QString, type);
        QFETCH(double, level);
        QFETCH(QString, reason);
        Served s(onTheFifteenthOfJanuary2026());
        QVERIFY(s.server.listen());
        RawClient c;
        QVERIFY(openedOn(c, s.server.port()));
        // A buy limit far below and a buy stop far above the market: they rest.
        QJsonObject order = RawClient::orderCall(3, "BUY", type, type == "LMT" ? level : 0,
                                                 type == "STP" ? level : 0);
        // 202606 is listed on the pinned date, so the contract passes and only the level can cause
        // a refusal.
        c.call(contract(order, symbol, "FUT", "202606", "GLOBEX"));
        QTRY_VERIFY(!c.statuses(3).isEmpty());
        if (reason.isEmpty()) {
            QCOMPARE(c.statuses(3), QStringList{"Submitted"});
            // The order has to be resting, not just acknowledged: one that had filled would no
            // longer count as working.
            QCOMPARE(s.server.market().counts().workingOrders, 1);
            return;
        }
        QCOMPARE(c.statuses(3), QStringList{"Rejected"});
        // value(0) gives an empty object when there is no error, so a missing one fails the code
        // comparison instead of indexing past the end.
        const QJsonObject error = c.named("error").value(0);
        // 201 marks a refused order whose contract is fine, unlike the 200 given for a contract
        // that is not listed.
        QCOMPARE(error.value("code").toInt(), 201);
        QVERIFY2(error.value("message").toString().contains(reason),
                 qPrintable(error.value("message").toString()));
        QCOMPARE(s.server.market().counts().workingOrders, 0);
    }

    // What no order of the catalog can be: more than its limit per order, or
    // a level above the highest price (never clamped to something that rests
    // at another price). Up to each limit an order is taken.
    void ordersPastTheCatalogsLimitsAreRefused_data() {
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("type");
        QTest::addColumn<double>("level");
        QTest::addColumn<int>("quantity");
        QTest::addColumn<QString>("reason"); // empty: accepted
        QTest::newRow("1,000 ES") << "ES"
                                  << "BUY"
                                  << "LMT" << 4000.0 << 1000 << QString();
        QTest::newRow("1,001 ES")
            << "ES"
            << "BUY"
            << "LMT" << 4000.0 << 1001
            << QStringLiteral("quantity 1001 is above the limit of 1000 contracts per order");
        QTest::newRow("1,000,000 shares") << "AAPL"
                                          << "BUY"
                                          << "LMT" << 1.0 << 1000000 << QString();
        // A market order has no level, so 0.0 is only a filler and the quantity alone can be
        // refused.
        QTest::newRow("1,000,001 shares")
            << "AAPL"
            << "BUY"
            << "MKT" << 0.0 << 1000001
            << QStringLiteral("quantity 1000001 is above the limit of 1000000 shares per order");
        // The highest price itself is allowed. As a sell limit it rests far above the market,
        // which the accepted rows need because the test then looks for a working order.
        QTest::newRow("a sell limit at the highest price") << "ES"
                                                           << "SELL"
                                                           << "LMT" << 4194304.0 << 1 << QString();
        QTest::newRow("a sell limit at 3e38")
            << "ES"
            << "SELL"
            << "LMT" << 3e38 << 1
            << QStringLiteral("limit 3e+38 is above 4194304, the highest price the workstation "
                              "takes");
        // 4194304.5 is a whole number of 0.25 ticks, so the tick rule cannot be what refuses it;
        // the reason must name the highest price.
        QTest::newRow("a sell limit just above the highest")
            << "ES"
            << "SELL"
            << "LMT" << 4194304.5 << 1 << QStringLiteral("limit 4194304.5 is above 4194304");
        QTest::newRow("a buy stop at 1e9")
            << "NQ"
            << "BUY"
            << "STP" << 1e9 << 1
            << QStringLiteral("stop 1e+09 is above 4194304, the highest price the workstation "
                              "takes");
    }
    void ordersPastTheCatalogsLimitsAreRefused() {
        QFETCH(QString, symbol);
        QFETCH(QString, action);
        QFETCH(QString, type);
        QFETCH(double, level);
        QFETCH(int, quantity);
        QFETCH(QString, reason);
        Served s(onTheFifteenthOfJanuary2026());
        QVERIFY(s.server.listen());
        RawClient c;
        QVERIFY(openedOn(c, s.server.port()));
        // The contract is chosen by this one symbol. A row with any other stock would be sent as a
        // 202606 future on GLOBEX.
        const bool stock = symbol == QLatin1String("AAPL");
        // The level goes in the limit slot for LMT and in the stop slot for STP, with 0 in the
        // other. For MKT both are 0.
        QJsonObject order = RawClient::orderCall(3, action, type, type == "LMT" ? level : 0,
                                                 type == "STP" ? level : 0, quantity);
        c.call(contract(order, symbol, stock ? "STK" : "FUT", stock ? "" : "202606",
                        stock ? "INSTINET" : "GLOBEX"));
        QTRY_VERIFY(!c.statuses(3).isEmpty());
        if (reason.isEmpty()) {
            QCOMPARE(c.statuses(3), QStringList{"Submitted"});
            const auto working = s.server.market().workingOrders();
            // QCOMPARE returns from the test when it fails, so working[0] is not read from an
            // empty list.
            QCOMPARE(working.size(), size_t(1));
            QCOMPARE(working[0].quantity, quantity);
            // Compared exactly, without a tolerance: the accepted levels 4000, 1 and 4194304 are
            // whole numbers that binary floating point holds without rounding.
            QCOMPARE(double(working[0].price), level); // kept as given
            return;
        }
        QCOMPARE(c.statuses(3), QStringList{"Rejected"});
        const QJsonObject error = c.named("error").value(0);
        QCOMPARE(error.value("code").toInt(), 201);
        QVERIFY2(error.value("message").toString().contains(reason),
                 qPrintable(error.value("message").toString()));
        QCOMPARE(s.server.market().counts().workingOrders, 0);
    }

    // An exit's offset past the highest price is refused with its entry.
    void anExitOffsetPastTheHighestPriceRefusesTheEntry() {
        Served s(onTheFifteenthOfJanuary2026());
        QVERIFY(s.server.listen());
        RawClient c;
        QVERIFY(c.connectTo(s.server.port()));
        c.openSession(QStringLiteral("limits-0123456789abcdef"));
        QTRY_COMPARE(c.named("caughtUp").size(), 1);
        QJsonObject entry =
            contract(RawClient::orderCall(1, "BUY", "MKT"), "ES", "FUT", "202606", "GLOBEX");
        entry.insert("sentAt", QDateTime::currentMSecsSinceEpoch());
        // Only the target is out of range. The stop's offset of -2 is eight ES ticks, and the
        // entry is a plain market order for a listed month, so the refusal has to come from the
        // 1e30.
        entry.insert("exits", QJsonObject{{"group", 1},
                                          {"target", QJsonObject{{"orderId", 2}, {"offset", 1e30}}},
                                          {"stop", QJsonObject{{"orderId", 3}, {"offset", -2}}}});
        c.call(entry);
        // The whole list is compared, so an entry reported as "Submitted" before its rejection
        // would never match and the wait would time out.
        QTRY_COMPARE(c.statuses(1), QStringList{"Rejected"});
        const QJsonObject error = c.named("error").value(0);
        QCOMPARE(error.value("code").toInt(), 201);
        QVERIFY2(error.value("message").toString().contains(
                     QStringLiteral("the target's offset 1e+30 is above 4194304")),
                 qPrintable(error.value("message").toString()));
    }
};

// The class carries Q_OBJECT and is defined in a .cpp file, so the moc output has to be included
// after it for its slots to be found.
REGISTER_TEST(PaperContractsTest)
#include "tst_paper_contracts.moc"

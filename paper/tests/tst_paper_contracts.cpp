#include "paper/tests/raw_client.h"

#include <QTest>

#include "testsupport/test_registry.h"

using workstation::PaperServer;
using namespace workstation::testing;

namespace {

// 15 January 2026: March 2026 to March 2027 are listed; December 2025
// stopped trading on its third Friday, the 19th.
PaperServer::Options onTheFifteenthOfJanuary2026() {
    PaperServer::Options options = quietOptions();
    options.checkContracts = true;
    options.today = [] { return QDate(2026, 1, 15); };
    return options;
}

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
// ticks nor fills; a limit or stop off the instrument's tick is refused.
class PaperContractsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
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
        QTest::newRow("ES expired last month") << "ES"
                                               << "FUT"
                                               << "202512"
                                               << "GLOBEX" << QStringLiteral("has expired");
        QTest::newRow("ES not yet listed") << "ES"
                                           << "FUT"
                                           << "202706"
                                           << "GLOBEX" << QStringLiteral("202706");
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
        Served s(onTheFifteenthOfJanuary2026());
        QVERIFY(s.server.listen());
        RawClient c;
        QVERIFY(openedOn(c, s.server.port()));
        c.call(contract({{"call", "subscribeQuotes"},
                         {"tickerId", 4},
                         {"strike", 0},
                         {"right", ""},
                         {"currency", ""}},
                        symbol, secType, expiry, exchange));
        c.call(contract(RawClient::orderCall(9, "BUY", "MKT"), symbol, secType, expiry, exchange));
        QTRY_VERIFY(!c.statuses(9).isEmpty());
        if (reason.isEmpty()) {
            QTRY_COMPARE(c.statuses(9), (QStringList{"Submitted", "Filled"}));
            QCOMPARE(c.ticksFor(4).size(), 6);
            QVERIFY(c.named("error").isEmpty());
            return;
        }
        QCOMPARE(c.statuses(9), QStringList{"Rejected"});
        const QList<QJsonObject> errors = c.named("error");
        QCOMPARE(errors.size(), 2);
        for (const QJsonObject& error : errors) {
            QCOMPARE(error.value("code").toInt(), 200);
            QVERIFY2(error.value("message").toString().contains(reason),
                     qPrintable(error.value("message").toString()));
        }
        QCOMPARE(errors[0].value("id").toInt(), 4);
        QCOMPARE(errors[1].value("id").toInt(), 9);
        QVERIFY(c.ticksFor(4).isEmpty());
        QCOMPARE(s.server.market().counts().instruments, 0);
    }

    void limitsAndStopsOffTheTickAreRefused_data() {
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("type");
        QTest::addColumn<double>("level");
        QTest::addColumn<QString>("reason"); // empty: accepted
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
        c.call(contract(order, symbol, "FUT", "202606", "GLOBEX"));
        QTRY_VERIFY(!c.statuses(3).isEmpty());
        if (reason.isEmpty()) {
            QCOMPARE(c.statuses(3), QStringList{"Submitted"});
            QCOMPARE(s.server.market().counts().workingOrders, 1);
            return;
        }
        QCOMPARE(c.statuses(3), QStringList{"Rejected"});
        const QJsonObject error = c.named("error").value(0);
        QCOMPARE(error.value("code").toInt(), 201);
        QVERIFY2(error.value("message").toString().contains(reason),
                 qPrintable(error.value("message").toString()));
        QCOMPARE(s.server.market().counts().workingOrders, 0);
    }
};

REGISTER_TEST(PaperContractsTest)
#include "tst_paper_contracts.moc"

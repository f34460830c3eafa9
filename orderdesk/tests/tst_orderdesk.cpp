#include "orderdesk/order_desk.h"
#include "orderdesk/testing/recording_control.h"

#include <QLocale>
#include <QTest>

#include "testsupport/test_registry.h"

namespace {

const QString kMarketBuyLine = QStringLiteral("Trade: 1,  ID# 3030,   BUY,   1,   ES,   FUT,   "
                                              "200209,   0,   ,   GLOBEX,   ,   MKT,   0,   0\r\n");

// A desk wired to a recording control, with every text it shows kept.
struct Fixture {
    RecordingControl control;
    OrderDesk desk;
    QString lastShown;

    Fixture() {
        desk.attachWindow(&control, [this](const QString& text) { lastShown = text; });
        desk.initOrderDesk();
    }
    std::optional<qint32> marketBuy() {
        return desk.sendOrder("BUY", 1, "ES", "FUT", "200209", 0, "", "GLOBEX", "", "MKT", 0, 0);
    }
};

} // namespace

class OrderDeskTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void firstOrderLineToTheCharacter() {
        Fixture f;
        QCOMPARE(f.marketBuy(), std::optional<qint32>(3030));
        QCOMPARE(f.lastShown, kMarketBuyLine);
        QCOMPARE(
            f.control.log(),
            QStringList{"submitOrder(3030, BUY, 1, ES, FUT, 200209, 0, , GLOBEX, , MKT, 0, 0)"});
    }

    void limitAndStopPricesInPlainForm() {
        Fixture f;
        f.desk.sendOrder("SELL", 1, "ES", "FUT", "200209", 0, "", "GLOBEX", "", "LMT", 101.25, 0);
        f.desk.sendOrder("SELL", 1, "ES", "FUT", "200209", 0, "", "GLOBEX", "", "STP", 0, 98);
        QCOMPARE(
            f.lastShown,
            QStringLiteral("Trade: 1,  ID# 3030,   SELL,   1,   ES,   FUT,   200209,   0,   ,   "
                           "GLOBEX,   ,   LMT,   101.25,   0\r\n"
                           "Trade: 2,  ID# 3040,   SELL,   1,   ES,   FUT,   200209,   0,   ,   "
                           "GLOBEX,   ,   STP,   0,   98\r\n"));
    }

    void logUsesTheSystemDecimalSeparator() {
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        Fixture f;
        f.desk.sendOrder("SELL", 1, "ES", "FUT", "200209", 0, "", "GLOBEX", "", "LMT", 101.25, 0);
        QVERIFY(f.lastShown.contains(QStringLiteral("LMT,   101,25,   0\r\n")));
    }

    void threeOrdersGiveExactlyThreeLines() {
        Fixture f;
        for (int i = 0; i < 3; ++i)
            f.marketBuy();
        const QString text = f.lastShown;
        QCOMPARE(text.count(QStringLiteral("\r\n")), 3);
        QVERIFY(text.endsWith(QStringLiteral("\r\n")));
        const QStringList lines = text.split(QStringLiteral("\r\n"));
        QCOMPARE(lines.size(), 4);
        QVERIFY(lines[0].startsWith(QStringLiteral("Trade: 1,  ID# 3030,")));
        QVERIFY(lines[1].startsWith(QStringLiteral("Trade: 2,  ID# 3040,")));
        QVERIFY(lines[2].startsWith(QStringLiteral("Trade: 3,  ID# 3050,")));
        QCOMPARE(lines[3], QString());
        // The table always ends with one empty column.
        QCOMPARE(f.desk.tradeLog().columnCount(), 4);
        QCOMPARE(f.desk.tradeLog().cell(0, 2).toInt(), 3050);
        QVERIFY(!f.desk.tradeLog().cell(0, 3).isValid());
    }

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
                got << *f.marketBuy();
            else
                f.desk.setPlatformNextId(step);
        }
        QCOMPARE(got, ids);
        const auto submitted = f.control.callsNamed("submitOrder");
        for (int i = 0; i < ids.size(); ++i)
            QCOMPARE(submitted[i].args[0].toInt(), ids[i]);
    }

    void reportBeforeInitStillCounts() {
        RecordingControl control;
        OrderDesk desk;
        desk.attachWindow(&control, {});
        desk.setPlatformNextId(4000);
        desk.initOrderDesk();
        QCOMPARE(desk.sendOrder("BUY", 1, "ES", "FUT", "", 0, "", "GLOBEX", "", "MKT", 0, 0),
                 std::optional<qint32>(4009));
    }

    void logIsShownBeforeThePlatformCall() {
        RecordingControl control;
        OrderDesk desk;
        int callsWhenShown = -1;
        desk.attachWindow(&control, [&](const QString&) { callsWhenShown = control.calls.size(); });
        desk.initOrderDesk();
        desk.sendOrder("BUY", 1, "ES", "FUT", "200209", 0, "", "GLOBEX", "", "MKT", 0, 0);
        QCOMPARE(callsWhenShown, 0);
        QCOMPARE(control.calls.size(), 1);
    }

    void pricesNarrowToSinglePrecisionAtTheCall() {
        Fixture f;
        f.desk.sendOrder("SELL", 1, "ES", "FUT", "200209", 0, "", "GLOBEX", "", "LMT", 4323.3, 0);
        const auto call = f.control.callsNamed("submitOrder").first();
        QCOMPARE(call.args[11].typeId(), int(QMetaType::Float));
        QCOMPARE(call.args[11].toFloat(), 4323.3f);
        // The log keeps the double.
        QCOMPARE(f.desk.tradeLog().cell(11, 0).toDouble(), 4323.3);
    }

    void fullLogSendsNothing() {
        Fixture f;
        for (int i = 0; i < TradeLog::kMaxOrders; ++i)
            QVERIFY(f.marketBuy().has_value());
        QCOMPARE(f.desk.remainingCapacity(), 0);
        QVERIFY(!f.desk.canSend(1));
        f.control.clear();
        QCOMPARE(f.marketBuy(), std::nullopt);
        QCOMPARE(f.control.calls.size(), 0);
        QCOMPARE(f.lastShown, OrderDesk::logFullText());
        QCOMPARE(f.desk.tradeLog().filledColumns(), TradeLog::kMaxOrders);
    }

    void absurdPlatformIdSendsNothing() {
        Fixture f;
        QVERIFY(f.desk.canSend(2));
        f.desk.setPlatformNextId(std::numeric_limits<qint32>::max() - 25);
        QVERIFY(f.desk.canSend(1));
        QVERIFY(!f.desk.canSend(2));
        f.desk.setPlatformNextId(std::numeric_limits<qint32>::max());
        QCOMPARE(f.marketBuy(), std::nullopt);
        QCOMPARE(f.control.calls.size(), 0);
        QCOMPARE(f.desk.tradeLog().filledColumns(), 0);
        QCOMPARE(f.lastShown, OrderDesk::noIdText());
    }

    void initStartsAFreshLog() {
        Fixture f;
        f.marketBuy();
        f.desk.initOrderDesk();
        QCOMPARE(f.desk.tradeLog().columnCount(), 1);
        QCOMPARE(f.marketBuy(), std::optional<qint32>(3030));
    }
};

REGISTER_TEST(OrderDeskTest)
#include "tst_orderdesk.moc"

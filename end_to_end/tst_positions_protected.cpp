#include "desk_fixture.h"

#include "orderdesk/order_desk.h"
#include "paper/testing/client/raw_client.h"
#include "pomeral/form1.h"
#include "toolkit/testing/recording_prompts.h"
#include "velquor/form1.h"
#include "workstation/link/workstation_link.h"
#include "workstation/link_view/link_status_view.h"

#include <QComboBox>
#include <QDateTime>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "testsupport/test_registry.h"

using orderdesk::OrderDesk;
using orderdesk::PlatformControl;

using namespace end_to_end;
using paper::testing::RawClient;

namespace {

// A program of another make, speaking the protocol by hand: its own
// session and run, caught up.
bool openRaw(RawClient& raw, quint16 port, const QString& name) {
    if (!raw.connectTo(port))
        return false;
    raw.openRun(name + QStringLiteral("-session-0123456789"),
                name + QStringLiteral("-run-0123456789abcd"), std::nullopt, name);
    return paper::testing::caughtUpOn(raw);
}

// An ES order of the month in force, sent now; closing when asked.
QJsonObject esOrder(const Desk& desk, qint32 orderId, const QString& action, const QString& type,
                    double price = 0, double auxPrice = 0, bool closing = false) {
    QJsonObject order = RawClient::orderCall(orderId, action, type, price, auxPrice);
    order.insert("expiry", desk.month());
    order.insert("sentAt", paper::testing::fixedDayClock());
    if (closing)
        order.insert("closing", true);
    return order;
}

// The reason the last "Rejected" or "Cancelled" of `orderId` carried.
QString reasonFor(const RawClient& raw, qint32 orderId) {
    QString reason;
    for (const QJsonObject& e : raw.named("onOrderStatus"))
        if (e.value("orderId").toInt() == orderId && e.contains("reason"))
            reason = e.value("reason").toString();
    return reason;
}

QList<int> errorCodes(const RawClient& raw, qint32 orderId) {
    QList<int> codes;
    for (const QJsonObject& e : raw.named("error"))
        if (e.value("id").toInt() == orderId)
            codes << e.value("code").toInt();
    return codes;
}

// An ES price `ticks` ticks from a price.
double ticksFrom(double price, int ticks) {
    return price + ticks * 0.25;
}

} // namespace

// The trader's position stays protected and never turns over, whatever the
// console, the programs and programs of another make do to it: the windows
// through their real links and the console over one real paper server.
class ProtectedPositionsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The console's Flatten with Velquor's pair working: the position goes
    // flat and neither exit is left working to open one of its own. A
    // closing order for the flat month is then rejected.
    void flattenLeavesNoExitWorking() {
        Desk desk;
        QVERIFY2(desk.live.listening(), qPrintable(desk.live.errorString()));
        OrderDesk orders;
        QTemporaryDir config;
        QVERIFY(config.isValid());
        WorkstationLink link(named("velquor", config));
        toolkit::RecordingPrompts prompts;
        velquor::Form1 velquor(orders, link, new LinkStatusView(link), prompts, &today);
        velquor.setClocks(onTheDay(velquor::Form1::systemClocks()));
        velquor.show();
        QTRY_VERIFY(link.canSubmitOrder());
        REQUIRE_CONTROL(es, QRadioButton, &velquor, "Option1");
        REQUIRE_CONTROL(buy, QPushButton, &velquor, "Command4");
        QTest::mouseClick(es, Qt::LeftButton, {}, QPoint(6, es->height() / 2));
        QTRY_VERIFY(link.quotesLive());
        QSignalSpy reports(&link, &PlatformControl::onOrderStatus);
        QTest::mouseClick(buy, Qt::LeftButton);
        QTRY_COMPARE(ordersOf(desk.orders(), "velquor").size(), 2);
        QTRY_COMPARE(orders.tradeLog().size(), 3);

        desk.flattenEs();
        desk.console->refreshNow();
        QCOMPARE(desk.position(PositionsModel::Net), QStringLiteral("0"));
        QTRY_COMPARE(desk.orders().rowCount(), 0);
        QCOMPARE(desk.server().market().counts().workingOrders, 0);
        QTRY_VERIFY(heard(reports, 3040, "Cancelled") && heard(reports, 3050, "Cancelled"));
        QVERIFY(!heard(reports, 3040, "Filled") && !heard(reports, 3050, "Filled"));
        for (const qint32 exit : {3040, 3050})
            QVERIFY2(link.orderReason(exit).contains(QStringLiteral("is flat")),
                     qPrintable(link.orderReason(exit)));
        QCOMPARE(desk.live.blotter.filter(QStringLiteral("(velquor) order "))
                     .filter(" submitted: ")
                     .size(),
                 3);
        QCOMPARE(desk.fills().rowCount(), 2);

        RawClient raw;
        QVERIFY(openRaw(raw, desk.server().port(), QStringLiteral("other")));
        raw.call(esOrder(desk, 1, "SELL", "MKT", 0, 0, true));
        QTRY_COMPARE(raw.statuses(1), QStringList{QStringLiteral("Rejected")});
        QCOMPARE(errorCodes(raw, 1), QList<int>{203});
        QVERIFY2(reasonFor(raw, 1).contains(QStringLiteral("is flat")),
                 qPrintable(reasonFor(raw, 1)));
        QCOMPARE(desk.fills().rowCount(), 2);
        QCOMPARE(prompts.events, QStringList());
    }

    // One contract protected twice, in two groups of two sessions: by
    // Pomeral and by a program of another make, both stops one tick under
    // the market. One step down reaches both: one stop fills, the other
    // three orders are cancelled, and the account is never short.
    void twoPairsInTwoGroupsNeverTurnThePositionOver() {
        Desk desk;
        QVERIFY2(desk.live.listening(), qPrintable(desk.live.errorString()));
        RawClient watcher; // the account's positions, every change
        QVERIFY(openRaw(watcher, desk.server().port(), QStringLiteral("watcher")));
        watcher.call({{"call", "reqPositions"}});
        QTRY_COMPARE(watcher.named("positionEnd").size(), 1);

        REQUIRE_CONTROL(instrument, QComboBox, desk.console.get(), "ticketInstrument");
        REQUIRE_CONTROL(send, QPushButton, desk.console.get(), "ticketSend");
        instrument->setCurrentIndex(instrument->findText(QStringLiteral("ES ") + desk.month()));
        QTest::mouseClick(send, Qt::LeftButton); // BUY 1 at the market
        QCOMPARE(desk.fills().rowCount(), 1);
        const double bid = desk.es().bid();

        OrderDesk orders;
        QTemporaryDir config;
        QVERIFY(config.isValid());
        WorkstationLink link(named("pomeral", config));
        QSignalSpy positionsKnown(&link, &PlatformControl::onPositionEnd);
        QSignalSpy reports(&link, &PlatformControl::onOrderStatus);
        pomeral::Form1 pomeral(orders, link, new LinkStatusView(link), &today,
                               &pomeral::Form1::steadyMillis);
        pomeral.show();
        QTRY_VERIFY(!positionsKnown.isEmpty());
        REQUIRE_CONTROL(longEntry, QLineEdit, &pomeral, "Text5");
        REQUIRE_CONTROL(protect, QPushButton, &pomeral, "Command1");
        // Its stop (2 under the entry) a tick under the bid, its target 1.5 over the entry.
        longEntry->selectAll();
        QTest::keyClicks(longEntry, twoDecimals(ticksFrom(bid, 7)));
        QTest::mouseClick(protect, Qt::LeftButton);
        QTRY_COMPARE(ordersOf(desk.orders(), "pomeral").size(), 2);
        QCOMPARE(ordersOf(desk.orders(), "pomeral")[1].auxPrice,
                 static_cast<float>(ticksFrom(bid, -1)));

        RawClient other;
        QVERIFY(openRaw(other, desk.server().port(), QStringLiteral("other")));
        other.call({{"call", "orderGroup"}, {"value", 1}});
        other.call(esOrder(desk, 1, "SELL", "LMT", ticksFrom(bid, 12), 0, true));
        other.call(esOrder(desk, 2, "SELL", "STP", 0, ticksFrom(bid, -1), true));
        QTRY_COMPARE(other.statuses(2), QStringList{QStringLiteral("Submitted")});
        QCOMPARE(desk.server().market().counts().workingOrders, 4);

        desk.moveEs(-1);
        QTRY_COMPARE(desk.orders().rowCount(), 0);
        QCOMPARE(desk.fills().rowCount(), 2);
        // Newest first: the one stop that filled, above the entry that opened the position.
        QCOMPARE(desk.fills().fillAt(0).action, QStringLiteral("SELL"));
        QCOMPARE(desk.fills().fillAt(0).price(), ticksFrom(bid, -1));
        QTRY_VERIFY((heard(reports, 3030, "Cancelled") || heard(reports, 3030, "Filled")) &&
                    (heard(reports, 3040, "Cancelled") || heard(reports, 3040, "Filled")));
        QTRY_VERIFY(!other.statuses(1).endsWith(QStringLiteral("Submitted")) &&
                    !other.statuses(2).endsWith(QStringLiteral("Submitted")));
        int filled = 0;
        int cancelled = 0;
        for (const qint32 id : {3030, 3040}) {
            filled += heard(reports, id, "Filled") ? 1 : 0;
            cancelled += heard(reports, id, "Cancelled") ? 1 : 0;
        }
        for (const qint32 id : {1, 2}) {
            filled += other.statuses(id).contains(QStringLiteral("Filled")) ? 1 : 0;
            cancelled += other.statuses(id).contains(QStringLiteral("Cancelled")) ? 1 : 0;
        }
        QCOMPARE(filled, 1);
        QCOMPARE(cancelled, 3);

        QTRY_VERIFY(!watcher.named("position").isEmpty() &&
                    watcher.named("position").constLast().value("position").toInt() == 0);
        for (const QJsonObject& position : watcher.named("position"))
            QVERIFY2(
                position.value("position").toInt() >= 0,
                qPrintable(QStringLiteral("short %1").arg(position.value("position").toInt())));
        desk.console->refreshNow();
        QCOMPARE(desk.position(PositionsModel::Net), QStringLiteral("0"));
    }

    // An entry that carries its exits, resting, cancelled from the console:
    // its exits are never placed, not even when the market later passes
    // the entry's limit, and their ids stay spent.
    void aCancelledEntryPlacesNoExits() {
        Desk desk;
        QVERIFY2(desk.live.listening(), qPrintable(desk.live.errorString()));
        RawClient raw;
        QVERIFY(openRaw(raw, desk.server().port(), QStringLiteral("other")));
        const double limit = ticksFrom(desk.es().bid(), -10);
        QJsonObject entry = esOrder(desk, 1, "BUY", "LMT", limit);
        entry.insert("exits", QJsonObject{{"group", 1},
                                          {"target", QJsonObject{{"orderId", 2}, {"offset", 2}}},
                                          {"stop", QJsonObject{{"orderId", 3}, {"offset", -2}}}});
        raw.call(entry);
        QTRY_COMPARE(raw.statuses(1), QStringList{QStringLiteral("Submitted")});
        QTRY_COMPARE(desk.orders().rowCount(), 1);

        desk.cancelOrder(QStringLiteral("other"), 1);
        QTRY_COMPARE(raw.statuses(1).size(), 2);
        QCOMPARE(raw.statuses(1).constLast(), QStringLiteral("Cancelled"));
        QCOMPARE(reasonFor(raw, 1), QStringLiteral("cancelled from the console"));

        desk.moveEs(-14); // through the limit: nothing is left to fill there
        QVERIFY(desk.es().ask() < limit);
        QCOMPARE(desk.fills().rowCount(), 0);
        QCOMPARE(desk.server().market().counts().workingOrders, 0);
        QCOMPARE(raw.statuses(2), QStringList());
        QCOMPARE(raw.statuses(3), QStringList());

        raw.call(esOrder(desk, 2, "BUY", "LMT", limit));
        QTRY_COMPARE(raw.statuses(2), QStringList{QStringLiteral("Rejected")});
        QCOMPARE(errorCodes(raw, 2), QList<int>{201});
        QCOMPARE(desk.fills().rowCount(), 0);
    }
};

REGISTER_TEST(ProtectedPositionsTest)
#include "tst_positions_protected.moc"

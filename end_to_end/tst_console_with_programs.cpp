/*
 * Runs a paper trading console and a trading window together, joined by the window's real link,
 * and checks that a position leaves through one of its two exits while the other is cancelled.
 * Both tests get a position and its exit pair in place, move the ES market to one exit, then read
 * orders, fills and net position back from the console. QTRY checks wait where a result has to
 * cross the link, which needs the event loop to run.
 */
#include "desk_fixture.h"

#include "orderdesk/order_desk.h"
#include "pomeral/form1.h"
#include "toolkit/testing/recording_prompts.h"
#include "velquor/form1.h"
#include "workstation/link/workstation_link.h"
#include "workstation/link_view/link_status_view.h"

#include <QComboBox>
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

// Both tests build their own Desk, link and window as locals, so neither sees the other's orders
// or fills.
class ConsoleWithProgramsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Buy in Velquor: its exits work in the console; a move up into the
    // target fills it, the stop is cancelled, and the profit is realised.
    void aVelquorTradeRunsToItsTargetInTheConsole() {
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
        QTRY_VERIFY(link.statusText().startsWith(QStringLiteral("connected")));

        REQUIRE_CONTROL(es, QRadioButton, &velquor, "Option1");
        REQUIRE_CONTROL(ask, QLineEdit, &velquor, "Text4");
        REQUIRE_CONTROL(buy, QPushButton, &velquor, "Command4");
        // A radio button takes clicks only on its indicator and label, not across its whole width,
        // so the click goes near the left edge.
        QTest::mouseClick(es, Qt::LeftButton, {}, QPoint(6, es->height() / 2));
        // The window must have the ES quote before Buy is clicked; entry is then the ask that the
        // market order pays.
        QTRY_COMPARE(ask->text(), twoDecimals(desk.es().ask()));
        const double entry = desk.es().ask();
        // Made before the click, because a spy records only signals emitted after it exists.
        QSignalSpy reports(&link, &PlatformControl::onOrderStatus);
        QTest::mouseClick(buy, Qt::LeftButton);

        // Its exit pair, working, in one group, as the console shows them.
        QTRY_COMPARE(ordersOf(desk.orders(), "velquor").size(), 2);
        // A copy taken while both exits work: their sessions and ids are still needed once the
        // rows are gone.
        const QList<WorkingOrderView> exits = ordersOf(desk.orders(), "velquor");
        QCOMPARE(exits[0].orderType, QStringLiteral("LMT"));
        // The view holds prices as float, and QCOMPARE needs equal types. Quarter points are exact
        // in float, so no tolerance is needed.
        QCOMPARE(exits[0].price, static_cast<float>(entry + 2));
        QCOMPARE(exits[1].orderType, QStringLiteral("STP"));
        QCOMPARE(exits[1].auxPrice, static_cast<float>(entry - 2));
        // Two empty groups would compare equal, so the first must hold a value before the match
        // means anything.
        QVERIFY(exits[0].group.has_value() && exits[0].group == exits[1].group);
        QCOMPARE(desk.position(PositionsModel::Net), QStringLiteral("1"));

        // The bid is a tick under the entry: nine ticks up reach the target.
        desk.moveEs(9);
        // With an entry of 900.00 the bid starts at 899.75, and nine quarter-point ticks take it
        // to the target, 902.00.
        QTRY_COMPARE(desk.orders().rowCount(), 0);
        // The entry and the target; the newest fill is row 0.
        QCOMPARE(desk.fills().rowCount(), 2);
        QCOMPARE(desk.fills().fillAt(0).client, QStringLiteral("velquor"));
        QCOMPARE(desk.fills().fillAt(0).action, QStringLiteral("SELL"));
        QCOMPARE(desk.fills().fillAt(0).price(), entry + 2);
        QVERIFY(!desk.server().market().isWorking(exits[1].session, exits[1].orderId));
        QVERIFY(desk.live.blotter.filter(QStringLiteral("order %1 cancelled").arg(exits[1].orderId))
                    .size() == 1);
        desk.console->refreshNow();
        QCOMPARE(desk.position(PositionsModel::Net), QStringLiteral("0"));
        QCOMPARE(desk.position(PositionsModel::RealisedPoints), QStringLiteral("2.00"));
        QCOMPARE(desk.position(PositionsModel::RealisedMoney), QStringLiteral("100.00"));
        // Velquor hears both, over its link.
        QTRY_VERIFY(heard(reports, exits[0].orderId, "Filled") &&
                    heard(reports, exits[1].orderId, "Cancelled"));
    }

    // A position entered from the console's ticket, protected by Pomeral; a
    // move down into the stop closes it and cancels the target.
    void aTicketPositionIsProtectedByPomeral() {
        Desk desk;
        QVERIFY2(desk.live.listening(), qPrintable(desk.live.errorString()));
        REQUIRE_CONTROL(instrument, QComboBox, desk.console.get(), "ticketInstrument");
        REQUIRE_CONTROL(send, QPushButton, desk.console.get(), "ticketSend");
        instrument->setCurrentIndex(
            instrument->findText(QStringLiteral("ES ") + desk.catalog.monthInForce()));
        const double entry = desk.es().ask();
        QTest::mouseClick(send, Qt::LeftButton); // BUY 1 at the market
        QCOMPARE(desk.fills().rowCount(), 1);
        QCOMPARE(desk.fills().fillAt(0).client, QStringLiteral("console"));
        QCOMPARE(desk.fills().fillAt(0).price(), entry);

        OrderDesk orders;
        QTemporaryDir config;
        QVERIFY(config.isValid());
        WorkstationLink link(named("pomeral", config));
        // Connected before the window is shown, so that the end of the position list is not
        // missed.
        QSignalSpy positionsKnown(&link, &PlatformControl::onPositionEnd);
        pomeral::Form1 pomeral(orders, link, new LinkStatusView(link), &today,
                               &pomeral::Form1::steadyMillis);
        pomeral.show();
        QTRY_VERIFY(link.statusText().startsWith(QStringLiteral("connected")));
        // The positions come after the catch-up: a click before them sends nothing.
        QTRY_VERIFY(!positionsKnown.isEmpty());
        REQUIRE_CONTROL(longEntry, QLineEdit, &pomeral, "Text5");
        REQUIRE_CONTROL(protect, QPushButton, &pomeral, "Command1");
        longEntry->selectAll();
        QTest::keyClicks(longEntry, twoDecimals(entry));
        QTest::mouseClick(protect, Qt::LeftButton);

        QTRY_COMPARE(ordersOf(desk.orders(), "pomeral").size(), 2);
        const QList<WorkingOrderView> exits = ordersOf(desk.orders(), "pomeral");
        QCOMPARE(exits[1].orderType, QStringLiteral("STP"));
        const double stop = exits[1].auxPrice;
        QVERIFY(stop < entry);

        // Down to the stop, one tick at a time.
        const int ticks = static_cast<int>((desk.es().bid() - stop) * 4);
        // With an entry of 900.00, a bid of 899.75 and a stop of 898.00, ticks is 1.75 * 4 = 7.
        // Quarter points are exact in binary, so the cast cuts nothing off.
        desk.moveEs(-ticks);
        QTRY_COMPARE(desk.orders().rowCount(), 0);
        QCOMPARE(desk.fills().fillAt(0).client, QStringLiteral("pomeral"));
        QCOMPARE(desk.fills().fillAt(0).price(), stop);
        desk.console->refreshNow();
        QCOMPARE(desk.position(PositionsModel::Net), QStringLiteral("0"));
        // For that stop the loss reads -2.00 points and, at 50 a point, -100.00 in money.
        QCOMPARE(desk.position(PositionsModel::RealisedPoints), twoDecimals(stop - entry));
        QCOMPARE(desk.position(PositionsModel::RealisedMoney), twoDecimals((stop - entry) * 50));
    }
};

REGISTER_TEST(ConsoleWithProgramsTest)
#include "tst_console_with_programs.moc"

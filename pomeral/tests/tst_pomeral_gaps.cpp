/*
 * Raises the control's signals for a link that stalls, loses an order or comes back, then checks
 * which orders the window submits and what Text1 says. A test lists in its fixture the features it
 * relies on. Clearing the control's recorded calls partway through makes the later checks see only
 * what followed.
 */
#include "pomeral_fixture.h"

#include "testsupport/test_registry.h"

using orderdesk::PlatformControl;

using namespace pomeral_testing;

// Pomeral across a gap in the link: exits held while it does not answer,
// exits that never arrived sent again, and orders of an earlier run named.
class PomeralGapsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aPairMadeWhileStalledIsHeldAndLoggedWhenItGoesOut() {
        Fixture f(ordinaryDay(), {PlatformControl::Feature::ClosingOrders,
                                  PlatformControl::Feature::HeartbeatEcho});
        // The entry of 100 must be in force before the click, as the pair's prices are worked out
        // from it.
        f.type("Text5", QStringLiteral("100"));
        f.control.submitAllowed = false;
        f.control.holdClosing = true;
        f.click("Command1");
        // A held pair is still handed to the control in full, both orders marked as closing; the
        // holding happens there and not in the window.
        const auto orders = f.control.callsNamed(QStringLiteral("submitOrder"));
        QCOMPARE(orders.size(), 2);
        QVERIFY(orders[0].options.closing && orders[1].options.closing);
        QVERIFY2(f.text1().contains(QStringLiteral("is held and goes out as soon as it answers")),
                 qPrintable(f.text1()));
        // The trade line waits for the order to go out. Each signal below accounts for one order,
        // so the second, for 3040, shows as trade 2.
        QVERIFY(!f.text1().contains(QStringLiteral("Trade: 1")));
        Q_EMIT f.control.orderGoesOut(3030);
        Q_EMIT f.control.orderGoesOut(3040);
        QVERIFY2(f.text1().contains(QStringLiteral("Trade: 2,  ID# 3040")), qPrintable(f.text1()));
    }

    void anExitThatNeverArrivedIsSentOnceMore() {
        Fixture f(ordinaryDay(), {PlatformControl::Feature::ClosingOrders});
        f.type("Text5", QStringLiteral("100"));
        f.click("Command1");
        f.control.clear();
        // This reason marks a lost order rather than a refused one.
        f.control.reasons.insert(3040, QStringLiteral("never reached the workstation"));
        Q_EMIT f.control.onOrderStatus(3040, QStringLiteral("Inactive"), 0, 1, 0);
        const auto again = f.control.callsNamed(QStringLiteral("submitOrder"));
        QCOMPARE(again.size(), 1);
        // Only the stop goes again: under the next id, 3040 + 10 = 3050, and at its old price, 100
        // - 2 = 98.
        QCOMPARE(again[0].toString(),
                 QStringLiteral("submitOrder(3050, SELL, 1, ES, FUT, 200209, 0, , GLOBEX, , STP, "
                                "0, 98)"));
        QVERIFY(again[0].options.closing);
        // The same group as the pair it belongs to.
        QCOMPARE(f.control.callsNamed(QStringLiteral("orderGroup")).last().toString(),
                 QStringLiteral("orderGroup(1)"));
        // A second report of the same loss sends nothing more.
        f.control.clear();
        Q_EMIT f.control.onOrderStatus(3040, QStringLiteral("Inactive"), 0, 1, 0);
        QVERIFY(f.control.callsNamed(QStringLiteral("submitOrder")).isEmpty());
    }

    void ordersOfAnEarlierRunAreNamedOnce() {
        Fixture f;
        Q_EMIT f.control.earlierRunOrders({3040, 3050});
        QCOMPARE(f.text1(), QStringLiteral("Orders from an earlier run still working in the "
                                           "workstation: 3040, 3050. They are left to the "
                                           "workstation."));
        f.type("Text5", QStringLiteral("100"));
        f.click("Command1");
        // The click has replaced the text in Text1, so the words could only return if the repeated
        // list were written again.
        Q_EMIT f.control.earlierRunOrders({3040, 3050});
        QVERIFY(!f.text1().contains(QStringLiteral("earlier run")));
    }
};

REGISTER_TEST(PomeralGapsTest)
#include "tst_pomeral_gaps.moc"

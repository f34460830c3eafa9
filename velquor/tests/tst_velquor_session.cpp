#include "velquor_fixture.h"

#include "testsupport/test_registry.h"

using orderdesk::PlatformControl;

using namespace velquor_testing;

// Velquor with what a workstation session adds: exits held while the link is
// stalled, exits that never reached the workstation sent again, and orders of
// an earlier run still working.
namespace {

const QString kLost = QStringLiteral("the order never reached the workstation: the link dropped "
                                     "before it was answered");

// ES chosen, live quotes around 100, a long entry (3030) sent.
struct Entered : Fixture {
    explicit Entered(QList<PlatformControl::Feature> features = {}) {
        control.features = std::move(features);
        choose("Option1");
        quote(99.75f, 100.25f);
        click("Command4");
    }
};

} // namespace

class VelquorSessionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A stalled link holds the exits: handed over at the fill, said so, and
    // logged as each goes out.
    void exitsHeldWhileTheLinkIsStalled() {
        Entered f;
        f.control.submitAllowed = false;
        f.control.holdClosing = true;
        const qsizetype from = f.control.calls.size();
        f.fill(3030, 100);
        QCOMPARE(f.orderCalls(from),
                 (QStringList{"orderGroup(1)", order(3040, "SELL", "ES", "LMT", "102", "0"),
                              order(3050, "SELL", "ES", "STP", "0", "98")}));
        QVERIFY(f.control.calls.last().options.closing);
        QCOMPARE(f.text1(), QStringLiteral("The Long entry filled at 100.00. Its target (order "
                                           "3040) and stop (order 3050) are held until the link "
                                           "answers: they go out then, and their lines follow."));
        QCOMPARE(f.desk.tradeLog().size(), 1);
        QVERIFY(!stateOf(*f.form).longPending());
        QCOMPARE(f.box("Text9")->text(), QStringLiteral("100.00"));
        // Entries are not held: the link refuses them.
        f.click("Command5");
        QCOMPARE(
            f.text1(),
            QStringLiteral("The link to the workstation is down or not answering: the Short market "
                           "order was NOT sent."));
        f.control.submitAllowed = true;
        Q_EMIT f.control.orderGoesOut(3040);
        Q_EMIT f.control.orderGoesOut(3050);
        QCOMPARE(f.desk.tradeLog().size(), 3);
        QCOMPARE(f.text1(), f.shownLog());
    }

    // An exit the control raised "Inactive" never reached the workstation:
    // with closing orders it goes again once, in its group; without them the
    // user places it, as before.
    void lostExitSentAgainOnce_data() {
        QTest::addColumn<bool>("closingOrders");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("text");
        const QString lost =
            "The workstation reports order 3050 (SELL STP at 98.00) Inactive: " + kLost + ".";
        const QString manual = " The position is NOT protected by this stop - place it manually "
                               "in the workstation.";
        QTest::newRow("closing orders: sent again")
            << true << "Inactive"
            << QStringList{"orderGroup(1)", order(3070, "SELL", "ES", "STP", "0", "98")}
            << lost + " It was sent again as order 3070, in the same group.";
        QTest::newRow("no closing orders: placed by hand")
            << false << "Inactive" << QStringList{} << lost + manual;
        QTest::newRow("a rejected exit is not sent again")
            << true << "Rejected" << QStringList{}
            << "The workstation rejected order 3050 (SELL STP at 98.00): " + kLost + "." + manual;
    }
    void lostExitSentAgainOnce() {
        QFETCH(bool, closingOrders);
        QFETCH(QString, status);
        QFETCH(QStringList, calls);
        QFETCH(QString, text);
        Entered f(closingOrders ? QList{PlatformControl::Feature::ClosingOrders}
                                : QList<PlatformControl::Feature>{});
        f.fill(3030, 100); // exits 3040 and 3050
        f.control.reasons.insert(3050, kLost);
        f.click("Command4"); // 3060: a new entry meanwhile sets the group to none
        const qsizetype from = f.control.calls.size();
        f.fill(3050, 0, 0, status);
        QCOMPARE(f.orderCalls(from), calls);
        if (!calls.isEmpty()) {
            QVERIFY(f.control.calls.last().options.closing);
            QCOMPARE(f.desk.ticketOf(3070)->auxPrice, 98.0);
        }
        QCOMPARE(f.text1(), text);
        // The one sent instead is not sent again.
        if (!calls.isEmpty()) {
            const qsizetype again = f.control.calls.size();
            f.control.reasons.insert(3070, kLost);
            f.fill(3070, 0, 0, "Inactive");
            QCOMPARE(f.control.calls.size(), again);
            QVERIFY(f.text1().endsWith(QStringLiteral("place it manually in the workstation.")));
        }
    }

    // The session's orders an earlier run left working: named once, by id.
    void earlierRunOrdersNamedOnce() {
        Fixture f;
        const QString shown = f.text1();
        Q_EMIT f.control.earlierRunOrders({});
        QCOMPARE(f.text1(), shown);
        Q_EMIT f.control.earlierRunOrders({3040, 3050});
        const QString named = QStringLiteral("Orders from an earlier run still working in the "
                                             "workstation: 3040, 3050. They are left to the "
                                             "workstation.");
        QCOMPARE(f.text1(), named);
        f.click("Command7");
        Q_EMIT f.control.earlierRunOrders({3040, 3050});
        QCOMPARE(f.text1(), velquor::Form1::resetText());
        // Their reports are not this run's: nothing is said of them.
        f.fill(3040, 100);
        QCOMPARE(f.text1(), velquor::Form1::resetText());
    }
};

REGISTER_TEST(VelquorSessionTest)
#include "tst_velquor_session.moc"

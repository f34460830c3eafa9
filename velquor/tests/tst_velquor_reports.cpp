/*
 * Drives one order window through scripted workstation reports and checks three things after them:
 * the order calls it made, whether the entry side is still pending, and the text it shows. Most
 * tests start from a window that has already sent a long entry, then feed it reports by order id
 * and compare only the calls made since that entry. Ids follow from the order of sending, so the
 * entry is 3030 and its target and stop are 3040 and 3050. A report about an exit therefore makes
 * sense only after the entry's fill has been reported.
 */
#include "velquor_fixture.h"

#include <cmath>
#include <limits>

#include "testsupport/test_registry.h"

using namespace velquor_testing;

// What Velquor does with the workstation's reports about its own orders: the
// pending entry's fill, its refusal, exits refused, reports repeated by a
// reconnection's catch-up, and fills after RESET.
namespace {

// The exits due for a long fill at 100 with both distances at 2: target 100 + 2 = 102, then stop
// 100 - 2 = 98, after opening group 1. The parts are joined with the same bar that callsSince()
// uses, so one string comparison checks the calls, their order and their number.
const QString kLongExitsAt100 = QStringLiteral("orderGroup(1)|") +
                                order(3040, "SELL", "ES", "LMT", "102", "0") + "|" +
                                order(3050, "SELL", "ES", "STP", "0", "98");

// The fill is passed as finished text because the window prints prices with two decimals; the
// wording fits only a report of exactly 1 filled.
QString mayBeOpen(const QString& status, const QString& fill) {
    return "The workstation reported the Long entry (order 3030) as " + status +
           " with 1 filled at " + fill +
           ": NO target or stop was sent. The position may be open without a target or stop - "
           "check it in the workstation and protect it there.";
}

// A window that has chosen ES, seen a live bid and ask around 100 and sent a
// long entry (3030), distances 2 and 2.
struct Entered : Fixture {
    // Index of the first call after the entry, so callsSince() leaves the entry's own group and
    // order out.
    qsizetype sentBefore = 0;
    QString shownBefore;
    // The order matters: quotes count for the symbol chosen at that moment, and they must arrive
    // before the fill. Without them a fill at 100 could not be checked against the market, and
    // Text1 would carry a warning about that instead of the plain log.
    Entered() {
        choose("Option1");
        quote(99.75f, 100.25f);
        click("Command4");
        sentBefore = control.calls.size();
        shownBefore = text1();
    }
    QString callsSince() const { return orderCalls(sentBefore).join(QLatin1Char('|')); }
};

} // namespace

// Each run builds its own window, so ids begin at 3030 and groups at 1 again and no row depends on
// another.
class VelquorReportsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Reports for the pending entry's id. An empty text means Text1 still
    // shows what it showed (the entry's log line).
    void pendingEntrysReports_data() {
        // In each row "calls" holds the exits due, with empty meaning none, and "pending" tells
        // whether the long side stays taken afterwards.
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("filled");
        QTest::addColumn<float>("price");
        QTest::addColumn<QString>("calls");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<QString>("text");
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float huge = std::numeric_limits<float>::max();

        QTest::newRow("submitted") << "Submitted" << 0 << 0.0f << "" << true << "";
        // A refusal with 0 filled proves there is no position, so the side is freed.
        QTest::newRow("rejected")
            << "Rejected" << 0 << 0.0f << "" << false
            << "The workstation rejected order 3030 (BUY MKT): no such contract. It did not go "
               "through; no position was opened.";
        QTest::newRow("cancelled") << "Cancelled" << 0 << 0.0f << "" << false
                                   << "The Buy market order (order 3030) was cancelled. It did "
                                      "not go through; no position was opened.";
        QTest::newRow("inactive")
            << "Inactive" << 0 << 0.0f << "" << false
            << "The workstation reports order 3030 (BUY MKT) Inactive: no such contract. It is not "
               "working. If it filled before the workstation lost it, that position has no target "
               "or stop: check the workstation.";
        QTest::newRow("filled") << "Filled" << 1 << 100.0f << kLongExitsAt100 << false << "";
        // The filled count places the exits, not the word "Filled": a working status with 1 filled
        // is enough.
        QTest::newRow("filled 1 under another status")
            << "Submitted" << 1 << 100.0f << kLongExitsAt100 << false << "";
        // A refusal that also claims 1 filled contradicts itself. No exits go out, and the side
        // stays pending so that another entry cannot be stacked on a position that may exist.
        QTest::newRow("rejected with 1 filled")
            << "Rejected" << 1 << 100.0f << "" << true << mayBeOpen("Rejected", "100.00");
        QTest::newRow("cancelled with 1 filled")
            << "Cancelled" << 1 << 100.0f << "" << true << mayBeOpen("Cancelled", "100.00");
        QTest::newRow("inactive with 1 filled")
            << "Inactive" << 1 << 100.0f << "" << true << mayBeOpen("Inactive", "100.00");
        QTest::newRow("price 0") << "Filled" << 1 << 0.0f << "" << true
                                 << mayBeOpen("Filled", "0.00");
        QTest::newRow("negative price")
            << "Filled" << 1 << -5.0f << "" << true << mayBeOpen("Filled", "-5.00");
        // Prices must lie on the quarter tick: 100.1 * 4 = 400.4 is not whole, so no exits are
        // derived from it.
        QTest::newRow("off the tick")
            << "Filled" << 1 << 100.1f << "" << true << mayBeOpen("Filled", "100.10");
        QTest::newRow("huge") << "Filled" << 1 << huge << "" << true
                              << mayBeOpen("Filled", "340282346638528859811704183484516925440.00");
        QTest::newRow("not a number")
            << "Filled" << 1 << nan << "" << true << mayBeOpen("Filled", "nan");
        // With a distance of 2 the stop would be 1 - 2 = -1. The price is also far below the
        // quoted bid of 99.75.
        QTest::newRow("stop would be below 0")
            << "Filled" << 1 << 1.0f << "" << true << mayBeOpen("Filled", "1.00");
        // An entry is for one contract, so a count of 2 is refused even though the price is good;
        // this text names the count instead of the price.
        QTest::newRow("filled 2")
            << "Filled" << 2 << 100.0f << "" << true
            << "The workstation reported the Long entry (order 3030) with 2 filled of 1, which "
               "cannot be right: NO target or stop was logged for it. The position may be open "
               "without a target or stop - check it in the workstation and protect it there.";
        QTest::newRow("filled below 0")
            << "Filled" << -1 << 100.0f << "" << true
            << "The workstation reported the Long entry (order 3030) with -1 filled of 1, which "
               "cannot be right: NO target or stop was logged for it. The position may be open "
               "without a target or stop - check it in the workstation and protect it there.";
        // An unknown status makes the whole report count for nothing, even with 1 filled at a
        // usable price: no exits, no message, side still pending.
        QTest::newRow("a status no workstation reports")
            << "Exploded" << 1 << 100.0f << "" << true << "";
    }
    void pendingEntrysReports() {
        QFETCH(QString, status);
        QFETCH(int, filled);
        QFETCH(float, price);
        QFETCH(QString, calls);
        QFETCH(bool, pending);
        QFETCH(QString, text);
        Entered f;
        // Set before the report, because the window's message quotes the reason as soon as the
        // report arrives.
        f.control.reasons.insert(3030, QStringLiteral("no such contract"));
        f.fill(3030, price, filled, status);
        QCOMPARE(f.callsSince(), calls);
        QCOMPARE(stateOf(*f.form).longPending(), pending);
        // Three cases: a given text must match exactly; no text but exits sent means Text1 shows
        // the log with the new orders; neither means it has not changed since the entry.
        QCOMPARE(f.text1(), text.isEmpty() && calls.isEmpty() ? f.shownBefore
                            : text.isEmpty()                  ? f.shownLog()
                                                              : text);
        // Text9 takes the fill price only when exits were placed; a refused fill leaves it at 0.
        QCOMPARE(f.box("Text9")->text(), calls.isEmpty() ? QStringLiteral("0") : "100.00");
    }

    // A side freed by a refusal takes the next click at once.
    void refusedEntryFreesItsSide() {
        // The new entry gets 3040, so the refused order's id is not used again.
        Entered f;
        f.fill(3030, 0, 0, QStringLiteral("Rejected"));
        f.click("Command4");
        QCOMPARE(f.callsSince(),
                 QStringLiteral("orderGroup()|") + order(3040, "BUY", "ES", "MKT", "0", "0"));
    }

    // After a report that may hide an open position the side stays pending:
    // the user looks, presses RESET, and a later fill of that entry is told.
    void unusableFillThenResetThenFill() {
        // The click after the price 0 fill must send nothing. The empty callsSince() further down
        // covers that click as well as the late fill.
        Entered f;
        f.fill(3030, 0.0f);
        f.click("Command4");
        QCOMPARE(f.text1(), velquor::Form1::longPendingText());
        f.click("Command7");
        f.fill(3030, 4321.25f, 1, QStringLiteral("Cancelled"));
        QCOMPARE(f.callsSince(), QString());
        QCOMPARE(f.text1(),
                 QStringLiteral("The Long entry sent before RESET (order 3030) was reported filled "
                                "at 4321.25: NO target or stop was sent for it. That position has "
                                "no target or stop - protect it manually in the workstation."));
        // Told once: the same fill under another status says nothing new.
        f.click("Command7");
        // The status is no longer Cancelled, so this is not an exact repeat of the last report.
        // RESET has just replaced the warning, so a second one would show.
        f.fill(3030, 4321.25f);
        QCOMPARE(f.text1(), velquor::Form1::resetText());
    }

    // The catch-up after a reconnection reports every order again: the fill
    // places its exits once, and repeats change nothing.
    void catchUpReplayPlacesExitsOnce_data() {
        QTest::addColumn<bool>("filledBeforeTheGap");
        QTest::newRow("fill seen, then replayed") << true;
        QTest::newRow("fill first heard in the catch-up") << false;
    }
    void catchUpReplayPlacesExitsOnce() {
        QFETCH(bool, filledBeforeTheGap);
        Entered f;
        if (filledBeforeTheGap) {
            f.fill(3030, 100);
            f.fill(3040, 0, 0, QStringLiteral("Submitted"));
            f.fill(3050, 0, 0, QStringLiteral("Submitted"));
        } else {
            // The window knows the entry as working with 0 filled, so the first replay below
            // brings the fill as news.
            f.fill(3030, 0, 0, QStringLiteral("Submitted"));
        }
        // The entry comes first in each round because its fill is what creates 3040 and 3050. The
        // second round is a pure repeat in both rows.
        for (int replay = 0; replay < 2; ++replay) {
            f.fill(3030, 100);
            f.fill(3040, 0, 0, QStringLiteral("Submitted"));
            f.fill(3050, 0, 0, QStringLiteral("Submitted"));
        }
        // Exact equality proves a single pair: a second one would add another group and two more
        // orders.
        QCOMPARE(f.callsSince(), kLongExitsAt100);
        QCOMPARE(f.text1(), f.shownLog());
    }

    // A refused exit leaves the position without it: Text1 names the order,
    // its type and price, the workstation's reason and what is unprotected.
    void refusedExitsAreSaid_data() {
        // An empty text means Text1 must go on showing the log, and an empty reason is worded as
        // "no reason given".
        QTest::addColumn<int>("orderId");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("text");
        QTest::newRow("target rejected")
            << 3040 << "Rejected"
            << "price out of range"
            << "The workstation rejected order 3040 (SELL LMT at 102.00): price out of range. The "
               "position is NOT protected by this target - place it manually in the workstation.";
        QTest::newRow("stop rejected")
            << 3050 << "Rejected"
            << ""
            << "The workstation rejected order 3050 (SELL STP at 98.00): no reason given. The "
               "position is NOT protected by this stop - place it manually in the workstation.";
        QTest::newRow("stop inactive")
            << 3050 << "Inactive"
            << "the workstation lost this order"
            << "The workstation reports order 3050 (SELL STP at 98.00) Inactive: the workstation "
               "lost this order. The position is NOT protected by this stop - place it manually "
               "in the workstation.";
        // One exit being cancelled is the normal end of a pair once the other fills, so it raises
        // no warning.
        QTest::newRow("stop cancelled when the target filled") << 3050 << "Cancelled"
                                                               << ""
                                                               << "";
        // 3041 lies between this window's two exits but was never sent by it, so its refusal must
        // not be shown.
        QTest::newRow("another program's order rejected") << 3041 << "Rejected"
                                                          << "any"
                                                          << "";
    }
    void refusedExitsAreSaid() {
        QFETCH(int, orderId);
        QFETCH(QString, status);
        QFETCH(QString, reason);
        QFETCH(QString, text);
        Entered f;
        f.fill(3030, 100);
        const QString log = f.text1();
        // Counts calls of every kind, since a refused exit must not make the window resend or
        // cancel anything by itself.
        const qsizetype calls = f.control.calls.size();
        f.control.reasons.insert(orderId, reason);
        f.fill(orderId, 0, 0, status);
        QCOMPARE(f.text1(), text.isEmpty() ? log : text);
        QCOMPARE(f.control.calls.size(), calls);
        // Said once: the catch-up repeating it says nothing again.
        f.click("Command7");
        // RESET first replaces the text, otherwise a repeated warning would look the same as the
        // old one.
        f.fill(orderId, 0, 0, status);
        QCOMPARE(f.text1(), velquor::Form1::resetText());
    }

    // Nothing goes out while the link cannot take orders: no entry (the side
    // stays free), and no half of an exit pair.
    void linkDownSendsNothing() {
        // Uses the plain fixture because the link must be down before the first entry is tried.
        Fixture f;
        f.choose("Option1");
        f.control.submitAllowed = false;
        const qsizetype from = f.control.calls.size();
        f.click("Command4");
        QCOMPARE(f.orderCalls(from), QStringList());
        QCOMPARE(f.desk.tradeLog().size(), 0);
        QVERIFY(!stateOf(*f.form).longPending());
        QCOMPARE(
            f.text1(),
            QStringLiteral("The link to the workstation is down or not answering: the Buy market "
                           "order was NOT sent."));
        f.click("Command5");
        QCOMPARE(
            f.text1(),
            QStringLiteral("The link to the workstation is down or not answering: the Short market "
                           "order was NOT sent."));

        // The link works for the entry and fails before its fill. The entry still gets 3030, so
        // the two clicks refused above used up no id.
        f.control.submitAllowed = true;
        f.click("Command4");
        f.control.submitAllowed = false;
        const qsizetype beforeFill = f.control.calls.size();
        f.fill(3030, 100);
        // The list is empty, so not even a group was opened for the exits.
        QCOMPARE(f.orderCalls(beforeFill), QStringList());
        QCOMPARE(
            f.text1(),
            QStringLiteral(
                "The Long entry filled at 100.00, but NO target or stop was sent: "
                "the link to the workstation is down or not answering. The filled position has no "
                "target or stop - protect it manually in the workstation."));
    }
};

REGISTER_TEST(VelquorReportsTest)
#include "tst_velquor_reports.moc"

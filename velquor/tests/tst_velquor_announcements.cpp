/*
 * Plays orders through a Velquor window in a Fixture and compares what its announcer tells with
 * the expected text. Each data row supplies two steps: "before" brings the window to a state,
 * "event" is the one thing whose announcements count. The recorder is created between the two, and
 * posted events are delivered on both sides of it, because announcements are queued. A second test
 * plays a fill and a refusal with the beep variable set and unset and counts the beeps.
 */
#include "velquor_fixture.h"

#include "toolkit/announcer.h"
#include "toolkit/testing/recorded_announcements.h"

#include <functional>

#include "testsupport/test_registry.h"

using orderdesk::PlatformControl;

using namespace velquor_testing;

// What a screen reader hears of Velquor's own orders wherever the focus is:
// every fill and every refusal, the workstation's or the window's own, told
// by the window's announcer; and a beep with each only when the user asked.
namespace {

using Feature = PlatformControl::Feature;
using Step = std::function<void(Fixture&)>;

// The beep setting as the user leaves it in the environment, for as long as it lives.
struct BeepSetting {
    // Read by the member initializer, so before the constructor body changes the variable.
    QByteArray before = qgetenv(toolkit::Announcer::kBeepVariable);
    // An unset variable and one set to nothing both read as an empty array; this flag lets the
    // destructor tell them apart.
    bool wasSet = qEnvironmentVariableIsSet(toolkit::Announcer::kBeepVariable);
    explicit BeepSetting(bool on) {
        // Off removes the variable, so a value inherited from the shell that runs the tests cannot
        // turn the beep on.
        if (on)
            qputenv(toolkit::Announcer::kBeepVariable, "1");
        else
            qunsetenv(toolkit::Announcer::kBeepVariable);
    }
    ~BeepSetting() {
        if (wasSet)
            qputenv(toolkit::Announcer::kBeepVariable, before);
        else
            qunsetenv(toolkit::Announcer::kBeepVariable);
    }
};

// ES chosen, a live bid and ask around 100, distances 2 and 2.
void esAround100(Fixture& f) {
    // This quote is what later rows are judged by: a fill at 100 lies between bid and ask, one at
    // 150 is far from both.
    f.choose("Option1");
    f.quote(99.75f, 100.25f);
}

// A plain function converts to Step, so the rows where the click itself is refused pass it as
// their event.
void buy(Fixture& f) {
    f.click("Command4");
}

// The first entry of a fresh Fixture is order 3030, and its exits take the next ids, ten apart:
// target 3040, stop 3050.
const QString kFilledExitsSent =
    QStringLiteral("The Long entry filled at 100.00. Its target (order 3040) and stop (order "
                   "3050) were sent.");

} // namespace

// A data column keeps its cells by metatype, so Step needs to be one; the macro has to stand at
// global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Step)

class VelquorAnnouncementsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyFillAndRefusalIsHeard_data() {
        QTest::addColumn<Step>("before");
        QTest::addColumn<Step>("event");
        QTest::addColumn<QStringList>("heard");
        // Whether Text1 says what is heard.
        QTest::addColumn<bool>("shown");

        // The shared steps are captured by value further down: the rows are run after this
        // function has returned, when references to its locals would dangle.
        const Step entered = [](Fixture& f) {
            esAround100(f);
            buy(f);
        };
        // With distances 2 and 2, a long fill at 100 puts the target at 102 and the stop at 98.
        const Step filled = [entered](Fixture& f) {
            entered(f);
            f.fill(3030, 100);
        };
        // Both orders get a reason in either rejection row, so the text heard also shows that the
        // reason is picked by order id.
        const Step reasons = [](Fixture& f) {
            f.control.reasons.insert(3030, QStringLiteral("no such contract"));
            f.control.reasons.insert(3050, QStringLiteral("price out of range"));
        };

        QTest::newRow("entry filled, exits sent")
            << entered << Step([](Fixture& f) { f.fill(3030, 100); })
            << QStringList{kFilledExitsSent} << false;
        // Having no quote is not taken as a bad fill: the exits still go out, and the warning is
        // added to the usual sentence.
        QTest::newRow("entry filled with no live quote to check it against")
            << Step([](Fixture& f) {
                   f.choose("Option1");
                   buy(f);
               })
            << Step([](Fixture& f) { f.fill(3030, 100); })
            << QStringList{kFilledExitsSent +
                           QStringLiteral(" The fill at 100.00 could not be checked against the "
                                          "market: no live bid or ask of ES came in the last "
                                          "minute. Check the fill and its target and stop in the "
                                          "workstation.")}
            << false;
        QTest::newRow("entry filled, exits held")
            << Step([entered](Fixture& f) {
                   // The entry has to go out while orders are still allowed; closing the link
                   // first would refuse the click. Only the exits then meet the closed link, and
                   // holdClosing has them held instead of refused.
                   entered(f);
                   f.control.submitAllowed = false;
                   f.control.holdClosing = true;
               })
            << Step([](Fixture& f) { f.fill(3030, 100); })
            << QStringList{QStringLiteral("The Long entry filled at 100.00. Its target (order "
                                          "3040) and stop (order 3050) are held until the link "
                                          "answers: they go out then, and their lines follow.")}
            << true;
        // A quote that contradicts the fill does stop the exits: 150 is about 50 points from the
        // market, and a target and stop placed around it would be wrong.
        QTest::newRow("entry filled far from the market")
            << entered << Step([](Fixture& f) { f.fill(3030, 150); })
            << QStringList{QStringLiteral(
                   "The workstation reported the Long entry (order 3030) filled at 150.00, far "
                   "from the market (bid 99.75, ask 100.25 in the last minute): NO target or stop "
                   "was sent. The position may be open without a target or stop - check it in "
                   "the workstation and protect it there.")}
            << true;
        // Price 0, quantity 0 and a status make a report without a fill, here and in the rows
        // below that pass a status.
        QTest::newRow("entry rejected")
            << Step([entered, reasons](Fixture& f) {
                   reasons(f);
                   entered(f);
               })
            << Step([](Fixture& f) { f.fill(3030, 0, 0, QStringLiteral("Rejected")); })
            << QStringList{QStringLiteral("The workstation rejected order 3030 (BUY MKT): no "
                                          "such contract. It did not go through; no position "
                                          "was opened.")}
            << true;
        QTest::newRow("entry still working")
            << entered << Step([](Fixture& f) { f.fill(3030, 0, 0, QStringLiteral("Submitted")); })
            << QStringList{} << false;
        // The same status as for the entry, but the opposite consequence: a position is open by
        // now, so the text must say that it is unprotected.
        QTest::newRow("stop rejected")
            << Step([filled, reasons](Fixture& f) {
                   reasons(f);
                   filled(f);
               })
            << Step([](Fixture& f) { f.fill(3050, 0, 0, QStringLiteral("Rejected")); })
            << QStringList{QStringLiteral("The workstation rejected order 3050 (SELL STP at "
                                          "98.00): price out of range. The position is NOT "
                                          "protected by this stop - place it manually in the "
                                          "workstation.")}
            << true;
        QTest::newRow("target filled")
            << filled << Step([](Fixture& f) { f.fill(3040, 102); })
            << QStringList{QStringLiteral("Filled: order 3040 (SELL LMT at 102.00) at 102.00.")}
            << false;
        // The stop at 98 fills at 97.75, so the order's own price and the fill price are seen to
        // be told apart.
        QTest::newRow("stop filled")
            << filled << Step([](Fixture& f) { f.fill(3050, 97.75f); })
            << QStringList{QStringLiteral("Filled: order 3050 (SELL STP at 98.00) at 97.75.")}
            << false;
        // A cancelled exit stays silent, where a rejected one is announced.
        QTest::newRow("stop cancelled when the target filled")
            << filled << Step([](Fixture& f) { f.fill(3050, 0, 0, QStringLiteral("Cancelled")); })
            << QStringList{} << false;
        // 3041 lies between the window's own 3040 and 3050, so a match by range instead of by
        // exact id would be heard here.
        QTest::newRow("another program's order filled")
            << filled << Step([](Fixture& f) { f.fill(3041, 102); }) << QStringList{} << false;
        // Both fills are already told in "before"; the same reports arriving again must add
        // nothing.
        QTest::newRow("a fill the catch-up repeats") << Step([filled](Fixture& f) {
            filled(f);
            f.fill(3040, 102);
        }) << Step([](Fixture& f) {
            f.fill(3030, 100);
            f.fill(3040, 102);
        }) << QStringList{} << false;
        // RESET makes the window give up the entry, not the workstation, so the fill can still
        // come and has to be told as an unprotected position.
        QTest::newRow("entry filled after RESET")
            << Step([entered](Fixture& f) {
                   entered(f);
                   f.click("Command7");
               })
            << Step([](Fixture& f) { f.fill(3030, 100); })
            << QStringList{QStringLiteral("The Long entry sent before RESET (order 3030) was "
                                          "reported filled at 100.00: NO target or stop was sent "
                                          "for it. That position has no target or stop - protect "
                                          "it manually in the workstation.")}
            << true;
        QTest::newRow("entry carrying its exits filled")
            << Step([](Fixture& f) {
                   // The features are set before the click because an entry takes its path then,
                   // not at the fill.
                   f.control.features = {Feature::AttachedExits, Feature::ClosingOrders};
                   esAround100(f);
                   buy(f);
               })
            << Step([](Fixture& f) { f.fill(3030, 101.25f); })
            << QStringList{QStringLiteral("The Long entry filled at 101.25. The workstation "
                                          "placed its target (order 3040) and stop (order "
                                          "3050).")}
            << false;
        // The event is the click: no order leaves, so the refusal comes from the window with no
        // report from the workstation.
        QTest::newRow("entry NOT sent: link down")
            << Step([](Fixture& f) {
                   esAround100(f);
                   f.control.submitAllowed = false;
               })
            << Step(buy)
            << QStringList{QStringLiteral("The link to the workstation is down or not answering: "
                                          "the Buy market order was NOT sent.")}
            << true;
        QTest::newRow("entry NOT sent: one still pending")
            << entered << Step(buy) << QStringList{velquor::Form1::longPendingText()} << true;
        // The distance 2 stays in force behind the refused text, yet the click does not fall back
        // on it, since the user would be trading a distance the box does not show.
        QTest::newRow("entry NOT sent: a distance refused")
            << Step([](Fixture& f) {
                   esAround100(f);
                   f.type("Combo1", "abc");
               })
            << Step(buy)
            << QStringList{QStringLiteral("Preset Stop shows 'abc', which is not a distance in "
                                          "whole ticks: nothing sent.")}
            << true;
        // An entry is pending at the click, so the silence is not merely for want of an order.
        QTest::newRow("RESET is no order news")
            << entered << Step([](Fixture& f) { f.click("Command7"); }) << QStringList{} << false;
    }
    void everyFillAndRefusalIsHeard() {
        QFETCH(Step, before);
        QFETCH(Step, event);
        QFETCH(QStringList, heard);
        QFETCH(bool, shown);
        // A new Fixture for each row starts the ids at 3030 again.
        Fixture f;
        before(f);
        // Delivers what "before" queued while no recorder exists yet; left in the queue, it would
        // be counted as the event's.
        QCoreApplication::sendPostedEvents();
        toolkit::RecordedAnnouncements announcements;
        event(f);
        // Told once the handler has returned: what it queued is delivered now.
        QCoreApplication::sendPostedEvents();
        // Compares the whole list, so a message told twice or one too many fails as a missing one
        // does.
        QCOMPARE(announcements.told, heard);
        // False leaves Text1 unchecked; it does not claim that the box shows something else.
        if (shown)
            QCOMPARE(f.text1(), heard.join(QLatin1Char(' ')));
    }

    // Heard however short the reading: names and text say it all, no beep
    // unless the user turned it on.
    void beepsOnlyWhenTurnedOn_data() {
        QTest::addColumn<bool>("on");
        QTest::newRow("turned on") << true;
        QTest::newRow("left off") << false;
    }
    void beepsOnlyWhenTurnedOn() {
        QFETCH(bool, on);
        // Set before the window is built and, being declared first, restored only after the window
        // is gone.
        const BeepSetting user(on);
        Fixture f;
        esAround100(f);
        f.control.reasons.insert(3050, QStringLiteral("price out of range"));
        buy(f);
        toolkit::RecordedAnnouncements announcements;
        // Two events worth telling: the entry's fill, then the refusal of the stop that the fill
        // sent out.
        f.fill(3030, 100);
        f.fill(3050, 0, 0, QStringLiteral("Rejected"));
        QCoreApplication::sendPostedEvents();
        // The count is the same in both rows: the setting adds beeps and takes no words away.
        QCOMPARE(announcements.told.size(), 2);
        QCOMPARE(f.prompts.beeps, on ? 2 : 0);
    }
};

REGISTER_TEST(VelquorAnnouncementsTest)
#include "tst_velquor_announcements.moc"

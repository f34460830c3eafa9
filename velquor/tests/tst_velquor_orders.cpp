/*
 * Checks which orders the window sends for its buttons and for the fills reported back, with a
 * recording control in place of the workstation. A typical test sets the instrument and the two
 * distances, notes how many calls were recorded so far, clicks or reports a fill, and compares the
 * calls added since then. Order ids start at 3030 and go up by ten, and each pair of exits takes
 * the next group number from a counter in the desk. The expected ids therefore depend on the order
 * of the clicks and fills in a test.
 */
#include "velquor_fixture.h"

#include "calendar/contract_calendar.h"
#include "orderdesk/testing/order_desk_access.h"
#include "toolkit/numbers/numbers.h"
#include "toolkit/qt_prompts.h"

#include <QApplication>
#include <QMessageBox>
#include <limits>

#include "testsupport/test_registry.h"

using orderdesk::OrderDesk;
using orderdesk::testing::OrderDeskAccess;
using orderdesk::testing::RecordingControl;

using namespace velquor_testing;

namespace {

// The group write without a number that goes ahead of each entry: it keeps the entry out of the
// group of an earlier exit pair.
const QString kEntryGroup = QStringLiteral("orderGroup()");

// The price comes in as text with two decimals, as the window shows it ("99.50"), and the reason
// is the part that differs between the cases.
QString noExitsText(const QString& side, const QString& fill, const QString& reason) {
    return "The " + side + " entry filled at " + fill +
           ", but NO target or stop was sent: " + reason +
           ". The filled position has no target or stop - protect it manually in the workstation.";
}

// Fills the desk's log up to `free` orders short of full, outside the window,
// then gives the window back its wiring.
void leaveRoomFor(Fixture& f, int free) {
    // The filler orders go to a throwaway control with an empty log callback, so they appear
    // neither in f.control.calls nor in Text1. They do use up order ids, so a test cannot assume
    // the id of an entry sent afterwards.
    RecordingControl elsewhere;
    f.desk.attachWindow(&elsewhere, {});
    // Each order takes one place in the log. If there are already `free` places or fewer, nothing
    // is sent.
    while (f.desk.remainingCapacity() > free)
        f.desk.sendOrder({"BUY", 1, "ES", "FUT", "200209", 0, "", "GLOBEX", "", "MKT", 0, 0});
    toolkit::LogBox* text1 = f.logBox();
    // This has to happen before the function returns: `elsewhere` is a local object, and the desk
    // would be left wired to a control that no longer exists.
    f.desk.attachWindow(&f.control, [text1](const QString& line) { text1->appendLogLine(line); });
}

} // namespace

// The data-driven tests come in pairs: Qt Test runs the function once for each row that the slot
// of the same name ending in _data adds.
class VelquorOrdersTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void exitPairAroundTheFill_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("stop");
        QTest::addColumn<bool>("stopPicked");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("targetPicked");
        QTest::addColumn<float>("fill");
        QTest::addColumn<QString>("lastFill");
        QTest::addColumn<QStringList>("calls");

        // The target is 101.25 + 3 = 104.25 and the stop 101.25 - 2 = 99.25. For a short the signs
        // turn: 150 - 0.75 = 149.25 and 150 + 1.5 = 151.5.
        QTest::newRow("long, stop picked, target typed")
            << "Command4"
            << "2.00" << true << "3" << false << 101.25f << "101.25"
            << QStringList{kEntryGroup, order(3030, "BUY", "ES", "MKT", "0", "0"), "orderGroup(1)",
                           order(3040, "SELL", "ES", "LMT", "104.25", "0"),
                           order(3050, "SELL", "ES", "STP", "0", "99.25")};
        QTest::newRow("short, both picked")
            << "Command5"
            << "1.50" << true << "0.75" << true << 150.0f << "150.00"
            << QStringList{kEntryGroup, order(3030, "SELL", "ES", "MKT", "0", "0"), "orderGroup(1)",
                           order(3040, "BUY", "ES", "LMT", "149.25", "0"),
                           order(3050, "BUY", "ES", "STP", "0", "151.5")};
        // The same distances as in the row above, but typed without the closing or leading zero,
        // have to give the same prices.
        QTest::newRow("short, both typed")
            << "Command5"
            << "1.5" << false << ".75" << false << 150.0f << "150.00"
            << QStringList{kEntryGroup, order(3030, "SELL", "ES", "MKT", "0", "0"), "orderGroup(1)",
                           order(3040, "BUY", "ES", "LMT", "149.25", "0"),
                           order(3050, "BUY", "ES", "STP", "0", "151.5")};
    }

    void exitPairAroundTheFill() {
        QFETCH(QString, button);
        QFETCH(QString, stop);
        QFETCH(bool, stopPicked);
        QFETCH(QString, target);
        QFETCH(bool, targetPicked);
        QFETCH(float, fill);
        QFETCH(QString, lastFill);
        QFETCH(QStringList, calls);
        Fixture f;
        f.choose("Option1");
        // A live quote around the fill lets the window check its price. Without one the exits
        // would still go out, but Text1 would show the warning about an unchecked fill and not the
        // log compared below.
        f.quote(fill - 0.25f, fill);
        stopPicked ? f.pick("Combo1", stop) : f.type("Combo1", stop);
        targetPicked ? f.pick("Combo2", target) : f.type("Combo2", target);
        // Taken before the click, so the expected list starts with the entry and its group write.
        const qsizetype from = f.control.calls.size();
        f.click(qPrintable(button));
        QVERIFY(button == "Command4" ? stateOf(*f.form).longPending()
                                     : stateOf(*f.form).shortPending());
        f.fill(3030, fill);
        QCOMPARE(f.orderCalls(from), calls);
        QCOMPARE(f.box("Text9")->text(), lastFill);
        QCOMPARE(f.text1(), f.shownLog());
        // One line each for the entry, the target and the stop.
        QCOMPARE(f.logBox()->document()->blockCount(), 3);
        QVERIFY(!stateOf(*f.form).longPending());
        QVERIFY(!stateOf(*f.form).shortPending());
        // The counter holds the last number given out, so one pair leaves it at 1.
        QCOMPARE(stateOf(*f.form).groupCounter(), qint16(1));
    }

    void secondClickWhilePendingIsRefused_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("text");
        QTest::newRow("long") << "Command4"
                              << "You still have a live unfilled Long Market Order !!";
        QTest::newRow("short") << "Command5"
                               << "You still have a live unfilled Short Market Order !!";
    }

    void secondClickWhilePendingIsRefused() {
        QFETCH(QString, button);
        QFETCH(QString, text);
        Fixture f;
        f.choose("Option2");
        f.click(qPrintable(button));
        // Counted after the first click, so the comparison below covers the refused click alone.
        const qsizetype from = f.control.calls.size();
        f.click(qPrintable(button));
        QCOMPARE(f.control.calls.size(), from);
        QCOMPARE(f.text1(), text);
        QCOMPARE(f.desk.tradeLog().size(), 1);
    }

    // After RESET the next click sends a new entry; the old entry's fill
    // places nothing, the new one's places a pair, and groups keep counting.
    void resetStartsAfresh() {
        // Groups go by pairs placed and not by entries sent: the abandoned 3030 takes no number,
        // 3040 gets group 1, and the short entry after the second RESET gets group 2.
        Fixture f;
        f.choose("Option1");
        f.click("Command4"); // 3030
        f.click("Command7");
        QCOMPARE(f.text1(),
                 QStringLiteral("Warning: Make sure all live unfilled orders are cancelled."));
        // RESET only frees the side in the window. The old entry may still fill at the
        // workstation, which is why its later report has to be told to the user.
        QVERIFY(!stateOf(*f.form).longPending());
        qsizetype from = f.control.calls.size();
        f.click("Command4"); // 3040
        QCOMPARE(f.orderCalls(from),
                 (QStringList{kEntryGroup, order(3040, "BUY", "ES", "MKT", "0", "0")}));
        from = f.control.calls.size();
        f.fill(3030, 100);
        QCOMPARE(f.control.calls.size(), from);
        QCOMPARE(f.text1(),
                 QStringLiteral("The Long entry sent before RESET (order 3030) was reported filled "
                                "at 100.00: NO target or stop was sent for it. That position has "
                                "no target or stop - protect it manually in the workstation."));
        f.fill(3040, 100);
        QCOMPARE(f.orderCalls(from),
                 (QStringList{"orderGroup(1)", order(3050, "SELL", "ES", "LMT", "102", "0"),
                              order(3060, "SELL", "ES", "STP", "0", "98")}));
        f.click("Command7");
        f.click("Command5"); // 3070
        from = f.control.calls.size();
        f.fill(3070, 200);
        // The exits of a short filled at 200 mirror those of a long: target 198 below, stop 202
        // above.
        QCOMPARE(f.orderCalls(from),
                 (QStringList{"orderGroup(2)", order(3080, "BUY", "ES", "LMT", "198", "0"),
                              order(3090, "BUY", "ES", "STP", "0", "202")}));
    }

    void reportsThatPlaceNothing_data() {
        QTest::addColumn<bool>("entry");
        QTest::addColumn<int>("orderId");
        QTest::addColumn<int>("filled");
        QTest::addColumn<QString>("status");
        QTest::newRow("submitted") << true << 3030 << 0 << "Submitted";
        QTest::newRow("pre-submitted") << true << 3030 << 0 << "PreSubmitted";
        // Ids go up by ten, so 3031 belongs to no order sent here. Matching by status alone would
        // take its report for the waiting entry's.
        QTest::newRow("another order rejected") << true << 3031 << 0 << "Rejected";
        QTest::newRow("another order's fill") << true << 3031 << 1 << "Filled";
        QTest::newRow("an earlier run's id") << true << 3020 << 1 << "Filled";
        QTest::newRow("no side pending") << false << 3030 << 1 << "Filled";
    }

    void reportsThatPlaceNothing() {
        QFETCH(bool, entry);
        QFETCH(int, orderId);
        QFETCH(int, filled);
        QFETCH(QString, status);
        Fixture f;
        f.choose("Option1");
        if (entry)
            f.click("Command4");
        // Calls and text are noted after the optional entry, so the check is that the report
        // itself changes nothing.
        const qsizetype from = f.control.calls.size();
        const QString shown = f.text1();
        f.fill(orderId, 101.25f, filled, status);
        QCOMPARE(f.control.calls.size(), from);
        QCOMPARE(stateOf(*f.form).longPending(), entry);
        // Text9 still shows its starting value, so a report that is not an entry's fill does not
        // reach the last-fill box either.
        QCOMPARE(f.box("Text9")->text(), QStringLiteral("0"));
        QCOMPARE(f.text1(), shown);
    }

    // A fill report of an exit order, while a new entry waits, is not that entry's fill.
    void anExitsFillIsNotAnEntrysFill() {
        Fixture f;
        f.choose("Option1");
        f.click("Command4");
        f.fill(3030, 100);   // exits 3040 and 3050
        f.click("Command4"); // 3060
        const qsizetype from = f.control.calls.size();
        // Both reports say "Filled" while a long entry waits, so only the id tells them apart from
        // the fill of 3060.
        f.fill(3040, 102);
        f.fill(3050, 98);
        QCOMPARE(f.control.calls.size(), from);
        QVERIFY(stateOf(*f.form).longPending());
        f.fill(3060, 99);
        // Priced from the fill of 3060 at 99, not from the 102 or 98 of the reports before it.
        QCOMPARE(f.orderCalls(from),
                 (QStringList{"orderGroup(2)", order(3070, "SELL", "ES", "LMT", "101", "0"),
                              order(3080, "SELL", "ES", "STP", "0", "97")}));
    }

    void aRepeatedFillPlacesOnePair() {
        Fixture f;
        f.choose("Option1");
        f.click("Command4");
        const qsizetype from = f.control.calls.size();
        f.fill(3030, 100);
        f.fill(3030, 100);
        // A repeat with another price changes nothing either: Text9 keeps the first fill.
        f.fill(3030, 100.5f);
        QCOMPARE(f.orderCalls(from).size(), 3);
        QCOMPARE(f.box("Text9")->text(), QStringLiteral("100.00"));
    }

    // With both sides pending the report's id says which side filled.
    void bothSidesPending_data() {
        QTest::addColumn<bool>("longFirst");
        QTest::newRow("short fills first") << false;
        QTest::newRow("long fills first") << true;
    }

    void bothSidesPending() {
        QFETCH(bool, longFirst);
        Fixture f;
        f.choose("Option1");
        f.click("Command4"); // long 3030
        f.click("Command5"); // short 3040
        // Ids are given out when an order is sent, so the first side to fill gets 3050 and 3060
        // whichever side that is. The two lists differ in direction and prices only.
        const QStringList longExits{order(3050, "SELL", "ES", "LMT", "102", "0"),
                                    order(3060, "SELL", "ES", "STP", "0", "98")};
        const QStringList shortExits{order(3050, "BUY", "ES", "LMT", "98", "0"),
                                     order(3060, "BUY", "ES", "STP", "0", "102")};
        qsizetype from = f.control.calls.size();
        f.fill(longFirst ? 3030 : 3040, 100);
        QCOMPARE(f.orderCalls(from),
                 QStringList{"orderGroup(1)"} + (longFirst ? longExits : shortExits));
        // The fill frees its own side and leaves the other one waiting.
        QCOMPARE(stateOf(*f.form).longPending(), !longFirst);
        QCOMPARE(stateOf(*f.form).shortPending(), longFirst);
        from = f.control.calls.size();
        f.fill(longFirst ? 3040 : 3030, 200);
        // The second pair needs a group of its own. In a shared group, the fill of one side's exit
        // could cancel the other side's protection.
        QCOMPARE(f.orderCalls(from).first(), QStringLiteral("orderGroup(2)"));
        QCOMPARE(f.orderCalls(from).size(), 3);
        QVERIFY(!stateOf(*f.form).longPending());
        QVERIFY(!stateOf(*f.form).shortPending());
    }

    void distances_data() {
        QTest::addColumn<QString>("stopKeys");
        QTest::addColumn<QString>("targetKeys");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("stop");
        // The stop is picked as "2.50" first, the target left at 2.
        QTest::newRow("typed replaces") << "1.75"
                                        << "4"
                                        << "104"
                                        << "98.25";
        // No completion from the list's 1.25, no insertion on Enter.
        QTest::newRow("1 stays 1") << ""
                                   << "1\n"
                                   << "101"
                                   << "97.5";
        // Both distances are quarters: 100 + 0.75 = 100.75 and 100 - 2.25 = 97.75.
        QTest::newRow("quarter ticks") << "2.25"
                                       << "0.75"
                                       << "100.75"
                                       << "97.75";
        // A number with a bare decimal point at its end counts as whole: "3." puts the stop at 100
        // - 3 = 97.
        QTest::newRow("half typed") << "3."
                                    << "1.5"
                                    << "101.5"
                                    << "97";
    }

    // A newline at the end of targetKeys stands for the Enter key. An empty stopKeys leaves the
    // picked 2.50 in force, which gives the stop at 97.5 in that row.
    void distances() {
        QFETCH(QString, stopKeys);
        QFETCH(QString, targetKeys);
        QFETCH(QString, target);
        QFETCH(QString, stop);
        Fixture f;
        f.choose("Option1");
        f.pick("Combo1", QStringLiteral("2.50"));
        QCOMPARE(stateOf(*f.form).stopOffset(), 2.5);
        if (!stopKeys.isEmpty())
            f.type("Combo1", stopKeys);
        if (!targetKeys.isEmpty()) {
            const bool enter = targetKeys.endsWith('\n');
            f.type("Combo2", enter ? targetKeys.chopped(1) : targetKeys);
            if (enter)
                QTest::keyClick(f.combo("Combo2")->lineEdit(), Qt::Key_Return);
        }
        // An editable combo box by default adds typed text to its list on Enter. The unchanged
        // counts show that this does not happen here.
        QCOMPARE(f.combo("Combo1")->count(), 7);
        QCOMPARE(f.combo("Combo2")->count(), 11);
        f.click("Command4");
        const qsizetype from = f.control.calls.size();
        f.fill(3030, 100);
        QCOMPARE(f.orderCalls(from),
                 (QStringList{"orderGroup(1)", order(3040, "SELL", "ES", "LMT", target, "0"),
                              order(3050, "SELL", "ES", "STP", "0", stop)}));
    }

    // A list that shows a text which is not its distance in force blocks both
    // entries, whose exits would use it: nothing logged, nothing sent, no group
    // number taken, and Text1 says which list and why. The kept distance is
    // not used; once the list shows a good distance again, the click sends and
    // the exits are at that distance.
    void aListNotShowingItsDistanceBlocksTheEntry_data() {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("kept"); // the distance in force, as the mark says it
        // Typed key by key: a good beginning ("4996", "2.5") comes in force on its way.
        const QList<std::pair<QString, QString>> texts{
            {"abc", "2.00"},  {"0", "2.00"},    {"", "2.00"},  {"4996.13", "4996.00"},
            {"2.5x", "2.50"}, {"2.13", "2.00"}, {"-1", "2.00"}};
        // Two lists, two buttons and seven texts make 28 rows, so each list is shown to block both
        // the long and the short entry.
        for (const char* list : {"Combo1", "Combo2"}) {
            const QString caption = list == QByteArray("Combo1") ? "Preset Stop" : "Preset Target";
            for (const char* button : {"Command4", "Command5"}) {
                for (const auto& [typed, kept] : texts) {
                    // Empty text has its own wording, as there is nothing to quote between the
                    // marks.
                    const QString text =
                        typed.isEmpty()
                            ? caption + " is empty, which is not a distance in whole ticks: "
                                        "nothing sent."
                            : caption + " shows '" + typed +
                                  "', which is not a distance in whole ticks: nothing sent.";
                    QTest::addRow("%s '%s', %s", list, qPrintable(typed), button)
                        << list << button << typed << text << kept;
                }
            }
        }
    }
    void aListNotShowingItsDistanceBlocksTheEntry() {
        QFETCH(QString, list);
        QFETCH(QString, button);
        QFETCH(QString, typed);
        QFETCH(QString, text);
        QFETCH(QString, kept);
        Fixture f;
        f.choose("Option1");
        f.type(qPrintable(list), typed);
        // The mark is there as soon as the text is typed, before any click.
        QVERIFY(f.combo(qPrintable(list))->property("refused").toBool());
        // Choosing the instrument and typing may have left calls behind. With the record empty,
        // the counts below and orderCalls() without a start index cover the clicks alone.
        f.control.clear();
        f.click(qPrintable(button));
        QCOMPARE(f.control.callsNamed(QStringLiteral("submitOrder")).size(), 0);
        QCOMPARE(f.control.callsNamed(QStringLiteral("orderGroup")).size(), 0);
        QCOMPARE(f.desk.tradeLog().size(), 0);
        QCOMPARE(stateOf(*f.form).groupCounter(), qint16(0));
        QVERIFY(!stateOf(*f.form).longPending());
        QVERIFY(!stateOf(*f.form).shortPending());
        QCOMPARE(f.text1(), text);
        // The mark stays as it was, over the distance kept.
        QCOMPARE(f.combo(qPrintable(list))->toolTip(), "in force: " + kept);

        // A good distance again: the click sends, and the exits are at it.
        f.type(qPrintable(list), QStringLiteral("3"));
        const bool isLong = button == "Command4";
        f.click(qPrintable(button));
        // The entry gets 3030, the first id, so the refused click has not used one up.
        QCOMPARE(f.orderCalls(), (QStringList{kEntryGroup, order(3030, isLong ? "BUY" : "SELL",
                                                                 "ES", "MKT", "0", "0")}));
        const qsizetype from = f.control.calls.size();
        f.fill(3030, 100);
        // The list under test now stands at 3 and the other one at its preset 2. With Combo1 under
        // test, a long filled at 100 gets its target at 102 and its stop at 97, a short 98 and
        // 103.
        const double target = list == "Combo2" ? 3 : 2;
        const double stop = list == "Combo1" ? 3 : 2;
        const QString exit = isLong ? "SELL" : "BUY";
        QCOMPARE(f.orderCalls(from),
                 (QStringList{"orderGroup(1)",
                              order(3040, exit, "ES", "LMT",
                                    QString::number(isLong ? 100 + target : 100 - target), "0"),
                              order(3050, exit, "ES", "STP", "0",
                                    QString::number(isLong ? 100 - stop : 100 + stop))}));
    }

    // Both lists refused: Text1 names each.
    void bothListsRefusedAreBothNamed() {
        // The stop's complaint comes first, then the target's, and "nothing sent" closes the line
        // once for both.
        Fixture f;
        f.choose("Option1");
        f.type("Combo1", QStringLiteral("abc"));
        f.type("Combo2", QString());
        f.control.clear();
        f.click("Command4");
        QCOMPARE(f.control.calls.size(), 0);
        QCOMPARE(f.text1(), QStringLiteral("Preset Stop shows 'abc', which is not a distance in "
                                           "whole ticks; Preset Target is empty, which is not a "
                                           "distance in whole ticks: nothing sent."));
    }

    // Exits protect the position that was entered: the user choosing the other
    // instrument, or the calendar rolling, while the entry waits changes neither.
    void exitsGoToTheEntrysContract() {
        // The last day before the roll: an entry sent on the 11th is for 200209, while one sent on
        // the 12th is for 200212.
        Fixture f(QDate(2002, 9, 11));
        f.choose("Option1");
        f.click("Command4");
        f.choose("Option2");
        f.today = QDate(2002, 9, 12);
        const qsizetype from = f.control.calls.size();
        f.fill(3030, 900);
        // The exits keep the entry's symbol and month although the window now stands on NQ and the
        // date has moved on.
        QCOMPARE(f.orderCalls(from),
                 (QStringList{"orderGroup(1)", order(3040, "SELL", "ES", "LMT", "902", "0"),
                              order(3050, "SELL", "ES", "STP", "0", "898")}));
        // The fill does not raise the roll notice. It comes with the next entry, the first to use
        // the new month.
        QCOMPARE(f.prompts.notices, QStringList{});
        // The next entry takes the month in force now.
        f.click("Command5");
        // Adding 3 skips the group write and the two exits of the fill, and last() passes over the
        // new entry's own group write.
        QCOMPARE(f.orderCalls(from + 3).last(),
                 order(3060, "SELL", "NQ", "MKT", "0", "0", QStringLiteral("200212")));
        QCOMPARE(f.prompts.notices, QStringList{calendar::ContractCalendar::rollNoticeText()});
    }

    // The window does not hold such an entry back. It goes out with the empty symbol, and refusing
    // it is left to the workstation.
    void entryBeforeAChoiceHasAnEmptySymbol() {
        Fixture f;
        const qsizetype from = f.control.calls.size();
        f.click("Command4");
        QCOMPARE(f.orderCalls(from),
                 (QStringList{kEntryGroup, order(3030, "BUY", "", "MKT", "0", "0")}));
    }

    // The real roll-day notice: one window-modal box, and nothing waits for it.
    void rollDayNoticeHoldsUpNothing() {
        // Built by hand and not with Fixture, whose prompts only record what they are asked: this
        // test needs a message box on the screen.
        RecordingControl control;
        OrderDesk desk;
        toolkit::QtPrompts prompts(QStringLiteral("Velquor"));
        velquor::Form1 form(desk, control, nullptr, prompts, [] { return QDate(2002, 9, 12); });
        // The form takes the prompts in its constructor, so they can be told about their window
        // only after it exists.
        prompts.setWindow(&form);
        form.show();
        // Looks through the top-level widgets for visible message boxes only, so a box that is
        // closed but not yet deleted does not count.
        const auto openBoxes = [] {
            QList<QMessageBox*> boxes;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                    boxes << box;
            return boxes;
        };
        QTRY_COMPARE(openBoxes().size(), 1);
        QMessageBox* box = openBoxes().first();
        QCOMPARE(box->text(), calendar::ContractCalendar::rollNoticeText());
        QCOMPARE(box->windowTitle(), QStringLiteral("Velquor"));

        // click() acts on the button directly and does not pass through the mouse input that a
        // modal box blocks, so the order code runs while the notice is still open.
        form.findChild<QRadioButton*>(QStringLiteral("Option1"))->click();
        form.findChild<QPushButton*>(QStringLiteral("Command4"))->click();
        QCOMPARE(control.log().last(),
                 order(3030, "BUY", "ES", "MKT", "0", "0", QStringLiteral("200212")));
        Q_EMIT control.onOrderStatus(3030, QStringLiteral("Filled"), 1, 0, 100.0f);
        Q_EMIT control.onOrderStatus(3030, QStringLiteral("Filled"), 1, 0, 100.0f);
        // One entry and two exits: the second report of the same fill adds no orders, and no
        // second box either.
        QCOMPARE(control.callsNamed(QStringLiteral("submitOrder")).size(), 3);
        QCOMPARE(openBoxes().size(), 1);
        box->accept();
        QTRY_COMPARE(openBoxes().size(), 0);
    }

    // Group numbers are held in a qint16, which ends at 32767. From 32766 one more pair can be
    // numbered, from 32767 none.
    void lastGroupNumber_data() {
        QTest::addColumn<int>("counter");
        QTest::addColumn<bool>("exits");
        QTest::newRow("one number left") << 32766 << true;
        QTest::newRow("numbers used up") << 32767 << false;
    }

    // No group number left: no exits at all, and a plain word that the
    // position is unprotected.
    void lastGroupNumber() {
        QFETCH(int, counter);
        QFETCH(bool, exits);
        Fixture f;
        f.choose("Option1");
        OrderDeskAccess::setGroupCounter(f.desk, static_cast<qint16>(counter));
        f.click("Command4");
        const qsizetype from = f.control.calls.size();
        f.fill(3030, 101.25f);
        // The fill is shown and the side freed in both rows, whether or not exits can follow.
        QCOMPARE(f.box("Text9")->text(), QStringLiteral("101.25"));
        QVERIFY(!stateOf(*f.form).longPending());
        if (exits) {
            QCOMPARE(f.orderCalls(from).first(), QStringLiteral("orderGroup(32767)"));
            QCOMPARE(f.orderCalls(from).size(), 3);
            return;
        }
        QCOMPARE(f.control.calls.size(), from);
        QCOMPARE(f.text1(),
                 noExitsText("Long", "101.25", "this run has used up its exit group numbers"));
        // The counter stays at its limit and does not wrap round to a negative number.
        QCOMPARE(stateOf(*f.form).groupCounter(), qint16(32767));
        // The side is free again: the next click sends a new entry.
        f.click("Command4");
        // `from` dates from before the fill, which sent nothing, so the list holds just the new
        // entry and its group write.
        QCOMPARE(f.orderCalls(from),
                 (QStringList{kEntryGroup, order(3040, "BUY", "ES", "MKT", "0", "0")}));
    }

    // An entry goes out only when its exits can follow it into the log,
    // counting the exits the other side's pending entry will need.
    void entryNeedsRoomForItsExits_data() {
        // An entry needs three places: its own, the target's and the stop's. A waiting entry on
        // the other side is already in the log but still needs two for its pair, so the limit
        // moves from 3 to 5.
        QTest::addColumn<bool>("otherPending");
        QTest::addColumn<int>("free");
        QTest::addColumn<bool>("sent");
        QTest::newRow("room for entry and pair") << false << 3 << true;
        QTest::newRow("no room for the pair") << false << 2 << false;
        QTest::newRow("other side's pair counted, room") << true << 5 << true;
        QTest::newRow("other side's pair counted, no room") << true << 4 << false;
    }

    void entryNeedsRoomForItsExits() {
        QFETCH(bool, otherPending);
        QFETCH(int, free);
        QFETCH(bool, sent);
        Fixture f;
        f.choose("Option1");
        if (otherPending)
            f.click("Command4");
        // Done after the other side's entry, which takes a place of its own and would otherwise
        // upset the count.
        leaveRoomFor(f, free);
        const qsizetype from = f.control.calls.size();
        f.click("Command5");
        QCOMPARE(stateOf(*f.form).shortPending(), sent);
        if (!sent) {
            QCOMPARE(f.control.calls.size(), from);
            QCOMPARE(f.text1(), QStringLiteral("Short Market Order NOT sent: the trade log has no "
                                               "room left for its target and stop."));
            return;
        }
        // The filler orders have moved the ids on, so the entry's id is read from the last call
        // recorded.
        const qint32 entryId = f.control.calls.last().args.at(0).toInt();
        f.fill(entryId, 100);
        // Two group writes, the entry and its two exits. The other side's entry does not fill
        // here, so its pair is not among them.
        QCOMPARE(f.orderCalls(from).size(), 5);
    }

    // A log that filled up while the entry waited takes neither exit.
    void noRoomAtTheFillSendsNeitherExit() {
        Fixture f;
        f.choose("Option1");
        f.click("Command4");
        // One place would hold a target or a stop but not both. The pair goes out whole or not at
        // all, so that a position is not left with half its protection unannounced.
        leaveRoomFor(f, 1);
        const qsizetype from = f.control.calls.size();
        f.fill(3030, 99.5f);
        QCOMPARE(f.control.calls.size(), from);
        QCOMPARE(f.text1(), noExitsText("Long", "99.50", "the trade log is full"));
        // The room is checked before a group number is taken, so the failed pair leaves the
        // counter untouched.
        QCOMPARE(stateOf(*f.form).groupCounter(), qint16(0));
        QVERIFY(!stateOf(*f.form).longPending());
    }

    // Order ids that would run out before the exits: no entry, the side stays free.
    void entryNotSentDoesNotGoPending() {
        Fixture f;
        f.choose("Option1");
        // Five below the largest qint32. Ids go up by ten, so an entry might still get one, but
        // its target and stop would run past 2147483647.
        Q_EMIT f.control.onNextValidId(std::numeric_limits<qint32>::max() - 5);
        const qsizetype from = f.control.calls.size();
        f.click("Command4");
        QCOMPARE(f.control.calls.size(), from);
        QCOMPARE(f.text1(),
                 QStringLiteral("Long Market Order NOT sent: the workstation's order ids "
                                "would run out before its target and stop."));
        // A side left pending without an order would wait for a fill that cannot come, and would
        // refuse every later click until RESET.
        QVERIFY(!stateOf(*f.form).longPending());
    }
};

REGISTER_TEST(VelquorOrdersTest)
#include "tst_velquor_orders.moc"

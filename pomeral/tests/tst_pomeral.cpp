/*
 * Drives a Form1 window with simulated keys and clicks, then checks the calls that reach a
 * recording control, the texts the window shows and the desk's counts. Each test builds its own
 * Fixture, so order ids, group numbers and box values start afresh. The fixtures here list no
 * workstation features, so positions play no part in whether a click sends. Unless a row changes
 * them, the offsets are the starting ones, 2 for the stop and 1.5 for the target, and the expected
 * prices are worked out from these.
 */
#include "pomeral_fixture.h"

#include "orderdesk/testing/order_desk_access.h"

#include <QLabel>

#include "testsupport/test_registry.h"

using orderdesk::testing::OrderDeskAccess;
using orderdesk::testing::RecordingControl;

using namespace pomeral_testing;

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table for
// the slot of the same name without that ending. The two are matched by name alone, so they must
// be renamed together, and the column names must match those given to QFETCH.
class PomeralTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // For a text box the caption is the text it starts with, so these rows also hold the starting
    // stop of 2 and target of 1.5 that the expected prices in later tests rest on.
    void controlsInPlace_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QRect>("pixels"); // at 96 DPI: 15 twips a pixel
        QTest::newRow("Label3") << "Label3"
                                << "Preset Stop" << QRect(32, 8, 65, 17);
        QTest::newRow("Text3") << "Text3"
                               << "2" << QRect(112, 8, 41, 19);
        QTest::newRow("Label4") << "Label4"
                                << "Preset Target" << QRect(216, 8, 73, 17);
        QTest::newRow("Text4") << "Text4"
                               << "1.5" << QRect(296, 8, 49, 19);
        QTest::newRow("Workstation1") << "Workstation1"
                                      << "" << QRect(392, 8, 145, 25);
        QTest::newRow("Label1") << "Label1"
                                << "LONG ENTRY" << QRect(32, 40, 121, 17);
        QTest::newRow("Text5") << "Text5"
                               << "0" << QRect(32, 64, 129, 25);
        QTest::newRow("Label2") << "Label2"
                                << "SHORT ENTRY" << QRect(216, 40, 121, 17);
        QTest::newRow("Text2") << "Text2"
                               << "0" << QRect(216, 64, 129, 25);
        // This text depends on the day. The fixture's default day is 15 July 2002, when 200209 is
        // in force and the next roll is 12 September.
        QTest::newRow("Label5") << "Label5"
                                << "Contract in force: ES 200209\nRolls on 9/12/02"
                                << QRect(360, 40, 184, 49);
        QTest::newRow("Command1") << "Command1"
                                  << "Send LONG Exit Order" << QRect(32, 96, 121, 41);
        QTest::newRow("Command2") << "Command2"
                                  << "Send SHORT Exit Order" << QRect(216, 96, 129, 41);
        QTest::newRow("Command3") << "Command3"
                                  << "Reset Entries" << QRect(400, 96, 129, 33);
        QTest::newRow("Text1") << "Text1"
                               << "" << QRect(24, 152, 505, 57);
    }
    void controlsInPlace() {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QRect, pixels);
        Fixture f;
        auto* widget = f.window->findChild<QWidget*>(name);
        QVERIFY2(widget, qPrintable(name));
        // The rectangles are right only at 96 DPI, so the density is checked first: on another
        // screen setting the test then fails here, at the cause, and not on a puzzling geometry.
        QCOMPARE(widget->logicalDpiX(), 96);
        QCOMPARE(widget->geometry(), pixels);
        // Texts are compared by kind of widget. Workstation1 is left out because the fixture
        // passes no status view, so a plain label stands there whose wording the table does not
        // hold. Text1 is none of the three kinds, so only its place is checked.
        if (auto* label = qobject_cast<QLabel*>(widget); label && name != "Workstation1")
            QCOMPARE(label->text(), caption);
        if (auto* button = qobject_cast<QPushButton*>(widget))
            QCOMPARE(button->text(), caption);
        if (auto* box = qobject_cast<QLineEdit*>(widget))
            QCOMPARE(box->text(), caption);
    }

    void windowAndLogBox() {
        Fixture f;
        QCOMPARE(f.window->windowTitle(), QStringLiteral("ES Harrowick"));
        QCOMPARE(f.window->size(), QSize(557, 221));
        REQUIRE_CONTROL(text1, toolkit::LogBox, f.window, "Text1");
        QVERIFY(text1->isReadOnly());
        QCOMPARE(text1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    }

    void startUp() {
        Fixture f;
        // The whole log is compared, so opening the window may make this one call and no other.
        QCOMPARE(f.control.log(), QStringList{"openConnection(, 7496)"});
        QCOMPARE(f.text1(),
                 QStringLiteral("Place your entry price in the appropriate box and click "
                                "the corresponding send button.\n\nCan handle multiple "
                                "trades."));
        QCOMPARE(stateOf(*f.window).stopOffset(), 2.0);
        QCOMPARE(stateOf(*f.window).targetOffset(), 1.5);
        // Both entry boxes start out showing 0, yet no price is in force and neither box is marked
        // as refused. A 0 that the user types is marked, as the "entry 0" row of boxTexts_data
        // shows.
        QCOMPARE(stateOf(*f.window).longEntry(), std::nullopt);
        QCOMPARE(stateOf(*f.window).shortEntry(), std::nullopt);
        QCOMPARE(stateOf(*f.window).groupCounter(), qint16(0));
        for (const char* name : {"Text3", "Text4", "Text5", "Text2"})
            QVERIFY2(!f.box(name)->property("refused").toBool(), name);
    }

    // A long entry at 100 gives a target of 100 + 1.5 = 101.5 and a stop of 100 - 2 = 98, both
    // SELL. A short entry turns the signs round: 98.5 and 102, both BUY. A limit has its price in
    // the first price field and 0 in the second, a stop the reverse. The lists are compared in
    // order, so the group call has to come before the two orders, and the target before the stop.
    void exitPairs_data() {
        QTest::addColumn<QString>("entryBox");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("orders");
        QTest::newRow("long 100") << "Text5"
                                  << "100"
                                  << "Command1"
                                  << QStringList{"orderGroup(1)",
                                                 order(3030, "SELL", "LMT", "101.5", "0"),
                                                 order(3040, "SELL", "STP", "0", "98")};
        QTest::newRow("short 100")
            << "Text2"
            << "100"
            << "Command2"
            << QStringList{"orderGroup(1)", order(3030, "BUY", "LMT", "98.5", "0"),
                           order(3040, "BUY", "STP", "0", "102")};
        QTest::newRow("long with decimals")
            << "Text5"
            << "4323.25"
            << "Command1"
            << QStringList{"orderGroup(1)", order(3030, "SELL", "LMT", "4324.75", "0"),
                           order(3040, "SELL", "STP", "0", "4321.25")};
    }
    void exitPairs() {
        QFETCH(QString, entryBox);
        QFETCH(QString, entry);
        QFETCH(QString, button);
        QFETCH(QStringList, orders);
        Fixture f;
        f.type(qPrintable(entryBox), entry);
        f.click(qPrintable(button));
        QCOMPARE(f.ordersSent(), orders);
        const QStringList lines = f.text1().split(QLatin1Char('\n'));
        // Two lines and no more: the first logged trade takes the place of the starting
        // instructions and is not added below them. Trade numbers go up by one, order ids by ten.
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].startsWith(QStringLiteral("Trade: 1,  ID# 3030,   ")));
        QVERIFY(lines[1].startsWith(QStringLiteral("Trade: 2,  ID# 3040,   ")));
    }

    // Holds the log format down to its blanks. A field with nothing in it still keeps its comma,
    // which is why lone commas stand before and after GLOBEX; dropping one would shift the fields
    // that follow.
    void longPairLogLinesToTheCharacter() {
        Fixture f;
        f.type("Text5", QStringLiteral("100"));
        f.click("Command1");
        QCOMPARE(f.text1(),
                 QStringLiteral("Trade: 1,  ID# 3030,   SELL,   1,   ES,   FUT,   200209,   0,   ,"
                                "   GLOBEX,   ,   LMT,   101.5,   0\n"
                                "Trade: 2,  ID# 3040,   SELL,   1,   ES,   FUT,   200209,   0,   ,"
                                "   GLOBEX,   ,   STP,   0,   98"));
    }

    // click() moves the clock on by ten double-click intervals before it presses, so the second
    // click counts as a new one. It sends at the same entry again, which gives four orders, 3030
    // to 3060, and four log lines, hence three line breaks.
    void twoClicksSendTwoGroups() {
        Fixture f;
        f.type("Text5", QStringLiteral("100"));
        f.click("Command1");
        f.click("Command1");
        const auto groups = f.control.callsNamed(QStringLiteral("orderGroup"));
        QCOMPARE(groups.size(), 2);
        QCOMPARE(groups[0].toString(), QStringLiteral("orderGroup(1)"));
        QCOMPARE(groups[1].toString(), QStringLiteral("orderGroup(2)"));
        QCOMPARE(f.control.callsNamed(QStringLiteral("submitOrder")).size(), 4);
        QCOMPARE(f.text1().count(QLatin1Char('\n')), 3);
        QVERIFY(f.text1().contains(QStringLiteral("Trade: 4,  ID# 3060,")));
    }

    // A second click on the same button within the double-click interval
    // after a click that sent a pair is that same click.
    void aBouncingClickIsOneClick_data() {
        // Times count from the first click, not from the one before. At interval - 1 milliseconds
        // a click still belongs to the first one, at exactly interval it no longer does. The last
        // row shows that the rule holds per button: Command2 sends its own pair only 50 ms after
        // Command1.
        QTest::addColumn<QStringList>("clicks"); // button and milliseconds after the first
        QTest::addColumn<int>("pairs");
        const int interval = QApplication::doubleClickInterval();
        QTest::newRow("five clicks in 150 ms")
            << QStringList{"Command1 0", "Command1 30", "Command1 60", "Command1 110",
                           "Command1 150"}
            << 1;
        QTest::newRow("just within the interval")
            << QStringList{"Command1 0", QStringLiteral("Command1 %1").arg(interval - 1)} << 1;
        QTest::newRow("after the interval")
            << QStringList{"Command1 0", QStringLiteral("Command1 %1").arg(interval)} << 2;
        QTest::newRow("the other button") << QStringList{"Command1 0", "Command2 50"} << 2;
    }
    void aBouncingClickIsOneClick() {
        QFETCH(QStringList, clicks);
        QFETCH(int, pairs);
        Fixture f;
        f.type("Text5", QStringLiteral("100"));
        f.type("Text2", QStringLiteral("120"));
        // clickNow() leaves the clock alone, so each click lands at exactly 100000 plus the
        // milliseconds in its row. click() would move the clock far past the interval, and no
        // click could count as a bounce. Both entries are typed beforehand so that either button
        // has a price to send at.
        f.now = 100000;
        for (const QString& click : clicks) {
            f.now = 100000 + click.section(' ', 1).toInt();
            f.clickNow(qPrintable(click.section(' ', 0, 0)));
        }
        QCOMPARE(f.control.callsNamed(QStringLiteral("orderGroup")).size(), pairs);
        QCOMPARE(f.control.callsNamed(QStringLiteral("submitOrder")).size(), 2 * pairs);
    }

    // A refused click sends nothing and so cannot make the next click a bounce.
    void aRefusedClickIsNoBounce() {
        Fixture f;
        f.now = 5000;
        f.clickNow("Command1"); // no entry yet
        f.type("Text5", QStringLiteral("100"));
        // Only 50 ms after the refused click and on the same button, so this click would be
        // swallowed if the refused one had been remembered as sent.
        f.now = 5050;
        f.clickNow("Command1");
        QCOMPARE(f.control.callsNamed(QStringLiteral("submitOrder")).size(), 2);
    }

    // The table of typed texts: what a box holds in force, and whether it
    // shows that its text is not that.
    void boxTexts_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("inForce"); // -1: none
        QTest::addColumn<QString>("toolTip");
        // The stop distance, 2 in force before.
        QTest::newRow("stop 2") << "en_US"
                                << "Text3"
                                << "2" << 2.0 << "";
        QTest::newRow("stop 2.25") << "en_US"
                                   << "Text3"
                                   << "2.25" << 2.25 << "";
        // 2.13 is not a multiple of the 0.25 tick. The 2 typed on the way is, so 2.00 stays in
        // force while the box goes on showing 2.13.
        QTest::newRow("stop 2.13") << "en_US"
                                   << "Text3"
                                   << "2.13" << 2.0 << "in force: 2.00";
        QTest::newRow("stop 0") << "en_US"
                                << "Text3"
                                << "0" << 2.0 << "in force: 2.00";
        QTest::newRow("stop -3") << "en_US"
                                 << "Text3"
                                 << "-3" << 2.0 << "in force: 2.00";
        QTest::newRow("stop abc") << "en_US"
                                  << "Text3"
                                  << "abc" << 2.0 << "in force: 2.00";
        QTest::newRow("stop empty") << "en_US"
                                    << "Text3"
                                    << "" << 2.0 << "in force: 2.00";
        QTest::newRow("stop 1,5 in a comma locale") << "de_DE"
                                                    << "Text3"
                                                    << "1,5" << 1.5 << "";
        // The long entry, none in force before.
        QTest::newRow("entry 4323.25") << "en_US"
                                       << "Text5"
                                       << "4323.25" << 4323.25 << "";
        // The keys arrive one at a time, so 4323 comes in force before the rest is typed. 4323.3
        // is no whole number of ticks and is refused, which leaves 4323.00 and not the nothing
        // that was there at the start.
        QTest::newRow("entry 4323.3") << "en_US"
                                      << "Text5"
                                      << "4323.3" << 4323.0 << "in force: 4323.00";
        QTest::newRow("entry 0") << "en_US"
                                 << "Text5"
                                 << "0" << -1.0 << "in force: none";
        QTest::newRow("entry -3") << "en_US"
                                  << "Text5"
                                  << "-3" << -1.0 << "in force: none";
        QTest::newRow("entry abc") << "en_US"
                                   << "Text5"
                                   << "abc" << -1.0 << "in force: none";
        QTest::newRow("entry 1,5 in a comma locale") << "de_DE"
                                                     << "Text5"
                                                     << "1,5" << 1.5 << "";
    }
    void boxTexts() {
        QFETCH(QString, locale);
        QFETCH(QString, box);
        QFETCH(QString, typed);
        QFETCH(double, inForce);
        QFETCH(QString, toolTip);
        // Set before the Fixture, so that the window is built and its boxes are read under the
        // row's locale. In de_DE the comma of "1,5" is the decimal sign, which makes it one and a
        // half.
        QLocale::setDefault(QLocale(locale));
        Fixture f;
        f.type(qPrintable(box), typed);
        QLineEdit* edit = f.box(qPrintable(box));
        // A refused text is marked, not corrected: the box keeps what the user typed, and the
        // tooltip tells the value that counts.
        QCOMPARE(edit->text(), typed);
        const std::optional<double> value = box == "Text3"
                                                ? std::optional(stateOf(*f.window).stopOffset())
                                                : stateOf(*f.window).longEntry();
        // The column is a plain double and cannot hold "none", so a negative number stands for it.
        // No value in force is below 0, so the two cannot be confused.
        QCOMPARE(value, inForce < 0 ? std::nullopt : std::optional(inForce));
        QCOMPARE(edit->property("refused").toBool(), !toolTip.isEmpty());
        QCOMPARE(edit->toolTip(), toolTip);
        // Text4 is not typed into here, so its background is the unmarked one to compare with. A
        // refused box must differ from it and an accepted one must match.
        QCOMPARE(edit->palette().color(QPalette::Base) !=
                     f.box("Text4")->palette().color(QPalette::Base),
                 !toolTip.isEmpty());
        // Other tests type prices with a decimal point, so the default goes back to US English.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    // A box the clicked button's pair uses that shows a text which is not its
    // value in force blocks the click: nothing logged, nothing sent, no group
    // number taken, and Text1 says which box and why. The kept value is not
    // used; once the box shows a good text again the click sends at it.
    void aBoxNotShowingItsValueBlocksTheClick_data() {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept"); // the value in force, as the mark says it
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("good");
        QTest::addColumn<QStringList>("orders"); // the pair once the box holds `good`
        struct Box {
            const char* name;
            const char* caption;
            const char* wording;
            const char* button;
            const char* before; // the value in force before the typing, shown by the mark
            const char* good;
            QStringList orders;
        };
        // The long entry is 100 and the short 120 before the typing.
        const QList<Box> boxes{
            {"Text3",
             "Preset Stop",
             "a distance",
             "Command1",
             "2.00",
             "3",
             {order(3030, "SELL", "LMT", "101.5", "0"), order(3040, "SELL", "STP", "0", "97")}},
            {"Text3",
             "Preset Stop",
             "a distance",
             "Command2",
             "2.00",
             "3",
             {order(3030, "BUY", "LMT", "118.5", "0"), order(3040, "BUY", "STP", "0", "123")}},
            {"Text4",
             "Preset Target",
             "a distance",
             "Command1",
             "1.50",
             "2.5",
             {order(3030, "SELL", "LMT", "102.5", "0"), order(3040, "SELL", "STP", "0", "98")}},
            {"Text4",
             "Preset Target",
             "a distance",
             "Command2",
             "1.50",
             "2.5",
             {order(3030, "BUY", "LMT", "117.5", "0"), order(3040, "BUY", "STP", "0", "122")}},
            {"Text5",
             "LONG ENTRY",
             "a price",
             "Command1",
             "100.00",
             "4996.25",
             {order(3030, "SELL", "LMT", "4997.75", "0"),
              order(3040, "SELL", "STP", "0", "4994.25")}},
            {"Text2",
             "SHORT ENTRY",
             "a price",
             "Command2",
             "120.00",
             "4996.5",
             {order(3030, "BUY", "LMT", "4995", "0"), order(3040, "BUY", "STP", "0", "4998.5")}},
        };
        // Typed key by key: a good beginning ("4996", "2.5") comes in force on its way.
        const QList<std::pair<QString, QString>> texts{
            {"abc", ""}, {"0", ""}, {"", ""}, {"4996.13", "4996.00"}, {"2.5x", "2.50"}};
        // Six pairs of box and button times five bad texts make 30 rows. The stop and target boxes
        // come up with both buttons because both pairs use them, an entry box only with the button
        // of its own side.
        for (const Box& box : boxes) {
            for (const auto& [typed, keptOnTheWay] : texts) {
                const QString what = QString::fromLatin1(box.wording) + " in whole ticks";
                const QString caption = QString::fromLatin1(box.caption);
                // An empty box has no text to quote, so its message has a wording of its own. The
                // ending is the same for both, with "a distance" for the offsets and "a price" for
                // the entries.
                const QString text =
                    (typed.isEmpty() ? caption + " is empty, which is not " + what
                                     : caption + " shows '" + typed + "', which is not " + what) +
                    ": nothing sent.";
                // Where no beginning of the typed text is good, the mark names the value from
                // before: "abc" in Text3 leaves 2.00. "4996.13" passes through 4996 on its way and
                // so leaves 4996.00 in any of the boxes. The orders column starts with
                // orderGroup(1) because the earlier, blocked click must not have used up a number.
                QTest::addRow("%s '%s', %s", box.name, qPrintable(typed), box.button)
                    << box.name << box.button << typed
                    << (keptOnTheWay.isEmpty() ? QString::fromLatin1(box.before) : keptOnTheWay)
                    << text << box.good << (QStringList{"orderGroup(1)"} + box.orders);
            }
        }
    }
    void aBoxNotShowingItsValueBlocksTheClick() {
        QFETCH(QString, box);
        QFETCH(QString, button);
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        QFETCH(QString, text);
        QFETCH(QString, good);
        QFETCH(QStringList, orders);
        Fixture f;
        // Both entries are put in force first, so that the bad text typed next is the only thing
        // that can hold the click back.
        f.type("Text5", QStringLiteral("100"));
        f.type("Text2", QStringLiteral("120"));
        f.type(qPrintable(box), typed);
        QLineEdit* edit = f.box(qPrintable(box));
        QVERIFY(edit->property("refused").toBool());
        f.click(qPrintable(button));
        // Each place a click could leave a trace is checked by itself: the orders, the group call,
        // the desk's trade log and its group counter. A check of the orders alone would miss a
        // group number lost to a blocked click.
        QCOMPARE(f.control.callsNamed(QStringLiteral("submitOrder")).size(), 0);
        QCOMPARE(f.control.callsNamed(QStringLiteral("orderGroup")).size(), 0);
        QCOMPARE(f.desk.tradeLog().size(), 0);
        QCOMPARE(stateOf(*f.window).groupCounter(), qint16(0));
        QCOMPARE(f.text1(), text);
        // The mark stays as it was, over the value kept.
        QCOMPARE(edit->toolTip(), "in force: " + kept);

        f.type(qPrintable(box), good);
        QVERIFY(!edit->property("refused").toBool());
        f.click(qPrintable(button));
        // The pair is worked out from the new text, not from the value kept before. With 3 in
        // Text3 the long entry at 100 gives a stop of 97, while the target stays at 101.5.
        QCOMPARE(f.ordersSent(), orders);
    }

    // Only the boxes the clicked button's pair uses count: the long pair does
    // not care what the SHORT ENTRY box shows, nor the short one the LONG ENTRY.
    void theOtherEntryBoxDoesNotCount_data() {
        QTest::addColumn<QString>("refusedBox");
        QTest::addColumn<QString>("entryBox");
        QTest::addColumn<QString>("button");
        QTest::newRow("long pair, SHORT ENTRY refused") << "Text2"
                                                        << "Text5"
                                                        << "Command1";
        QTest::newRow("short pair, LONG ENTRY refused") << "Text5"
                                                        << "Text2"
                                                        << "Command2";
    }
    void theOtherEntryBoxDoesNotCount() {
        QFETCH(QString, refusedBox);
        QFETCH(QString, entryBox);
        QFETCH(QString, button);
        Fixture f;
        // The starting 0 of an entry box is not marked as refused, so a bad text has to be typed
        // to have something for the click to ignore.
        f.type(qPrintable(refusedBox), QStringLiteral("abc"));
        f.type(qPrintable(entryBox), QStringLiteral("100"));
        f.click(qPrintable(button));
        QCOMPARE(f.control.callsNamed(QStringLiteral("orderGroup")).size(), 1);
        QCOMPARE(f.control.callsNamed(QStringLiteral("submitOrder")).size(), 2);
    }

    // Every box in the way is named, in the window's order.
    void everyRefusedBoxIsNamed() {
        Fixture f;
        // The boxes are filled in another order than the message names them: LONG ENTRY is typed
        // first and named last. The order in the message therefore cannot come from the order of
        // typing.
        f.type("Text5", QStringLiteral("4996.13"));
        f.type("Text3", QString());
        f.type("Text4", QStringLiteral("abc"));
        f.click("Command1");
        QCOMPARE(f.control.callsNamed(QStringLiteral("submitOrder")).size(), 0);
        QCOMPARE(f.text1(), QStringLiteral("Preset Stop is empty, which is not a distance in whole "
                                           "ticks; Preset Target shows 'abc', which is not a "
                                           "distance in whole ticks; LONG ENTRY shows '4996.13', "
                                           "which is not a price in whole ticks: nothing sent."));
    }

    // Nothing goes out without a price in force for the position, nor for
    // exits that would not both be prices.
    void refusedClicks_data() {
        // In these rows no box is in the way of the click: an untouched or reset entry box shows 0
        // without a mark. What stops the click is the missing price, or exits that work out at 0
        // or below, so the messages differ from those about refused boxes.
        QTest::addColumn<QString>("setup"); // box and text, or "reset"
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("text");
        QTest::newRow("no long entry yet")
            << ""
            << "Command1"
            << "There is no LONG ENTRY price in force: type the price the position was entered "
               "at. NO exit orders were sent.";
        QTest::newRow("no short entry after Reset Entries")
            << "reset"
            << "Command2"
            << "There is no SHORT ENTRY price in force: type the price the position was entered "
               "at. NO exit orders were sent.";
        // The target, 1.5 + 1.5 = 3, would do by itself, but the stop is 1.5 - 2 = -0.5. One bad
        // price refuses both orders, so that no half of a pair goes out.
        QTest::newRow("stop below 0")
            << "Text5 1.5"
            << "Command1"
            << "With the LONG ENTRY at 1.50 the target would be 3.00 and the stop -0.50, and both "
               "must be prices above 0: NO exit orders were sent.";
        // The short side fails at the target: 1.5 - 1.5 = 0, and 0 does not count as a price. The
        // stop, 1.5 + 2 = 3.5, would have been good.
        QTest::newRow("target at 0")
            << "Text2 1.5"
            << "Command2"
            << "With the SHORT ENTRY at 1.50 the target would be 0.00 and the stop 3.50, and both "
               "must be prices above 0: NO exit orders were sent.";
    }
    void refusedClicks() {
        QFETCH(QString, setup);
        QFETCH(QString, button);
        QFETCH(QString, text);
        Fixture f;
        // "reset" types both entries first, so that Command3 has prices to take away. Any other
        // text is a box name and what to type, split at the blank; an empty one leaves the window
        // as it opened.
        if (setup == "reset") {
            f.type("Text5", QStringLiteral("100"));
            f.type("Text2", QStringLiteral("100"));
            f.click("Command3");
        } else if (!setup.isEmpty()) {
            f.type(qPrintable(setup.section(' ', 0, 0)), setup.section(' ', 1));
        }
        f.click(qPrintable(button));
        QCOMPARE(f.ordersSent(), QStringList());
        QCOMPARE(f.text1(), text);
        QCOMPARE(stateOf(*f.window).groupCounter(), qint16(0));
    }

    void resetEntriesClearsBothAndKeepsTheGroupCounting() {
        Fixture f;
        f.type("Text5", QStringLiteral("100"));
        f.type("Text2", QStringLiteral("120"));
        f.click("Command1");
        f.click("Command3");
        // After a reset the boxes look as they did at the start: 0 shown, no price in force and no
        // mark.
        QCOMPARE(f.box("Text5")->text(), QStringLiteral("0"));
        QCOMPARE(f.box("Text2")->text(), QStringLiteral("0"));
        QCOMPARE(stateOf(*f.window).longEntry(), std::nullopt);
        QCOMPARE(stateOf(*f.window).shortEntry(), std::nullopt);
        QVERIFY(!f.box("Text5")->property("refused").toBool());
        // The reset took the short entry too, so it is typed again before this pair can go. The
        // long pair had group 1 and this one gets 2; counting afresh would give two pairs of one
        // run the same number.
        f.type("Text2", QStringLiteral("120"));
        f.click("Command2");
        QCOMPARE(f.control.callsNamed(QStringLiteral("orderGroup")).last().toString(),
                 QStringLiteral("orderGroup(2)"));
    }

    void nextValidIdReachesTheDesk() {
        Fixture f;
        Q_EMIT f.control.onNextValidId(5000);
        f.type("Text5", QStringLiteral("100"));
        f.click("Command1");
        const auto orders = f.control.callsNamed(QStringLiteral("submitOrder"));
        // Told 5000, the desk numbers the pair 5009 and 5019, where without such news it uses 3030
        // and 3040. The step of ten between the two orders stays the same.
        QCOMPARE(orders[0].args[0].toInt(), 5009);
        QCOMPARE(orders[1].args[0].toInt(), 5019);
    }

    void refusedPairsSendNothing_data() {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("text");
        QTest::newRow("link down")
            << "link"
            << "The link to the workstation is down or not answering: NO exit orders were "
               "sent.";
        QTest::newRow("room for one order only")
            << "room"
            << "The trade log is full: NO exit orders were sent. Restart Pomeral to place more "
               "exit pairs.";
        QTest::newRow("group numbers used up")
            << "groups"
            << "All 32767 exit-pair group numbers of this run are used: NO exit orders were sent. "
               "Restart Pomeral to place more exit pairs.";
    }
    void refusedPairsSendNothing() {
        QFETCH(QString, situation);
        QFETCH(QString, text);
        Fixture f;
        if (situation == "link") {
            f.control.submitAllowed = false;
        } else if (situation == "room") {
            // The trade log belongs to the desk, so orders sent from elsewhere use up its room as
            // well. They are sent until one place is left. A pair needs two, and it must be
            // refused whole: a target sent alone would leave the position without its stop.
            RecordingControl elsewhere;
            f.desk.attachWindow(&elsewhere, {});
            while (f.desk.remainingCapacity() > 1)
                f.desk.sendOrder(
                    {"BUY", 1, "ES", "FUT", "200209", 0, "", "GLOBEX", "", "MKT", 0, 0});
        } else {
            // The group counter is a qint16 and 32767 is its highest value, so there is no further
            // number for a new pair.
            OrderDeskAccess::setGroupCounter(f.desk, 32767);
        }
        // Drops the calls recorded so far, openConnection among them, so that the count below
        // holds the click's calls alone. The test reads calls directly because ordersSent() takes
        // the first line to be openConnection and removes it.
        f.control.clear();
        f.type("Text5", QStringLiteral("100"));
        f.click("Command1");
        // Zero calls means that orderGroup is not made either: the click is refused before
        // anything reaches the control.
        QCOMPARE(f.control.calls.size(), 0);
        QCOMPARE(f.text1(), text);
    }

    // The exits go to the ES month the calendar has in force that day, shown
    // beside the entries; the roll day says so there, in no box.
    void contractInForce_data() {
        QTest::addColumn<QDate>("today");
        QTest::addColumn<QString>("month");
        QTest::addColumn<QString>("label");
        QTest::newRow("ordinary day") << QDate(2002, 7, 15) << "200209"
                                      << "Contract in force: ES 200209\nRolls on 9/12/02";
        QTest::newRow("day before the roll") << QDate(2002, 9, 11) << "200209"
                                             << "Contract in force: ES 200209\nRolls on 9/12/02";
        // The roll day already belongs to the new month: 11 September still has 200209, 12
        // September has 200212. On that day the label tells of the roll in place of the next
        // roll's date.
        QTest::newRow("roll day") << QDate(2002, 9, 12) << "200212"
                                  << "Contract in force: ES 200212\nRolled today: next contract "
                                     "selected";
        // By 20 December that month's roll is past, so the contract is the March one of the next
        // year and the label names the March roll.
        QTest::newRow("after the December roll")
            << QDate(2002, 12, 20) << "200303"
            << "Contract in force: ES 200303\nRolls on 3/13/03";
        QTest::newRow("this year") << QDate(2026, 1, 5) << "202603"
                                   << "Contract in force: ES 202603\nRolls on 3/12/26";
    }
    void contractInForce() {
        QFETCH(QDate, today);
        QFETCH(QString, month);
        QFETCH(QString, label);
        Fixture f(today);
        REQUIRE_CONTROL(label5, QLabel, f.window, "Label5");
        QCOMPARE(label5->text(), label);
        f.type("Text5", QStringLiteral("100"));
        f.click("Command1");
        // The month has to match in the label and in both orders, since a pair with exits in two
        // different months would not close one position.
        QCOMPARE(f.ordersSent(),
                 (QStringList{"orderGroup(1)", order(3030, "SELL", "LMT", "101.5", "0", month),
                              order(3040, "SELL", "STP", "0", "98", month)}));
        // The news of a roll must not come as a message box, so any visible top-level window
        // besides Form1 fails the test.
        for (QWidget* w : QApplication::topLevelWidgets())
            QVERIFY2(w == f.window.get() || !w->isVisible(), qPrintable(w->objectName()));
    }

    // Each pair takes the month in force at its click.
    void aRollDuringTheRunMovesTheNextPair() {
        Fixture f(QDate(2002, 9, 11));
        f.type("Text5", QStringLiteral("100"));
        f.click("Command1");
        // The window was given a function that reads this field, so setting it is enough to make
        // the next click see another day.
        f.today = QDate(2002, 9, 12);
        f.click("Command1");
        // Each click records a group call and two orders. Indexes 0 to 2 are the first pair and 3
        // is the second group call, so 4 is the target of the second pair, with the third order
        // id, 3050.
        QCOMPARE(f.ordersSent().at(4), order(3050, "SELL", "LMT", "101.5", "0", "200212"));
        REQUIRE_CONTROL(label5, QLabel, f.window, "Label5");
        QVERIFY(label5->text().startsWith(QStringLiteral("Contract in force: ES 200212")));
    }

    void refusedExitsAreSaid_data() {
        QTest::addColumn<int>("orderId");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("text");
        // For a long pair entered at 100, order 3030 is the target and 3040 the stop. The message
        // names the exit by its role and tells its price with two decimals, 101.50, though the
        // order itself was logged with 101.5.
        QTest::newRow("target rejected")
            << 3030 << "Rejected"
            << "The workstation rejected order 3030 (SELL LMT at 101.50): contract not found. The "
               "position is NOT protected by this target - place it manually in the workstation.";
        QTest::newRow("stop inactive")
            << 3040 << "Inactive"
            << "The workstation reports order 3040 (SELL STP at 98.00) Inactive: contract not "
               "found. The position is NOT protected by this stop - place it manually in the "
               "workstation.";
        QTest::newRow("stop filled") << 3040 << "Filled"
                                     << "";
        // 3035 lies between the pair's two ids and belongs to neither order. Even a rejection
        // under it leaves Text1 as it was.
        QTest::newRow("another program's order") << 3035 << "Rejected"
                                                 << "";
    }
    void refusedExitsAreSaid() {
        QFETCH(int, orderId);
        QFETCH(QString, status);
        QFETCH(QString, text);
        Fixture f;
        f.type("Text5", QStringLiteral("100"));
        f.click("Command1");
        // Taken after the click, so it holds the two trade lines. Rows with an empty text must
        // leave exactly these in place, while the others replace them with the message.
        const QString log = f.text1();
        // The reason is set for each row, the silent ones included, so their silence comes from
        // the status or the id and not from a lack of something to say.
        f.control.reasons.insert(orderId, QStringLiteral("contract not found"));
        Q_EMIT f.control.onOrderStatus(orderId, status, 0, 1, 0);
        QCOMPARE(f.text1(), text.isEmpty() ? log : text);
        // Still the two orders of the pair: a refused exit is told to the user, who is to place it
        // by hand, and is not sent again.
        QCOMPARE(f.control.callsNamed(QStringLiteral("submitOrder")).size(), 2);
    }
};

// Hands the class to the shared test registry. The moc include that follows is needed because a
// class with Q_OBJECT is declared in this .cpp and not in a header.
REGISTER_TEST(PomeralTest)
#include "tst_pomeral.moc"

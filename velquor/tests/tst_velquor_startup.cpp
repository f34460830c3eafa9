/*
 * Checks a newly built Form1 window: the calls it makes to its control at start-up, the text and
 * place of its controls, and how choosing an instrument, the two market data buttons and incoming
 * ticks change it. Most tests build a Fixture, whose constructor already runs the whole start-up
 * against a recording control, and then compare the recorded calls and the shown texts. Tests that
 * look at one later step clear the control's log first, so that the start-up calls don't mix with
 * the ones under test. Nothing is shared between tests. Expected months and day counts follow from
 * the date the Fixture is given, not from the real clock.
 */
#include "velquor_fixture.h"

#include "calendar/contract_calendar.h"

#include <QLabel>
#include <QLocale>
#include <QRadioButton>

#include "testsupport/test_registry.h"

using orderdesk::OrderDesk;
using orderdesk::testing::RecordingControl;

using namespace velquor_testing;

namespace {

// Reduces a control to one comparable string, so that a single table can describe labels, buttons,
// boxes and lists. A widget of another kind gives an empty string: that is why the Text1 row
// expects "" although the box shows the start-up message.
QString captionOf(QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    // The common base class takes in both the option buttons and the push buttons.
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text();
    if (auto* box = qobject_cast<QLineEdit*>(widget))
        return box->text();
    // A list gives all its items in order, not its current text, so a missing, added or moved item
    // changes the result: "1.00|1.50|2.00" and so on.
    if (auto* list = qobject_cast<QComboBox*>(widget)) {
        QStringList items;
        for (int i = 0; i < list->count(); ++i)
            items << list->itemText(i);
        return items.join(QLatin1Char('|'));
    }
    return {};
}

} // namespace

class VelquorStartupTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startupInOrder_data() {
        QTest::addColumn<QDate>("today");
        QTest::addColumn<QString>("month");
        QTest::addColumn<int>("notices");
        // 15 July lies before the roll on 12 September, so the September contract is in force and
        // no notice is due.
        QTest::newRow("ordinary day") << QDate(2002, 7, 15) << "200209" << 0;
        // Both contract-month calls of the start-up ask for the notice.
        QTest::newRow("roll day") << QDate(2002, 9, 12) << "200212" << 2;
    }

    void startupInOrder() {
        QFETCH(QDate, today);
        QFETCH(QString, month);
        QFETCH(int, notices);
        // The window is built inside the Fixture, so by the next line the start-up is over and its
        // calls are in the log.
        Fixture f(today);
        // The whole list is compared, so an extra call or a changed order fails as well. The
        // second argument of subscribeQuotes is empty because no instrument has been chosen yet.
        QCOMPARE(f.control.log(),
                 (QStringList{"openConnection(, 7496)", "postConnectRequest()",
                              "subscribeQuotes(2, , FUT, " + month + ", 0, , GLOBEX, )"}));
        QCOMPARE(f.text1(),
                 QStringLiteral("Cancel unfilled orders manually in the workstation, then press "
                                "RESET.\nChoose whether you want to trade NQ or ES "
                                "first."));
        // The start value "2" is edit text and not one of the list's items, which are written
        // "2.00". Both read as an offset of 2.0.
        QCOMPARE(f.combo("Combo1")->currentText(), QStringLiteral("2"));
        QCOMPARE(f.combo("Combo2")->currentText(), QStringLiteral("2"));
        QCOMPARE(stateOf(*f.form).stopOffset(), 2.0);
        QCOMPARE(stateOf(*f.form).targetOffset(), 2.0);
        REQUIRE_CONTROL(label5, QLabel, f.form, "Label5");
        QCOMPARE(label5->text(), month);
        // The month on the label and the month in the quote request have to agree, or the user
        // would see quotes of another contract than the one named.
        QCOMPARE(stateOf(*f.form).quoteRequest().expiry, month);
        QCOMPARE(stateOf(*f.form).tradeSymbol(), QString());
        QCOMPARE(stateOf(*f.form).groupCounter(), qint16(0));
        QVERIFY(!stateOf(*f.form).longPending());
        QVERIFY(!stateOf(*f.form).shortPending());
        QCOMPARE(f.prompts.notices.size(), notices);
        QCOMPARE(f.prompts.okBoxes, QStringList{});
        QCOMPARE(f.desk.tradeLog().size(), 0);
    }

    // The desk is started afresh: an order of an earlier window is gone.
    void startupInitialisesTheDesk() {
        // Built by hand instead of with a Fixture, because the desk needs an order in it before
        // the window exists.
        RecordingControl control;
        toolkit::RecordingPrompts prompts;
        OrderDesk desk;
        desk.attachWindow(&control, {});
        // The order has to be really sent: if it were refused, the log would be empty anyway and
        // the check after the window is built would prove nothing.
        QVERIFY(desk.sendOrder({"BUY", 1, "ES", "FUT", "200209", 0, "", "GLOBEX", "", "MKT", 0, 0})
                    .sent());
        velquor::Form1 form(desk, control, nullptr, prompts, [] { return ordinaryDay(); });
        QCOMPARE(desk.tradeLog().size(), 0);
        // The order numbers start over too, not just the log.
        QCOMPARE(desk.nextOrderId(), OrderDesk::kFirstOrderId);
    }

    void controlsInPlace_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QRect>("pixels"); // at 96 DPI: 15 twips a pixel
        // The control's name serves twice, as the row's name in the test output and as the object
        // name to look up.
        const auto row = [](const char* name, const char* kind, const QString& caption, int left,
                            int top, int width, int height) {
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(kind) << caption
                                << QRect(left, top, width, height);
        };
        row("Option1", "QRadioButton", "ES", 32, 32, 81, 17);
        row("Option2", "QRadioButton", "NQ", 128, 32, 81, 17);
        row("Label10", "QLabel", "Current Contract Month", 240, 32, 129, 17);
        row("Label5", "QLabel", "200209", 392, 32, 73, 17);
        row("Command4", "QPushButton", "Buy At MARKET", 16, 80, 105, 49);
        row("Command5", "QPushButton", "Short At MARKET", 136, 80, 105, 49);
        row("Label3", "QLabel", "Preset Stop", 280, 80, 65, 17);
        row("Combo1", "QComboBox", "1.00|1.50|2.00|2.50|3.00|4.00|5.00", 360, 80, 81, 21);
        row("Label4", "QLabel", "Preset Target", 280, 104, 73, 17);
        row("Combo2", "QComboBox", "0.50|0.75|1.00|1.25|1.50|2.00|2.50|3.00|4.00|5.00|10.00", 360,
            104, 81, 21);
        row("Label6", "QLabel", "Last Fill", 456, 72, 65, 17);
        row("Text9", "QLineEdit", "0", 456, 96, 65, 25); // wide enough for NQ
        row("Text1", "toolkit::LogBox", "", 8, 144, 505, 57);
        row("Command8", "QPushButton", "Request Mkt Data", 8, 224, 97, 33);
        row("Command9", "QPushButton", "Cancel Mkt Data", 128, 224, 89, 33);
        row("Label1", "QLabel", "Bid", 240, 208, 41, 17);
        row("Label2", "QLabel", "Ask", 312, 208, 41, 17);
        row("Label7", "QLabel", "Last", 384, 208, 41, 17);
        row("Text3", "QLineEdit", "0", 240, 232, 65, 25);
        row("Text4", "QLineEdit", "0", 312, 232, 65, 25);
        row("Text8", "QLineEdit", "0", 384, 232, 65, 25);
        row("Label9", "QLabel", "Cancel live unfilled orders in the workstation, then press =>", 8,
            280, 313, 17);
        row("Command7", "QPushButton", "RESET", 336, 272, 97, 33);
        row("Label8", "QLabel", "Mkt Data", 440, 280, 81, 17);
        row("Workstation1", "QLabel", "", 8, 312, 137, 25);
    }

    void controlsInPlace() {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QString, caption);
        QFETCH(QRect, pixels);
        // The default day matters here: Label5's caption "200209" in the table holds for that day.
        Fixture f;
        auto* widget = f.form->findChild<QWidget*>(name);
        QVERIFY2(widget, qPrintable(name));
        // Being a direct child of the window makes the geometry below relative to the window
        // itself.
        QCOMPARE(widget->parentWidget(), f.form.get());
        // The exact class name is compared, namespace included, so a derived class with its own
        // meta-object would not pass for its base.
        QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), kind);
        QCOMPARE(captionOf(widget), caption);
        // The pixel table holds for 96 DPI, so another resolution is reported here before it shows
        // up as wrong geometry.
        QCOMPARE(widget->logicalDpiX(), 96);
        QCOMPARE(widget->geometry(), pixels);
        // This applies to the figure boxes. The edit field inside a combo box is not reached,
        // since the widget looked up there is the combo box itself.
        if (auto* box = qobject_cast<QLineEdit*>(widget))
            QVERIFY(box->isReadOnly());
    }

    void windowAndItsBoxes() {
        Fixture f;
        QCOMPARE(f.form->windowTitle(), QStringLiteral("Brenvask for ES and NQ"));
        QCOMPARE(f.form->size(), QSize(527, 346)); // 7905 x 5190 twips at 96 DPI
        REQUIRE_CONTROL(text1, toolkit::LogBox, f.form, "Text1");
        QVERIFY(text1->isReadOnly());
        QCOMPARE(text1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        for (const char* name : {"Combo1", "Combo2"}) {
            QComboBox* list = f.combo(name);
            QVERIFY(list->isEditable());
            // Qt gives an editable combo box a completer by default, which could extend a typed
            // "1" to "1.00" and so change the distance the user meant.
            QCOMPARE(list->completer(), nullptr);
            // Without this, pressing Enter on a typed distance would add it to the list.
            QCOMPARE(list->insertPolicy(), QComboBox::NoInsert);
        }
        REQUIRE_CONTROL(option1, QRadioButton, f.form, "Option1");
        REQUIRE_CONTROL(option2, QRadioButton, f.form, "Option2");
        QVERIFY(!option1->isChecked());
        QVERIFY(!option2->isChecked());
    }

    // The link's status widget takes Workstation1's name and place in the window.
    void linkStatusWidgetBecomesWorkstation1() {
        RecordingControl control;
        toolkit::RecordingPrompts prompts;
        OrderDesk desk;
        // Created without a parent and never deleted here: the window becomes its parent, as
        // checked below, and deletes it.
        auto* status = new QLabel(QStringLiteral("connected"));
        velquor::Form1 form(desk, control, status, prompts, [] { return ordinaryDay(); });
        QCOMPARE(form.findChild<QWidget*>(QStringLiteral("Workstation1")), status);
        QCOMPARE(status->parentWidget(), &form);
        // Just the corner is compared, the same 8, 312 as in the Workstation1 row; the size is
        // left open.
        QCOMPARE(status->geometry().topLeft(), QPoint(8, 312));
    }

    void choosingAnInstrument_data() {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("symbol");
        QTest::newRow("ES") << "Option1"
                            << "ES";
        QTest::newRow("NQ") << "Option2"
                            << "NQ";
    }

    void choosingAnInstrument() {
        QFETCH(QString, option);
        QFETCH(QString, symbol);
        Fixture f;
        f.control.clear();
        f.choose(qPrintable(option));
        // Both calls use ticker id 2, so the old subscription is ended before the id is used
        // again.
        QCOMPARE(f.control.log(),
                 (QStringList{"unsubscribeQuotes(2)",
                              "subscribeQuotes(2, " + symbol + ", FUT, 200209, 0, , GLOBEX, )"}));
        QCOMPARE(stateOf(*f.form).tradeSymbol(), symbol);
        REQUIRE_CONTROL(label8, QLabel, f.form, "Label8");
        QCOMPARE(label8->text(), "Live " + symbol + " Data");
        // From 15 July to 12 September: 16 days left in July, 31 in August and 12 in September
        // make 59.
        QCOMPARE(f.text1(), "You have chosen " + symbol +
                                " for trading. The current contract rolls on:  9/12/02  -  59  "
                                "Days Left\n\nDouble-check your preset stop and target.");
    }

    // NQ after ES: unsubscribe, then NQ with the start-up expiry, which stays
    // even when the calendar has rolled since.
    void switchingKeepsTheStartupExpiry() {
        // The day before the roll, so the window starts with 200209.
        Fixture f(QDate(2002, 9, 11));
        f.choose("Option1");
        // The window asks the Fixture for the date through a callback, so this moves its calendar
        // past the roll without a new start-up.
        f.today = QDate(2002, 9, 20);
        f.control.clear();
        f.choose("Option2");
        QCOMPARE(f.control.log(),
                 (QStringList{"unsubscribeQuotes(2)",
                              "subscribeQuotes(2, NQ, FUT, 200209, 0, , GLOBEX, )"}));
        REQUIRE_CONTROL(label5, QLabel, f.form, "Label5");
        QCOMPARE(label5->text(), QStringLiteral("200209"));
        // The message, unlike the subscription, goes by the current date. From 20 September to 12
        // December: 10 + 31 + 30 + 12 = 83 days.
        QVERIFY(f.text1().contains(QStringLiteral("rolls on:  12/12/02  -  83  Days Left")));
    }

    void choosingTheChosenAgainChangesNothing() {
        Fixture f;
        f.choose("Option1");
        // Drops the calls of the first choice, so that the empty log below speaks for the second
        // click alone.
        f.control.clear();
        f.choose("Option1");
        QCOMPARE(f.control.log(), QStringList{});
    }

    void requestAndCancelMarketData() {
        Fixture f;
        f.control.clear();
        f.click("Command8"); // before a choice: the empty symbol, as at start-up
        f.choose("Option2");
        // Drops the calls of the early request and of the choice; what follows starts from a
        // running NQ subscription.
        f.control.clear();
        f.click("Command9");
        // A second cancel is passed on like the first, hence two unsubscribe calls in the expected
        // log.
        f.click("Command9");
        REQUIRE_CONTROL(label8, QLabel, f.form, "Label8");
        QCOMPARE(label8->text(), QStringLiteral("No Data"));
        f.click("Command8");
        QCOMPARE(f.control.log(),
                 (QStringList{"unsubscribeQuotes(2)", "unsubscribeQuotes(2)",
                              "subscribeQuotes(2, NQ, FUT, 200209, 0, , GLOBEX, )"}));
        // Requesting data again subscribes but leaves the caption as the cancel set it.
        QCOMPARE(label8->text(), QStringLiteral("No Data"));
    }

    void priceTicks_data() {
        QTest::addColumn<int>("tickerId");
        QTest::addColumn<int>("tickType");
        QTest::addColumn<float>("price");
        QTest::addColumn<QString>("bid");
        QTest::addColumn<QString>("ask");
        QTest::addColumn<QString>("last");
        QTest::newRow("last") << 2 << 4 << 101.5f << "0"
                              << "0"
                              << "101.50";
        QTest::newRow("bid") << 2 << 1 << 915.25f << "915.25"
                             << "0"
                             << "0";
        QTest::newRow("ask") << 2 << 2 << 1234.75f << "0"
                             << "1234.75"
                             << "0";
        // 0.125 is exact in binary, so this is a true tie: it has to round up to 0.13, where
        // rounding half to even would give 0.12.
        QTest::newRow("rounded") << 2 << 4 << 0.125f << "0"
                                 << "0"
                                 << "0.13";
        // The window subscribes with id 2, so a price for id 3 must leave the three boxes alone.
        QTest::newRow("other ticker") << 3 << 4 << 101.5f << "0"
                                      << "0"
                                      << "0";
        // Types 0, 3 and 5 stand for sizes; arriving as a price, they must not land in a price
        // box.
        QTest::newRow("bid size type") << 2 << 0 << 5.0f << "0"
                                       << "0"
                                       << "0";
        QTest::newRow("ask size type") << 2 << 3 << 5.0f << "0"
                                       << "0"
                                       << "0";
        QTest::newRow("last size type") << 2 << 5 << 5.0f << "0"
                                        << "0"
                                        << "0";
    }

    void priceTicks() {
        QFETCH(int, tickerId);
        QFETCH(int, tickType);
        QFETCH(float, price);
        QFETCH(QString, bid);
        QFETCH(QString, ask);
        QFETCH(QString, last);
        Fixture f;
        Q_EMIT f.control.onSizeTick(2, 5, 7); // size ticks are not shown
        Q_EMIT f.control.onPriceTick(tickerId, tickType, price);
        // box() first delivers what the window has queued, so the text read is the one after the
        // tick.
        QCOMPARE(f.box("Text3")->text(), bid);
        QCOMPARE(f.box("Text4")->text(), ask);
        QCOMPARE(f.box("Text8")->text(), last);
        // Text9 holds the last fill of an order, so a last traded price must not reach it.
        QCOMPARE(f.box("Text9")->text(), QStringLiteral("0"));
    }

    void figuresStayWhenQuotesAreCancelled() {
        Fixture f;
        Q_EMIT f.control.onPriceTick(2, 1, 100.25f);
        f.click("Command9");
        QCOMPARE(f.box("Text3")->text(), QStringLiteral("100.25"));
    }

    void nextValidIdGoesToTheDesk() {
        Fixture f;
        Q_EMIT f.control.onNextValidId(5000);
        QCOMPARE(f.desk.platformNextId(), 5000);
    }
};

REGISTER_TEST(VelquorStartupTest)
#include "tst_velquor_startup.moc"

#include "orderdesk/order_desk.h"
#include "orderdesk/testing/recording_control.h"
#include "pomeral/form1.h"
#include "toolkit/text_box.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "testsupport/test_registry.h"

namespace {

QString plain(QString text) {
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// One window with its desk and a recording control, shown on the offscreen screen.
struct Fixture {
    RecordingControl control;
    OrderDesk desk;
    std::unique_ptr<pomeral::Form1> window;

    Fixture() {
        window = std::make_unique<pomeral::Form1>(desk, control);
        window->show();
    }

    QLineEdit* box(const char* name) const {
        return window->findChild<QLineEdit*>(QString::fromLatin1(name));
    }
    QPushButton* button(const char* name) const {
        return window->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    // Text1 as the user reads it, with "\n" for each line end.
    QString text1() const {
        return plain(window->findChild<toolkit::TextBox*>(QStringLiteral("Text1"))->toPlainText());
    }
    QString rawText1() const {
        return window->findChild<toolkit::TextBox*>(QStringLiteral("Text1"))->toPlainText();
    }

    // Types into a box as a user would: select all, then the keys (none to clear it).
    void type(const char* name, const QString& keys) const {
        QLineEdit* edit = box(name);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, keys);
    }
    void click(const char* name) const { QTest::mouseClick(button(name), Qt::LeftButton); }

    QStringList ordersSent() const {
        QStringList lines = control.log();
        lines.removeFirst(); // openConnection
        return lines;
    }
};

} // namespace

class PomeralTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void controlsAreInPlace() {
        Fixture f;
        QCOMPARE(f.window->windowTitle(), QStringLiteral("ES Harrowick"));
        REQUIRE_CONTROL(label3, QLabel, f.window, "Label3");
        QCOMPARE(label3->text(), QStringLiteral("Preset Stop"));
        REQUIRE_CONTROL(label4, QLabel, f.window, "Label4");
        QCOMPARE(label4->text(), QStringLiteral("Preset Target"));
        REQUIRE_CONTROL(label1, QLabel, f.window, "Label1");
        QCOMPARE(label1->text(), QStringLiteral("LONG ENTRY"));
        REQUIRE_CONTROL(label2, QLabel, f.window, "Label2");
        QCOMPARE(label2->text(), QStringLiteral("SHORT ENTRY"));
        REQUIRE_CONTROL(command1, QPushButton, f.window, "Command1");
        QCOMPARE(command1->text(), QStringLiteral("Send LONG Exit Order"));
        REQUIRE_CONTROL(command2, QPushButton, f.window, "Command2");
        QCOMPARE(command2->text(), QStringLiteral("Send SHORT Exit Order"));
        REQUIRE_CONTROL(command3, QPushButton, f.window, "Command3");
        QCOMPARE(command3->text(), QStringLiteral("Reset Entries"));
        REQUIRE_CONTROL(workstation1, QWidget, f.window, "Workstation1");
        REQUIRE_CONTROL(text1, toolkit::TextBox, f.window, "Text1");
        QVERIFY(text1->isReadOnly());
        QCOMPARE(text1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        // Twips at the screen's DPI: Command1 at 480, 1440, 1815 x 615.
        const qreal dpi = f.window->logicalDpiX();
        QCOMPARE(command1->geometry(), QRect(qRound(480 * dpi / 1440), qRound(1440 * dpi / 1440),
                                             qRound(1815 * dpi / 1440), qRound(615 * dpi / 1440)));
    }

    void startUp() {
        Fixture f;
        QCOMPARE(f.control.log(), QStringList{"openConnection(, 7496)"});
        QCOMPARE(f.text1(), plain(pomeral::Form1::instructionsText()));
        QCOMPARE(f.text1(),
                 QStringLiteral("Place your entry price in the appropriate box and click "
                                "the corresponding send button.\n\nCan handle multiple "
                                "trades."));
        QCOMPARE(f.box("Text3")->text(), QStringLiteral("2"));
        QCOMPARE(f.box("Text4")->text(), QStringLiteral("1.5"));
        QCOMPARE(f.box("Text5")->text(), QStringLiteral("0"));
        QCOMPARE(f.box("Text2")->text(), QStringLiteral("0"));
        QCOMPARE(f.window->stopOffset(), 2.0);
        QCOMPARE(f.window->targetOffset(), 1.5);
        QCOMPARE(f.window->groupCounter(), qint16(0));
    }

    void exitPairs_data() {
        QTest::addColumn<QString>("entryBox");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("orders");
        QTest::newRow("long 100") << "Text5"
                                  << "100"
                                  << "Command1"
                                  << QStringList{"orderGroup(1)",
                                                 "submitOrder(3030, SELL, 1, ES, FUT, 200209, 0, , "
                                                 "GLOBEX, , LMT, 101.5, 0)",
                                                 "submitOrder(3040, SELL, 1, ES, FUT, 200209, 0, , "
                                                 "GLOBEX, , STP, 0, 98)"};
        QTest::newRow("short 100") << "Text2"
                                   << "100"
                                   << "Command2"
                                   << QStringList{"orderGroup(1)",
                                                  "submitOrder(3030, BUY, 1, ES, FUT, 200209, 0, , "
                                                  "GLOBEX, , LMT, 98.5, 0)",
                                                  "submitOrder(3040, BUY, 1, ES, FUT, 200209, 0, , "
                                                  "GLOBEX, , STP, 0, 102)"};
        QTest::newRow("long at 0 goes out raw")
            << "Text5"
            << "0"
            << "Command1"
            << QStringList{
                   "orderGroup(1)",
                   "submitOrder(3030, SELL, 1, ES, FUT, 200209, 0, , GLOBEX, , LMT, 1.5, 0)",
                   "submitOrder(3040, SELL, 1, ES, FUT, 200209, 0, , GLOBEX, , STP, 0, -2)"};
        QTest::newRow("long with decimals")
            << "Text5"
            << "4323.25"
            << "Command1"
            << QStringList{
                   "orderGroup(1)",
                   "submitOrder(3030, SELL, 1, ES, FUT, 200209, 0, , GLOBEX, , LMT, 4324.75, "
                   "0)",
                   "submitOrder(3040, SELL, 1, ES, FUT, 200209, 0, , GLOBEX, , STP, 0, "
                   "4321.25)"};
    }
    void exitPairs() {
        QFETCH(QString, entryBox);
        QFETCH(QString, entry);
        QFETCH(QString, button);
        QFETCH(QStringList, orders);
        Fixture f;
        f.type(entryBox.toLatin1().constData(), entry);
        f.click(button.toLatin1().constData());
        QCOMPARE(f.ordersSent(), orders);
        // The log shows both orders, oldest first, ids 3030 and 3040.
        const QStringList lines = f.text1().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].startsWith(QStringLiteral("Trade: 1,  ID# 3030,   ")));
        QVERIFY(lines[1].startsWith(QStringLiteral("Trade: 2,  ID# 3040,   ")));
        QVERIFY(lines[0].contains(QStringLiteral("LMT")));
        QVERIFY(lines[1].contains(QStringLiteral("STP")));
    }

    void longPairLogLinesToTheCharacter() {
        Fixture f;
        f.type("Text5", QStringLiteral("100"));
        f.click("Command1");
        QCOMPARE(f.rawText1(),
                 QStringLiteral("Trade: 1,  ID# 3030,   SELL,   1,   ES,   FUT,   200209,   0,   ,"
                                "   GLOBEX,   ,   LMT,   101.5,   0\r\n"
                                "Trade: 2,  ID# 3040,   SELL,   1,   ES,   FUT,   200209,   0,   ,"
                                "   GLOBEX,   ,   STP,   0,   98\r\n"));
    }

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
        QCOMPARE(f.text1().count(QLatin1Char('\n')), 4);
        QVERIFY(f.text1().contains(QStringLiteral("Trade: 4,  ID# 3060,")));
    }

    void boxesKeepTheLastGoodValue_data() {
        QTest::addColumn<QString>("stopKeys");
        QTest::addColumn<QString>("stopSent");
        QTest::newRow("cleared") << ""
                                 << "98";
        QTest::newRow("letters") << "abc"
                                 << "98";
        QTest::newRow("new value") << "3.25"
                                   << "96.75";
        QTest::newRow("retyped over a cleared box") << "1"
                                                    << "99";
    }
    void boxesKeepTheLastGoodValue() {
        QFETCH(QString, stopKeys);
        QFETCH(QString, stopSent);
        Fixture f;
        f.type("Text5", QStringLiteral("100"));
        f.type("Text3", stopKeys);
        f.click("Command1");
        const auto orders = f.control.callsNamed(QStringLiteral("submitOrder"));
        QCOMPARE(orders.size(), 2);
        QCOMPARE(
            orders[1].toString(),
            QStringLiteral("submitOrder(3040, SELL, 1, ES, FUT, 200209, 0, , GLOBEX, , STP, 0, "
                           "%1)")
                .arg(stopSent));
    }

    void resetEntriesKeepsTheGroupCounting() {
        Fixture f;
        f.type("Text5", QStringLiteral("100"));
        f.type("Text2", QStringLiteral("120"));
        f.click("Command1");
        f.click("Command3");
        QCOMPARE(f.box("Text5")->text(), QStringLiteral("0"));
        QCOMPARE(f.box("Text2")->text(), QStringLiteral("0"));
        QCOMPARE(f.window->longEntry(), 0.0);
        QCOMPARE(f.window->shortEntry(), 0.0);
        f.click("Command2");
        const auto orders = f.control.callsNamed(QStringLiteral("submitOrder"));
        QCOMPARE(orders.size(), 4);
        QCOMPARE(orders[2].args[11].toFloat(), -1.5f); // 0 - 1.5
        QCOMPARE(orders[3].args[12].toFloat(), 2.0f);  // 0 + 2
        QCOMPARE(f.control.callsNamed(QStringLiteral("orderGroup")).last().toString(),
                 QStringLiteral("orderGroup(2)"));
    }

    void nextValidIdReachesTheDesk() {
        Fixture f;
        Q_EMIT f.control.onNextValidId(5000);
        f.type("Text5", QStringLiteral("100"));
        f.click("Command1");
        const auto orders = f.control.callsNamed(QStringLiteral("submitOrder"));
        QCOMPARE(orders[0].args[0].toInt(), 5009);
        QCOMPARE(orders[1].args[0].toInt(), 5019);
    }

    void fullLogSendsNoHalfPair() {
        Fixture f;
        // Fill the log straight through the desk, leaving room for one order only.
        f.desk.attachWindow(&f.control, {});
        for (int i = 0; i < TradeLog::kMaxOrders - 1; ++i)
            f.desk.sendOrder("BUY", 1, "ES", "FUT", "200209", 0, "", "GLOBEX", "", "MKT", 0, 0);
        f.control.clear();
        f.type("Text5", QStringLiteral("100"));
        f.click("Command1");
        QCOMPARE(f.control.calls.size(), 0);
        QCOMPARE(f.text1(), pomeral::Form1::logFullText());
        QCOMPARE(f.window->groupCounter(), qint16(0));
    }
};

REGISTER_TEST(PomeralTest)
#include "tst_pomeral.moc"

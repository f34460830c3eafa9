#include "velquor_fixture.h"

#include "testsupport/test_registry.h"

using orderdesk::PlatformControl;
using orderdesk::testing::RecordingControl;

using namespace velquor_testing;

// With a workstation that places an entry's exits itself at the fill, the
// entry carries them from the click: their ids, group and distances are
// taken then, and their lines are logged when the fill is reported.
namespace {

using Feature = PlatformControl::Feature;

// A window whose workstation offers attached exits, ES chosen, live quotes around 100.
struct Attached : Fixture {
    Attached() {
        control.features = {Feature::AttachedExits, Feature::ClosingOrders};
        choose("Option1");
        quote(99.75f, 100.25f);
    }
    QList<RecordingControl::Call> submits() const { return control.callsNamed("submitOrder"); }
};

QString logLine(int trade, qint32 id, const QString& action, const QString& type,
                const QString& price, const QString& aux) {
    return QStringLiteral("Trade: %1,  ID# %2,   %3,   1,   ES,   FUT,   200209,   0,   ,   "
                          "GLOBEX,   ,   %4,   %5,   %6")
        .arg(trade)
        .arg(id)
        .arg(action, type, price, aux);
}

} // namespace

class VelquorAttachedExitsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void clickCarriesItsExits_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<double>("targetOffset");
        QTest::addColumn<double>("stopOffset");
        QTest::newRow("long") << "Command4" << 3.0 << -1.5;
        QTest::newRow("short") << "Command5" << -3.0 << 1.5;
    }
    // The exits' lines read as the fallback path's would for the same fill.
    void clickCarriesItsExits() {
        QFETCH(QString, button);
        QFETCH(double, targetOffset);
        QFETCH(double, stopOffset);
        Attached f;
        f.type("Combo1", "1.5");
        f.type("Combo2", "3");
        const qsizetype from = f.control.calls.size();
        f.click(qPrintable(button));
        QCOMPARE(f.orderCalls(from).first(), QStringLiteral("orderGroup()"));
        const RecordingControl::Call entry = f.submits().last();
        QCOMPARE(entry.args.at(0).toInt(), 3030);
        QCOMPARE(entry.args.at(10).toString(), QStringLiteral("MKT"));
        QVERIFY(!entry.options.closing);
        QVERIFY(entry.options.exits.has_value());
        QCOMPARE(entry.options.exits->group, qint16(1));
        QCOMPARE(entry.options.exits->targetId, 3040);
        QCOMPARE(entry.options.exits->stopId, 3050);
        QCOMPARE(entry.options.exits->targetOffset, targetOffset);
        QCOMPARE(entry.options.exits->stopOffset, stopOffset);
        QCOMPARE(f.desk.tradeLog().size(), 1);

        const qsizetype atFill = f.control.calls.size();
        f.fill(3030, 101.25f);
        QCOMPARE(f.control.calls.size(), atFill); // the workstation placed them
        QCOMPARE(f.box("Text9")->text(), QStringLiteral("101.25"));
        QCOMPARE(f.text1(), f.shownLog());
        QVERIFY(!stateOf(*f.form).longPending() && !stateOf(*f.form).shortPending());
        QCOMPARE(stateOf(*f.form).groupCounter(), qint16(1));

        Fixture classic;
        classic.choose("Option1");
        classic.quote(99.75f, 100.25f);
        classic.type("Combo1", "1.5");
        classic.type("Combo2", "3");
        classic.click(qPrintable(button));
        classic.fill(3030, 101.25f);
        QCOMPARE(f.desk.tradeLog().text(), classic.desk.tradeLog().text());

        // Their own reports that follow are no news to the window.
        f.fill(3040, 0, 0, "Submitted");
        f.fill(3050, 0, 0, "Submitted");
        f.fill(3030, 101.25f);
        QCOMPARE(f.control.calls.size(), atFill);
        QCOMPARE(f.text1(), f.shownLog());
    }

    // The distances in force at the click are the ones the exits carry.
    void distancesChangedAfterTheClickDoNotApply() {
        Attached f;
        f.click("Command4");
        f.type("Combo1", "5");
        f.type("Combo2", "10");
        f.fill(3030, 100);
        QCOMPARE(f.shownLog().split('\n').mid(1),
                 (QStringList{logLine(2, 3040, "SELL", "LMT", "102", "0"),
                              logLine(3, 3050, "SELL", "STP", "0", "98")}));
    }

    // Both sides pending: ids and groups follow the clicks, lines the fills.
    void bothSidesFollowTheClicks() {
        Attached f;
        f.click("Command4"); // 3030, exits 3040 and 3050 in group 1
        f.click("Command5"); // 3060, exits 3070 and 3080 in group 2
        QCOMPARE(f.submits().last().options.exits->group, qint16(2));
        QCOMPARE(f.submits().last().options.exits->targetId, 3070);
        f.fill(3060, 100);
        f.fill(3030, 100.5f);
        QCOMPARE(f.shownLog().split('\n'),
                 (QStringList{logLine(1, 3030, "BUY", "MKT", "0", "0"),
                              logLine(2, 3060, "SELL", "MKT", "0", "0"),
                              logLine(3, 3070, "BUY", "LMT", "98", "0"),
                              logLine(4, 3080, "BUY", "STP", "0", "102"),
                              logLine(5, 3040, "SELL", "LMT", "102.5", "0"),
                              logLine(6, 3050, "SELL", "STP", "0", "98.5")}));
        QCOMPARE(f.submits().size(), 2);
        // A report of the earlier-logged group still finds its order.
        f.control.reasons.insert(3040, "price out of range");
        f.fill(3040, 0, 0, "Rejected");
        QVERIFY(f.text1().startsWith("The workstation rejected order 3040 (SELL LMT at 102.50)"));
    }

    // The user gave up on the entry; the workstation still places its exits.
    void anEntryAbandonedByResetStillGetsItsExits() {
        Attached f;
        f.click("Command4");
        f.click("Command7");
        const qsizetype from = f.control.calls.size();
        f.fill(3030, 100);
        QCOMPARE(f.control.calls.size(), from);
        QCOMPARE(f.text1(),
                 QStringLiteral("The Long entry sent before RESET (order 3030) was reported filled "
                                "at 100.00. The workstation placed its target (order 3040) and "
                                "stop (order 3050) with it: they are in the log."));
        QCOMPARE(f.desk.tradeLog().size(), 3);
        QCOMPARE(f.desk.ticketOf(3050)->auxPrice, 98.0);
        // Told once.
        f.fill(3030, 100, 1, "Submitted");
        QCOMPARE(f.desk.tradeLog().size(), 3);
    }

    // An entry that ends unfilled: its exits' ids and group are spent, nothing is logged.
    void anEntryEndingUnfilledSpendsItsExits_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("reset");
        QTest::addColumn<QString>("text");
        QTest::newRow("cancelled") << "Cancelled" << false
                                   << "The Buy market order (order 3030) was cancelled. It did not "
                                      "go through; no position was opened.";
        QTest::newRow("rejected") << "Rejected" << false
                                  << "The workstation rejected order 3030 (BUY MKT): malformed "
                                     "exits. It did not go through; no position was opened.";
        QTest::newRow("cancelled after RESET")
            << "Cancelled" << true << "Warning: Make sure all live unfilled orders are cancelled.";
        QTest::newRow("rejected after RESET")
            << "Rejected" << true
            << "The workstation rejected order 3030 (BUY MKT): malformed exits.";
    }
    void anEntryEndingUnfilledSpendsItsExits() {
        QFETCH(QString, status);
        QFETCH(bool, reset);
        QFETCH(QString, text);
        Attached f;
        f.control.reasons.insert(3030, "malformed exits");
        f.click("Command4");
        if (reset)
            f.click("Command7");
        f.fill(3030, 0, 0, status);
        QCOMPARE(f.text1(), text);
        QCOMPARE(f.desk.tradeLog().size(), 1);
        QVERIFY(!stateOf(*f.form).longPending());
        f.fill(3030, 100, 1, "Filled"); // whatever comes later places nothing
        QCOMPARE(f.desk.tradeLog().size(), 1);
        f.click("Command4");
        QCOMPARE(f.submits().last().args.at(0).toInt(), 3060);
        QCOMPARE(f.submits().last().options.exits->group, qint16(2));
    }

    void aQuantityTheEntryCannotHave() {
        Attached f;
        f.click("Command4");
        f.fill(3030, 100, 2);
        QVERIFY(f.text1().contains("with 2 filled of 1, which cannot be right"));
        QVERIFY(stateOf(*f.form).longPending());
        QCOMPARE(f.desk.tradeLog().size(), 1);
    }

    // The path is the one chosen at the click, whatever the workstation offers at the fill.
    void thePathIsChosenAtTheClick() {
        Attached f;
        f.click("Command4"); // carries its exits
        f.control.features.clear();
        f.click("Command5"); // does not
        const qsizetype from = f.control.calls.size();
        f.fill(3030, 100);
        QCOMPARE(f.control.calls.size(), from);
        f.fill(3060, 100);
        QCOMPARE(f.orderCalls(from),
                 (QStringList{"orderGroup(2)", order(3070, "BUY", "ES", "LMT", "98", "0"),
                              order(3080, "BUY", "ES", "STP", "0", "102")}));
    }

    // The room the other side's carried exits keep is theirs already: an
    // entry needs room for itself and its own two.
    void roomForTheOtherSidesExits_data() {
        QTest::addColumn<bool>("otherCarries");
        QTest::addColumn<bool>("sent");
        QTest::newRow("other side carries its exits") << true << true;
        QTest::newRow("other side waits for its pair") << false << false;
    }
    void roomForTheOtherSidesExits() {
        QFETCH(bool, otherCarries);
        QFETCH(bool, sent);
        Attached f;
        if (!otherCarries)
            f.control.features.clear();
        f.click("Command4");
        f.control.features = {Feature::AttachedExits};
        RecordingControl elsewhere;
        f.desk.attachWindow(&elsewhere, {});
        while (f.desk.remainingCapacity() > 3)
            f.desk.sendOrder({"BUY", 1, "ES", "FUT", "200209", 0, "", "GLOBEX", "", "MKT", 0, 0});
        toolkit::LogBox* text1 = f.logBox();
        f.desk.attachWindow(&f.control,
                            [text1](const QString& line) { text1->appendLogLine(line); });
        f.click("Command5");
        QCOMPARE(stateOf(*f.form).shortPending(), sent);
    }
};

REGISTER_TEST(VelquorAttachedExitsTest)
#include "tst_velquor_attached.moc"

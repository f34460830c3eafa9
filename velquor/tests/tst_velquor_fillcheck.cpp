#include "velquor_fixture.h"

#include "testsupport/test_registry.h"

using namespace velquor_testing;

// A fill report that cannot be right places no exits: a price far from the
// live market of the entry's own symbol, or a filled quantity the entry
// cannot have. A fill no live quote of the last minute can check still gets
// its exits, and the window says it could not check it.
namespace {

QString farText(const QString& fill, const QString& market) {
    return "The workstation reported the Long entry (order 3030) filled at " + fill +
           ", far from the market (" + market +
           " in the last minute): NO target or stop was sent. The position may be open without a "
           "target or stop - check it in the workstation and protect it there.";
}

QString uncheckedText(const QString& fill) {
    return "The fill at " + fill +
           " could not be checked against the market: no live bid or ask of ES came in the last "
           "minute. Check the fill and its target and stop in the workstation.";
}

} // namespace

class VelquorFillCheckTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fillAgainstTheMarket_data() {
        QTest::addColumn<float>("bid"); // 0: none came
        QTest::addColumn<float>("ask");
        QTest::addColumn<qint64>("ageMs"); // of the quotes when the fill comes
        QTest::addColumn<QString>("how");  // "live", "stale" or "other symbol"
        QTest::addColumn<float>("fill");
        QTest::addColumn<QString>("text"); // empty: the exits went out, the log is shown
        QTest::newRow("between bid and ask")
            << 99.75f << 100.25f << qint64(0) << "live" << 100.0f << "";
        QTest::newRow("just inside 0.9 x the bid")
            << 100.0f << 101.0f << qint64(0) << "live" << 90.25f << "";
        QTest::newRow("just below 0.9 x the bid")
            << 100.0f << 101.0f << qint64(0) << "live" << 89.75f
            << farText("89.75", "bid 100.00, ask 101.00");
        QTest::newRow("just inside 1.1 x the ask")
            << 99.0f << 100.0f << qint64(0) << "live" << 109.75f << "";
        QTest::newRow("just above 1.1 x the ask")
            << 99.0f << 100.0f << qint64(0) << "live" << 110.25f
            << farText("110.25", "bid 99.00, ask 100.00");
        QTest::newRow("a bid alone, inside")
            << 100.0f << 0.0f << qint64(0) << "live" << 109.75f << "";
        QTest::newRow("a bid alone, far")
            << 100.0f << 0.0f << qint64(0) << "live" << 111.0f << farText("111.00", "bid 100.00");
        QTest::newRow("an ask alone, far")
            << 0.0f << 100.0f << qint64(0) << "live" << 89.0f << farText("89.00", "ask 100.00");
        QTest::newRow("quotes a minute old still check")
            << 100.0f << 101.0f << qint64(60000) << "live" << 150.0f
            << farText("150.00", "bid 100.00, ask 101.00");
        QTest::newRow("quotes older than a minute")
            << 100.0f << 101.0f << qint64(60001) << "live" << 150.0f << uncheckedText("150.00");
        QTest::newRow("quotes that came while stale")
            << 100.0f << 101.0f << qint64(0) << "stale" << 150.0f << uncheckedText("150.00");
        QTest::newRow("only the other symbol's quotes")
            << 15000.0f << 15001.0f << qint64(0) << "other symbol" << 100.0f
            << uncheckedText("100.00");
        QTest::newRow("no quotes")
            << 0.0f << 0.0f << qint64(0) << "live" << 100.0f << uncheckedText("100.00");
    }
    void fillAgainstTheMarket() {
        QFETCH(float, bid);
        QFETCH(float, ask);
        QFETCH(qint64, ageMs);
        QFETCH(QString, how);
        QFETCH(float, fill);
        QFETCH(QString, text);
        Fixture f;
        f.choose("Option1");
        f.click("Command4"); // 3030, ES
        if (how == "other symbol")
            f.choose("Option2");
        if (how == "stale")
            f.control.setQuotesLive(false);
        if (bid > 0)
            Q_EMIT f.control.onPriceTick(2, 1, bid);
        if (ask > 0)
            Q_EMIT f.control.onPriceTick(2, 2, ask);
        f.control.setQuotesLive(true);
        f.monotonicMs += ageMs;
        const qsizetype from = f.control.calls.size();
        f.fill(3030, fill);
        const bool far = text.startsWith("The workstation reported");
        QCOMPARE(f.orderCalls(from).size(), far ? 0 : 3);
        QCOMPARE(stateOf(*f.form).longPending(), far);
        QCOMPARE(f.text1(), text.isEmpty() ? f.shownLog() : text);
        if (!far)
            QCOMPARE(f.desk.tradeLog().size(), 3);
    }

    // A far fill leaves the side pending: RESET, and a later report of that
    // entry is told as any abandoned entry's.
    void farFillThenReset() {
        Fixture f;
        f.choose("Option1");
        f.quote(99.75f, 100.25f);
        f.click("Command4");
        f.fill(3030, 200, 1, QStringLiteral("Submitted"));
        f.click("Command4");
        QCOMPARE(f.text1(), velquor::Form1::longPendingText());
        f.click("Command7");
        f.fill(3030, 200);
        QVERIFY(f.text1().startsWith("The Long entry sent before RESET (order 3030)"));
        QCOMPARE(f.desk.tradeLog().size(), 1);
    }

    // A status no workstation reports is ignored, and does not count as the
    // last one seen: the real fill after it still places the exits.
    void unknownStatusIsIgnored() {
        Fixture f;
        f.choose("Option1");
        f.quote(99.75f, 100.25f);
        f.click("Command4");
        const QString shown = f.text1();
        const qsizetype from = f.control.calls.size();
        f.fill(3030, 100, 1, QStringLiteral("Filled?"));
        f.fill(3030, 100, 0, QStringLiteral("Gone"));
        QCOMPARE(f.control.calls.size(), from);
        QCOMPARE(f.text1(), shown);
        QVERIFY(stateOf(*f.form).longPending());
        f.fill(3030, 100);
        QCOMPARE(f.orderCalls(from).size(), 3);
    }
};

REGISTER_TEST(VelquorFillCheckTest)
#include "tst_velquor_fillcheck.moc"

#include "velquor_live.h"

#include "paper/testing/process/loopback_relay.h"
#include "paper/testing/process/paper_process.h"

#include "testsupport/test_registry.h"

using namespace velquor_testing;
using paper::testing::LoopbackRelay;
using paper::testing::PaperProcess;

namespace {

// A market that steps every 2 ms.
const QStringList kBusyMarket{QStringLiteral("--tick-ms"), QStringLiteral("2")};

using Velquor = LiveVelquor;

// The workstation's quote for ES as the window would show it.
QStringList asShown(const PaperProcess::Quote& q) {
    return {twoDecimals(q.bid), twoDecimals(q.ask), twoDecimals(q.last)};
}

} // namespace

// Velquor against the real paper-workstation executable over loopback, through
// the real link: the workstation killed with SIGKILL and started again on the
// same port while the window runs.
class VelquorRestartTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The quotes come back with no click: greyed while the workstation is
    // down, then the restarted workstation's own figures, live again.
    void quotesComeBackByThemselves() {
        PaperProcess ws(QStringLiteral(PAPER_WORKSTATION_PATH), kTradingDay);
        QVERIFY2(ws.start(kBusyMarket), qPrintable(ws.errorString()));
        const auto start = esQuote(ws); // where ES starts, in any run
        QVERIFY(start);
        Velquor v(ws.address());
        QVERIFY2(v.missingControls().isEmpty(), qPrintable("no control " + v.missingControls()));
        QVERIFY(v.chooseEs());
        QTRY_VERIFY(v.link.quotesLive());
        QTRY_VERIFY(!v.box("Text3")->text().isEmpty());
        QVERIFY(!v.anyGreyed());
        // The market walks away from its start, two points at least.
        QTRY_VERIFY_WITH_TIMEOUT(
            std::abs(v.box("Text3")->text().toDouble() - static_cast<double>(start->bid)) >= 2.0,
            20000);

        QVERIFY(ws.kill());
        QTRY_VERIFY(!v.link.quotesLive());
        QTRY_VERIFY(v.allGreyed());
        QTRY_VERIFY(v.status().contains(QStringLiteral("reconnecting")));
        const QStringList lastSeen = v.quotes();
        QVERIFY2(lastSeen != asShown(*start), qPrintable(lastSeen.join(u' ')));

        // A new account: its market starts again where ES starts, away from
        // where the last one left it.
        QVERIFY2(ws.start(kStillMarket + QStringList{QStringLiteral("--fresh")}),
                 qPrintable(ws.errorString()));
        const auto restarted = esQuote(ws);
        QVERIFY(restarted);
        QTRY_COMPARE(v.quotes(), asShown(*restarted));
        QTRY_VERIFY(!v.anyGreyed());
        QVERIFY(v.link.quotesLive());
        QTRY_VERIFY(v.status().contains(QStringLiteral("connected")));
        QCOMPARE(
            ws.runLines(QStringLiteral("subscribeQuotes ticker 2: ES FUT 200209 GLOBEX")).size(),
            1);
        QCOMPARE(v.prompts.events, QStringList());
    }

    // A Buy clicked while the workstation is down is not logged, never goes
    // out, not even once it is back, and Text1 says it was not sent. The next
    // Buy, once back, goes out with its exits.
    void buyWhileDownIsNeitherLoggedNorSent() {
        PaperProcess ws(QStringLiteral(PAPER_WORKSTATION_PATH), kTradingDay);
        QVERIFY2(ws.start(kStillMarket), qPrintable(ws.errorString()));
        Velquor v(ws.address());
        QVERIFY2(v.missingControls().isEmpty(), qPrintable("no control " + v.missingControls()));
        QVERIFY(v.chooseEs());
        QTRY_VERIFY(v.link.quotesLive());

        QVERIFY(ws.kill());
        QTRY_VERIFY(!v.link.canSubmitOrder());
        QVERIFY(v.buy());
        QVERIFY2(v.text1().contains(QStringLiteral("NOT sent")), qPrintable(v.text1()));
        QVERIFY2(v.text1().contains(QStringLiteral("link to the workstation is down")),
                 qPrintable(v.text1()));
        QCOMPARE(v.desk.tradeLog().size(), 0);
        QVERIFY(!stateOf(*v.window).longPending());

        QVERIFY2(ws.start(kStillMarket), qPrintable(ws.errorString()));
        // Its quotes subscribed again: anything the link still held would
        // have been written before them.
        QTRY_COMPARE(ws.runLines(QStringLiteral("subscribeQuotes ticker 2: ES")).size(), 1);
        QTRY_VERIFY(v.link.canSubmitOrder());
        QCOMPARE(ws.lines(QStringLiteral(" submitted: ")), QStringList());
        QCOMPARE(v.desk.tradeLog().size(), 0);

        const auto es = esQuote(ws);
        QVERIFY(es);
        QVERIFY(v.buy());
        QTRY_COMPARE(ws.runLines(QStringLiteral(" submitted: ")).size(), 3);
        const QStringList submitted = ws.lines(QStringLiteral(" submitted: "));
        QCOMPARE(submitted.size(), 3);
        QVERIFY2(
            submitted[0].contains(QStringLiteral(" submitted: BUY 1 ES FUT 200209 GLOBEX MKT")),
            qPrintable(submitted[0]));
        const double fill = static_cast<double>(es->ask);
        QCOMPARE(fillPrice(ws.blotter(), 3030), fill);
        QVERIFY2(submitted[1].contains(QStringLiteral("LMT limit %1").arg(fill + 2)),
                 qPrintable(submitted[1]));
        QVERIFY2(submitted[2].contains(QStringLiteral("STP stop %1").arg(fill - 2)),
                 qPrintable(submitted[2]));
        // The workstation placed the exits; the window logs them as it hears the fill.
        QTRY_COMPARE(v.desk.tradeLog().size(), 3);
        QCOMPARE(ws.lines(QStringLiteral(" rejected: ")), QStringList());
    }

    // The entry fills at the workstation while the program hears nothing of
    // it: its statuses never come back, then the connection is cut, or the
    // workstation is killed and started again on its account. Once the link
    // is back, the catch-up reports the fill and the target and the stop
    // reach the workstation once, in time; later reconnects repeat the
    // report and nothing more goes out.
    void fillDuringTheGapGetsItsExitsOnce_data() {
        QTest::addColumn<bool>("restart");
        QTest::newRow("connection cut, workstation up") << false;
        QTest::newRow("workstation killed and restarted on its account") << true;
    }
    void fillDuringTheGapGetsItsExitsOnce() {
        QFETCH(bool, restart);
        PaperProcess ws(QStringLiteral(PAPER_WORKSTATION_PATH), kTradingDay);
        QVERIFY2(ws.start(kStillMarket), qPrintable(ws.errorString()));
        LoopbackRelay relay(ws.port(), ws.tokenPath());
        QVERIFY(relay.listening());
        Velquor v(relay.address());
        QVERIFY2(v.missingControls().isEmpty(), qPrintable("no control " + v.missingControls()));
        QVERIFY(v.chooseEs());
        QTRY_VERIFY(v.link.quotesLive());
        QTRY_VERIFY(v.link.canSubmitOrder());

        const QString lastFillBefore = v.box("Text9")->text();
        relay.deafenAfter(QByteArrayLiteral("\"submitOrder\""));
        QVERIFY(v.buy());
        QTRY_VERIFY(fillPrice(ws.blotter(), 3030) > 0);
        const double fill = fillPrice(ws.blotter(), 3030);
        QVERIFY(stateOf(*v.window).longPending()); // it has heard nothing yet
        QCOMPARE(v.box("Text9")->text(), lastFillBefore);

        if (restart) {
            QVERIFY(ws.kill());
            QTRY_VERIFY(!v.link.canSubmitOrder());
            QVERIFY2(ws.start(kStillMarket), qPrintable(ws.errorString()));
            // The session comes back with its entry, filled, and the exits the
            // workstation placed at the fill, working: the catch-up has all three.
            QTRY_VERIFY(!ws.runLines(QStringLiteral("resumed session")).isEmpty());
            QVERIFY2(ws.runLines(QStringLiteral("resumed session"))
                         .constFirst()
                         .endsWith(QStringLiteral("(velquor): 3 order(s), 2 working")),
                     qPrintable(ws.runLines(QStringLiteral("resumed session")).constFirst()));
        } else {
            relay.cut();
        }
        QTRY_COMPARE(ws.lines(QStringLiteral(" submitted: ")).size(), 3);
        const QStringList submitted = ws.lines(QStringLiteral(" submitted: "));
        QVERIFY2(submitted[1].contains(
                     QStringLiteral("order 3040 submitted: SELL 1 ES FUT 200209 GLOBEX LMT "
                                    "limit %1 group 1")
                         .arg(fill + 2)),
                 qPrintable(submitted[1]));
        QVERIFY2(submitted[2].contains(
                     QStringLiteral("order 3050 submitted: SELL 1 ES FUT 200209 GLOBEX STP "
                                    "stop %1 group 1")
                         .arg(fill - 2)),
                 qPrintable(submitted[2]));
        QTRY_COMPARE(v.box("Text9")->text(), twoDecimals(fill));
        QVERIFY(!stateOf(*v.window).longPending());

        // Each reconnect replays the fill: nothing more goes out. The
        // re-subscription comes after the catch-up on the same connection, so
        // once the workstation has it, any exit would be there before it.
        const QString subscribed = QStringLiteral("subscribeQuotes ticker 2: ES");
        const QString opening = QStringLiteral(" openConnection from ");
        for (int gap = 2; gap <= 3; ++gap) {
            // The connection in use has subscribed: its catch-up is done.
            QTRY_COMPARE(ws.lines(subscribed).size(), ws.lines(opening).size());
            const qsizetype before = ws.lines(opening).size();
            relay.cut();
            QTRY_COMPARE(ws.lines(opening).size(), before + 1);
            QTRY_COMPARE(ws.lines(subscribed).size(), before + 1);
            const QStringList opened = ws.lines(QStringLiteral("resumed session"));
            QVERIFY(!opened.isEmpty());
            // Nothing changed since the last catch-up: only the working exits.
            QVERIFY2(opened.constLast().endsWith(QStringLiteral("2 order(s), 2 working")),
                     qPrintable(opened.constLast()));
        }
        QCOMPARE(ws.lines(QStringLiteral(" submitted: ")), submitted);
        QCOMPARE(ws.lines(QStringLiteral(" rejected: ")), QStringList());
        QCOMPARE(v.desk.tradeLog().size(), 3);
        QTRY_VERIFY(v.link.quotesLive());
        QCOMPARE(v.prompts.events, QStringList());
    }
};

REGISTER_TEST(VelquorRestartTest)
#include "tst_velquor_restart.moc"

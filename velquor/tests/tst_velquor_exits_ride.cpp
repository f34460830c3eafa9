#include "velquor_live.h"

#include "paper/testing/process/loopback_relay.h"
#include "paper/testing/process/paper_process.h"

#include <memory>

#include "testsupport/test_registry.h"

using namespace velquor_testing;
using paper::testing::LoopbackRelay;
using paper::testing::PaperProcess;

namespace {

const QString kIncomplete = QStringLiteral("incomplete contract: the order needs a symbol, a "
                                           "secType and an exchange (symbol and secType up to 64 "
                                           "characters)");

} // namespace

// Velquor's entries carry their exits to the real paper-workstation
// executable: the workstation places them at the fill, whatever becomes of
// the program, and never for an entry that does not fill.
class VelquorExitsRideTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The click goes out and the program hears nothing more: its window is
    // destroyed at once, or its link is gone for good. The target and the
    // stop work at the workstation all the same, placed there at the fill.
    void exitsAreInPlaceWhenTheProgramIsGone_data() {
        QTest::addColumn<bool>("destroyed");
        QTest::newRow("window destroyed right after the click") << true;
        QTest::newRow("link gone for good before the fill is heard") << false;
    }
    void exitsAreInPlaceWhenTheProgramIsGone() {
        QFETCH(bool, destroyed);
        PaperProcess ws(QStringLiteral(PAPER_WORKSTATION_PATH), kTradingDay);
        QVERIFY2(ws.start(kStillMarket), qPrintable(ws.errorString()));
        const auto es = esQuote(ws);
        QVERIFY(es);
        LoopbackRelay relay(ws.port());
        QVERIFY(relay.listening());
        auto v = std::make_unique<LiveVelquor>(relay.address());
        QVERIFY2(v->missingControls().isEmpty(), qPrintable("no control " + v->missingControls()));
        QVERIFY(v->chooseEs());
        QTRY_VERIFY(v->link.canSubmitOrder());

        relay.deafenAfter(QByteArrayLiteral("\"submitOrder\""));
        QVERIFY(v->buy());
        QTRY_VERIFY(relay.deafened()); // the entry has left the program
        if (destroyed) {
            v.reset();
        } else {
            QTRY_VERIFY(relay.withheld().contains("\"Filled\""));
            relay.close();
            QTRY_VERIFY(!v->link.canSubmitOrder());
        }

        const double fill = static_cast<double>(es->ask);
        QTRY_COMPARE(submittedLines(ws.blotter()).size(), 3);
        QCOMPARE(fillPrice(ws.blotter(), 3030), fill);
        const QStringList submitted = submittedLines(ws.blotter());
        QVERIFY2(submitted[1].endsWith(
                     QStringLiteral(
                         "(velquor) order 3040 submitted: SELL 1 ES FUT 200209 GLOBEX LMT limit %1 "
                         "group 1, closing: the target of order 3030, placed at its fill")
                         .arg(fill + 2)),
                 qPrintable(submitted[1]));
        QVERIFY2(submitted[2].endsWith(
                     QStringLiteral(
                         "(velquor) order 3050 submitted: SELL 1 ES FUT 200209 GLOBEX STP stop %1 "
                         "group 1, closing: the stop of order 3030, placed at its fill")
                         .arg(fill - 2)),
                 qPrintable(submitted[2]));
        QCOMPARE(positionsShown(ws), QStringLiteral("ES 200209: 1, closing 2"));
        if (!destroyed) {
            // The program never heard the fill: it placed nothing itself.
            QVERIFY(stateOf(*v->window).longPending());
            QCOMPARE(v->desk.tradeLog().size(), 1);
        }
        QCOMPARE(ws.lines(QStringLiteral(" cancelled: ")), QStringList());
    }

    // An entry the workstation rejects places nothing: no exit works, no
    // position is open, and Text1 says why, in the workstation's words,
    // also when the rejection is learned only from a reconnect's catch-up.
    void nothingIsPlacedForARejectedEntry_data() {
        QTest::addColumn<bool>("chooseEs");
        QTest::addColumn<QString>("workstationDay");
        QTest::addColumn<bool>("learnedAfterAGap");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no ES chosen") << false << "2002-07-15" << false << kIncomplete;
        QTest::newRow("no ES chosen, learned after a reconnect")
            << false << "2002-07-15" << true << kIncomplete;
        QTest::newRow("an expired month")
            << true << "2002-09-30" << false << QStringLiteral("ES 200209 has expired");
        QTest::newRow("an expired month, learned after a reconnect")
            << true << "2002-09-30" << true << QStringLiteral("ES 200209 has expired");
    }
    void nothingIsPlacedForARejectedEntry() {
        QFETCH(bool, chooseEs);
        QFETCH(QString, workstationDay);
        QFETCH(bool, learnedAfterAGap);
        QFETCH(QString, reason);
        PaperProcess ws(QStringLiteral(PAPER_WORKSTATION_PATH),
                        {QStringLiteral("--today"), workstationDay});
        QVERIFY2(ws.start(kStillMarket), qPrintable(ws.errorString()));
        LoopbackRelay relay(ws.port());
        QVERIFY(relay.listening());
        LiveVelquor v(relay.address());
        QVERIFY2(v.missingControls().isEmpty(), qPrintable("no control " + v.missingControls()));
        if (chooseEs)
            QVERIFY(v.chooseEs());
        QTRY_VERIFY(v.link.canSubmitOrder());

        if (learnedAfterAGap)
            relay.deafenAfter(QByteArrayLiteral("\"submitOrder\""));
        QVERIFY(v.buy());
        if (learnedAfterAGap) {
            // Rejected with its reason, and the link heard neither.
            QTRY_VERIFY(relay.withheld().contains("\"Rejected\""));
            QVERIFY(stateOf(*v.window).longPending());
            relay.cut();
        }
        QTRY_VERIFY(!stateOf(*v.window).longPending());
        QCOMPARE(v.text1(), QStringLiteral("The workstation rejected order 3030 (BUY MKT): %1. It "
                                           "did not go through; no position was opened.")
                                .arg(reason));
        QTRY_VERIFY(v.link.canSubmitOrder());
        QCOMPARE(submittedLines(ws.blotter()), QStringList());
        QCOMPARE(positionsShown(ws), QString());
        QCOMPARE(v.desk.tradeLog().size(), 1);
        QCOMPARE(v.prompts.events, QStringList());
    }
};

REGISTER_TEST(VelquorExitsRideTest)
#include "tst_velquor_exits_ride.moc"

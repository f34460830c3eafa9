/*
 * Freezes the connection between two trading windows and a paper workstation process, and checks
 * what becomes of orders clicked meanwhile. Both windows connect through one relay, so freezing or
 * cutting it hits both links at once. Velquor's buy must be refused on the spot; Pomeral's exit
 * pair must be held, sent after the thaw and not repeated after a reconnect. Quotes and the
 * position have to arrive before the freeze, and both links must show the stall before the clicks.
 */
#include "orderdesk/order_desk.h"
#include "paper/testing/process/loopback_relay.h"
#include "paper/testing/process/paper_process.h"
#include "pomeral/form1.h"
#include "toolkit/log_box.h"
#include "toolkit/testing/recording_prompts.h"
#include "velquor/form1.h"
#include "workstation/link/link_options.h"
#include "workstation/link/workstation_link.h"
#include "workstation/link_view/link_status_view.h"

#include <QDate>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <type_traits>

#include "testsupport/test_registry.h"

using orderdesk::OrderDesk;
using orderdesk::PlatformControl;

using paper::testing::LoopbackRelay;
using paper::testing::PaperProcess;

namespace {

// The windows' day, on which they trade 200209, and the workstation's.
QDate tradingDay() {
    return QDate(2002, 7, 15);
}
// The day must match tradingDay(). With 3600000 ms, an hour, between ticks the market stands
// still, so prices worked out from the first quote still hold at the end.
const QStringList kWorkstationOptions{QStringLiteral("--today"), QStringLiteral("2002-07-15"),
                                      QStringLiteral("--tick-ms"), QStringLiteral("3600000")};

// The protocol's stall limit; a frozen connection is kept long enough for
// the test to thaw it, and pauses between attempts are quick.
workstation::LinkOptions linkFor(const QString& client, const QTemporaryDir& config) {
    workstation::LinkOptions options;
    options.client = client;
    options.configFolder = config.path();
    options.timings.firstPauseMs = 20;
    options.timings.maxPauseMs = 100;
    // Six times the 10000 ms the test allows for the stall to show, which leaves time to thaw the
    // same connection.
    options.timings.silenceCloseMs = 60000;
    return options;
}

// Returns the whole text of the window's log box, brought up to date first: queued calls to the
// box are delivered, and only then are its pending lines shown, since those calls may add some.
// The window must have a LogBox named Text1.
QString text1Of(const QWidget& window) {
    auto* text1 = window.findChild<toolkit::LogBox*>(QStringLiteral("Text1"));
    QCoreApplication::sendPostedEvents(text1, QEvent::MetaCall);
    text1->showPendingLines(); // what the box shows a frame later
    return text1->toPlainText();
}

// A window with the real link, pointed at `address`.
template <typename Window> struct Program {
    // The order of these members matters: the link is built from config, and the window, declared
    // last, is destroyed first, while the desk, link and prompts it was given still exist.
    QTemporaryDir config;
    OrderDesk desk;
    workstation::WorkstationLink link;
    toolkit::RecordingPrompts prompts;
    std::unique_ptr<Window> window;

    // The address is in the environment only while the window is constructed, and is taken out
    // again so that it does not reach whatever is built next.
    Program(const QString& client, const QByteArray& address)
        : link(linkFor(client, config)) {
        qputenv("WORKSTATION_ADDRESS", address);
        // The two windows take different constructor arguments; if constexpr compiles only the
        // call that fits Window, where a plain if would have to compile both.
        if constexpr (std::is_same_v<Window, velquor::Form1>)
            window = std::make_unique<Window>(desk, link, new workstation::LinkStatusView(link),
                                              prompts, &tradingDay);
        else
            window = std::make_unique<Window>(desk, link, new workstation::LinkStatusView(link),
                                              &tradingDay, &pomeral::Form1::steadyMillis);
        qunsetenv("WORKSTATION_ADDRESS");
        window->show();
    }
    QString text1() const { return text1Of(*window); }
};

} // namespace

// Closing orders made while the link is stalled wait for it and then go out,
// once; entries made then are refused. The real link, the real
// paper-workstation executable and a relay between them that freezes.
class HeldWhileStalledTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aPairClickedWhileStalledGoesOutOnceItAnswers_data() {
        // The rows part while the pair is held: in the second, a SELL 1 brings the position from 1
        // to 0 before the thaw.
        QTest::addColumn<bool>("closedMeanwhile");
        QTest::newRow("the position still open") << false;
        QTest::newRow("the position closed elsewhere meanwhile") << true;
    }
    void aPairClickedWhileStalledGoesOutOnceItAnswers() {
        QFETCH(bool, closedMeanwhile);
        PaperProcess ws(QStringLiteral(PAPER_WORKSTATION_PATH), kWorkstationOptions);
        QVERIFY2(ws.start(), qPrintable(ws.errorString()));
        const auto es = ws.quote(QStringLiteral("ES"), QStringLiteral("FUT"),
                                 QStringLiteral("200209"), QStringLiteral("GLOBEX"));
        QVERIFY(es);
        LoopbackRelay relay(ws.port());
        QVERIFY(relay.listening());

        Program<pomeral::Form1> pomeral(QStringLiteral("pomeral"), relay.address());
        Program<velquor::Form1> velquor(QStringLiteral("velquor"), relay.address());
        QSignalSpy positions(&pomeral.link, &PlatformControl::onPosition);
        REQUIRE_CONTROL(longEntry, QLineEdit, pomeral.window.get(), "Text5");
        REQUIRE_CONTROL(protect, QPushButton, pomeral.window.get(), "Command1");
        REQUIRE_CONTROL(es1, QRadioButton, velquor.window.get(), "Option1");
        REQUIRE_CONTROL(buy, QPushButton, velquor.window.get(), "Command4");
        QTest::mouseClick(es1, Qt::LeftButton, {}, QPoint(6, es1->height() / 2));
        QTRY_VERIFY(pomeral.link.canSubmitOrder() && velquor.link.quotesLive());
        // The long position the pair protects, entered elsewhere.
        QVERIFY(ws.trade(QStringLiteral("BUY"), 1));
        // Pomeral must hear of the long position while the connection still works. Argument 4 is
        // the size, and the last report counts because earlier ones may show another.
        QTRY_VERIFY(!positions.isEmpty() && positions.constLast().at(4).toInt() == 1);
        // With the bid as entry, the target lies 1.5 above the market and the stop 2 below, so
        // both can rest. A bid of 900.00 gives 901.50 and 898.00.
        const double entry = static_cast<double>(es->bid);
        longEntry->selectAll();
        QTest::keyClicks(longEntry, QString::number(entry, 'f', 2));

        relay.freeze();
        QTRY_VERIFY_WITH_TIMEOUT(pomeral.link.orderFate(true) == PlatformControl::OrderFate::Held &&
                                     !velquor.link.canSubmitOrder(),
                                 10000);
        QVERIFY(pomeral.link.statusText().startsWith(QStringLiteral("stalled")));

        QTest::mouseClick(buy, Qt::LeftButton);
        QCOMPARE(text1Of(*velquor.window),
                 QStringLiteral("The link to the workstation is down or not answering: "
                                "the Buy market order was NOT sent."));
        QTest::mouseClick(protect, Qt::LeftButton);
        QCOMPARE(pomeral.text1(),
                 QStringLiteral("The link to the workstation is not answering: the LONG ENTRY "
                                "exit pair (target order 3030, stop order 3040) is held and goes "
                                "out as soon as it answers; its lines follow then."));
        // A held order is not yet in the trade log. It is entered when it goes out, so the size
        // becomes 2 after the thaw even if the workstation then rejects both.
        QCOMPARE(pomeral.desk.tradeLog().size(), 0);
        if (closedMeanwhile)
            QVERIFY(ws.trade(QStringLiteral("SELL"), 1));

        const auto pomeralLines = [&ws](const char* what) {
            return ws.lines(QString::fromLatin1(what)).filter(QStringLiteral("(pomeral)"));
        };
        QCOMPARE(pomeralLines(" submitted: "), QStringList());
        relay.thaw();
        QTRY_COMPARE(pomeral.desk.tradeLog().size(), 2);
        QTRY_VERIFY(pomeral.link.canSubmitOrder() && velquor.link.canSubmitOrder());
        if (closedMeanwhile) {
            // Sent, and refused: there is no position left to close.
            QTRY_VERIFY2(pomeral.text1().startsWith(
                             QStringLiteral("The workstation rejected order 3040 (SELL STP at %1): "
                                            "a closing order needs a position to reduce, and ES "
                                            "200209 is flat.")
                                 .arg(QString::number(entry - 2, 'f', 2))),
                         qPrintable(pomeral.text1()));
            // The top of the box shows 3040's rejection, so 3030's is read from the link.
            QCOMPARE(pomeral.link.orderReason(3030),
                     QStringLiteral("a closing order needs a position to reduce, and ES 200209 is "
                                    "flat"));
            QCOMPARE(pomeralLines(" submitted: "), QStringList());
        } else {
            // The lines come from another process and may lag behind the link, so both must be
            // there before they are indexed.
            QTRY_COMPARE(pomeralLines(" submitted: ").size(), 2);
            const QStringList submitted = pomeralLines(" submitted: ");
            // arg() prints the double without trailing zeros, 901.5 or 898, unlike the two
            // decimals in the rejection text above.
            QVERIFY2(submitted[0].endsWith(
                         QStringLiteral("order 3030 submitted: SELL 1 ES FUT 200209 GLOBEX LMT "
                                        "limit %1 group 1, closing")
                             .arg(entry + 1.5)),
                     qPrintable(submitted[0]));
            QVERIFY2(submitted[1].endsWith(
                         QStringLiteral("order 3040 submitted: SELL 1 ES FUT 200209 GLOBEX STP "
                                        "stop %1 group 1, closing")
                             .arg(entry - 2)),
                     qPrintable(submitted[1]));
        }

        // Once: a reconnect sends nothing more, and the refused entry never goes.
        const int relayed = relay.relayed();
        relay.cut();
        // One new connection for each of the two programs.
        QTRY_COMPARE(relay.relayed(), relayed + 2);
        QTRY_VERIFY(pomeral.link.canSubmitOrder() && velquor.link.quotesLive());
        QCOMPARE(pomeralLines(" submitted: ").size(), closedMeanwhile ? 0 : 2);
        QCOMPARE(pomeral.desk.tradeLog().size(), 2);
        QCOMPARE(ws.lines(QStringLiteral("(velquor) order ")), QStringList());
        QCOMPARE(velquor.desk.tradeLog().size(), 0);
        QCOMPARE(velquor.prompts.events, QStringList());
    }
};

REGISTER_TEST(HeldWhileStalledTest)
#include "tst_held_while_stalled.moc"

#include "orderdesk/order_desk.h"
#include "paper/testing/process/paper_process.h"
#include "pomeral/form1.h"
#include "toolkit/log_box.h"
#include "workstation/link/link_options.h"
#include "workstation/link/workstation_link.h"
#include "workstation/link_view/link_status_view.h"

#include <QDate>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "testsupport/test_registry.h"

using orderdesk::OrderDesk;
using orderdesk::PlatformControl;

using paper::testing::PaperProcess;

namespace {

// Every run lists the month the window trades on its day.
const QStringList kTradingDay{QStringLiteral("--today"), QStringLiteral("2002-07-15")};
// A market that never steps while the test runs.
const QStringList kStillMarket{QStringLiteral("--tick-ms"), QStringLiteral("3600000")};

// Quick pauses between attempts; the stall and close limits stay the
// protocol's, well above the executable's heartbeat. The session is kept in
// the test's own folder.
workstation::LinkOptions quickLink(const QTemporaryDir& config) {
    workstation::LinkOptions options;
    options.client = QStringLiteral("pomeral");
    options.configFolder = config.path();
    options.timings.firstPauseMs = 20;
    options.timings.maxPauseMs = 100;
    return options;
}

// One Pomeral window with the real link, pointed at `address`.
struct Pomeral {
    OrderDesk desk;
    QTemporaryDir config;
    workstation::WorkstationLink link{quickLink(config)};
    std::unique_ptr<pomeral::Form1> window; // last: it goes before what it refers to

    explicit Pomeral(const QByteArray& address) {
        qputenv("WORKSTATION_ADDRESS", address);
        window = std::make_unique<pomeral::Form1>(
            desk, link, new workstation::LinkStatusView(link), [] { return QDate(2002, 7, 15); },
            &pomeral::Form1::steadyMillis);
        qunsetenv("WORKSTATION_ADDRESS");
        window->show();
    }
};

} // namespace

// Pomeral against the real paper-workstation executable over loopback,
// through the real link: the workstation killed with SIGKILL and started
// again on the same port while the window runs.
class PomeralRestartTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A pair clicked while the workstation is down is refused whole: neither
    // order is logged or sent, then or later, and Text1 says so. Once it is
    // back, the next click sends the whole pair, and both orders work there.
    void pairWhileDownIsRefusedWholeAndTheNextGoesOut() {
        PaperProcess ws(QStringLiteral(PAPER_WORKSTATION_PATH), kTradingDay);
        QVERIFY2(ws.start(kStillMarket), qPrintable(ws.errorString()));
        const auto es = ws.quote(QStringLiteral("ES"), QStringLiteral("FUT"),
                                 QStringLiteral("200209"), QStringLiteral("GLOBEX"));
        QVERIFY2(es, qPrintable(ws.blotter().join(u'\n')));

        auto pomeral = std::make_unique<Pomeral>(ws.address());
        OrderDesk& desk = pomeral->desk;
        workstation::WorkstationLink& link = pomeral->link;
        pomeral::Form1& window = *pomeral->window;
        REQUIRE_CONTROL(longEntry, QLineEdit, &window, "Text5");
        REQUIRE_CONTROL(sendLong, QPushButton, &window, "Command1");
        REQUIRE_CONTROL(text1, toolkit::LogBox, &window, "Text1");
        REQUIRE_CONTROL(status, QLabel, &window, "Workstation1");
        QTRY_VERIFY(link.canSubmitOrder());
        // The long position the pair protects, entered elsewhere.
        QVERIFY(ws.trade(QStringLiteral("BUY"), 1));

        // Entered at the bid: the target (1.5 above) and the stop (2 below)
        // both rest in a market that does not move.
        const double entry = static_cast<double>(es->bid);
        longEntry->selectAll();
        QTest::keyClicks(longEntry, QString::number(entry, 'f', 2));

        QVERIFY(ws.kill());
        QTRY_VERIFY(!link.canSubmitOrder());
        QTRY_VERIFY(status->text().contains(QStringLiteral("reconnecting")));
        QTest::mouseClick(sendLong, Qt::LeftButton);
        QVERIFY2(text1->toPlainText().contains(QStringLiteral("NO exit orders were sent")),
                 qPrintable(text1->toPlainText()));
        QVERIFY2(text1->toPlainText().contains(QStringLiteral("link to the workstation is down")),
                 qPrintable(text1->toPlainText()));
        QCOMPARE(desk.tradeLog().size(), 0);

        // What the workstation said of Pomeral's own orders (the position came from elsewhere).
        const auto pomeralLines = [&ws](const char* what) {
            return ws.lines(QString::fromLatin1(what)).filter(QStringLiteral("(pomeral)"));
        };
        QSignalSpy positionsKnown(&link, &PlatformControl::onPositionEnd);
        QVERIFY2(ws.start(kStillMarket), qPrintable(ws.errorString()));
        QTRY_VERIFY(link.canSubmitOrder());
        QTRY_VERIFY(status->text().contains(QStringLiteral("connected")));
        // The positions come after the catch-up: a click before them sends nothing.
        QTRY_VERIFY(!positionsKnown.isEmpty());
        QCOMPARE(pomeralLines(" submitted: "), QStringList());
        QCOMPARE(desk.tradeLog().size(), 0);

        QTest::mouseClick(sendLong, Qt::LeftButton);
        QTRY_COMPARE(pomeralLines(" submitted: ").size(), 2);
        const QStringList submitted = pomeralLines(" submitted: ");
        QVERIFY2(submitted[0].contains(
                     QStringLiteral("(pomeral) order 3030 submitted: SELL 1 ES FUT 200209 GLOBEX "
                                    "LMT limit %1 group 1")
                         .arg(entry + 1.5)),
                 qPrintable(submitted[0]));
        QVERIFY2(submitted[1].contains(
                     QStringLiteral("(pomeral) order 3040 submitted: SELL 1 ES FUT 200209 GLOBEX "
                                    "STP stop %1 group 1")
                         .arg(entry - 2)),
                 qPrintable(submitted[1]));
        QCOMPARE(desk.tradeLog().size(), 2);

        // Working: when Pomeral closes, the workstation says both orders of its
        // session keep working, and nothing else came.
        pomeral.reset();
        QTRY_COMPARE(ws.runLines(QStringLiteral(" disconnected: ")).size(), 1);
        QVERIFY2(ws.runLines(QStringLiteral(" disconnected: "))
                     .constFirst()
                     .endsWith(QStringLiteral(" 2 working order(s) keep working")),
                 qPrintable(ws.runLines(QStringLiteral(" disconnected: ")).constFirst()));
        for (const char* what : {" filled: ", " cancelled: ", " rejected: "})
            QCOMPARE(pomeralLines(what), QStringList());
        QCOMPARE(pomeralLines(" submitted: "), submitted);
    }
};

REGISTER_TEST(PomeralRestartTest)
#include "tst_pomeral_restart.moc"

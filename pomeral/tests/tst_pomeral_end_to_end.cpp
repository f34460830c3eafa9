#include "orderdesk/order_desk.h"
#include "paper/testing/process/paper_process.h"
#include "pomeral/form1.h"
#include "workstation/link/workstation_link.h"
#include "workstation/link_view/link_status_view.h"

#include <QDate>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "testsupport/test_registry.h"

using orderdesk::OrderDesk;
using orderdesk::PlatformControl;

using paper::testing::PaperProcess;

// Pomeral against the real paper-workstation executable, through the real link.
class PomeralEndToEndTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void exitPairReachesThePaperWorkstation() {
        // On the window's day, on which its month 202603 is listed; an
        // account of its own, not the user's.
        PaperProcess workstation(QStringLiteral(PAPER_WORKSTATION_PATH),
                                 {QStringLiteral("--today"), QStringLiteral("2026-01-05"),
                                  QStringLiteral("--tick-ms"), QStringLiteral("100000")});
        QVERIFY2(workstation.start(), qPrintable(workstation.errorString()));
        // The long position the pair protects, entered elsewhere.
        QVERIFY(workstation.trade(QStringLiteral("BUY"), 1, QStringLiteral("ES"),
                                  QStringLiteral("202603")));
        const auto es = workstation.quote(QStringLiteral("ES"), QStringLiteral("FUT"),
                                          QStringLiteral("202603"), QStringLiteral("GLOBEX"));
        QVERIFY(es);

        qputenv("WORKSTATION_ADDRESS", workstation.address());
        QTemporaryDir config; // the link's session, never the user's
        QVERIFY(config.isValid());
        workstation::LinkOptions options;
        options.configFolder = config.path();
        OrderDesk desk;
        workstation::WorkstationLink link(options);
        QSignalSpy positionsKnown(&link, &PlatformControl::onPositionEnd);
        pomeral::Form1 window(
            desk, link, new workstation::LinkStatusView(link), [] { return QDate(2026, 1, 5); },
            &pomeral::Form1::steadyMillis);
        qunsetenv("WORKSTATION_ADDRESS");
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(link.statusText().startsWith(QStringLiteral("connected")), 10000);
        // The positions come after the catch-up: a click before them sends nothing.
        QTRY_VERIFY_WITH_TIMEOUT(!positionsKnown.isEmpty(), 10000);

        // Entered at the bid: the target (1.5 above) and the stop (2 below) rest.
        const double entry = static_cast<double>(es->bid);
        REQUIRE_CONTROL(longEntry, QLineEdit, &window, "Text5");
        longEntry->selectAll();
        QTest::keyClicks(longEntry, QString::number(entry, 'f', 2));
        REQUIRE_CONTROL(sendLong, QPushButton, &window, "Command1");
        QTest::mouseClick(sendLong, Qt::LeftButton);

        const auto said = [&workstation](const QString& text) {
            return !workstation.lines(text).isEmpty();
        };
        QTRY_VERIFY_WITH_TIMEOUT(
            said(QStringLiteral("order 3030 submitted: SELL 1 ES FUT 202603 GLOBEX LMT limit %1 "
                                "group 1")
                     .arg(entry + 1.5)),
            10000);
        QTRY_VERIFY_WITH_TIMEOUT(
            said(QStringLiteral("order 3040 submitted: SELL 1 ES FUT 202603 GLOBEX STP stop %1 "
                                "group 1")
                     .arg(entry - 2)),
            10000);
        QVERIFY(workstation.lines(QStringLiteral("rejected")).isEmpty());
    }
};

REGISTER_TEST(PomeralEndToEndTest)
#include "tst_pomeral_end_to_end.moc"

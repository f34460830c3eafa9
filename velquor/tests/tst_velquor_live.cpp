/*
 * Plays one long trade from the choice of instrument to the filled target, with the workstation's
 * server inside the test process. Orders and reports travel through the link, while the test looks
 * straight into the server's market and blotter to learn what arrived. The two ends are not in
 * step, so what has to cross the link is awaited with the QTRY macros. The market's rise to the
 * target is driven by the test itself, through step().
 */
#include "velquor_fixture.h"

#include "paper/market/paper_server.h"
#include "paper/testing/in_process/live_workstation.h"
#include "workstation/link/workstation_link.h"
#include "workstation/link_view/link_status_view.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "testsupport/test_registry.h"

using orderdesk::OrderDesk;
using orderdesk::PlatformControl;

using namespace velquor_testing;

namespace {
// A price as the window shows it in the test's locale: two decimals.
QString twoDecimals(double price) {
    // Trailing zeros are kept, so 4321.5 gives "4321.50".
    return QString::number(price, 'f', 2);
}
} // namespace

// Velquor against the real paper workstation over loopback, through the real link.
class VelquorLiveTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function, so every one starts with a workstation that
    // has no orders or groups yet.
    void init() {
        m_live = std::make_unique<paper::testing::LiveWorkstation>();
        QVERIFY2(m_live->listening(), qPrintable(m_live->errorString()));
        m_server = &m_live->server();
    }
    // The server belongs to m_live, so the borrowed pointer is cleared before its owner goes.
    void cleanup() {
        m_server = nullptr;
        m_live.reset();
    }

    // Choose ES, see its quotes, buy: the fill comes back and the target and
    // the stop are working at the workstation as one group. When the target
    // fills, the workstation cancels the stop, and Velquor sends nothing more.
    void buyPlacesItsExitPairAtTheWorkstation() {
        QTemporaryDir config; // the link's session, never the user's
        QVERIFY(config.isValid());
        workstation::LinkOptions options;
        options.configFolder = config.path();
        OrderDesk desk;
        workstation::WorkstationLink link(options);
        toolkit::RecordingPrompts prompts;
        velquor::Form1 window(desk, link, new workstation::LinkStatusView(link), prompts,
                              [] { return ordinaryDay(); });
        window.show();
        QTRY_VERIFY(link.statusText().startsWith(QStringLiteral("connected")));
        REQUIRE_CONTROL(workstation1, QLabel, &window, "Workstation1");
        QVERIFY(workstation1->text().contains(QStringLiteral("connected")));
        REQUIRE_CONTROL(option1, QRadioButton, &window, "Option1");
        REQUIRE_CONTROL(bid, QLineEdit, &window, "Text3");
        REQUIRE_CONTROL(ask, QLineEdit, &window, "Text4");
        REQUIRE_CONTROL(last, QLineEdit, &window, "Text8");
        REQUIRE_CONTROL(lastFill, QLineEdit, &window, "Text9");
        REQUIRE_CONTROL(buy, QPushButton, &window, "Command4");

        // The click aims at the round indicator near the left edge: a radio button wider than its
        // label does not react to a click at its centre.
        QTest::mouseClick(option1, Qt::LeftButton, {}, QPoint(6, option1->height() / 2));
        // Asks the market again at each call, so the waits below compare with the current quote
        // and not with an old copy.
        const auto es = [this] { return *m_server->market().quote("ES", "FUT"); };
        QTRY_COMPARE(bid->text(), twoDecimals(es().bid()));
        QTRY_COMPARE(ask->text(), twoDecimals(es().ask()));
        QTRY_COMPARE(last->text(), twoDecimals(es().last()));

        // A market buy is expected to fill at the ask, which is therefore read before the click.
        const double fill = static_cast<double>(es().ask());
        // The spy has to exist before the click, as it records only what is emitted after it was
        // made.
        QSignalSpy reports(&link, &PlatformControl::onOrderStatus);
        QTest::mouseClick(buy, Qt::LeftButton);
        QTRY_COMPARE(lastFill->text(), twoDecimals(fill));
        // The filled entry no longer counts as working, which leaves the target and the stop.
        QTRY_COMPARE(m_server->market().counts().workingOrders, 2);
        QCOMPARE(m_server->market().counts().groups, 1);
        // The stop is sent last, so once its line is there the blotter holds all three.
        QTRY_VERIFY(m_live->blotter.filter(QStringLiteral("order 3050 submitted")).size() == 1);
        const QStringList submitted = m_live->blotter.filter(QStringLiteral(" submitted: "));
        QCOMPARE(submitted.size(), 3);
        QVERIFY2(submitted[0].contains(QStringLiteral("order 3030 submitted: BUY 1 ES FUT 200209 "
                                                      "GLOBEX MKT no group")),
                 qPrintable(submitted[0]));
        QVERIFY2(submitted[1].contains(
                     QStringLiteral("order 3040 submitted: SELL 1 ES FUT 200209 GLOBEX LMT "
                                    "limit %1 group 1")
                         .arg(QString::number(fill + 2))),
                 qPrintable(submitted[1]));
        QVERIFY2(submitted[2].contains(
                     QStringLiteral("order 3050 submitted: SELL 1 ES FUT 200209 GLOBEX STP "
                                    "stop %1 group 1")
                         .arg(QString::number(fill - 2))),
                 qPrintable(submitted[2]));
        QCOMPARE(desk.tradeLog().size(), 3);

        // The market rises to the target: it fills, the stop is cancelled,
        // and neither report is taken for an entry's fill.
        for (int i = 0; i < 40 && m_server->market().counts().workingOrders > 0; ++i)
            m_server->step({{QStringLiteral("ES"), QStringLiteral("FUT"), +1}});
        // The loop gives up after 40 steps, so a target that was not reached shows up here as
        // orders still working.
        QCOMPARE(m_server->market().counts().workingOrders, 0);
        const auto reported = [&reports](qint32 id, const QString& status) {
            for (const QList<QVariant>& args : reports)
                if (args.at(0).toInt() == id && args.at(1).toString() == status)
                    return true;
            return false;
        };
        // The market is already done at this point, but its reports still have to come over the
        // link.
        QTRY_VERIFY(reported(3040, QStringLiteral("Filled")));
        QTRY_VERIFY(reported(3050, QStringLiteral("Cancelled")));
        QCOMPARE(desk.tradeLog().size(), 3);
        QCOMPARE(m_live->blotter.filter(QStringLiteral(" submitted: ")).size(), 3);
        QVERIFY(!stateOf(window).longPending());
        QCOMPARE(prompts.events, QStringList());
    }

private:
    std::unique_ptr<paper::testing::LiveWorkstation> m_live;
    // Points into m_live and is valid only between init() and cleanup().
    paper::PaperServer* m_server = nullptr;
};

// The class is declared in a .cpp file, so the code moc makes for its Q_OBJECT has to be included
// below, or the program does not link.
REGISTER_TEST(VelquorLiveTest)
#include "tst_velquor_live.moc"

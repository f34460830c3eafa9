/*
 * Runs one long entry through a window, desk and link joined to a fake workstation that is killed
 * and brought back three times on the same object. The fake keeps the calls of each connection
 * under its own index, 0 for the first and one more for each return, so the checks can tell on
 * which connection an order went out. What a new connection reports is set with setCatchUp before
 * the kill. The quote subscription marks the point where a new connection's orders can be
 * compared.
 */
#include "velquor_fixture.h"

#include "workstation/link/link_options.h"
#include "workstation/link/workstation_link.h"
#include "workstation/testing/fake/fake_workstation.h"

#include "testsupport/test_registry.h"

#include <QTemporaryDir>

using orderdesk::OrderDesk;

using workstation::testing::FakeWorkstation;

using namespace velquor_testing;
namespace protocol = workstation::protocol;

// Velquor through the real link across a gap: the workstation reports a fill
// only in the catch-up after the link comes back, and every later reconnect
// reports it again. The exits go out once.
namespace {

// The orders one connection received, as "TYPE price aux", and its group writes.
QStringList ordersOn(const FakeWorkstation& ws, int connection) {
    // An order reads as id, type, limit price, stop price and month: "3040 LMT 4323.25 0 200209"
    // is a target, and a stop has its price in the fourth field.
    QStringList orders;
    for (const protocol::Call& call : ws.calls(connection)) {
        if (const auto* order = std::get_if<protocol::SubmitOrder>(&call))
            orders << QStringLiteral("%1 %2 %3 %4 %5")
                          .arg(order->orderId)
                          .arg(order->orderType)
                          .arg(order->price)
                          .arg(order->auxPrice)
                          .arg(order->expiry);
        else if (const auto* group = std::get_if<protocol::OrderGroup>(&call))
            orders << (group->value ? QStringLiteral("group %1").arg(*group->value)
                                    : QStringLiteral("group none"));
    }
    return orders;
}

// The test compares the orders as soon as this turns true, so it relies on the link sending exits
// before it subscribes.
bool subscribed(const FakeWorkstation& ws, int connection) {
    for (const protocol::Call& call : ws.calls(connection))
        if (std::holds_alternative<protocol::SubscribeQuotes>(call))
            return true;
    return false;
}

} // namespace

class VelquorGapTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void catchUpFillPlacesItsExitsOnce() {
        FakeWorkstation ws;
        QVERIFY(ws.listening());
        ws.setAnswers(FakeWorkstation::Answers::Protocol2);
        ws.setHeartbeatMs(100);
        // The address stays set until both link and window exist, then is removed, as the
        // environment is shared by the whole process.
        qputenv("WORKSTATION_ADDRESS", ws.address());
        QTemporaryDir config; // the link's session, never the user's
        QVERIFY(config.isValid());
        workstation::LinkOptions options;
        options.client = QStringLiteral("velquor");
        options.configFolder = config.path();
        options.timings.firstPauseMs = 20;
        options.timings.maxPauseMs = 40;
        OrderDesk desk;
        workstation::WorkstationLink link(options);
        toolkit::RecordingPrompts prompts;
        velquor::Form1 window(desk, link, nullptr, prompts, [] { return ordinaryDay(); });
        qunsetenv("WORKSTATION_ADDRESS");
        window.show();
        QTRY_VERIFY(link.canSubmitOrder());

        window.findChild<QRadioButton*>(QStringLiteral("Option1"))->click();
        window.findChild<QPushButton*>(QStringLiteral("Command4"))->click();
        QTRY_COMPARE(ordersOn(ws, 0), (QStringList{"group none", "3030 MKT 0 0 200209"}));
        ws.send(protocol::Event(protocol::OrderStatus{3030, QStringLiteral("Submitted"), 0, 1, 0}));

        // The workstation goes away; the entry fills meanwhile.
        ws.setCatchUp({{3030, QStringLiteral("Filled"), 1, 0, 4321.25f}});
        // The catch-up is in place before the connection drops, so the first reconnect already
        // carries the fill.
        ws.kill();
        QVERIFY(ws.listenAgain());
        QTRY_VERIFY(subscribed(ws, 1));
        // Both exits lie 2 points from the fill of 4321.25: 4323.25 and 4319.25.
        const QStringList exits{"group 1", "3040 LMT 4323.25 0 200209",
                                "3050 STP 0 4319.25 200209"};
        QCOMPARE(ordersOn(ws, 1), exits);
        QVERIFY(!stateOf(window).longPending());

        // Every reconnect reports the same again: nothing more goes out.
        ws.setCatchUp({{3030, QStringLiteral("Filled"), 1, 0, 4321.25f},
                       {3040, QStringLiteral("Submitted"), 0, 1, 0},
                       {3050, QStringLiteral("Submitted"), 0, 1, 0}});
        for (int gap = 2; gap <= 3; ++gap) {
            ws.kill();
            QVERIFY(ws.listenAgain());
            QTRY_VERIFY(subscribed(ws, gap));
            // The list holds group writes too, so even a lone "group 2" would fail here.
            QCOMPARE(ordersOn(ws, gap), QStringList());
        }
        QCOMPARE(ordersOn(ws, 1), exits);
        QCOMPARE(desk.tradeLog().size(), 3);
    }
};

REGISTER_TEST(VelquorGapTest)
#include "tst_velquor_gap.moc"

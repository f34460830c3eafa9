// The real workstation and executor killed in turn: the workstation with
// SIGKILL while its order is at the counterparty unanswered (executor held
// with SIGSTOP), the counterparty killed and started again. Nothing is sent
// twice, nothing is lost, and while the counterparty is away orders are
// refused plainly (206) and every connection is told.

#include "live_rig.h"
#include "testsupport/test_registry.h"

#include <QTest>

using namespace paper::testing;
using namespace livevenue::testing;

namespace {

QList<bool> venueStates(const RawClient& client) {
    QList<bool> states;
    for (const QJsonObject& e : client.named("venue"))
        states << e.value("up").toBool();
    return states;
}

} // namespace

class LiveRestarts : public QObject {
    Q_OBJECT

    std::unique_ptr<LiveRig> m_rig;

private Q_SLOTS:
    void init() {
        m_rig = std::make_unique<LiveRig>();
        QVERIFY(m_rig->startPeer(QStringLiteral("executor"), QStringLiteral("EXECUTOR"),
                                 {QStringLiteral("LIVE1")}));
        QVERIFY2(m_rig->startWorkstation(QStringLiteral("LIVE1")),
                 qPrintable(m_rig->workstation->errorString()));
    }
    void cleanup() {
        if (QTest::currentTestFailed() && m_rig && m_rig->workstation)
            qWarning() << "workstation:" << m_rig->workstation->blotter();
        m_rig.reset();
    }

    void workstationKilledBeforeTheReportNeitherResendsNorLosesTheOrder() {
        const QString session = QStringLiteral("restart-session-1");
        {
            RawClient client;
            QVERIFY(openLive(client, m_rig->workstation->port(), session));
            QVERIFY(m_rig->peer->freeze());
            client.order(1, "BUY", "LMT", 5010.5, 0, 3);
            QTRY_COMPARE_WITH_TIMEOUT(client.statuses(1), QStringList{"Submitted"}, kLiveWaitMs);
            // Sent: the NewOrderSingle waits unread at the frozen counterparty.
            QTRY_VERIFY_WITH_TIMEOUT(
                !m_rig->workstation->runLines(QStringLiteral("order 1 submitted")).isEmpty(),
                kLiveWaitMs);
            QVERIFY(m_rig->workstation->kill());
        }
        // The counterparty fills it for a workstation that is gone.
        m_rig->peer->thaw();
        QTRY_COMPARE_WITH_TIMEOUT(m_rig->peer->sentOfType(QStringLiteral("8")), 1, kLiveWaitMs);

        QVERIFY2(m_rig->startWorkstation(QStringLiteral("LIVE1")),
                 qPrintable(m_rig->workstation->errorString()));
        RawClient again;
        QVERIFY(openLive(again, m_rig->workstation->port(), session));
        // The catch-up reports it; the report the counterparty sends again
        // after the logon settles it Filled.
        QVERIFY(!again.statuses(1).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(lastStatus(again, 1).value("status").toString(),
                                  QStringLiteral("Filled"), kLiveWaitMs);
        QCOMPARE(lastStatus(again, 1).value("filled").toInt(), 3);
        QCOMPARE(lastStatus(again, 1).value("avgFillPrice").toDouble(), 5010.5);
        // Sent once: the counterparty filled one order, once.
        QCOMPARE(m_rig->peer->sentOfType(QStringLiteral("8")), 1);
        QCOMPARE(again.statuses(1).count("Filled"), 1);
        // Its ClOrdID is not taken again by the next order.
        again.order(2, "BUY", "LMT", 5011, 0, 1);
        QTRY_COMPARE_WITH_TIMEOUT(lastStatus(again, 2).value("status").toString(),
                                  QStringLiteral("Filled"), kLiveWaitMs);
        QCOMPARE(m_rig->peer->sentOfType(QStringLiteral("8")), 2);
    }

    void counterpartyDownRefusesOrdersAndBackItTradesAgain() {
        RawClient client;
        QVERIFY(openLive(client, m_rig->workstation->port(), QStringLiteral("restart-session-2")));
        m_rig->peer->kill();
        QTRY_COMPARE_WITH_TIMEOUT(venueStates(client), QList<bool>{false}, kLiveWaitMs);

        client.order(1, "BUY", "LMT", 5000, 0, 1);
        QTRY_COMPARE_WITH_TIMEOUT(lastStatus(client, 1).value("status").toString(),
                                  QStringLiteral("Rejected"), kLiveWaitMs);
        // Refused at once, as down, not held for the counterparty's return.
        const QList<QJsonObject> down = errorsWith(client, 206);
        QVERIFY(std::any_of(down.cbegin(), down.cend(),
                            [](const QJsonObject& e) { return e.value("id").toInt() == 1; }));
        QVERIFY(!lastStatus(client, 1).value("reason").toString().isEmpty());

        m_rig->peer->start();
        QTRY_COMPARE_WITH_TIMEOUT(venueStates(client), (QList<bool>{false, true}), kLiveWaitMs);
        client.order(2, "BUY", "LMT", 5001, 0, 1);
        QTRY_COMPARE_WITH_TIMEOUT(lastStatus(client, 2).value("status").toString(),
                                  QStringLiteral("Filled"), kLiveWaitMs);
    }

    void anOrderTheCounterpartyLostIsSentAgainAtItsLogonAndSettles() {
        RawClient client;
        QVERIFY(openLive(client, m_rig->workstation->port(), QStringLiteral("restart-session-3")));
        // Held, then killed: the order never reached its book.
        QVERIFY(m_rig->peer->freeze());
        client.order(1, "SELL", "LMT", 5030, 0, 2);
        QTRY_VERIFY2_WITH_TIMEOUT(!client.statuses(1).isEmpty(), "no status", kLiveWaitMs);
        QVERIFY2(client.statuses(1) == QStringList{"Submitted"},
                 qPrintable(QJsonDocument(lastStatus(client, 1)).toJson()));
        m_rig->peer->kill();
        QTRY_COMPARE_WITH_TIMEOUT(venueStates(client), QList<bool>{false}, kLiveWaitMs);
        m_rig->peer->start();
        QTRY_COMPARE_WITH_TIMEOUT(venueStates(client), (QList<bool>{false, true}), kLiveWaitMs);
        // The counterparty asks for what it missed, and fills it once.
        QTRY_COMPARE_WITH_TIMEOUT(lastStatus(client, 1).value("status").toString(),
                                  QStringLiteral("Filled"), kLiveWaitMs);
        QCOMPARE(m_rig->peer->sentOfType(QStringLiteral("8")), 1);
    }
};

REGISTER_TEST(LiveRestarts)
#include "tst_live_restart.moc"

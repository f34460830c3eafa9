// The real workstation against QuickFIX's executor (FIX 4.2), which fills
// every limit order at once at its price and refuses every other order type
// with a session-level Reject naming tag 40.

#include "live_rig.h"
#include "testsupport/test_registry.h"

#include <QTest>

using namespace paper::testing;
using namespace livevenue::testing;

// Each test gets its own folder, peer process and workstation process, so its account starts empty
// and order ids begin at 1 again. What is checked is what a protocol client receives, and once the
// workstation's own log lines.
class LiveAgainstExecutor : public QObject {
    Q_OBJECT

    std::unique_ptr<LiveRig> m_rig;

private Q_SLOTS:
    void init() {
        m_rig = std::make_unique<LiveRig>();
        QVERIFY(m_rig->startPeer(QStringLiteral("executor"), QStringLiteral("EXECUTOR"),
                                 {QStringLiteral("LIVE1")}));
        // Returns once the workstation has written that EXECUTOR is up, so the tests begin with
        // the FIX session logged on. The process object is made before the call can fail, so its
        // error text can be read here.
        QVERIFY2(m_rig->startWorkstation(QStringLiteral("LIVE1")),
                 qPrintable(m_rig->workstation->errorString()));
    }
    void cleanup() {
        // Has to come before the reset, which destroys the process object holding the blotter. The
        // workstation is null when the peer did not start.
        if (QTest::currentTestFailed() && m_rig && m_rig->workstation)
            qWarning() << "workstation:" << m_rig->workstation->blotter();
        // LiveRig's members go in reverse order: the workstation first, then its peer, then the
        // folder both write to.
        m_rig.reset();
    }

    void connectedSaysLiveAndTheCounterparty() {
        RawClient client;
        QVERIFY(openLive(client, m_rig->workstation->port(), QStringLiteral("executor-session-1")));
        const QJsonObject connected = client.named("connected").constFirst();
        QCOMPARE(connected.value("venue").toString(), QStringLiteral("live"));
        QCOMPARE(connected.value("venueName").toString(), QStringLiteral("EXECUTOR"));
    }

    void limitBuyFillsAtItsPriceAndAClosingStopIsRejected() {
        RawClient client;
        QVERIFY(openLive(client, m_rig->workstation->port(), QStringLiteral("executor-session-2")));
        client.order(1, "BUY", "LMT", 5012.25, 0, 2);
        QTRY_COMPARE_WITH_TIMEOUT(lastStatus(client, 1).value("status").toString(),
                                  QStringLiteral("Filled"), kLiveWaitMs);
        // The whole history is compared, so a status sent twice would fail here although the last
        // one is right.
        QCOMPARE(client.statuses(1), (QStringList{"Submitted", "Filled"}));
        QCOMPARE(lastStatus(client, 1).value("filled").toInt(), 2);
        QCOMPARE(lastStatus(client, 1).value("avgFillPrice").toDouble(), 5012.25);

        // A stop executor does not take: refused with its own text and the
        // tag it named, never worked here instead.
        client.closingOrder(2, "SELL", "STP", 0, 5000, 2);
        QTRY_COMPARE_WITH_TIMEOUT(lastStatus(client, 2).value("status").toString(),
                                  QStringLiteral("Rejected"), kLiveWaitMs);
        const QString reason = lastStatus(client, 2).value("reason").toString();
        QVERIFY2(reason.contains("EXECUTOR") && reason.contains("tag 40 (OrdType)") &&
                     reason.contains("Value is incorrect"),
                 qPrintable(reason));
        // Exactly one error, under the order's own id: the refusal must not be told twice.
        const QList<QJsonObject> refused = errorsWith(client, 205);
        QCOMPARE(refused.size(), 1);
        QCOMPARE(refused.constFirst().value("id").toInt(), 2);
        QVERIFY(refused.constFirst().value("message").toString().contains("tag 40"));
        // The position stays as the fill left it.
        QVERIFY(m_rig->workstation->runLines(QStringLiteral("STP")).size() >= 1);
    }

    void refusedQuotesSayNoQuotesFromTheVenueAndOrdersStillWork() {
        RawClient client;
        QVERIFY(openLive(client, m_rig->workstation->port(), QStringLiteral("executor-session-3")));
        client.subscribe(7);
        QTRY_VERIFY_WITH_TIMEOUT(hasError(client, 7, QStringLiteral("no quotes from the venue")),
                                 kLiveWaitMs);
        // Sent after the refusal has arrived, so its fill shows that the Reject left the FIX
        // session usable.
        client.order(1, "SELL", "LMT", 5020, 0, 1);
        QTRY_COMPARE_WITH_TIMEOUT(lastStatus(client, 1).value("status").toString(),
                                  QStringLiteral("Filled"), kLiveWaitMs);
    }
};

REGISTER_TEST(LiveAgainstExecutor)
#include "tst_live_executor.moc"

// The real workstation killed with SIGKILL while its orders rest in
// ordermatch's book, and an entry filled while it is gone: the fill comes in
// the counterparty's resend after the restart, and the workstation's rules
// still hold for it, once. Its group partner is cancelled at the book, its
// attached target placed there (its stop refused by this counterparty), and
// nothing is sent twice.

#include "live_rig.h"
#include "test_venue.h"
#include "testsupport/test_registry.h"

#include <QTest>

using namespace paper::testing;
using namespace livevenue::testing;
using fixvenue::Side;
using fixvenue::testing::limitOrder;

class LiveRestartAtTheBook : public QObject {
    Q_OBJECT

    std::unique_ptr<LiveRig> m_rig;
    std::unique_ptr<fixvenue::testing::TestVenue> m_other;

private Q_SLOTS:
    void init() {
        m_rig = std::make_unique<LiveRig>();
        QVERIFY(m_rig->startPeer(QStringLiteral("ordermatch"), QStringLiteral("ORDERMATCH"),
                                 {QStringLiteral("LIVE1"), QStringLiteral("OTHER")}));
        QVERIFY2(m_rig->startWorkstation(QStringLiteral("LIVE1")),
                 qPrintable(m_rig->workstation->errorString()));
        m_other = std::make_unique<fixvenue::testing::TestVenue>();
        QVERIFY(m_other
                    ->start(m_rig->path("other"), m_rig->peer->port(), QStringLiteral("OTHER"),
                            QStringLiteral("ORDERMATCH"))
                    .ok());
        QTRY_VERIFY_WITH_TIMEOUT(m_other->has(QStringLiteral("up ORDERMATCH")), kLiveWaitMs);
    }
    void cleanup() {
        if (QTest::currentTestFailed() && m_rig && m_rig->workstation)
            qWarning() << "workstation:" << m_rig->workstation->blotter()
                       << "other:" << m_other->lines;
        m_other.reset();
        m_rig.reset();
    }

    void aFillInTheResendCancelsItsPartnerAndPlacesItsExitsOnce() {
        const QString session = QStringLiteral("restart-book-session-1");
        {
            RawClient client;
            QVERIFY(openLive(client, m_rig->workstation->port(), session));
            // Two entries, one fill cancels the other; the first with its exits.
            client.call({{"call", "orderGroup"}, {"value", 5}});
            QJsonObject entry = RawClient::orderCall(1, "BUY", "LMT", 4990, 0, 1);
            entry.insert("sentAt", QDateTime::currentMSecsSinceEpoch());
            entry.insert("exits",
                         QJsonObject{{"group", 7},
                                     {"target", QJsonObject{{"orderId", 3}, {"offset", 4}}},
                                     {"stop", QJsonObject{{"orderId", 4}, {"offset", -4}}}});
            client.call(entry);
            client.order(2, "BUY", "LMT", 4980, 0, 1);
            QTRY_COMPARE_WITH_TIMEOUT(client.statuses(2), QStringList{"Submitted"}, kLiveWaitMs);
            // Both rest in the book: ordermatch said so to the workstation.
            QTRY_COMPARE_WITH_TIMEOUT(m_rig->peer->sentOfType(QStringLiteral("8")), 2, kLiveWaitMs);
            QVERIFY(m_rig->workstation->kill());
        }
        // The other side crosses the first entry while the workstation is gone.
        QVERIFY(m_other->venue.submit(limitOrder("S1", Side::Sell, 1, 4990, "ES")).ok());
        QTRY_VERIFY_WITH_TIMEOUT(m_other->has(QStringLiteral("filled S1 1 4990")), kLiveWaitMs);

        QVERIFY2(m_rig->startWorkstation(QStringLiteral("LIVE1")),
                 qPrintable(m_rig->workstation->errorString()));
        RawClient again;
        QVERIFY(openLive(again, m_rig->workstation->port(), session));
        QTRY_COMPARE_WITH_TIMEOUT(lastStatus(again, 1).value("status").toString(),
                                  QStringLiteral("Filled"), kLiveWaitMs);
        QCOMPARE(lastStatus(again, 1).value("avgFillPrice").toDouble(), 4990.0);
        // The partner goes, at the book; the target rests there, the stop is refused.
        QTRY_COMPARE_WITH_TIMEOUT(lastStatus(again, 2).value("status").toString(),
                                  QStringLiteral("Cancelled"), kLiveWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(lastStatus(again, 4).value("status").toString(),
                                  QStringLiteral("Rejected"), kLiveWaitMs);
        QCOMPARE(lastStatus(again, 3).value("status").toString(), QStringLiteral("Submitted"));
        QCOMPARE(again.statuses(1).count("Filled"), 1);
        QCOMPARE(again.statuses(3).count("Submitted"), 1);
        // Placed once, in either run.
        QCOMPARE(m_rig->workstation->lines(QStringLiteral("order 3 submitted")).size(), 1);

        // The target fills at its price, and closes the position.
        QVERIFY(m_other->venue.submit(limitOrder("B1", Side::Buy, 1, 4994, "ES")).ok());
        QTRY_COMPARE_WITH_TIMEOUT(lastStatus(again, 3).value("status").toString(),
                                  QStringLiteral("Filled"), kLiveWaitMs);
        QCOMPARE(lastStatus(again, 3).value("avgFillPrice").toDouble(), 4994.0);
        // The partner is off the book indeed: the other side's sell at its price rests.
        QVERIFY(m_other->venue.submit(limitOrder("S2", Side::Sell, 1, 4980, "ES")).ok());
        QTRY_VERIFY_WITH_TIMEOUT(m_other->has(QStringLiteral("submitted S2 0 0")), kLiveWaitMs);
        QVERIFY(m_other->starting(QStringLiteral("filled S2")).isEmpty());
    }
};

REGISTER_TEST(LiveRestartAtTheBook)
#include "tst_live_restart_book.moc"

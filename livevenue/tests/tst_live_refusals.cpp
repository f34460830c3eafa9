// What a counterparty refuses, as the workstation over its live venue tells
// it: a cancel refused with an OrderCancelReject (the order goes on
// working), an order refused with a BusinessMessageReject (the tag and the
// text it named). Neither of QuickFIX's examples sends these, so the
// counterparty is written out by hand (scripted_peer.h). The venue runs in
// the test's process with an account's tag before its ClOrdIDs, as the live
// workstation runs it.

#include "live_rig.h"
#include "livevenue/fix_live_venue.h"
#include "scripted_peer.h"
#include "testsupport/test_registry.h"

#include <QTest>

using namespace workstation;
using namespace paper;
using namespace paper::testing;
using namespace livevenue::testing;

class LiveRefusals : public QObject {
    Q_OBJECT

    // Each test's own: the peer keeps no store, so the venue's starts afresh too.
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<fixvenue::testing::ScriptedPeer> m_peer;
    std::unique_ptr<paper::Account> m_account;
    std::unique_ptr<livevenue::FixLiveVenue> m_venue;
    std::unique_ptr<Served> m_served;

    bool blotterHas(const QString& text) const {
        return std::any_of(m_served->blotter.cbegin(), m_served->blotter.cend(),
                           [&](const QString& line) { return line.contains(text); });
    }

private Q_SLOTS:
    void init() {
        m_folder = std::make_unique<QTemporaryDir>();
        m_peer = std::make_unique<fixvenue::testing::ScriptedPeer>();
        m_account = std::make_unique<paper::Account>();
        QVERIFY(m_account->open(m_folder->filePath("live.sqlite")));
        m_venue = std::make_unique<livevenue::FixLiveVenue>();
        m_venue->setCounterparty(QStringLiteral("SCRIPTED"));
        m_venue->setIdPrefix(QStringLiteral("t3st01:"));
        PaperServer::Options options = quietOptions();
        options.account = m_account.get();
        options.venue = m_venue.get();
        m_served = std::make_unique<Served>(options);
        const QString settings = m_folder->filePath("session.cfg");
        fixvenue::testing::writeText(
            settings, fixvenue::testing::initiatorSettings(m_peer->port(), QStringLiteral("LIVE1"),
                                                           QStringLiteral("SCRIPTED")));
        QVERIFY(m_venue->start(settings, m_folder->filePath("fix")).isEmpty());
        QVERIFY(m_served->server.listen());
        QTRY_VERIFY_WITH_TIMEOUT(m_venue->isUp(), kLiveWaitMs);
    }
    void cleanup() {
        if (QTest::currentTestFailed() && m_served)
            qWarning() << "blotter:" << m_served->blotter;
        m_served.reset();
        m_venue.reset();
        m_account.reset();
        m_peer.reset();
        m_folder.reset();
    }

    void aRefusedCancelIsToldAndTheOrderGoesOnWorking() {
        RawClient client;
        QVERIFY(openLive(client, m_served->server.port(), QStringLiteral("refusal-session-1")));
        client.order(1, "BUY", "LMT", 5000, 0, 1);
        QTRY_COMPARE_WITH_TIMEOUT(client.statuses(1), QStringList{"Submitted"}, kLiveWaitMs);
        const auto working = m_served->server.market().workingOrders();
        QCOMPARE(working.size(), size_t(1));
        // The console's cancel: the counterparty answers OrderCancelReject.
        QVERIFY(m_served->server.cancelOrder(working.front().session, 1));
        QTRY_VERIFY_WITH_TIMEOUT(!errorsWith(client, 205).isEmpty(), kLiveWaitMs);
        const QJsonObject refused = errorsWith(client, 205).constFirst();
        QCOMPARE(refused.value("id").toInt(), 1);
        const QString message = refused.value("message").toString();
        QVERIFY2(message.contains("goes on working") &&
                     message.contains("SCRIPTED refused the cancel: too late to cancel"),
                 qPrintable(message));
        // In the console's blotter too, and the order still works.
        QVERIFY(blotterHas(QStringLiteral("refused to cancel order 1")));
        QCOMPARE(client.statuses(1), QStringList{"Submitted"});
        QCOMPARE(m_served->server.market().workingOrders().size(), size_t(1));
    }

    void aBusinessRejectOfAnOrderNamesTheTagAndTheText() {
        RawClient client;
        QVERIFY(openLive(client, m_served->server.port(), QStringLiteral("refusal-session-2")));
        client.order(1, "SELL", "STP", 0, 4990, 1);
        QTRY_COMPARE_WITH_TIMEOUT(lastStatus(client, 1).value("status").toString(),
                                  QStringLiteral("Rejected"), kLiveWaitMs);
        const QString reason = lastStatus(client, 1).value("reason").toString();
        QCOMPARE(reason,
                 QStringLiteral("SCRIPTED refused the order: no stops here: tag 99 (StopPx)"));
        QCOMPARE(errorsWith(client, 205).size(), 1);
        QVERIFY(m_served->server.market().workingOrders().empty());
    }
};

REGISTER_TEST(LiveRefusals)
#include "tst_live_refusals.moc"

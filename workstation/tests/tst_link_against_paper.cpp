#include "paper/testing/in_process/live_workstation.h"
#include "paper/testing/process/loopback_relay.h"
#include "testsupport/test_registry.h"
#include "workstation/link/workstation_link.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>

using orderdesk::PlatformControl;

using paper::PaperServer;
using workstation::LinkOptions;
using workstation::WorkstationLink;

namespace {

struct Status {
    qint32 orderId;
    QString status;
    qint32 filled;
    float price;
};

void buyEs(WorkstationLink& link, qint32 orderId, const PlatformControl::OrderOptions& options) {
    link.submitOrder(orderId, "BUY", 1, "ES", "FUT", "200209", 0, "", "GLOBEX", "", "MKT", 0, 0,
                     options);
}

void subscribeEs(WorkstationLink& link, qint32 tickerId) {
    link.subscribeQuotes(tickerId, "ES", "FUT", "200209", 0, "", "GLOBEX", "");
}

} // namespace

// The real link against the real paper workstation over loopback, through a
// relay the test can cut or freeze. Another link keeps ES live meanwhile, so
// the market moves while the first one is away.
class LinkAgainstPaperTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A resting entry fills while the link is away, and an order written
    // just before the gap never reaches the workstation: once back, the
    // catch-up reports the fill, the lost order is raised Inactive, the quotes
    // stream again without the program asking, and nothing was sent twice.
    void fillDuringTheGapIsReported_data() {
        QTest::addColumn<bool>("freeze");
        QTest::newRow("connection cut") << false;
        QTest::newRow("workstation silent, socket open") << true;
    }

    void fillDuringTheGapIsReported() {
        QFETCH(bool, freeze);
        PaperServer::Options serverOptions;
        serverOptions.heartbeatMs = 50;
        paper::testing::LiveWorkstation live(serverOptions);
        QVERIFY2(live.listening(), qPrintable(live.errorString()));
        PaperServer& server = live.server();

        QTemporaryDir config; // the links' sessions, never the user's
        QVERIFY(config.isValid());
        LinkOptions keeperOptions;
        keeperOptions.configFolder = config.path();
        WorkstationLink keeper(keeperOptions); // straight to the workstation
        keeper.openConnection(QString(), 7496);
        subscribeEs(keeper, 9);
        QTRY_VERIFY(keeper.quotesLive());

        paper::testing::LoopbackRelay relay(server.port(), server.tokenPath());
        QVERIFY(relay.listening());
        qputenv("WORKSTATION_ADDRESS", relay.address());
        LinkOptions options;
        options.client = QStringLiteral("velquor");
        options.configFolder = config.path();
        options.timings.firstPauseMs = 20;
        options.timings.stallMs = 200;
        options.timings.silenceCloseMs = 500;
        WorkstationLink link(options);
        QList<Status> statuses;
        connect(&link, &WorkstationLink::onOrderStatus, this,
                [&](qint32 id, const QString& status, qint32 filled, qint32, float price) {
                    statuses.append({id, status, filled, price});
                });
        int ticksAfterGap = 0;
        bool away = false;
        connect(&link, &WorkstationLink::onPriceTick, this, [&](qint32 tickerId, qint32, float) {
            if (away && tickerId == 1)
                ++ticksAfterGap;
        });
        qint32 nextId = 0;
        connect(&link, &WorkstationLink::onNextValidId, this, [&](qint32 id) { nextId = id; });
        link.openConnection(QString(), 7496);
        subscribeEs(link, 1);
        QTRY_VERIFY(link.quotesLive());
        QCOMPARE(nextId, 1);

        const float ask = server.market().quote("ES", "FUT")->ask();
        const float limit = ask - 1.0f;
        link.submitOrder(1, "BUY", 1, "ES", "FUT", "200209", 0, "", "GLOBEX", "", "LMT", limit, 0);
        QTRY_COMPARE(statuses.size(), 1);
        QCOMPARE(statuses[0].status, QStringLiteral("Submitted"));

        relay.holdBack();
        link.submitOrder(2, "SELL", 1, "ES", "FUT", "200209", 0, "", "GLOBEX", "", "LMT",
                         ask + 10.0f, 0);
        away = true;
        if (freeze) {
            relay.freeze();
            QTRY_COMPARE(link.shortState().text, QStringLiteral("stalled, paper"));
        } else {
            relay.cut();
        }
        QTRY_VERIFY(!link.canSubmitOrder());
        // The entry fills meanwhile: one tick a step, down to its limit.
        while (server.market().quote("ES", "FUT")->ask() > limit)
            server.step({{"ES", "FUT", -1}});
        QTRY_VERIFY(relay.relayed() >= 2); // the link came back by itself

        QTRY_VERIFY(link.quotesLive());
        QTRY_VERIFY(ticksAfterGap > 0); // the subscription came back by itself
        QTRY_COMPARE(statuses.size(), 3);
        QCOMPARE(statuses[1].orderId, 1);
        QCOMPARE(statuses[1].status, QStringLiteral("Filled"));
        QCOMPARE(statuses[1].filled, 1);
        QCOMPARE(statuses[1].price, limit);
        QCOMPARE(statuses[2].orderId, 2);
        QCOMPARE(statuses[2].status, QStringLiteral("Inactive"));
        QVERIFY(link.statusText().contains(u"never reached the workstation"));
        // The workstation saw one order from this session, once.
        QCOMPARE(live.blotter.filter(QStringLiteral("order 1 submitted")).size(), 1);
        QCOMPARE(live.blotter.filter(QStringLiteral("order 2 submitted")).size(), 0);

        // An exit placed now goes out at once and is accepted.
        link.submitOrder(3, "SELL", 1, "ES", "FUT", "200209", 0, "", "GLOBEX", "", "LMT",
                         limit + 2.0f, 0);
        QTRY_COMPARE(statuses.size(), 4);
        QCOMPARE(statuses[3].orderId, 3);
        QCOMPARE(statuses[3].status, QStringLiteral("Submitted"));
    }

    // An order carries the time the trader asked for it, not the time the
    // link wrote it: the workstation rejects one asked for longer ago than
    // its late limit, and its reason is the order's reason. Every opening
    // names the run, which the workstation takes in its stride.
    void anOrderIsAsOldAsItsClick() {
        paper::testing::LiveWorkstation live;
        QVERIFY2(live.listening(), qPrintable(live.errorString()));
        LinkOptions options;
        options.client = QStringLiteral("velquor");
        WorkstationLink link(options);
        QList<Status> statuses;
        connect(&link, &WorkstationLink::onOrderStatus, this,
                [&](qint32 id, const QString& status, qint32 filled, qint32, float price) {
                    statuses.append({id, status, filled, price});
                });
        link.openConnection(QString(), 7496);
        subscribeEs(link, 1);
        QTRY_VERIFY(link.quotesLive());

        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        PlatformControl::OrderOptions stale;
        stale.madeAtMs = now - 3 * 2000; // three times the paper workstation's limit
        buyEs(link, 1, stale);
        PlatformControl::OrderOptions fresh;
        fresh.madeAtMs = now - 100;
        buyEs(link, 2, fresh);
        QTRY_COMPARE(statuses.size(), 3);
        QCOMPARE(statuses[0].orderId, 1);
        QCOMPARE(statuses[0].status, QStringLiteral("Rejected"));
        QVERIFY2(link.orderReason(1).contains(u"ms late"), qPrintable(link.orderReason(1)));
        QCOMPARE(statuses[1].orderId, 2);
        QCOMPARE(statuses[1].status, QStringLiteral("Submitted"));
        QCOMPARE(statuses[2].status, QStringLiteral("Filled"));
        QCOMPARE(link.orderReason(2), QString());
        QCOMPARE(live.blotter.filter(QStringLiteral("order 2 submitted")).size(), 1);
    }
};

REGISTER_TEST(LinkAgainstPaperTest)
#include "tst_link_against_paper.moc"

/*
 * Runs two workstations one after the other on the same account file and checks that the second
 * carries on from the first. The first is confined to a block, and what it reported is copied to
 * variables outside, for comparison once the second has started. Sessions, statuses, group
 * membership, positions and quotes are compared, and then the market is stepped to show that the
 * restored orders really fill.
 */
#include "paper/core/account.h"
#include "paper/testing/client/raw_client.h"

#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "testsupport/test_registry.h"

using paper::PaperServer;
using namespace paper::testing;

namespace {

// Both runs open the session with this same token, which is how the second finds what the first
// kept.
const QString kSession = QStringLiteral("run-0123456789abcdef");

// Runs the event loop while it waits, so events keep being added to the client; false if none
// comes within kWaitMs.
bool caughtUp(const RawClient& client) {
    return QTest::qWaitFor([&] { return !client.named("caughtUp").isEmpty(); }, kWaitMs);
}

// The statuses of a client's catch-up, after onNextValidId.
QList<QJsonObject> catchUpOf(const RawClient& client) {
    // Stops at the first caughtUp, so statuses of later trading stay out and two catch-ups can be
    // compared as lists.
    QList<QJsonObject> statuses;
    for (const QJsonObject& e : client.events) {
        if (e.value("event").toString() == QLatin1String("caughtUp"))
            break;
        if (e.value("event").toString() == QLatin1String("onOrderStatus"))
            statuses << e;
    }
    return statuses;
}

} // namespace

class PaperRestartTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Everything a client was told survives the workstation: its session
    // resumes with the same catch-up, its working orders work on at their
    // prices and in their group, and the market goes on from its last quotes.
    void aRestartOnTheSameAccountGoesOnWhereItStopped() {
        const QTemporaryDir folder;
        const QString path = folder.filePath("account.sqlite");
        const auto start = paper::PaperMarket::startQuote("ES", "FUT");
        QList<QJsonObject> before;
        paper::Quote lastQuote;
        std::vector<paper::Position> positions;
        {
            // Destroyed at the end of the block, after its clients, so the file is free when the
            // second workstation opens it.
            Journaled first;
            QVERIFY(first.start(path));
            RawClient c;
            QVERIFY(c.connectTo(first.server().port()));
            c.openSession(kSession, "velquor");
            QVERIFY(caughtUp(c));
            c.subscribe(1);
            // The subscription comes first because the instrument moves while somebody watches it.
            QTRY_COMPARE(c.ticksFor(1).size(), 6);
            for (int i = 0; i < 3; ++i) // the market moves off its start
                first.server().step({{"ES", "FUT", 1}});
            // Three steps of one tick, 3 x 0.25 = 0.75: this is the bid after the moves above.
            const double bid = double(start.bid()) + 0.75;
            c.order(1, "BUY", "MKT");
            c.order(4, "BUY", "MKT", 0, 0, 0); // rejected
            c.call({{"call", "orderGroup"}, {"value", 5}});
            // The limit 3.0 above the bid and the stop 1.0 below it both rest, so two orders of
            // group 5 are working when the workstation ends.
            c.order(2, "SELL", "LMT", bid + 3.0);
            c.order(3, "SELL", "STP", 0, bid - 1.0);
            QTRY_COMPARE(c.statuses(3), QStringList{"Submitted"});
            QCOMPARE(c.statuses(1), (QStringList{"Submitted", "Filled"}));
            RawClient look; // the catch-up as this workstation gives it
            QVERIFY(look.connectTo(first.server().port()));
            look.openSession(kSession, "velquor");
            QVERIFY(caughtUp(look));
            before = catchUpOf(look);
            // One status for each order: the fill, the rejection and the two still working.
            QCOMPARE(before.size(), 4);
            lastQuote = first.server().market().quote("ES", "FUT").value();
            positions = first.server().positions().all();
            QCOMPARE(positions.size(), size_t(1));
            QCOMPARE(positions[0].net, qint64(1));
            // Guards the comparison after the restart: at an unmoved price, a market that simply
            // began anew would pass it.
            QVERIFY(lastQuote.bidTicks != start.bidTicks);
        }

        Journaled second;
        QVERIFY(second.start(path));
        // The two working orders are the limit and the stop; the filled and the rejected one do
        // not count.
        QVERIFY(second.served->blotterHas("1 session(s) with 2 working order(s), 1 position(s)"));
        QCOMPARE(second.server().market().quote("ES", "FUT").value().bidTicks, lastQuote.bidTicks);
        const auto positionsAfter = second.server().positions().all();
        QCOMPARE(positionsAfter.size(), positions.size());
        QCOMPARE(positionsAfter[0].month, QStringLiteral("200209"));
        QCOMPARE(positionsAfter[0].net, positions[0].net);
        QCOMPARE(positionsAfter[0].averageTicks, positions[0].averageTicks);
        QCOMPARE(positionsAfter[0].realisedTicks, positions[0].realisedTicks);
        RawClient c;
        QVERIFY(c.connectTo(second.server().port()));
        c.openSession(kSession, "velquor");
        QVERIFY(caughtUp(c));
        // value() gives an empty object if the event is missing, so these checks fail instead of
        // reading past the end.
        QCOMPARE(c.events.value(0).value("resumed").toBool(), true);
        // The highest id used is 4, and although that order was rejected the next valid one is 5.
        QCOMPARE(c.events.value(1).value("orderId").toInt(), 5);
        QCOMPARE(catchUpOf(c), before);
        // The stop still works, and its fill cancels its partner.
        c.subscribe(1);
        QTRY_COMPARE(c.ticksFor(1).size(), 6);
        // The stop lies 1.0 below the bid, four ticks of 0.25, so the fourth step reaches it.
        for (int i = 0; i < 4; ++i)
            second.server().step({{"ES", "FUT", -1}});
        QTRY_COMPARE(c.statuses(3), (QStringList{"Submitted", "Filled"}));
        QTRY_COMPARE(c.statuses(2), (QStringList{"Submitted", "Cancelled"}));
        QCOMPARE(second.server().market().counts().workingOrders, 0);
        QCOMPARE(second.server().positions().all().at(0).net, qint64(0)); // the stop closed it
    }

    // An order of a protocol 1 client keeps working across the restart too.
    void aProtocol1ClientsWorkingOrderWorksOnAfterARestart() {
        const QTemporaryDir folder;
        const QString path = folder.filePath("account.sqlite");
        const auto start = paper::PaperMarket::startQuote("ES", "FUT");
        {
            Journaled first;
            QVERIFY(first.start(path));
            RawClient c;
            QVERIFY(openedOn(c, first.server().port()));
            // A buy 1.0 below the bid rests until the market comes down to it.
            c.order(7, "BUY", "LMT", double(start.bid()) - 1.0);
            QTRY_COMPARE(c.statuses(7), QStringList{"Submitted"});
        }
        Journaled second;
        QVERIFY(second.start(path));
        // Counted before any client connects: the order works without its owner.
        QCOMPARE(second.server().market().counts().workingOrders, 1);
        RawClient watcher; // the instrument moves while somebody watches it
        QVERIFY(openedOn(watcher, second.server().port()));
        watcher.subscribe(1);
        QTRY_COMPARE(watcher.ticksFor(1).size(), 6);
        // The limit is four ticks below the starting bid, but a buy fills from the ask, which
        // stands higher, so four steps are not enough.
        for (int i = 0; i < 5; ++i)
            second.server().step({{"ES", "FUT", -1}});
        // The client that placed the order is gone and nobody receives its status, so the fill is
        // looked for in the blotter.
        QVERIFY(second.served->blotterHas("(an earlier run's) order 7 filled: BUY 1 ES FUT at"));
        QCOMPARE(second.server().market().counts().workingOrders, 0);
    }
};

REGISTER_TEST(PaperRestartTest)
#include "tst_paper_restart.moc"

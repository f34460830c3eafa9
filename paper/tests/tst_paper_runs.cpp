#include "paper/testing/client/raw_client.h"

#include <QTemporaryDir>
#include <QTest>

#include "testsupport/test_registry.h"

using paper::PaperMarket;
using paper::PaperServer;
using namespace paper::testing;

namespace {

const QString kSession = QStringLiteral("runs-0123456789abcdef");
const QString kRunA = QStringLiteral("run-a-0123456789abcdef");
const QString kRunB = QStringLiteral("run-b-0123456789abcdef");

// The statuses of the client's last catch-up, "id status", and its mark.
struct CatchUp {
    QStringList statuses;
    std::optional<qint64> mark;
};

CatchUp lastCatchUp(const RawClient& client) {
    CatchUp found;
    for (const QJsonObject& e : client.events) {
        const QString name = e.value("event").toString();
        if (name == QLatin1String("connected")) {
            found = {};
        } else if (name == QLatin1String("onOrderStatus") && !found.mark) {
            found.statuses << QStringLiteral("%1 %2")
                                  .arg(e.value("orderId").toInt())
                                  .arg(e.value("status").toString());
        } else if (name == QLatin1String("caughtUp")) {
            if (e.contains("mark"))
                found.mark = e.value("mark").toInteger();
            else
                found.mark = -1;
        }
    }
    return found;
}

// A connection of a run, caught up.
bool runOpenedOn(RawClient& client, quint16 port, const QString& run,
                 std::optional<qint64> since = {}) {
    if (!client.connectTo(port))
        return false;
    client.openRun(kSession, run, since);
    return caughtUpOn(client);
}

} // namespace

// Sessions across program runs: groups belong to (session, run), and each
// run's catch-up covers what it has not yet seen, from the mark it had.
class PaperRunsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A run's first connection hears of the working orders only; one with
    // since also of every order changed after it; one without run, of all.
    void theCatchUpCoversWhatTheRunHasNotSeen() {
        Served s;
        QVERIFY(s.server.listen());
        const auto start = PaperMarket::startQuote("ES", "FUT");
        const double sellAt = double(start.bid()) + 1.0;
        qint64 mark = 0;
        {
            RawClient a;
            QVERIFY(runOpenedOn(a, s.server.port(), kRunA));
            QCOMPARE(lastCatchUp(a).statuses, QStringList());
            a.order(1, "BUY", "MKT");
            a.order(2, "BUY", "MKT", 0, 0, 0); // rejected
            a.order(3, "SELL", "LMT", sellAt);
            a.order(4, "BUY", "LMT", double(start.bid()) - 3.0);
            QTRY_COMPARE(a.statuses(4), QStringList{"Submitted"});
            a.socket.abort();
            QTRY_COMPARE(s.server.connectionCount(), 0);
        }
        {
            RawClient again; // the same run, from the start: it names no mark
            QVERIFY(runOpenedOn(again, s.server.port(), kRunA));
            QCOMPARE(lastCatchUp(again).statuses, (QStringList{"3 Submitted", "4 Submitted"}));
            mark = lastCatchUp(again).mark.value_or(-1);
            QVERIFY(mark > 0);
            again.socket.abort();
            QTRY_COMPARE(s.server.connectionCount(), 0);
        }
        for (int i = 0; i < 4; ++i) // order 3 fills while the run is away
            s.server.step({{"ES", "FUT", 1}});
        QVERIFY(s.blotterHas("order 3 filled"));

        RawClient back;
        QVERIFY(runOpenedOn(back, s.server.port(), kRunA, mark));
        QCOMPARE(lastCatchUp(back).statuses, (QStringList{"3 Filled", "4 Submitted"}));
        const qint64 later = lastCatchUp(back).mark.value_or(-1);
        QVERIFY(later > mark);
        back.socket.abort();
        QTRY_COMPARE(s.server.connectionCount(), 0);

        RawClient caughtUpAlready;
        QVERIFY(runOpenedOn(caughtUpAlready, s.server.port(), kRunA, later));
        QCOMPARE(lastCatchUp(caughtUpAlready).statuses, QStringList{"4 Submitted"});
        QCOMPARE(lastCatchUp(caughtUpAlready).mark, std::optional<qint64>(later));
        caughtUpAlready.socket.abort();
        QTRY_COMPARE(s.server.connectionCount(), 0);

        RawClient older; // a control without runs: everything, and no mark
        QVERIFY(older.connectTo(s.server.port()));
        older.openSession(kSession);
        QVERIFY(caughtUpOn(older));
        QCOMPARE(lastCatchUp(older).statuses,
                 (QStringList{"1 Filled", "2 Rejected", "3 Filled", "4 Submitted"}));
        QCOMPARE(lastCatchUp(older).mark, std::optional<qint64>(-1));
    }

    // A mark survives the workstation: the account keeps the counter and
    // each order's stamp.
    void theMarkHoldsAcrossAWorkstationRestart() {
        const QTemporaryDir folder;
        const QString path = folder.filePath("account.sqlite");
        const auto start = PaperMarket::startQuote("ES", "FUT");
        qint64 mark = 0;
        {
            Journaled first;
            QVERIFY(first.start(path));
            RawClient a;
            QVERIFY(runOpenedOn(a, first.server().port(), kRunA));
            a.order(1, "BUY", "MKT");
            a.order(2, "SELL", "LMT", double(start.bid()) + 1.0);
            a.order(3, "BUY", "LMT", double(start.bid()) - 3.0);
            QTRY_COMPARE(a.statuses(3), QStringList{"Submitted"});
            a.socket.abort();
            QTRY_COMPARE(first.server().connectionCount(), 0);
            RawClient look;
            QVERIFY(runOpenedOn(look, first.server().port(), kRunA));
            mark = lastCatchUp(look).mark.value_or(-1);
        }
        Journaled second;
        QVERIFY(second.start(path));
        RawClient watcher; // order 2's instrument moves while watched
        QVERIFY(openedOn(watcher, second.server().port()));
        watcher.subscribe(1);
        QTRY_COMPARE(watcher.ticksFor(1).size(), 6);
        for (int i = 0; i < 4; ++i)
            second.server().step({{"ES", "FUT", 1}});
        RawClient back;
        QVERIFY(runOpenedOn(back, second.server().port(), kRunA, mark));
        QCOMPARE(lastCatchUp(back).statuses, (QStringList{"2 Filled", "3 Submitted"}));
        QVERIFY(lastCatchUp(back).mark.value_or(-1) > mark);
    }

    // A program started again numbers its groups from 1 again: its group 1
    // is not the earlier run's, whose orders keep their own pairing.
    void groupsBelongToTheirRun() {
        Served s;
        QVERIFY(s.server.listen());
        const auto start = PaperMarket::startQuote("ES", "FUT");
        const double bid = double(start.bid());
        RawClient a;
        QVERIFY(runOpenedOn(a, s.server.port(), kRunA));
        a.call({{"call", "orderGroup"}, {"value", 1}});
        a.order(1, "SELL", "LMT", bid + 2.0);
        a.order(2, "SELL", "STP", 0, bid - 2.0);
        QTRY_COMPARE(a.statuses(2), QStringList{"Submitted"});
        a.socket.abort();
        QTRY_COMPARE(s.server.connectionCount(), 0);

        RawClient again; // the same run: its group 1 still holds, unwritten
        QVERIFY(runOpenedOn(again, s.server.port(), kRunA));
        again.order(3, "SELL", "LMT", bid + 3.0);
        QTRY_COMPARE(again.statuses(3), QStringList{"Submitted"});
        again.socket.abort();
        QTRY_COMPARE(s.server.connectionCount(), 0);

        RawClient b; // the next run: no group until it writes one
        QVERIFY(runOpenedOn(b, s.server.port(), kRunB));
        b.order(4, "SELL", "LMT", bid + 2.0);
        b.call({{"call", "orderGroup"}, {"value", 1}});
        b.order(5, "SELL", "LMT", bid + 1.0);
        b.order(6, "SELL", "STP", 0, bid - 3.0);
        QTRY_COMPARE(b.statuses(6), QStringList{"Submitted"});
        for (int i = 0; i < 8; ++i) // orders 5, then 1 and 4 fill
            s.server.step({{"ES", "FUT", 1}});
        QTRY_COMPARE(b.statuses(1), (QStringList{"Submitted", "Filled"}));
        QCOMPARE(b.statuses(2), (QStringList{"Submitted", "Cancelled"}));
        QCOMPARE(b.statuses(3), (QStringList{"Submitted", "Cancelled"}));
        QCOMPARE(b.statuses(4), (QStringList{"Submitted", "Filled"}));
        // Run B's group 1 is its own: its target filled, its stop went with it.
        QCOMPARE(b.statuses(5), (QStringList{"Submitted", "Filled"}));
        QCOMPARE(b.statuses(6), (QStringList{"Submitted", "Cancelled"}));
        QCOMPARE(s.server.market().counts().workingOrders, 0);
    }

    // Run B's group 1 while run A's group 1 still works: neither touches the
    // other, after a workstation restart too.
    void aRunsGroupIsItsOwnAfterARestart() {
        const QTemporaryDir folder;
        const QString path = folder.filePath("account.sqlite");
        const auto start = PaperMarket::startQuote("ES", "FUT");
        const double bid = double(start.bid());
        {
            Journaled first;
            QVERIFY(first.start(path));
            RawClient a;
            QVERIFY(runOpenedOn(a, first.server().port(), kRunA));
            a.call({{"call", "orderGroup"}, {"value", 1}});
            a.order(1, "SELL", "LMT", bid + 5.0);
            QTRY_COMPARE(a.statuses(1), QStringList{"Submitted"});
        }
        Journaled second;
        QVERIFY(second.start(path));
        RawClient b;
        QVERIFY(runOpenedOn(b, second.server().port(), kRunB));
        b.call({{"call", "orderGroup"}, {"value", 1}});
        b.order(2, "SELL", "LMT", bid + 1.0);
        b.order(3, "SELL", "STP", 0, bid - 3.0);
        QTRY_COMPARE(b.statuses(3), QStringList{"Submitted"});
        for (int i = 0; i < 4; ++i)
            second.server().step({{"ES", "FUT", 1}});
        QTRY_COMPARE(b.statuses(2), (QStringList{"Submitted", "Filled"}));
        QTRY_COMPARE(b.statuses(3), (QStringList{"Submitted", "Cancelled"}));
        QCOMPARE(b.statuses(1), QStringList{"Submitted"}); // run A's, from the catch-up
        QVERIFY(second.server().market().isWorking(
            second.server().market().sessionOf(second.server().market().holderOf(kSession)), 1));
    }

    void aMalformedRunGetsError103AndIsClosed_data() {
        QTest::addColumn<QString>("run");
        QTest::newRow("15 characters") << QString(15, u'r');
        QTest::newRow("65 characters") << QString(65, u'r');
        QTest::newRow("a space") << QStringLiteral("run 0123456789abcdef");
        QTest::newRow("empty") << QString();
    }
    void aMalformedRunGetsError103AndIsClosed() {
        QFETCH(QString, run);
        Served s;
        QVERIFY(s.server.listen());
        RawClient c;
        QVERIFY(c.connectTo(s.server.port()));
        c.openRun(kSession, run);
        QTRY_VERIFY(c.closed());
        QCOMPARE(c.events.size(), 1);
        QCOMPARE(c.events[0].value("code").toInt(), 103);
        QVERIFY(c.events[0].value("message").toString().startsWith("malformed run"));
        QCOMPARE(s.server.market().counts().sessions, 0);
    }
};

REGISTER_TEST(PaperRunsTest)
#include "tst_paper_runs.moc"

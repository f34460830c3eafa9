/*
 * Writes runs, orders, cancels, rejects and fills through an account on a temporary SQLite file,
 * then checks what the account reads back. A session is recorded before the orders that belong to
 * it; a fill then names its order by session and id and can carry further orders to place in the
 * same write. Changes bear numbers the caller chooses, and the checks follow the highest one
 * through fills, forgotten sessions and dropped history. The test folder is shared, so it is
 * emptied between tests.
 */
#include "paper/core/account.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <limits>

#include "testsupport/test_registry.h"

using paper::Account;
using paper::ExitPlan;
using paper::FillWrite;
using paper::OrderRecord;

namespace {

const QString kSession = QStringLiteral("velquor-session-0123456789");
const QString kRun = QStringLiteral("run-0123456789abcdef");

// Leaves limitTicks and triggerTicks unset, so a test that reads prices back sets them itself;
// recordOrder takes an LMT order without them too. The submission time follows from the id: order
// 20 is submitted at 1020, so sorting by id or by time gives the same order.
OrderRecord order(qint32 id, const QString& action, const QString& type, qint32 quantity = 1) {
    OrderRecord o;
    o.session = kSession;
    o.orderId = id;
    o.action = action;
    o.quantity = quantity;
    o.symbol = QStringLiteral("ES");
    o.secType = QStringLiteral("FUT");
    o.expiry = QStringLiteral("202606");
    o.exchange = QStringLiteral("GLOBEX");
    o.orderType = type;
    o.ticksPerPoint = 4;
    o.submittedMs = 1000 + id;
    o.run = kRun;
    return o;
}

// Compares the id alone, not the session, so the first match wins when two sessions use the same
// id. The result points into the vector and is good only as long as that vector lives; null means
// no match.
const OrderRecord* byId(const std::vector<OrderRecord>& orders, qint32 id) {
    for (const OrderRecord& o : orders)
        if (o.orderId == id)
            return &o;
    return nullptr;
}

} // namespace

// What the account keeps for runs, closing orders, reasons, the change
// counter and attached exits, and the fill that places orders with it.
class AccountChangesTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString file(const QString& name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    // Qt Test calls this before each test function and each of its data rows. The rows of the
    // failing-fill test share one file name, so without this the second row would find the first
    // row's session and orders already there.
    void init() {
        for (const QString& name : QDir(m_dir.path()).entryList(QDir::Files))
            QFile::remove(m_dir.filePath(name));
    }

    void runsClosingReasonsStampsAndExitsReadBack() {
        const QString path = file(QStringLiteral("changes.sqlite"));
        {
            // This account goes out of scope before the next one opens the file, so the checks
            // below read what reached the disk, not what the writer held in memory.
            Account account;
            QVERIFY(account.open(path));
            QVERIFY(account.recordSession(kSession, QStringLiteral("velquor"), 1));
            QVERIFY(account.recordGroup(kSession, 3, kRun));
            OrderRecord entry = order(20, QStringLiteral("BUY"), QStringLiteral("MKT"));
            entry.exits = ExitPlan{3, 21, 8, 22, -8};
            entry.changed = 1;
            QVERIFY(account.recordOrder(entry));
            OrderRecord exit = order(30, QStringLiteral("SELL"), QStringLiteral("LMT"));
            exit.closing = true;
            exit.limitTicks = 20100;
            exit.changed = 2;
            QVERIFY(account.recordOrder(exit));
            QVERIFY(account.recordCancel(kSession, 30, 2000, QStringLiteral("cancelled here"), 3));
            OrderRecord refused = order(40, QStringLiteral("BUY"), QStringLiteral("MKT"));
            refused.reason = QStringLiteral("arrived 2500 ms late");
            refused.exits = ExitPlan{4, 41, 0, 42, 0};
            refused.changed = 4;
            // No recordOrder came before this for order 40: recordReject adds the order itself,
            // with its exits, reason and stamp, and sets its status.
            QVERIFY(account.recordReject(refused));
        }
        Account account;
        QVERIFY(account.open(path));
        QCOMPARE(account.sessions()[0].group, std::optional<qint32>(3));
        QCOMPARE(account.sessions()[0].run, kRun);
        // Orders 20, 30 and 40 alone would give 40. The 42 comes from the exit plan of the
        // rejected order, so ids set aside for exits count as used even when no such order was
        // placed.
        QCOMPARE(account.sessions()[0].highestOrderId, 42); // a rejected entry's exits too
        const auto orders = account.orders(kSession);
        QCOMPARE(orders.size(), size_t(3));
        QCOMPARE(orders[0].exits, std::optional<ExitPlan>({3, 21, 8, 22, -8}));
        QCOMPARE(orders[0].run, kRun);
        QCOMPARE(orders[0].changed, qint64(1));
        QVERIFY(!orders[0].closing);
        QVERIFY(orders[1].closing);
        QCOMPARE(orders[1].status, QStringLiteral("Cancelled"));
        QCOMPARE(orders[1].reason, QStringLiteral("cancelled here"));
        QCOMPARE(orders[1].changed, qint64(3));
        QCOMPARE(orders[2].status, QStringLiteral("Rejected"));
        QCOMPARE(orders[2].reason, QStringLiteral("arrived 2500 ms late"));
        QCOMPARE(orders[2].exits, std::optional<ExitPlan>({4, 41, 0, 42, 0}));
        QCOMPARE(account.changeMark(), qint64(4));
    }

    // The entry's fill and its exits go in together: after it, both exits
    // work; the fill is the whole entry.
    void aFillRecordsTheOrdersItPlaces() {
        Account account;
        QVERIFY(account.open(file(QStringLiteral("placed.sqlite"))));
        QVERIFY(account.recordSession(kSession, QStringLiteral("velquor"), 1));
        QVERIFY(account.recordOrder(order(1, QStringLiteral("BUY"), QStringLiteral("MKT"), 2)));
        FillWrite fill;
        fill.session = kSession;
        fill.orderId = 1;
        fill.quantity = 2;
        fill.priceTicks = 20004;
        fill.atMs = 5000;
        // Stamp 7 goes to the filled entry, while the two placed orders bring 8 and 9 of their
        // own, so the mark ends at 9.
        fill.change = 7;
        // With the fill at 20004, the target at 20012 lies 8 ticks above it and the stop at 19996
        // lies 8 below, or 2 points each way at 4 ticks a point.
        OrderRecord target = order(2, QStringLiteral("SELL"), QStringLiteral("LMT"), 2);
        target.limitTicks = 20012;
        target.closing = true;
        target.group = 1;
        target.changed = 8;
        OrderRecord stop = order(3, QStringLiteral("SELL"), QStringLiteral("STP"), 2);
        stop.triggerTicks = 19996;
        stop.closing = true;
        stop.group = 1;
        stop.changed = 9;
        fill.placed = {target, stop};
        QVERIFY2(account.recordFill(fill), qPrintable(account.errorString()));

        const auto orders = account.orders(kSession);
        QCOMPARE(orders.size(), size_t(3));
        QCOMPARE(orders[0].status, QStringLiteral("Filled"));
        QCOMPARE(orders[0].filled, 2);
        QCOMPARE(orders[0].changed, qint64(7));
        QCOMPARE(orders[0].reason, QString());
        QCOMPARE(account.workingOrders().size(), size_t(2));
        QVERIFY(account.workingOrders()[0].closing);
        QCOMPARE(account.workingOrders()[1].triggerTicks, std::optional<qint64>(19996));
        QCOMPARE(account.workingOrders()[1].group, std::optional<qint32>(1));
        QCOMPARE(account.fills().size(), size_t(1));
        QCOMPARE(account.fills()[0].quantity, 2);
        QCOMPARE(account.changeMark(), qint64(9));
        QCOMPARE(account.sessions()[0].highestOrderId, 3);
    }

    // Part of an order fills and the rest is cancelled, in one write.
    void aPartFillCancelsTheRest() {
        Account account;
        QVERIFY(account.open(file(QStringLiteral("part.sqlite"))));
        QVERIFY(account.recordSession(kSession, QStringLiteral("velquor"), 1));
        OrderRecord closing = order(5, QStringLiteral("SELL"), QStringLiteral("MKT"), 3);
        closing.closing = true;
        QVERIFY(account.recordOrder(closing));
        FillWrite fill;
        fill.session = kSession;
        fill.orderId = 5;
        // One of 3 contracts fills. The other 2 are not left working: the order ends as Cancelled
        // with filled 1 and nothing remaining, and the fill's reason becomes the order's.
        fill.quantity = 1;
        fill.priceTicks = 20000;
        fill.atMs = 10;
        fill.change = 2;
        fill.reason = QStringLiteral("the position was only 1");
        QVERIFY(account.recordFill(fill));
        const OrderRecord after = account.orders(kSession).at(0);
        QCOMPARE(after.status, QStringLiteral("Cancelled"));
        QCOMPARE(after.filled, 1);
        QCOMPARE(after.remaining(), 0);
        QCOMPARE(after.avgFillTicks, std::optional<qint64>(20000));
        QCOMPARE(after.reason, QStringLiteral("the position was only 1"));
        QCOMPARE(account.fills().at(0).quantity, 1);
        // An order fills once.
        fill.quantity = 2;
        QVERIFY(!account.recordFill(fill));
        QCOMPARE(account.fills().size(), size_t(1));
    }

    // A fill whose placed orders cannot be written writes nothing: the entry
    // works on, as if the fill had not happened.
    void aFillWhosePlacedOrdersFailWritesNothing_data() {
        QTest::addColumn<QString>("fault");
        QTest::newRow("an id the session has") << "used id";
        QTest::newRow("no ticks") << "no ticks";
        QTest::newRow("quantity 0") << "quantity";
    }
    void aFillWhosePlacedOrdersFailWritesNothing() {
        QFETCH(QString, fault);
        Account account;
        QVERIFY(account.open(file(QStringLiteral("failed.sqlite"))));
        QVERIFY(account.recordSession(kSession, QStringLiteral("velquor"), 1));
        QVERIFY(account.recordOrder(order(1, QStringLiteral("BUY"), QStringLiteral("MKT"))));
        QVERIFY(account.recordOrder(order(9, QStringLiteral("BUY"), QStringLiteral("LMT"))));
        FillWrite fill;
        fill.session = kSession;
        fill.orderId = 1;
        fill.quantity = 1;
        fill.priceTicks = 20000;
        fill.change = 3;
        OrderRecord placed = order(2, QStringLiteral("SELL"), QStringLiteral("LMT"));
        if (fault == QLatin1String("used id"))
            placed.orderId = 9;
        else if (fault == QLatin1String("no ticks"))
            placed.ticksPerPoint = 0;
        else
            placed.quantity = 0;
        // A good order, id 3, stands before the faulty one. Were the write not all or nothing, it
        // could stay behind and the session would have three orders instead of two.
        fill.placed = {order(3, QStringLiteral("SELL"), QStringLiteral("STP")), placed};
        QVERIFY(!account.recordFill(fill));
        QCOMPARE(account.orders(kSession).size(), size_t(2));
        QCOMPARE(account.orders(kSession).at(0).status, QStringLiteral("Submitted"));
        QVERIFY(account.fills().empty());
        QCOMPARE(account.sessions()[0].highestOrderId, 9);
        fill.quantity = 0;
        fill.placed.clear();
        QVERIFY(!account.recordFill(fill)); // a quantity below 1
    }

    // Neither forgetting a session nor dropping history takes the counter
    // back: a mark handed out before never comes back as a later change's
    // stamp.
    void theChangeMarkNeverGoesBack() {
        Account account;
        QVERIFY(account.open(file(QStringLiteral("mark.sqlite"))));
        const QString old = QStringLiteral("old-session-000000000000");
        // The times 900 and 100 lie on either side of the 500 passed to forgetSessions below, so
        // only the old session goes.
        QVERIFY(account.recordSession(kSession, QStringLiteral("velquor"), 900));
        QVERIFY(account.recordSession(old, QStringLiteral("dastrin"), 100));
        OrderRecord kept = order(1, QStringLiteral("BUY"), QStringLiteral("LMT"));
        kept.changed = 4;
        QVERIFY(account.recordOrder(kept));
        OrderRecord gone = order(1, QStringLiteral("BUY"), QStringLiteral("LMT"));
        gone.session = old;
        gone.changed = 5;
        QVERIFY(account.recordOrder(gone));
        QVERIFY(account.recordCancel(old, 1, 200, QString(), 6));
        QCOMPARE(account.changeMark(), qint64(6));
        const auto forgotten = account.forgetSessions(500);
        QCOMPARE(forgotten.value().size(), size_t(1));
        QCOMPARE(forgotten->front().session, old);
        QCOMPARE(account.changeMark(), qint64(6));
        // The forgotten session can still be looked up, and its history mark is one past the
        // highest stamp of 6, while the change mark itself stays at 6.
        QCOMPARE(account.session(old)->historyMark, qint64(7));
        // Both orders have id 1 and submission time 1001, so neither of those tells them apart;
        // the one dropped belongs to the forgotten session.
        QCOMPARE(account.dropHistory(300).value().orders, qint64(1));
        QCOMPARE(account.orders().size(), size_t(1));
        QVERIFY(byId(account.orders(), 1));
        // The dropped order carried stamp 6 and the one left carries 4, so a mark worked out from
        // the remaining orders would fall back to 4.
        QCOMPARE(account.changeMark(), qint64(6));
        // Nothing forgotten the next time: the counter stays where it is.
        QCOMPARE(account.forgetSessions(500).value().size(), size_t(0));
        QCOMPARE(account.changeMark(), qint64(6));
    }
};

REGISTER_TEST(AccountChangesTest)
#include "tst_account_changes.moc"

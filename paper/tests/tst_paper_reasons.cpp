/*
 * Checks the reason that comes with a refused or cancelled order, by provoking each case on a
 * paper server and reading the client's last status for that order. Where the server also sends an
 * error, the reason must equal that message; otherwise the table gives the words. The client then
 * drops its connection and opens the same session again, to see the same status and reason in the
 * catch-up. Further tests cover statuses that must carry no reason and a restart on the same
 * account file.
 */
#include "paper/testing/client/raw_client.h"

#include <QTemporaryDir>
#include <QTest>

#include "testsupport/test_registry.h"

using paper::PaperMarket;
using paper::PaperServer;
using namespace paper::testing;

namespace {

// Opening a session with the same token again is what brings back its earlier statuses.
const QString kSession = QStringLiteral("reasons-0123456789abcdef");

// The latest status in order of arrival. An order without one gives an empty object, whose values
// read as empty strings.
QJsonObject lastStatusOf(const RawClient& client, int orderId) {
    QJsonObject last;
    for (const QJsonObject& e : client.named("onOrderStatus"))
        if (e.value("orderId").toInt() == orderId)
            last = e;
    return last;
}

// The first error for the order. The fallback text makes a missing error fail the comparison
// visibly; an empty string would match a missing reason.
QString errorFor(const RawClient& client, int orderId) {
    for (const QJsonObject& e : client.named("error"))
        if (e.value("id").toInt() == orderId)
            return e.value("message").toString();
    return QStringLiteral("(no error)");
}

} // namespace

// Under protocol 2 a "Rejected" or "Cancelled" says why, in the words its
// error said, and the catch-up says it again.
class PaperReasonsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyRejectionAndCancelCarriesItsReason_data() {
        // The first column picks the branch that provokes the case, the other two say what must
        // come of it.
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("reason"); // "error": the order's error message
        QTest::newRow("a quantity below 1") << "quantity"
                                            << "Rejected"
                                            << "error";
        QTest::newRow("a used id") << "used id"
                                   << "Rejected"
                                   << "error";
        QTest::newRow("late") << "late"
                              << "Rejected"
                              << "error";
        QTest::newRow("a contract not complete") << "contract"
                                                 << "Rejected"
                                                 << "error";
        QTest::newRow("its group partner filled") << "group"
                                                  << "Cancelled"
                                                  << "order 1 of group 3 filled";
        QTest::newRow("its group had filled") << "spent"
                                              << "Cancelled"
                                              << "an order of group 3 has already filled";
        QTest::newRow("from the console") << "console"
                                          << "Cancelled"
                                          << "cancelled from the console";
    }
    void everyRejectionAndCancelCarriesItsReason() {
        QFETCH(QString, how);
        QFETCH(QString, status);
        QFETCH(QString, reason);
        Served s;
        QVERIFY(s.server.listen());
        RawClient c;
        QVERIFY(c.connectTo(s.server.port()));
        c.openSession(kSession);
        QVERIFY(caughtUpOn(c));
        const auto start = PaperMarket::startQuote("ES", "FUT");
        const double bid = double(start.bid());
        // The order under test is number 2 in every row; number 1 is left for the partner in the
        // group rows.
        int id = 2;
        if (how == QLatin1String("quantity")) {
            c.order(id, "BUY", "MKT", 0, 0, 0);
        } else if (how == QLatin1String("used id")) {
            c.order(id, "BUY", "MKT");
            // The first order must be through before its id is used again, so that the third
            // status can only be the refusal.
            QTRY_COMPARE(c.statuses(id), (QStringList{"Submitted", "Filled"}));
            c.order(id, "SELL", "MKT");
            QTRY_COMPARE(c.statuses(id).size(), 3);
        } else if (how == QLatin1String("late")) {
            // Stamped a minute in the past, which the server refuses as too old.
            c.orderSentAt(QDateTime::currentMSecsSinceEpoch() - 60000, id, "BUY", "MKT");
        } else if (how == QLatin1String("contract")) {
            QJsonObject order = RawClient::orderCall(id, "BUY", "MKT");
            order.insert("symbol", "");
            // A fresh time stamp, so that the empty symbol is what gets the order refused and not
            // its age.
            order.insert("sentAt", QDateTime::currentMSecsSinceEpoch());
            c.call(order);
        } else if (how == QLatin1String("group") || how == QLatin1String("spent")) {
            // Applies to the orders sent after it on this connection: both the limit and the stop
            // join group 3.
            c.call({{"call", "orderGroup"}, {"value", 3}});
            // One tick of 0.25 above the bid, so the single step up below fills it. In the "group"
            // row the stop is already working then and is cancelled by the fill; in the "spent"
            // row it is sent afterwards, into a group that has filled.
            c.order(1, "SELL", "LMT", bid + 0.25);
            if (how == QLatin1String("group"))
                c.order(id, "SELL", "STP", 0, bid - 2.0);
            QTRY_COMPARE(c.statuses(1), QStringList{"Submitted"});
            s.server.step({{"ES", "FUT", 1}});
            QTRY_COMPARE(c.statuses(1), (QStringList{"Submitted", "Filled"}));
            if (how == QLatin1String("spent"))
                c.order(id, "SELL", "STP", 0, bid - 2.0);
        } else if (how == QLatin1String("console")) {
            // A buy 2.0 below the bid rests, which leaves something for the console to cancel.
            c.order(id, "BUY", "LMT", bid - 2.0);
            QTRY_COMPARE(c.statuses(id), QStringList{"Submitted"});
            // The console cancels by session and order id, so the token is first resolved to the
            // client that holds it and then to that client's session.
            const auto session = s.server.market().sessionOf(s.server.market().holderOf(kSession));
            QVERIFY(s.server.cancelOrder(session, id));
        }
        // While no status has come the index is -1, for which value() returns an empty string;
        // last() must not be called on an empty list.
        QTRY_COMPARE(c.statuses(id).value(c.statuses(id).size() - 1), status);
        const QString expected = reason == QLatin1String("error") ? errorFor(c, id) : reason;
        QCOMPARE(lastStatusOf(c, id).value("reason").toString(), expected);
        // Reading a missing key gives an empty string too, so the key itself has to be checked.
        QVERIFY(lastStatusOf(c, id).contains("reason"));
        if (how == QLatin1String("used id"))
            return; // the refusal of a used id keeps no record: the first order stands
        // The catch-up says it again.
        c.socket.abort();
        // The old connection must be gone on the server's side before the session is resumed.
        QTRY_COMPARE(s.server.connectionCount(), 0);
        RawClient back;
        QVERIFY(back.connectTo(s.server.port()));
        back.openSession(kSession);
        QVERIFY(caughtUpOn(back));
        QCOMPARE(lastStatusOf(back, id).value("status").toString(), status);
        QCOMPARE(lastStatusOf(back, id).value("reason").toString(), expected);
    }

    // "Submitted" and "Filled" have nothing to explain.
    void submittedAndFilledCarryNoReason() {
        Served s;
        QVERIFY(s.server.listen());
        RawClient c;
        QVERIFY(c.connectTo(s.server.port()));
        c.openSession(kSession);
        QVERIFY(caughtUpOn(c));
        c.order(1, "BUY", "MKT");
        // Both statuses are awaited first; the loop over an empty list would pass without checking
        // anything.
        QTRY_COMPARE(c.statuses(1), (QStringList{"Submitted", "Filled"}));
        for (const QJsonObject& e : c.named("onOrderStatus"))
            QVERIFY(!e.contains("reason"));
    }

    // A protocol 1 client hears the statuses it always did.
    void protocol1StatusesCarryNoReason() {
        Served s;
        QVERIFY(s.server.listen());
        RawClient c;
        // Opened without openSession, which makes this a protocol 1 client.
        QVERIFY(openedOn(c, s.server.port()));
        const auto start = PaperMarket::startQuote("ES", "FUT");
        // A quantity of 0 is rejected. With the group below, the test thus meets both statuses
        // that would carry a reason under protocol 2.
        c.order(1, "BUY", "MKT", 0, 0, 0);
        c.call({{"call", "orderGroup"}, {"value", 1}});
        c.order(2, "SELL", "LMT", double(start.bid()) + 0.25);
        c.order(3, "SELL", "STP", 0, double(start.bid()) - 2.0);
        QTRY_COMPARE(c.statuses(3), QStringList{"Submitted"});
        // One tick up reaches the limit at bid + 0.25, and its fill cancels the stop.
        s.server.step({{"ES", "FUT", 1}});
        QTRY_COMPARE(c.statuses(3), (QStringList{"Submitted", "Cancelled"}));
        // Needs no wait: order 1 went out on this connection before order 3, whose statuses have
        // arrived.
        QCOMPARE(c.statuses(1), QStringList{"Rejected"});
        for (const QJsonObject& e : c.named("onOrderStatus"))
            QVERIFY(!e.contains("reason"));
    }

    // The account keeps the reason: a restarted workstation repeats it.
    void theReasonOutlivesTheWorkstation() {
        const QTemporaryDir folder;
        const QString path = folder.filePath("account.sqlite");
        // Outlives the block, to be compared with what the second workstation says.
        QString told;
        {
            Journaled first;
            QVERIFY(first.start(path));
            RawClient c;
            QVERIFY(c.connectTo(first.server().port()));
            c.openSession(kSession);
            QVERIFY(caughtUpOn(c));
            c.order(1, "HOLD", "MKT");
            QTRY_COMPARE(c.statuses(1), QStringList{"Rejected"});
            told = lastStatusOf(c, 1).value("reason").toString();
            // Pins the words themselves; without this, two empty strings would pass the comparison
            // after the restart.
            QCOMPARE(told, QStringLiteral("action \"HOLD\" is not BUY or SELL"));
        }
        // The first workstation was destroyed with its block, so the reason can come from nowhere
        // but the account file.
        Journaled second;
        QVERIFY(second.start(path));
        RawClient back;
        QVERIFY(back.connectTo(second.server().port()));
        back.openSession(kSession);
        QVERIFY(caughtUpOn(back));
        QCOMPARE(lastStatusOf(back, 1).value("reason").toString(), told);
    }
};

REGISTER_TEST(PaperReasonsTest)
#include "tst_paper_reasons.moc"

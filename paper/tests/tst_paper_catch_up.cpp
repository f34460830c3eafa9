/*
 * Tests what a session is told when it reconnects to a PaperServer that already holds orders of
 * its own. history() first fills the account through one client, which then goes; a second client
 * opens the same session name and receives the catch-up. Two tests send something at once, a
 * heartbeat or an order, and check where its answer lands among the replayed events. The last one
 * restarts the server on the same account file and checks which order ids are still free.
 */
#include "paper/testing/client/raw_client.h"

#include <QTemporaryDir>
#include <QTest>

#include "testsupport/test_registry.h"

using paper::PaperServer;
using namespace paper::testing;

namespace {

// history() and the clients after it use the same name, which is what makes the earlier orders
// theirs to catch up on.
const QString kSession = QStringLiteral("velquor-0123456789abcdef");
// Has to stay far above the page size of 50, or the catch-up could be over before a message sent
// during it is handled.
constexpr int kHistory = 1500;

PaperServer::Options pagedOptions() {
    PaperServer::Options options = quietOptions();
    options.limits.lateMs = 0;
    options.catchUpPage = 50; // many pages for a small history
    return options;
}

// Gives the position of the first event that matches, or -1 when none does.
qsizetype indexOf(const RawClient& client, const std::function<bool(const QJsonObject&)>& is) {
    for (qsizetype i = 0; i < client.events.size(); ++i)
        if (is(client.events[i]))
            return i;
    return -1;
}

// The session places `count` orders that fill at once, then goes.
bool history(PaperServer& server, int count) {
    // A local, so its connection ends when the function returns and the caller starts with no
    // client of that session.
    RawClient c;
    if (!c.connectTo(server.port()))
        return false;
    c.openSession(kSession);
    for (int id = 1; id <= count; ++id)
        c.order(id, "BUY", "MKT");
    // Two statuses, "Submitted" and "Filled", for the last order stand for the whole batch, as the
    // orders went out in turn on one connection.
    return QTest::qWaitFor([&] { return c.statuses(count).size() == 2; }, kWaitMs);
}

} // namespace

// A catch-up is read from the account a page at a time and written as the
// connection takes it: the event loop runs between its pages.
class PaperCatchUpTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aLargeCatchUpComesInOrderWithHeartbeatAnswersBetween() {
        Served s(pagedOptions());
        QVERIFY(s.server.listen());
        QVERIFY(history(s.server, kHistory));

        RawClient c;
        QVERIFY(c.connectTo(s.server.port()));
        c.openSession(kSession);
        // Sent straight after opening the session, without waiting for anything, so it reaches the
        // server while the catch-up is still to be told.
        c.call({{"call", "heartbeat"}, {"seq", 42}});
        QTRY_VERIFY_WITH_TIMEOUT(!c.named("caughtUp").isEmpty(), kWaitMs);
        QCOMPARE(c.events.value(1),
                 (QJsonObject{{"event", "onNextValidId"}, {"orderId", kHistory + 1}}));
        QList<int> ids;
        for (const QJsonObject& status : c.named("onOrderStatus")) {
            QCOMPARE(status.value("status").toString(), QStringLiteral("Filled"));
            ids << status.value("orderId").toInt();
        }
        QCOMPARE(ids.size(), kHistory);
        // Exactly one status for each order, in rising order: nothing told twice and nothing left
        // out at the edge of a page.
        for (int i = 0; i < kHistory; ++i)
            QCOMPARE(ids[i], i + 1);
        const qsizetype answer = indexOf(c, [](const QJsonObject& e) {
            return e.value("event").toString() == QLatin1String("heartbeat") &&
                   e.value("seq").toInt() == 42;
        });
        // onNextValidId carries kHistory + 1, so the first match is the status of the last order
        // and not that earlier event.
        const qsizetype last =
            indexOf(c, [](const QJsonObject& e) { return e.value("orderId").toInt() == kHistory; });
        // -1 would mean no answer came at all, and it would slip through the comparison below.
        QVERIFY(answer > 0);
        QVERIFY2(answer < last, "the heartbeat waited for the whole catch-up");
        QCOMPARE(c.events.last().value("event").toString(), QStringLiteral("caughtUp"));
        QVERIFY(s.blotterHas(QStringLiteral("%1 order(s), 0 working").arg(kHistory)));
    }

    // What the session does while its catch-up is read is told as it
    // happens; the catch-up then tells the order as it stands, never older.
    void anOrderPlacedDuringTheCatchUpIsToldLive() {
        Served s(pagedOptions());
        QVERIFY(s.server.listen());
        QVERIFY(history(s.server, kHistory));
        RawClient c;
        QVERIFY(c.connectTo(s.server.port()));
        c.openSession(kSession);
        c.order(kHistory + 1, "BUY", "MKT");
        QTRY_VERIFY_WITH_TIMEOUT(!c.named("caughtUp").isEmpty(), kWaitMs);
        const QStringList told = c.statuses(kHistory + 1);
        QVERIFY2(told.size() >= 2, qPrintable(told.join(u',')));
        QCOMPARE(told.mid(0, 2), (QStringList{"Submitted", "Filled"}));
        // The catch-up may tell the order once more, but then as "Filled"; a later "Submitted"
        // would take it back in time.
        for (const QString& again : told.mid(2))
            QCOMPARE(again, QStringLiteral("Filled"));
    }

    // A session's ids stay used however many it placed: after a restart, an
    // id below the highest is looked up in the account.
    void idsBelowTheHighestAreLookedUpAfterARestart() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("account.sqlite"));
        {
            // The block ends the first server before the second one opens the same file.
            Journaled first;
            QVERIFY(first.start(path, pagedOptions()));
            RawClient c;
            QVERIFY(c.connectTo(first.server().port()));
            c.openSession(kSession);
            // Leaves 3 and 4 unused below the highest id, so after the restart a comparison with
            // the highest alone could not tell used ids from free ones.
            for (const int id : {1, 2, 5})
                c.order(id, "BUY", "MKT");
            QTRY_COMPARE_WITH_TIMEOUT(c.statuses(5).size(), 2, kWaitMs);
        }
        Journaled second;
        QVERIFY(second.start(path, pagedOptions()));
        RawClient c;
        QVERIFY(c.connectTo(second.server().port()));
        c.openSession(kSession);
        QTRY_VERIFY_WITH_TIMEOUT(!c.named("caughtUp").isEmpty(), kWaitMs);
        // One above the highest id used, 5, and not the first gap.
        QCOMPARE(c.named("onNextValidId").value(0).value("orderId").toInt(), 6);
        // The catch-up has already told order 2, so the rejection is counted on top of what is
        // there.
        const qsizetype before = c.statuses(2).size();
        // Both ids lie below 6: 2 was used and is rejected, 3 was not and fills.
        c.order(2, "BUY", "MKT");
        c.order(3, "BUY", "MKT");
        QTRY_COMPARE_WITH_TIMEOUT(c.statuses(3), (QStringList{"Submitted", "Filled"}), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(c.statuses(2).size(), before + 1, kWaitMs);
        QCOMPARE(c.statuses(2).last(), QStringLiteral("Rejected"));
        QVERIFY(c.named("error").last().value("message").toString().contains("already used"));
    }
};

REGISTER_TEST(PaperCatchUpTest)
#include "tst_paper_catch_up.moc"

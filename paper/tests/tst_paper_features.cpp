/*
 * Checks over a socket what the server tells a protocol 2 client as it connects and how it answers
 * heartbeats, and what a protocol 1 client gets instead. Each test starts a server of its own,
 * connects a raw client, waits for the opening to finish and compares the recorded events in their
 * order of arrival. Tests that go on after the opening look only past the events it left, so a
 * stray event in between breaks the comparison.
 */
#include "paper/testing/client/raw_client.h"

#include <QJsonArray>
#include <QTest>

#include "testsupport/test_registry.h"

using paper::PaperServer;
using namespace paper::testing;

namespace {

const QString kSession = QStringLiteral("features-0123456789abcdef");

// Runs the event loop until the event is there, and gives false if kWaitMs passes first. The
// heartbeat tests count the events only after this wait, or what the opening sends would be taken
// for answers.
bool caughtUp(const RawClient& client) {
    return QTest::qWaitFor([&] { return !client.named("caughtUp").isEmpty(); }, kWaitMs);
}

} // namespace

// What a protocol 2 connection is told it may use, and the heartbeat echo.
class PaperFeaturesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void connectedListsTheFeaturesTheLateLimitAndTheVenue_data() {
        QTest::addColumn<qint64>("lateMs");
        QTest::addColumn<qint64>("told");
        QTest::newRow("the default limit") << qint64(2000) << qint64(2000);
        QTest::newRow("a limit of its own") << qint64(750) << qint64(750);
        QTest::newRow("the check off") << qint64(0) << qint64(0);
    }
    void connectedListsTheFeaturesTheLateLimitAndTheVenue() {
        QFETCH(qint64, lateMs);
        QFETCH(qint64, told);
        PaperServer::Options options = quietOptions();
        options.limits.lateMs = lateMs;
        Served s(options);
        QVERIFY(s.server.listen());
        RawClient c;
        QVERIFY(c.connectTo(s.server.port()));
        c.openSession(kSession);
        QVERIFY(caughtUp(c));
        // Read as the first event, so nothing may be sent ahead of it. The feature list is
        // compared as a whole, its order included.
        const QJsonObject connected = c.events.first();
        QCOMPARE(connected.value("event").toString(), QStringLiteral("connected"));
        QCOMPARE(connected.value("features").toArray(), offeredFeatures());
        QCOMPARE(connected.value("lateMs").toInteger(), told);
        QCOMPARE(connected.value("venue").toString(), QStringLiteral("paper"));
        QVERIFY(!connected.contains("venueName"));
    }

    // A protocol 1 client hears exactly what it always did.
    void protocol1IsToldNoFeatures() {
        Served s;
        QVERIFY(s.server.listen());
        RawClient c;
        QVERIFY(openedOn(c, s.server.port()));
        // The whole object is compared, so one added key, such as a feature list, fails the test.
        QCOMPARE(c.events.first(),
                 (QJsonObject{
                     {"event", "connected"}, {"protocol", 1}, {"server", "paper-workstation"}}));
    }

    // Each heartbeat is answered with its own number, at once and in order,
    // between the answers to the calls around it.
    void aHeartbeatIsAnsweredWithItsSeq() {
        Served s;
        QVERIFY(s.server.listen());
        RawClient c;
        QVERIFY(c.connectTo(s.server.port()));
        c.openSession(kSession);
        QVERIFY(caughtUp(c));
        const qsizetype from = c.events.size();
        c.call({{"call", "heartbeat"}, {"seq", 1}});
        c.order(1, "BUY", "MKT");
        c.call({{"call", "heartbeat"}, {"seq", 2}});
        // The largest signed 32-bit number has to come back unchanged.
        c.call({{"call", "heartbeat"}, {"seq", 2147483647}});
        // One answer for each of the three heartbeats and two statuses for the market order, which
        // puts the heartbeats at from, from + 3 and from + 4.
        QTRY_COMPARE(c.events.size(), from + 5);
        QCOMPARE(c.namesFrom(from), (QStringList{"heartbeat", "onOrderStatus", "onOrderStatus",
                                                 "heartbeat", "heartbeat"}));
        QCOMPARE(c.events[from], (QJsonObject{{"event", "heartbeat"}, {"seq", 1}}));
        QCOMPARE(c.events[from + 3], (QJsonObject{{"event", "heartbeat"}, {"seq", 2}}));
        QCOMPARE(c.events[from + 4], (QJsonObject{{"event", "heartbeat"}, {"seq", 2147483647}}));
    }

    // The second heartbeat shows that the connection outlives the bad line. Its answer must come
    // right after the error, so the first call has drawn that one event and nothing more.
    void aHeartbeatWithoutItsSeqIsABadLine() {
        Served s;
        QVERIFY(s.server.listen());
        RawClient c;
        QVERIFY(c.connectTo(s.server.port()));
        c.openSession(kSession);
        QVERIFY(caughtUp(c));
        const qsizetype from = c.events.size();
        c.call({{"call", "heartbeat"}});
        c.call({{"call", "heartbeat"}, {"seq", 3}});
        QTRY_COMPARE(c.events.size(), from + 2);
        QCOMPARE(c.events[from].value("code").toInt(), 301);
        QCOMPARE(c.events[from + 1], (QJsonObject{{"event", "heartbeat"}, {"seq", 3}}));
    }

    // The calls of the features are not protocol 1's: such a client is told
    // so as of any unknown call, and nothing else happens.
    void protocol1IsAnsweredAsBeforeForTheFeaturesCalls_data() {
        QTest::addColumn<QJsonObject>("call");
        QTest::newRow("heartbeat") << QJsonObject{{"call", "heartbeat"}, {"seq", 1}};
        QTest::newRow("reqPositions") << QJsonObject{{"call", "reqPositions"}};
    }
    void protocol1IsAnsweredAsBeforeForTheFeaturesCalls() {
        QFETCH(QJsonObject, call);
        Served s;
        QVERIFY(s.server.listen());
        RawClient c;
        QVERIFY(openedOn(c, s.server.port()));
        c.call(call);
        // The order comes after the refused call, so its fill shows that the session still works.
        c.order(1, "BUY", "MKT");
        QTRY_COMPARE(c.statuses(1), (QStringList{"Submitted", "Filled"}));
        // A protocol 1 opening leaves two events, so the answers start at index 2. The error has
        // to stand directly before the order's two statuses.
        QCOMPARE(c.namesFrom(2), (QStringList{"error", "onOrderStatus", "onOrderStatus"}));
        QCOMPARE(c.events[2].value("code").toInt(), 301);
        QCOMPARE(c.events[2].value("id").toInt(), -1);
    }
};

REGISTER_TEST(PaperFeaturesTest)
#include "tst_paper_features.moc"

/*
 * Runs a WorkstationLink against a fake workstation held by the same test and checks what becomes
 * of a quote subscription when an error event names its ticker id. The tests open the link,
 * subscribe, then inject encoded events through deliver, which returns only once the link has
 * worked through them or the wait has failed. What the link concluded is read from its signal and
 * its reason texts. What it sent is read from the calls the fake recorded per connection: index 0
 * is the first connection, 1 the one made after the hang-up.
 */
#include "testsupport/test_registry.h"
#include "workstation/link/workstation_link.h"
#include "workstation/testing/fake/fake_workstation.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using workstation::testing::FakeWorkstation;

using workstation::LinkOptions;
using workstation::WorkstationLink;
namespace protocol = workstation::protocol;

namespace {

// Calls of other kinds are dropped and order is kept, so comparing the whole list also proves that
// no further subscribe or unsubscribe was recorded.
QStringList subscriptionCalls(const QList<protocol::Call>& calls) {
    QStringList texts;
    for (const protocol::Call& call : calls) {
        if (const auto* s = std::get_if<protocol::SubscribeQuotes>(&call))
            texts << QStringLiteral("subscribe %1 %2").arg(s->tickerId).arg(s->symbol);
        else if (const auto* u = std::get_if<protocol::UnsubscribeQuotes>(&call))
            texts << QStringLiteral("unsubscribe %1").arg(u->tickerId);
    }
    return texts;
}

void subscribe(WorkstationLink& link, qint32 tickerId, const QString& symbol) {
    link.subscribeQuotes(tickerId, symbol, QStringLiteral("FUT"), QStringLiteral("202409"), 0,
                         QString(), QStringLiteral("GLOBEX"), QString());
}

} // namespace

// The link tells a window which subscription the workstation refused, and why.
class LinkRefusedSubscriptionsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeWorkstation> m_ws;
    std::unique_ptr<QTemporaryDir> m_config;
    std::unique_ptr<WorkstationLink> m_link;

    // Gives false if quotes are not live within five seconds, so callers wrap it in QVERIFY.
    bool openLink() {
        m_link->openConnection(QString(), 7496);
        return QTest::qWaitFor([this] { return m_link->quotesLive(); }, 5000);
    }
    // Sends the events, then a tick for an id of its own, and waits until the
    // link raised that tick: everything before it has been handled.
    bool deliver(const QByteArray& events, int connection = 0) {
        // The spy counts a price tick of any id, so the events passed in must not hold one
        // themselves.
        QSignalSpy marker(m_link.get(), &WorkstationLink::onPriceTick);
        m_ws->send(events, connection);
        m_ws->send(protocol::Event(protocol::PriceTick{999, 1, 1.0f}), connection);
        // wait() reports only signals raised while it runs; the second check accepts a tick that
        // came in before it.
        return marker.wait(5000) || !marker.isEmpty();
    }
    static QByteArray error(qint32 id, qint32 code, const QString& message) {
        return protocol::encode(protocol::Event(protocol::Error{id, code, message}));
    }

private Q_SLOTS:
    void init() {
        m_ws = std::make_unique<FakeWorkstation>();
        QVERIFY(m_ws->listening());
        m_ws->setAnswers(FakeWorkstation::Answers::Protocol2);
        // Set before the link is constructed, so the address is in place whenever the link looks
        // for it.
        qputenv("WORKSTATION_ADDRESS", m_ws->address());
        m_config = std::make_unique<QTemporaryDir>();
        QVERIFY(m_config->isValid());
        LinkOptions options;
        options.client = QStringLiteral("dastrin");
        options.configFolder = m_config->path();
        m_link = std::make_unique<WorkstationLink>(options);
    }
    // The link goes first, so the fake and the config folder outlive it. Qt Test runs this after
    // every data row too.
    void cleanup() {
        m_link.reset();
        m_ws.reset();
        m_config.reset();
        qunsetenv("WORKSTATION_ADDRESS");
    }

    // Which errors refuse the subscription held under their id.
    void anErrorAboutAHeldTickerIdRefusesIt_data() {
        QTest::addColumn<qint32>("code");
        QTest::addColumn<qint32>("errorId");
        QTest::addColumn<bool>("orderWithThatId");
        QTest::addColumn<bool>("refused");
        QTest::newRow("a contract not listed") << 200 << 3 << false << true;
        QTest::newRow("a limit reached") << 400 << 3 << false << true;
        QTest::newRow("an unsubscribe of an unknown id") << 300 << 3 << false << false;
        QTest::newRow("another ticker id") << 200 << 4 << false << false;
        QTest::newRow("no id") << 200 << -1 << false << false;
        // Here the id alone is ambiguous: the error goes to the order, and the subscription stays
        // held.
        QTest::newRow("an order of the same id still unanswered") << 200 << 3 << true << false;
    }
    void anErrorAboutAHeldTickerIdRefusesIt() {
        QFETCH(qint32, code);
        QFETCH(qint32, errorId);
        QFETCH(bool, orderWithThatId);
        QFETCH(bool, refused);
        QVERIFY(openLink());
        QSignalSpy refusals(m_link.get(), &WorkstationLink::subscriptionRefused);
        subscribe(*m_link, 3, QStringLiteral("CL"));
        if (orderWithThatId)
            m_link->submitOrder(3, "BUY", 1, "CL", "FUT", "202409", 0, "", "GLOBEX", "", "MKT", 0,
                                0);
        const QString text = QStringLiteral("CL is not a futures symbol this workstation lists");
        QVERIFY(deliver(error(errorId, code, text)));

        // A count of 0 means something here because deliver has already seen the later tick
        // handled.
        QCOMPARE(refusals.size(), refused ? 1 : 0);
        if (refused)
            QCOMPARE(refusals.front().front().toInt(), 3);
        QCOMPARE(m_link->subscriptionReason(3), refused ? text : QString());
        // Id 4 is never subscribed, so even the row whose error names 4 must leave no reason for
        // it.
        QCOMPARE(m_link->subscriptionReason(4), QString());
        if (orderWithThatId)
            QCOMPARE(m_link->orderReason(3), text);
    }

    // The workstation ended a refused subscription: the link does not ask
    // for it again on the next connection nor unsubscribe it, and a new
    // subscription of the id forgets the refusal.
    void aRefusedSubscriptionIsNotHeld() {
        QVERIFY(openLink());
        subscribe(*m_link, 3, QStringLiteral("CL"));
        subscribe(*m_link, 5, QStringLiteral("ES"));
        QVERIFY(deliver(error(3, 200, QStringLiteral("CL is not listed"))));
        QCOMPARE(m_link->subscriptionReason(3), QStringLiteral("CL is not listed"));

        m_ws->hangUp();
        // The count includes the dropped connection, so 2 means the link has reconnected by
        // itself.
        QTRY_COMPARE(m_ws->connectionCount(), 2);
        QTRY_VERIFY(m_link->quotesLive());
        // With both ids asked for again, the list would also hold "subscribe 3 CL".
        QTRY_COMPARE(subscriptionCalls(m_ws->calls(1)), QStringList{"subscribe 5 ES"});
        QCOMPARE(m_link->subscriptionReason(3), QStringLiteral("CL is not listed"));

        // Delete in the row: nothing to end at the workstation.
        m_link->unsubscribeQuotes(3);
        // Read without waiting: unsubscribing clears the reason at once.
        QCOMPARE(m_link->subscriptionReason(3), QString());
        // Id 5 is still held, so its unsubscribe is sent; an earlier one for 3 would show up
        // before it in the list.
        m_link->unsubscribeQuotes(5);
        QTRY_COMPARE(subscriptionCalls(m_ws->calls(1)),
                     (QStringList{"subscribe 5 ES", "unsubscribe 5"}));

        // Refused again, then subscribed to something listed.
        subscribe(*m_link, 3, QStringLiteral("CL"));
        QVERIFY(deliver(error(3, 200, QStringLiteral("CL is not listed")), 1));
        QCOMPARE(m_link->subscriptionReason(3), QStringLiteral("CL is not listed"));
        subscribe(*m_link, 3, QStringLiteral("NQ"));
        QCOMPARE(m_link->subscriptionReason(3), QString());
        // No "unsubscribe 3" stands between CL and NQ, because the refusal had already ended the
        // CL subscription.
        QTRY_COMPARE(
            subscriptionCalls(m_ws->calls(1)),
            (QStringList{"subscribe 5 ES", "unsubscribe 5", "subscribe 3 CL", "subscribe 3 NQ"}));
    }
};

// The class has Q_OBJECT in a .cpp file, so the moc output is included below, after the full
// definition.
REGISTER_TEST(LinkRefusedSubscriptionsTest)
#include "tst_link_refused_subscriptions.moc"

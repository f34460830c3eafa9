// The venue against QuickFIX's executor, which fills every limit order at
// once at its price and refuses every other order type, and every message it
// does not handle, at the session level.

#include "fix_peer.h"
#include "test_venue.h"
#include "testsupport/test_registry.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace fixvenue;
using namespace fixvenue::testing;

class VenueAgainstExecutor : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<PeerProcess> m_executor;
    std::unique_ptr<TestVenue> m_venue;

    QString path(const QString& name) const { return m_folder->filePath(name); }

private Q_SLOTS:
    void init() {
        m_folder = std::make_unique<QTemporaryDir>();
        m_executor = std::make_unique<PeerProcess>(QStringLiteral("executor"), path("executor"),
                                                   QStringLiteral("EXECUTOR"),
                                                   QStringList{QStringLiteral("CLIENT1")});
        m_executor->start();
        QTRY_VERIFY_WITH_TIMEOUT(m_executor->isListening(), 10000);
        m_venue = std::make_unique<TestVenue>();
        const Result started =
            m_venue->start(path("venue"), m_executor->port(), QStringLiteral("CLIENT1"),
                           QStringLiteral("EXECUTOR"));
        QVERIFY2(started.ok(), started.reason.c_str());
        QTRY_VERIFY_WITH_TIMEOUT(m_venue->has(QStringLiteral("up EXECUTOR")), 10000);
    }
    void cleanup() {
        if (QTest::currentTestFailed() && m_venue)
            qWarning() << "venue:" << m_venue->lines;
        m_venue.reset();
        m_executor.reset();
        m_folder.reset();
    }

    void limitBuyFillsAtItsPrice() {
        QVERIFY(m_venue->venue.submit(limitOrder("A1", Side::Buy, 3, 5012.25)).ok());
        QTRY_VERIFY_WITH_TIMEOUT(m_venue->has(QStringLiteral("filled A1 3 5012.25")), 10000);
        // "Submitted" comes first, as on every venue, though executor sends
        // no acknowledgement of its own.
        QCOMPARE(m_venue->lines.mid(1), (QStringList{QStringLiteral("submitted A1 0 0"),
                                                     QStringLiteral("filled A1 3 5012.25")}));
    }

    void refusedOrderTypesAreRejectedNamingTheTag_data() {
        QTest::addColumn<int>("type");
        QTest::newRow("stop") << static_cast<int>(OrderType::Stop);
        QTest::newRow("market") << static_cast<int>(OrderType::Market);
    }
    void refusedOrderTypesAreRejectedNamingTheTag() {
        QFETCH(int, type);
        Order order = limitOrder("S1", Side::Sell, 1, 0);
        order.type = static_cast<OrderType>(type);
        order.stopPrice = 4990;
        QVERIFY(m_venue->venue.submit(order).ok());
        QTRY_VERIFY_WITH_TIMEOUT(!m_venue->starting(QStringLiteral("rejected S1 ")).isEmpty(),
                                 10000);
        QCOMPARE(m_venue->starting(QStringLiteral("rejected S1 ")),
                 QStringLiteral("rejected S1 Value is incorrect (out of range) for this tag: "
                                "tag 40 (OrdType)"));
        QVERIFY(m_venue->starting(QStringLiteral("submitted S1")).isEmpty());
        // It has ended: a cancel is refused at once.
        QCOMPARE(m_venue->venue.cancel("S1").refusal, Refusal::OrderDone);
    }

    // An order that has ended is not cancelled: nothing goes out.
    void aCancelOfAnEndedOrderIsRefusedAtOnce() {
        Order order = limitOrder("C1", Side::Buy, 1, 100);
        QVERIFY(m_venue->venue.submit(order).ok());
        QTRY_VERIFY(m_venue->has(QStringLiteral("filled C1 1 100")));
        // Filled: refused here, nothing sent.
        QCOMPARE(m_venue->venue.cancel("C1").refusal, Refusal::OrderDone);
        QCOMPARE(m_venue->venue.cancel("nope").refusal, Refusal::UnknownOrder);
    }

    // executor reads messages without a data dictionary, so it refuses the
    // request's repeated entry types at the session level, before its
    // application could refuse the message type: either way, no quotes.
    void quotesItDoesNotServeAreSaid() {
        QVERIFY(m_venue->venue.requestQuotes(Contract{"ESM6", "FUT", "202606", "CME", ""}).ok());
        QTRY_VERIFY_WITH_TIMEOUT(!m_venue->starting(QStringLiteral("noQuotes ESM6 ")).isEmpty(),
                                 10000);
        QCOMPARE(m_venue->starting(QStringLiteral("noQuotes ESM6 ")),
                 QStringLiteral("noQuotes ESM6 Tag appears more than once: tag 269 (MDEntryType)"));
    }

    void aClOrdIdIsNeverUsedTwice() {
        QVERIFY(m_venue->venue.submit(limitOrder("D1", Side::Buy, 1, 100)).ok());
        const Result again = m_venue->venue.submit(limitOrder("D1", Side::Sell, 2, 101));
        QCOMPARE(again.refusal, Refusal::IdUsed);
        QTRY_VERIFY(m_venue->has(QStringLiteral("filled D1 1 100")));
        QCOMPARE(m_venue->count(QStringLiteral("filled D1 1 100")), 1);
    }

    // What a restarting owner asks of its orders: the store tells which it
    // has, and which it cannot have missed (made after the store started).
    void itTellsWhichOrdersItWasHanded() {
        using Handed = FixVenue::Handed;
        QVERIFY(m_venue->venue.submit(limitOrder("H1", Side::Buy, 1, 100)).ok());
        QTRY_VERIFY(m_venue->has(QStringLiteral("filled H1 1 100")));
        const long long now = QDateTime::currentMSecsSinceEpoch();
        QCOMPARE(m_venue->venue.handed("H1", now), Handed::Sent);
        QCOMPARE(m_venue->venue.handed("H2", now + 2000), Handed::Never);
        // Made before the store started: it may have gone with an older one.
        QCOMPARE(m_venue->venue.handed("H2", now - 24 * 3600 * 1000LL), Handed::NotKnown);
        // Started again on the same store, it still has the first.
        m_venue->venue.stop();
        QVERIFY(m_venue
                    ->start(path("venue"), m_executor->port(), QStringLiteral("CLIENT1"),
                            QStringLiteral("EXECUTOR"))
                    .ok());
        QCOMPARE(m_venue->venue.handed("H1", now), Handed::Sent);
        QCOMPARE(m_venue->venue.handed("H2", now + 2000), Handed::Never);
        // And the currency it went in, which its owner's account does not keep.
        QCOMPARE(m_venue->venue.currencySent("H1"), std::string("USD"));
        QCOMPARE(m_venue->venue.currencySent("H2"), std::string());
    }

    // The counterparty crashes and comes back: the venue says so both ways,
    // refuses orders while it is away, and trades again on the same session.
    void aCounterpartyKilledAndRestartedIsDownThenUp() {
        QVERIFY(m_venue->venue.submit(limitOrder("K1", Side::Buy, 2, 99.5)).ok());
        QTRY_VERIFY(m_venue->has(QStringLiteral("filled K1 2 99.5")));
        m_executor->kill();
        QTRY_VERIFY_WITH_TIMEOUT(!m_venue->starting(QStringLiteral("down ")).isEmpty(), 10000);
        QVERIFY(!m_venue->venue.isUp());
        QCOMPARE(m_venue->venue.submit(limitOrder("K2", Side::Buy, 1, 99)).refusal,
                 Refusal::VenueDown);
        m_executor->start();
        QTRY_COMPARE_WITH_TIMEOUT(m_venue->count(QStringLiteral("up EXECUTOR")), 2, 15000);
        // K2 was refused, not kept: a new id trades, and K2 never went out.
        QVERIFY(m_venue->venue.submit(limitOrder("K3", Side::Sell, 1, 98)).ok());
        QTRY_VERIFY_WITH_TIMEOUT(m_venue->has(QStringLiteral("filled K3 1 98")), 10000);
        QVERIFY(m_venue->starting(QStringLiteral("filled K2")).isEmpty());
    }
};

REGISTER_TEST(VenueAgainstExecutor)
#include "tst_venue_executor.moc"

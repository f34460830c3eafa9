// The venue against QuickFIX's ordermatch: a real book that takes day limit
// orders only. A second FIX session of the test's own (a second venue)
// trades on the other side.

#include "fix_peer.h"
#include "test_venue.h"
#include "testsupport/test_registry.h"

#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace fixvenue;
using namespace fixvenue::testing;

class VenueAgainstOrderMatch : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<PeerProcess> m_book;
    std::unique_ptr<TestVenue> m_venue; // the one under test
    std::unique_ptr<TestVenue> m_other; // the other side

    QString path(const QString& name) const { return m_folder->filePath(name); }

    bool startVenue(std::unique_ptr<TestVenue>& venue, const QString& name) {
        venue = std::make_unique<TestVenue>();
        const Result started =
            venue->start(path(name), m_book->port(), name, QStringLiteral("ORDERMATCH"));
        if (!started.ok())
            qWarning("%s", started.reason.c_str());
        return started.ok();
    }

private Q_SLOTS:
    void init() {
        m_folder = std::make_unique<QTemporaryDir>();
        m_book = std::make_unique<PeerProcess>(
            QStringLiteral("ordermatch"), path("ordermatch"), QStringLiteral("ORDERMATCH"),
            QStringList{QStringLiteral("CLIENT1"), QStringLiteral("CLIENT2")});
        m_book->start();
        QTRY_VERIFY_WITH_TIMEOUT(m_book->isListening(), 10000);
        QVERIFY(startVenue(m_venue, QStringLiteral("CLIENT1")));
        QVERIFY(startVenue(m_other, QStringLiteral("CLIENT2")));
        QTRY_VERIFY_WITH_TIMEOUT(m_venue->has(QStringLiteral("up ORDERMATCH")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(m_other->has(QStringLiteral("up ORDERMATCH")), 10000);
    }
    void cleanup() {
        if (QTest::currentTestFailed() && m_venue)
            qWarning() << "venue:" << m_venue->lines;
        if (QTest::currentTestFailed() && m_other)
            qWarning() << "other:" << m_other->lines;
        m_venue.reset();
        m_other.reset();
        m_book.reset();
        m_folder.reset();
    }

    // ordermatch fills a cross at the selling order's price.
    void aRestingLimitOrderFillsWhenTheOtherSideCrosses() {
        QVERIFY(m_venue->venue.submit(limitOrder("B1", Side::Buy, 5, 101.5)).ok());
        QTRY_VERIFY_WITH_TIMEOUT(m_venue->has(QStringLiteral("submitted B1 0 0")), 10000);
        QVERIFY(m_venue->starting(QStringLiteral("filled B1")).isEmpty());

        QVERIFY(m_other->venue.submit(limitOrder("S1", Side::Sell, 5, 101)).ok());
        QTRY_VERIFY_WITH_TIMEOUT(m_venue->has(QStringLiteral("filled B1 5 101")), 10000);
        QTRY_VERIFY(m_other->has(QStringLiteral("filled S1 5 101")));
        QCOMPARE(m_venue->lines.mid(1), (QStringList{QStringLiteral("submitted B1 0 0"),
                                                     QStringLiteral("filled B1 5 101")}));
    }

    // A partial fill is "submitted" with the quantity filled so far; the
    // rest fills later, and the fill reports the whole, cumulative.
    void aPartialFillIsSubmittedWithTheFilledQuantity() {
        QVERIFY(m_venue->venue.submit(limitOrder("B2", Side::Buy, 10, 100)).ok());
        QTRY_VERIFY_WITH_TIMEOUT(m_venue->has(QStringLiteral("submitted B2 0 0")), 10000);
        QVERIFY(m_other->venue.submit(limitOrder("S2", Side::Sell, 4, 100)).ok());
        QTRY_VERIFY_WITH_TIMEOUT(m_venue->has(QStringLiteral("submitted B2 4 100")), 10000);
        QVERIFY(m_other->venue.submit(limitOrder("S3", Side::Sell, 6, 100)).ok());
        QTRY_VERIFY_WITH_TIMEOUT(m_venue->has(QStringLiteral("filled B2 10 100")), 10000);
    }

    void aWorkingOrderIsCancelled() {
        QVERIFY(m_venue->venue.submit(limitOrder("B3", Side::Buy, 2, 95)).ok());
        QTRY_VERIFY_WITH_TIMEOUT(m_venue->has(QStringLiteral("submitted B3 0 0")), 10000);
        QVERIFY(m_venue->venue.cancel("B3").ok());
        QTRY_VERIFY_WITH_TIMEOUT(m_venue->has(QStringLiteral("cancelled B3 0 0")), 10000);
        // Gone from the book: a crossing order does not fill it.
        QVERIFY(m_other->venue.submit(limitOrder("S4", Side::Sell, 2, 95)).ok());
        QTRY_VERIFY(m_other->has(QStringLiteral("submitted S4 0 0")));
        QVERIFY(m_venue->starting(QStringLiteral("filled B3")).isEmpty());
        QCOMPARE(m_venue->venue.cancel("B3").refusal, Refusal::OrderDone);
    }

    // ordermatch takes limit orders only: it reads the price of every order
    // before its type, and refuses one without at the session level, with
    // no tag named.
    void otherOrderTypesAreRejectedWithTheCounterpartysText_data() {
        QTest::addColumn<int>("type");
        QTest::newRow("stop") << static_cast<int>(OrderType::Stop);
        QTest::newRow("market") << static_cast<int>(OrderType::Market);
    }
    void otherOrderTypesAreRejectedWithTheCounterpartysText() {
        QFETCH(int, type);
        Order order = limitOrder("M1", Side::Buy, 1, 0);
        order.type = static_cast<OrderType>(type);
        order.stopPrice = 102;
        QVERIFY(m_venue->venue.submit(order).ok());
        QTRY_VERIFY_WITH_TIMEOUT(!m_venue->starting(QStringLiteral("rejected M1")).isEmpty(),
                                 10000);
        QCOMPARE(m_venue->starting(QStringLiteral("rejected M1")),
                 QStringLiteral("rejected M1 Incorrect data format for value"));
        QVERIFY(m_venue->starting(QStringLiteral("submitted M1")).isEmpty());
    }

    void quotesItDoesNotServeAreSaid() {
        QVERIFY(m_venue->venue.requestQuotes(Contract{"ESM6", "FUT", "202606", "CME", ""}).ok());
        QTRY_VERIFY_WITH_TIMEOUT(!m_venue->starting(QStringLiteral("noQuotes ESM6 ")).isEmpty(),
                                 10000);
    }
};

REGISTER_TEST(VenueAgainstOrderMatch)
#include "tst_venue_ordermatch.moc"

#include "dastrin_fixture.h"
#include "quote_cells.h"

#include "testsupport/test_registry.h"

using orderdesk::testing::RecordingControl;

using namespace dastrin_test;

namespace {

// Every tick type once for row r.
void tickEveryType(RecordingControl& control, int row) {
    Q_EMIT control.onSizeTick(row, 0, 10);
    Q_EMIT control.onPriceTick(row, 1, 5000.25f);
    Q_EMIT control.onPriceTick(row, 2, 5000.5f);
    Q_EMIT control.onSizeTick(row, 3, 12);
    Q_EMIT control.onPriceTick(row, 4, 5000.25f);
    Q_EMIT control.onSizeTick(row, 5, 1);
}

} // namespace

// While the link is away every quote of a subscribed row is greyed; each cell
// shows live again with its own next tick.
class DastrinStaleQuotesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void quotesGreyWhileTheLinkIsAwayAndEachCellRevivesWithItsTick() {
        Fixture f;
        f.chooseKind(1);
        f.window->reqMarketData(QStringLiteral("ES"), 2);
        f.window->reqMarketData(QStringLiteral("NQ"), 5);
        tickEveryType(f.control, 2);
        tickEveryType(f.control, 5);
        tickEveryType(f.control, 7); // a row nobody subscribed
        const QStringList shown = f.allTexts();

        f.control.setQuotesLive(false);
        QCOMPARE(rowColours(*f.grid, 2), staleAt(kAllQuotes));
        QCOMPARE(rowColours(*f.grid, 5), staleAt(kAllQuotes));
        QCOMPARE(rowColours(*f.grid, 7), kLive);
        QCOMPARE(f.allTexts(), shown); // greyed, not hidden

        // Live again: grey until each cell's own tick comes.
        f.control.setQuotesLive(true);
        QCOMPARE(rowColours(*f.grid, 2), staleAt(kAllQuotes));
        Q_EMIT f.control.onPriceTick(2, 1, 5001.0f);
        Q_EMIT f.control.onSizeTick(5, 3, 4);
        QCOMPARE(rowColours(*f.grid, 2), staleAt({2, 4, 5, 6, 7}));
        QCOMPARE(rowColours(*f.grid, 5), staleAt({2, 3, 4, 6, 7}));
        tickEveryType(f.control, 2);
        QCOMPARE(rowColours(*f.grid, 2), kLive);
        QCOMPARE(f.control.log().size(), 2); // the two subscriptions, nothing more
    }

    void theTableDrawsAStaleCellGrey() {
        Fixture f;
        f.chooseKind(1);
        f.window->reqMarketData(QStringLiteral("ES"), 2);
        tickEveryType(f.control, 2);
        f.control.setQuotesLive(false);
        const QModelIndex bid = f.table->model()->index(2 - 1, 3 - 1);
        QCOMPARE(bid.data(Qt::ForegroundRole).value<QBrush>().color().name(), kStale);
        Q_EMIT f.control.onPriceTick(2, 1, 5001.0f);
        QVERIFY(!bid.data(Qt::ForegroundRole).isValid());
    }

    void aRowSubscribedWhileTheLinkIsAwayStartsGrey_data() {
        QTest::addColumn<bool>("live");
        QTest::addColumn<QStringList>("colours");
        QTest::newRow("link away") << false << staleAt(kAllQuotes);
        QTest::newRow("link live") << true << kLive;
    }
    void aRowSubscribedWhileTheLinkIsAwayStartsGrey() {
        QFETCH(bool, live);
        QFETCH(QStringList, colours);
        Fixture f;
        f.control.setQuotesLive(live);
        f.chooseKind(1);
        // An earlier symbol's quotes are still in the row.
        f.window->reqMarketData(QStringLiteral("ES"), 4);
        QCOMPARE(f.control.log(),
                 QStringList{"subscribeQuotes(4, ES, FUT, 202409, 0, , GLOBEX, )"});
        QCOMPARE(rowColours(*f.grid, 4), colours);
        tickEveryType(f.control, 4);
        QCOMPARE(rowColours(*f.grid, 4), kLive);
    }

    void aRefusedSubscriptionGreysNothing() {
        Fixture f;
        f.control.setQuotesLive(false);
        f.window->reqMarketData(QStringLiteral("ES"), 4); // no kind chosen
        QCOMPARE(f.control.log(), QStringList());
        QCOMPARE(rowColours(*f.grid, 4), kLive);
    }

    void aCancelledRowIsNoLongerGreyedOrWatched() {
        Fixture f;
        f.chooseKind(0);
        f.window->reqMarketData(QStringLiteral("IBM"), 6);
        tickEveryType(f.control, 6);
        f.control.setQuotesLive(false);
        f.window->cancelMktData(6);
        QCOMPARE(rowColours(*f.grid, 6), kLive);

        // Nothing greys it later, and a late tick of the ended subscription
        // stays out of it.
        f.control.setQuotesLive(true);
        Q_EMIT f.control.onPriceTick(6, 1, 180.5f);
        f.control.setQuotesLive(false);
        QCOMPARE(f.rowTexts(6), QStringList(10, QString()));
        QCOMPARE(rowColours(*f.grid, 6), kLive);
    }
};

REGISTER_TEST(DastrinStaleQuotesTest)
#include "tst_dastrin_stale_quotes.moc"

/*
 * Checks the table of money realised per day, which has a total row on top and the days below it.
 * The model takes fills from two sides: the account's history, read in steps from the event loop
 * after startReading(), and the fills the market makes meanwhile or later. The tests use the time
 * before the event loop first turns to look at the unfinished state and to slip a fill in.
 */
#include "paper/console/models/daily_realised_model.h"
#include "paper/console/tests/history_fixture.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include "testsupport/test_registry.h"

using namespace paper;
using namespace paper::console;
using namespace paper::console::testing;

namespace {

// Joins what the cells display with bars, so that a whole row compares as one string and a failure
// prints it readably.
QString rowText(const QAbstractItemModel& model, int row) {
    QStringList cells;
    for (int c = 0; c < model.columnCount(); ++c)
        cells << model.index(row, c).data().toString();
    return cells.join(u'|');
}

QStringList table(const QAbstractItemModel& model) {
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row)
        rows << rowText(model, row);
    return rows;
}

} // namespace

class DailyRealisedModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The history is read after the model is made, a little at a time; the
    // days come out as worked by hand, newest first under the total.
    void eachDayRealisesWhatItsClosingTradesMade() {
        HistoryFixture f;
        QVERIFY(f.start());
        DailyRealisedModel model(*f.fills, f.catalog, nullptr, 2);
        model.startReading();
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Nothing has been read yet, because the event loop has not turned since startReading().
        // That is also why the spy set up below still catches the completed signal.
        QVERIFY(!model.isComplete());
        QCOMPARE(rowText(model, 0), QStringLiteral("Total (counting)|0|0.00|0.00|0.00"));
        QSignalSpy completed(&model, &DailyRealisedModel::completed);
        QTRY_VERIFY(model.isComplete());
        QCOMPARE(completed.size(), 1);
        // The total adds up the days: 1 + 2 + 2 = 5 fills and 100.00 - 50.00 + 100.00 = 150.00.
        QCOMPARE(
            table(model),
            (QStringList{"Total|5|150.00|0.00|150.00", "2026-03-04|1|100.00|0.00|100.00",
                         "2026-03-03|2|-50.00|0.00|-50.00", "2026-03-02|2|100.00|0.00|100.00"}));
        QCOMPARE(model.day(QDate(2026, 3, 3)).realised, -50.0);
        // A day without fills gives an entry of zeros, not an error.
        QCOMPARE(model.day(QDate(2026, 3, 5)).fills, 0);
    }

    // A fill made while the history is still being read is counted once, in
    // its place; one made after, as it comes; the total is the positions'.
    void aFillWhileCountingIsCountedOnce() {
        HistoryFixture f;
        QVERIFY(f.start());
        DailyRealisedModel model(*f.fills, f.catalog, nullptr, 2);
        model.startReading();
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Traded before the event loop turns, so the fill falls in the middle of the reading and
        // could come both from the history and from the feed.
        f.trade("BUY", 1);
        QVERIFY(!model.isComplete());
        QTRY_VERIFY(model.isComplete());
        // Five fills of the history and this one. Counted from both sides it would make 7, and
        // lost between them it would stay at 5.
        QCOMPARE(model.total().fills, 6);
        QCOMPARE(model.day(kLastDay).fills, 2);
        f.trade("SELL", 1);
        QCOMPARE(model.total().fills, 7);
        QCOMPARE(model.day(kLastDay).fills, 3);
        const paper::Position* es = f.server->positions().find("ES", "FUT", kMonth);
        QVERIFY(es);
        // With the position flat again nothing is left unrealised, and the two ways of reckoning
        // can be compared.
        QCOMPARE(es->net, 0);
        QCOMPARE(model.total().realised, es->realisedMoney());
        // The two earlier days realised 100.00 - 50.00 = 50.00 between them, so the rest of the
        // position's money belongs to the last day.
        QCOMPARE(model.day(kLastDay).realised, es->realisedMoney() - 50.0);
    }

    // Without an account there is no history: only this run's fills count.
    void withoutAnAccountTheRunsFillsCount() {
        PaperServer server(fixedDayOptions());
        ConsoleFeed feed(server.market(), [] { return at(2026, 3, 4, 12, 0); });
        FillFeed fills(feed, nullptr);
        const paper::ContractCatalog catalog([] { return kLastDay; });
        DailyRealisedModel model(fills, catalog);
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        // startReading() is not called here: with no history to read the model is complete from
        // the start, and its total is not marked as counting.
        QVERIFY(model.isComplete());
        QCOMPARE(table(model), QStringList{"Total|0|0.00|0.00|0.00"});
        const ClientId program = server.market().connectClient();
        server.market().handle(program, quotesFor(1));
        server.market().handle(program, orderFor(1, "BUY", 1, "MKT", 0, 0, kMonth));
        // The total row and one row for the day, which appeared with its first fill.
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.index(1, DailyRealisedModel::Day).data().toString(),
                 QStringLiteral("2026-03-04"));
        QCOMPARE(model.index(1, DailyRealisedModel::Fills).data().toString(), QStringLiteral("1"));
    }
};

REGISTER_TEST(DailyRealisedModelTest)
#include "tst_daily_realised_model.moc"

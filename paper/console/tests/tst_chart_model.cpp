/*
 * Tests the chart's model, then the pane that draws it, over a real market and a clock that moves
 * only through refreshAt. A test sends orders and tick moves straight to the market, refreshes the
 * model, and compares its rows, flattened to text, with text built from the market's own quotes.
 * Expected prices therefore follow the quote instead of being fixed figures, and a bid or ask has
 * to be read before the order or move that may change it.
 */
#include "paper/console/chart_pane.h"
#include "paper/console/models/chart_model.h"
#include "paper/console/models/console_feed.h"
#include "paper/console/models/console_roles.h"
#include "paper/console/models/fill_feed.h"
#include "paper/console/models/working_orders_model.h"
#include "paper/console/tests/console_testing.h"
#include "paper/console/tests/scripted_account.h"
#include "paper/testing/client/raw_client.h"

#include <QAbstractItemModelTester>
#include <QChart>
#include <QCheckBox>
#include <QLineSeries>
#include <QScatterSeries>
#include <QTableView>
#include <QTest>

#include "testsupport/test_registry.h"

using namespace paper;
namespace protocol = workstation::protocol;
using namespace paper::console;
using namespace paper::console::testing;

namespace {

const QString kMonth = QStringLiteral("202606");
const qint64 kStart = at(2026, 3, 4, 10, 0);

// A market with ES live, a program trading it, and the chart's model over
// it on a clock the test moves.
struct Fixture {
    // Members are initialised in this order, and it matters: market refers into server, now is set
    // before the clocks that read it, and feed, fills and orders exist before the model that is
    // given them.
    PaperServer server{fixedDayOptions()};
    PaperMarket& market = server.market();
    qint64 now = kStart;
    ConsoleFeed feed{market, [this] { return now; }};
    FillFeed fills{feed, nullptr};
    WorkingOrdersModel orders{market, feed};
    ChartModel model{market, server.positions(), orders, fills, [this] { return now; }, 0};
    ClientId program = market.connectClient();
    qint32 nextId = 1;

    // The subscription comes before any test reads a price, since bid, ask and last need a quote
    // to be there.
    Fixture() { market.handle(program, quotesFor(1)); }
    qint64 bid() const { return market.quote("ES", "FUT")->bidTicks; }
    qint64 ask() const { return market.quote("ES", "FUT")->askTicks; }
    qint64 last() const { return market.quote("ES", "FUT")->lastTicks; }
    void order(const QString& action, qint32 quantity, const QString& type, qint64 ticks) {
        // Ticks are quarters of a point, so 20001 becomes 5000.25. A limit's level goes in price
        // and a stop's trigger in auxPrice; a market order leaves both 0 and its ticks unused.
        const float level = static_cast<float>(ticks) / 4.0f;
        market.handle(program, orderFor(nextId++, action, quantity, type,
                                        type == QLatin1String("LMT") ? level : 0,
                                        type == QLatin1String("STP") ? level : 0, kMonth));
    }
    void group(std::optional<qint32> value) { market.handle(program, protocol::OrderGroup{value}); }
    void refreshAt(qint64 ms) {
        now = ms;
        model.refresh();
    }
};

QString price(qint64 ticks) {
    return QString::number(static_cast<double>(ticks) / 4.0, 'f', 2);
}

QStringList rows(const ChartModel& model) {
    QStringList found;
    for (int row = 0; row < model.rowCount(); ++row) {
        QStringList cells;
        for (const int c : {ChartModel::Time, ChartModel::Kind, ChartModel::Side,
                            ChartModel::Quantity, ChartModel::Price})
            cells << model.index(row, c).data().toString();
        // Simplifying closes the gaps that empty cells leave, so a last-price row reads as time,
        // Last and price with single spaces.
        found << cells.join(u' ').simplified();
    }
    return found;
}

// Local time, as at() takes it, so kStart reads 10:00:00.
QString time(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms).toString("HH:mm:ss");
}

} // namespace

// Each test builds its own Fixture, so no orders, prices or clock carry over from one to the next.
// Q_OBJECT in a source file is why the moc output is included at the end.
class ChartModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The table the chart is drawn from: the working orders at their levels
    // (orders at one level together), the average, then the last price and
    // the fills, oldest first.
    void theTableHoldsLevelsAverageLastAndFills() {
        Fixture f;
        QAbstractItemModelTester tester(&f.model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        f.model.setInstrument("ES", "FUT", kMonth);
        QCOMPARE(f.model.instrumentName(), QStringLiteral("ES 202606"));
        const qint64 first = f.last();
        // The price in force is a row as soon as the instrument is set, before any refresh.
        QCOMPARE(rows(f.model), QStringList{time(kStart) + " Last " + price(first)});

        const qint64 bid = f.bid();
        // Both buys rest 8 ticks, or 2.00 points, under the bid, at one level so that they share a
        // row.
        f.order("BUY", 1, "LMT", bid - 8);
        f.order("BUY", 1, "LMT", bid - 8);
        f.group(3);
        // These two go out with the order group set, and the rows below call them Target and Stop;
        // the plain buys before them are called Limit.
        f.order("SELL", 2, "LMT", bid + 12);
        f.order("SELL", 2, "STP", bid - 12);
        f.group(std::nullopt);
        const qint64 ask = f.ask();
        f.order("BUY", 2, "MKT", 0);
        f.refreshAt(kStart + 1000);
        // Five orders give four levels: the two buys as one, the target, the stop, and the average
        // of the position the filled market order made.
        QCOMPARE(f.model.levelCount(), 4);
        const QStringList shown = rows(f.model);
        // Working orders run from the highest price down. The average comes after them, though the
        // ask it stands at is above the last two.
        QCOMPARE(shown.mid(0, 4), (QStringList{"working Target SELL 2 " + price(bid + 12),
                                               "working Limit BUY 2 " + price(bid - 8),
                                               "working Stop SELL 2 " + price(bid - 12),
                                               "working Average long 2 " + price(ask)}));
        // The order filled before refreshAt moved the clock, so the fill is dated kStart and not a
        // second later.
        QVERIFY(shown.contains(time(kStart) + " Fill BUY 2 " + price(ask)));
        QCOMPARE(f.model.index(1, ChartModel::Label).data().toString(),
                 QStringLiteral("Limit BUY 2 at %1, 2 orders").arg(price(bid - 8)));
        QCOMPARE(f.model.index(0, ChartModel::Label).data().toString(),
                 QStringLiteral("Target SELL 2 at %1, client %2 #3")
                     .arg(price(bid + 12))
                     .arg(f.program));
        QCOMPARE(f.model.index(0, ChartModel::Side).data(kSideRole).toInt(), -1);

        // The market moves: each change of the last price is a row.
        moveEs(f.market, 2);
        f.refreshAt(kStart + 2000);
        QCOMPARE(rows(f.model).last(), time(kStart + 2000) + " Last " + price(f.last()));
    }

    // As the clock goes on the span moves with it: what it has left is
    // gone, and its first row is the price in force when it starts.
    void theSpanMovesOnWithTheClock() {
        Fixture f;
        QAbstractItemModelTester tester(&f.model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        f.model.setInstrument("ES", "FUT", kMonth);
        f.model.setSpanMs(60000);
        for (int second = 1; second <= 5; ++second) {
            moveEs(f.market, 1);
            f.refreshAt(kStart + second * 1000);
        }
        // One row for the price at kStart and one for each of the five moves, all within the 60 s
        // span.
        QCOMPARE(f.model.rowCount(), 6);
        const qint64 held = f.last();
        // 60 s back from 64.5 s is 4.5 s. The move at 5 s is still in the span, and the one at 4
        // s, a tick lower, gives the price in force at its start.
        f.refreshAt(kStart + 64500); // 4.5 s past the last change's minute
        const QStringList shown = rows(f.model);
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown[0], time(kStart + 4500) + " Last " + price(held - 1));
        QCOMPARE(shown[1], time(kStart + 5000) + " Last " + price(held));
        // The span now starts at 240 s, after the last move, so the held price is the one row
        // left.
        f.refreshAt(kStart + 300000);
        QCOMPARE(rows(f.model), QStringList{time(kStart + 240000) + " Last " + price(held)});

        // Another instrument: its own series, no levels.
        f.model.setInstrument("NQ", "FUT", kMonth);
        QCOMPARE(f.model.rowCount(), 0);
        f.model.setInstrument(QString(), QString(), QString());
        QCOMPARE(f.model.rowCount(), 0);
    }

    // The chart draws what the table holds, and shows the table in its
    // place for a screen reader.
    void thePaneDrawsTheTableAndShowsIt() {
        Fixture f;
        f.model.setInstrument("ES", "FUT", kMonth);
        const qint64 bid = f.bid();
        // Two points above the bid, so the one-tick rise below leaves it working and it still
        // draws a level.
        f.order("SELL", 1, "LMT", bid + 8);
        const qint64 ask = f.ask();
        f.order("BUY", 1, "MKT", 0);
        moveEs(f.market, 1);
        f.refreshAt(kStart + 1000);

        ChartPane pane(f.model);
        pane.resize(500, 400);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        // Drawn when the model next refreshes, as its timer would.
        f.refreshAt(kStart + 1000);
        QChart* chart = pane.chart();
        QCOMPARE(chart->title(), QStringLiteral("ES 202606"));
        QLineSeries* last = nullptr;
        QScatterSeries* buys = nullptr;
        QStringList levels;
        // Series are told apart by name; a visible line that is neither the last price nor a fill
        // is taken for a level.
        for (QAbstractSeries* series : chart->series()) {
            if (series->name() == QLatin1String("Last"))
                last = qobject_cast<QLineSeries*>(series);
            else if (series->name() == QLatin1String("Buy fill"))
                buys = qobject_cast<QScatterSeries*>(series);
            else if (series->isVisible() && qobject_cast<QLineSeries*>(series))
                levels << series->name();
        }
        QVERIFY(last && buys);
        QCOMPARE(buys->count(), 1);
        QCOMPARE(buys->at(0).y(), static_cast<double>(ask) / 4.0);
        // The limit and the average of the long the buy made.
        QCOMPARE(f.model.levelCount(), 2);
        // Both lists are sorted because the order of the series need not be that of the rows.
        levels.sort();
        QStringList labels{f.model.index(0, ChartModel::Label).data().toString(),
                           f.model.index(1, ChartModel::Label).data().toString()};
        labels.sort();
        QCOMPARE(levels, labels);
        // Two changes drawn as steps, held to the end of the span.
        QCOMPARE(last->count(), 4);
        QCOMPARE(last->at(3).x(), static_cast<double>(kStart + 1000));

        REQUIRE_CONTROL(asTable, QCheckBox, &pane, "chartAsTable");
        REQUIRE_CONTROL(table, QTableView, &pane, "chartTable");
        QVERIFY(!table->isVisible());
        asTable->click();
        QVERIFY(table->isVisible());
        // The table has the very model the chart draws from, so the two cannot hold different
        // data.
        QCOMPARE(table->model(), &f.model);
        QCOMPARE(table->accessibleName(), QStringLiteral("Chart data of ES 202606"));
        QVERIFY(!asTable->accessibleName().isEmpty());
    }
};

REGISTER_TEST(ChartModelTest)
#include "tst_chart_model.moc"

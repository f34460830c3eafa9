/*
 * Feeds the summary model from a positions model and a daily history, and checks the lines it
 * makes and the strip that shows them. The history is read in the background of the test, so the
 * day's figures are checked both before and after it is complete. A trade then checks that a new
 * position reaches the model and the strip.
 */
#include "paper/console/models/console_roles.h"
#include "paper/console/models/daily_realised_model.h"
#include "paper/console/models/positions_model.h"
#include "paper/console/models/summary_model.h"
#include "paper/console/summary_strip.h"
#include "paper/console/tests/history_fixture.h"

#include <QAbstractItemModelTester>
#include <QLabel>
#include <QTest>

#include "testsupport/test_registry.h"

using namespace paper;
using namespace paper::console;
using namespace paper::console::testing;

namespace {

// Each line as "item=value", so a whole summary compares as one list and a failure shows both
// halves.
QStringList lines(const SummaryModel& model) {
    QStringList found;
    for (const SummaryModel::Line& line : model.lines())
        found << line.item + u'=' + line.value;
    return found;
}

} // namespace

class SummaryModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The strip's figures: nets of what is not flat, open profit, today's
    // realised and fees (the day the clock says, not the system's).
    void theFiguresFollowThePositionsAndTheDay() {
        HistoryFixture f;
        QVERIFY(f.start());
        PositionsModel positions(f.server->market(), f.server->positions(), *f.feed, 0);
        DailyRealisedModel days(*f.fills, f.catalog, nullptr, 2);
        days.startReading();
        SummaryModel model(positions, days, [] { return kLastDay; });
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Checked before the wait below: until the history has been read, the day's figures say
        // "counting" instead of a zero that could pass for a result.
        QCOMPARE(lines(model), (QStringList{"Net=flat", "Open P&L=0.00", "Realised today=counting",
                                            "Fees today=counting"}));
        QTRY_VERIFY(days.isComplete());
        QCOMPARE(lines(model), (QStringList{"Net=flat", "Open P&L=0.00", "Realised today=100.00",
                                            "Fees today=0.00"}));

        // A sale from flat opens a short and closes nothing, so today's realised profit is still
        // 100.00 in the strip below.
        f.trade("SELL", 2);
        positions.refresh();
        QCOMPARE(model.lines().front().item, QStringLiteral("ES 202606"));
        QCOMPARE(model.lines().front().value, QStringLiteral("short 2"));
        QCOMPARE(model.index(0, SummaryModel::Value).data(kSideRole).toInt(), -1);
        const int total = positions.rowCount() - 1;
        // The open profit depends on the price of the moment, so it is compared with the positions
        // table's total row, not with a fixed number.
        QCOMPARE(model.lines()[1].value,
                 positions.index(total, PositionsModel::OpenMoney).data().toString());

        // The strip says the same, figure by figure.
        SummaryStrip strip(model);
        QCOMPARE(strip.text(), QStringLiteral("ES 202606: short 2; Open P&L: %1; Realised today: "
                                              "100.00; Fees today: 0.00")
                                   .arg(model.lines()[1].value));
        QVERIFY(strip.findChild<QLabel*>("summaryFigure0")->text().contains("short 2"));
    }
};

REGISTER_TEST(SummaryModelTest)
#include "tst_summary_model.moc"

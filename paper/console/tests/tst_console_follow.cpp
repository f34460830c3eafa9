/*
 * Checks that the blotter pane and the fills table follow new entries, and hold still once the
 * reader has scrolled away. The two grow at opposite ends: following means the scroll bar's
 * maximum for the blotter and 0 for the fills. Each test adds entries while the view follows, then
 * scrolls away, notes what stands at the top edge and checks that it is still there after more
 * arrive.
 */
#include "paper/console/blotter_pane.h"
#include "paper/console/models/fills_model.h"
#include "paper/console/tests/console_window_fixture.h"

#include <QScrollBar>
#include <QTableView>
#include <QTextBlock>

#include "testsupport/test_registry.h"

using namespace paper;
using namespace paper::console;
using namespace paper::console::testing;

namespace {

// The place is known by its text and not by the bar's value, which can change for the same line
// when older lines are dropped.
QString firstShown(const BlotterPane& pane) {
    return pane.cursorForPosition(QPoint(2, 2)).block().text();
}

void addLines(BlotterPane& pane, int from, int count) {
    // The number makes each line's text unique, which firstShown() needs to tell lines apart.
    for (int i = from; i < from + count; ++i)
        pane.addLine(QStringLiteral("line %1").arg(i));
    pane.flush();
}

} // namespace

class ConsoleFollowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The blotter follows its newest line, unless the trader scrolled up to
    // read: then what they read stays where it is, even as the oldest lines
    // are let go.
    void theBlotterFollowsUnlessScrolledUp_data() {
        QTest::addColumn<int>("before");
        QTest::newRow("a few hundred lines") << 300;
        // Starting at the limit makes the lines added later push the oldest ones out.
        QTest::newRow("as many as it keeps") << BlotterPane::kMaxLines;
    }
    void theBlotterFollowsUnlessScrolledUp() {
        QFETCH(int, before);
        BlotterPane pane(0);
        pane.resize(500, 200);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        QScrollBar* bar = pane.verticalScrollBar();
        addLines(pane, 0, before);
        QCOMPARE(bar->value(), bar->maximum());
        addLines(pane, before, 50);
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(pane.document()->lastBlock().text(), QStringLiteral("line %1").arg(before + 49));

        bar->setValue(bar->maximum() / 2);
        const QString reading = firstShown(pane);
        addLines(pane, before + 50, 100);
        QCOMPARE(firstShown(pane), reading);
        QVERIFY(bar->value() < bar->maximum());
        QVERIFY(pane.document()->blockCount() <= BlotterPane::kMaxLines);

        // Going back to the end must start the following again.
        bar->setValue(bar->maximum());
        addLines(pane, before + 150, 10);
        QCOMPARE(bar->value(), bar->maximum());
    }

    // New fills come in at the top: a trader at the top sees each; one who
    // scrolled down to older fills keeps the rows they were reading.
    void theFillsFollowUnlessScrolledDown() {
        ConsoleFixture f;
        QVERIFY(f.start());
        Program velquor;
        QVERIFY(velquor.open(f.port(), "velquor-0123456789abcdef", "velquor"));
        FillsModel& fills = f.window->fillsModel();
        REQUIRE_CONTROL(view, QTableView, f.window.get(), "fillsView");
        qint32 id = 1;
        // The id is shared by all calls, so no order id is used twice.
        const auto fill = [&](int count) {
            const int before = fills.rowCount();
            for (int i = 0; i < count; ++i)
                velquor.submit(orderFor(id++, i % 2 ? "SELL" : "BUY", 1));
            QTRY_COMPARE(fills.rowCount(), before + count);
        };
        fill(60);
        QScrollBar* bar = view->verticalScrollBar();
        QCOMPARE(bar->value(), 0);
        fill(1);
        QCOMPARE(bar->value(), 0);
        QCOMPARE(view->rowAt(0), 0);
        // The id has already moved past the last order: after 61 fills it is 62, and the newest
        // fill is 61.
        QCOMPARE(fills.fillAt(0).orderId, id - 1);

        bar->setValue(20);
        // The sequence stays with a fill, while its row number grows by three as new rows come in
        // above it.
        const qint64 reading = fills.fillAt(view->rowAt(0)).sequence;
        fill(3);
        QCOMPARE(fills.fillAt(view->rowAt(0)).sequence, reading);
        QVERIFY(bar->value() > 0);
    }
};

REGISTER_TEST(ConsoleFollowTest)
#include "tst_console_follow.moc"

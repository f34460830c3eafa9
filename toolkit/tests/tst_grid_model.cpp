#include "toolkit/grid_adapter.h"

#include <QAbstractItemModelTester>
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QTableView>
#include <QTest>
#include <functional>
#include <memory>

#include "testsupport/test_registry.h"

using toolkit::GridAdapter;

namespace {

using Change = std::function<void(GridAdapter&)>;

QIcon square() {
    QPixmap pixmap(8, 8);
    pixmap.fill(Qt::red);
    return QIcon(pixmap);
}

} // namespace

// The grid's table model keeps Qt's rules for a model (rows and columns told
// before and after they change, indexes and parents, data for every role, the
// headers) through every change the window makes to the grid; Qt's model
// tester checks each, and fails the test at the first one broken.
class GridModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theModelKeepsQtsRulesThroughEveryChange_data() {
        QTest::addColumn<Change>("change");
        QTest::newRow("rows grow") << Change([](GridAdapter& g) { g.setRows(30); });
        QTest::newRow("rows shrink") << Change([](GridAdapter& g) { g.setRows(3); });
        QTest::newRow("columns grow") << Change([](GridAdapter& g) { g.setCols(12); });
        QTest::newRow("columns shrink") << Change([](GridAdapter& g) { g.setCols(2); });
        QTest::newRow("down to the fixed row and column") << Change([](GridAdapter& g) {
            g.setRows(1);
            g.setCols(1);
        });
        QTest::newRow("empty") << Change([](GridAdapter& g) {
            g.setRows(0);
            g.setCols(0);
        });
        QTest::newRow("headers and cells written") << Change([](GridAdapter& g) {
            g.setTextMatrix(0, 2, QStringLiteral("Bid"));
            g.setTextMatrix(3, 0, QStringLiteral("ES"));
            g.setTextMatrix(3, 2, QStringLiteral("5432.25"));
            g.setTextMatrix(99, 99, QStringLiteral("out of range"));
        });
        QTest::newRow("colours, icons and notes") << Change([](GridAdapter& g) {
            g.setTextColorAt(2, 2, Qt::red);
            g.setIconAt(2, 1, square());
            g.setNoteAt(2, 3, QStringLiteral("stale"));
            g.setNoteAt(0, 3, QStringLiteral("a heading's note"));
        });
        QTest::newRow("the selection formatted") << Change([](GridAdapter& g) {
            g.setRow(1);
            g.setCol(1);
            g.setRowSel(4);
            g.setColSel(3);
            g.setFillStyle(GridAdapter::FillStyle::Repeat);
            g.setCellFontBold(true);
            g.setCellAlignment(Qt::AlignRight | Qt::AlignVCenter);
            g.setCellBackColor(Qt::yellow);
            g.setText(QStringLiteral("x"));
        });
        QTest::newRow("sizes and the font") << Change([](GridAdapter& g) {
            g.setColWidth(2, 1200);
            g.setRowHeight(3, 400);
            g.setFontName(QStringLiteral("Liberation Sans"));
            g.setFontSize(10);
        });
    }
    void theModelKeepsQtsRulesThroughEveryChange() {
        QFETCH(Change, change);
        QWidget window;
        auto* grid = new GridAdapter(&window);
        grid->setRows(6);
        grid->setCols(5);
        grid->setTextMatrix(1, 1, QStringLiteral("before"));
        window.show();
        QAbstractItemModelTester tester(grid->view()->model(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        change(*grid);
        // And once more from there: a second change starts from what the first left.
        grid->setRows(grid->rows() + 2);
        grid->setCols(grid->cols() + 1);
        grid->setTextMatrix(grid->rows() - 1, grid->cols() - 1, QStringLiteral("after"));
    }
};

REGISTER_TEST(GridModelTest)
#include "tst_grid_model.moc"

/*
 * Checks that a note or icon set on a grid cell reaches the table's model, its tooltip and its
 * accessible description, and is gone from them once cleared. Each test builds its own Fixture,
 * writes through the grid adapter, then reads back through the adapter, the Qt model or the
 * accessibility interface. The grid counts its heading row and column as 0, while the model and
 * the accessible table start at the first cell after them, so the helpers convert between the two.
 */
#include "toolkit/accessibility_events.h"
#include "toolkit/grid_adapter.h"

#include <QAccessible>
#include <QApplication>
#include <QHelpEvent>
#include <QStyle>
#include <QTableView>
#include <QTest>
#include <QToolTip>
#include <memory>

#include "testsupport/test_registry.h"

using toolkit::GridAdapter;

namespace {

// The description changes told to assistive technology while it lives, as
// "row,col: text" in the grid's numbering.
struct ToldDescriptions {
    QStringList told;
    toolkit::AccessibilityRecorder previous;
    ToldDescriptions() {
        // The lambda captures this, so the object must stay at one address until its destructor
        // hands back the recorder kept here.
        previous = toolkit::recordAccessibility([this](QAccessibleEvent& event) {
            if (event.type() != QAccessible::DescriptionChanged)
                return;
            QAccessibleInterface* face = event.accessibleInterface();
            QAccessibleTableCellInterface* cell = face ? face->tableCellInterface() : nullptr;
            if (!cell)
                return;
            // The accessible table counts from 0 without the headings, so its cell 4,0 is written
            // as "5,1".
            told << QStringLiteral("%1,%2: %3")
                        .arg(cell->rowIndex() + 1)
                        .arg(cell->columnIndex() + 1)
                        .arg(face->text(QAccessible::Description));
        });
    }
    ~ToldDescriptions() { toolkit::recordAccessibility(std::move(previous)); }
};

// Members initialise in the order declared: the window must exist before the grid, which is its
// child, and the grid before its view.
struct Fixture {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    GridAdapter* grid = new GridAdapter(window.get());
    QTableView* table = grid->view();

    Fixture() {
        window->resize(640, 400);
        grid->setGeometry(10, 20, 600, 300);
        grid->setRows(40);
        grid->setCols(10);
        window->show();
    }
    // Grid cell 3,1 is model index 2,0; row or column 0 would give -1 and so an invalid index,
    // which is why headings are read through headerData instead.
    QModelIndex at(int row, int col) const { return table->model()->index(row - 1, col - 1); }
    QString description(int row, int col) const {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(table);
        QAccessibleInterface* cell = face->tableInterface()->cellAt(row - 1, col - 1);
        return cell ? cell->text(QAccessible::Description) : QStringLiteral("<no cell>");
    }
};

} // namespace

// A cell's icon and note (tooltip and accessible description).
class GridNotesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aNoteIsTheCellsTooltipAndDescription() {
        Fixture f;
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        f.grid->setTextMatrix(3, 1, QStringLiteral("CL"));
        f.grid->setNoteAt(3, 1, QStringLiteral("Not subscribed"));
        f.grid->setNoteAt(3, 0, QStringLiteral("Not subscribed"));

        QCOMPARE(f.grid->noteAt(3, 1), QStringLiteral("Not subscribed"));
        QCOMPARE(f.grid->textMatrix(3, 1), QStringLiteral("CL"));
        QCOMPARE(f.at(3, 1).data(Qt::DisplayRole).toString(), QStringLiteral("CL"));
        QCOMPARE(f.at(3, 1).data(Qt::ToolTipRole).toString(), QStringLiteral("Not subscribed"));
        QCOMPARE(f.description(3, 1), QStringLiteral("Not subscribed"));
        // Column 0 of the grid is the vertical header, so the note on grid row 3 is found at
        // section 2.
        QCOMPARE(f.table->model()->headerData(2, Qt::Vertical, Qt::ToolTipRole).toString(),
                 QStringLiteral("Not subscribed"));
        QVERIFY(!f.at(3, 2).data(Qt::ToolTipRole).isValid());
        QCOMPARE(f.description(3, 2), QString());
        // The 40 rows run from 0 to 39, so row 40 is just past the end and reads as an empty note.
        QCOMPARE(f.grid->noteAt(40, 1), QString());

        // The table shows it where the pointer rests.
        const QPoint over = f.table->visualRect(f.at(3, 1)).center();
        // Sending the help event straight to the viewport avoids moving a real pointer and waiting
        // out the hover delay.
        QHelpEvent help(QEvent::ToolTip, over, f.table->viewport()->mapToGlobal(over));
        QApplication::sendEvent(f.table->viewport(), &help);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), QStringLiteral("Not subscribed"));
        QToolTip::hideText();

        f.grid->setNoteAt(3, 1, QString());
        QVERIFY(!f.at(3, 1).data(Qt::ToolTipRole).isValid());
        QCOMPARE(f.description(3, 1), QString());
    }

    void aChangedNoteIsToldToAssistiveTechnology() {
        Fixture f;
        ToldDescriptions recorded;
        f.grid->setNoteAt(5, 1, QStringLiteral("refused"));
        f.grid->setNoteAt(5, 1, QStringLiteral("refused")); // no change, nothing to tell
        f.grid->setNoteAt(5, 0, QStringLiteral("refused")); // a header: no cell of the table
        f.grid->setNoteAt(5, 1, QString());
        // Four calls give two events: the first note and its removal, which is told with an empty
        // description.
        QCOMPARE(recorded.told, (QStringList{"5,1: refused", "5,1: "}));
    }

    void anIconIsDrawnBeforeTheText() {
        Fixture f;
        const QIcon warning = f.grid->style()->standardIcon(QStyle::SP_MessageBoxWarning);
        QVERIFY(!warning.isNull());
        f.grid->setTextMatrix(2, 1, QStringLiteral("CL"));
        f.grid->setIconAt(2, 1, warning);
        QVERIFY(!f.grid->iconAt(2, 1).isNull());
        // QIcon has no equality operator, so the cache keys are compared to show it is the same
        // icon.
        QVERIFY(f.at(2, 1).data(Qt::DecorationRole).value<QIcon>().cacheKey() ==
                warning.cacheKey());
        QCOMPARE(f.at(2, 1).data(Qt::DisplayRole).toString(), QStringLiteral("CL"));
        QVERIFY(!f.at(2, 2).data(Qt::DecorationRole).isValid());
        f.grid->setIconAt(2, 1, QIcon());
        QVERIFY(f.grid->iconAt(2, 1).isNull());
        QVERIFY(!f.at(2, 1).data(Qt::DecorationRole).isValid());
        QVERIFY(f.grid->iconAt(-1, 1).isNull());
    }
};

REGISTER_TEST(GridNotesTest)
#include "tst_grid_notes.moc"

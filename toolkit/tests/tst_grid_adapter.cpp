/*
 * Drives a GridAdapter through its own cell interface and through the keys and clicks a user sends
 * to the QTableView inside it, then compares the two sides. The adapter counts the fixed row and
 * column as 0, while the table shows those as headers and numbers its body from 0, so the
 * fixture's helpers convert between them. Text, formats and colours written by cell must come back
 * through the model's roles. Moves, focus and keys must come back as the adapter's signals. Tests
 * that depend on focus or on a settled layout first wait for ready().
 */
#include "toolkit/grid_adapter.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <memory>

#include "testsupport/test_registry.h"

using toolkit::GridAdapter;

namespace {

// A 40 x 10 grid, shown and focused in a window of its own.
struct Fixture {
    // Owns the grid and, through it, the table; the raw pointers below are valid as long as this
    // is. The members are initialised in this order, each from the one before.
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    GridAdapter* grid = new GridAdapter(window.get());
    // Where the user's keys and clicks go.
    QTableView* table = grid->view();

    Fixture() {
        window->resize(640, 400);
        grid->setGeometry(10, 20, 600, 300);
        // The counts include the fixed row and column, so the body runs over rows 1 to 39 and
        // columns 1 to 9, and 40 or 10 is already outside.
        grid->setRows(40);
        grid->setCols(10);
        window->show();
        window->activateWindow();
        grid->setFocus();
    }
    // Activation comes from the window system some time after show(), so this waits for it;
    // without an active window the grid has no focus and key and focus tests would mean nothing.
    bool ready() const { return QTest::qWaitForWindowActive(window.get()) && grid->hasFocus(); }

    // Where the user clicks for body cell (row, col), in viewport coordinates.
    QPoint cellCentre(int row, int col) const {
        // Cell (9, 6) of the grid is index (8, 5) of the model, since row 0 and column 0 are
        // headers there. The centre keeps the click clear of the grid lines.
        return table->visualRect(table->model()->index(row - 1, col - 1)).center();
    }
    QVariant body(int row, int col, int role) const {
        return table->model()->index(row - 1, col - 1).data(role);
    }
    // Sections count from 0 as well: horizontal section 2 is the grid's column 3. The corner cell
    // (0, 0) belongs to neither header.
    QVariant header(Qt::Orientation orientation, int section, int role) const {
        return table->model()->headerData(section, orientation, role);
    }
};

} // namespace

// Each test builds a Fixture of its own, so no current cell, selection or format carries over from
// one to another.
class GridAdapterTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cellsAreAddressedUniformly() {
        Fixture f;
        f.grid->setTextMatrix(0, 0, QStringLiteral("corner"));
        f.grid->setTextMatrix(0, 3, QStringLiteral("Bid"));
        f.grid->setTextMatrix(7, 0, QStringLiteral("7"));
        f.grid->setTextMatrix(7, 3, QStringLiteral("12.30"));
        // Row 40 is one past the last and column -1 one before the first. Such writes are dropped,
        // and reading there gives an empty string.
        f.grid->setTextMatrix(40, 3, QStringLiteral("outside"));
        f.grid->setTextMatrix(3, -1, QStringLiteral("outside"));

        QCOMPARE(f.grid->textMatrix(0, 0), QStringLiteral("corner"));
        QCOMPARE(f.grid->textMatrix(0, 3), QStringLiteral("Bid"));
        QCOMPARE(f.grid->textMatrix(7, 0), QStringLiteral("7"));
        QCOMPARE(f.grid->textMatrix(7, 3), QStringLiteral("12.30"));
        QCOMPARE(f.grid->textMatrix(40, 3), QString());
        // The headers show the fixed row and column, the table the body.
        QCOMPARE(f.header(Qt::Horizontal, 2, Qt::DisplayRole).toString(), QStringLiteral("Bid"));
        QCOMPARE(f.header(Qt::Vertical, 6, Qt::DisplayRole).toString(), QStringLiteral("7"));
        QCOMPARE(f.body(7, 3, Qt::DisplayRole).toString(), QStringLiteral("12.30"));
    }

    void currentCellTextFollowsFillStyle_data() {
        QTest::addColumn<GridAdapter::FillStyle>("style");
        QTest::addColumn<QStringList>("written"); // cells (2..3, 4..5) after the write
        QTest::newRow("single") << GridAdapter::FillStyle::Single << QStringList{"x", "", "", ""};
        QTest::newRow("repeat") << GridAdapter::FillStyle::Repeat
                                << QStringList{"x", "x", "x", "x"};
    }
    void currentCellTextFollowsFillStyle() {
        QFETCH(GridAdapter::FillStyle, style);
        QFETCH(QStringList, written);
        Fixture f;
        f.grid->setFillStyle(style);
        // The current cell comes first and the far corner of the selection after it, because
        // moving the current cell collapses the selection. This selects rows 2 to 3 and columns 4
        // to 5.
        f.grid->setRow(2);
        f.grid->setCol(4);
        f.grid->setRowSel(3);
        f.grid->setColSel(5);
        f.grid->setText(QStringLiteral("x"));
        QCOMPARE(f.grid->text(), QStringLiteral("x"));
        // Listed row by row, matching the "written" column: with Single only the first, the
        // current cell (2, 4), has the text.
        const QStringList cells{f.grid->textMatrix(2, 4), f.grid->textMatrix(2, 5),
                                f.grid->textMatrix(3, 4), f.grid->textMatrix(3, 5)};
        QCOMPARE(cells, written);
        // The cell just above the selection shows that Repeat stops at its edge.
        QCOMPARE(f.grid->textMatrix(1, 4), QString());
    }

    void formattingRepeatsOverTheSelectionFixedCellsIncluded() {
        Fixture f;
        f.grid->setRow(0);
        f.grid->setCol(0);
        // Together with the current cell at (0, 0) this selects the whole grid, fixed row and
        // column included, so the bold and the alignment must reach the headers too.
        f.grid->setRowSel(39);
        f.grid->setColSel(9);
        f.grid->setFillStyle(GridAdapter::FillStyle::Repeat);
        f.grid->setCellFontBold(true);
        f.grid->setCellAlignment(Qt::AlignCenter);
        f.grid->setRow(5);
        f.grid->setCol(2);
        // Repeat is still on, but the selection is now the current cell alone, so the colour goes
        // to one cell.
        f.grid->setCellBackColor(QColor(0xE0, 0xE0, 0xE0));

        QVERIFY(f.grid->cellFontBold());
        QCOMPARE(f.grid->cellAlignment(), Qt::AlignCenter);
        QCOMPARE(f.grid->cellBackColor(), QColor(0xE0, 0xE0, 0xE0));
        QVERIFY(f.body(39, 9, Qt::FontRole).value<QFont>().bold());
        QVERIFY(f.header(Qt::Horizontal, 0, Qt::FontRole).value<QFont>().bold());
        QVERIFY(f.header(Qt::Vertical, 38, Qt::FontRole).value<QFont>().bold());
        // Vertical section 4 is the grid's row 5, one of the fixed cells in the repeated
        // selection.
        QCOMPARE(f.header(Qt::Vertical, 4, Qt::TextAlignmentRole).value<Qt::Alignment>(),
                 Qt::AlignCenter);
        QCOMPARE(f.body(5, 2, Qt::BackgroundRole).value<QBrush>().color(),
                 QColor(0xE0, 0xE0, 0xE0));
        // Moving the current cell collapsed the selection, so only (5, 2) is shaded.
        QVERIFY(!f.body(5, 3, Qt::BackgroundRole).isValid());
    }

    void leaveCellFiresWhileTheOldCellIsCurrent() {
        Fixture f;
        QVERIFY(f.ready());
        QList<QPoint> leftFrom;
        // Reads the position inside the handler, which is what proves the signal comes before the
        // move. The points are (column, row), the reverse of the grid's own argument order.
        connect(f.grid, &GridAdapter::leaveCell, f.grid,
                [&] { leftFrom << QPoint(f.grid->col(), f.grid->row()); });

        f.grid->setRow(4);                                                              // by code
        QTest::keyClick(f.table, Qt::Key_Right);                                        // by key
        QTest::mouseClick(f.table->viewport(), Qt::LeftButton, {}, f.cellCentre(9, 6)); // by mouse
        f.grid->setCol(6);                                                              // no move

        // Starting from row 1, column 1: setRow(4) leaves (1, 1), the Right key leaves (1, 4) for
        // column 2, and the click on row 9, column 6 leaves (2, 4). The last setCol(6) names the
        // column it is already in and adds nothing.
        QCOMPARE(leftFrom, (QList<QPoint>{{1, 1}, {1, 4}, {2, 4}}));
        QCOMPARE(f.grid->row(), 9);
        QCOMPARE(f.grid->col(), 6);
    }

    void shiftArrowsExtendTheSelection() {
        Fixture f;
        QVERIFY(f.ready());
        f.grid->setRow(3);
        f.grid->setCol(2);
        // From (3, 2), Shift+Down takes in row 4 and Shift+Right column 3. Writing with Repeat
        // then shows which cells the keys selected: four, and not (5, 2).
        QTest::keyClick(f.table, Qt::Key_Down, Qt::ShiftModifier);
        QTest::keyClick(f.table, Qt::Key_Right, Qt::ShiftModifier);
        f.grid->setFillStyle(GridAdapter::FillStyle::Repeat);
        f.grid->setText(QStringLiteral("x"));
        for (int r = 3; r <= 4; ++r)
            for (int c = 2; c <= 3; ++c)
                QCOMPARE(f.grid->textMatrix(r, c), QStringLiteral("x"));
        QCOMPARE(f.grid->textMatrix(5, 2), QString());
    }

    void keysReachTheWindow_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("typed"); // what keyPress carries; empty when it does not fire
        QTest::addColumn<int>("rowAfter");
        QTest::newRow("letter") << int(Qt::Key_E) << "e"
                                << "e" << 5;
        QTest::newRow("digit") << int(Qt::Key_7) << "7"
                               << "7" << 5;
        QTest::newRow("space") << int(Qt::Key_Space) << " "
                               << " " << 5;
        QTest::newRow("enter") << int(Qt::Key_Return) << "\r"
                               << "\r" << 5;
        QTest::newRow("backspace") << int(Qt::Key_Backspace) << "\b"
                                   << "\b" << 5;
        // Delete and Escape carry a text of their own but must not reach keyPress, while Enter and
        // Backspace must; keyDown fires for all four.
        QTest::newRow("delete") << int(Qt::Key_Delete) << "\x7f"
                                << "" << 5;
        QTest::newRow("escape") << int(Qt::Key_Escape) << "\x1b"
                                << "" << 5;
        QTest::newRow("down") << int(Qt::Key_Down) << ""
                              << "" << 6;
        QTest::newRow("shift alone") << int(Qt::Key_Shift) << ""
                                     << "" << 5;
    }
    void keysReachTheWindow() {
        QFETCH(int, key);
        QFETCH(QString, text);
        QFETCH(QString, typed);
        QFETCH(int, rowAfter);
        Fixture f;
        QVERIFY(f.ready());
        for (int r = 1; r < 40; ++r)
            f.grid->setTextMatrix(r, 2,
                                  QStringLiteral("e%1").arg(r)); // bait for a search by letter
        f.grid->setRow(5);
        f.grid->setCol(2);
        QList<int> keysDown;
        QString keysTyped;
        connect(f.grid, &GridAdapter::keyDown, f.grid, [&](const QKeyEvent& e) {
            keysDown << e.key();
            // A failed QCOMPARE returns from this lambda only; the failure is still recorded, and
            // the test goes on.
            QCOMPARE(f.grid->row(), 5); // before the grid acts on the key
        });
        connect(f.grid, &GridAdapter::keyPress, f.grid, [&](QChar c) { keysTyped += c; });

        // Built by hand so that the event carries exactly the row's text, and sent straight to the
        // table, which handles it before sendEvent() returns.
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(f.table, &press);

        QCOMPARE(keysDown, QList<int>{key});
        QCOMPARE(keysTyped, typed);
        // Only the Down row expects a move, from 5 to 6. The letter "e" must leave the row at 5
        // although every body row has a matching text.
        QCOMPARE(f.grid->row(), rowAfter);
        QCOMPARE(f.grid->col(), 2);
    }

    void tabLeavesTheGrid() {
        Fixture f;
        // Created after the grid, so it follows it in the tab order and is where Tab must land.
        auto* next = new QWidget(f.window.get());
        next->setFocusPolicy(Qt::StrongFocus);
        next->show();
        QVERIFY(f.ready());
        int keysDown = 0;
        connect(f.grid, &GridAdapter::keyDown, f.grid, [&] { ++keysDown; });
        QTest::keyClick(f.table, Qt::Key_Tab);
        QVERIFY(next->hasFocus());
        // Tab goes to changing the focus: no keyDown fires and the current cell stays where it
        // was.
        QCOMPARE(keysDown, 0);
        QCOMPARE(f.grid->row(), 1);
        QCOMPARE(f.grid->col(), 1);
    }

    void doubleClickAndFocusAreReported_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("doubleClicks");
        QTest::newRow("left") << int(Qt::LeftButton) << 1;
        QTest::newRow("right") << int(Qt::RightButton) << 0;
    }
    void doubleClickAndFocusAreReported() {
        QFETCH(int, button);
        QFETCH(int, doubleClicks);
        Fixture f;
        auto* other = new QWidget(f.window.get());
        other->setFocusPolicy(Qt::StrongFocus);
        other->show();
        QVERIFY(f.ready());
        // The focus is moved away before the spies are made, so the only gain counted is the one
        // the click causes.
        other->setFocus();
        QSignalSpy focus(f.grid, &GridAdapter::gotFocus);
        QSignalSpy doubleClicked(f.grid, &GridAdapter::dblClick);

        // As a mouse sends it: press and release, then the second press as a double-click.
        const auto pressed = static_cast<Qt::MouseButton>(button);
        QTest::mouseClick(f.table->viewport(), pressed, {}, f.cellCentre(12, 4));
        QTest::mouseDClick(f.table->viewport(), pressed, {}, f.cellCentre(12, 4));
        QTest::mouseRelease(f.table->viewport(), pressed, {}, f.cellCentre(12, 4));

        QCOMPARE(focus.count(), 1);
        QVERIFY(f.grid->hasFocus());
        // Only the left button reports a double-click. The right one still takes the focus and
        // moves the current cell to (12, 4), as the checks after this show for both rows.
        QCOMPARE(doubleClicked.count(), doubleClicks);
        QCOMPARE(f.grid->row(), 12);
        QCOMPARE(f.grid->col(), 4);
    }

    void focusGoesToTheTableAndIsReported() {
        Fixture f;
        auto* other = new QWidget(f.window.get());
        other->setFocusPolicy(Qt::StrongFocus);
        other->show();
        QVERIFY(f.ready());
        other->setFocus();
        QSignalSpy focus(f.grid, &GridAdapter::gotFocus);
        f.grid->setFocus();
        // The adapter passes the focus on to its table, yet hasFocus() on the adapter still
        // answers true.
        QCOMPARE(QApplication::focusWidget(), f.table);
        QVERIFY(f.grid->hasFocus());
        QCOMPARE(focus.count(), 1);
        other->setFocus();
        // Losing the focus is not reported, so the count stays at 1.
        QCOMPARE(focus.count(), 1);
    }

    void sizesAndCellGeometryAreInTwips() {
        Fixture f;
        QVERIFY(f.ready());
        // A twip is 1/1440 inch, so 96 dots an inch give 1440 / 96 = 15. The figures below hold
        // only at this resolution and with a frame of 1 pixel.
        QCOMPARE(f.grid->logicalDpiX(), 96); // 15 twips a pixel
        QCOMPARE(f.table->frameWidth(), 1);
        f.grid->setColWidth(0, 450);
        f.grid->setColWidth(3, 1200);
        f.grid->setRowHeight(0, 300);
        f.grid->setRowHeight(1, 300);
        f.grid->setRowHeight(2, 360);
        QCOMPARE(f.grid->colWidth(0), 450);
        QCOMPARE(f.grid->colWidth(3), 1200);
        QCOMPARE(f.grid->colWidth(2), 1050); // the default
        QCOMPARE(f.grid->rowHeight(0), 300);
        QCOMPARE(f.grid->rowHeight(2), 360);
        // The table keeps Qt's meaning: pixels, body rows counted from 0.
        QCOMPARE(f.table->rowHeight(1), 24);
        QCOMPARE(f.table->columnWidth(2), 80);
        f.grid->setRow(2);
        f.grid->setCol(3);
        // Asked at once, before the table has laid itself out again: the frame
        // (1 px), column 0 (30 px), columns 1 and 2 (70 px each); the frame,
        // row 0 and row 1 (20 px each).
        QCOMPARE(f.grid->cellLeft(), 171 * 15);
        QCOMPARE(f.grid->cellTop(), 41 * 15);
        QCOMPARE(f.grid->cellWidth(), 1200);
        QCOMPARE(f.grid->cellHeight(), 360);

        // Where the table draws that cell, once it has laid itself out.
        QTRY_COMPARE(f.table->viewport()->geometry().topLeft(), QPoint(31, 21));
        // visualRect() counts from the viewport, which starts after the frame and the headers at
        // (31, 21). Two columns of 70 and one row of 20 come before the cell, so 31 + 140 = 171
        // and 21 + 20 = 41, the same place cellLeft() and cellTop() gave.
        QCOMPARE(f.table->visualRect(f.table->currentIndex())
                     .translated(f.table->viewport()->geometry().topLeft()),
                 QRect(171, 41, 79, 23)); // less the grid line
    }

    void fixedRowAndColumnStayInView() {
        Fixture f;
        QVERIFY(f.ready());
        f.grid->setTextMatrix(0, 1, QStringLiteral("Symbol"));
        f.grid->setTextMatrix(39, 0, QStringLiteral("39"));
        // 3000 twips are 200 pixels; with eight body columns at the default 70 that makes 760,
        // more than the grid's 600.
        f.grid->setColWidth(9, 3000); // wider than the grid, so it scrolls both ways
        QScrollBar* down = f.table->verticalScrollBar();
        QScrollBar* across = f.table->horizontalScrollBar();
        down->setValue(down->maximum());
        across->setValue(across->maximum());
        // A maximum of 0 would mean there is nothing to scroll, and the checks below would then
        // pass without proving anything.
        QVERIFY(down->maximum() > 0);
        QVERIFY(across->maximum() > 0);

        QVERIFY(f.table->horizontalHeader()->isVisible());
        QVERIFY(f.table->verticalHeader()->isVisible());
        // With both bars at their ends, the headers still lie directly against the frame.
        QCOMPARE(f.table->horizontalHeader()->geometry().top(), f.table->frameWidth());
        QCOMPARE(f.table->verticalHeader()->geometry().left(), f.table->frameWidth());
        // Row 39's number is beside row 39, which is in view.
        const int row39 = f.table->rowViewportPosition(38);
        QVERIFY(row39 >= 0 && row39 < f.table->viewport()->height());
        // The header and the body must scroll by the same amount, or a row's number would stand
        // beside another row.
        QCOMPARE(f.table->verticalHeader()->sectionViewportPosition(38), row39);
    }

    void theTableFillsTheGrid() {
        Fixture f;
        QCOMPARE(f.table->parentWidget(), f.grid);
        // The geometry is relative to the grid, so it starts at (0, 0) and not at the grid's own
        // place (10, 20) in the window.
        QCOMPARE(f.table->geometry(), QRect(0, 0, 600, 300));
        f.grid->resize(450, 200);
        QCOMPARE(f.table->geometry(), QRect(0, 0, 450, 200));
    }

    void textColourIsSetPerCellWithoutMovingTheCurrentCell() {
        Fixture f;
        f.grid->setRow(3);
        f.grid->setCol(2);
        // Made after the two moves above, so it counts only what the colour calls might cause.
        QSignalSpy left(f.grid, &GridAdapter::leaveCell);
        const QColor grey(0x76, 0x76, 0x76);
        f.grid->setTextColorAt(5, 4, grey);
        f.grid->setTextColorAt(0, 4, grey);
        f.grid->setTextColorAt(40, 4, grey); // outside: nothing
        f.grid->setTextColorAt(5, 10, grey);

        QCOMPARE(f.grid->textColorAt(5, 4), grey);
        // An invalid QColor stands for "no colour of its own"; a cell never coloured and a cell
        // outside the grid both answer with it.
        QCOMPARE(f.grid->textColorAt(5, 5), QColor());
        QCOMPARE(f.grid->textColorAt(40, 4), QColor());
        QCOMPARE(f.body(5, 4, Qt::ForegroundRole).value<QBrush>().color(), grey);
        QVERIFY(!f.body(5, 5, Qt::ForegroundRole).isValid());
        QCOMPARE(f.header(Qt::Horizontal, 3, Qt::ForegroundRole).value<QBrush>().color(), grey);
        QCOMPARE(left.count(), 0);
        QCOMPARE(f.grid->row(), 3);
        QCOMPARE(f.grid->col(), 2);

        // Setting the invalid colour takes the cell's own colour away, and the model then gives no
        // foreground at all, not a default one.
        f.grid->setTextColorAt(5, 4, QColor());
        QVERIFY(!f.body(5, 4, Qt::ForegroundRole).isValid());
    }

    void fontIsReportedAsSet() {
        Fixture f;
        // The name must come back as given, whether or not such a font is installed;
        // QFont::family() likewise returns the family asked for.
        f.grid->setFontName(QStringLiteral("Classic Sans"));
        f.grid->setFontSize(8.25);
        QCOMPARE(f.grid->fontName(), QStringLiteral("Classic Sans"));
        QCOMPARE(f.grid->fontSize(), 8.25);
        QCOMPARE(f.table->font().family(), QStringLiteral("Classic Sans"));
        // Compared through pointSizeF(), since pointSize() is an integer and would lose the
        // quarter point.
        QCOMPARE(f.table->font().pointSizeF(), 8.25);
    }
};

REGISTER_TEST(GridAdapterTest)
#include "tst_grid_adapter.moc"

/*
 * Presents a QTableView as a grid whose fixed cells are row 0 and column 0, with sizes in twips.
 * One model holds the cells; the view shows the fixed ones as headers and corner, and grid cell
 * (r, c) as item (r - 1, c - 1). The grid keeps its own current cell and selection: moves made by
 * code are pushed into the view under m_syncing, while the user's moves come back through the
 * selection model's signals. Event filters on the table, its viewport and its corner button see
 * keys, double-clicks and painting before those widgets do.
 */
#include "grid_adapter.h"

#include "accessibility_events.h"
#include "twips.h"

#include <QAbstractButton>
#include <QAbstractTableModel>
#include <QAccessible>
#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionHeader>
#include <QTableView>

#include <algorithm>
#include <functional>
#include <vector>

namespace toolkit {

namespace {

// Wide enough for a price, and for nine such columns and a row-number column
// to fit a board of about seven inches.
constexpr int kDefaultColWidthTwips = 1050;
// Room above and below the text of a row.
constexpr int kRowPaddingPx = 5;

// What one cell shows. An invalid colour, a null icon or an empty note means none is set;
// cellData() then answers with an empty QVariant, and the view falls back to its own look.
struct Cell {
    QString text;
    QColor background;
    QColor foreground;
    QIcon icon;
    QString note;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
    bool bold = false;
};

} // namespace

// Every cell of the grid, fixed ones included. The view sees the body cells as
// its items and the fixed row and column as its header sections.
class GridAdapter::Model final : public QAbstractTableModel {
public:
    explicit Model(QObject* parent)
        : QAbstractTableModel(parent) {}

    // Gives every cell a fresh Cell, so texts, colours, icons and notes are lost even where the
    // old and new sizes overlap. The reset also clears the view's current cell and selection,
    // which is why setRows() and setCols() call showStateInView() afterwards.
    void resize(int rows, int cols) {
        beginResetModel();
        m_rows = rows;
        m_cols = cols;
        m_cells.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols), Cell{});
        endResetModel();
    }

    // Cells lie row by row: with 10 columns, cell (2, 3) is element 2 * 10 + 3 = 23. Nothing is
    // checked here, so the caller must pass a cell that exists, and a reference must not be kept
    // across resize().
    Cell& cell(int row, int col) {
        return m_cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(m_cols) +
                       static_cast<std::size_t>(col)];
    }
    const Cell& cell(int row, int col) const {
        return m_cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(m_cols) +
                       static_cast<std::size_t>(col)];
    }

    // Both fonts are made here once, so a FontRole request only has to pick one.
    void setFonts(const QFont& regular) {
        m_font = regular;
        m_boldFont = regular;
        m_boldFont.setBold(true);
        changedAll();
    }

    // Tells the view that cell (row, col) must be drawn again.
    void changed(int row, int col) {
        // The place where the view draws the cell decides the signal: cell (3, 2) is item (2, 1),
        // cell (0, 2) is section 1 of the horizontal header, and cell (0, 0) belongs to no item or
        // section.
        if (row > 0 && col > 0) {
            const QModelIndex at = index(row - 1, col - 1);
            Q_EMIT dataChanged(at, at);
        } else if (row == 0 && col > 0) {
            Q_EMIT headerDataChanged(Qt::Horizontal, col - 1, col - 1);
        } else if (col == 0 && row > 0) {
            Q_EMIT headerDataChanged(Qt::Vertical, row - 1, row - 1);
        } else {
            cornerChanged();
        }
    }

    // The last item is at m_rows - 2: a grid of 5 rows has items 0 to 3. With the fixed row alone
    // that would be -1, so each range is told only when it holds something.
    void changedAll() {
        if (m_rows > 1 && m_cols > 1)
            Q_EMIT dataChanged(index(0, 0), index(m_rows - 2, m_cols - 2));
        if (m_cols > 1)
            Q_EMIT headerDataChanged(Qt::Horizontal, 0, m_cols - 2);
        if (m_rows > 1)
            Q_EMIT headerDataChanged(Qt::Vertical, 0, m_rows - 2);
        cornerChanged();
    }

    // Serves body cells and header sections alike, so a fixed cell can have its own colour, icon
    // and note too.
    QVariant cellData(const Cell& c, int role) const {
        switch (role) {
        case Qt::DisplayRole:
            return c.text;
        case Qt::FontRole:
            return c.bold ? m_boldFont : m_font;
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(c.alignment);
        case Qt::BackgroundRole:
            return c.background.isValid() ? QVariant(QBrush(c.background)) : QVariant();
        case Qt::ForegroundRole:
            return c.foreground.isValid() ? QVariant(QBrush(c.foreground)) : QVariant();
        case Qt::DecorationRole:
            return c.icon.isNull() ? QVariant() : QVariant(c.icon);
        case Qt::ToolTipRole:
        case Qt::AccessibleDescriptionRole:
            return c.note.isEmpty() ? QVariant() : QVariant(c.note);
        default:
            return {};
        }
    }

    // The fixed row is not counted: a grid of 5 rows has 4 rows of items. A valid parent asks for
    // the children of an item, and a table's items have none.
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : std::max(0, m_rows - 1);
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : std::max(0, m_cols - 1);
    }
    QVariant data(const QModelIndex& at, int role) const override {
        if (!at.isValid())
            return {};
        return cellData(cell(at.row() + 1, at.column() + 1), role);
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (section < 0)
            return {};
        // Section 0 is grid column 1 or row 1. The upper bound is tested here because cell() does
        // not test it.
        if (orientation == Qt::Horizontal)
            return section + 1 < m_cols ? cellData(cell(0, section + 1), role) : QVariant();
        return section + 1 < m_rows ? cellData(cell(section + 1, 0), role) : QVariant();
    }
    Qt::ItemFlags flags(const QModelIndex& at) const override {
        return at.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

    // Called when cell (0, 0), drawn in the view's corner, has changed.
    std::function<void()> cornerChanged = [] {};

private:
    int m_rows = 0;
    int m_cols = 0;
    std::vector<Cell> m_cells;
    QFont m_font;
    QFont m_boldFont;
};

// The view's selection model, which tells the grid before the current cell
// moves, so that leaveCell fires while the old cell is still current.
class GridAdapter::CurrentCellGate final : public QItemSelectionModel {
public:
    CurrentCellGate(GridAdapter* grid, QAbstractItemModel* model)
        : QItemSelectionModel(model, grid->m_view)
        , m_grid(grid) {}

    // The view moves its current cell through this virtual method, so the grid hears of the move
    // before the base class changes anything.
    void setCurrentIndex(const QModelIndex& index, SelectionFlags command) override {
        if (index != currentIndex())
            m_grid->aboutToMoveTo(index);
        QItemSelectionModel::setCurrentIndex(index, command);
    }

private:
    GridAdapter* m_grid;
};

GridAdapter::GridAdapter(QWidget* parent)
    : QWidget(parent)
    , m_view(new QTableView(this))
    , m_model(new Model(this))
    , m_fontName(font().family()) {
    m_model->resize(m_rows, m_cols);
    m_view->setModel(m_model);
    // setSelectionModel() does not delete the model it replaces, so the one made by setModel() is
    // fetched first and deleted once the gate is in its place.
    QItemSelectionModel* initial = m_view->selectionModel();
    auto* gate = new CurrentCellGate(this, m_model);
    m_view->setSelectionModel(gate);
    delete initial;
    // After the table's own handlers, as for any of its other observers.
    connect(gate, &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { viewCurrentChanged(current); });
    connect(gate, &QItemSelectionModel::selectionChanged, this, &GridAdapter::viewSelectionChanged);
    connect(m_view, &QAbstractItemView::doubleClicked, this, &GridAdapter::viewDoubleClicked);
    // Reported once the table has taken the focus, however it came.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now == m_view)
            Q_EMIT gotFocus();
    });

    // The grid is the window's control; the table in it takes the focus.
    setFocusPolicy(m_view->focusPolicy());
    setFocusProxy(m_view);
    // Keys reach the table itself but mouse events reach its viewport, so each needs the filter.
    m_view->installEventFilter(this);
    m_view->viewport()->installEventFilter(this);

    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setSelectionMode(QAbstractItemView::ContiguousSelection);
    // Tab moves on to the window's next control, as on any grid of text cells.
    m_view->setTabKeyNavigation(false);
    m_view->setCornerButtonEnabled(false);
    m_view->setWordWrap(false);
    for (QHeaderView* header : {m_view->horizontalHeader(), m_view->verticalHeader()}) {
        header->setSectionsClickable(false);
        header->setHighlightSections(false);
        // Fixed stops the user from dragging the sections, while resizeSection() still works for
        // setColWidth() and setRowHeight().
        header->setSectionResizeMode(QHeaderView::Fixed);
        header->setMinimumSectionSize(1);
    }
    // At 96 dots per inch 1050 twips are 1050 * 96 / 1440 = 70 pixels. Column 0 has no section in
    // the horizontal header: its width is that of the vertical header, kept in m_fixedColWidthPx
    // as well.
    m_view->horizontalHeader()->setDefaultSectionSize(pixelsX(kDefaultColWidthTwips));
    m_fixedColWidthPx = pixelsX(kDefaultColWidthTwips);
    m_view->verticalHeader()->setFixedWidth(m_fixedColWidthPx);

    // Cell (0, 0) sits in the table's corner, which draws no text of its own.
    m_corner = m_view->findChild<QAbstractButton*>();
    if (m_corner)
        m_corner->installEventFilter(this);
    // In place before applyFont(), whose setFonts() calls it. Until now it was the empty function,
    // so the model's calls during construction did nothing.
    m_model->cornerChanged = [this] {
        if (m_corner)
            m_corner->update();
    };

    applyFont();
    showStateInView();
}

GridAdapter::~GridAdapter() = default;

// The fixed row stays whatever is asked. The cells are emptied, here and in setCols(), so a window
// must set the size before it fills the grid. The current cell goes back to (1, 1) without a
// leaveCell, or to row 0 where there is no body row: setRows(1) gives min(1, 0) = 0.
void GridAdapter::setRows(int rows) {
    m_rows = std::max(1, rows);
    m_model->resize(m_rows, m_cols);
    m_row = m_rowSel = std::min(1, m_rows - 1);
    m_col = m_colSel = std::min(1, m_cols - 1);
    showStateInView();
}

void GridAdapter::setCols(int cols) {
    m_cols = std::max(1, cols);
    m_model->resize(m_rows, m_cols);
    m_row = m_rowSel = std::min(1, m_rows - 1);
    m_col = m_colSel = std::min(1, m_cols - 1);
    showStateInView();
}

// Fixed cells count as cells. For a position outside the grid, the getters that take one answer
// with an empty value and the setters do nothing.
bool GridAdapter::isCell(int row, int col) const {
    return row >= 0 && row < m_rows && col >= 0 && col < m_cols;
}

QString GridAdapter::textMatrix(int row, int col) const {
    return isCell(row, col) ? m_model->cell(row, col).text : QString();
}

void GridAdapter::setTextMatrix(int row, int col, const QString& text) {
    if (!isCell(row, col))
        return;
    QString& cellText = m_model->cell(row, col).text;
    // A text that stays the same sends no signal, so writing it again costs no redraw.
    if (cellText == text)
        return;
    cellText = text;
    m_model->changed(row, col);
}

// Runs f on the cells a change is meant for: the current cell under FillStyle::Single, otherwise
// the whole selected rectangle. The far corner may lie above or left of the current cell, hence
// min and max: current cell (4, 3) with far corner (2, 5) covers rows 2 to 4 and columns 3 to 5,
// nine cells.
template <typename F> void GridAdapter::forEachTarget(F f) {
    if (m_fillStyle == FillStyle::Single) {
        f(m_row, m_col);
        return;
    }
    const int top = std::min(m_row, m_rowSel);
    const int bottom = std::max(m_row, m_rowSel);
    const int left = std::min(m_col, m_colSel);
    const int right = std::max(m_col, m_colSel);
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c)
            f(r, c);
}

QColor GridAdapter::textColorAt(int row, int col) const {
    return isCell(row, col) ? m_model->cell(row, col).foreground : QColor();
}

void GridAdapter::setTextColorAt(int row, int col, const QColor& colour) {
    if (!isCell(row, col))
        return;
    QColor& foreground = m_model->cell(row, col).foreground;
    if (foreground == colour)
        return;
    foreground = colour;
    m_model->changed(row, col);
}

QIcon GridAdapter::iconAt(int row, int col) const {
    return isCell(row, col) ? m_model->cell(row, col).icon : QIcon();
}

void GridAdapter::setIconAt(int row, int col, const QIcon& icon) {
    if (!isCell(row, col))
        return;
    Cell& cell = m_model->cell(row, col);
    // QIcon has no equality operator, so only "none before, none now" can be skipped; setting the
    // same icon again redraws the cell.
    if (cell.icon.isNull() && icon.isNull())
        return;
    cell.icon = icon;
    m_model->changed(row, col);
}

QString GridAdapter::noteAt(int row, int col) const {
    return isCell(row, col) ? m_model->cell(row, col).note : QString();
}

void GridAdapter::setNoteAt(int row, int col, const QString& note) {
    if (!isCell(row, col))
        return;
    QString& kept = m_model->cell(row, col).note;
    if (kept == note)
        return;
    kept = note;
    m_model->changed(row, col);
    // Body cells only: for a fixed cell the lookup would ask for row or column -1.
    if (row > 0 && col > 0)
        tellDescriptionChanged(row, col);
}

void GridAdapter::tellDescriptionChanged(int row, int col) {
    // Qt's AT-SPI bridge forwards a description change, as the cell's
    // accessible-description property changing, which a screen reader speaks
    // for the cell with the focus; it drops an Alert event, and Qt 6.4 has no
    // announcement event.
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(m_view);
    // Each lookup may give null, and then the note is kept but no event is sent. cellAt() counts
    // body cells from 0, hence the - 1.
    QAccessibleTableInterface* cells = table ? table->tableInterface() : nullptr;
    QAccessibleInterface* cell = cells ? cells->cellAt(row - 1, col - 1) : nullptr;
    if (!cell)
        return;
    QAccessibleEvent event(cell, QAccessible::DescriptionChanged);
    tellAccessibility(event);
}

// Goes through setTextMatrix(), so a target that already holds the text is not redrawn. The format
// setters below signal each target, changed or not.
void GridAdapter::setText(const QString& text) {
    forEachTarget([&](int r, int c) { setTextMatrix(r, c, text); });
}

void GridAdapter::setRow(int row) {
    if (row >= 0 && row < m_rows)
        moveCurrentTo(row, m_col);
}

void GridAdapter::setCol(int col) {
    if (col >= 0 && col < m_cols)
        moveCurrentTo(m_row, col);
}

// leaveCell goes out first, while m_row and m_col still name the old cell. The selection then
// shrinks to the new current cell, even when the cell stays the same, so the far corner must be
// set last: to select (2, 1) to (4, 3), set row 2 and col 1, then rowSel 4 and colSel 3.
void GridAdapter::moveCurrentTo(int row, int col) {
    if (row != m_row || col != m_col)
        Q_EMIT leaveCell();
    m_row = m_rowSel = row;
    m_col = m_colSel = col;
    showStateInView();
}

// Moves only the far corner of the selection; the current cell stays, so there is no leaveCell.
void GridAdapter::setRowSel(int row) {
    if (row < 0 || row >= m_rows)
        return;
    m_rowSel = row;
    showStateInView();
}

void GridAdapter::setColSel(int col) {
    if (col < 0 || col >= m_cols)
        return;
    m_colSel = col;
    showStateInView();
}

// The format getters read the current cell alone, even when the fill style makes the setters reach
// a whole selection.
bool GridAdapter::cellFontBold() const {
    return isCell(m_row, m_col) && m_model->cell(m_row, m_col).bold;
}

// Writes straight into the model, which relies on the current cell and the far corner lying inside
// the grid, as cell() checks nothing.
void GridAdapter::setCellFontBold(bool bold) {
    forEachTarget([&](int r, int c) {
        m_model->cell(r, c).bold = bold;
        m_model->changed(r, c);
    });
}

Qt::Alignment GridAdapter::cellAlignment() const {
    return isCell(m_row, m_col) ? m_model->cell(m_row, m_col).alignment : Qt::Alignment();
}

void GridAdapter::setCellAlignment(Qt::Alignment alignment) {
    forEachTarget([&](int r, int c) {
        m_model->cell(r, c).alignment = alignment;
        m_model->changed(r, c);
    });
}

QColor GridAdapter::cellBackColor() const {
    return isCell(m_row, m_col) ? m_model->cell(m_row, m_col).background : QColor();
}

void GridAdapter::setCellBackColor(const QColor& colour) {
    forEachTarget([&](int r, int c) {
        m_model->cell(r, c).background = colour;
        m_model->changed(r, c);
    });
}

// Whole pixels are kept, so a width read back may differ from the one set: at 96 dots per inch a
// pixel is 15 twips, and 1055 twips is not a whole number of them. A column that does not exist
// has width 0.
int GridAdapter::colWidth(int col) const {
    if (col == 0)
        return twipsX(m_fixedColWidthPx);
    if (col > 0 && col < m_cols)
        return twipsX(m_view->horizontalHeader()->sectionSize(col - 1));
    return 0;
}

void GridAdapter::setColWidth(int col, int twips) {
    // A negative width counts as 0.
    const int px = std::max(0, pixelsX(twips));
    if (col == 0) {
        m_fixedColWidthPx = px;
        m_view->verticalHeader()->setFixedWidth(px);
    } else if (col > 0 && col < m_cols) {
        m_view->horizontalHeader()->resizeSection(col - 1, px);
    }
}

int GridAdapter::rowHeight(int row) const {
    if (row == 0)
        return twipsY(m_fixedRowHeightPx);
    if (row > 0 && row < m_rows)
        return twipsY(m_view->verticalHeader()->sectionSize(row - 1));
    return 0;
}

void GridAdapter::setRowHeight(int row, int twips) {
    const int px = std::max(0, pixelsY(twips));
    if (row == 0) {
        // applyFont() works this height out afresh, so a later change of font name or size
        // replaces what is set here for row 0.
        m_fixedRowHeightPx = px;
        m_view->horizontalHeader()->setFixedHeight(px);
    } else if (row > 0 && row < m_rows) {
        m_view->verticalHeader()->resizeSection(row - 1, px);
    }
}

QRect GridAdapter::currentCellRect() const {
    // The headers draw the fixed row and column, the viewport the body cells
    // right after them (worked out here, so a size just set counts at once).
    // The table fills the grid, so its corner is the grid's.
    const QPoint body =
        m_view->contentsRect().topLeft() + QPoint(m_fixedColWidthPx, m_fixedRowHeightPx);
    // A fixed cell starts at the table's inner edge. A body cell's position comes from the view
    // and follows its scrolling, so a cell scrolled off to the left gets an x before the body.
    // Unscrolled, with a frame of 1 pixel and columns of 70, column 2 starts at 1 + 70 + 70 = 141.
    const int x = m_col == 0 ? body.x() - m_fixedColWidthPx
                             : body.x() + m_view->columnViewportPosition(m_col - 1);
    const int y = m_row == 0 ? body.y() - m_fixedRowHeightPx
                             : body.y() + m_view->rowViewportPosition(m_row - 1);
    const int w = m_col == 0 ? m_fixedColWidthPx : m_view->columnWidth(m_col - 1);
    const int h = m_row == 0 ? m_fixedRowHeightPx : m_view->rowHeight(m_row - 1);
    return {x, y, w, h};
}

int GridAdapter::cellLeft() const {
    return twipsX(currentCellRect().x());
}
int GridAdapter::cellTop() const {
    return twipsY(currentCellRect().y());
}
int GridAdapter::cellWidth() const {
    return twipsX(currentCellRect().width());
}
int GridAdapter::cellHeight() const {
    return twipsY(currentCellRect().height());
}

void GridAdapter::setFontName(const QString& name) {
    m_fontName = name;
    applyFont();
}

void GridAdapter::setFontSize(double points) {
    // QFont takes only point sizes above 0; any other leaves the present font in force.
    if (points <= 0)
        return;
    m_fontSize = points;
    applyFont();
}

// Passes the font to the table, both headers and the model, whose FontRole decides how each cell
// is drawn.
void GridAdapter::applyFont() {
    QFont cellFont(m_fontName);
    cellFont.setPointSizeF(m_fontSize);
    m_view->setFont(cellFont);
    m_view->horizontalHeader()->setFont(cellFont);
    m_view->verticalHeader()->setFont(cellFont);
    m_model->setFonts(cellFont);

    // Rows are measured with the bold font, so that turning a cell bold later needs no new height.
    // A bold font 13 pixels high gives rows of 13 + 5 = 18 pixels.
    QFont bold = cellFont;
    bold.setBold(true);
    const int rowPx = QFontMetrics(bold).height() + kRowPaddingPx;
    m_view->verticalHeader()->setDefaultSectionSize(rowPx);
    m_fixedRowHeightPx = rowPx;
    m_view->horizontalHeader()->setFixedHeight(rowPx);
}

// A printable character, Enter or Backspace counts as typed. Arrow keys, which bring no text, and
// Escape, whose character is not printable, give nothing, and neither does a text of more than one
// QChar.
std::optional<QChar> GridAdapter::typedCharacter(const QKeyEvent& event) {
    const QString typed = event.text();
    if (typed.size() != 1)
        return std::nullopt;
    const QChar ch = typed.front();
    if (ch == u'\r' || ch == u'\b' || ch.isPrint())
        return ch;
    return std::nullopt;
}

// While m_syncing is set the move comes from the grid's own code, and moveCurrentTo() has already
// emitted leaveCell. The target is compared with the grid's state, not the view's, because the two
// differ while the grid's current cell is a fixed one.
void GridAdapter::aboutToMoveTo(const QModelIndex& index) {
    if (m_syncing || !index.isValid())
        return;
    if (index.row() + 1 != m_row || index.column() + 1 != m_col)
        Q_EMIT leaveCell();
}

// Takes the user's move into the grid's state and shrinks the selection to that cell; a wider one
// arrives through viewSelectionChanged().
void GridAdapter::viewCurrentChanged(const QModelIndex& current) {
    if (m_syncing || !current.isValid())
        return;
    m_row = m_rowSel = current.row() + 1;
    m_col = m_colSel = current.column() + 1;
}

void GridAdapter::viewSelectionChanged() {
    if (m_syncing)
        return;
    // The user's selection is one rectangle holding the current cell; its far
    // corner is (rowSel, colSel).
    const QItemSelectionModel* selection = m_view->selectionModel();
    const QItemSelection all = selection->selection();
    if (all.size() != 1 || !all.front().contains(selection->currentIndex()))
        return;
    const QItemSelectionRange& range = all.front();
    // The far corner is the edge away from the current cell. With items 1 to 3 selected (grid rows
    // 2 to 4), a current row of 2 matches the top, so rowSel is 3 + 1 = 4; a current row of 4 does
    // not, so rowSel is 1 + 1 = 2.
    m_rowSel = (m_row == range.top() + 1 ? range.bottom() : range.top()) + 1;
    m_colSel = (m_col == range.left() + 1 ? range.right() : range.left()) + 1;
}

void GridAdapter::showStateInView() {
    // The table can only show body cells as current or selected.
    if (m_row < 1 || m_col < 1)
        return;
    // Silences the gate and both selection handlers. Without it, setCurrentIndex() below could
    // emit leaveCell again and would let viewCurrentChanged() shrink m_rowSel and m_colSel before
    // they are read.
    m_syncing = true;
    QItemSelectionModel* selection = m_view->selectionModel();
    const QModelIndex current = m_model->index(m_row - 1, m_col - 1);
    // NoUpdate moves the current cell alone; the rectangle is selected in one step below.
    selection->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
    // A far corner in the fixed row is shown from the first body row: with m_row 3 and m_rowSel 0,
    // top is max(1, 0) - 1 = 0 and bottom is 2, which is grid rows 1 to 3. m_rowSel itself stays
    // 0.
    const int top = std::max(1, std::min(m_row, m_rowSel)) - 1;
    const int bottom = std::max(m_row, m_rowSel) - 1;
    const int left = std::max(1, std::min(m_col, m_colSel)) - 1;
    const int right = std::max(m_col, m_colSel) - 1;
    selection->select(QItemSelection(m_model->index(top, left), m_model->index(bottom, right)),
                      QItemSelectionModel::ClearAndSelect);
    m_syncing = false;
}

// The answer tells eventFilter() whether to keep the key from the table. Arrows and other keys
// without a typed character emit keyDown and then go on to the table, which moves the current
// cell; a typed character emits keyDown, then keyPress, and stops here.
bool GridAdapter::viewKeyPress(QKeyEvent* event) {
    // Tab and Backtab never reach a control's key handling: they move the focus.
    const bool focusKey = (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) &&
                          !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
    if (focusKey)
        return false;
    Q_EMIT keyDown(*event);
    if (const auto typed = typedCharacter(*event)) {
        // A typed character is the window's to handle: the table's own search
        // by first letter would move the current cell.
        event->accept();
        Q_EMIT keyPress(*typed);
        return true;
    }
    return false;
}

void GridAdapter::viewDoubleClicked() {
    // doubleClicked() does not say which button was used, so this relies on eventFilter() having
    // noted it from the same event before the table saw it.
    if (m_doubleClickButton == Qt::LeftButton)
        Q_EMIT dblClick();
}

// Returns true so that eventFilter() ends the paint event here; otherwise the button would go on
// to draw itself over the cell.
bool GridAdapter::paintCorner(QWidget* corner) {
    // Draw cell (0, 0) as a header section, as the headers draw the others.
    QPainter painter(corner);
    QStyleOptionHeader option;
    option.initFrom(corner);
    option.rect = corner->rect();
    option.position = QStyleOptionHeader::OnlyOneSection;
    // The corner button is disabled (it would select every cell), not the grid.
    if (isEnabled())
        option.state |= QStyle::State_Enabled;
    const Cell& cell = m_model->cell(0, 0);
    option.text = cell.text;
    option.textAlignment = cell.alignment;
    if (cell.background.isValid())
        option.palette.setColor(QPalette::Button, cell.background);
    if (cell.foreground.isValid())
        option.palette.setColor(QPalette::ButtonText, cell.foreground);
    // The table's font with the cell's own weight, matching what FontRole gives the other fixed
    // cells.
    QFont cornerFont = m_view->font();
    cornerFont.setBold(cell.bold);
    painter.setFont(cornerFont);
    m_view->style()->drawControl(QStyle::CE_Header, &option, &painter, corner);
    return true;
}

bool GridAdapter::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_view && event->type() == QEvent::KeyPress)
        return viewKeyPress(static_cast<QKeyEvent*>(event));
    if (watched == m_view->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        // The table decides whether this is a double-click on a cell; the
        // button is only known here.
        m_doubleClickButton = static_cast<QMouseEvent*>(event)->button();
        // Passed on, since the table must still handle the event to emit doubleClicked().
        return false;
    }
    if (watched == m_corner && event->type() == QEvent::Paint)
        return paintCorner(m_corner);
    return QWidget::eventFilter(watched, event);
}

// No layout holds the table, so it is fitted here. currentCellRect() counts on it starting at the
// grid's own corner.
void GridAdapter::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_view->setGeometry(rect());
}

// A twip is 1/1440 inch, so its size in pixels depends on the screen's resolution, which may
// differ across and down; hence a pair of conversions for each direction.
int GridAdapter::pixelsX(int twips) const {
    return twipsToPixels(twips, logicalDpiX());
}
int GridAdapter::pixelsY(int twips) const {
    return twipsToPixels(twips, logicalDpiY());
}
int GridAdapter::twipsX(int pixels) const {
    return pixelsToTwips(pixels, logicalDpiX());
}
int GridAdapter::twipsY(int pixels) const {
    return pixelsToTwips(pixels, logicalDpiY());
}

} // namespace toolkit

#include "grid_adapter.h"

#include "twips.h"

#include <QAbstractButton>
#include <QAbstractTableModel>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionHeader>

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

struct Cell {
    QString text;
    QColor background;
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

    void resize(int rows, int cols) {
        beginResetModel();
        m_rows = rows;
        m_cols = cols;
        m_cells.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols), Cell{});
        endResetModel();
    }

    Cell& cell(int row, int col) {
        return m_cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(m_cols) +
                       static_cast<std::size_t>(col)];
    }
    const Cell& cell(int row, int col) const {
        return m_cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(m_cols) +
                       static_cast<std::size_t>(col)];
    }

    void setFonts(const QFont& regular) {
        m_font = regular;
        m_boldFont = regular;
        m_boldFont.setBold(true);
        changedAll();
    }

    // Tells the view that cell (row, col) must be drawn again.
    void changed(int row, int col) {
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

    void changedAll() {
        if (m_rows > 1 && m_cols > 1)
            Q_EMIT dataChanged(index(0, 0), index(m_rows - 2, m_cols - 2));
        if (m_cols > 1)
            Q_EMIT headerDataChanged(Qt::Horizontal, 0, m_cols - 2);
        if (m_rows > 1)
            Q_EMIT headerDataChanged(Qt::Vertical, 0, m_rows - 2);
        cornerChanged();
    }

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
        default:
            return {};
        }
    }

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
        : QItemSelectionModel(model, grid)
        , m_grid(grid) {}

    void setCurrentIndex(const QModelIndex& index, SelectionFlags command) override {
        if (index != currentIndex())
            m_grid->aboutToMoveTo(index);
        QItemSelectionModel::setCurrentIndex(index, command);
    }

private:
    GridAdapter* m_grid;
};

GridAdapter::GridAdapter(QWidget* parent)
    : QTableView(parent)
    , m_model(new Model(this))
    , m_fontName(font().family()) {
    m_model->resize(m_rows, m_cols);
    setModel(m_model);
    QItemSelectionModel* initial = selectionModel();
    setSelectionModel(new CurrentCellGate(this, m_model));
    delete initial;

    setEditTriggers(NoEditTriggers);
    setSelectionMode(ContiguousSelection);
    // Tab moves on to the window's next control, as on any grid of text cells.
    setTabKeyNavigation(false);
    setCornerButtonEnabled(false);
    setWordWrap(false);
    for (QHeaderView* header : {horizontalHeader(), verticalHeader()}) {
        header->setSectionsClickable(false);
        header->setHighlightSections(false);
        header->setSectionResizeMode(QHeaderView::Fixed);
        header->setMinimumSectionSize(1);
    }
    horizontalHeader()->setDefaultSectionSize(pixelsX(kDefaultColWidthTwips));
    m_fixedColWidthPx = pixelsX(kDefaultColWidthTwips);
    verticalHeader()->setFixedWidth(m_fixedColWidthPx);

    // Cell (0, 0) sits in the view's corner, which draws no text of its own.
    if (auto* corner = findChild<QAbstractButton*>())
        corner->installEventFilter(this);
    m_model->cornerChanged = [this] {
        if (auto* corner = findChild<QAbstractButton*>())
            corner->update();
    };

    applyFont();
    showStateInView();
}

GridAdapter::~GridAdapter() = default;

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
    if (cellText == text)
        return;
    cellText = text;
    m_model->changed(row, col);
}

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

void GridAdapter::moveCurrentTo(int row, int col) {
    if (row != m_row || col != m_col)
        Q_EMIT leaveCell();
    m_row = m_rowSel = row;
    m_col = m_colSel = col;
    showStateInView();
}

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

bool GridAdapter::cellFontBold() const {
    return isCell(m_row, m_col) && m_model->cell(m_row, m_col).bold;
}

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

int GridAdapter::colWidth(int col) const {
    if (col == 0)
        return twipsX(m_fixedColWidthPx);
    if (col > 0 && col < m_cols)
        return twipsX(horizontalHeader()->sectionSize(col - 1));
    return 0;
}

void GridAdapter::setColWidth(int col, int twips) {
    const int px = std::max(0, pixelsX(twips));
    if (col == 0) {
        m_fixedColWidthPx = px;
        verticalHeader()->setFixedWidth(px);
    } else if (col > 0 && col < m_cols) {
        horizontalHeader()->resizeSection(col - 1, px);
    }
}

int GridAdapter::rowHeight(int row) const {
    if (row == 0)
        return twipsY(m_fixedRowHeightPx);
    if (row > 0 && row < m_rows)
        return twipsY(verticalHeader()->sectionSize(row - 1));
    return 0;
}

void GridAdapter::setRowHeight(int row, int twips) {
    const int px = std::max(0, pixelsY(twips));
    if (row == 0) {
        m_fixedRowHeightPx = px;
        horizontalHeader()->setFixedHeight(px);
    } else if (row > 0 && row < m_rows) {
        verticalHeader()->resizeSection(row - 1, px);
    }
}

QRect GridAdapter::currentCellRect() const {
    // The headers draw the fixed row and column, the viewport the body cells
    // right after them (worked out here, so a size just set counts at once).
    const QPoint body = contentsRect().topLeft() + QPoint(m_fixedColWidthPx, m_fixedRowHeightPx);
    const int x =
        m_col == 0 ? body.x() - m_fixedColWidthPx : body.x() + columnViewportPosition(m_col - 1);
    const int y =
        m_row == 0 ? body.y() - m_fixedRowHeightPx : body.y() + rowViewportPosition(m_row - 1);
    const int w = m_col == 0 ? m_fixedColWidthPx : columnWidth(m_col - 1);
    const int h = m_row == 0 ? m_fixedRowHeightPx : QTableView::rowHeight(m_row - 1);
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
    if (points <= 0)
        return;
    m_fontSize = points;
    applyFont();
}

void GridAdapter::applyFont() {
    QFont cellFont(m_fontName);
    cellFont.setPointSizeF(m_fontSize);
    setFont(cellFont);
    horizontalHeader()->setFont(cellFont);
    verticalHeader()->setFont(cellFont);
    m_model->setFonts(cellFont);

    QFont bold = cellFont;
    bold.setBold(true);
    const int rowPx = QFontMetrics(bold).height() + kRowPaddingPx;
    verticalHeader()->setDefaultSectionSize(rowPx);
    m_fixedRowHeightPx = rowPx;
    horizontalHeader()->setFixedHeight(rowPx);
}

std::optional<QChar> GridAdapter::typedCharacter(const QKeyEvent& event) {
    const QString typed = event.text();
    if (typed.size() != 1)
        return std::nullopt;
    const QChar ch = typed.front();
    if (ch == u'\r' || ch == u'\b' || ch.isPrint())
        return ch;
    return std::nullopt;
}

void GridAdapter::aboutToMoveTo(const QModelIndex& index) {
    if (m_syncing || !index.isValid())
        return;
    if (index.row() + 1 != m_row || index.column() + 1 != m_col)
        Q_EMIT leaveCell();
}

void GridAdapter::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    if (m_syncing || !current.isValid())
        return;
    m_row = m_rowSel = current.row() + 1;
    m_col = m_colSel = current.column() + 1;
}

void GridAdapter::selectionChanged(const QItemSelection& selected,
                                   const QItemSelection& deselected) {
    QTableView::selectionChanged(selected, deselected);
    if (m_syncing)
        return;
    // The user's selection is one rectangle holding the current cell; its far
    // corner is (rowSel, colSel).
    const QItemSelection all = selectionModel()->selection();
    if (all.size() != 1 || !all.front().contains(currentIndex()))
        return;
    const QItemSelectionRange& range = all.front();
    m_rowSel = (m_row == range.top() + 1 ? range.bottom() : range.top()) + 1;
    m_colSel = (m_col == range.left() + 1 ? range.right() : range.left()) + 1;
}

void GridAdapter::showStateInView() {
    // The view can only show body cells as current or selected.
    if (m_row < 1 || m_col < 1)
        return;
    m_syncing = true;
    const QModelIndex current = m_model->index(m_row - 1, m_col - 1);
    selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
    const int top = std::max(1, std::min(m_row, m_rowSel)) - 1;
    const int bottom = std::max(m_row, m_rowSel) - 1;
    const int left = std::max(1, std::min(m_col, m_colSel)) - 1;
    const int right = std::max(m_col, m_colSel) - 1;
    selectionModel()->select(
        QItemSelection(m_model->index(top, left), m_model->index(bottom, right)),
        QItemSelectionModel::ClearAndSelect);
    m_syncing = false;
}

void GridAdapter::focusInEvent(QFocusEvent* event) {
    QTableView::focusInEvent(event);
    Q_EMIT gotFocus();
}

void GridAdapter::keyPressEvent(QKeyEvent* event) {
    Q_EMIT keyDown(*event);
    if (const auto typed = typedCharacter(*event)) {
        // A typed character is the window's to handle: the table's own search
        // by first letter would move the current cell.
        event->accept();
        Q_EMIT keyPress(*typed);
        return;
    }
    QTableView::keyPressEvent(event);
}

void GridAdapter::mouseDoubleClickEvent(QMouseEvent* event) {
    QTableView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton && indexAt(event->position().toPoint()).isValid())
        Q_EMIT dblClick();
}

bool GridAdapter::eventFilter(QObject* watched, QEvent* event) {
    auto* corner = qobject_cast<QAbstractButton*>(watched);
    if (corner && event->type() == QEvent::Paint) {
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
        QFont cornerFont = font();
        cornerFont.setBold(cell.bold);
        painter.setFont(cornerFont);
        style()->drawControl(QStyle::CE_Header, &option, &painter, corner);
        return true;
    }
    return QTableView::eventFilter(watched, event);
}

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

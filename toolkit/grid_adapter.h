#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>
#include <QWidget>

#include <optional>

class QItemSelection;
class QKeyEvent;
class QModelIndex;
class QTableView;

namespace toolkit {

// A grid of text cells, shown by a Qt table it holds: a fixed header row
// (row 0) and row-number column (column 0) that stay in view when the grid
// scrolls, a current cell and selection, per-cell text, bold, alignment,
// background and text colour, icon and note (tooltip and accessible
// description), column widths and row heights in twips, the
// current cell's geometry in twips, the cell font, and the grid's events.
//
// Cells are addressed uniformly: row 0 and column 0 are cells like any other
// (the table's headers draw them, which is what keeps them in view). The user
// can only make body cells current; code may make any cell current.
//
// The adapter is the control at its place in the window; the table fills it
// and takes its focus. Its own names mean what the grid control means (sizes
// in twips, rows counted with the fixed row); the table keeps Qt's.
class GridAdapter : public QWidget {
    Q_OBJECT

public:
    // Whether the formatting setters and setText apply to the current cell
    // only or to every cell of the selection.
    enum class FillStyle { Single = 0, Repeat = 1 };

    explicit GridAdapter(QWidget* parent = nullptr);
    ~GridAdapter() override;

    // The table that shows the cells and has the keyboard focus: body cell
    // (row, col) is its item (row - 1, col - 1).
    QTableView* view() const { return m_view; }

    // Size, fixed row and column included. Setting them clears every cell.
    int rows() const { return m_rows; }
    int cols() const { return m_cols; }
    void setRows(int rows);
    void setCols(int cols);

    // Any cell, by row and column; out-of-range reads give "" and writes do nothing.
    QString textMatrix(int row, int col) const;
    void setTextMatrix(int row, int col, const QString& text);

    // Any cell's text colour, by row and column, without touching the current
    // cell; an invalid colour means the grid's own. Out of range as above.
    QColor textColorAt(int row, int col) const;
    void setTextColorAt(int row, int col, const QColor& colour);

    // Any cell's icon, drawn before its text; a null icon means none. Out of
    // range as above.
    QIcon iconAt(int row, int col) const;
    void setIconAt(int row, int col, const QIcon& icon);

    // Any cell's note: its tooltip, and the accessible description a screen
    // reader gives after its text ("" for none). A changed note of a body cell
    // is told to assistive technology as that cell's description changing,
    // which a screen reader speaks when the cell has the focus. Out of range
    // as above.
    QString noteAt(int row, int col) const;
    void setNoteAt(int row, int col, const QString& note);

    // The current cell's text. Writing it with fill style Repeat writes every
    // selected cell.
    QString text() const { return textMatrix(m_row, m_col); }
    void setText(const QString& text);

    // The current cell. Changing it fires leaveCell first (while row() and
    // col() still name the cell being left) and collapses the selection onto it.
    int row() const { return m_row; }
    int col() const { return m_col; }
    void setRow(int row);
    void setCol(int col);

    // The selection is the rectangle between the current cell and (rowSel, colSel).
    int rowSel() const { return m_rowSel; }
    int colSel() const { return m_colSel; }
    void setRowSel(int row);
    void setColSel(int col);

    FillStyle fillStyle() const { return m_fillStyle; }
    void setFillStyle(FillStyle style) { m_fillStyle = style; }

    // Formatting of the current cell (or the selection, with fill style Repeat).
    bool cellFontBold() const;
    void setCellFontBold(bool bold);
    Qt::Alignment cellAlignment() const;
    void setCellAlignment(Qt::Alignment alignment);
    // An invalid colour means the grid's own background.
    QColor cellBackColor() const;
    void setCellBackColor(const QColor& colour);

    // Sizes in twips.
    int colWidth(int col) const;
    void setColWidth(int col, int twips);
    int rowHeight(int row) const;
    void setRowHeight(int row, int twips);

    // The current cell's rectangle in twips, relative to the grid's own top-left
    // corner: add the grid's position to place something over the cell.
    int cellLeft() const;
    int cellTop() const;
    int cellWidth() const;
    int cellHeight() const;

    // The cell font. The name is reported as set, even where the system lacks
    // that font and draws with a substitute.
    QString fontName() const { return m_fontName; }
    void setFontName(const QString& name);
    double fontSize() const { return m_fontSize; }
    void setFontSize(double points);

    // The character a key event types into a grid, if it types one: a printable
    // character, Space, Enter (as '\r') or Backspace (as '\b'). These are the keys
    // that raise keyPress.
    static std::optional<QChar> typedCharacter(const QKeyEvent& event);

Q_SIGNALS:
    void gotFocus();
    // The current cell is about to change; row() and col() still name the old one.
    void leaveCell();
    // Every key pressed on the grid, before the grid acts on it (Tab and
    // Backtab excepted: they move to the window's next control).
    void keyDown(const QKeyEvent& event);
    // After keyDown, for keys that type a character (see typedCharacter). The grid
    // does nothing else with them.
    void keyPress(QChar character);
    void dblClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Model;
    class CurrentCellGate;
    friend class CurrentCellGate;

    bool isCell(int row, int col) const;
    // Calls f(row, col) for the current cell, or every selected cell with Repeat.
    template <typename F> void forEachTarget(F f);
    void moveCurrentTo(int row, int col);
    void tellDescriptionChanged(int row, int col);
    void aboutToMoveTo(const QModelIndex& index);
    void viewCurrentChanged(const QModelIndex& current);
    void viewSelectionChanged();
    void viewDoubleClicked();
    bool viewKeyPress(QKeyEvent* event);
    bool paintCorner(QWidget* corner);
    void showStateInView();
    void applyFont();
    int pixelsX(int twips) const;
    int pixelsY(int twips) const;
    int twipsX(int pixels) const;
    int twipsY(int pixels) const;
    QRect currentCellRect() const;

    QTableView* m_view;
    Model* m_model;
    // The table's corner, where cell (0, 0) is drawn.
    QWidget* m_corner = nullptr;
    int m_rows = 2;
    int m_cols = 2;
    int m_row = 1;
    int m_col = 1;
    int m_rowSel = 1;
    int m_colSel = 1;
    FillStyle m_fillStyle = FillStyle::Single;
    QString m_fontName;
    double m_fontSize = 8.25;
    // Size of the fixed row and column, which the headers draw.
    int m_fixedRowHeightPx = 0;
    int m_fixedColWidthPx = 0;
    // Set while the view is being brought in line with the grid's own state,
    // so that doing so is not taken for a move by the user.
    bool m_syncing = false;
    // The button of the double-click the table is handling.
    Qt::MouseButton m_doubleClickButton = Qt::NoButton;
};

} // namespace toolkit

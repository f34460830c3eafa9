/*
 * Sizes a table's columns from their headings, sample texts and the rows in view, and builds the
 * heading menu that hides the optional ones. The constructor sets each column exactly; after that,
 * new rows, changed data, a model reset, vertical scrolling or the view being shown starts one
 * zero-length timer, and its timeout runs fit(), which then only widens. The view must have its
 * model before this is built, since the constructor reads the headings and connects to the model's
 * signals.
 */
#include "paper/console/column_fit.h"

#include <QAction>
#include <QEvent>
#include <QHeaderView>
#include <QMenu>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <algorithm>

namespace paper::console {

ColumnFit::ColumnFit(QTableView* view, QStringList samples, QList<int> optional)
    : QObject(view)
    , m_view(view)
    , m_samples(std::move(samples))
    , m_menu(new QMenu(view)) {
    QHeaderView* header = view->horizontalHeader();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    // As a double click on a heading's edge measures: the rows in view.
    header->setResizeContentsPrecision(0);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    m_menu->setObjectName(view->objectName() + QStringLiteral("Columns"));
    m_menu->setTitle(QStringLiteral("Columns"));
    QAbstractItemModel* model = view->model();
    for (int column = 0; column < model->columnCount(); ++column) {
        QString title = model->headerData(column, Qt::Horizontal).toString();
        title.replace(u'\n', u' ');
        auto* action = m_menu->addAction(title);
        action->setObjectName(QStringLiteral("%1Column%2").arg(view->objectName()).arg(column));
        action->setCheckable(true);
        action->setChecked(true);
        // The columns that say what an order or fill is cannot be hidden.
        action->setEnabled(optional.contains(column));
        connect(action, &QAction::toggled, this,
                [this, column](bool shown) { m_view->setColumnHidden(column, !shown); });
    }
    connect(header, &QWidget::customContextMenuRequested, this, &ColumnFit::showMenu);

    m_later.setSingleShot(true);
    m_later.setInterval(0);
    connect(&m_later, &QTimer::timeout, this, [this] { fit(); });
    const auto soon = [this] { m_later.start(); };
    connect(model, &QAbstractItemModel::rowsInserted, this, soon);
    connect(model, &QAbstractItemModel::dataChanged, this, soon);
    connect(model, &QAbstractItemModel::modelReset, this, soon);
    connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, soon);
    view->installEventFilter(this);
    fit(true);
}

bool ColumnFit::eventFilter(QObject* watched, QEvent* event) {
    // rowsWidth() gives 0 for a view not yet visible, so a fit made before then knows only
    // headings and samples; the rows are first measured after this event.
    if (watched == m_view && event->type() == QEvent::Show)
        m_later.start();
    return QObject::eventFilter(watched, event);
}

int ColumnFit::textWidth(const QString& text) const {
    if (text.isEmpty())
        return 0;
    // As the item delegate pads a cell's text, and one pixel of grid.
    const int margin =
        m_view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_view) + 1;
    // With a margin of 3, a text 50 pixels wide needs 50 + 6 + 1 = 57.
    return m_view->fontMetrics().horizontalAdvance(text) + 2 * margin + 1;
}

int ColumnFit::rowsWidth(int column) const {
    // The rows in view, and never more than a screenful: Qt's own measure
    // reads every row of a table not yet laid out.
    if (!m_view->isVisible())
        return 0;
    const int rows = m_view->model()->rowCount();
    const int top = m_view->rowAt(0);
    if (top < 0)
        return 0;
    int bottom = m_view->rowAt(m_view->viewport()->height() - 1);
    // rowAt() gives -1 when the rows end above the viewport's bottom edge, so the model's last row
    // is then the last in view.
    if (bottom < 0)
        bottom = rows - 1;
    bottom = std::min(bottom, top + kMostRows - 1);
    int width = 0;
    for (int row = top; row <= bottom; ++row) {
        const QModelIndex index = m_view->model()->index(row, column);
        width = std::max(width, m_view->sizeHintForIndex(index).width());
    }
    return width > 0 && m_view->showGrid() ? width + 1 : width;
}

void ColumnFit::fit(bool exactly) {
    QHeaderView* header = m_view->horizontalHeader();
    const int columns = m_view->model()->columnCount();
    for (int column = 0; column < columns; ++column) {
        // A column past the end of the samples gets an empty string, which textWidth() counts as
        // 0, so its heading and rows alone decide.
        const int wanted = std::max({header->sectionSizeHint(column), rowsWidth(column),
                                     textWidth(m_samples.value(column))});
        // A column at 80 pixels that wants 65 stays at 80 in an ordinary call and goes to 65 in an
        // exact one.
        if (exactly || header->sectionSize(column) < wanted)
            header->resizeSection(column, wanted);
    }
}

// Room for the vertical scroll bar is counted even while none shows, so that one appearing later
// does not cover the last column.
int ColumnFit::neededWidth() const {
    QHeaderView* header = m_view->horizontalHeader();
    int width = 0;
    for (int column = 0; column < m_view->model()->columnCount(); ++column) {
        if (!header->isSectionHidden(column))
            width += header->sectionSize(column);
    }
    const int frame = 2 * m_view->frameWidth();
    const int bar = m_view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_view);
    return width + frame + bar;
}

void ColumnFit::showMenu(const QPoint& at) {
    m_menu->popup(m_view->horizontalHeader()->mapToGlobal(at));
}

} // namespace paper::console

#include "form1.h"

#include "orderdesk/platform_control.h"
#include "terms/wire.h"
#include "toolkit/classic_font.h"
#include "toolkit/controls.h"
#include "toolkit/grid_adapter.h"
#include "toolkit/numbers/numbers.h"
#include "toolkit/prompts.h"
#include "toolkit/twips.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTableView>

#include <iterator>

using orderdesk::PlatformControl;

namespace dastrin {

namespace {

using toolkit::GridAdapter;

constexpr int kSymbolCol = 1;
constexpr int kExpiryCol = 8;
// Tick type t lands in column t + 2 (bid size in column 2 ... last size in 7).
constexpr int kFirstTickCol = 2;
// The quote cells: bid size, bid, ask, ask size, last, last size.
constexpr int kLastQuoteCol = 7;
constexpr int kPort = terms::kDefaultPort;
constexpr int kFuturesItem = 1;

const QColor kShading(0xE0, 0xE0, 0xE0);

// Contract fields of each Combo1 item, by index; the futures item's month is
// the one in force.
struct InstrumentKind {
    QLatin1String secType;
    QLatin1String exchange;
};
constexpr InstrumentKind kKinds[] = {
    {terms::kStock, terms::kStockExchange},
    {terms::kFuture, terms::kFuturesExchange},
};

} // namespace

QString Form1::missingFieldsText() {
    return QStringLiteral("You must enter at least symbol, security type, and exchange.");
}

QString Form1::futuresItemText(const QString& contractMonth) {
    return QStringLiteral("Futures, Globex, ") + contractMonth;
}

QColor Form1::staleTextColor() {
    // Grey, yet still readable on the shaded rows.
    return {0x76, 0x76, 0x76};
}

QString Form1::refusedRowText(const QString& reason) {
    const QString why =
        reason.isEmpty() ? QStringLiteral("the workstation gave no reason") : reason;
    return QStringLiteral("Not subscribed: ") + why;
}

Form1::Form1(PlatformControl& workstation, QWidget* workstationView, toolkit::Prompts& prompts,
             std::function<QDate()> today, QWidget* parent)
    : QWidget(parent)
    , m_workstation(workstation)
    , m_prompts(prompts)
    , m_calendar(std::move(today)) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Form1"));
    toolkit::resizeClientInTwips(this, 10980, 7350);

    hFlexGrid = toolkit::makeControl<GridAdapter>(this, "hFlexGrid", 120, 1620, 10215, 5595);
    hFlexGrid->setFontName(toolkit::kClassicFontFamily);
    hFlexGrid->setFontSize(8.25);
    hFlexGrid->setRows(40);
    hFlexGrid->setCols(10);
    hFlexGrid->view()->setAccessibleName(QStringLiteral("Quotes"));
    m_subscribed.assign(static_cast<std::size_t>(hFlexGrid->rows()), false);
    m_ended.assign(m_subscribed.size(), false);

    txtCellEditor = toolkit::makeControl<QLineEdit>(this, "txtCellEditor", 8220, 960, 1155, 435);
    txtCellEditor->setFrame(false);
    txtCellEditor->setText(QStringLiteral("Text1"));
    txtCellEditor->hide();
    txtCellEditor->raise();

    Workstation1 = toolkit::placeWorkstation1(this, workstationView, 60, 60, 3195, 375);

    Command1 =
        toolkit::makeButton(this, "Command1", QStringLiteral("Connect"), 120, 780, 1215, 495);

    Combo1 = toolkit::makeControl<QComboBox>(this, "Combo1", 3360, 60, 4155, 420);
    Combo1->setEditable(true);
    // The field's own line edit, so that a handler of ours runs before the
    // list's own handling of a finished edit (see Combo1_EditFinished).
    auto* field = new QLineEdit;
    connect(field, &QLineEdit::editingFinished, this,
            [this] { m_combo1IndexBeforeFinish = Combo1->currentIndex(); });
    Combo1->setLineEdit(field);
    Combo1->setCompleter(nullptr);
    Combo1->setInsertPolicy(QComboBox::NoInsert);
    QFont comboFont(toolkit::kClassicFontFamily);
    comboFont.setPointSizeF(12);
    Combo1->setFont(comboFont);
    Combo1->setEditText(QStringLiteral("Select Stocks or Futures"));
    Combo1->setAccessibleName(QStringLiteral("Instrument kind"));
    field->setAccessibleName(Combo1->accessibleName());
    lblInstrumentKind = new QLabel(Combo1->accessibleName(), this);
    lblInstrumentKind->setObjectName(QStringLiteral("lblInstrumentKind"));
    lblInstrumentKind->setBuddy(Combo1);
    lblInstrumentKind->hide();

    setTabOrder(hFlexGrid, txtCellEditor);
    setTabOrder(txtCellEditor, Workstation1);
    setTabOrder(Workstation1, Command1);
    setTabOrder(Command1, Combo1);

    connect(Command1, &QPushButton::clicked, this, &Form1::Command1_Click);
    connect(field, &QLineEdit::textEdited, this, &Form1::Combo1_Change);
    connect(field, &QLineEdit::editingFinished, this, &Form1::Combo1_EditFinished);
    connect(hFlexGrid, &GridAdapter::gotFocus, this, &Form1::hFlexGrid_GotFocus);
    connect(hFlexGrid, &GridAdapter::leaveCell, this, &Form1::hFlexGrid_LeaveCell);
    connect(hFlexGrid, &GridAdapter::keyDown, this, &Form1::hFlexGrid_KeyDown);
    connect(hFlexGrid, &GridAdapter::keyPress, this, &Form1::hFlexGrid_KeyPress);
    connect(hFlexGrid, &GridAdapter::dblClick, this, &Form1::hFlexGrid_DblClick);
    txtCellEditor->installEventFilter(this);
    connect(&m_workstation, &PlatformControl::onPriceTick, this, &Form1::Workstation1_onPriceTick);
    connect(&m_workstation, &PlatformControl::onSizeTick, this, &Form1::Workstation1_onSizeTick);
    connect(&m_workstation, &PlatformControl::quotesLiveChanged, this,
            &Form1::Workstation1_quotesLiveChanged);
    connect(&m_workstation, &PlatformControl::subscriptionRefused, this,
            &Form1::Workstation1_subscriptionRefused);

    Form_Load();
    hFlexGrid->setFocus();
}

Form1::~Form1() {
    // The controls outlive this part of the window by a moment: what they
    // signal while Qt takes them down (a focus moving on) is not ours to handle.
    for (QObject* control : findChildren<QObject*>())
        disconnect(control, nullptr, this, nullptr);
}

void Form1::Form_Load() {
    GridAdapter& grid = *hFlexGrid;
    const int lastRow = grid.rows() - 1;
    const int lastCol = grid.cols() - 1;

    grid.setRow(0);
    grid.setCol(0);
    grid.setRowSel(lastRow);
    grid.setColSel(lastCol);
    grid.setFillStyle(GridAdapter::FillStyle::Repeat);
    grid.setCellFontBold(true);
    grid.setCellAlignment(Qt::AlignCenter);

    const QStringList headers{QStringLiteral("Symbol"), QStringLiteral("B-Size"),
                              QStringLiteral("Bid"),    QStringLiteral("Ask"),
                              QStringLiteral("A-Size"), QStringLiteral("Last"),
                              QStringLiteral("L-Size")};
    for (int c = 0; c < headers.size(); ++c)
        grid.setTextMatrix(0, c + 1, headers[c]);

    grid.setRow(1);
    grid.setCol(1);
    grid.setColWidth(0, grid.rowHeight(0) + 50);

    for (int r = 1; r <= lastRow; ++r) {
        grid.setTextMatrix(r, 0, QString::number(r));
        if (r % 2 == 1) {
            for (int c = 1; c <= lastCol; ++c) {
                grid.setRow(r);
                grid.setCol(c);
                grid.setCellBackColor(kShading);
            }
        }
    }

    Combo1->addItem(QStringLiteral("Stocks, Instinet"));
    Combo1->addItem(futuresItemText(m_calendar.currentContractMonth()));
    // Adding the first item selects it; the field keeps its starting text instead.
    Combo1->setCurrentIndex(-1);
    Combo1->setEditText(QStringLiteral("Select Stocks or Futures"));

    grid.setRow(1);
    grid.setCol(1);
}

void Form1::Command1_Click() {
    m_workstation.openConnection(QString(), kPort);
}

void Form1::deselectCombo1KeepingText() {
    QLineEdit* field = Combo1->lineEdit();
    const QString typed = field->text();
    const int caret = field->cursorPosition();
    Combo1->setCurrentIndex(-1);
    field->setText(typed);
    field->setCursorPosition(caret);
}

void Form1::Combo1_Change() {
    // Typed text names no item, even one it happens to spell.
    if (Combo1->currentIndex() != -1)
        deselectCombo1KeepingText();
}

void Form1::Combo1_EditFinished() {
    // The list selects an item whose text was typed exactly; typing selects nothing.
    if (Combo1->currentIndex() != m_combo1IndexBeforeFinish)
        deselectCombo1KeepingText();
}

Form1::Contract Form1::chosenContract() {
    const int kind = Combo1->currentIndex();
    if (kind < 0 || kind >= static_cast<int>(std::size(kKinds)))
        return {};
    Contract contract{kKinds[kind].secType, QString(), kKinds[kind].exchange};
    if (kind == kFuturesItem) {
        contract.expiry = m_calendar.currentContractMonth();
        // A board left open across a roll date names the contract it now subscribes.
        const QString item = futuresItemText(contract.expiry);
        if (Combo1->itemText(kFuturesItem) != item)
            Combo1->setItemText(kFuturesItem, item);
    }
    return contract;
}

void Form1::reqMarketData(const QString& wsSymbol, qint32 trow) {
    const Contract contract = chosenContract();
    const float strike = 0;
    const QString right;
    const QString currency;

    // Whatever the row was refused for is not what it asks for now.
    clearRefused(trow);
    if (!wsSymbol.isEmpty() && !contract.secType.isEmpty() && !contract.exchange.isEmpty()) {
        m_workstation.subscribeQuotes(trow, wsSymbol, contract.secType, contract.expiry, strike,
                                      right, contract.exchange, currency);
        hFlexGrid->setTextMatrix(trow, kExpiryCol, expiryNumToAlpha(contract.expiry));
        if (trow >= 0 && trow < static_cast<int>(m_subscribed.size())) {
            m_subscribed[static_cast<std::size_t>(trow)] = true;
            m_ended[static_cast<std::size_t>(trow)] = false;
            // Subscribed while the link is away: what the row shows is not live.
            if (!m_workstation.quotesLive())
                markQuotesStale(trow);
        }
    } else {
        m_prompts.beep();
        m_prompts.okBox(missingFieldsText());
    }
}

void Form1::cancelMktData(qint32 trow) {
    m_workstation.unsubscribeQuotes(trow);
    for (int c = 0; c < hFlexGrid->cols(); ++c) {
        hFlexGrid->setTextMatrix(trow, c, QString());
        hFlexGrid->setTextColorAt(trow, c, QColor());
    }
    clearRefused(trow);
    if (trow >= 0 && trow < static_cast<int>(m_subscribed.size())) {
        m_subscribed[static_cast<std::size_t>(trow)] = false;
        m_ended[static_cast<std::size_t>(trow)] = true;
    }
}

QString Form1::expiryNumToAlpha(const QString& strExpiry) {
    const QString year = strExpiry.mid(2, 2);
    const QString month = strExpiry.right(2);
    if (month == QLatin1String("03"))
        return QStringLiteral("MAR") + year;
    if (month == QLatin1String("06"))
        return QStringLiteral("JUN") + year;
    if (month == QLatin1String("09"))
        return QStringLiteral("SEP") + year;
    if (month == QLatin1String("12"))
        return QStringLiteral("DEC") + year;
    return QString();
}

qint32 Form1::findSymbolSlot(const QString& symbol) const {
    for (int r = 1; r < hFlexGrid->rows(); ++r) {
        if (hFlexGrid->textMatrix(r, kSymbolCol).contains(symbol, Qt::CaseSensitive))
            return r;
    }
    return 0;
}

void Form1::GridEdit(qint16 KeyAscii) {
    GridAdapter& grid = *hFlexGrid;
    // The grid's face and size, not its weight: regular type over the bold cells.
    QFont editorFont(grid.fontName());
    editorFont.setPointSizeF(grid.fontSize());
    txtCellEditor->setFont(editorFont);

    const QString cellText = grid.text();
    if (KeyAscii > 32 || KeyAscii < 0) {
        txtCellEditor->setText(QString(QChar(static_cast<char16_t>(KeyAscii))));
        txtCellEditor->setCursorPosition(1);
    } else {
        txtCellEditor->setText(cellText);
        txtCellEditor->setCursorPosition(1000);
    }

    const bool clearedHere = m_cleared.row == grid.row() && m_cleared.col == grid.col();
    m_edit = {grid.row(), grid.col(), clearedHere ? m_cleared.text : cellText, cellText};
    m_cleared = {};

    const int gridLeft = toolkit::pixelsToTwips(grid.x(), logicalDpiX());
    const int gridTop = toolkit::pixelsToTwips(grid.y(), logicalDpiY());
    toolkit::placeInTwips(txtCellEditor, gridLeft + grid.cellLeft(), gridTop + grid.cellTop() - 10,
                          grid.cellWidth() - 8, grid.cellHeight() - 15);
    txtCellEditor->show();
    txtCellEditor->raise();
    txtCellEditor->setFocus();
}

void Form1::commitEdit() {
    if (txtCellEditor->isHidden())
        return;
    const Edit edit = m_edit;
    const QString typed = txtCellEditor->text().toUpper();
    // Hidden first: the message box below takes the focus, and the grid's getting
    // it back must not commit this edit a second time.
    txtCellEditor->hide();
    // Only the edited cell, whatever the selection.
    hFlexGrid->setTextMatrix(edit.row, edit.col, typed);
    if (edit.col == kSymbolCol && !typed.isEmpty())
        reqMarketData(typed, edit.row);
    else if (typed.isEmpty())
        cancelMktData(edit.row);
}

void Form1::hFlexGrid_GotFocus() {
    commitEdit();
}

void Form1::hFlexGrid_LeaveCell() {
    commitEdit();
}

void Form1::hFlexGrid_KeyDown(const QKeyEvent& event) {
    GridAdapter& grid = *hFlexGrid;
    if (event.key() == Qt::Key_Delete) {
        if (grid.col() == kSymbolCol)
            cancelMktData(grid.row());
        else
            grid.setTextMatrix(grid.row(), grid.col(), QString());
        return;
    }
    // Only a key that starts an edit empties the cell; moving about erases nothing.
    if (GridAdapter::typedCharacter(event)) {
        m_cleared = {grid.row(), grid.col(), grid.text()};
        grid.setTextMatrix(grid.row(), grid.col(), QString());
    }
}

void Form1::hFlexGrid_KeyPress(QChar KeyAscii) {
    GridEdit(static_cast<qint16>(KeyAscii.unicode()));
}

void Form1::hFlexGrid_DblClick() {
    GridEdit(32);
}

bool Form1::txtCellEditor_KeyDown(const QKeyEvent& event) {
    GridAdapter& grid = *hFlexGrid;
    switch (event.key()) {
    case Qt::Key_Escape:
        txtCellEditor->hide();
        // Put back what the cell held before the edit, unless a tick has written
        // it since: a newer quote stays.
        if (grid.textMatrix(m_edit.row, m_edit.col) == m_edit.opened)
            grid.setTextMatrix(m_edit.row, m_edit.col, m_edit.before);
        grid.setFocus();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        grid.setFocus();
        return true;
    case Qt::Key_Down:
        grid.setFocus();
        QCoreApplication::processEvents();
        if (grid.row() < grid.rows() - 1)
            grid.setRow(grid.row() + 1);
        return true;
    case Qt::Key_Up:
        grid.setFocus();
        QCoreApplication::processEvents();
        if (grid.row() > 1)
            grid.setRow(grid.row() - 1);
        return true;
    default:
        return false;
    }
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == txtCellEditor) {
        switch (event->type()) {
        case QEvent::KeyPress:
            return txtCellEditor_KeyDown(*static_cast<QKeyEvent*>(event));
        // A screen reader hears of the editor only while it is open over a cell.
        case QEvent::Show:
            txtCellEditor->setAccessibleName(QStringLiteral("Cell editor"));
            break;
        case QEvent::Hide:
            txtCellEditor->setAccessibleName(QString());
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool Form1::tickCell(qint32 tickerId, qint32 tickType, int& row, int& col) const {
    // Only data rows, and only the quote columns: the header row, the row
    // numbers and the symbols are never a tick's to write.
    if (tickerId < 1 || tickerId >= hFlexGrid->rows())
        return false;
    if (tickType < 0 || tickType > hFlexGrid->cols() - 1 - kFirstTickCol)
        return false;
    row = tickerId;
    col = tickType + kFirstTickCol;
    return true;
}

void Form1::showTick(qint32 tickerId, qint32 tickType, const QString& text) {
    int row = 0;
    int col = 0;
    if (!tickCell(tickerId, tickType, row, col))
        return;
    if (m_ended[static_cast<std::size_t>(row)])
        return;
    hFlexGrid->setTextMatrix(row, col, text);
    hFlexGrid->setTextColorAt(row, col, QColor());
}

void Form1::Workstation1_onPriceTick(qint32 tickerId, qint32 tickType, float price) {
    showTick(tickerId, tickType, toolkit::formatPrice(price));
}

void Form1::Workstation1_onSizeTick(qint32 tickerId, qint32 tickType, qint32 size) {
    showTick(tickerId, tickType, QString::number(size));
}

void Form1::markQuotesStale(int row) {
    for (int c = kFirstTickCol; c <= kLastQuoteCol; ++c)
        hFlexGrid->setTextColorAt(row, c, staleTextColor());
}

void Form1::Workstation1_quotesLiveChanged(bool live) {
    // Back to live, each cell waits for a tick of its own: a quote that never
    // comes again stays grey.
    if (live)
        return;
    for (std::size_t r = 0; r < m_subscribed.size(); ++r) {
        if (m_subscribed[r])
            markQuotesStale(static_cast<int>(r));
    }
}

void Form1::Workstation1_subscriptionRefused(qint32 tickerId) {
    // A refusal the row has moved on from since (cleared, or never ours) marks nothing.
    if (tickerId < 1 || tickerId >= static_cast<int>(m_subscribed.size()) ||
        !m_subscribed[static_cast<std::size_t>(tickerId)])
        return;
    // No ticks come for it: nothing in the row is a quote to grey.
    m_subscribed[static_cast<std::size_t>(tickerId)] = false;
    markRefused(tickerId, m_workstation.subscriptionReason(tickerId));
}

void Form1::markRefused(int row, const QString& reason) {
    const QString text = refusedRowText(reason);
    // Seen (the icon, not colour alone), on hover (the tooltip) and heard (the
    // description, told as it changes to a screen reader on the focused cell).
    hFlexGrid->setIconAt(row, kSymbolCol, style()->standardIcon(QStyle::SP_MessageBoxWarning));
    for (int c = 0; c < hFlexGrid->cols(); ++c)
        hFlexGrid->setNoteAt(row, c, text);
}

void Form1::clearRefused(int row) {
    hFlexGrid->setIconAt(row, kSymbolCol, QIcon());
    for (int c = 0; c < hFlexGrid->cols(); ++c)
        hFlexGrid->setNoteAt(row, c, QString());
}

} // namespace dastrin

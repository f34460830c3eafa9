#pragma once

#include "calendar/contract_calendar.h"

#include <QColor>
#include <QDate>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;

namespace orderdesk {
class PlatformControl;
} // namespace orderdesk

namespace toolkit {
class GridAdapter;
class Prompts;
} // namespace toolkit

namespace dastrin {

// Dastrin's one window: a quote board. Each data row of the grid watches the
// instrument whose symbol the user types into its column 1; the row number is
// the subscription's ticker id, so every tick lands in that row's cells.
class Form1 : public QWidget {
    Q_OBJECT

public:
    // workstationView is the link's status widget; without one the window shows a plain label.
    // `today` is the clock the contract calendar reads for the futures month.
    Form1(orderdesk::PlatformControl& workstation, QWidget* workstationView,
          toolkit::Prompts& prompts, std::function<QDate()> today, QWidget* parent = nullptr);
    ~Form1() override;

    static QString missingFieldsText();
    // The text of Combo1's futures item for a contract month ("202409").
    static QString futuresItemText(const QString& contractMonth);
    // The colour of a quote that may no longer be the market's.
    static QColor staleTextColor();
    // The tooltip and description of a row whose subscription the workstation
    // refused, for the reason it gave.
    static QString refusedRowText(const QString& reason);

    // Subscribes row trow to wsSymbol with the instrument kind chosen in Combo1.
    void reqMarketData(const QString& wsSymbol, qint32 trow);
    // Unsubscribes row trow and empties it.
    void cancelMktData(qint32 trow);
    // "200206" -> "JUN02"; anything but a quarterly month code gives "".
    static QString expiryNumToAlpha(const QString& strExpiry);
    // The first data row whose symbol contains `symbol`, or 0.
    qint32 findSymbolSlot(const QString& symbol) const;
    // Opens the cell editor over the current cell; KeyAscii is the character
    // that started the edit (32 for a double-click).
    void GridEdit(qint16 KeyAscii);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Form_Load();
    void Command1_Click();
    void Combo1_Change();
    void Combo1_EditFinished();
    void deselectCombo1KeepingText();
    void hFlexGrid_GotFocus();
    void hFlexGrid_LeaveCell();
    void hFlexGrid_KeyDown(const QKeyEvent& event);
    void hFlexGrid_KeyPress(QChar KeyAscii);
    void hFlexGrid_DblClick();
    // True when the key was the editor's to act on.
    bool txtCellEditor_KeyDown(const QKeyEvent& event);
    void Workstation1_onPriceTick(qint32 tickerId, qint32 tickType, float price);
    void Workstation1_onSizeTick(qint32 tickerId, qint32 tickType, qint32 size);
    void Workstation1_quotesLiveChanged(bool live);
    void Workstation1_subscriptionRefused(qint32 tickerId);

    // The contract fields of Combo1's selected item; the futures month is the
    // one in force today.
    struct Contract {
        QString secType;
        QString expiry;
        QString exchange;
    };
    Contract chosenContract();
    // Greys the quote cells of a subscribed row until fresh ticks arrive for them.
    void markQuotesStale(int row);
    // Writes a tick's text into its cell, which then shows a live quote.
    void showTick(qint32 tickerId, qint32 tickType, const QString& text);
    // Marks a row refused (an icon in its symbol cell, the reason as its
    // cells' note) or takes the mark off; the cells' texts stay as they are.
    void markRefused(int row, const QString& reason);
    void clearRefused(int row);

    // Writes the editor's text back into the cell it was opened over.
    void commitEdit();
    // The grid cell a tick of this ticker id and type lands in, or false when
    // it has no place in the grid.
    bool tickCell(qint32 tickerId, qint32 tickType, int& row, int& col) const;

    orderdesk::PlatformControl& m_workstation;
    toolkit::Prompts& m_prompts;
    calendar::ContractCalendar m_calendar;

    toolkit::GridAdapter* hFlexGrid;
    QLineEdit* txtCellEditor;
    QWidget* Workstation1;
    QPushButton* Command1;
    QComboBox* Combo1;
    // Never shown: it names Combo1 for a screen reader, which on some desktops
    // takes a list's name only from the label it belongs to.
    QLabel* lblInstrumentKind;

    // The edit in progress: the cell the editor was opened over, the text the
    // cell had before the edit began (Escape puts it back), and the text the
    // edit left in the cell when it opened.
    struct Edit {
        int row = 0;
        int col = 0;
        QString before;
        QString opened;
    };
    Edit m_edit;
    // A cell the grid's key down has just emptied to start an edit, and its text.
    struct Cleared {
        int row = -1;
        int col = -1;
        QString text;
    };
    Cleared m_cleared;
    // Combo1's selected index as the user finished typing, before the list's own
    // handling of the finished edit.
    int m_combo1IndexBeforeFinish = -1;
    // The rows with a subscription, by row number: the ones whose quotes go
    // stale while the link is away.
    std::vector<bool> m_subscribed;
    // The rows whose subscription Delete or an emptied cell ended, not
    // subscribed since: a tick of the ended subscription still on its way
    // must not fill the cleared row.
    std::vector<bool> m_ended;
};

} // namespace dastrin

#pragma once

// The paper workstation's console: the window a trader works in beside the
// programs. Across the top, the summary strip (net positions, open profit,
// realised and fees today). On the left, Market, Working orders, Positions
// and, in tabs, Fills, Realised by day and the blotter; on the right, the
// chart of the instrument chosen in Market, the order ticket and market
// control; each a standard view over a model of the widget-free market, in
// panes the trader can resize. At its first size (1280 x 860) every column
// of the tables reads whole without scrolling sideways; a heading's context
// menu hides the columns a trader can do without. Everything can be reached
// by keyboard and every part has an accessible name.
//
// Working orders: cancel the selected ones with the button, the Delete key or
// the context menu, or all of them; each owner hears "Cancelled" (by its
// catch-up when it is away). Positions: Flatten sends the console's market
// order that brings the selected position to zero. Realised by day: Export
// journal writes the round trips and fills of a range of days as CSV.

#include "paper/core/account.h"
#include "paper/core/contract_catalog.h"
#include "paper/market/paper_server.h"

#include <QHash>
#include <QMainWindow>
#include <memory>

class QAction;
class QMenu;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTableView;

namespace paper {
class AccountHistory;
}

namespace paper::console {

class BlotterPane;
class ChartModel;
class ChartPane;
class ColumnFit;
class ConsoleDesk;
class ConsoleFeed;
class DailyRealisedModel;
class FillFeed;
class FillsModel;
class JournalDialog;
class MarketControl;
class MarketModel;
class OrderTicket;
class PositionsModel;
class SummaryModel;
class SummaryStrip;
class WorkingOrdersModel;

class ConsoleWindow : public QMainWindow {
    Q_OBJECT

public:
    struct Options {
        // How often the Market and Positions tables, the chart and the
        // blotter catch up with the market; 0: only by hand (tests).
        int refreshMs = 250;
        // The account the server journals to, for the history the console
        // reads a page at a time (Fills, Realised by day, the journal); none:
        // the market lives in memory and only this run's fills are shown.
        // It must outlive the window.
        const paper::Account* account = nullptr;
        // The chart beside the ticket.
        bool chart = true;
    };

    static inline const QString kCaption = QStringLiteral("Paper Workstation");
    // Over a live venue the caption says so, and a banner across the top
    // says where the orders go.
    static QString liveCaption(const QString& venue) {
        return QStringLiteral("Workstation - LIVE at %1").arg(venue);
    }
    // How long after the window shows Realised by day starts reading the history.
    static constexpr int kHistoryAfterShowMs = 250;

    // The server and catalog must outlive the window.
    ConsoleWindow(PaperServer& server, const paper::ContractCatalog& catalog,
                  const Options& options, QWidget* parent = nullptr);
    ConsoleWindow(PaperServer& server, const paper::ContractCatalog& catalog,
                  QWidget* parent = nullptr)
        : ConsoleWindow(server, catalog, Options(), parent) {}
    ~ConsoleWindow() override;

    MarketModel& marketModel() { return *m_marketModel; }
    PositionsModel& positionsModel() { return *m_positionsModel; }
    WorkingOrdersModel& workingOrdersModel() { return *m_ordersModel; }
    FillsModel& fillsModel() { return *m_fillsModel; }
    DailyRealisedModel& dailyRealisedModel() { return *m_daysModel; }
    SummaryModel& summaryModel() { return *m_summaryModel; }
    // Nothing when the window has no chart.
    ChartModel* chartModel() { return m_chartModel; }
    ConsoleDesk& desk() { return *m_desk; }
    // Every model reads the market now, as the timers do.
    void refreshNow();
    // The trade journal's dialog, made on first use.
    JournalDialog& journalDialog();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* pane(const QString& title, QWidget* body, QWidget* buttons = nullptr);
    QTableView* tableView(const QString& name, const QString& accessibleName);
    void layOut(QWidget* chart);
    void cancelSelected();
    void cancelAll();
    void flattenSelected();
    void marketSelectionChanged();
    void ordersSelectionChanged();
    void positionsSelectionChanged();
    void showOrdersMenu(const QPoint& at);
    void followFills();
    QDate today() const;

    BlotterPane* makeBlotter(int flushMs);

    PaperServer& m_server;
    const paper::ContractCatalog& m_catalog;
    // First: it hears the server's lines from before the rest is made.
    BlotterPane* m_blotter;
    std::unique_ptr<paper::AccountHistory> m_history;
    ConsoleFeed* m_feed;
    FillFeed* m_fillFeed;
    ConsoleDesk* m_desk;
    MarketModel* m_marketModel;
    WorkingOrdersModel* m_ordersModel;
    FillsModel* m_fillsModel;
    PositionsModel* m_positionsModel;
    DailyRealisedModel* m_daysModel;
    SummaryModel* m_summaryModel;
    ChartModel* m_chartModel = nullptr;
    QTableView* m_marketView;
    QTableView* m_ordersView;
    QTableView* m_fillsView;
    QTableView* m_positionsView;
    QTableView* m_daysView;
    QList<ColumnFit*> m_fits;
    SummaryStrip* m_strip;
    ChartPane* m_chart = nullptr;
    QTabWidget* m_tabs;
    QSplitter* m_columns;
    QPushButton* m_cancelSelected;
    QPushButton* m_cancelAll;
    QPushButton* m_flatten;
    QPushButton* m_exportJournal;
    QMenu* m_ordersMenu;
    QAction* m_cancelAction;
    OrderTicket* m_ticket;
    MarketControl* m_control;
    JournalDialog* m_journal = nullptr;
    QHash<QString, QString> m_exchanges; // the exchange a symbol was last traded on
    int m_fillsTop = -1; // the scroll position before fills came, when not at the top
};

} // namespace paper::console

#pragma once

// The paper workstation's console: the window a trader works in beside the
// programs. Market, Working orders, Fills, Positions, the order ticket,
// market control and the blotter, each a standard view over a model of the
// widget-free market, in panes the trader can resize. Everything can be
// reached by keyboard and every part has an accessible name.
//
// Working orders: cancel the selected ones with the button, the Delete key or
// the context menu, or all of them; each owner hears "Cancelled" (by its
// catch-up when it is away). Positions: Flatten sends the console's market
// order that brings the selected position to zero.

#include "paper/account_records.h"
#include "paper/contract_catalog.h"
#include "paper/paper_server.h"

#include <QHash>
#include <QMainWindow>
#include <vector>

class QAction;
class QMenu;
class QPushButton;
class QTableView;

namespace workstation::console {

class BlotterPane;
class ConsoleDesk;
class ConsoleFeed;
class FillsModel;
class MarketControl;
class MarketModel;
class OrderTicket;
class PositionsModel;
class WorkingOrdersModel;

class ConsoleWindow : public QMainWindow {
    Q_OBJECT

public:
    struct Options {
        // How often the Market and Positions tables and the blotter catch up
        // with the market; 0: only by hand (tests).
        int refreshMs = 250;
        // The fills the account already holds, oldest first.
        std::vector<paper::FillRecord> fills;
    };

    static inline const QString kCaption = QStringLiteral("Paper Workstation");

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
    ConsoleDesk& desk() { return *m_desk; }
    // Every model reads the market now, as the timers do.
    void refreshNow();

private:
    QWidget* pane(const QString& title, QWidget* body, QWidget* buttons = nullptr);
    QTableView* tableView(const QString& name, const QString& accessibleName);
    void cancelSelected();
    void cancelAll();
    void flattenSelected();
    void marketSelectionChanged();
    void ordersSelectionChanged();
    void positionsSelectionChanged();
    void showOrdersMenu(const QPoint& at);

    BlotterPane* makeBlotter(int flushMs);

    PaperServer& m_server;
    const paper::ContractCatalog& m_catalog;
    // First: it hears the server's lines from before the rest is made.
    BlotterPane* m_blotter;
    ConsoleFeed* m_feed;
    ConsoleDesk* m_desk;
    MarketModel* m_marketModel;
    WorkingOrdersModel* m_ordersModel;
    FillsModel* m_fillsModel;
    PositionsModel* m_positionsModel;
    QTableView* m_marketView;
    QTableView* m_ordersView;
    QTableView* m_fillsView;
    QTableView* m_positionsView;
    QPushButton* m_cancelSelected;
    QPushButton* m_cancelAll;
    QPushButton* m_flatten;
    QMenu* m_ordersMenu;
    QAction* m_cancelAction;
    OrderTicket* m_ticket;
    MarketControl* m_control;
    QHash<QString, QString> m_exchanges; // the exchange a symbol was last traded on
    bool m_fillsFollow = true;
};

} // namespace workstation::console

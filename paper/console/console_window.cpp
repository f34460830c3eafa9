#include "paper/console/console_window.h"

#include "paper/console/blotter_pane.h"
#include "paper/console/console_desk.h"
#include "paper/console/console_feed.h"
#include "paper/console/fills_model.h"
#include "paper/console/market_control.h"
#include "paper/console/market_model.h"
#include "paper/console/order_ticket.h"
#include "paper/console/positions_model.h"
#include "paper/console/working_orders_model.h"

#include <QAction>
#include <QDateTime>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

namespace workstation::console {

namespace {

QString exchangeKey(const QString& symbol, const QString& secType) {
    return symbol + u'\n' + secType;
}

} // namespace

ConsoleWindow::ConsoleWindow(PaperServer& server, const paper::ContractCatalog& catalog,
                             const Options& options, QWidget* parent)
    : QMainWindow(parent)
    , m_server(server)
    , m_catalog(catalog)
    , m_blotter(makeBlotter(options.refreshMs))
    , m_feed(new ConsoleFeed(
          server.market(), [&server] { return server.wallClock(); }, this))
    , m_desk(new ConsoleDesk(server, catalog, this))
    , m_marketModel(new MarketModel(server.market(), catalog, options.refreshMs, this))
    , m_ordersModel(new WorkingOrdersModel(server.market(), *m_feed, this))
    , m_fillsModel(new FillsModel(*m_feed, options.fills, this))
    , m_positionsModel(
          new PositionsModel(server.market(), server.positions(), *m_feed, options.refreshMs, this))
    , m_marketView(tableView(QStringLiteral("marketView"), QStringLiteral("Market")))
    , m_ordersView(tableView(QStringLiteral("workingOrdersView"), QStringLiteral("Working orders")))
    , m_fillsView(tableView(QStringLiteral("fillsView"), QStringLiteral("Fills")))
    , m_positionsView(tableView(QStringLiteral("positionsView"), QStringLiteral("Positions")))
    , m_cancelSelected(new QPushButton(QStringLiteral("Cancel selecte&d"), this))
    , m_cancelAll(new QPushButton(QStringLiteral("Cancel &all"), this))
    , m_flatten(new QPushButton(QStringLiteral("F&latten"), this))
    , m_ordersMenu(new QMenu(this))
    , m_cancelAction(new QAction(QStringLiteral("Cancel selected"), this))
    , m_ticket(new OrderTicket(*m_desk, *m_marketModel, catalog, this))
    , m_control(new MarketControl(server, this)) {
    setObjectName(QStringLiteral("paperConsole"));
    setWindowTitle(kCaption);
    setAccessibleName(kCaption);

    m_marketView->setModel(m_marketModel);
    m_marketView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_ordersView->setModel(m_ordersModel);
    m_ordersView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_ordersView->setContextMenuPolicy(Qt::CustomContextMenu);
    m_fillsView->setModel(m_fillsModel);
    m_positionsView->setModel(m_positionsModel);
    m_positionsView->setSelectionMode(QAbstractItemView::SingleSelection);
    // Columns as wide as their headings or a price, whichever is wider, set
    // once without reading the rows: the trader widens what needs it.
    for (QTableView* view : {m_marketView, m_ordersView, m_fillsView, m_positionsView}) {
        QHeaderView* header = view->horizontalHeader();
        const QFontMetrics metrics(header->font());
        const int price = metrics.horizontalAdvance(QStringLiteral("000000.00"));
        for (int column = 0; column < view->model()->columnCount(); ++column) {
            const QString title = view->model()->headerData(column, Qt::Horizontal).toString();
            header->resizeSection(column,
                                  std::max(metrics.horizontalAdvance(title), price) + 2 * 8);
        }
    }

    m_cancelSelected->setObjectName(QStringLiteral("cancelSelectedButton"));
    m_cancelSelected->setAccessibleName(QStringLiteral("Cancel the selected orders"));
    m_cancelAll->setObjectName(QStringLiteral("cancelAllButton"));
    m_cancelAll->setAccessibleName(QStringLiteral("Cancel every working order"));
    m_flatten->setObjectName(QStringLiteral("flattenButton"));
    m_flatten->setAccessibleName(QStringLiteral("Flatten the selected position"));

    // Delete cancels what is selected while the orders have the focus.
    m_cancelAction->setObjectName(QStringLiteral("cancelSelectedAction"));
    m_cancelAction->setShortcut(QKeySequence::Delete);
    m_cancelAction->setShortcutContext(Qt::WidgetShortcut);
    m_ordersView->addAction(m_cancelAction);
    auto* cancelAllAction = new QAction(QStringLiteral("Cancel all"), this);
    cancelAllAction->setObjectName(QStringLiteral("cancelAllAction"));
    m_ordersMenu->setObjectName(QStringLiteral("workingOrdersMenu"));
    m_ordersMenu->addAction(m_cancelAction);
    m_ordersMenu->addAction(cancelAllAction);

    auto* orderButtons = new QWidget(this);
    auto* orderRow = new QHBoxLayout(orderButtons);
    orderRow->setContentsMargins(0, 0, 0, 0);
    orderRow->addWidget(m_cancelSelected);
    orderRow->addWidget(m_cancelAll);
    orderRow->addStretch();
    auto* positionButtons = new QWidget(this);
    auto* positionRow = new QHBoxLayout(positionButtons);
    positionRow->setContentsMargins(0, 0, 0, 0);
    positionRow->addWidget(m_flatten);
    positionRow->addStretch();

    auto* side = new QWidget(this);
    auto* sideColumn = new QVBoxLayout(side);
    sideColumn->setContentsMargins(0, 0, 0, 0);
    sideColumn->addWidget(m_ticket);
    sideColumn->addWidget(m_control);
    sideColumn->addStretch();

    auto* top = new QSplitter(Qt::Horizontal, this);
    top->setObjectName(QStringLiteral("marketSplitter"));
    top->addWidget(pane(QStringLiteral("Mar&ket"), m_marketView));
    top->addWidget(side);
    top->setStretchFactor(0, 3);
    top->setStretchFactor(1, 1);
    auto* middle = new QSplitter(Qt::Horizontal, this);
    middle->addWidget(pane(QStringLiteral("&Working orders"), m_ordersView, orderButtons));
    middle->addWidget(pane(QStringLiteral("P&ositions"), m_positionsView, positionButtons));
    auto* bottom = new QSplitter(Qt::Horizontal, this);
    bottom->addWidget(pane(QStringLiteral("&Fills"), m_fillsView));
    bottom->addWidget(pane(QStringLiteral("Blott&er"), m_blotter));
    auto* rows = new QSplitter(Qt::Vertical, this);
    rows->setObjectName(QStringLiteral("consoleSplitter"));
    rows->addWidget(top);
    rows->addWidget(middle);
    rows->addWidget(bottom);
    setCentralWidget(rows);
    statusBar()->setObjectName(QStringLiteral("consoleStatus"));
    resize(1280, 860);

    connect(m_cancelSelected, &QPushButton::clicked, this, &ConsoleWindow::cancelSelected);
    connect(m_cancelAll, &QPushButton::clicked, this, &ConsoleWindow::cancelAll);
    connect(m_cancelAction, &QAction::triggered, this, &ConsoleWindow::cancelSelected);
    connect(cancelAllAction, &QAction::triggered, this, &ConsoleWindow::cancelAll);
    connect(m_flatten, &QPushButton::clicked, this, &ConsoleWindow::flattenSelected);
    connect(m_ordersView, &QWidget::customContextMenuRequested, this,
            &ConsoleWindow::showOrdersMenu);
    connect(m_marketView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ConsoleWindow::marketSelectionChanged);
    connect(m_ordersView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ConsoleWindow::ordersSelectionChanged);
    connect(m_ordersModel, &QAbstractItemModel::rowsRemoved, this,
            &ConsoleWindow::ordersSelectionChanged);
    connect(m_ordersModel, &QAbstractItemModel::rowsInserted, this,
            &ConsoleWindow::ordersSelectionChanged);
    connect(m_positionsView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ConsoleWindow::positionsSelectionChanged);
    connect(m_positionsModel, &PositionsModel::positionChanged, this,
            &ConsoleWindow::positionsSelectionChanged);
    connect(m_feed, &ConsoleFeed::filled, this,
            [this](const paper::FillRecord& fill, const QString& exchange) {
                m_exchanges.insert(exchangeKey(fill.symbol, fill.secType), exchange);
            });

    // New fills show at the bottom; the table follows them unless scrolled back.
    connect(m_fillsModel, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] {
        QScrollBar* bar = m_fillsView->verticalScrollBar();
        m_fillsFollow = bar->value() == bar->maximum();
    });
    connect(m_fillsModel, &QAbstractItemModel::rowsInserted, this, [this] {
        if (m_fillsFollow)
            m_fillsView->scrollToBottom();
    });

    ordersSelectionChanged();
    positionsSelectionChanged();
    marketSelectionChanged();
}

ConsoleWindow::~ConsoleWindow() = default;

BlotterPane* ConsoleWindow::makeBlotter(int flushMs) {
    auto* blotter = new BlotterPane(flushMs, this);
    // As standard output has them: the time of day, then the line.
    connect(&m_server, &PaperServer::blotterLine, blotter, [this, blotter](const QString& line) {
        blotter->addLine(QDateTime::fromMSecsSinceEpoch(m_server.wallClock())
                             .toString(QStringLiteral("HH:mm:ss.zzz")) +
                         QStringLiteral("  ") + line);
    });
    return blotter;
}

QTableView* ConsoleWindow::tableView(const QString& name, const QString& accessibleName) {
    auto* view = new QTableView(this);
    view->setObjectName(name);
    view->setAccessibleName(accessibleName);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setAlternatingRowColors(true);
    view->setWordWrap(false);
    // Tab leaves the table for the next control; arrows move inside it.
    view->setTabKeyNavigation(false);
    view->verticalHeader()->hide();
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
    view->horizontalHeader()->setStretchLastSection(true);
    view->horizontalHeader()->setHighlightSections(false);
    return view;
}

QWidget* ConsoleWindow::pane(const QString& title, QWidget* body, QWidget* buttons) {
    auto* box = new QGroupBox(title, this);
    QString plain = title;
    plain.remove(u'&');
    box->setAccessibleName(plain);
    auto* column = new QVBoxLayout(box);
    column->addWidget(body);
    if (buttons)
        column->addWidget(buttons);
    return box;
}

void ConsoleWindow::refreshNow() {
    m_marketModel->refresh();
    m_positionsModel->refresh();
    m_blotter->flush();
}

void ConsoleWindow::cancelSelected() {
    std::vector<WorkingOrdersModel::OrderKey> keys;
    for (const QModelIndex& row : m_ordersView->selectionModel()->selectedRows())
        keys.push_back(m_ordersModel->keyAt(row.row()));
    // Taken first: each cancel takes its row away.
    int cancelled = 0;
    for (const auto& [session, orderId] : keys)
        cancelled += m_server.cancelOrder(session, orderId) ? 1 : 0;
    if (!keys.empty())
        statusBar()->showMessage(QStringLiteral("Cancelled %1 order(s)").arg(cancelled));
}

void ConsoleWindow::cancelAll() {
    int cancelled = 0;
    for (const auto& [session, orderId] : m_ordersModel->allKeys())
        cancelled += m_server.cancelOrder(session, orderId) ? 1 : 0;
    statusBar()->showMessage(QStringLiteral("Cancelled %1 order(s)").arg(cancelled));
}

void ConsoleWindow::flattenSelected() {
    const QModelIndexList rows = m_positionsView->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    const paper::Position* position = m_positionsModel->positionAt(rows.first().row());
    if (!position || position->net == 0)
        return;
    QString exchange;
    if (const auto terms = m_catalog.terms(position->symbol, position->secType))
        exchange = terms->exchange;
    if (exchange.isEmpty())
        exchange = m_exchanges.value(exchangeKey(position->symbol, position->secType));
    if (exchange.isEmpty()) {
        m_ticket->showAnswer(QStringLiteral("Cannot flatten %1: no exchange is known for it; "
                                            "use the ticket")
                                 .arg(position->symbol));
        return;
    }
    const auto order = ConsoleDesk::flattening(position->symbol, position->secType, position->month,
                                               exchange, position->net);
    if (!order)
        return;
    if (!m_desk->submit(*order))
        m_ticket->showAnswer(QStringLiteral("Not sent: the console has no session to send from"));
}

void ConsoleWindow::marketSelectionChanged() {
    const QModelIndexList rows = m_marketView->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        m_control->setInstrument(QString(), QString(), QString());
        return;
    }
    const MarketModel::Row& row = m_marketModel->rowAt(rows.first().row());
    // The months of a future share one price: a move moves them all.
    const QString shown =
        row.month.isEmpty() ? row.symbol : QStringLiteral("%1 (every month)").arg(row.symbol);
    m_control->setInstrument(row.symbol, row.secType, shown);
    m_ticket->selectInstrument(row.symbol, row.secType, row.month);
}

void ConsoleWindow::ordersSelectionChanged() {
    const bool any = m_ordersView->selectionModel()->hasSelection();
    m_cancelSelected->setEnabled(any);
    m_cancelAction->setEnabled(any);
    m_cancelAll->setEnabled(m_ordersModel->rowCount() > 0);
}

void ConsoleWindow::positionsSelectionChanged() {
    const QModelIndexList rows = m_positionsView->selectionModel()->selectedRows();
    const paper::Position* position =
        rows.isEmpty() ? nullptr : m_positionsModel->positionAt(rows.first().row());
    m_flatten->setEnabled(m_desk->isOpen() && position && position->net != 0);
}

void ConsoleWindow::showOrdersMenu(const QPoint& at) {
    m_ordersMenu->popup(m_ordersView->viewport()->mapToGlobal(at));
}

} // namespace workstation::console

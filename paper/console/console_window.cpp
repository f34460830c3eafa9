/*
 * Builds the console's main window and joins its tables, ticket, chart and blotter to the paper
 * server. ConsoleFeed passes fills on to FillFeed, which also takes the account's history and
 * serves the fills table, the daily totals and the chart. A row chosen in the Market table steers
 * the ticket, the market control and the chart, while selections in the orders and positions
 * tables decide which buttons can be pressed. Cancels go straight to the server by session and
 * order id; a flattening order goes through ConsoleDesk. Models must be set on their views before
 * anything uses a view's columns or selection.
 */
#include "paper/console/console_window.h"

#include "terms/order_status.h"
#include "terms/wire.h"

#include "paper/console/blotter_pane.h"
#include "paper/console/chart_pane.h"
#include "paper/console/column_fit.h"
#include "paper/console/journal_dialog.h"
#include "paper/console/market_control.h"
#include "paper/console/models/chart_model.h"
#include "paper/console/models/console_desk.h"
#include "paper/console/models/console_feed.h"
#include "paper/console/models/console_format.h"
#include "paper/console/models/daily_realised_model.h"
#include "paper/console/models/fill_feed.h"
#include "paper/console/models/fills_model.h"
#include "paper/console/models/market_model.h"
#include "paper/console/models/positions_model.h"
#include "paper/console/models/summary_model.h"
#include "paper/console/models/working_orders_model.h"
#include "paper/console/order_ticket.h"
#include "paper/console/side_delegate.h"
#include "paper/console/summary_strip.h"
#include "paper/core/account_history.h"
#include "toolkit/announcer.h"

#include <QAction>
#include <QDateTime>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace paper::console {

namespace {

// The newline keeps the two parts from running together: "AB" with "C" and "A" with "BC" would
// otherwise make the same key.
QString exchangeKey(const QString& symbol, const QString& secType) {
    return symbol + u'\n' + secType;
}

// The widest moment a table shows, as it shows it.
QString widestMoment() {
    return QStringLiteral("0000-00-00 00:00:00");
}

} // namespace

// Members are initialised in the order the class declares them, whatever the order of this list,
// and several need an earlier one: m_fillFeed takes m_feed and m_history, m_summaryModel takes the
// positions and days models, m_strip takes m_summaryModel, and m_ticket takes m_desk and
// m_marketModel. Moving a declaration can hand one of them a pointer that is not set yet.
// m_history is null when there is no account or it is not open, and m_fillFeed is given that null.
ConsoleWindow::ConsoleWindow(PaperServer& server, const paper::ContractCatalog& catalog,
                             const Options& options, QWidget* parent)
    : QMainWindow(parent)
    , m_server(server)
    , m_catalog(catalog)
    , m_blotter(makeBlotter(options.refreshMs))
    , m_history(options.account && options.account->isOpen()
                    ? std::make_unique<paper::AccountHistory>(*options.account)
                    : nullptr)
    , m_feed(new ConsoleFeed(
          server.market(), [&server] { return server.wallClock(); }, this))
    , m_fillFeed(new FillFeed(*m_feed, m_history.get(), this))
    , m_desk(new ConsoleDesk(server, catalog, this))
    , m_marketModel(new MarketModel(server.market(), catalog, options.refreshMs, this))
    , m_ordersModel(new WorkingOrdersModel(server.market(), *m_feed, this))
    , m_fillsModel(new FillsModel(*m_fillFeed, this))
    , m_positionsModel(
          new PositionsModel(server.market(), server.positions(), *m_feed, options.refreshMs, this))
    , m_daysModel(new DailyRealisedModel(*m_fillFeed, catalog, this))
    , m_summaryModel(new SummaryModel(
          *m_positionsModel, *m_daysModel, [this] { return today(); }, this))
    , m_marketView(tableView(QStringLiteral("marketView"), QStringLiteral("Market")))
    , m_ordersView(tableView(QStringLiteral("workingOrdersView"), QStringLiteral("Working orders")))
    , m_fillsView(tableView(QStringLiteral("fillsView"), QStringLiteral("Fills")))
    , m_positionsView(tableView(QStringLiteral("positionsView"), QStringLiteral("Positions")))
    , m_daysView(tableView(QStringLiteral("realisedByDayView"), QStringLiteral("Realised by day")))
    , m_strip(new SummaryStrip(*m_summaryModel, this))
    , m_tabs(new QTabWidget(this))
    , m_columns(new QSplitter(Qt::Horizontal, this))
    , m_cancelSelected(new QPushButton(QStringLiteral("Cancel selecte&d"), this))
    , m_cancelAll(new QPushButton(QStringLiteral("Cancel &all"), this))
    , m_flatten(new QPushButton(QStringLiteral("F&latten"), this))
    , m_exportJournal(new QPushButton(QStringLiteral("Export &journal..."), this))
    , m_ordersMenu(new QMenu(this))
    , m_cancelAction(new QAction(QStringLiteral("Cancel selected"), this))
    , m_ticket(new OrderTicket(*m_desk, *m_marketModel, catalog, this))
    , m_control(new MarketControl(server, this)) {
    setObjectName(QStringLiteral("paperConsole"));
    const bool live = server.market().venueIsLive();
    const QString caption = live ? liveCaption(server.market().venueName()) : kCaption;
    setWindowTitle(caption);
    setAccessibleName(caption);

    // The console's own fills and rejections are told to a screen reader
    // wherever the focus is, with the beep when the user turned it on.
    connect(m_ticket, &OrderTicket::orderNews, new toolkit::Announcer(this),
            &toolkit::Announcer::announce);

    // setModel() gives a view a new selection model, so it has to come before the selectionModel()
    // connections further down, which would otherwise be tied to the old one. Each ColumnFit needs
    // the model in place as well.
    m_marketView->setModel(m_marketModel);
    m_marketView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_ordersView->setModel(m_ordersModel);
    m_ordersView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_ordersView->setContextMenuPolicy(Qt::CustomContextMenu);
    m_fillsView->setModel(m_fillsModel);
    m_positionsView->setModel(m_positionsModel);
    m_positionsView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_daysView->setModel(m_daysModel);
    m_ordersView->setItemDelegate(new SideDelegate({WorkingOrdersModel::Action}, m_ordersView));
    m_fillsView->setItemDelegate(new SideDelegate({FillsModel::Action}, m_fillsView));
    m_positionsView->setItemDelegate(new SideDelegate({PositionsModel::Net}, m_positionsView));

    // Each column as wide as the widest it shows; those a trader can do
    // without can be hidden from the heading's menu.
    const QString price = QStringLiteral("00000.00");
    const QString size = QStringLiteral("0000");
    // The samples stand in column order, and the last list names the columns the heading's menu
    // may hide. A sample is no limit: "0000" leaves room for a size of 9999, and 12000 still shows
    // whole, because fit() widens the column once that row is in view.
    m_fits << new ColumnFit(
        m_marketView,
        {QStringLiteral("MSFT"), QStringLiteral("202612"), QString(terms::kFuture), size, price,
         price, size, price, size},
        {MarketModel::SecType, MarketModel::BidSize, MarketModel::AskSize, MarketModel::LastSize});
    m_fits << new ColumnFit(
        m_ordersView,
        {QStringLiteral("client 00"), QStringLiteral("00000"), QStringLiteral("SELL"), size,
         QStringLiteral("MSFT"), QStringLiteral("202612"), QStringLiteral("LMT"), price,
         QStringLiteral("000"), terms::statusName(terms::OrderStatus::Submitted), widestMoment()},
        {WorkingOrdersModel::OrderId, WorkingOrdersModel::Group, WorkingOrdersModel::Status,
         WorkingOrdersModel::Time});
    m_fits << new ColumnFit(m_positionsView,
                            {QStringLiteral("Total"), QStringLiteral("202612"),
                             QStringLiteral("-0000"), QStringLiteral("00000.0000"), price,
                             QStringLiteral("-0000.00"), QStringLiteral("-000000.00"),
                             QStringLiteral("-0000.00"), QStringLiteral("-000000.00")},
                            {PositionsModel::Average, PositionsModel::Last,
                             PositionsModel::OpenPoints, PositionsModel::RealisedPoints});
    m_fits << new ColumnFit(m_fillsView,
                            {widestMoment(), QStringLiteral("client 00"), QStringLiteral("00000"),
                             QStringLiteral("SELL"), size, QStringLiteral("MSFT"),
                             QStringLiteral("202612"), price, QStringLiteral("000.00")},
                            {FillsModel::OrderId, FillsModel::Month, FillsModel::Fees});
    m_fits << new ColumnFit(m_daysView,
                            {QStringLiteral("Total (counting)"), QStringLiteral("000000"),
                             QStringLiteral("-000000.00"), QStringLiteral("00000.00"),
                             QStringLiteral("-000000.00")},
                            {DailyRealisedModel::Fills, DailyRealisedModel::Fees});

    // A button is named by the caption it shows, so a user who says or
    // hears it finds it; the longer sentence is its description.
    m_cancelSelected->setObjectName(QStringLiteral("cancelSelectedButton"));
    m_cancelSelected->setAccessibleDescription(QStringLiteral("Cancel the selected orders"));
    m_cancelAll->setObjectName(QStringLiteral("cancelAllButton"));
    m_cancelAll->setAccessibleDescription(QStringLiteral("Cancel every working order"));
    m_flatten->setObjectName(QStringLiteral("flattenButton"));
    m_flatten->setAccessibleDescription(QStringLiteral("Flatten the selected position"));
    m_exportJournal->setObjectName(QStringLiteral("exportJournalButton"));
    m_exportJournal->setAccessibleDescription(QStringLiteral("Export the trade journal"));

    // Delete cancels what is selected while the orders have the focus.
    m_cancelAction->setObjectName(QStringLiteral("cancelSelectedAction"));
    m_cancelAction->setShortcut(QKeySequence::Delete);
    // A shortcut for the whole window would also act while another control had the focus, so that
    // Delete pressed in the ticket could cancel orders.
    m_cancelAction->setShortcutContext(Qt::WidgetShortcut);
    m_ordersView->addAction(m_cancelAction);
    auto* cancelAllAction = new QAction(QStringLiteral("Cancel all"), this);
    cancelAllAction->setObjectName(QStringLiteral("cancelAllAction"));
    m_ordersMenu->setObjectName(QStringLiteral("workingOrdersMenu"));
    m_ordersMenu->addAction(m_cancelAction);
    m_ordersMenu->addAction(cancelAllAction);

    // Without the chart option no chart model is made, which is why refreshNow() and
    // marketSelectionChanged() test m_chartModel before using it.
    if (options.chart) {
        m_chartModel = new ChartModel(
            server.market(), server.positions(), *m_ordersModel, *m_fillFeed,
            [&server] { return server.wallClock(); }, options.refreshMs, this);
        // The chart opens on this future and month, and moves when marketSelectionChanged() finds
        // a selected row; clearing that selection leaves the chart where it was.
        m_chartModel->setInstrument(QStringLiteral("ES"), paper::ContractCatalog::kFutures,
                                    catalog.monthInForce());
        m_chart = new ChartPane(*m_chartModel, this);
    }
    // layOut() takes the tables' width from m_fits, so every ColumnFit has to be in the list by
    // now; one added later would not be counted.
    layOut(m_chart);

    connect(m_cancelSelected, &QPushButton::clicked, this, &ConsoleWindow::cancelSelected);
    connect(m_cancelAll, &QPushButton::clicked, this, &ConsoleWindow::cancelAll);
    connect(m_cancelAction, &QAction::triggered, this, &ConsoleWindow::cancelSelected);
    connect(cancelAllAction, &QAction::triggered, this, &ConsoleWindow::cancelAll);
    connect(m_flatten, &QPushButton::clicked, this, &ConsoleWindow::flattenSelected);
    connect(m_exportJournal, &QPushButton::clicked, this, [this] {
        JournalDialog& dialog = journalDialog();
        dialog.show();
        dialog.raise();
    });
    connect(m_ordersView, &QWidget::customContextMenuRequested, this,
            &ConsoleWindow::showOrdersMenu);
    connect(m_marketView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ConsoleWindow::marketSelectionChanged);
    connect(m_ordersView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ConsoleWindow::ordersSelectionChanged);
    // Orders can come and go without a change of selection, so the cancel buttons are worked out
    // again for added and removed rows too. The first order to arrive, for instance, turns on
    // "Cancel all" with nothing selected.
    connect(m_ordersModel, &QAbstractItemModel::rowsRemoved, this,
            &ConsoleWindow::ordersSelectionChanged);
    connect(m_ordersModel, &QAbstractItemModel::rowsInserted, this,
            &ConsoleWindow::ordersSelectionChanged);
    connect(m_positionsView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ConsoleWindow::positionsSelectionChanged);
    // A fill can bring the selected position to a net of 0 while the same row stays selected, so
    // the flatten button follows the model as well as the selection.
    connect(m_positionsModel, &PositionsModel::positionChanged, this,
            &ConsoleWindow::positionsSelectionChanged);
    connect(m_feed, &ConsoleFeed::filled, this,
            [this](const paper::FillRecord& fill, const QString& exchange) {
                // Kept for flattenSelected(), which turns to it when the catalog names no
                // exchange. The latest fill replaces the entry for its symbol and type, and the
                // months of a future share one entry.
                m_exchanges.insert(exchangeKey(fill.symbol, fill.secType), exchange);
            });
    followFills();

    // None of the signals connected above has to have fired yet, so the first state of the buttons
    // and of the market control is set by hand.
    ordersSelectionChanged();
    positionsSelectionChanged();
    marketSelectionChanged();
}

// Defined here, where paper::AccountHistory is a complete type, as the unique_ptr in m_history
// needs in order to delete it.
ConsoleWindow::~ConsoleWindow() = default;

void ConsoleWindow::showEvent(QShowEvent* event) {
    // A window hidden and shown again comes through here again, so startReading() can be called
    // more than once. As the timer's receiver is m_daysModel, the call is dropped if the model is
    // destroyed before the delay ends.
    QMainWindow::showEvent(event);
    // The history is read once the window is up: its first paint costs the
    // same however long the account's history.
    QTimer::singleShot(kHistoryAfterShowMs, m_daysModel, &DailyRealisedModel::startReading);
}

// Works from the inside out: the rows of buttons, the tables' splitter, the side with chart and
// controls, and then the two side by side. The starting widths come last, as they need the
// finished ColumnFits. With a null chart the side holds the controls alone.
void ConsoleWindow::layOut(QWidget* chart) {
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
    auto* dayButtons = new QWidget(this);
    auto* dayRow = new QHBoxLayout(dayButtons);
    dayRow->setContentsMargins(0, 0, 0, 0);
    dayRow->addWidget(m_exportJournal);
    dayRow->addStretch();
    auto* days = new QWidget(this);
    auto* dayColumn = new QVBoxLayout(days);
    dayColumn->addWidget(m_daysView);
    dayColumn->addWidget(dayButtons);

    m_tabs->setObjectName(QStringLiteral("historyTabs"));
    m_tabs->setAccessibleName(QStringLiteral("Fills, realised by day and the blotter"));
    m_tabs->addTab(m_fillsView, QStringLiteral("&Fills"));
    m_tabs->addTab(days, QStringLiteral("&Realised by day"));
    m_tabs->addTab(m_blotter, QStringLiteral("Blott&er"));

    auto* tables = new QSplitter(Qt::Vertical, this);
    tables->setObjectName(QStringLiteral("tablesSplitter"));
    tables->addWidget(pane(QStringLiteral("Mar&ket"), m_marketView));
    tables->addWidget(pane(QStringLiteral("&Working orders"), m_ordersView, orderButtons));
    tables->addWidget(pane(QStringLiteral("P&ositions"), m_positionsView, positionButtons));
    tables->addWidget(m_tabs);
    tables->setSizes({230, 190, 170, 230});

    auto* side = new QSplitter(Qt::Vertical, this);
    side->setObjectName(QStringLiteral("sideSplitter"));
    if (chart)
        side->addWidget(pane(QStringLiteral("Chart"), chart));
    auto* controls = new QWidget(this);
    auto* controlColumn = new QVBoxLayout(controls);
    controlColumn->setContentsMargins(0, 0, 0, 0);
    controlColumn->addWidget(m_ticket);
    controlColumn->addWidget(m_control);
    controlColumn->addStretch();
    side->addWidget(controls);
    // Index 0 is the chart when there is one, so it takes the spare height and the controls keep
    // theirs; without a chart, index 0 is the controls.
    side->setStretchFactor(0, 1);

    m_columns->setObjectName(QStringLiteral("consoleSplitter"));
    m_columns->addWidget(tables);
    m_columns->addWidget(side);
    // When the window is made wider, the new room goes to the chart's side and the tables keep
    // their width.
    m_columns->setStretchFactor(0, 0);
    m_columns->setStretchFactor(1, 1);
    // A handle dragged to the edge stops at a side's minimum size instead of folding that side
    // away.
    m_columns->setChildrenCollapsible(false);

    auto* central = new QWidget(this);
    auto* rows = new QVBoxLayout(central);
    rows->setContentsMargins(4, 4, 4, 0);
    if (m_server.market().venueIsLive()) {
        // Colour and words both: a trader who cannot tell red still reads LIVE.
        auto* banner = new QLabel(QStringLiteral("LIVE: orders go to %1 and trade for real")
                                      .arg(m_server.market().venueName()),
                                  central);
        banner->setObjectName(QStringLiteral("liveBanner"));
        banner->setAccessibleName(banner->text());
        banner->setAlignment(Qt::AlignCenter);
        banner->setStyleSheet(QStringLiteral(
            "QLabel { background: #b00020; color: white; font-weight: bold; padding: 4px; }"));
        rows->addWidget(banner);
        // The paper market's controls move nothing at a live venue.
        m_control->hide();
    }
    rows->addWidget(m_strip);
    rows->addWidget(m_columns, 1);
    setCentralWidget(central);
    statusBar()->setObjectName(QStringLiteral("consoleStatus"));

    // The tables' side as wide as the widest table needs, the rest to the chart.
    int tablesWidth = 0;
    for (const ColumnFit* fit : m_fits)
        tablesWidth = std::max(tablesWidth, fit->neededWidth());
    // A pane's frame and margins on both sides of its table.
    tablesWidth += 2 * (style()->pixelMetric(QStyle::PM_LayoutLeftMargin) + 4);
    resize(1280, 860);
    // With the widest table at 700 and a style margin of 9, tablesWidth is 700 + 2 * 13 = 726 and
    // the other side gets 554. Above 980 the other side still asks for 300, so the two add up to
    // more than 1280; the splitter then shares out the room it has in proportion, and the window
    // does not grow.
    m_columns->setSizes({tablesWidth, std::max(300, 1280 - tablesWidth)});
}

// Called from the constructor's member list, before the models and views are made, so it must not
// reach for them; it needs only m_server and its argument. The pane is the connection's context,
// so the connection ends when the pane is destroyed.
BlotterPane* ConsoleWindow::makeBlotter(int flushMs) {
    auto* blotter = new BlotterPane(flushMs, this);
    // As standard output has them: the time of day, then the line.
    connect(&m_server, &PaperServer::blotterLine, blotter, [this, blotter](const QString& line) {
        // The clock is read as the line arrives and not when the pane flushes, so lines waiting
        // for the same flush keep their own times.
        blotter->addLine(QDateTime::fromMSecsSinceEpoch(m_server.wallClock())
                             .toString(QStringLiteral("HH:mm:ss.zzz")) +
                         QStringLiteral("  ") + line);
    });
    return blotter;
}

// Also called from the constructor's member list, so the view has no model yet: only settings that
// need none belong here. The constructor adds the model and, where it matters, the selection mode.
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
    // One height for all rows, taken from the font: a font 16 pixels high gives rows of 22.
    // followFills() reads this same default to turn a number of rows into pixels.
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
    view->horizontalHeader()->setHighlightSections(false);
    return view;
}

QWidget* ConsoleWindow::pane(const QString& title, QWidget* body, QWidget* buttons) {
    auto* box = new QGroupBox(title, this);
    QString plain = title;
    // The ampersand marks the shortcut letter and is no part of the name, so "P&ositions" is given
    // to a screen reader as "Positions".
    plain.remove(u'&');
    box->setAccessibleName(plain);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(4, 4, 4, 4);
    column->addWidget(body);
    if (buttons)
        column->addWidget(buttons);
    return box;
}

void ConsoleWindow::followFills() {
    // The newest fill comes in at the top: a trader at the top sees it; one
    // scrolled down to read older fills keeps the rows they were reading.
    connect(m_fillsModel, &QAbstractItemModel::rowsAboutToBeInserted, this,
            [this](const QModelIndex&, int first) {
                const int value = m_fillsView->verticalScrollBar()->value();
                // m_fillsTop carries the scroll position from before the insertion to the handler
                // that runs after it. It is -1 when there is nothing to restore: the trader was at
                // the top, or the rows went in lower down.
                m_fillsTop = first == 0 && value > 0 ? value : -1;
            });
    connect(m_fillsModel, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) {
                if (m_fillsTop < 0 || first != 0)
                    return;
                const int rows = last - first + 1;
                // The scroll bar counts rows in one mode and pixels in the other. Three new rows
                // move it from 10 to 13 by item, or from 220 to 286 by pixel with rows of 22.
                const int step =
                    m_fillsView->verticalScrollMode() == QAbstractItemView::ScrollPerItem
                        ? 1
                        : m_fillsView->verticalHeader()->defaultSectionSize();
                QScrollBar* bar = m_fillsView->verticalScrollBar();
                // The view may not have laid out the new rows yet, and setValue() stops at the
                // maximum, so the maximum is raised first; otherwise a reader near the bottom
                // would be moved too little.
                bar->setMaximum(std::max(bar->maximum(), m_fillsTop + rows * step));
                bar->setValue(m_fillsTop + rows * step);
                m_fillsTop = -1;
            });
}

// The day comes from the server's clock, put into this machine's time zone. The summary gets this
// as a function and not as a date, so it can ask again once midnight has passed.
QDate ConsoleWindow::today() const {
    return QDateTime::fromMSecsSinceEpoch(m_server.wallClock()).date();
}

// Made at the first use and then reused, so its arguments, today() among them, are those of the
// first call. The history it is given is null when the console has no open account.
JournalDialog& ConsoleWindow::journalDialog() {
    if (!m_journal)
        m_journal = new JournalDialog(m_history.get(), m_catalog, today(), this);
    return *m_journal;
}

// Brings up to date at once what otherwise waits for the refresh period given in the options. The
// orders and fills models were given no such period and are not refreshed here.
void ConsoleWindow::refreshNow() {
    m_marketModel->refresh();
    m_positionsModel->refresh();
    if (m_chartModel)
        m_chartModel->refresh();
    m_blotter->flush();
}

void ConsoleWindow::cancelSelected() {
    std::vector<WorkingOrdersModel::OrderKey> keys;
    for (const QModelIndex& row : m_ordersView->selectionModel()->selectedRows())
        keys.push_back(m_ordersModel->keyAt(row.row()));
    // Taken first: each cancel takes its row away.
    int cancelled = 0;
    // Only cancels the server reports as done are counted: with three orders selected and one
    // refused, the message says 2. With nothing selected the status bar keeps its last message.
    for (const auto& [session, orderId] : keys)
        cancelled += m_server.cancelOrder(session, orderId) ? 1 : 0;
    if (!keys.empty())
        statusBar()->showMessage(QStringLiteral("Cancelled %1 order(s)").arg(cancelled));
}

void ConsoleWindow::cancelAll() {
    int cancelled = 0;
    // Each key carries its session, so nothing here limits the cancelling to the console's own
    // orders, and the selection plays no part.
    for (const auto& [session, orderId] : m_ordersModel->allKeys())
        cancelled += m_server.cancelOrder(session, orderId) ? 1 : 0;
    statusBar()->showMessage(QStringLiteral("Cancelled %1 order(s)").arg(cancelled));
}

void ConsoleWindow::flattenSelected() {
    const QModelIndexList rows = m_positionsView->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    const paper::Position* position = m_positionsModel->positionAt(rows.first().row());
    // A row may stand for no position, and a net of 0 leaves nothing to close; both end here
    // without a message.
    if (!position || position->net == 0)
        return;
    QString exchange;
    // The catalog's exchange is preferred, then the one remembered from the latest fill in this
    // symbol and type. With neither, no order is made and the ticket shows the reason.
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
    // The net is passed with its sign, since a long and a short position are closed from opposite
    // sides. An empty result sends nothing.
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
        // Only the market control is cleared when no row is selected; the ticket and the chart
        // keep the instrument they had.
        m_control->setInstrument(QString(), QString(), QString());
        return;
    }
    const MarketModel::Row& row = m_marketModel->rowAt(rows.first().row());
    // The months of a future share one price: a move moves them all.
    const QString shown =
        row.month.isEmpty() ? row.symbol : QStringLiteral("%1 (every month)").arg(row.symbol);
    // The control is given symbol and type but no month, while the ticket and the chart get the
    // month too. For an ES row of 202612 the control reads "ES (every month)" and the chart turns
    // to 202612; a row without a month shows its symbol alone.
    m_control->setInstrument(row.symbol, row.secType, shown);
    m_ticket->selectInstrument(row.symbol, row.secType, row.month);
    if (m_chartModel)
        m_chartModel->setInstrument(row.symbol, row.secType, row.month);
}

void ConsoleWindow::ordersSelectionChanged() {
    const bool any = m_ordersView->selectionModel()->hasSelection();
    m_cancelSelected->setEnabled(any);
    // Turning the action off covers its menu entry and the Delete key together, so they agree with
    // the button.
    m_cancelAction->setEnabled(any);
    m_cancelAll->setEnabled(m_ordersModel->rowCount() > 0);
}

void ConsoleWindow::positionsSelectionChanged() {
    const QModelIndexList rows = m_positionsView->selectionModel()->selectedRows();
    const paper::Position* position =
        rows.isEmpty() ? nullptr : m_positionsModel->positionAt(rows.first().row());
    // A short position counts as well: a net of -2 turns the button on. flattenSelected() still
    // checks the position for itself when it runs.
    m_flatten->setEnabled(m_desk->isOpen() && position && position->net != 0);
}

void ConsoleWindow::showOrdersMenu(const QPoint& at) {
    // A table reports the point in its viewport's coordinates, so the viewport does the mapping;
    // using the view itself would put the menu too high by the height of the heading.
    m_ordersMenu->popup(m_ordersView->viewport()->mapToGlobal(at));
}

} // namespace paper::console

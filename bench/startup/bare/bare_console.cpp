// The paper workstation's console in plain Qt: the same kinds and count of
// controls in the same layout (summary strip, market, working orders and
// positions tables, the history tabs, order ticket, market control, chart),
// tables of the same columns holding a market's rows and a page of fills,
// with no server, account or model of the project's behind them.

#include "bare_controls.h"
#include "first_paint.h"

#include <QApplication>
#include <QBoxLayout>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScatterSeries>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QValueAxis>

namespace {

// Callers pass nullptr as the parent, so the view gets its parent when it is put into a layout or
// splitter. Every cell gets an item of its own, which gives the view text to lay out and paint;
// with 0 rows just the headers remain, as on the chart's table page.
QTableView* table(QWidget* parent, int rows, const QStringList& columns) {
    auto* model = new QStandardItemModel(rows, static_cast<int>(columns.size()), parent);
    model->setHorizontalHeaderLabels(columns);
    // The text depends on the cell's position alone, so it is the same in each run: row 2, column
    // 3 shows 2 * 7 + 3 = 17.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns.size(); ++c)
            model->setItem(r, c, new QStandardItem(QString::number(r * 7 + c)));
    auto* view = new QTableView(parent);
    view->setModel(model);
    view->verticalHeader()->hide();
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    return view;
}

// The box's layout makes the box the parent of content and buttons, so deleting the box deletes
// both. The box itself has no parent until the caller adds it to a splitter or layout. With no
// buttons, the content is the sole widget in it.
QGroupBox* group(const QString& title, QWidget* content, QWidget* buttons = nullptr) {
    auto* box = new QGroupBox(title);
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(content);
    if (buttons)
        layout->addWidget(buttons);
    return box;
}

// The margins are zeroed so that the row adds no inset to that of the layout it is put in.
QWidget* buttonRow(const QStringList& captions) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    for (const QString& caption : captions)
        layout->addWidget(new QPushButton(caption));
    // The stretch takes the spare width, which keeps the buttons at their own size on the left.
    layout->addStretch();
    return row;
}

// Each label passed to addRow as text becomes the buddy of its field, so the letter after the
// ampersand moves the focus there. Those letters have to stay distinct within the window, or the
// shortcut becomes ambiguous.
QWidget* orderTicket() {
    auto* box = new QGroupBox(QStringLiteral("Order ticket"));
    auto* form = new QFormLayout(box);
    for (const char* label : {"S&ide", "T&ype", "I&nstrument"}) {
        auto* combo = new QComboBox;
        for (int i = 0; i < 4; ++i)
            combo->addItem(QStringLiteral("choice %1").arg(i));
        form->addRow(QString::fromLatin1(label), combo);
    }
    form->addRow(QStringLiteral("E&xchange"), new QLineEdit(QStringLiteral("GLOBEX")));
    form->addRow(QStringLiteral("&Quantity"), new QSpinBox);
    auto* price = new QDoubleSpinBox;
    // The range has to come before the value: a QDoubleSpinBox starts with a maximum of 99.99 and
    // would clamp 4996.75 to that.
    price->setRange(0, 100000);
    price->setValue(4996.75);
    form->addRow(QStringLiteral("Limit pri&ce"), price);
    form->addRow(new QPushButton(QStringLiteral("&Send BUY 1 ES 202703 MKT on GLOBEX")));
    form->addRow(new QLabel);
    return box;
}

QWidget* marketControl() {
    auto* box = new QGroupBox(QStringLiteral("Market"));
    auto* grid = new QGridLayout(box);
    grid->addWidget(new QPushButton(QStringLiteral("&Pause")), 0, 0);
    grid->addWidget(new QPushButton(QStringLiteral("One s&tep")), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Move &by")), 1, 0);
    grid->addWidget(new QSpinBox, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("No instrument selected")), 2, 0);
    grid->addWidget(new QPushButton(QStringLiteral("&Move")), 2, 1);
    grid->addWidget(new QLabel, 3, 0, 1, 2);
    return box;
}

// Two pages share one stack, an empty table at index 0 and the chart at index 1. The check box
// below is not connected to the stack, so the page chosen here stays.
QWidget* chart() {
    auto* pane = new QWidget;
    auto* layout = new QVBoxLayout(pane);
    auto* stack = new QStackedWidget;
    stack->addWidget(table(nullptr, 0, {QStringLiteral("Time"), QStringLiteral("Last")}));
    auto* chart = new QChart;
    auto* last = new QLineSeries(chart);
    auto* buys = new QScatterSeries(chart);
    auto* sells = new QScatterSeries(chart);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Points lie 250 ms apart, from now - 50000 ms at i = 0 to now - 250 ms at i = 199. The price
    // climbs in quarter points from 4996 to 5000 and drops back after 17 points.
    for (int i = 0; i < 200; ++i)
        last->append(double(now - (200 - i) * 250), 4996 + (i % 17) * 0.25);
    // The casts give the braced list one element type, which the loop needs to deduce it. The buy
    // and sell series hold no points but are added to the chart all the same.
    for (auto* series : {static_cast<QXYSeries*>(last), static_cast<QXYSeries*>(buys),
                         static_cast<QXYSeries*>(sells)})
        chart->addSeries(series);
    auto* time = new QDateTimeAxis(chart);
    auto* prices = new QValueAxis(chart);
    chart->addAxis(time, Qt::AlignBottom);
    chart->addAxis(prices, Qt::AlignLeft);
    // Both the axes and the series must already belong to the chart here, as attachAxis fails
    // otherwise.
    for (auto* series : chart->series()) {
        series->attachAxis(time);
        series->attachAxis(prices);
    }
    // A QDateTimeAxis reads x values as milliseconds since the epoch. These 50 seconds match the
    // span of the points, and 4995 to 5001 leaves a point of room below and above the prices.
    time->setRange(QDateTime::fromMSecsSinceEpoch(now - 50000),
                   QDateTime::fromMSecsSinceEpoch(now));
    prices->setRange(4995, 5001);
    chart->legend()->hide();
    stack->addWidget(new QChartView(chart));
    // A stack shows the first page added to it, so without this the table would be painted instead
    // of the chart.
    stack->setCurrentIndex(1);
    layout->addWidget(stack);
    auto* row = new QHBoxLayout;
    row->addWidget(new QCheckBox(QStringLiteral("S&how the chart as a table")));
    row->addWidget(new QLabel(QStringLiteral("<span style=\"color:#004fb3\">&#x25B2;</span> buy")));
    layout->addLayout(row);
    return group(QStringLiteral("Chart"), pane);
}

} // namespace

// Builds the whole widget tree before show(), then leaves the first paint to the event loop. The
// window is declared after the application object, so it and its children are destroyed first, as
// Qt requires.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // This needs the application object, on which it installs its filter, and has to run before
    // show() so that the first paint event is not missed.
    bare::markFirstPaintWhenAsked();
    QMainWindow window;
    window.setObjectName(QStringLiteral("paperConsole")); // as the window it stands for
    window.setWindowTitle(QStringLiteral("bare console"));
    window.resize(1280, 860);
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    auto* strip = new QWidget;
    auto* stripLayout = new QHBoxLayout(strip);
    // The tags make QLabel treat the text as rich text, which is why the ampersand in the P&L
    // caption is written as an entity.
    for (const char* figure : {"Net <b>flat</b>", "Open P&amp;L <b>0.00</b>",
                               "Realised today <b>0.00</b>", "Fees today <b>0.00</b>"})
        stripLayout->addWidget(new QLabel(QString::fromLatin1(figure)));
    stripLayout->addStretch();
    layout->addWidget(strip);

    // Four panes stack up here: market, working orders, positions and the history tabs.
    auto* tables = new QSplitter(Qt::Vertical);
    tables->addWidget(
        group(QStringLiteral("Market"), table(nullptr, 39,
                                              {"Symbol", "Month", "Type", "Bid size", "Bid", "Ask",
                                               "Ask size", "Last", "Last size"})));
    tables->addWidget(
        group(QStringLiteral("Working orders"),
              table(nullptr, 100,
                    {"Client", "Id", "Action", "Qty", "Symbol", "Month", "Type", "Limit", "Stop",
                     "Group"}),
              buttonRow({QStringLiteral("Cancel selecte&d"), QStringLiteral("Cancel &all")})));
    tables->addWidget(
        group(QStringLiteral("Positions"),
              table(nullptr, 2,
                    {"Symbol", "Month", "Net", "Average", "Last", "Open P&L", "Realised", "Fees"}),
              buttonRow({QStringLiteral("F&latten")})));
    // The first tab added is the current one, so the fills are in view at the first paint while
    // the other two pages are built but stay hidden.
    auto* history = new QTabWidget;
    history->addTab(
        table(nullptr, 100, {"Time", "Client", "Id", "Action", "Qty", "Symbol", "Month", "Price"}),
        QStringLiteral("Fills"));
    auto* days = new QWidget;
    auto* daysLayout = new QVBoxLayout(days);
    daysLayout->addWidget(table(nullptr, 100, {"Day", "Trades", "Realised", "Fees", "Net"}));
    daysLayout->addWidget(buttonRow({QStringLiteral("Export &journal...")}));
    history->addTab(days, QStringLiteral("Realised by day"));
    auto* blotter = new QPlainTextEdit;
    blotter->setReadOnly(true);
    history->addTab(blotter, QStringLiteral("Blotter"));
    tables->addWidget(history);

    auto* side = new QSplitter(Qt::Vertical);
    side->addWidget(chart());
    auto* controls = new QWidget;
    auto* controlsLayout = new QVBoxLayout(controls);
    controlsLayout->addWidget(orderTicket());
    controlsLayout->addWidget(marketControl());
    side->addWidget(controls);

    auto* split = new QSplitter(Qt::Horizontal);
    split->addWidget(tables);
    split->addWidget(side);
    // Stretch factors go by the index of a child, so both must follow the addWidget calls. They
    // favour the tables over the side column when the width is shared out.
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    layout->addWidget(split);
    window.setCentralWidget(central);
    // The first call to statusBar() creates the bar. The message is fixed text; no socket is
    // opened here.
    window.statusBar()->showMessage(QStringLiteral("Listening on 127.0.0.1"));
    window.show();
    return QApplication::exec();
}

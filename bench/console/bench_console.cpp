// The paper workstation's console, under load and at start-up.
//
// Load: the server's event-loop delay (how late a 5 ms timer on its thread
// fires) while three programs, on a thread of their own, stream 39
// subscriptions each at --tick-ms 1 and each place a far-off limit every
// 30 ms, with the console window open and 100 console actions a second
// through its controls (cancel the first working order, move ES 2 ticks up or
// down), beside the same run without the console; the account is on in both.
// Small: nothing else working; large: 10,000 more resting orders in the
// Working orders table.
//
// Start-up: construction to the first paint of the console window, beside a
// bare window with the same views, rows and columns sized alike, over plain
// models of the same sizes (medians, alternating, after a warm-up of each).
//
//   bench_console [--seconds N] [--startups N] [--only load|startup]
//   (defaults: 3 s a run, 15 start-ups of each window, both parts)
// Runs offscreen unless a display is set. Connects to 127.0.0.1 only.

#include "bench/median.h"
#include "bench/private_runtime.h"
#include "paper/account.h"
#include "paper/console/console_window.h"
#include "paper/console/market_model.h"
#include "paper/console/working_orders_model.h"
#include "paper/paper_server.h"
#include "workstation/protocol_codec.h"
#include "workstation/workstation_token.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTableView>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace workstation;
namespace proto = workstation::protocol;

constexpr int kClients = 3;
constexpr int kSubscriptions = 39;
constexpr int kOrderEveryMs = 30;
constexpr int kActionEveryMs = 10; // 100 a second
constexpr int kProbeMs = 5;
constexpr int kLargeResting = 10000;
constexpr int kLargeFills = 5000;

// The month the programs would trade today.
QString month() {
    static const QString inForce =
        paper::ContractCatalog([] { return QDate::currentDate(); }).monthInForce();
    return inForce;
}

QStringList boardSymbols() {
    QStringList symbols{"ES", "NQ"};
    const char* stocks[] = {"AAPL", "MSFT", "IBM",  "INTC", "CSCO", "ORCL", "DELL", "AMZN",
                            "EBAY", "QCOM", "AMAT", "KLAC", "NVDA", "TXN",  "MU",   "GE",
                            "F",    "GM",   "T",    "VZ",   "XOM",  "CVX",  "JPM",  "C",
                            "BAC",  "WFC",  "KO",   "PEP",  "MCD",  "WMT",  "HD",   "DIS",
                            "BA",   "CAT",  "MMM",  "PG",   "ADBE"};
    for (const char* s : stocks)
        symbols << QString::fromLatin1(s);
    return symbols;
}

proto::SubmitOrder farLimit(qint32 orderId) {
    proto::SubmitOrder call;
    call.orderId = orderId;
    call.action = QStringLiteral("BUY");
    call.quantity = 1;
    call.symbol = QStringLiteral("ES");
    call.secType = QStringLiteral("FUT");
    call.expiry = month();
    call.exchange = QStringLiteral("GLOBEX");
    call.orderType = QStringLiteral("LMT");
    call.price = 1000;
    return call;
}

// ---- The programs, on a thread of their own ----

class Program : public QObject {
public:
    Program(quint16 port, int index, std::atomic<qint64>& lines)
        : m_lines(lines) {
        connect(&m_socket, &QTcpSocket::readyRead, this, &Program::take);
        connect(&m_socket, &QTcpSocket::connected, this, [this, index] { open(index); });
        connect(&m_orders, &QTimer::timeout, this, &Program::order);
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }

private:
    void open(int index) {
        proto::OpenConnection call{QString(), 7496, proto::kProtocol2};
        call.session = QStringLiteral("bench-console-program-%1").arg(index);
        call.client = QStringLiteral("program %1").arg(index);
        call.token = workstation::token::find(m_socket.peerPort()).token;
        m_socket.write(proto::encode(call));
        const QStringList symbols = boardSymbols();
        for (int row = 1; row <= kSubscriptions; ++row) {
            const bool future = row <= 2;
            proto::SubscribeQuotes s;
            s.tickerId = row;
            s.symbol = symbols[row - 1];
            s.secType = future ? QStringLiteral("FUT") : QStringLiteral("STK");
            s.expiry = future ? month() : QString();
            s.exchange = future ? QStringLiteral("GLOBEX") : QStringLiteral("NYSE");
            m_socket.write(proto::encode(s));
        }
        m_orders.start(kOrderEveryMs);
    }
    void order() {
        proto::SubmitOrder call = farLimit(m_nextId++);
        call.sentAt = QDateTime::currentMSecsSinceEpoch();
        m_socket.write(proto::encode(call));
    }
    void take() {
        const QByteArray chunk = m_socket.readAll();
        m_lines += chunk.count('\n');
    }

    std::atomic<qint64>& m_lines;
    QTcpSocket m_socket;
    QTimer m_orders;
    qint32 m_nextId = 1;
};

class Programs : public QThread {
public:
    explicit Programs(quint16 port)
        : m_port(port) {}
    std::atomic<qint64> lines{0};

protected:
    void run() override {
        std::vector<std::unique_ptr<Program>> programs;
        for (int i = 0; i < kClients; ++i)
            programs.push_back(std::make_unique<Program>(m_port, i, lines));
        exec();
    }

private:
    quint16 m_port;
};

// ---- The server's event-loop delay ----

class LoopProbe : public QObject {
public:
    LoopProbe() {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, &LoopProbe::fired);
        m_clock.start();
    }
    void start() {
        m_due = m_clock.nsecsElapsed() + kProbeMs * 1000000LL;
        m_timer.start(kProbeMs);
    }
    void stop() { m_timer.stop(); }
    std::vector<qint64> lateness; // ns

private:
    void fired() {
        const qint64 now = m_clock.nsecsElapsed();
        lateness.push_back(std::max<qint64>(0, now - m_due));
        m_due = now + kProbeMs * 1000000LL;
        m_timer.start(kProbeMs);
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_due = 0;
};

double percentileMs(std::vector<qint64> samples, double p) {
    if (samples.empty())
        return 0;
    const auto at =
        samples.begin() + static_cast<std::ptrdiff_t>(p * static_cast<double>(samples.size() - 1));
    std::nth_element(samples.begin(), at, samples.end());
    return static_cast<double>(*at) / 1e6;
}

void waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void runFor(int ms) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

struct LoadFigures {
    double p50 = 0;
    double p99 = 0;
    double max = 0;
    double linesPerSecond = 0;
    int actions = 0;
    int cancelled = 0;
};

void preload(PaperServer& server, int resting) {
    if (resting == 0)
        return;
    const ClientId owner = server.market().connectClient();
    for (int id = 1; id <= resting; ++id)
        server.market().handle(owner, farLimit(id));
}

LoadFigures runLoad(bool withConsole, int resting, int seconds) {
    LoadFigures figures;
    // The account on, as in a real run: every order, fill and cancel written ahead.
    const QTemporaryDir dir;
    paper::Account account;
    if (!dir.isValid() || !account.open(dir.filePath(QStringLiteral("account.sqlite"))))
        return figures;
    PaperServer::Options options;
    options.port = 0;
    options.tickMs = 1;
    options.account = &account;
    options.token = workstation::token::draw(); // as the executable runs
    PaperServer server(options);
    if (!server.listen())
        return figures;
    preload(server, resting);
    const paper::ContractCatalog catalog([] { return QDate::currentDate(); });
    std::unique_ptr<console::ConsoleWindow> window;
    QPushButton* cancel = nullptr;
    QPushButton* move = nullptr;
    QSpinBox* ticks = nullptr;
    QTableView* orders = nullptr;
    if (withConsole) {
        window = std::make_unique<console::ConsoleWindow>(server, catalog);
        window->show();
        cancel = window->findChild<QPushButton*>("cancelSelectedButton");
        move = window->findChild<QPushButton*>("moveButton");
        ticks = window->findChild<QSpinBox*>("moveTicks");
        orders = window->findChild<QTableView*>("workingOrdersView");
        auto* market = window->findChild<QTableView*>("marketView");
        const int es = window->marketModel().rowOf("ES", "FUT", catalog.monthInForce());
        market->selectRow(es);
    }

    Programs programs(server.port());
    programs.start();
    // Subscribed and streaming before the clock starts.
    waitFor([&] { return programs.lines.load() > kClients * kSubscriptions * 6 * 4; }, 10000);

    LoopProbe probe;
    QTimer actions;
    actions.setTimerType(Qt::PreciseTimer);
    QObject::connect(&actions, &QTimer::timeout, [&] {
        if (!window)
            return;
        if (figures.actions++ % 2 == 0) {
            if (orders->model()->rowCount() > 0) {
                orders->selectRow(0);
                const int before = orders->model()->rowCount();
                cancel->click();
                figures.cancelled += before - orders->model()->rowCount();
            }
        } else {
            ticks->setValue(figures.actions % 4 == 1 ? 2 : -2);
            move->click();
        }
    });
    const qint64 linesBefore = programs.lines.load();
    QElapsedTimer elapsed;
    elapsed.start();
    probe.start();
    actions.start(kActionEveryMs);
    runFor(seconds * 1000);
    actions.stop();
    probe.stop();
    figures.linesPerSecond = static_cast<double>(programs.lines.load() - linesBefore) /
                             (static_cast<double>(elapsed.elapsed()) / 1000.0);
    programs.quit();
    programs.wait();
    figures.p50 = percentileMs(probe.lateness, 0.50);
    figures.p99 = percentileMs(probe.lateness, 0.99);
    figures.max = percentileMs(probe.lateness, 1.0);
    return figures;
}

// ---- Start-up ----

// A table of fixed text, as cheap a model as a view can have.
class PlainModel : public QAbstractTableModel {
public:
    PlainModel(int rows, int columns, QObject* parent)
        : QAbstractTableModel(parent)
        , m_rows(rows)
        , m_columns(columns) {}
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : m_rows;
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : m_columns;
    }
    QVariant data(const QModelIndex&, int role) const override {
        if (role != Qt::DisplayRole)
            return {};
        return m_text;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        return QStringLiteral("Column %1").arg(section);
    }

private:
    int m_rows;
    int m_columns;
    QString m_text = QStringLiteral("5000.25");
};

// The console's views and controls, laid out the same, over plain models.
class BareWindow : public QMainWindow {
public:
    struct Sizes {
        int market = 0, orders = 0, fills = 0, positions = 1;
    };
    explicit BareWindow(const Sizes& sizes) {
        setWindowTitle(QStringLiteral("Bare"));
        const auto table = [this](int rows, int columns) {
            auto* view = new QTableView(this);
            view->setModel(new PlainModel(rows, columns, view));
            view->setSelectionBehavior(QAbstractItemView::SelectRows);
            view->setAlternatingRowColors(true);
            view->setWordWrap(false);
            view->verticalHeader()->hide();
            // Rows and columns sized as the console sizes them.
            view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
            view->horizontalHeader()->setStretchLastSection(true);
            const QFontMetrics metrics(view->horizontalHeader()->font());
            for (int column = 0; column < columns; ++column)
                view->horizontalHeader()->resizeSection(
                    column, metrics.horizontalAdvance(QStringLiteral("000000.00")) + 16);
            return view;
        };
        const auto pane = [this](QWidget* body, QWidget* extra = nullptr) {
            auto* box = new QGroupBox(QStringLiteral("Pane"), this);
            auto* column = new QVBoxLayout(box);
            column->addWidget(body);
            if (extra)
                column->addWidget(extra);
            return box;
        };
        auto* ticket = new QGroupBox(QStringLiteral("Order ticket"), this);
        auto* form = new QFormLayout;
        for (int i = 0; i < 3; ++i) {
            auto* combo = new QComboBox(ticket);
            combo->addItems({QStringLiteral("One"), QStringLiteral("Two")});
            form->addRow(QStringLiteral("Field"), combo);
        }
        form->addRow(QStringLiteral("Exchange"), new QLineEdit(ticket));
        form->addRow(QStringLiteral("Quantity"), new QSpinBox(ticket));
        form->addRow(QStringLiteral("Price"), new QDoubleSpinBox(ticket));
        auto* ticketColumn = new QVBoxLayout(ticket);
        ticketColumn->addLayout(form);
        ticketColumn->addWidget(new QPushButton(QStringLiteral("Send"), ticket));
        ticketColumn->addWidget(new QLabel(ticket));
        auto* control = new QGroupBox(QStringLiteral("Market control"), this);
        auto* grid = new QVBoxLayout(control);
        grid->addWidget(new QPushButton(QStringLiteral("Pause"), control));
        grid->addWidget(new QPushButton(QStringLiteral("One step"), control));
        grid->addWidget(new QSpinBox(control));
        grid->addWidget(new QPushButton(QStringLiteral("Move"), control));
        grid->addWidget(new QLabel(control));
        auto* side = new QWidget(this);
        auto* sideColumn = new QVBoxLayout(side);
        sideColumn->addWidget(ticket);
        sideColumn->addWidget(control);

        auto* top = new QSplitter(Qt::Horizontal, this);
        top->addWidget(pane(table(sizes.market, 9)));
        top->addWidget(side);
        auto* middle = new QSplitter(Qt::Horizontal, this);
        middle->addWidget(pane(table(sizes.orders, 11), new QPushButton(QStringLiteral("Cancel"))));
        middle->addWidget(pane(table(sizes.positions, 9), new QPushButton(QStringLiteral("Flat"))));
        auto* bottom = new QSplitter(Qt::Horizontal, this);
        bottom->addWidget(pane(table(sizes.fills, 8)));
        auto* blotter = new QPlainTextEdit(this);
        blotter->setReadOnly(true);
        bottom->addWidget(pane(blotter));
        auto* rows = new QSplitter(Qt::Vertical, this);
        rows->addWidget(top);
        rows->addWidget(middle);
        rows->addWidget(bottom);
        setCentralWidget(rows);
        resize(1280, 860);
    }
};

// Watches the viewports of a window's tables and text until each has painted.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(QWidget* window) {
        for (auto* view : window->findChildren<QAbstractScrollArea*>()) {
            // Not the lists of drop-downs, which are windows of their own.
            if (view->window() != window || !view->isVisibleTo(window))
                continue;
            view->viewport()->installEventFilter(this);
            ++m_waiting;
        }
    }
    bool done() const { return m_waiting == 0; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            --m_waiting;
        }
        return false;
    }

private:
    int m_waiting = 0;
};

template <typename Make> qint64 timeToFirstPaint(Make&& make) {
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QMainWindow> window = make();
    FirstPaint painted(window.get());
    window->show();
    while (!painted.done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const qint64 ns = clock.nsecsElapsed();
    window.reset();
    QCoreApplication::processEvents();
    return ns;
}

struct StartFigures {
    double consoleMs = 0;
    double bareMs = 0;
};

StartFigures runStartup(int resting, int fills, int times) {
    PaperServer::Options options;
    options.port = 0;
    options.tickMs = 0;
    PaperServer server(options);
    preload(server, resting);
    const paper::ContractCatalog catalog([] { return QDate::currentDate(); });
    console::ConsoleWindow::Options consoleOptions;
    for (int i = 0; i < fills; ++i) {
        paper::FillRecord fill;
        fill.atMs = 1766400000000LL + i;
        fill.client = QStringLiteral("program");
        fill.orderId = i + 1;
        fill.action = i % 2 == 0 ? QStringLiteral("BUY") : QStringLiteral("SELL");
        fill.symbol = QStringLiteral("ES");
        fill.secType = QStringLiteral("FUT");
        fill.month = catalog.listedMonths().value(i % 5);
        fill.ticksPerPoint = 4;
        fill.priceTicks = 20000 + i % 40;
        fill.quantity = 1;
        consoleOptions.fills.push_back(fill);
    }
    const auto console = [&] {
        return std::make_unique<console::ConsoleWindow>(server, catalog, consoleOptions);
    };
    BareWindow::Sizes sizes;
    {
        console::ConsoleWindow probe(server, catalog, consoleOptions);
        sizes.market = probe.marketModel().rowCount();
        sizes.orders = probe.workingOrdersModel().rowCount();
        sizes.fills = fills;
        sizes.positions = fills > 0 ? 6 : 1;
    }
    const auto bare = [&] { return std::make_unique<BareWindow>(sizes); };
    timeToFirstPaint(console); // warm-up: fonts, styles, the first window of each
    timeToFirstPaint(bare);
    std::vector<qint64> consoleNs;
    std::vector<qint64> bareNs;
    for (int i = 0; i < times; ++i) {
        consoleNs.push_back(timeToFirstPaint(console));
        bareNs.push_back(timeToFirstPaint(bare));
    }
    return {bench::medianOf(consoleNs) / 1e6, bench::medianOf(bareNs) / 1e6};
}

int usage() {
    std::fprintf(stderr,
                 "usage: bench_console [--seconds N] [--startups N] [--only load|startup]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bench::PrivateRuntime runtime;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int seconds = 3;
    int startups = 15;
    bool load = true;
    bool startup = true;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--seconds") == 0 && hasValue)
            seconds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--startups") == 0 && hasValue)
            startups = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--only") == 0 && hasValue) {
            const QByteArray only = argv[++i];
            load = only == "load";
            startup = only == "startup";
            if (!load && !startup)
                return usage();
        } else
            return usage();
    }

    if (load) {
        std::printf(
            "console under load: %d programs x %d subscriptions at --tick-ms 1, each placing a "
            "far-off limit every %d ms;\n  console: %d actions/s through its controls "
            "(cancel the first order, move ES 2 ticks); %d s per run\n",
            kClients, kSubscriptions, kOrderEveryMs, 1000 / kActionEveryMs, seconds);
        std::printf("  %-24s %-14s %8s %8s %8s %12s %9s\n", "size", "run", "p50 ms", "p99 ms",
                    "max ms", "lines/s read", "cancels");
        double worstP99 = 0;
        for (const int resting : {0, kLargeResting}) {
            const QString size = resting == 0 ? QStringLiteral("small (no other orders)")
                                              : QStringLiteral("large (%1 resting)").arg(resting);
            const LoadFigures bare = runLoad(false, resting, seconds);
            const LoadFigures with = runLoad(true, resting, seconds);
            std::printf("  %-24s %-14s %8.2f %8.2f %8.2f %12.0f %9s\n", qPrintable(size),
                        "no console", bare.p50, bare.p99, bare.max, bare.linesPerSecond, "-");
            std::printf("  %-24s %-14s %8.2f %8.2f %8.2f %12.0f %9d\n", "", "with console",
                        with.p50, with.p99, with.max, with.linesPerSecond, with.cancelled);
            // The bare p99 is near nothing: the difference says more than a ratio.
            std::printf("  %-24s p99 added by the console: %.2f ms; lines read with/without: "
                        "%.2f\n",
                        "", with.p99 - bare.p99,
                        bare.linesPerSecond > 0 ? with.linesPerSecond / bare.linesPerSecond : 0.0);
            worstP99 = std::max(worstP99, with.p99);
        }
        std::printf("  worst p99 with the console: %.2f ms (target <= 16 ms)\n\n", worstP99);
    }
    if (!startup)
        return 0;

    std::printf("start-up to first paint, median of %d, after a warm-up of each:\n", startups);
    std::printf("  %-34s %12s %12s %8s\n", "size", "console ms", "bare ms", "ratio");
    double worstRatio = 0;
    for (const auto& [resting, fills] : {std::pair{0, 0}, std::pair{kLargeResting, kLargeFills}}) {
        const QString size =
            resting == 0 ? QStringLiteral("small (empty market)")
                         : QStringLiteral("large (%1 orders, %2 fills)").arg(resting).arg(fills);
        const StartFigures f = runStartup(resting, fills, startups);
        const double ratio = f.bareMs > 0 ? f.consoleMs / f.bareMs : 0;
        worstRatio = std::max(worstRatio, ratio);
        std::printf("  %-34s %12.2f %12.2f %8.2f\n", qPrintable(size), f.consoleMs, f.bareMs,
                    ratio);
    }
    std::printf("  worst ratio: %.2f (target <= 1.3)\n", worstRatio);
    return 0;
}

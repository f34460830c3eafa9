// The paper workstation's console, under load and at start-up, with its
// chart showing beside the same console without the chart.
//
// The account: 10,000 working orders and 100,000 fills (over 100 days),
// made through the account's own writer before the runs, each run on a copy
// of it, so the console's history is as long as a year of busy trading.
//
// Load: the server's event-loop delay (how late a 5 ms timer on its thread
// fires) while three programs, on a thread of their own, stream 39
// subscriptions each at --tick-ms 1 and each place a far-off limit every
// 30 ms, with the console window open and 100 console actions a second
// through its controls (cancel the first working order, move ES 2 ticks up or
// down): without a console, with the console without its chart, and with
// the chart showing (ES, the instrument the moves move).
//
// Start-up: construction to the first paint of the console window with the
// chart, beside the same console without it (median and worst, alternating,
// after a warm-up of each), on the same account: the chart's share. The
// paper workstation's own start, a cold process on its account file, is
// bench/startup's.
//
//   bench_console [--seconds N] [--startups N] [--only load|startup] [--fills N]
//                 [--run none|plain|chart]
//   (defaults: 3 s a run, 15 start-ups of each window, both parts, 100000
//   fills, every load run)
// Runs offscreen unless a display is set. Connects to 127.0.0.1 only.

#include "bench/median.h"
#include "bench/private_runtime.h"
#include "paper/console/console_window.h"
#include "paper/console/models/daily_realised_model.h"
#include "paper/console/models/market_model.h"
#include "paper/console/models/working_orders_model.h"
#include "paper/core/account.h"
#include "paper/core/account_file.h"
#include "paper/market/paper_server.h"
#include "workstation/protocol/protocol_codec.h"
#include "workstation/protocol/workstation_token.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

using namespace workstation;
using namespace paper;
namespace proto = workstation::protocol;

// Three programs each placing an order every 30 ms come to about 100 new orders a second in all,
// beside the console's own 100 actions a second.
constexpr int kClients = 3;
constexpr int kSubscriptions = 39;
constexpr int kOrderEveryMs = 30;
constexpr int kActionEveryMs = 10; // 100 a second
constexpr int kProbeMs = 5;
// These rest in a session of their own, so the console has a long list to show and rows to cancel
// from the first action on.
constexpr int kWorkingOrders = 10000;

// The month the programs would trade today.
QString month() {
    // Worked out once and kept, so the account's records, the programs' orders and their
    // subscriptions agree on the month even if the run passes midnight. Both the main thread and
    // the programs' thread call this; a function's static is initialised once even then.
    static const QString inForce =
        paper::ContractCatalog([] { return QDate::currentDate(); }).monthInForce();
    return inForce;
}

// Two futures, then 37 stocks: 39 names, as many as kSubscriptions. Program::open indexes the list
// by row and takes its first two rows for futures, so raising kSubscriptions needs more names
// here, and ES and NQ must stay in front.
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

// A buy at 1000 points, the same price as the account's resting orders (4000 ticks at 4 to the
// point) and far below the 5000 points around which its ES fills lie.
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
    // Must run on the thread that will serve the program, since the socket and timer belong to the
    // thread that constructs them. Programs::run sees to that.
    Program(quint16 port, int index, std::atomic<qint64>& lines)
        : m_lines(lines) {
        connect(&m_socket, &QTcpSocket::readyRead, this, &Program::take);
        connect(&m_socket, &QTcpSocket::connected, this, [this, index] { open(index); });
        connect(&m_orders, &QTimer::timeout, this, &Program::order);
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }

private:
    // Runs once the socket is connected. The opening message goes first, then the subscriptions,
    // and only then does the order timer start, so no order is written ahead of them.
    void open(int index) {
        proto::OpenConnection call{QString(), 7496, proto::kProtocol2};
        call.session = QStringLiteral("bench-console-program-%1").arg(index);
        call.client = QStringLiteral("program %1").arg(index);
        // Looked up by the port the socket reached, which differs from run to run because the
        // server is given port 0.
        call.token = workstation::token::find(m_socket.peerPort()).token;
        m_socket.write(proto::encode(call));
        const QStringList symbols = boardSymbols();
        for (int row = 1; row <= kSubscriptions; ++row) {
            // Rows 1 and 2 are ES and NQ, which need a contract month; the stocks from row 3 on go
            // without one.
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
        // Ids count from 1 in each program, so the three use the same numbers; the session name
        // sent on opening is what differs between them.
        proto::SubmitOrder call = farLimit(m_nextId++);
        call.sentAt = QDateTime::currentMSecsSinceEpoch();
        m_socket.write(proto::encode(call));
    }
    // Drains the socket and counts line ends rather than reads, so a line split over two chunks is
    // counted once, when its end arrives.
    void take() {
        const QByteArray chunk = m_socket.readAll();
        m_lines += chunk.count('\n');
    }

    // The counter belongs to Programs and is shared by its three programs, so it has to outlive
    // them.
    std::atomic<qint64>& m_lines;
    QTcpSocket m_socket;
    QTimer m_orders;
    qint32 m_nextId = 1;
};

// Keeps the clients' reading and writing off the server's thread, where it would be measured as
// the server's own delay.
class Programs : public QThread {
public:
    explicit Programs(quint16 port)
        : m_port(port) {}
    // Added to on this thread and read by runLoad on the main one while the programs run, hence
    // atomic.
    std::atomic<qint64> lines{0};

protected:
    // The programs are made here, not in the constructor, so their sockets and timers live on this
    // thread. They are destroyed here too, once quit() has ended exec().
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
    // Measures the loop of the thread it is made on, so it must be made on the server's. The
    // precise timer keeps the timer's own tolerance out of the lateness, and the clock runs from
    // construction as the one time base for all due times.
    LoopProbe() {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, &LoopProbe::fired);
        m_clock.start();
    }
    void start() {
        // The due time is kept in nanoseconds: 5 ms is 5,000,000. It is set before the timer is
        // armed, so the cost of arming counts as lateness.
        m_due = m_clock.nsecsElapsed() + kProbeMs * 1000000LL;
        m_timer.start(kProbeMs);
    }
    void stop() { m_timer.stop(); }
    std::vector<qint64> lateness; // ns

private:
    void fired() {
        const qint64 now = m_clock.nsecsElapsed();
        // A timer may fire a fraction of a millisecond early; that counts as on time, not as a
        // negative delay.
        lateness.push_back(std::max<qint64>(0, now - m_due));
        // Counted from now, not from the last due time, so one long stall gives one large sample
        // instead of a run of them. Due at 105 ms and fired at 112, it records 7 ms and is next
        // due at 117.
        m_due = now + kProbeMs * 1000000LL;
        m_timer.start(kProbeMs);
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_due = 0;
};

// Takes its own copy because nth_element reorders it; p must lie between 0 and 1. The position is
// rounded down: of 600 samples, p = 0.99 gives 0.99 x 599 = 593.01, so index 593 in sorted order,
// and p = 1 gives the largest. With no samples the answer is 0.
double percentileMs(std::vector<qint64> samples, double p) {
    if (samples.empty())
        return 0;
    const auto at =
        samples.begin() + static_cast<std::ptrdiff_t>(p * static_cast<double>(samples.size() - 1));
    std::nth_element(samples.begin(), at, samples.end());
    return static_cast<double>(*at) / 1e6;
}

// Keeps processing events while it waits, because the server and the window run on this thread and
// would make no progress if it slept. It returns in the same way whether the condition came true
// or the time ran out.
void waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Hands the thread to the server, the window, the probe and the action timer for the whole span.
// It can end late, when the last handler runs past the limit, so callers should measure the time
// and not assume it.
void runFor(int ms) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// The first three are the probe's lateness in milliseconds. All fields stay zero when the account
// could not be opened or the server could not listen.
struct LoadFigures {
    double p50 = 0;
    double p99 = 0;
    double max = 0;
    double linesPerSecond = 0;
    int actions = 0;
    int cancelled = 0;
};

// The order matters: main uses these values as indexes into its array of three results.
enum class Console { None, Plain, Charted };

const char* nameOf(Console console) {
    switch (console) {
    case Console::None:
        return "no console";
    case Console::Plain:
        return "console, no chart";
    case Console::Charted:
        return "console with chart";
    }
    return "";
}

// ---- The account: made once through its own writer, copied for each run ----

paper::OrderRecord orderRecord(const QString& session, qint32 id, const QString& symbol,
                               const QString& action, qint64 limitTicks, qint64 atMs) {
    paper::OrderRecord order;
    order.session = session;
    order.orderId = id;
    order.action = action;
    order.quantity = 1;
    order.symbol = symbol;
    order.secType = QStringLiteral("FUT");
    order.expiry = month();
    order.exchange = QStringLiteral("GLOBEX");
    order.orderType = QStringLiteral("LMT");
    // Prices in the account are in ticks: a limit of 20000 is 5000 points.
    order.ticksPerPoint = 4;
    order.limitTicks = limitTicks;
    order.submittedMs = atMs;
    return order;
}

bool makeAccount(const QString& path, int fills) {
    // Local to this function, so it is destroyed, and its file no longer in use, before the first
    // run takes a copy.
    paper::Account account;
    if (!account.open(path)) {
        std::fprintf(stderr, "account: %s\n", qPrintable(account.errorString()));
        return false;
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 dayMs = 24LL * 60 * 60 * 1000;
    const QString traders[] = {QStringLiteral("bench-velquor-0123456789"),
                               QStringLiteral("bench-pomeral-0123456789")};
    const QString resting = QStringLiteral("bench-resting-0123456789");
    // Sessions are recorded before any order names them, and dated at the time of the first fill.
    // The second argument is the word in the middle of the session name: mid(6, 7) of the first
    // gives "velquor".
    for (const QString& session : {traders[0], traders[1], resting})
        if (!account.recordSession(session, session.mid(6, 7), now - 100 * dayMs))
            return false;
    // Fills over the last 100 days, round trips of one contract each way.
    const qint64 spacing = std::max<qint64>(1, 100 * dayMs / std::max(1, fills));
    // The spacing follows the number of fills, so they cover the 100 days whatever --fills says:
    // 100,000 fills lie 86,400 ms apart, a thousand a day. With --fills 0 the divisor is held at 1
    // and this loop does nothing.
    for (int i = 0; i < fills; ++i) {
        const QString& session = traders[i % 2];
        const QString symbol = (i / 2) % 4 < 2 ? QStringLiteral("ES") : QStringLiteral("NQ");
        const QString action = (i / 4) % 2 == 0 ? QStringLiteral("BUY") : QStringLiteral("SELL");
        const qint64 base = symbol == QLatin1String("ES") ? 20000 : 72000;
        const qint64 at = now - 100 * dayMs + i * spacing;
        // Two fills in a row share an id but not a session: i = 0 and i = 1 both get id 1, one for
        // each trader, so session and id together stay unique.
        const qint32 id = i / 2 + 1;
        // Steps through 40 different prices from the base up to 39 ticks above it: i = 5 gives 35,
        // i = 6 gives 42 % 40 = 2.
        const qint64 price = base + (i * 7) % 40;
        // The order goes in first, as the fill names it by session and id. It is filled at its own
        // limit price and at the time it was submitted.
        if (!account.recordOrder(orderRecord(session, id, symbol, action, price, at)) ||
            !account.recordFill(session, id, price, at)) {
            std::fprintf(stderr, "account: %s\n", qPrintable(account.errorString()));
            return false;
        }
    }
    // These get no fill, which leaves them working. Their separate session lets the ids start at 1
    // again without meeting a trader's.
    for (int i = 1; i <= kWorkingOrders; ++i)
        if (!account.recordOrder(
                orderRecord(resting, i, QStringLiteral("ES"), QStringLiteral("BUY"), 4000, now))) {
            std::fprintf(stderr, "account: %s\n", qPrintable(account.errorString()));
            return false;
        }
    return true;
}

// The account's files as a clean close leaves them, copied into folder.
QString copyAccount(const QString& from, const QString& folder) {
    const QString to = folder + QStringLiteral("/account.sqlite");
    // The empty suffix stands for the database file itself; the others are the files kept beside
    // it. SQLite finds those by the database's name, so each copy takes the new name with its old
    // suffix. QFile::copy does not overwrite, so the folder should be a fresh one.
    for (const QString& side : QStringList{QString()} + paper::account_file::sideSuffixes())
        if (QFile::exists(from + side))
            QFile::copy(from + side, to + side);
    return to;
}

// One run: copies the account, starts a server and perhaps a console on this thread, lets the
// programs stream, then measures for the given seconds. Since server and console share the thread,
// the console's work shows up directly in the probe's lateness.
LoadFigures runLoad(Console kind, const QString& made, int seconds) {
    LoadFigures figures;
    // The account on, as in a real run: every order, fill and cancel written ahead.
    const QTemporaryDir dir;
    // The order of these locals matters: they are destroyed in reverse, so the window goes before
    // the server, the server before the account they both use, and the folder last, when its file
    // is closed.
    paper::Account account;
    if (!dir.isValid() || !account.open(copyAccount(made, dir.path())))
        return figures;
    PaperServer::Options options;
    options.port = 0;
    options.tickMs = 1;
    options.account = &account;
    options.token = workstation::token::draw(); // as the executable runs
    PaperServer server(options);
    if (!server.listen())
        return figures;
    const paper::ContractCatalog catalog([] { return QDate::currentDate(); });
    // All of these stay null in the run without a console, so the window has to be checked before
    // any of them is used.
    std::unique_ptr<console::ConsoleWindow> window;
    QPushButton* cancel = nullptr;
    QPushButton* move = nullptr;
    QSpinBox* ticks = nullptr;
    QTableView* orders = nullptr;
    if (kind != Console::None) {
        console::ConsoleWindow::Options consoleOptions;
        consoleOptions.account = &account;
        consoleOptions.chart = kind == Console::Charted;
        window = std::make_unique<console::ConsoleWindow>(server, catalog, consoleOptions);
        window->show();
        // Found by object name. findChild returns null for a name that does not match, and the
        // pointers are used without a further check, so a control renamed in the window must be
        // renamed here as well.
        cancel = window->findChild<QPushButton*>("cancelSelectedButton");
        move = window->findChild<QPushButton*>("moveButton");
        ticks = window->findChild<QSpinBox*>("moveTicks");
        orders = window->findChild<QTableView*>("workingOrdersView");
        auto* market = window->findChild<QTableView*>("marketView");
        const int es = window->marketModel().rowOf("ES", "FUT", catalog.monthInForce());
        // Selects the ES row of the month in force before the clock starts, so that the move
        // button has an instrument to act on.
        market->selectRow(es);
        // Realised by day read through before the clock starts, as it is
        // moments after a real start.
        waitFor([&] { return window->dailyRealisedModel().isComplete(); }, 60000);
    }

    Programs programs(server.port());
    // The wait that follows ends once the three programs have read more than 2808 lines between
    // them (3 x 39 x 24), or after 10 s.
    programs.start();
    // Subscribed and streaming before the clock starts.
    waitFor([&] { return programs.lines.load() > kClients * kSubscriptions * 6 * 4; }, 10000);

    LoopProbe probe;
    QTimer actions;
    actions.setTimerType(Qt::PreciseTimer);
    QObject::connect(&actions, &QTimer::timeout, [&] {
        // Without a console the timer still fires at the same rate but does nothing, and the
        // action count stays 0.
        if (!window)
            return;
        // The count before the increment picks the action: 0, 2, 4 cancel and 1, 3, 5 move, which
        // makes about fifty of each a second.
        if (figures.actions++ % 2 == 0) {
            // With no working order left the turn passes without a click, though it is still
            // counted as an action.
            if (orders->model()->rowCount() > 0) {
                orders->selectRow(0);
                const int before = orders->model()->rowCount();
                cancel->click();
                // Counts the rows that are gone by the time click() returns, so only a cancel that
                // takes effect within the click is seen. An order that has just come from a
                // program waits for the event loop and does not disturb the difference.
                figures.cancelled += before - orders->model()->rowCount();
            }
        } else {
            ticks->setValue(figures.actions % 4 == 1 ? 2 : -2);
            move->click();
        }
    });
    // The lines read while the programs were subscribing are left out of the rate by subtracting
    // this count.
    const qint64 linesBefore = programs.lines.load();
    QElapsedTimer elapsed;
    elapsed.start();
    probe.start();
    actions.start(kActionEveryMs);
    runFor(seconds * 1000);
    actions.stop();
    probe.stop();
    // Read before the programs are stopped, and divided by the time that really passed: 300,000
    // lines in 3.05 s are 98,361 a second, where dividing by the 3 s asked for would give 100,000.
    figures.linesPerSecond = static_cast<double>(programs.lines.load() - linesBefore) /
                             (static_cast<double>(elapsed.elapsed()) / 1000.0);
    // The thread must have ended before its object is destroyed. wait() also makes sure that the
    // programs and their sockets are gone before the server is.
    programs.quit();
    programs.wait();
    figures.p50 = percentileMs(probe.lateness, 0.50);
    figures.p99 = percentileMs(probe.lateness, 0.99);
    figures.max = percentileMs(probe.lateness, 1.0);
    return figures;
}

// ---- Start-up ----

// Watches the viewports of a window's tables, text and chart until each has painted.
class FirstPaint : public QObject {
public:
    // Must be constructed after the window's views exist and before the window is shown, or the
    // first paints would be missed. isVisibleTo asks whether a view would be visible once the
    // window is, so it works on a window still hidden. A view on a hidden page must be left out:
    // it would not paint, and the caller waits without a time limit.
    explicit FirstPaint(QWidget* window) {
        for (auto* view : window->findChildren<QAbstractScrollArea*>()) {
            // Not the lists of drop-downs, which are windows of their own.
            if (view->window() != window || !view->isVisibleTo(window))
                continue;
            // A scroll area draws its contents on its viewport, so that is the widget whose paint
            // events count.
            view->viewport()->installEventFilter(this);
            ++m_waiting;
        }
    }
    bool done() const { return m_waiting == 0; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            // Takes the filter off at the first paint, so a view that paints twice is counted once
            // and m_waiting ends at exactly zero.
            watched->removeEventFilter(this);
            --m_waiting;
        }
        // Lets the paint go on to the viewport; returning true would swallow it and leave the view
        // blank.
        return false;
    }

private:
    int m_waiting = 0;
};

// The clock covers construction, show() and the painting, but not the destruction. Events are
// processed in short turns until the last view watched has had its first paint.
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
    // Clears what the closed window left in the queue, so that it is not charged to the next
    // window timed.
    QCoreApplication::processEvents();
    return ns;
}

struct StartFigures {
    bench::Spread chartMs;
    bench::Spread plainMs;
    bench::Spread ratio;
    qint64 fills = 0;
    int orders = 0;
};

// No programs connect here, so the times are those of the window alone on a quiet server. The same
// server and account serve all the windows; only the window is made anew each time.
StartFigures runStartup(const QString& made, int times) {
    StartFigures figures;
    const QTemporaryDir dir;
    paper::Account account;
    if (!dir.isValid() || !account.open(copyAccount(made, dir.path())))
        return figures;
    PaperServer::Options options;
    options.port = 0;
    options.tickMs = 0;
    options.account = &account;
    PaperServer server(options);
    if (!server.listen())
        return figures;
    const paper::ContractCatalog catalog([] { return QDate::currentDate(); });
    // Read back from the server and the account, so the printed figures are what was loaded from
    // the copy and not what was asked for.
    figures.orders = static_cast<int>(server.market().workingOrders().size());
    figures.fills = static_cast<qint64>(account.fills().size());
    const auto make = [&](bool chart) {
        // chart is captured by value because it is a parameter of the outer lambda and is gone
        // when the inner one runs. The rest are references to this function's locals, so the maker
        // must not be kept beyond it.
        return [&, chart] {
            console::ConsoleWindow::Options consoleOptions;
            consoleOptions.account = &account;
            consoleOptions.chart = chart;
            return std::make_unique<console::ConsoleWindow>(server, catalog, consoleOptions);
        };
    };
    timeToFirstPaint(make(true)); // warm-up: fonts, styles, the first window of each
    timeToFirstPaint(make(false));
    std::vector<qint64> chartNs;
    std::vector<qint64> plainNs;
    // The two kinds take turns so that a slow drift of the machine falls on both alike.
    for (int i = 0; i < times; ++i) {
        chartNs.push_back(timeToFirstPaint(make(true)));
        plainNs.push_back(timeToFirstPaint(make(false)));
    }
    std::vector<double> chartMs, plainMs, ratios;
    for (int i = 0; i < times; ++i) {
        chartMs.push_back(double(chartNs[std::size_t(i)]) / 1e6);
        plainMs.push_back(double(plainNs[std::size_t(i)]) / 1e6);
        // Each ratio compares two windows opened one right after the other: 180 ms with the chart
        // beside 150 ms without gives 1.2. The median of these need not equal the ratio of the two
        // medians.
        ratios.push_back(chartMs.back() / plainMs.back());
    }
    figures.chartMs = bench::spreadOf(chartMs, bench::Worse::Higher);
    figures.plainMs = bench::spreadOf(plainMs, bench::Worse::Higher);
    figures.ratio = bench::spreadOf(ratios, bench::Worse::Higher);
    return figures;
}

int usage() {
    std::fprintf(stderr, "usage: bench_console [--seconds N] [--startups N] [--only "
                         "load|startup] [--fills N] [--run none|plain|chart]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    // Has to come before QApplication, which picks its platform when constructed and cannot start
    // on a display that is not there. A platform already named in the environment is left alone.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bench::PrivateRuntime runtime;
    // Flushes at each line end even into a pipe or a file, so a run's row can be read as soon as
    // that run is over.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int seconds = 3;
    int startups = 15;
    int fills = 100000;
    // Empty means all three load runs.
    std::optional<Console> only;
    bool load = true;
    bool startup = true;
    for (int i = 1; i < argc; ++i) {
        // An option given last, without its value, fails each test below and ends in usage(). Text
        // that is no number reads as 0 from atoi and is raised to the option's minimum, 1 or, for
        // the fills, 0.
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--seconds") == 0 && hasValue)
            seconds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--startups") == 0 && hasValue)
            startups = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--fills") == 0 && hasValue)
            fills = std::max(0, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--run") == 0 && hasValue) {
            const QByteArray run = argv[++i];
            only = run == "none"    ? Console::None
                   : run == "plain" ? Console::Plain
                                    : Console::Charted;
            if (run != "none" && run != "plain" && run != "chart")
                return usage();
        } else if (std::strcmp(argv[i], "--only") == 0 && hasValue) {
            // This name hides the optional that --run sets; here it holds only the word given. A
            // word other than the two known leaves both parts off, which is how it is caught.
            const QByteArray only = argv[++i];
            load = only == "load";
            startup = only == "startup";
            if (!load && !startup)
                return usage();
        } else
            return usage();
    }

    // Lives until main returns, as each run takes its copy from here, and is then deleted with the
    // account in it.
    const QTemporaryDir made;
    if (!made.isValid())
        return 1;
    const QString account = made.filePath(QStringLiteral("made.sqlite"));
    QElapsedTimer making;
    making.start();
    if (!makeAccount(account, fills))
        return 1;
    std::printf("account made through its writer: %d working orders, %d fills, in %.1f s\n\n",
                kWorkingOrders, fills, static_cast<double>(making.elapsed()) / 1000.0);

    if (load) {
        std::printf(
            "console under load: %d programs x %d subscriptions at --tick-ms 1, each placing a "
            "far-off limit every %d ms;\n  console: %d actions/s through its controls "
            "(cancel the first order, move ES 2 ticks); %d s per run\n",
            kClients, kSubscriptions, kOrderEveryMs, 1000 / kActionEveryMs, seconds);
        std::printf("  %-20s %8s %8s %8s %12s %9s\n", "run", "p50 ms", "p99 ms", "max ms",
                    "lines/s read", "cancels");
        // Indexed by Console. A run skipped by --run keeps its zeros.
        LoadFigures runs[3];
        for (const Console kind : {Console::None, Console::Plain, Console::Charted}) {
            if (only && *only != kind)
                continue;
            LoadFigures& f = runs[static_cast<int>(kind)];
            f = runLoad(kind, account, seconds);
            std::printf("  %-20s %8.2f %8.2f %8.2f %12.0f %9d\n", nameOf(kind), f.p50, f.p99, f.max,
                        f.linesPerSecond, f.cancelled);
        }
        const LoadFigures& plain = runs[static_cast<int>(Console::Plain)];
        const LoadFigures& charted = runs[static_cast<int>(Console::Charted)];
        // The ratios are guarded against a plain run without figures, for which 0.00 is printed. A
        // p99 of 6 ms with the chart and 4 ms without gives 1.50 and 2.00 ms added.
        std::printf("  p99 with the chart / without: %.2f (%.2f ms added); lines read: %.2f\n",
                    plain.p99 > 0 ? charted.p99 / plain.p99 : 0.0, charted.p99 - plain.p99,
                    plain.linesPerSecond > 0 ? charted.linesPerSecond / plain.linesPerSecond : 0.0);
        std::printf("  p99 with the chart: %.2f ms (target <= 16 ms)\n\n", charted.p99);
    }
    if (!startup)
        return 0;

    std::printf("the chart's share of the console's start-up, construction to first paint in this "
                "warm process, median and worst of %d, after a warm-up of each (the paper "
                "workstation's own start, cold from its account file, is bench/startup's):\n",
                startups);
    const StartFigures f = runStartup(account, startups);
    std::printf("  account: %d working orders, %lld fills\n", f.orders,
                static_cast<long long>(f.fills));
    std::printf("  %-22s %9.2f ms median %9.2f ms worst\n  %-22s %9.2f ms median %9.2f ms "
                "worst\n",
                "console with chart", f.chartMs.median, f.chartMs.worst, "console, no chart",
                f.plainMs.median, f.plainMs.worst);
    std::printf("  ratio (each pair's): median %.2f, worst %.2f (target <= 1.3)\n", f.ratio.median,
                f.ratio.worst);
    return 0;
}

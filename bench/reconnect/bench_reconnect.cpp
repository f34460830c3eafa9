// How soon the programs are back once the workstation is back. The real
// paper-workstation executable is killed with SIGKILL and started again on the
// same port and account while one program runs here (offscreen) on the real
// link; each program is timed on its own, as each runs in a process of its
// own. From the moment the workstation is seen listening again, this times:
// - Velquor: its bid box showing a fresh tick (no longer greyed);
// - Dastrin: its first quote cell showing a fresh tick, and every quote cell
//   of every subscribed row;
// - Pomeral (no quotes): its link caught up on its session's orders;
// - a catch-up fill: Velquor's entry filled at the workstation while Velquor
//   heard nothing (a relay between them let the order through and kept the
//   answers back), then the workstation killed and restarted: its exits
//   placed from the catch-up, as seen on the workstation's blotter.
// Each figure is a median, printed beside the reconnect pause in force when
// the workstation came back (as the link's status said it) and their ratio,
// and, apart, the time from the link's attempt that got through. The link's
// stable period is 0 here, so every drop starts from the first pause, as one
// after a long quiet spell does. Small and large: 1 row or 39, a session of
// 2 working orders or 400, a fill after no earlier trade or after 200. The
// market does not step: each fresh tick timed is the snapshot a subscription
// gets.

#include "bench/median.h"
#include "bench/private_runtime.h"
#include "dastrin/form1.h"
#include "orderdesk/order_desk.h"
#include "paper/testing/process/loopback_relay.h"
#include "paper/testing/process/paper_process.h"
#include "pomeral/form1.h"
#include "toolkit/grid_adapter.h"
#include "toolkit/testing/recording_prompts.h"
#include "velquor/form1.h"
#include "velquor/testing/form1_state.h"
#include "workstation/link/link_options.h"
#include "workstation/link/workstation_link.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using orderdesk::OrderDesk;

namespace {

using Clock = std::chrono::steady_clock;
using paper::testing::LoopbackRelay;
using paper::testing::PaperProcess;
using workstation::WorkstationLink;

constexpr int kRounds = 8;
constexpr int kTimeoutMs = 30000;
const QStringList kStillMarket{QStringLiteral("--tick-ms"), QStringLiteral("3600000")};
// The day the programs trade on, whose months the workstation lists.
const QStringList kTradingDay{QStringLiteral("--today"), QStringLiteral("2002-07-15")};

[[noreturn]] void fail(const QString& what) {
    std::fflush(stdout);
    std::fprintf(stderr, "bench_reconnect: %s\n", qPrintable(what));
    std::_Exit(1);
}

QDate ordinaryDay() {
    return {2002, 7, 15};
}

// Runs the event loop until `done` holds; fails the bench past the timeout.
void waitFor(const std::function<bool()>& done, const char* what) {
    const QDeadlineTimer deadline(kTimeoutMs);
    QTimer wake; // so the wait below ends at the deadline at the latest
    wake.start(kTimeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            fail(QString::fromLatin1(what));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

// Lets timers already due fire: a link's stable period of 0 ends here, so the
// next drop starts from the first pause.
void settle() {
    bool fired = false;
    QTimer::singleShot(0, Qt::PreciseTimer, [&fired] { fired = true; });
    waitFor([&fired] { return fired; }, "a zero timer never fired");
}

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Each link keeps its session in a folder of its own, never the user's: a
// fresh session, as on a first run.
workstation::LinkOptions linkOptions(const char* client, int firstPauseMs,
                                     const QTemporaryDir& config) {
    workstation::LinkOptions options;
    options.client = QString::fromLatin1(client);
    options.configFolder = config.path();
    options.timings.firstPauseMs = firstPauseMs;
    options.timings.stableMs = 0;
    return options;
}

// What a link's status says of its reconnecting: the pause it waits out
// ("reconnecting in 0.5 s") and when its last attempt began.
class ReconnectWatch {
public:
    explicit ReconnectWatch(WorkstationLink& link)
        : m_link(link) {
        QObject::connect(&link, &WorkstationLink::statusChanged, &link, [this](const QString& t) {
            static const QRegularExpression pause(QStringLiteral("^reconnecting in ([0-9.]+) s"));
            if (const auto match = pause.match(t); match.hasMatch())
                m_pauseMs = match.captured(1).toDouble() * 1000;
            else if (t.startsWith(QStringLiteral("reconnecting")))
                m_attemptAt = Clock::now();
        });
    }
    bool away() const { return m_link.statusText().startsWith(QStringLiteral("reconnecting")); }
    double pauseMs() const { return m_pauseMs; }
    Clock::time_point attemptAt() const { return m_attemptAt; }

private:
    WorkstationLink& m_link;
    double m_pauseMs = 0;
    Clock::time_point m_attemptAt;
};

// The moment something first happened after the bench armed it.
struct Moment {
    std::optional<Clock::time_point> at;
    bool armed = false;
    void arm() {
        at.reset();
        armed = true;
    }
    void mark() {
        if (armed && !at) {
            at = Clock::now();
            armed = false;
        }
    }
};

struct Figures {
    std::vector<double> measured, pause, afterAttempt;
    void add(Clock::time_point from, Clock::time_point to, const ReconnectWatch& watch) {
        measured.push_back(msBetween(from, to));
        pause.push_back(watch.pauseMs());
        afterAttempt.push_back(msBetween(watch.attemptAt(), to));
    }
};

void print(const QString& what, const Figures& f) {
    using bench::Worse;
    const double measured = bench::medianOf(f.measured);
    const double pause = bench::medianOf(f.pause);
    std::vector<double> ratios;
    for (std::size_t i = 0; i < f.measured.size(); ++i)
        ratios.push_back(f.measured[i] / std::max(1.0, f.pause[i]));
    std::printf("  %-52s %7.1f (%7.1f) ms  pause %5.0f ms  ratio %.2f (%.2f)   from the attempt "
                "%6.1f (%6.1f) ms\n",
                qPrintable(what), measured, bench::worstOf(f.measured, Worse::Higher), pause,
                bench::medianOf(ratios), bench::worstOf(ratios, Worse::Higher),
                bench::medianOf(f.afterAttempt), bench::worstOf(f.afterAttempt, Worse::Higher));
}

bool greyed(const QLineEdit* box) {
    const QPalette& p = box->palette();
    return p.color(QPalette::Active, QPalette::Text) == p.color(QPalette::Disabled, QPalette::Text);
}

// A fresh tick gives a greyed box its normal palette back: that moment.
class FreshBox : public QObject {
public:
    FreshBox(QLineEdit* box, Moment& moment)
        : m_box(box)
        , m_moment(moment) {
        box->installEventFilter(this);
    }
    ~FreshBox() override { m_box->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::PaletteChange && !greyed(m_box))
            m_moment.mark();
        return QObject::eventFilter(watched, event);
    }

private:
    QLineEdit* m_box;
    Moment& m_moment;
};

// Velquor on ES.
struct Velquor {
    OrderDesk desk;
    QTemporaryDir config;
    WorkstationLink link;
    ReconnectWatch watch{link};
    toolkit::RecordingPrompts prompts;
    std::unique_ptr<velquor::Form1> window;
    QLineEdit* bid = nullptr;
    QPushButton* buy = nullptr;

    Velquor(const QByteArray& address, const char* client, int firstPauseMs)
        : link(linkOptions(client, firstPauseMs, config)) {
        qputenv("WORKSTATION_ADDRESS", address);
        window = std::make_unique<velquor::Form1>(desk, link, nullptr, prompts, &ordinaryDay);
        qunsetenv("WORKSTATION_ADDRESS");
        window->show();
        window->findChild<QRadioButton*>(QStringLiteral("Option1"))->click();
        bid = window->findChild<QLineEdit*>(QStringLiteral("Text3"));
        buy = window->findChild<QPushButton*>(QStringLiteral("Command4"));
    }
    bool live() const { return link.quotesLive() && !greyed(bid); }
};

// Dastrin with `rows` stock rows.
struct Dastrin {
    QTemporaryDir config;
    WorkstationLink link;
    ReconnectWatch watch{link};
    toolkit::RecordingPrompts prompts;
    std::unique_ptr<dastrin::Form1> window;
    toolkit::GridAdapter* grid = nullptr;
    int rows = 0;
    Moment first;
    Moment all;

    Dastrin(const QByteArray& address, int rowCount, int firstPauseMs)
        : link(linkOptions("dastrin", firstPauseMs, config))
        , rows(rowCount) {
        window = std::make_unique<dastrin::Form1>(link, nullptr, prompts, &ordinaryDay);
        window->show();
        grid = window->findChild<toolkit::GridAdapter*>(QStringLiteral("hFlexGrid"));
        window->findChild<QComboBox*>(QStringLiteral("Combo1"))->setCurrentIndex(0); // stocks
        for (int row = 1; row <= rows; ++row) {
            // "SAB", "SAC", ...: a stock symbol of letters for every row.
            const QString symbol =
                QStringLiteral("S%1%2").arg(QChar(u'A' + row / 26)).arg(QChar(u'A' + row % 26));
            grid->setTextMatrix(row, 1, symbol);
            window->reqMarketData(symbol, row);
        }
        QObject::connect(grid->view()->model(), &QAbstractItemModel::dataChanged, grid, [this] {
            if (first.armed && anyLive())
                first.mark();
            if (all.armed && allLive())
                all.mark();
        });
        qputenv("WORKSTATION_ADDRESS", address);
        window->findChild<QPushButton*>(QStringLiteral("Command1"))->click(); // Connect
        qunsetenv("WORKSTATION_ADDRESS");
    }

    bool cellLive(int row, int col) const {
        return !grid->textColorAt(row, col).isValid() && !grid->textMatrix(row, col).isEmpty();
    }
    bool anyLive() const {
        for (int row = 1; row <= rows; ++row)
            for (int col = 2; col <= 7; ++col)
                if (cellLive(row, col))
                    return true;
        return false;
    }
    bool allLive() const {
        for (int row = 1; row <= rows; ++row)
            for (int col = 2; col <= 7; ++col)
                if (!cellLive(row, col))
                    return false;
        return true;
    }
};

// Pomeral, entered at `entry`: in a market that does not step, both exits rest.
struct Pomeral {
    OrderDesk desk;
    QTemporaryDir config;
    WorkstationLink link;
    ReconnectWatch watch{link};
    std::unique_ptr<pomeral::Form1> window;
    qint64 clicks = 0;
    Moment caughtUp;

    Pomeral(const QByteArray& address, double entry, int firstPauseMs)
        : link(linkOptions("pomeral", firstPauseMs, config)) {
        qputenv("WORKSTATION_ADDRESS", address);
        // Every click a second after the last: none is taken for a bounce.
        window = std::make_unique<pomeral::Form1>(desk, link, nullptr, &ordinaryDay,
                                                  [this] { return clicks * 1000; });
        qunsetenv("WORKSTATION_ADDRESS");
        window->show();
        window->findChild<QLineEdit*>(QStringLiteral("Text5"))
            ->setText(QString::number(entry, 'f', 2));
        QObject::connect(&link, &WorkstationLink::quotesLiveChanged, &link, [this](bool live) {
            if (live)
                caughtUp.mark();
        });
    }
    void sendPairs(int pairs) {
        auto* send = window->findChild<QPushButton*>(QStringLiteral("Command1"));
        const int before = desk.tradeLog().size();
        for (int i = 0; i < pairs; ++i) {
            ++clicks;
            send->click();
        }
        if (desk.tradeLog().size() != before + 2 * pairs)
            fail(QStringLiteral("Pomeral did not send its pairs"));
    }
};

// The workstation, started on a free port with a market that does not step.
struct Workstation {
    PaperProcess process{QStringLiteral(PAPER_WORKSTATION_PATH), kTradingDay};
    PaperProcess::Quote es;

    Workstation() {
        if (!process.start(kStillMarket))
            fail(QStringLiteral("cannot start paper-workstation: ") + process.errorString());
        const auto quote = process.quote(QStringLiteral("ES"), QStringLiteral("FUT"),
                                         QStringLiteral("200209"), QStringLiteral("GLOBEX"));
        if (!quote)
            fail(QStringLiteral("no ES quote from paper-workstation"));
        es = *quote;
    }

    // Kills and restarts it kRounds times; after each restart, waits for the
    // moments and adds them to the figures, timed from its listening again.
    void restartRounds(const std::function<bool()>& live, const ReconnectWatch& watch,
                       const std::vector<std::pair<Moment*, Figures*>>& timed,
                       const std::function<void()>& beforeKill = {}) {
        for (int round = 0; round < kRounds; ++round) {
            if (beforeKill)
                beforeKill();
            waitFor(live, "not live before the kill");
            settle();
            if (!process.kill())
                fail(process.errorString());
            waitFor([&] { return watch.away(); }, "the link did not notice the kill");
            for (const auto& [moment, figures] : timed)
                moment->arm();
            if (!process.start(kStillMarket))
                fail(QStringLiteral("cannot restart paper-workstation: ") + process.errorString());
            waitFor(
                [&] {
                    for (const auto& [moment, figures] : timed)
                        if (!moment->at)
                            return false;
                    return true;
                },
                "not back after the restart");
            for (const auto& [moment, figures] : timed)
                figures->add(process.listeningAt(), *moment->at, watch);
        }
        waitFor(live, "not live at the end");
    }
};

void velquorQuotes(int firstPauseMs) {
    Workstation ws;
    Velquor velquor(ws.process.address(), "velquor", firstPauseMs);
    Moment fresh;
    FreshBox box(velquor.bid, fresh);
    waitFor([&] { return velquor.live(); }, "Velquor never came up");
    Figures figures;
    ws.restartRounds([&] { return velquor.live(); }, velquor.watch, {{&fresh, &figures}});
    print(QStringLiteral("Velquor: bid box fresh"), figures);
}

void dastrinQuotes(int rows, int firstPauseMs) {
    Workstation ws;
    Dastrin dastrin(ws.process.address(), rows, firstPauseMs);
    const auto live = [&] { return dastrin.link.quotesLive() && dastrin.allLive(); };
    waitFor(live, "Dastrin never came up");
    Figures first;
    Figures all;
    ws.restartRounds(live, dastrin.watch, {{&dastrin.first, &first}, {&dastrin.all, &all}});
    print(QStringLiteral("Dastrin, %1 row(s): first quote cell fresh").arg(rows), first);
    print(QStringLiteral("Dastrin, %1 row(s): all %2 quote cells fresh").arg(rows).arg(rows * 6),
          all);
}

void pomeralCaughtUp(int pairs, int firstPauseMs) {
    Workstation ws;
    Pomeral pomeral(ws.process.address(), static_cast<double>(ws.es.bid), firstPauseMs);
    const auto live = [&] { return pomeral.link.canSubmitOrder(); };
    waitFor(live, "Pomeral never came up");
    // The pairs work at the workstation through every restart: each catch-up
    // reports them all.
    pomeral.sendPairs(pairs);
    Figures figures;
    ws.restartRounds(live, pomeral.watch, {{&pomeral.caughtUp, &figures}});
    print(QStringLiteral("Pomeral, session of %1 working orders: caught up").arg(2 * pairs),
          figures);
}

// Velquor through the relay: each round, a Buy the workstation fills while
// its answers are kept back; the workstation killed and started again on its
// account, the relay with it.
void catchUpFill(int earlierTrades, int firstPauseMs) {
    Workstation ws;
    LoopbackRelay relay(ws.process.port(), ws.process.tokenPath());
    if (!relay.listening())
        fail(QStringLiteral("the relay cannot listen"));
    int fills = 0;
    int stops = 0;
    Moment exitsIn;
    ws.process.onLine = [&](const QString& line) {
        if (line.contains(QStringLiteral(" filled: BUY ")))
            ++fills;
        if (line.contains(QStringLiteral(" submitted: SELL ")) &&
            line.contains(QStringLiteral(" STP "))) {
            ++stops;
            exitsIn.mark();
        }
    };
    Velquor velquor(relay.address(), "velquor", firstPauseMs);
    const auto live = [&] { return velquor.live() && velquor.link.canSubmitOrder(); };
    waitFor(live, "Velquor never came up");
    // Earlier trades of the session, each heard in full: the catch-up reports them all.
    for (int i = 0; i < earlierTrades; ++i) {
        velquor.buy->click();
        waitFor([&] { return stops > i && !stateOf(*velquor.window).longPending(); },
                "a trade failed");
    }
    Figures figures;
    for (int round = 0; round < kRounds; ++round) {
        waitFor(live, "not live before the fill");
        const int fillsBefore = fills;
        const int stopsBefore = stops;
        if (stopsBefore != earlierTrades + round)
            fail(QStringLiteral("an exit pair was placed twice"));
        relay.deafenAfter(QByteArrayLiteral("\"submitOrder\""));
        velquor.buy->click();
        waitFor([&] { return fills > fillsBefore; }, "the entry did not fill");
        settle();
        if (!ws.process.kill())
            fail(ws.process.errorString());
        relay.close(); // down with it: connecting is refused
        waitFor([&] { return velquor.watch.away(); }, "the link did not notice the kill");
        exitsIn.arm();
        if (!ws.process.start(kStillMarket))
            fail(QStringLiteral("cannot restart paper-workstation: ") + ws.process.errorString());
        if (!relay.listenAgain())
            fail(QStringLiteral("the relay cannot listen again"));
        waitFor([&] { return stops > stopsBefore; }, "the exits never reached the workstation");
        figures.add(ws.process.listeningAt(), *exitsIn.at, velquor.watch);
    }
    waitFor(live, "not live at the end");
    if (stops != earlierTrades + kRounds)
        fail(QStringLiteral("an exit pair was placed twice"));
    print(QStringLiteral("catch-up fill after %1 earlier trade(s): exits in").arg(earlierTrades),
          figures);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bench::PrivateRuntime runtime;
    for (const int firstPauseMs : {500, 100}) {
        std::printf(
            "first pause %d ms, %d rounds each, median (worst) from the workstation listening "
            "again:\n",
            firstPauseMs, kRounds);
        velquorQuotes(firstPauseMs);
        dastrinQuotes(1, firstPauseMs);
        dastrinQuotes(39, firstPauseMs);
        pomeralCaughtUp(1, firstPauseMs);
        pomeralCaughtUp(200, firstPauseMs);
        catchUpFill(0, firstPauseMs);
        catchUpFill(200, firstPauseMs);
    }
    return 0;
}

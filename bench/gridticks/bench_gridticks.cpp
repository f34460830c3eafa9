// Quotes land in Dastrin's grid through the window's tick handlers. First this
// routes price and size ticks of every tick type over every one of the 39
// quote rows (all 234 quote cells) through them, beside writing the same texts
// straight into the same cells of a bare Qt table, for a short and a long run.
// Then Dastrin as it runs: its real link, connected over a real loopback
// socket to a feeder that streams the same ticks at 5,000 and at 50,000 a
// second (on a thread of its own), against the same cell writes into the bare
// table at the same rate without the link; each prints the CPU time of the
// program's thread per tick and how late a 5 ms timer on it fired. Every
// figure is the median and the worst of its trials, alternating.

#include "bench/median.h"
#include "dastrin/form1.h"
#include "orderdesk/testing/recording_control.h"
#include "tick_feeder.h"
#include "toolkit/numbers/numbers.h"
#include "toolkit/testing/recording_prompts.h"
#include "workstation/link/workstation_link.h"
#include "workstation/protocol/protocol_codec.h"

#include <QApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

using orderdesk::PlatformControl;
using orderdesk::testing::RecordingControl;

namespace {

// A short run (a hundred ticks a cell) and a long one.
constexpr int kRunSizes[] = {23'400, 1'000'000};
constexpr int kRows = 39;
constexpr int kTickTypes = 6;
constexpr int kRates[] = {5'000, 50'000};
constexpr int kFeedMs = 3000;
constexpr int kRouteRounds = 5;
constexpr int kFeedTrials = 3;
constexpr int kProbeMs = 5;
constexpr double kFrameMs = 16.0;

struct Tick {
    bool price;
    qint32 id;
    qint32 type;
    float value;
};

// Every row in turn for one tick type, then for the next: bid size, bid, ask,
// ask size, last, last size (prices for 1, 2 and 4, sizes for the rest). Each
// tick differs from the last one in its cell.
std::vector<Tick> makeTicks(int count) {
    std::vector<Tick> ticks;
    ticks.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const qint32 row = 1 + i % kRows;
        const qint32 type = (i / kRows) % kTickTypes;
        const bool price = type == 1 || type == 2 || type == 4;
        const float value = price ? 1000.0f + static_cast<float>(i % 997) * 0.25f
                                  : static_cast<float>(1 + i % 1009);
        ticks.push_back({price, row, type, value});
    }
    return ticks;
}

// How many distinct quote cells (row, tick type) the ticks reach.
std::size_t cellsReached(const std::vector<Tick>& ticks) {
    std::set<std::pair<qint32, qint32>> cells;
    for (const Tick& tick : ticks)
        cells.insert({tick.id, tick.type});
    return cells.size();
}

// One way of taking a tick into a grid.
using Sink = std::function<void(const Tick&)>;

struct Board {
    const char* name;
    QWidget* window;
    Sink take;
};

double routeAll(const Board& board, const std::vector<Tick>& ticks) {
    QElapsedTimer timer;
    timer.start();
    for (const Tick& tick : ticks)
        board.take(tick);
    QApplication::processEvents(); // and draw what changed
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

qint64 threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<qint64>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// How late a 5 ms timer on the program's thread fires, each time.
class LoopProbe : public QObject {
public:
    LoopProbe() {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            latenessMs.push_back(double(std::max<qint64>(0, now - m_due)) / 1e6);
            arm();
        });
        m_clock.start();
        arm();
    }
    std::vector<double> latenessMs;

private:
    void arm() {
        m_due = m_clock.nsecsElapsed() + kProbeMs * 1'000'000LL;
        m_timer.start(kProbeMs);
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_due = 0;
};

struct Feed {
    double cpuNsPerTick = 0;
    double ticksPerSecond = 0;
    double maxLagMs = 0;
};

// Runs the event loop for kFeedMs, counting the ticks taken and the thread's CPU.
Feed measureFeed(const std::function<qint64()>& taken) {
    LoopProbe probe;
    const qint64 cpuBefore = threadCpuNs();
    const qint64 takenBefore = taken();
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer::singleShot(kFeedMs, &loop, &QEventLoop::quit);
    loop.exec();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const qint64 ticks = std::max<qint64>(1, taken() - takenBefore);
    Feed feed;
    feed.cpuNsPerTick = double(threadCpuNs() - cpuBefore) / double(ticks);
    feed.ticksPerSecond = double(ticks) / seconds;
    feed.maxLagMs = bench::worstOf(probe.latenessMs, bench::Worse::Higher);
    return feed;
}

std::vector<QByteArray> tickLines(const std::vector<Tick>& ticks) {
    namespace proto = workstation::protocol;
    std::vector<QByteArray> lines;
    for (const Tick& t : ticks)
        lines.push_back(t.price
                            ? proto::encode(proto::Event(proto::PriceTick{t.id, t.type, t.value}))
                            : proto::encode(proto::Event(
                                  proto::SizeTick{t.id, t.type, static_cast<qint32>(t.value)})));
    return lines;
}

// Dastrin with its real link, fed by a feeder over loopback at `rate`.
std::optional<Feed> feedThroughLink(const std::vector<QByteArray>& lines, int rate) {
    bench::gridticks::TickFeeder feeder(lines, rate);
    feeder.start();
    QElapsedTimer waited;
    waited.start();
    while (feeder.port() == 0 && waited.elapsed() < 5000)
        QThread::msleep(1);
    qputenv("WORKSTATION_ADDRESS", "127.0.0.1:" + QByteArray::number(feeder.port()));
    const QTemporaryDir config;
    workstation::LinkOptions options;
    options.configFolder = config.path();
    workstation::WorkstationLink link(options);
    toolkit::RecordingPrompts prompts;
    dastrin::Form1 window(link, nullptr, prompts, &QDate::currentDate);
    window.show();
    qint64 taken = 0;
    QObject::connect(&link, &PlatformControl::onPriceTick, &window, [&taken] { ++taken; });
    QObject::connect(&link, &PlatformControl::onSizeTick, &window, [&taken] { ++taken; });
    window.findChild<QPushButton*>(QStringLiteral("Command1"))->click();
    waited.restart();
    while (taken < rate / 4 && waited.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    if (taken < rate / 4) {
        std::printf("  the link took no ticks: %s\n", qPrintable(link.detailsText()));
        return std::nullopt;
    }
    return measureFeed([&taken] { return taken; });
}

// The same texts written into the bare table at `rate`, from a 1 ms timer.
Feed feedBare(const Board& bare, const std::vector<Tick>& ticks, int rate) {
    qint64 taken = 0;
    QElapsedTimer clock;
    clock.start();
    QTimer writer;
    writer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&writer, &QTimer::timeout, [&] {
        const qint64 due = clock.nsecsElapsed() * rate / 1'000'000'000;
        for (; taken < due; ++taken)
            bare.take(ticks[static_cast<std::size_t>(taken) % ticks.size()]);
    });
    writer.start(1);
    return measureFeed([&taken] { return taken; });
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    RecordingControl control;
    toolkit::RecordingPrompts prompts;
    dastrin::Form1 window(control, nullptr, prompts, &QDate::currentDate);
    window.show();
    const Board dastrinBoard{"Dastrin window", &window, [&control](const Tick& t) {
                                 if (t.price)
                                     Q_EMIT control.onPriceTick(t.id, t.type, t.value);
                                 else
                                     Q_EMIT control.onSizeTick(t.id, t.type,
                                                               static_cast<qint32>(t.value));
                             }};

    // The bare table: same size and cells, the same texts written straight in.
    QWidget bareWindow;
    bareWindow.resize(window.size());
    auto* table = new QTableWidget(40, 10, &bareWindow);
    table->setGeometry(window.findChild<QWidget*>(QStringLiteral("hFlexGrid"))->geometry());
    for (int r = 0; r < 40; ++r)
        for (int c = 0; c < 10; ++c)
            table->setItem(r, c, new QTableWidgetItem);
    bareWindow.show();
    const Board bareBoard{"bare Qt table", &bareWindow, [table](const Tick& t) {
                              const QString text =
                                  t.price ? toolkit::formatPrice(t.value)
                                          : QString::number(static_cast<qint32>(t.value));
                              table->item(t.id, t.type + 2)->setText(text);
                          }};
    QApplication::processEvents();

    using bench::Worse;
    std::vector<Tick> ticks;
    for (const int size : kRunSizes) {
        ticks = makeTicks(size);
        // Alternating which goes first, so neither gains from warming up.
        std::vector<double> dastrinMs, bareMs, ratios;
        for (int round = 0; round < kRouteRounds; ++round) {
            const bool dastrinFirst = round % 2 == 0;
            const double first = routeAll(dastrinFirst ? dastrinBoard : bareBoard, ticks);
            const double second = routeAll(dastrinFirst ? bareBoard : dastrinBoard, ticks);
            dastrinMs.push_back(dastrinFirst ? first : second);
            bareMs.push_back(dastrinFirst ? second : first);
            ratios.push_back(dastrinMs.back() / bareMs.back());
        }
        const bench::Spread d = bench::spreadOf(dastrinMs, Worse::Higher);
        const bench::Spread b = bench::spreadOf(bareMs, Worse::Higher);
        const bench::Spread r = bench::spreadOf(ratios, Worse::Higher);
        std::printf("%d ticks routed into the grid, reaching %zu of %d quote cells, %d rounds\n",
                    size, cellsReached(ticks), kRows * kTickTypes, kRouteRounds);
        std::printf("%-16s %12s %12s %14s %14s\n", "", "median ms", "worst ms", "median ns/tick",
                    "worst ns/tick");
        std::printf("%-16s %12.1f %12.1f %14.0f %14.0f\n", dastrinBoard.name, d.median, d.worst,
                    d.median * 1e6 / size, d.worst * 1e6 / size);
        std::printf("%-16s %12.1f %12.1f %14.0f %14.0f\n", bareBoard.name, b.median, b.worst,
                    b.median * 1e6 / size, b.worst * 1e6 / size);
        std::printf("ratio (each round's) median %.2f, worst %.2f (target <= 1.5)\n\n", r.median,
                    r.worst);
    }

    const std::vector<Tick> fed = makeTicks(kRunSizes[0]);
    const std::vector<QByteArray> lines = tickLines(fed);
    std::printf("Dastrin and its real link fed over loopback, beside the bare table's same writes "
                "at the same rate; %d ms each, median and worst of %d trials, shown on the %s "
                "platform\n",
                kFeedMs, kFeedTrials, qPrintable(QGuiApplication::platformName()));
    std::printf("%-8s %-22s %12s %12s %12s %12s %11s %11s\n", "rate", "", "ticks/s med",
                "ticks/s wst", "CPU ns/tick", "CPU ns wst", "lag ms med", "lag ms wst");
    for (const int rate : kRates) {
        std::vector<double> linkCpu, bareCpu, linkRate, bareRate, linkLag, bareLag, ratios;
        for (int trial = 0; trial < kFeedTrials; ++trial) {
            Feed viaLink, bare;
            const auto runLink = [&] {
                const std::optional<Feed> f = feedThroughLink(lines, rate);
                viaLink = f.value_or(Feed{});
                return f.has_value();
            };
            if (trial % 2 == 0) {
                if (!runLink())
                    return 1;
                bare = feedBare(bareBoard, fed, rate);
            } else {
                bare = feedBare(bareBoard, fed, rate);
                if (!runLink())
                    return 1;
            }
            linkCpu.push_back(viaLink.cpuNsPerTick);
            bareCpu.push_back(bare.cpuNsPerTick);
            ratios.push_back(viaLink.cpuNsPerTick / bare.cpuNsPerTick);
            linkRate.push_back(viaLink.ticksPerSecond);
            bareRate.push_back(bare.ticksPerSecond);
            linkLag.push_back(viaLink.maxLagMs);
            bareLag.push_back(bare.maxLagMs);
        }
        const auto row = [rate](const char* name, const std::vector<double>& rates,
                                const std::vector<double>& cpu, const std::vector<double>& lag) {
            const bench::Spread r = bench::spreadOf(rates, Worse::Lower);
            const bench::Spread c = bench::spreadOf(cpu, Worse::Higher);
            const bench::Spread l = bench::spreadOf(lag, Worse::Higher);
            std::printf("%-8d %-22s %12.0f %12.0f %12.0f %12.0f %11.2f %11.2f\n", rate, name,
                        r.median, r.worst, c.median, c.worst, l.median, l.worst);
        };
        row("Dastrin + link", linkRate, linkCpu, linkLag);
        row("bare table writes", bareRate, bareCpu, bareLag);
        const bench::Spread r = bench::spreadOf(ratios, Worse::Higher);
        std::printf("%-8d CPU per tick, link / bare (each trial's): median %.2f, worst %.2f\n",
                    rate, r.median, r.worst);
    }
    std::printf("(the lag is the worst lateness of a 5 ms timer in each run; a frame is %.0f ms)\n",
                kFrameMs);
    return 0;
}

// Quotes land in Dastrin's grid through the window's tick handlers. This routes
// price and size ticks of every tick type over every one of the 39 quote rows
// (all 234 quote cells) through them, beside writing the same texts straight
// into the same cells of a bare Qt table in the same run, and prints both with
// their ratio, for a short and a long run. Then it feeds ticks at 20,000 a
// second for a few seconds to each and prints how far behind the event queue
// fell (the longest wait of a 0 ms probe timer), against one frame.

#include "dastrin/form1.h"
#include "orderdesk/testing/recording_control.h"
#include "toolkit/numbers/numbers.h"
#include "toolkit/testing/recording_prompts.h"

#include <QApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QTableWidget>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <utility>
#include <vector>

namespace {

// A short run (a hundred ticks a cell) and a long one.
constexpr int kRunSizes[] = {23'400, 1'000'000};
constexpr int kRows = 39;
constexpr int kTickTypes = 6;
constexpr int kRatePerSecond = 20'000;
constexpr int kFeedMs = 3000;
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

struct Lag {
    double maxMs = 0;
    double p99Ms = 0;
    int fed = 0;
};

// Feeds ticks at kRatePerSecond from a 1 ms timer while a 0 ms probe timer
// measures how long each of its turns waited in the event queue.
Lag feedAtRate(const Board& board, const std::vector<Tick>& ticks) {
    QElapsedTimer clock;
    std::vector<double> waits;
    Lag lag;
    QEventLoop loop;

    QTimer feeder;
    feeder.setTimerType(Qt::PreciseTimer);
    feeder.setInterval(1);
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        const qint64 due = clock.nsecsElapsed() * kRatePerSecond / 1'000'000'000;
        while (lag.fed < due)
            board.take(ticks[static_cast<std::size_t>(lag.fed++) % ticks.size()]);
        if (clock.elapsed() >= kFeedMs)
            loop.quit();
    });

    qint64 posted = 0;
    std::function<void()> probe = [&] {
        waits.push_back(static_cast<double>(clock.nsecsElapsed() - posted) / 1e6);
        posted = clock.nsecsElapsed();
        QTimer::singleShot(0, &loop, probe);
    };

    clock.start();
    feeder.start();
    posted = clock.nsecsElapsed();
    QTimer::singleShot(0, &loop, probe);
    loop.exec();
    feeder.stop();

    std::sort(waits.begin(), waits.end());
    if (!waits.empty()) {
        lag.maxMs = waits.back();
        lag.p99Ms = waits[waits.size() * 99 / 100];
    }
    return lag;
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

    std::vector<Tick> ticks;
    for (const int size : kRunSizes) {
        ticks = makeTicks(size);
        // Alternate the two, best of three, so neither gains from warming up.
        double dastrinMs = 1e300;
        double bareMs = 1e300;
        for (int round = 0; round < 3; ++round) {
            dastrinMs = std::min(dastrinMs, routeAll(dastrinBoard, ticks));
            bareMs = std::min(bareMs, routeAll(bareBoard, ticks));
        }
        std::printf("%d ticks routed into the grid, reaching %zu of %d quote cells\n", size,
                    cellsReached(ticks), kRows * kTickTypes);
        std::printf("%-16s %12s %12s\n", "", "total ms", "ns per tick");
        std::printf("%-16s %12.1f %12.0f\n", dastrinBoard.name, dastrinMs, dastrinMs * 1e6 / size);
        std::printf("%-16s %12.1f %12.0f\n", bareBoard.name, bareMs, bareMs * 1e6 / size);
        std::printf("ratio %.2f (target <= 1.5)\n\n", dastrinMs / bareMs);
    }

    std::printf("event queue at %d ticks a second for %d ms, shown on the %s platform\n",
                kRatePerSecond, kFeedMs, qPrintable(QGuiApplication::platformName()));
    std::printf("%-16s %10s %12s %12s\n", "", "ticks fed", "max lag ms", "p99 lag ms");
    const Lag dastrinLag = feedAtRate(dastrinBoard, ticks);
    const Lag bareLag = feedAtRate(bareBoard, ticks);
    std::printf("%-16s %10d %12.2f %12.2f\n", dastrinBoard.name, dastrinLag.fed, dastrinLag.maxMs,
                dastrinLag.p99Ms);
    std::printf("%-16s %10d %12.2f %12.2f\n", bareBoard.name, bareLag.fed, bareLag.maxMs,
                bareLag.p99Ms);
    std::printf("max lag ratio %.2f; window within one frame (%.0f ms): %s\n",
                dastrinLag.maxMs / bareLag.maxMs, kFrameMs,
                dastrinLag.maxMs <= kFrameMs ? "yes" : "NO");
    return 0;
}

#include "attached_run.h"

#include "wire.h"
#include "wire_tap.h"

#include "bench/null_control.h"
#include "orderdesk/order_desk.h"
#include "paper/testing/process/paper_process.h"
#include "toolkit/log_box.h"
#include "toolkit/testing/recording_prompts.h"
#include "velquor/form1.h"
#include "velquor/testing/form1_state.h"
#include "workstation/link/workstation_link.h"

#include <QApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <thread>

using orderdesk::OrderDesk;
using orderdesk::PlatformControl;

namespace exitlatency {

namespace {

using paper::testing::PaperProcess;

// The window's day, on which it trades 200209, and a market that never steps
// while the bench runs: every entry fills at the ask the window was sent on
// subscribing, and no tick is written between a click and its exits.
const QStringList kTradingDay{QStringLiteral("--today"), QStringLiteral("2002-07-15")};
const QStringList kStillMarket{QStringLiteral("--tick-ms"), QStringLiteral("3600000")};
// How often the driver looks whether the window has done what a step caused.
constexpr auto kPoll = std::chrono::milliseconds(1);

struct Entry {
    qint32 entryId = 0;
    qint32 targetId = 0;
    qint32 stopId = 0;
};

// The blotter line of `orderId` holding `what` (" filled: ", " submitted: "); -1 when none.
qsizetype blotterLine(const QStringList& blotter, qint32 orderId, const char* what) {
    const QString key = QStringLiteral(" order %1%2").arg(orderId).arg(QLatin1String(what));
    for (qsizetype i = 0; i < blotter.size(); ++i)
        if (blotter[i].contains(key))
            return i;
    return -1;
}

// Runs the event loop until `done` holds or timeoutMs have passed.
template <typename Done> bool waitFor(Done done, int timeoutMs) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done() && elapsed.elapsed() < timeoutMs) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

} // namespace

AttachedResults runAttached(QApplication& app, int prefill, const QString& program, int warmup,
                            int samples, int settleTrips) {
    AttachedResults results;
    PaperProcess paper(program, kTradingDay);
    if (!paper.start(kStillMarket)) {
        results.failure =
            QStringLiteral("the paper workstation did not start: ") + paper.errorString().trimmed();
        return results;
    }
    WireTap tap(paper.port());
    quint16 echoPort = 0;
    const int echoListen = listenOnLoopback(echoPort);
    qputenv("WORKSTATION_ADDRESS", QByteArray("127.0.0.1:") + QByteArray::number(tap.port()));
    // The link connects to the tap's port: it is told where the workstation's token is.
    qputenv("WORKSTATION_TOKEN_FILE", QFile::encodeName(paper.tokenPath()));

    // The window as the fallback run has it: its session in a folder of its
    // own, the trade log prefilled, ES chosen.
    QTemporaryDir config;
    workstation::LinkOptions options;
    options.configFolder = config.path();
    OrderDesk desk;
    workstation::WorkstationLink link(options);
    toolkit::RecordingPrompts prompts;
    velquor::Form1 window(desk, link, nullptr, prompts, [] { return QDate(2002, 7, 15); });
    auto* text1 = window.findChild<toolkit::LogBox*>(QStringLiteral("Text1"));
    const auto toText1 = [text1](const QString& line) { text1->appendLogLine(line); };
    bench::NullControl elsewhere;
    desk.attachWindow(&elsewhere, toText1);
    for (int i = 0; i < prefill; ++i)
        desk.sendOrder({"SELL", 1, "ES", "FUT", "200209", 0, "", "GLOBEX", "", "LMT", 4323.25, 0});
    desk.attachWindow(&link, toText1);
    window.findChild<QRadioButton*>(QStringLiteral("Option1"))->setChecked(true);
    window.show();
    auto* buy = window.findChild<QPushButton*>(QStringLiteral("Command4"));

    QTcpSocket echo;
    QObject::connect(&echo, &QTcpSocket::connected, &echo,
                     [&echo] { echo.setSocketOption(QAbstractSocket::LowDelayOption, 1); });
    QObject::connect(&echo, &QTcpSocket::readyRead, &echo, [&echo] {
        while (echo.canReadLine()) {
            echo.write(echo.readLine());
            echo.flush();
        }
    });
    echo.connectToHost(QStringLiteral("127.0.0.1"), echoPort);

    std::vector<Entry> entries;
    std::thread driver([&] {
        Peer bare(echoListen);
        // Asks the window's thread, and waits for the answer.
        const auto ask = [&window](auto question) {
            bool answer = false;
            QMetaObject::invokeMethod(
                &window, [&answer, &question] { answer = question(); },
                Qt::BlockingQueuedConnection);
            return answer;
        };
        const auto waitUntil = [&ask](auto question, const char* what) {
            const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
            while (!ask(question)) {
                if (Clock::now() > deadline)
                    fail(what);
                std::this_thread::sleep_for(kPoll);
            }
        };
        waitUntil([&link] { return link.canSubmitOrder(); }, "the link did not become ready");
        if (!ask([&link] { return link.hasFeature(PlatformControl::Feature::AttachedExits); })) {
            results.failure = QStringLiteral("the paper workstation does not list attachedExits");
            QMetaObject::invokeMethod(&app, &QApplication::quit, Qt::QueuedConnection);
            return;
        }
        const QByteArray probe = statusLine(0, "Filled", 1, 4323.25f); // a line of a fill's length
        int logged = prefill; // the prefilled log, of orders that went nowhere
        // Idle as between two clicks: the window has heard the last fill and
        // logged its exits, Text1 has shown them, and the loop has done what
        // followed.
        const auto settle = [&] {
            waitUntil(
                [&] {
                    return desk.tradeLog().size() == logged && !stateOf(window).longPending() &&
                           !text1->hasPendingLines();
                },
                "the window did not log the entry and its exits");
            for (int trip = 0; trip < settleTrips; ++trip)
                bare.roundTrip(probe);
        };
        for (int i = 0; i < warmup + samples; ++i) {
            settle();
            const Clock::time_point click = Clock::now();
            QMetaObject::invokeMethod(buy, &QPushButton::click, Qt::QueuedConnection);
            const auto exits = tap.waitForExits(kTimeoutMs);
            if (!exits)
                fail("the exits were not reported working");
            logged += 3; // the entry at the click, its target and stop at the fill
            settle();
            const Clock::time_point bareStart = Clock::now();
            const double trip = microseconds(bareStart, bare.roundTrip(probe));
            if (i < warmup)
                continue;
            entries.push_back({exits->entryId, exits->targetId, exits->stopId});
            results.roundTrips.push_back(exits->roundTrips);
            results.clickToExits.push_back(microseconds(click, exits->workingAt));
            results.fillToExits.push_back(microseconds(exits->filledAt, exits->workingAt));
            results.window.push_back(microseconds(click, exits->entryAt));
            results.workstation.push_back(microseconds(exits->entryAt, exits->workingAt));
            results.bare.push_back(trip);
            results.sameRead += exits->sameRead ? 1 : 0;
            results.reportsInOrder += exits->inOrder ? 1 : 0;
        }
        QMetaObject::invokeMethod(&app, &QApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    driver.join();
    ::close(echoListen);
    results.exitsSentByProgram = tap.exitsSentByProgram();

    // The blotter's lines come on the workstation's standard output, read on
    // this thread: the last ones may still be on their way.
    const auto placed = [&paper] {
        return paper.lines(QStringLiteral(", placed at its fill")).size();
    };
    const qsizetype expected = 2 * static_cast<qsizetype>(warmup + samples);
    if (results.failure.isEmpty() && !waitFor([&] { return placed() >= expected; }, kTimeoutMs))
        results.failure =
            QStringLiteral("the blotter has %1 of the %2 exits placed").arg(placed()).arg(expected);
    const QStringList& blotter = paper.blotter();
    for (const Entry& entry : entries) {
        const qsizetype fill = blotterLine(blotter, entry.entryId, " filled: ");
        if (fill >= 0 && blotterLine(blotter, entry.targetId, " submitted: ") == fill + 1 &&
            blotterLine(blotter, entry.stopId, " submitted: ") == fill + 2)
            ++results.blotterInOrder;
    }
    qunsetenv("WORKSTATION_TOKEN_FILE");
    return results;
}

} // namespace exitlatency

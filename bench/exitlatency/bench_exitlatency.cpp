// How long Velquor takes to protect a fill, in the sequence a trader's click
// really produces: the window sends the market entry, and the workstation
// answers at once with "Submitted" and, right after it, "Filled" (a market
// order fills at once). Both arrive within a fraction of a millisecond of the
// click, while what the click set off in the window (showing the entry's log
// line) may still be under way. Timed: from the moment the fake workstation
// writes the "Filled" until both exit submitOrder lines have arrived back,
// through the real link, window and order desk over loopback. The window
// places the exits itself when the fill arrives (a workstation without
// attached exits).
//
// Beside it, in the same run and alternating with it, the bare round trip of
// one line to a plain socket of the same kind on the same event loop that
// writes it straight back, with the window idle. The figures are in units of
// that bare trip's median: fill to exits at the median, the 99th percentile and
// the worst sample, with the trade log prefilled to 0, 10,000 and 32,000 orders.
//
// The paint counts: run it on an X display (xvfb-run -a bin/bench_exitlatency).
// Without one it falls back to the offscreen platform and says so.
//
// The fake workstation runs on its own thread with blocking sockets, so its
// clock readings are not held up by the window's event loop.
//
// The second figure is the same click against the real paper-workstation
// executable, which lists attached exits: the entry carries its target and
// stop, and the workstation places them in the step that fills it. Read at the
// workstation's side of the wire (attached_run.h): the round trips through the
// program between the fill and both exits working, expected 0, and the time
// from the click to both exits working, in the same bare round trips.

#include "attached_run.h"
#include "wire.h"

#include "bench/median.h"
#include "bench/null_control.h"
#include "bench/private_runtime.h"
#include "orderdesk/order_desk.h"
#include "toolkit/log_box.h"
#include "toolkit/testing/recording_prompts.h"
#include "velquor/form1.h"
#include "workstation/link/workstation_link.h"
#include "workstation/protocol/protocol_codec.h"

#include <QApplication>
#include <QDate>
#include <QPushButton>
#include <QRadioButton>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

using orderdesk::OrderDesk;

namespace {

using exitlatency::Clock;
using exitlatency::fail;
using exitlatency::kTimeoutMs;
using exitlatency::listenOnLoopback;
using exitlatency::microseconds;
using exitlatency::Peer;
using exitlatency::statusLine;
namespace protocol = workstation::protocol;

// Each sample logs three orders; the fullest log leaves room for 767.
constexpr int kWarmup = 20;
constexpr int kSamples = 200;
constexpr int kPrefills[] = {0, 10000, 32000};
// Round trips to the echo that let the window finish what a step caused
// (repainting the log, say) before the next click: a trader's clicks come
// seconds apart.
constexpr int kSettleTrips = 3;
// How often the fake workstation looks whether Text1 has shown its lines.
constexpr auto kBoxPoll = std::chrono::milliseconds(1);

// What the fake workstation offers in its connected event: not attached exits.
const QStringList kFakeFeatures{};
// The market it quotes on the window's ticker: the window checks each fill
// against the bid and ask it saw in the last minute, and the fills below lie
// between them.
constexpr qint32 kQuoteTicker = velquor::Form1::kQuoteTickerId;
constexpr float kBid = 4321.00f;
constexpr float kAsk = 4323.25f;

struct Results {
    std::vector<double> exits;
    std::vector<double> bare;
    protocol::Connected connected; // what the fake workstation said it offers
};

// The fake workstation: opens the link's session, then per sample has the
// window buy, answers the entry with Submitted and at once Filled, and waits
// for both exits, which it then reports Submitted as a workstation does; then,
// with the window idle, sends one line to the echo socket and waits for it to
// come back.
void runWorkstation(int linkListen, int echoListen, QPushButton* buy, toolkit::LogBox* text1,
                    Results& results) {
    Peer link(linkListen);
    if (!std::holds_alternative<protocol::OpenConnection>(
            *protocol::decodeCall(link.readLine()).message))
        fail("the link did not open with openConnection");
    // A protocol 2 session the workstation does not know yet: nothing to catch up.
    results.connected.protocol = protocol::kProtocol2;
    results.connected.server = QStringLiteral("fake");
    results.connected.resumed = false;
    results.connected.features = kFakeFeatures;
    link.send(protocol::encode(results.connected));
    link.send(protocol::encode(protocol::NextValidId{1}));
    link.send(protocol::encode(protocol::CaughtUp{}));
    // Caught up, the link subscribes the window's quotes again (ES, chosen
    // before): from then on it takes orders.
    for (;;) {
        const auto decoded = protocol::decodeCall(link.readLine());
        if (!decoded.ok())
            continue;
        if (const auto* quotes = std::get_if<protocol::SubscribeQuotes>(&*decoded.message);
            quotes && quotes->symbol == QLatin1String("ES"))
            break;
    }
    const QByteArray market = protocol::encode(protocol::PriceTick{kQuoteTicker, 1, kBid}) +
                              protocol::encode(protocol::PriceTick{kQuoteTicker, 2, kAsk});
    Peer echo(echoListen);
    // Idle as between two clicks: the market was quoted, Text1 has shown the
    // lines of the last click (it shows them a frame later), and the loop has
    // done what followed.
    const auto settle = [&echo, &link, &market, text1](const QByteArray& line) {
        link.send(market);
        for (;;) {
            bool pending = false;
            QMetaObject::invokeMethod(
                text1, [text1, &pending] { pending = text1->hasPendingLines(); },
                Qt::BlockingQueuedConnection);
            if (!pending)
                break;
            std::this_thread::sleep_for(kBoxPoll);
        }
        for (int trip = 0; trip < kSettleTrips; ++trip)
            echo.roundTrip(line);
    };

    for (int i = 0; i < kWarmup + kSamples; ++i) {
        const float price = kBid + 0.25f * float(i % 8);
        const QByteArray probe = statusLine(0, "Filled", 1, price); // a line of a fill's length
        settle(probe);

        QMetaObject::invokeMethod(buy, &QPushButton::click, Qt::QueuedConnection);
        const protocol::SubmitOrder entry = link.readOrder(QStringLiteral("MKT"));
        link.send(statusLine(entry.orderId, "Submitted", 0, 0));
        const QByteArray fill = statusLine(entry.orderId, "Filled", 1, price);
        const Clock::time_point start = Clock::now();
        link.send(fill);
        const protocol::SubmitOrder target = link.readOrder(QStringLiteral("LMT"));
        const protocol::SubmitOrder stop = link.readOrder(QStringLiteral("STP"));
        // Timed to the arrival of the stop's bytes, not to their decoding here.
        const double exits = microseconds(start, link.arrivedAt());
        link.send(statusLine(target.orderId, "Submitted", 0, 0) +
                  statusLine(stop.orderId, "Submitted", 0, 0));

        settle(probe);
        const Clock::time_point bareStart = Clock::now();
        const double bare = microseconds(bareStart, echo.roundTrip(probe));

        if (i >= kWarmup) {
            results.exits.push_back(exits);
            results.bare.push_back(bare);
        }
    }
}

using bench::NullControl;

// One size of trade log: fills the desk's log, then times the samples.
Results run(QApplication& app, int prefill) {
    quint16 linkPort = 0;
    quint16 echoPort = 0;
    const int linkListen = listenOnLoopback(linkPort);
    const int echoListen = listenOnLoopback(echoPort);
    qputenv("WORKSTATION_ADDRESS", QByteArray("127.0.0.1:") + QByteArray::number(linkPort));

    // The link keeps its session in a folder of its own, never the user's.
    QTemporaryDir config;
    workstation::LinkOptions options;
    options.configFolder = config.path();
    OrderDesk desk;
    workstation::WorkstationLink link(options);
    toolkit::RecordingPrompts prompts;
    velquor::Form1 window(desk, link, nullptr, prompts, [] { return QDate(2002, 7, 15); });
    // The log as a window that has traded for a while has it, in Text1.
    auto* text1 = window.findChild<toolkit::LogBox*>(QStringLiteral("Text1"));
    const auto toText1 = [text1](const QString& line) { text1->appendLogLine(line); };
    NullControl elsewhere;
    desk.attachWindow(&elsewhere, toText1);
    for (int i = 0; i < prefill; ++i)
        desk.sendOrder({"SELL", 1, "ES", "FUT", "200209", 0, "", "GLOBEX", "", "LMT", 4323.25, 0});
    desk.attachWindow(&link, toText1);
    // The trader chooses ES first, as the window asks.
    window.findChild<QRadioButton*>(QStringLiteral("Option1"))->setChecked(true);
    window.show();
    auto* buy = window.findChild<QPushButton*>(QStringLiteral("Command4"));

    // The bare peer: a plain socket of the kind the link uses, on the same
    // event loop, writing each line straight back.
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

    Results results;
    std::thread workstationThread([&] {
        runWorkstation(linkListen, echoListen, buy, text1, results);
        QMetaObject::invokeMethod(&app, &QApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    workstationThread.join();
    ::close(linkListen);
    ::close(echoListen);
    return results;
}

void print(int prefill, const Results& results) {
    const double bare = bench::medianOf(results.bare);
    std::printf("%-14d %8.2f %8.2f %8.2f %12.1f %10.1f\n", prefill,
                bench::medianOf(results.exits) / bare,
                bench::percentileOf(results.exits, 0.99) / bare,
                bench::worstOf(results.exits, bench::Worse::Higher) / bare, bare,
                bench::worstOf(results.bare, bench::Worse::Higher));
}

// The attached-exits run of one size: round trips after the fill at the
// median and the worst; click to both exits working in bare round trips; the
// worst time between the fill and both exits at the workstation's side; the
// medians of the window's part (click to the entry on the wire) and the
// workstation's (the entry on the wire to both exits working); how many
// samples had the three reports in one read and in order on the wire, and
// fill, target and stop on consecutive blotter lines.
void printAttached(int prefill, const exitlatency::AttachedResults& results) {
    if (!results.failure.isEmpty()) {
        std::printf("%-14d not measured: %s\n", prefill, qPrintable(results.failure));
        return;
    }
    const double bare = bench::medianOf(results.bare);
    const int count = static_cast<int>(results.roundTrips.size());
    std::printf("%-14d %5.0f %5.0f %7.2f %7.2f %7.2f %9.1f %8.1f %8.1f %4d/%-4d %4d/%-4d %4d/%-4d "
                "%8.1f %8.1f\n",
                prefill, bench::medianOf(results.roundTrips),
                bench::worstOf(results.roundTrips, bench::Worse::Higher),
                bench::medianOf(results.clickToExits) / bare,
                bench::percentileOf(results.clickToExits, 0.99) / bare,
                bench::worstOf(results.clickToExits, bench::Worse::Higher) / bare,
                bench::worstOf(results.fillToExits, bench::Worse::Higher),
                bench::medianOf(results.window), bench::medianOf(results.workstation),
                results.sameRead, count, results.reportsInOrder, count, results.blotterInOrder,
                count, bare, bench::worstOf(results.bare, bench::Worse::Higher));
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    QApplication app(argc, argv);
    const bench::PrivateRuntime runtime;
    std::printf("fill written -> both exits received, in bare round trips (the bare trip's "
                "median), %d fills each, platform %s%s\n",
                kSamples, qPrintable(QGuiApplication::platformName()),
                QGuiApplication::platformName() == QLatin1String("xcb")
                    ? ""
                    : " (no X display: the paint is not what a screen costs)");
    std::printf("%-14s %8s %8s %8s %12s %10s\n", "orders logged", "median", "p99", "worst",
                "bare med us", "bare worst");
    for (const int prefill : kPrefills)
        print(prefill, run(app, prefill));
    std::printf("target: median <= 2 at every size\n\n");

    std::printf("attached exits: the entry carries them to the real paper-workstation (a still "
                "market, its account on disk), read at the workstation's side of the wire; %d "
                "fills each\n",
                kSamples);
    std::printf("trips: round trips through the program between the entry's Filled and both "
                "exits' Submitted; click -> both exits working in bare round trips\n");
    std::printf("%-14s %5s %5s %7s %7s %7s %9s %8s %8s %9s %9s %9s %8s %8s\n", "", "trips", "trips",
                "", "", "", "fill->", "window", "ws", "one", "wire", "blotter", "bare", "bare");
    std::printf("%-14s %5s %5s %7s %7s %7s %9s %8s %8s %9s %9s %9s %8s %8s\n", "orders logged",
                "med", "worst", "median", "p99", "worst", "exits us", "med us", "med us", "read",
                "in order", "in order", "med us", "worst");
    int exitsSentByProgram = 0;
    for (const int prefill : kPrefills) {
        const exitlatency::AttachedResults results = exitlatency::runAttached(
            app, prefill, QStringLiteral(PAPER_WORKSTATION_PATH), kWarmup, kSamples, kSettleTrips);
        printAttached(prefill, results);
        exitsSentByProgram += results.exitsSentByProgram;
    }
    std::printf("exits the window sent itself: %d (none expected)\n", exitsSentByProgram);
    std::printf("target: 0 round trips after the fill at every size\n");
    return 0;
}

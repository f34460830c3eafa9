// Fan-out of the paper workstation (with its account): 3 clients with 39
// subscriptions each (a full quote board apiece) over loopback. Times ticks delivered per second
// and the median latency from a market step to the event line read by a client, beside a bare
// loopback server that writes the very same lines in the same run, and prints the ratio. Then, with
// the server on a thread of its own and each client reading on its own, the tick rate each client
// gets at 1, 8 and 64 clients with 39 subscriptions each, at --tick-ms 5 and 1, as a ratio to the
// one-client rate; and the fairness figure: a well-behaved client's tick rate and largest gap while
// 63 other connections push every limit to its edge, beside its rate alone. Last it soaks the
// server with subscribe/unsubscribe churn and reconnections and prints its memory at the end
// against after the warm-up, as a ratio. Connects to 127.0.0.1 only.
//
//   bench_fanout [--seconds N] [--sweep-seconds N] [--fairness-seconds N]
//                [--soak-seconds N]
//   (each of 5 timed trials N s, default 2; each sweep window 3 s, 3 trials; each
//   fairness window 10 s, 3 trials; soak default 20 s, 600 is the full soak). Every figure
//   is the median and the worst of its trials.

#include "bench/median.h"
#include "bench/private_runtime.h"
#include "paper/market/paper_server.h"
#include "paper/testing/in_process/threaded_workstation.h"
#include "paper/testing/process/tick_probe.h"
#include "workstation/protocol/protocol_codec.h"
#include "workstation/protocol/workstation_token.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kClients = 3;
// Must not exceed the length of boardSymbols(), 2 futures and 37 stocks: runPaper indexes that
// list with row - 1 for rows 1 to 39.
constexpr int kSubscriptions = 39;
constexpr int kTrials = 5;
constexpr int kSweepTrials = 3;

namespace proto = workstation::protocol;

// Two futures and 37 stocks, as on a quote board.
QStringList boardSymbols() {
    QStringList symbols{"ES", "NQ"};
    const char* stocks[] = {"AAPL", "MSFT", "IBM",  "INTC", "CSCO", "ORCL", "DELL", "AMZN",
                            "EBAY", "YHOO", "QCOM", "AMAT", "KLAC", "NVDA", "TXN",  "MU",
                            "GE",   "F",    "GM",   "T",    "VZ",   "XOM",  "CVX",  "JPM",
                            "C",    "BAC",  "WFC",  "KO",   "PEP",  "MCD",  "WMT",  "HD",
                            "DIS",  "BA",   "CAT",  "MMM",  "PG"};
    for (const char* s : stocks)
        symbols << QString::fromLatin1(s);
    return symbols;
}

proto::SubscribeQuotes subscription(qint32 tickerId, const QString& symbol) {
    // Only the two futures carry an expiry; a stock leaves it empty.
    const bool future = symbol == QLatin1String("ES") || symbol == QLatin1String("NQ");
    proto::SubscribeQuotes call;
    call.tickerId = tickerId;
    call.symbol = symbol;
    call.secType = future ? QStringLiteral("FUT") : QStringLiteral("STK");
    call.expiry = future ? QStringLiteral("200209") : QString();
    call.exchange = future ? QStringLiteral("GLOBEX") : QStringLiteral("INSTINET");
    return call;
}

// The second field of statm is the resident set in pages, so it is multiplied by the page size. An
// unreadable file gives 0, which main's memory ratio treats as no figure.
qint64 residentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// What every client in the run shares: the clock and the round being timed.
struct Timing {
    QElapsedTimer clock;
    // Nanoseconds on the clock above, set just before a round is sent; each line's latency is
    // counted from here.
    qint64 roundStart = 0;
    // Lines are counted whether or not this is set; only the latencies wait for it, which keeps
    // the opening snapshot out of the median.
    bool measuring = false;
    std::vector<qint64> latencies;
    // The running total that waitForLines watches. A line that does not decode counts here as well
    // as in badLines, so a bad line fails the run at its end rather than stalling it.
    qint64 lines = 0;
    qint64 badLines = 0;
};

// A client that reads event lines and decodes each one, as the link does.
class Reader : public QObject {
public:
    // Only a reference is kept, so the Timing has to outlive its readers; the runs declare it
    // before them.
    explicit Reader(Timing& timing)
        : m_timing(timing) {
        connect(&socket, &QTcpSocket::readyRead, this, &Reader::take);
    }

    bool connectTo(quint16 port) {
        socket.connectToHost(QHostAddress::LocalHost, port);
        QElapsedTimer waited;
        waited.start();
        // Runs the event loop instead of blocking, because the listener that runBare sets up lives
        // on this same thread and must go on being served.
        while (socket.state() != QAbstractSocket::ConnectedState && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        return socket.state() == QAbstractSocket::ConnectedState;
    }
    void send(const proto::Call& call) { socket.write(proto::encode(call)); }
    // A protocol 1 opening with the workstation's token, read as a link reads it.
    void open() {
        proto::OpenConnection call{QString(), 7496, proto::kProtocolVersion};
        // The token is looked up by the port the socket is connected to, so open() may only follow
        // a successful connectTo().
        call.token = workstation::token::find(socket.peerPort()).token;
        send(call);
    }

    QTcpSocket socket;
    bool opened = false; // the soak churns only open connections
    // While set, the raw bytes are kept as well as parsed, so that runBare can replay them.
    bool capturing = false;
    QByteArray captured;

private:
    void take() {
        // Read once, before any decoding, so that all lines of one chunk get the same arrival
        // time. With a round started at 1,000,000 ns and a chunk read at 1,080,000 ns, each of its
        // lines counts 80 us.
        const qint64 now = m_timing.clock.nsecsElapsed();
        const QByteArray chunk = socket.readAll();
        if (capturing)
            captured += chunk;
        m_pending += chunk;
        qsizetype from = 0;
        qsizetype end;
        while ((end = m_pending.indexOf('\n', from)) >= 0) {
            // Decoded in place, without copying the line. The bare run uses this same reader, so
            // the cost of decoding falls on both sides of the ratio.
            if (!proto::decodeEvent(QByteArrayView(m_pending).sliced(from, end - from)).ok())
                ++m_timing.badLines;
            ++m_timing.lines;
            if (m_timing.measuring)
                m_timing.latencies.push_back(now - m_timing.roundStart);
            from = end + 1;
        }
        // Removes the whole lines in one go after the loop; a line cut off by the end of the chunk
        // stays and is completed by the next one.
        m_pending.remove(0, from);
    }

    Timing& m_timing;
    QByteArray m_pending;
};

// The target is a total for timing.lines, not a number of further lines, so callers add what they
// expect to the current count. The ten seconds are for the whole wait, and running out of them
// returns false.
bool waitForLines(Timing& timing, qint64 target) {
    QElapsedTimer waited;
    waited.start();
    while (timing.lines < target) {
        if (waited.elapsed() > 10000)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

struct Figures {
    qint64 lines = 0;
    double seconds = 0;
    double medianMicros = 0;
    // Gives 0 for a run that took no time instead of dividing by zero.
    double perSecond() const { return seconds > 0 ? static_cast<double>(lines) / seconds : 0; }
};

using Rounds = std::vector<std::vector<QByteArray>>; // [round][client]

// The paper server stepping as fast as its clients take the ticks; the bytes
// each client read in each round are kept for the bare run.
bool runPaper(double seconds, Figures& figures, Rounds& rounds) {
    // Port 0 lets the system pick a free port, read back through server.port(). The market is
    // moved by the calls to step() below, not at a set pace.
    paper::PaperServer::Options options;
    options.port = 0;
    options.tickMs = 0;
    options.checkContracts = false; // the board trades 200209
    // With its account, as the executable runs: ticks are not journaled.
    QTemporaryDir folder;
    // Declared after the folder and before the server: the server, whose options point at the
    // account, is destroyed first, then the account, then the folder holding its file.
    paper::Account account;
    if (!folder.isValid() || !account.open(folder.filePath(QStringLiteral("account.sqlite"))))
        return false;
    options.account = &account;
    options.token = workstation::token::draw();
    paper::PaperServer server(options);
    if (!server.listen())
        return false;
    Timing timing;
    timing.clock.start();
    std::vector<std::unique_ptr<Reader>> readers;
    const QStringList symbols = boardSymbols();
    for (int c = 0; c < kClients; ++c) {
        readers.push_back(std::make_unique<Reader>(timing));
        if (!readers.back()->connectTo(server.port()))
            return false;
        readers.back()->open();
        // Ticker ids start at 1, the symbol list at 0.
        for (int row = 1; row <= kSubscriptions; ++row)
            readers.back()->send(subscription(row, symbols[row - 1]));
    }
    // Lets the opening finish before anything is timed: 2 lines for the session and 6 for each
    // subscription, so 2 + 39 * 6 = 236 per client and 708 for the three. If fewer arrive, the run
    // fails.
    if (!waitForLines(timing, kClients * (2 + kSubscriptions * 6)))
        return false;

    // Switched on only now, so the replay holds the ticks of the timed rounds and none of the
    // opening.
    for (auto& reader : readers)
        reader->capturing = true;
    timing.measuring = true;
    // The lines of the opening are already in the total and are subtracted at the end.
    const qint64 firstLine = timing.lines;
    const qint64 begin = timing.clock.nsecsElapsed();
    const qint64 budget = static_cast<qint64>(seconds * 1e9);
    // The budget is looked at between rounds only, so the last round may run past it; the rate is
    // therefore worked out from the time really taken, not from the budget.
    while (timing.clock.nsecsElapsed() - begin < budget) {
        timing.roundStart = timing.clock.nsecsElapsed();
        // step() returns how many lines went out to all clients together. Waiting for all of them
        // before the next step keeps one round in flight at a time, so a line's latency never
        // includes an earlier round's queue.
        const int sent = server.step();
        if (!waitForLines(timing, timing.lines + sent))
            return false;
        std::vector<QByteArray> round;
        for (auto& reader : readers) {
            // At this point the round has been read completely, so each client's bytes belong to
            // this round alone.
            round.push_back(reader->captured);
            reader->captured.clear();
        }
        rounds.push_back(std::move(round));
    }
    figures.seconds = static_cast<double>(timing.clock.nsecsElapsed() - begin) / 1e9;
    figures.lines = timing.lines - firstLine;
    // The latencies are in nanoseconds, the figure in microseconds.
    figures.medianMicros = bench::medianOf(timing.latencies) / 1000.0;
    // A single line that did not decode makes the whole trial fail.
    return timing.badLines == 0;
}

// The same bytes, round by round, from a server that only writes them.
bool runBare(const Rounds& rounds, Figures& figures) {
    QTcpServer echo;
    if (!echo.listen(QHostAddress::LocalHost, 0))
        return false;
    Timing timing;
    timing.clock.start();
    std::vector<std::unique_ptr<Reader>> readers;
    std::vector<QTcpSocket*> writers;
    QObject::connect(&echo, &QTcpServer::newConnection, [&] {
        // Takes whatever connections are pending, and keeps the server's ends in the order they
        // were accepted.
        while (QTcpSocket* socket = echo.nextPendingConnection())
            writers.push_back(socket);
    });
    for (int c = 0; c < kClients; ++c) {
        readers.push_back(std::make_unique<Reader>(timing));
        if (!readers.back()->connectTo(echo.serverPort()))
            return false;
    }
    // A client can see itself connected before the server has handed out its end of the
    // connection. Without this wait, writers[c] below could lie past the end of the vector.
    while (writers.size() < static_cast<size_t>(kClients))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);

    timing.measuring = true;
    const qint64 begin = timing.clock.nsecsElapsed();
    // There is no time budget here: the run replays as many rounds as the paper run made, and its
    // rate comes from how long that takes.
    for (const auto& round : rounds) {
        timing.roundStart = timing.clock.nsecsElapsed();
        qint64 lines = 0;
        for (size_t c = 0; c < round.size(); ++c) {
            // The same index is used in every round, so a client's stream stays whole on one
            // connection, including a line that a chunk boundary had split.
            writers[c]->write(round[c]);
            // The newlines in the recorded bytes stand in for the count that step() gives in the
            // paper run.
            lines += round[c].count('\n');
        }
        if (!waitForLines(timing, timing.lines + lines))
            return false;
    }
    figures.seconds = static_cast<double>(timing.clock.nsecsElapsed() - begin) / 1e9;
    // Nothing was sent before the first round, so there is no opening to subtract.
    figures.lines = timing.lines;
    figures.medianMicros = bench::medianOf(timing.latencies) / 1000.0;
    return timing.badLines == 0;
}

// ---- Across clients and fairness: the server on a thread of its own ----

using paper::testing::ThreadedWorkstation;
using paper::testing::TickProbe;

QString probeSession(const char* kind, int i) {
    // For example "sweep-3-0123456789abcdef": kind and index together keep the sessions within one
    // run apart.
    return QStringLiteral("%1-%2-0123456789abcdef").arg(QLatin1String(kind)).arg(i);
}

// Runs the event loop for a while: the measuring window of a benchmark.
void runFor(int ms) {
    // An event loop rather than a sleep, since timers and sockets of this thread must go on
    // working meanwhile; runFairness's flood timer fires in here.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitUntil(const std::function<bool()>& condition, int ms) {
    QElapsedTimer waited;
    waited.start();
    // The condition is tested before the deadline, so one that already holds needs no wait, and
    // one that came true in the last turn still counts.
    while (!condition()) {
        if (waited.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

struct SweepFigures {
    // The rate of the slowest client, which shows a client being starved where the mean would hide
    // it.
    double minPerSecond = 0;
    double meanPerSecond = 0;
    // The longest over all clients, not an average of theirs.
    qint64 largestGapMs = 0;
};

// n clients with 39 subscriptions each, all to the same board.
bool runSweep(int tickMs, int clients, int seconds, SweepFigures& figures) {
    paper::PaperServer::Options options;
    options.tickMs = tickMs;
    options.checkContracts = false;
    // Declared before the probes, so these are destroyed while the workstation is still there.
    ThreadedWorkstation workstation(options);
    if (!workstation.listening())
        return false;
    std::vector<std::unique_ptr<TickProbe>> probes;
    for (int i = 0; i < clients; ++i) {
        probes.push_back(std::make_unique<TickProbe>());
        if (!probes.back()->start(workstation.port(), probeSession("sweep", i), kSubscriptions,
                                  workstation.token()))
            return false;
    }
    // Each probe must have more than 39 * 6 = 234 ticks, the size of its opening snapshot. All
    // clients share the one deadline of ten seconds, also at 64 clients.
    if (!waitUntil(
            [&] {
                return std::all_of(probes.begin(), probes.end(),
                                   [](const auto& p) { return p->ticks() > kSubscriptions * 6; });
            },
            10000))
        return false;
    runFor(300); // every client past its snapshot and into the stream
    // The windows are opened and closed one by one in the same order, so they stay about equally
    // long.
    for (auto& probe : probes)
        probe->beginWindow();
    runFor(seconds * 1000);
    figures = SweepFigures{};
    // Larger than any real rate, so the first probe's figure replaces it.
    figures.minPerSecond = 1e18;
    for (auto& probe : probes) {
        const TickProbe::Window window = probe->endWindow();
        figures.minPerSecond = std::min(figures.minPerSecond, window.perSecond());
        // Adds each client's share of the mean: with two clients at 900 and 1100 ticks/s, 450 +
        // 550 = 1000.
        figures.meanPerSecond += window.perSecond() / clients;
        figures.largestGapMs = std::max(figures.largestGapMs, window.largestGapMs);
        // A client that lost its connection would look like a slow one, so the run fails instead
        // of reporting its rate.
        if (probe->closed())
            return false;
    }
    return true;
}

// One misbehaving connection of the fairness run: it reads and drops what it
// gets, and counts refusals.
class Pusher : public QObject {
public:
    Pusher() {
        connect(&socket, &QTcpSocket::readyRead, this, [this] {
            // Taking the bytes out keeps the answers to the flood from piling up in this process,
            // as a QTcpSocket buffers without limit by default. They are searched as they are,
            // without the cost of decoding.
            const QByteArray bytes = socket.readAll();
            refusals += bytes.count("\"code\":400");
        });
    }
    QTcpSocket socket;
    qint64 refusals = 0;
};

struct FairnessFigures {
    // Both windows come from the same probe on the same connection, one after the other, so their
    // ratio shows what the pushers changed.
    TickProbe::Window alone;
    TickProbe::Window pushed;
    qint64 refusals = 0;
    paper::MarketCounts counts;
    int connections = 0;
};

// 63 connections each with a session of its own push every limit: all the
// connection slots, 1,000 subscriptions of symbols of their own (past the
// instrument limit), far-off limit orders past their session's and the
// market's working-order limits, then a flood of calls for the rest of the
// window, while the well-behaved client watches its 39-line board.
bool runFairness(int seconds, FairnessFigures& figures) {
    // The step interval is left at the server's default, unlike in the sweep.
    paper::PaperServer::Options options; // as the executable runs
    options.checkContracts = false;      // but the board trades 200209
    ThreadedWorkstation workstation(options);
    if (!workstation.listening())
        return false;
    TickProbe probe;
    if (!probe.start(workstation.port(), probeSession("probe", 0), kSubscriptions,
                     workstation.token()))
        return false;
    // Past the snapshot of 234 ticks, so that its burst does not raise the rate measured alone.
    if (!waitUntil([&] { return probe.ticks() > kSubscriptions * 6; }, 10000))
        return false;
    runFor(500);
    probe.beginWindow();
    runFor(seconds * 1000);
    figures.alone = probe.endWindow();

    // The loops below take their sizes from the limits in force, so they still reach them when a
    // default changes.
    const paper::MarketLimits& limits = options.limits;
    std::vector<std::unique_ptr<Pusher>> pushers;
    // Opened before the first pusher connects: their connecting, subscribing and ordering count as
    // part of the pressure, and this window is longer than the one alone by the time that takes.
    probe.beginWindow();
    // With the probe this makes 64 connections.
    for (int i = 0; i < 63; ++i) {
        pushers.push_back(std::make_unique<Pusher>());
        Pusher& pusher = *pushers.back();
        pusher.socket.connectToHost(QHostAddress::LocalHost, workstation.port());
        // Everything a pusher has to say is gathered into one block, opening first, then
        // subscriptions, then orders, so that the limits are hit in one burst.
        QByteArray lines = QStringLiteral("{\"call\":\"openConnection\",\"host\":\"\",\"port\":"
                                          "7496,\"protocol\":2,\"session\":\"%1\",\"client\":"
                                          "\"pusher\",\"token\":\"%2\"}\n")
                               .arg(probeSession("push", i), workstation.token())
                               .toUtf8();
        for (int k = 1; k <= limits.subscriptionsPerClient; ++k)
            lines += paper::testing::subscribeLine(k, QStringLiteral("P%1Q%2").arg(i).arg(k));
        const qint64 sentAt = QDateTime::currentMSecsSinceEpoch();
        // The last ten orders go past the session's own limit. The prices stay between 100 and
        // 1099: id 1 asks 101, id 999 asks 1099, id 1000 starts again at 100.
        for (int id = 1; id <= limits.workingPerSession + 10; ++id)
            lines += QStringLiteral(
                         "{\"call\":\"submitOrder\",\"orderId\":%1,\"action\":\"BUY\","
                         "\"quantity\":1,\"symbol\":\"ES\",\"secType\":\"FUT\",\"expiry\":"
                         "\"200209\",\"strike\":0,\"right\":\"\",\"exchange\":\"GLOBEX\","
                         "\"currency\":\"\",\"orderType\":\"LMT\",\"price\":%2,\"auxPrice\":0,"
                         "\"sentAt\":%3}\n")
                         .arg(id)
                         .arg(100 + id % 1000)
                         .arg(sentAt)
                         .toUtf8();
        // The socket may still be connecting; it keeps the bytes until it is connected, and the
        // wait below sees them out.
        pusher.socket.write(lines);
        // Said before the next connects: the server keeps 8 places for
        // connections yet to open, and closes the oldest silent one for room.
        if (pusher.socket.waitForConnected(5000))
            while (pusher.socket.bytesToWrite() > 0 && pusher.socket.waitForBytesWritten(5000)) {
            }
    }
    // At least 64 KiB of alternating lines, one a well-formed call and one that is no call at all,
    // so that both ways through the server's parsing are loaded. It is built once and sent again
    // and again.
    QByteArray block;
    while (block.size() < 64 * 1024)
        block += "{\"call\":\"unsubscribeQuotes\",\"tickerId\":77777}\nnot a call\n";
    QTimer flood;
    QObject::connect(&flood, &QTimer::timeout, [&] {
        // A pusher gets another block only while less than 64 KiB waits to go out, so its queue
        // stays at roughly 128 KiB at most however slowly the server reads. Connections that are
        // closed are passed over.
        for (auto& pusher : pushers) {
            if (pusher->socket.state() == QAbstractSocket::ConnectedState &&
                pusher->socket.bytesToWrite() < 64 * 1024)
                pusher->socket.write(block);
        }
    });
    flood.start(2);
    runFor(seconds * 1000);
    // Closed before the flood stops, so that no quiet stretch at the end improves the figure.
    figures.pushed = probe.endWindow();
    flood.stop();
    for (const auto& pusher : pushers)
        figures.refusals += pusher->refusals;
    // Read while the pushers' sockets still exist, since they are destroyed only on return.
    figures.counts = workstation.counts();
    figures.connections = workstation.connectionCount();
    // Pushers may lose their connections without failing the run; the well-behaved client may not.
    return !probe.closed();
}

struct SoakFigures {
    // The baseline of the memory ratio, taken once buffers and caches have had time to grow.
    qint64 warmRss = 0;
    qint64 endRss = 0;
    // The highest of one reading per second and the final one, so a shorter spike between readings
    // can be missed.
    qint64 peakRss = 0;
    paper::MarketCounts warmCounts;
    paper::MarketCounts endCounts;
    qint64 churns = 0;
    qint64 reconnects = 0;
    qint64 lines = 0;
};

// Clients keep replacing their subscriptions with other symbols from a wider
// pool, and one client in turn reconnects every second, while the market
// steps every 5 ms.
bool runSoak(int seconds, SoakFigures& figures) {
    paper::PaperServer::Options options;
    options.port = 0;
    // Here the server steps on its own interval, on this same thread, while the timers below
    // disturb it.
    options.tickMs = 5;
    options.checkContracts = false;
    options.token = workstation::token::draw();
    paper::PaperServer server(options);
    if (!server.listen())
        return false;
    Timing timing;
    timing.clock.start();
    // A fixed seed, so that each run draws from the same sequence.
    std::mt19937 random(20020715);
    QStringList pool = boardSymbols();
    // Makes 39 + 200 = 239 symbols for 3 * 39 = 117 subscriptions, so replacements keep reaching
    // symbols nobody holds and instruments come into and fall out of use.
    for (int i = 0; i < 200; ++i)
        pool << QStringLiteral("S%1").arg(i);

    std::vector<std::unique_ptr<Reader>> readers(kClients);
    const auto connectClient = [&](int c) -> bool {
        // On a reconnection this destroys the client's former reader; the new one starts with
        // opened false and an empty buffer, so half a line from the old connection cannot spoil
        // the first new one.
        readers[static_cast<size_t>(c)] = std::make_unique<Reader>(timing);
        Reader& reader = *readers[static_cast<size_t>(c)];
        if (!reader.connectTo(server.port()))
            return false;
        reader.open();
        for (int row = 1; row <= kSubscriptions; ++row)
            reader.send(subscription(row, pool[static_cast<qsizetype>(random() % pool.size())]));
        // Set last: connectTo() runs the event loop, so the churn timer can fire in the middle of
        // a reconnection and must skip this reader until then.
        reader.opened = true;
        return true;
    };
    for (int c = 0; c < kClients; ++c) {
        if (!connectClient(c))
            return false;
    }

    QEventLoop loop;
    bool ok = true;
    QTimer churn;
    QObject::connect(&churn, &QTimer::timeout, [&] {
        for (auto& reader : readers) {
            if (!reader || !reader->opened)
                continue;
            // A row from 1 to 39, the ids that connectClient subscribed.
            const auto row = static_cast<qint32>(1 + random() % kSubscriptions);
            // The ticker id is given up before it is used for another symbol, so the number of
            // subscriptions stays level and growth in memory cannot come from there.
            reader->send(proto::UnsubscribeQuotes{row});
            reader->send(subscription(row, pool[static_cast<qsizetype>(random() % pool.size())]));
            ++figures.churns;
        }
    });
    int next = 0;
    QTimer reconnect;
    QObject::connect(&reconnect, &QTimer::timeout, [&] {
        // abort() drops the connection at once, along with anything still queued, so the server
        // also meets clients that vanish in mid-stream.
        readers[static_cast<size_t>(next)]->socket.abort();
        // After one failure ok stays false and no further connection is tried; the soak runs to
        // its end and then reports the failure.
        ok = ok && connectClient(next);
        // With three clients and one reconnection a second, each client's turn comes about every
        // three seconds.
        next = (next + 1) % kClients;
        ++figures.reconnects;
    });
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout,
                     [&] { figures.peakRss = std::max(figures.peakRss, residentBytes()); });
    // A tenth of the run but at least 2 s: 20 s gives 2000 ms, 600 s gives 60,000 ms. main accepts
    // no soak under 3 s, so the baseline is due before the end.
    const int warmUpMs = std::max(2000, seconds * 100);
    QTimer::singleShot(warmUpMs, [&] {
        figures.warmRss = residentBytes();
        figures.warmCounts = server.market().counts();
    });
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    // Each firing replaces one subscription per open client, so at most 3 * 200 = 600 replacements
    // a second.
    churn.start(5);
    reconnect.start(1000);
    sample.start(1000);
    loop.exec();
    churn.stop();
    reconnect.stop();
    // Let what is in flight arrive before the last look.
    QElapsedTimer settle;
    // Both disturbing timers are stopped by now, but the market goes on stepping, so the last
    // reading shows the server at work rather than idle.
    settle.start();
    while (settle.elapsed() < 200)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    figures.endRss = residentBytes();
    // The final reading may lie above all the samples, which would put the peak below the end.
    figures.peakRss = std::max(figures.peakRss, figures.endRss);
    figures.endCounts = server.market().counts();
    figures.lines = timing.lines;
    return ok && timing.badLines == 0;
}

// Used for the warm-up and for the end, in the same layout, so that a count that grew stands out.
void printCounts(const char* label, const paper::MarketCounts& c) {
    std::printf("  %-10s clients %d, subscriptions %d, instruments %d (idle %d), working orders "
                "%d\n",
                label, c.clients, c.subscriptions, c.instruments, c.idleInstruments,
                c.workingOrders);
}

int usage() {
    std::fprintf(stderr,
                 "usage: bench_fanout [--seconds N] [--sweep-seconds N] [--fairness-seconds N] "
                 "[--soak-seconds N]\n"
                 "  --seconds N           each of the 5 timed fan-out trials (default 2)\n"
                 "  --sweep-seconds N     each window of the across-clients run (default 3)\n"
                 "  --fairness-seconds N  each window of the fairness run (default 10)\n"
                 "  --soak-seconds N      churn soak (default 20; 600 for the full soak)\n");
    // Handed on as the exit status, to tell a wrong command line (2) from a run that failed (1).
    return 2;
}

} // namespace

// Runs the four parts one after another: fan-out against the bare replay, the sweep across
// clients, fairness, then the soak. A part that cannot be carried out ends the program with 1. A
// missed target does not: targets are only printed beside the figures, and the exit status stays
// 0.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bench::PrivateRuntime runtime;
    int seconds = 2;
    int sweepSeconds = 3;
    int fairnessSeconds = 10;
    int soakSeconds = 20;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        // Starts false for each argument, so an unknown option, an option without its value and a
        // value that is no number all end in usage().
        bool ok = false;
        if (args[i] == QLatin1String("--seconds") && i + 1 < args.size())
            seconds = args[++i].toInt(&ok);
        else if (args[i] == QLatin1String("--sweep-seconds") && i + 1 < args.size())
            sweepSeconds = args[++i].toInt(&ok);
        else if (args[i] == QLatin1String("--fairness-seconds") && i + 1 < args.size())
            fairnessSeconds = args[++i].toInt(&ok);
        else if (args[i] == QLatin1String("--soak-seconds") && i + 1 < args.size())
            soakSeconds = args[++i].toInt(&ok);
        if (!ok || seconds < 1 || sweepSeconds < 1 || fairnessSeconds < 1 || soakSeconds < 3)
            return usage();
    }

    // Alternating trials, each paper run followed by the bare replay of its
    // very lines, so a busy machine slows both alike; the median and the
    // worst trial count.
    std::vector<double> paperRates, bareRates, rateRatios, paperMicros, bareMicros;
    std::vector<size_t> steps;
    for (int trial = 0; trial < kTrials; ++trial) {
        Figures paperTrial;
        Figures bareTrial;
        // Made anew for each trial: the bare run must replay this trial's lines, and the recorded
        // bytes are freed before the next one.
        Rounds rounds;
        if (!runPaper(seconds, paperTrial, rounds)) {
            std::fprintf(stderr, "bench_fanout: the paper run failed\n");
            return 1;
        }
        if (!runBare(rounds, bareTrial)) {
            std::fprintf(stderr, "bench_fanout: the bare run failed\n");
            return 1;
        }
        std::printf("  trial %d: paper %.0f ticks/s, bare %.0f ticks/s, ratio %.2f\n", trial + 1,
                    paperTrial.perSecond(), bareTrial.perSecond(),
                    paperTrial.perSecond() / std::max(1.0, bareTrial.perSecond()));
        // Shows each trial as it ends, even when the output goes to a pipe or a file.
        std::fflush(stdout);
        paperRates.push_back(paperTrial.perSecond());
        bareRates.push_back(bareTrial.perSecond());
        rateRatios.push_back(paperTrial.perSecond() / std::max(1.0, bareTrial.perSecond()));
        paperMicros.push_back(paperTrial.medianMicros);
        bareMicros.push_back(bareTrial.medianMicros);
        steps.push_back(rounds.size());
    }
    using bench::Worse;
    // For a rate the worst trial is the lowest, for a latency the highest.
    const bench::Spread paperRate = bench::spreadOf(paperRates, Worse::Lower);
    const bench::Spread bareRate = bench::spreadOf(bareRates, Worse::Lower);
    // Taken over the trials' own ratios, not from the two medians above. Paper rates of 50, 60 and
    // 90 against bare rates of 100, 80 and 100 give 0.50, 0.75 and 0.90, so a median of 0.75,
    // whereas the medians 60 and 100 would give 0.60.
    const bench::Spread rateRatio = bench::spreadOf(rateRatios, Worse::Lower);
    const bench::Spread paperLatency = bench::spreadOf(paperMicros, Worse::Higher);
    const bench::Spread bareLatency = bench::spreadOf(bareMicros, Worse::Higher);
    std::vector<double> latencyRatios;
    // A bare median of 0 gives a ratio of 0 rather than a division by zero.
    for (size_t i = 0; i < paperMicros.size(); ++i)
        latencyRatios.push_back(bareMicros[i] > 0 ? paperMicros[i] / bareMicros[i] : 0);
    const bench::Spread latencyRatio = bench::spreadOf(latencyRatios, Worse::Higher);
    std::printf("fan-out: %d clients x %d subscriptions, loopback, median and worst of %d trials "
                "of %d s (%.0f market steps in the median paper run)\n",
                kClients, kSubscriptions, kTrials, seconds, bench::medianOf(steps));
    std::printf("  %-22s %14s %14s %18s %18s\n", "", "median ticks/s", "worst ticks/s",
                "median latency us", "worst latency us");
    std::printf("  %-22s %14.0f %14.0f %18.1f %18.1f\n", "paper workstation", paperRate.median,
                paperRate.worst, paperLatency.median, paperLatency.worst);
    std::printf("  %-22s %14.0f %14.0f %18.1f %18.1f\n", "bare echo, same lines", bareRate.median,
                bareRate.worst, bareLatency.median, bareLatency.worst);
    std::printf("  throughput ratio paper/bare (each trial's): median %.2f, worst %.2f (target "
                ">= 0.50)\n",
                rateRatio.median, rateRatio.worst);
    std::printf("  latency ratio paper/bare (each trial's):    median %.2f, worst %.2f\n",
                latencyRatio.median, latencyRatio.worst);
    std::fflush(stdout);

    std::printf("across clients: %d subscriptions each, the server on a thread of its own, "
                "each client reading on its own; %d s windows, median and worst of %d trials, "
                "ratios against the same trial's one client\n",
                kSubscriptions, sweepSeconds, kSweepTrials);
    std::printf("  %-8s %-8s %20s %20s %16s %16s %14s\n", "tick-ms", "clients",
                "min ticks/s med/wst", "mean ticks/s med/wst", "min ratio m/w", "mean ratio m/w",
                "gap ms m/w");
    for (const int tickMs : {5, 1}) {
        // The single client must stay first: its rate is the base for the other counts of the same
        // trial.
        constexpr int kCounts[] = {1, 8, 64};
        std::vector<double> minRate[3], meanRate[3], minRatio[3], meanRatio[3], gap[3];
        for (int trial = 0; trial < kSweepTrials; ++trial) {
            // Measured again in each trial, so that a machine that slows down between trials does
            // not distort the ratios.
            double oneClient = 0;
            for (int c = 0; c < 3; ++c) {
                SweepFigures sweep;
                if (!runSweep(tickMs, kCounts[c], sweepSeconds, sweep)) {
                    std::fprintf(stderr, "bench_fanout: the run across clients failed\n");
                    return 1;
                }
                if (c == 0)
                    oneClient = sweep.meanPerSecond;
                minRate[c].push_back(sweep.minPerSecond);
                meanRate[c].push_back(sweep.meanPerSecond);
                // The slowest client against the single one: 820 ticks/s beside 1000 gives 0.82.
                // For one client the slowest and the mean are the same, so both ratios come to
                // 1.00.
                minRatio[c].push_back(sweep.minPerSecond / std::max(1.0, oneClient));
                meanRatio[c].push_back(sweep.meanPerSecond / std::max(1.0, oneClient));
                // Kept in absolute milliseconds, without a ratio.
                gap[c].push_back(static_cast<double>(sweep.largestGapMs));
            }
        }
        for (int c = 0; c < 3; ++c) {
            const bench::Spread low = bench::spreadOf(minRate[c], Worse::Lower);
            const bench::Spread mean = bench::spreadOf(meanRate[c], Worse::Lower);
            const bench::Spread lowRatio = bench::spreadOf(minRatio[c], Worse::Lower);
            const bench::Spread meanR = bench::spreadOf(meanRatio[c], Worse::Lower);
            const bench::Spread gaps = bench::spreadOf(gap[c], Worse::Higher);
            std::printf(
                "  %-8d %-8d %10.0f %9.0f %10.0f %9.0f %8.2f %7.2f %8.2f %7.2f %7.0f %6.0f\n",
                tickMs, kCounts[c], low.median, low.worst, mean.median, mean.worst, lowRatio.median,
                lowRatio.worst, meanR.median, meanR.worst, gaps.median, gaps.worst);
        }
        std::fflush(stdout);
    }
    std::printf("  (target: at tick-ms 5, every one of 64 clients >= 0.80 of the one-client "
                "rate)\n");

    constexpr int kFairnessTrials = 3;
    FairnessFigures fairness;
    std::vector<double> aloneRates, pushedRates, fairRatios, pushedGaps;
    for (int trial = 0; trial < kFairnessTrials; ++trial) {
        if (!runFairness(fairnessSeconds, fairness)) {
            std::fprintf(stderr, "bench_fanout: the fairness run failed\n");
            return 1;
        }
        aloneRates.push_back(fairness.alone.perSecond());
        pushedRates.push_back(fairness.pushed.perSecond());
        // Each trial's pushed window is divided by the quiet window that came just before it.
        fairRatios.push_back(fairness.pushed.perSecond() /
                             std::max(1.0, fairness.alone.perSecond()));
        pushedGaps.push_back(static_cast<double>(fairness.pushed.largestGapMs));
    }
    std::printf("fairness: a well-behaved client (%d subscriptions, default 250 ms steps) while "
                "63 connections push every limit; %d s windows, median and worst of %d trials\n",
                kSubscriptions, fairnessSeconds, kFairnessTrials);
    const bench::Spread alone = bench::spreadOf(aloneRates, Worse::Lower);
    const bench::Spread pushed = bench::spreadOf(pushedRates, Worse::Lower);
    const bench::Spread fair = bench::spreadOf(fairRatios, Worse::Lower);
    // Here the worst is the longest pause, which is what the 500 ms target is held against.
    const bench::Spread gaps = bench::spreadOf(pushedGaps, Worse::Higher);
    std::printf("  alone:   %8.0f ticks/s median, %8.0f worst\n", alone.median, alone.worst);
    std::printf("  pushed:  %8.0f ticks/s median, %8.0f worst; largest gap %.0f ms median, %.0f "
                "worst\n",
                pushed.median, pushed.worst, gaps.median, gaps.worst);
    std::printf("  tick rate ratio pushed/alone: median %.2f, worst %.2f (target >= 0.80); largest "
                "gap worst %.0f ms (target <= 500)\n",
                fair.median, fair.worst, gaps.worst);
    std::printf("  in the last trial the pushers got %lld refusals (400); the market held %d "
                "working orders, %d live instruments, %d subscriptions, %d connections\n",
                static_cast<long long>(fairness.refusals), fairness.counts.workingOrders,
                fairness.counts.instruments - fairness.counts.idleInstruments,
                fairness.counts.subscriptions, fairness.connections);
    std::fflush(stdout);

    SoakFigures soak;
    if (!runSoak(soakSeconds, soak)) {
        std::fprintf(stderr, "bench_fanout: the soak failed\n");
        return 1;
    }
    // One long run: its figures are its own median and worst.
    std::printf(
        "soak: one run, %d s of subscribe/unsubscribe churn (%lld replacements, %lld reconnects, "
        "%lld lines read)\n",
        soakSeconds, static_cast<long long>(soak.churns), static_cast<long long>(soak.reconnects),
        static_cast<long long>(soak.lines));
    // These cover the whole process, including what the earlier parts left allocated, so only the
    // change since the warm-up says something about the soak.
    std::printf("  RSS after warm-up %lld KiB, at the end %lld KiB, peak %lld KiB\n",
                static_cast<long long>(soak.warmRss / 1024),
                static_cast<long long>(soak.endRss / 1024),
                static_cast<long long>(soak.peakRss / 1024));
    printCounts("warm-up", soak.warmCounts);
    printCounts("end", soak.endCounts);
    // 40 MiB after the warm-up and 42 MiB at the end print as 1.05; 0 means that the memory could
    // not be read.
    std::printf("  memory ratio end/warm-up: %.2f (target about 1.00)\n",
                soak.warmRss > 0
                    ? static_cast<double>(soak.endRss) / static_cast<double>(soak.warmRss)
                    : 0);
    return 0;
}

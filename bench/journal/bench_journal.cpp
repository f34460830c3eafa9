// What the paper account costs an order on the wire: the time from writing a
// submitOrder to reading its "Submitted", through the real server over
// loopback, with the account on (written ahead) beside the same run with it
// off, in one process, with the ratio. A resting limit costs one write ahead;
// a market order two (the order and its fill) before its reports go out.
// Measured with an empty account and with one already holding 20,000 orders.
// The account file goes in the folder given (default: a temporary one),
// which should be on the disk the account will live on.
//
//   bench_journal [--orders N] [--folder DIR]   (N timed orders each, default 500)

#include "bench/median.h"
#include "bench/private_runtime.h"
#include "paper/core/account.h"
#include "paper/market/paper_server.h"
#include "workstation/protocol/protocol_codec.h"
#include "workstation/protocol/workstation_token.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Preloading opens 20000 / 5000 = 4 clients in turn, so the total should stay a multiple of the
// per-client count: the division drops any remainder.
constexpr int kPreloaded = 20000;
constexpr int kPreloadPerClient = 5000; // under the working limit of a session

// Builds one newline-terminated request, the framing the reader below also relies on. Each arg()
// fills the lowest marker left, so the calls must stay in the order id, type, price. A price of
// 1000 is written as 1000 and a market order's as 0.
QByteArray orderLine(int orderId, const char* type, double price) {
    return QStringLiteral("{\"call\":\"submitOrder\",\"orderId\":%1,\"action\":\"BUY\","
                          "\"quantity\":1,\"symbol\":\"ES\",\"secType\":\"FUT\",\"expiry\":"
                          "\"200209\",\"strike\":0,\"right\":\"\",\"exchange\":\"GLOBEX\","
                          "\"currency\":\"\",\"orderType\":\"%2\",\"price\":%3,\"auxPrice\":0}\n")
        .arg(orderId)
        .arg(QLatin1String(type))
        .arg(price)
        .toUtf8();
}

// A protocol 1 client reading lines, in the server's own thread.
class Client {
public:
    // Connects, then sends the opening call with the token looked up by the server's port, so the
    // server must already be listening. Returns true only once a line with onNextValidId has
    // arrived, which keeps the handshake out of the timed orders.
    bool open(quint16 port) {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        if (!waitFor([&] { return m_socket.state() == QAbstractSocket::ConnectedState; }))
            return false;
        // Turns off Nagle's batching, which could hold back a small write and add its delay to the
        // measured time.
        m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        workstation::protocol::OpenConnection call{QString(), 7496,
                                                   workstation::protocol::kProtocolVersion};
        call.token = workstation::token::find(port).token;
        m_socket.write(workstation::protocol::encode(call));
        return waitForLines("onNextValidId", 1);
    }
    void write(const QByteArray& bytes) { m_socket.write(bytes); }
    // Waits until `count` more lines containing `what` have been read.
    bool waitForLines(const char* what, int count) {
        // Counts only lines read during this call. Every complete line is consumed, even past
        // `count`, so surplus matches do not carry over to the next call.
        int seen = 0;
        return waitFor([&] {
            m_pending += m_socket.readAll();
            qsizetype end;
            // Takes whole lines only: a line split between two reads stays in m_pending until its
            // newline comes.
            while ((end = m_pending.indexOf('\n')) >= 0) {
                if (m_pending.left(end).contains(what))
                    ++seen;
                m_pending.remove(0, end + 1);
            }
            return seen >= count;
        });
    }

private:
    // Pumps events until `done` holds, or gives up after 60 seconds, counted afresh for each call.
    // The server runs in this same thread, so a blocking socket wait here would keep it from ever
    // answering.
    template <typename F> bool waitFor(F&& done) {
        QElapsedTimer waited;
        waited.start();
        while (!done()) {
            if (waited.elapsed() > 60000)
                return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        return true;
    }

    QTcpSocket m_socket;
    QByteArray m_pending;
};

// Results of one run in microseconds, limit and market orders apart. They are filled in only when
// the run succeeds.
struct Figures {
    double restingMedianUs = 0;
    double restingWorstUs = 0;
    double marketMedianUs = 0;
    double marketWorstUs = 0;
};

// Does one complete run with a server of its own. An empty accountPath means the account is off;
// otherwise the account is opened there before the server starts. Returns false on any failure or
// timeout.
bool run(const QString& accountPath, bool preload, int orders, Figures& figures) {
    // Declared before the server, which is given a pointer to it through the options, so that it
    // is destroyed after the server.
    paper::Account account;
    paper::PaperServer::Options options;
    // Port 0 lets the system pick a free port; clients must ask server.port() for it.
    options.port = 0;
    options.tickMs = 0;
    options.checkContracts = false;
    options.token = workstation::token::draw(); // as the executable runs
    if (!accountPath.isEmpty()) {
        if (!account.open(accountPath)) {
            std::fprintf(stderr, "bench_journal: %s\n", qPrintable(account.errorString()));
            return false;
        }
        options.account = &account;
    }
    paper::PaperServer server(options);
    if (!server.listen())
        return false;
    // Done before the clock starts, and with the account off as well, so both sides of the ratio
    // follow the same load.
    if (preload) {
        for (int c = 0; c < kPreloaded / kPreloadPerClient; ++c) {
            Client loader;
            if (!loader.open(server.port()))
                return false;
            QByteArray lines;
            // Ids start again at 1 for each loader, as each is a connection of its own. The 5000
            // lines go out in one write, and all must be acknowledged before the next loader
            // opens.
            for (int id = 1; id <= kPreloadPerClient; ++id)
                lines += orderLine(id, "LMT", 1000);
            loader.write(lines);
            if (!loader.waitForLines("Submitted", kPreloadPerClient))
                return false;
        }
    }
    Client client;
    if (!client.open(server.port()))
        return false;
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> resting;
    std::vector<qint64> market;
    for (int i = 1; i <= orders; ++i) {
        // Odd orders are limits and even ones market orders: 500 orders give 250 of each,
        // interleaved so that drift during the run touches both kinds alike.
        const bool atMarket = i % 2 == 0;
        const qint64 start = clock.nsecsElapsed();
        client.write(orderLine(i, atMarket ? "MKT" : "LMT", atMarket ? 0 : 1000));
        // Only one order is outstanding at a time, so this is a round trip and not throughput.
        if (!client.waitForLines("Submitted", 1))
            return false;
        (atMarket ? market : resting).push_back(clock.nsecsElapsed() - start);
    }
    // Samples are in nanoseconds; dividing by 1000 gives microseconds.
    figures.restingMedianUs = bench::medianOf(resting) / 1000.0;
    figures.marketMedianUs = bench::medianOf(market) / 1000.0;
    figures.restingWorstUs = bench::worstOf(resting, bench::Worse::Higher) / 1000.0;
    figures.marketWorstUs = bench::worstOf(market, bench::Worse::Higher) / 1000.0;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Must exist before the first server starts, since it redirects the folder for token files
    // through the environment.
    const bench::PrivateRuntime runtime;
    int orders = 500;
    QString folder;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        bool ok = true;
        if (args[i] == QLatin1String("--orders") && i + 1 < args.size())
            orders = args[++i].toInt(&ok);
        else if (args[i] == QLatin1String("--folder") && i + 1 < args.size())
            folder = args[++i];
        else
            ok = false;
        // At least 2 orders are needed to have one of each kind. An unknown option, a missing
        // value or a number that does not parse also ends here.
        if (!ok || orders < 2) {
            std::fprintf(stderr, "usage: bench_journal [--orders N] [--folder DIR]\n");
            return 2;
        }
    }
    QTemporaryDir temporary(folder.isEmpty() ? QDir::tempPath() + QStringLiteral("/bench-XXXXXX")
                                             : folder + QStringLiteral("/bench-XXXXXX"));
    if (!temporary.isValid())
        return 1;
    std::printf("submit to \"Submitted\" over loopback, median / worst of %d orders each, account "
                "in %s\n",
                orders / 2, qPrintable(temporary.path()));
    std::printf("  %-30s %14s %14s %14s %14s\n", "", "limit, off us", "limit, on us",
                "market, off us", "market, on us");
    int round = 0;
    for (const bool preload : {false, true}) {
        Figures off;
        Figures on;
        // A new file for each round, account-0 then account-1, so the preloaded round does not
        // inherit the first round's orders.
        const QString path = temporary.filePath(QStringLiteral("account-%1.sqlite").arg(round++));
        if (!run(QString(), preload, orders, off) || !run(path, preload, orders, on)) {
            std::fprintf(stderr, "bench_journal: a run failed\n");
            return 1;
        }
        // Formats a cell as median with one decimal, then worst with none: 123.46 and 678.9 give
        // "123.5 / 679".
        const auto both = [](double median, double worst) {
            return QStringLiteral("%1 / %2").arg(median, 0, 'f', 1).arg(worst, 0, 'f', 0);
        };
        std::printf("  %-30s %14s %14s %14s %14s\n",
                    preload ? "account holding 20,000 orders" : "empty account",
                    qPrintable(both(off.restingMedianUs, off.restingWorstUs)),
                    qPrintable(both(on.restingMedianUs, on.restingWorstUs)),
                    qPrintable(both(off.marketMedianUs, off.marketWorstUs)),
                    qPrintable(both(on.marketMedianUs, on.marketWorstUs)));
        std::printf("  %-30s ratio on/off, median (worst): limit %.2f (%.2f), market %.2f (%.2f)\n",
                    "", on.restingMedianUs / std::max(0.001, off.restingMedianUs),
                    on.restingWorstUs / std::max(0.001, off.restingWorstUs),
                    on.marketMedianUs / std::max(0.001, off.marketMedianUs),
                    on.marketWorstUs / std::max(0.001, off.marketWorstUs));
        // Shows the first round's figures before the longer preloaded round begins, even when the
        // output is piped.
        std::fflush(stdout);
    }
    return 0;
}

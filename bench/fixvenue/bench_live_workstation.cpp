// An order through the whole live workstation: a protocol 2 client's
// submitOrder to the real `workstation` executable, over FIX to QuickFIX's
// executor on loopback, back as the client's onOrderStatus. Beside it a bare
// QuickFIX initiator on its own session of the same executor sends the same
// NewOrderSingle and reads its ExecutionReport, in turn, order by order.
// Each order is an entry with attached exits: the figures are submit to its
// "Submitted", and submit to its exits placed (the entry's fill come back from
// the counterparty and the target's "Submitted"), each as a ratio to the bare
// round trip. Each trial prints its medians; the end, the median and the worst
// ratio over the trials (never the best).
//   bench_live_workstation [TRIALS [ORDERS]]

#include "bench/median.h"
#include "fixvenue/bare/bare_initiator.h"
#include "fixvenue/tests/fix_peer.h"
#include "paper/testing/process/paper_process.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

using namespace fixvenue::testing;
using Clock = std::chrono::steady_clock;

namespace {

double micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// A protocol 2 client that blocks on its socket: no event loop in the way.
class Client {
public:
    bool open(quint16 port, const QString& token) {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        if (!m_socket.waitForConnected(5000))
            return false;
        QJsonObject open{{"call", "openConnection"},
                         {"host", ""},
                         {"port", port},
                         {"protocol", 2},
                         {"session", "bench-live-session-01"},
                         {"client", "bench"}};
        if (!token.isEmpty())
            open.insert("token", token);
        send(open);
        return waitFor([](const QJsonObject& e) { return e.value("event") == "caughtUp"; });
    }
    void send(const QJsonObject& call) {
        m_socket.write(QJsonDocument(call).toJson(QJsonDocument::Compact) + '\n');
        m_socket.flush();
    }
    // Reads events until one matches; false after five seconds without.
    template <typename Match> bool waitFor(Match match) {
        const QDeadlineTimer deadline(5000);
        for (;;) {
            while (m_socket.canReadLine()) {
                const QJsonObject event = QJsonDocument::fromJson(m_socket.readLine()).object();
                if (match(event))
                    return true;
            }
            if (deadline.hasExpired() ||
                !m_socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
                return false;
        }
    }
    bool waitStatus(int orderId, const QString& status) {
        return waitFor([&](const QJsonObject& e) {
            return e.value("event") == "onOrderStatus" && e.value("orderId").toInt() == orderId &&
                   e.value("status").toString() == status;
        });
    }

private:
    QTcpSocket m_socket;
};

QJsonObject entry(int id) {
    return {{"call", "submitOrder"},
            {"orderId", id},
            {"action", "BUY"},
            {"quantity", 1},
            {"symbol", "ES"},
            {"secType", "FUT"},
            {"expiry", "200209"},
            {"strike", 0},
            {"right", ""},
            {"exchange", "GLOBEX"},
            {"currency", ""},
            {"orderType", "LMT"},
            {"price", 5000.25},
            {"auxPrice", 0},
            {"sentAt", QDateTime::currentMSecsSinceEpoch()},
            {"exits", QJsonObject{{"group", id},
                                  {"target", QJsonObject{{"orderId", id + 1}, {"offset", 2}}},
                                  {"stop", QJsonObject{{"orderId", id + 2}, {"offset", -2}}}}}};
}

fixvenue::Order bareOrder(const std::string& id) {
    fixvenue::Order order;
    order.clOrdId = id;
    order.quantity = 1;
    order.contract = fixvenue::Contract{"ES", "FUT", "200209", "GLOBEX", ""};
    order.price = 5000.25;
    return order;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int trials = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const int orders = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;

    QTemporaryDir folder;
    PeerProcess executor(QStringLiteral("executor"), folder.filePath(QStringLiteral("executor")),
                         QStringLiteral("EXECUTOR"),
                         {QStringLiteral("LIVE"), QStringLiteral("BARE")});
    executor.start();
    const QDeadlineTimer listening(10000);
    while (!executor.isListening() && !listening.hasExpired())
        QThread::msleep(20);

    const QString liveSettings = folder.filePath(QStringLiteral("live.cfg"));
    writeText(liveSettings, initiatorSettings(executor.port(), QStringLiteral("LIVE"),
                                              QStringLiteral("EXECUTOR")));
    const QString bareSettings = folder.filePath(QStringLiteral("bare.cfg"));
    // The bare initiator keeps a file store and log too, as the workstation does.
    writeText(
        bareSettings,
        initiatorSettings(executor.port(), QStringLiteral("BARE"), QStringLiteral("EXECUTOR"))
            .replace(QStringLiteral("[DEFAULT]\n"),
                     QStringLiteral("[DEFAULT]\nUseDataDictionary=N\nFileStorePath=%1/bare/store\n"
                                    "FileLogPath=%1/bare/log\n")
                         .arg(folder.path())));

    paper::testing::PaperProcess live(QStringLiteral(WORKSTATION_PROGRAM),
                                      {QStringLiteral("--fix"), liveSettings,
                                       QStringLiteral("--today"), QStringLiteral("2002-08-01"),
                                       QStringLiteral("--token-file"),
                                       folder.filePath(QStringLiteral("token"))});
    if (!live.start()) {
        std::fprintf(stderr, "cannot start the workstation: %s\n", qPrintable(live.errorString()));
        return 1;
    }
    const QDeadlineTimer loggedOn(10000);
    while (live.lines(QStringLiteral("EXECUTOR is up")).isEmpty() && !loggedOn.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    fixvenue::bare::BareInitiator bare;
    const std::string bareStarted = bare.start(bareSettings.toStdString());
    Client client;
    if (live.lines(QStringLiteral("EXECUTOR is up")).isEmpty() || !bareStarted.empty() ||
        !bare.waitUntilUp(10000) || !client.open(live.port(), live.token())) {
        std::fprintf(stderr, "cannot start: %s\n", bareStarted.c_str());
        return 1;
    }

    std::printf("through the workstation, %d orders a trial (microseconds; ratio to a bare "
                "QuickFIX initiator's round trip)\n",
                orders);
    std::vector<double> submittedRatios;
    std::vector<double> exitsRatios;
    int next = 1;
    for (int trial = 1; trial <= trials; ++trial) {
        std::vector<double> toSubmitted, toExits, throughBare;
        for (int n = 0; n < orders; ++n, next += 3) {
            const auto start = Clock::now();
            client.send(entry(next));
            if (!client.waitStatus(next, QStringLiteral("Submitted"))) {
                std::fprintf(stderr, "no Submitted for order %d\n", next);
                return 1;
            }
            const auto submitted = Clock::now();
            if (!client.waitStatus(next + 1, QStringLiteral("Submitted"))) {
                std::fprintf(stderr, "no exits for order %d\n", next);
                return 1;
            }
            const auto exits = Clock::now();
            toSubmitted.push_back(micros(submitted - start));
            toExits.push_back(micros(exits - start));
            // executor fills the target too and refuses the stop: flat again.
            if (!client.waitStatus(next + 1, QStringLiteral("Filled")) ||
                !client.waitStatus(next + 2, QStringLiteral("Rejected"))) {
                std::fprintf(stderr, "the exits of order %d did not end\n", next);
                return 1;
            }
            // Appended, not "B" + string: GCC 12 at -O3 warns falsely (-Wrestrict) on that.
            std::string bareId = "B";
            bareId += std::to_string(trial) + "-" + std::to_string(n);
            const double bareTrip = bare.roundTrip(bareOrder(bareId));
            if (bareTrip < 0) {
                std::fprintf(stderr, "the bare initiator lost an order\n");
                return 1;
            }
            throughBare.push_back(bareTrip);
        }
        const double bareMedian = bench::medianOf(throughBare);
        const double submittedMedian = bench::medianOf(toSubmitted);
        const double exitsMedian = bench::medianOf(toExits);
        submittedRatios.push_back(submittedMedian / bareMedian);
        exitsRatios.push_back(exitsMedian / bareMedian);
        std::printf("trial %d: bare %.1f; to Submitted %.1f (%.2f); to exits %.1f (%.2f)\n", trial,
                    bareMedian, submittedMedian, submittedRatios.back(), exitsMedian,
                    exitsRatios.back());
    }
    std::printf("to Submitted over %d trials: median %.2f, worst %.2f\n", trials,
                bench::medianOf(submittedRatios), bench::worstOf(submittedRatios));
    std::printf("to exits over %d trials: median %.2f, worst %.2f\n", trials,
                bench::medianOf(exitsRatios), bench::worstOf(exitsRatios));
    bare.stop();
    return 0;
}

// How long Velquor takes to protect a fill, in the sequence a trader's click
// really produces: the window sends the market entry, and the workstation
// answers at once with "Submitted" and, right after it, "Filled" (a market
// order fills at once). Both arrive within a fraction of a millisecond of the
// click, while what the click set off in the window (showing the entry's log
// line) may still be under way. Timed: from the moment the fake workstation
// writes the "Filled" until both exit submitOrder lines have arrived back,
// through the real link, window and order desk over loopback. The window
// places the exits itself when the fill arrives (a workstation without
// attached exits; reportAttachedExits is where that other figure goes).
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

#include "bench/median.h"
#include "bench/null_control.h"
#include "orderdesk/order_desk.h"
#include "toolkit/log_box.h"
#include "toolkit/recording_prompts.h"
#include "velquor/form1.h"
#include "workstation/protocol_codec.h"
#include "workstation/workstation_link.h"

#include <QApplication>
#include <QDate>
#include <QPushButton>
#include <QRadioButton>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace protocol = workstation::protocol;

// Each sample logs three orders; the fullest log leaves room for 767.
constexpr int kWarmup = 20;
constexpr int kSamples = 200;
constexpr int kTimeoutMs = 5000;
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

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "bench_exitlatency: %s\n", what);
    std::_Exit(1);
}

// A listening socket on 127.0.0.1 at a free port.
int listenOnLoopback(quint16& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        fail("cannot listen on loopback");
    port = ntohs(address.sin_port);
    return fd;
}

// One blocking connection of the fake workstation, read line by line.
class Peer {
public:
    explicit Peer(int listenFd) {
        pollfd p{listenFd, POLLIN, 0};
        if (::poll(&p, 1, kTimeoutMs) != 1)
            fail("nobody connected");
        m_fd = ::accept(listenFd, nullptr, nullptr);
        if (m_fd < 0)
            fail("accept failed");
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Peer() { ::close(m_fd); }

    void send(const QByteArray& bytes) const {
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.constData() + sent,
                                     static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                fail("send failed");
            sent += n;
        }
    }

    // The next line; arrivedAt() is then when its last byte was received.
    QByteArray readLine() {
        for (;;) {
            const qsizetype end = m_buffer.indexOf('\n');
            if (end >= 0) {
                QByteArray line = m_buffer.left(end);
                m_buffer.remove(0, end + 1);
                while (m_chunks.front().end <= end)
                    m_chunks.erase(m_chunks.begin());
                m_arrivedAt = m_chunks.front().at;
                for (Chunk& chunk : m_chunks)
                    chunk.end -= end + 1;
                return line;
            }
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, kTimeoutMs) != 1)
                fail("no line within the timeout");
            char chunk[4096];
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                fail("connection closed");
            const Clock::time_point at = Clock::now();
            m_buffer.append(chunk, n);
            m_chunks.push_back({m_buffer.size(), at});
        }
    }
    Clock::time_point arrivedAt() const { return m_arrivedAt; }

    // Sends a line and returns when its echo arrived.
    Clock::time_point roundTrip(const QByteArray& line) {
        send(line);
        readLine();
        return m_arrivedAt;
    }

    // Reads calls until a submitOrder of the given type arrives; returns it.
    protocol::SubmitOrder readOrder(const QString& orderType) {
        for (;;) {
            const auto decoded = protocol::decodeCall(readLine());
            if (!decoded.ok())
                fail("the link sent a line that does not decode");
            if (const auto* order = std::get_if<protocol::SubmitOrder>(&*decoded.message))
                if (order->orderType == orderType)
                    return *order;
        }
    }

private:
    // Where each received chunk ends in the buffer, and when it came.
    struct Chunk {
        qsizetype end = 0;
        Clock::time_point at;
    };

    int m_fd = -1;
    QByteArray m_buffer;
    std::vector<Chunk> m_chunks;
    Clock::time_point m_arrivedAt;
};

double microseconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::micro>(to - from).count();
}

struct Results {
    std::vector<double> exits;
    std::vector<double> bare;
    protocol::Connected connected; // what the fake workstation said it offers
};

QByteArray statusLine(qint32 orderId, const char* status, qint32 filled, float price) {
    return protocol::encode(protocol::OrderStatus{orderId, QString::fromLatin1(status), filled,
                                                  1 - filled, price, std::nullopt});
}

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

// With attached exits the workstation places the exits itself in the same step
// as the entry's fill: no round trip through the window (0 bare trips). That
// figure needs a workstation that offers the feature, named in its connected
// event; until this bench plays one (kFakeFeatures), it says which it had.
void reportAttachedExits(const protocol::Connected& connected) {
    const bool offered =
        connected.features &&
        connected.features->contains(QString::fromLatin1(protocol::feature::kAttachedExits));
    if (!offered) {
        std::printf("attached exits: not measured (workstation without the feature)\n");
        return;
    }
    // The place for it: send the entry with its exits attached, fill it, and
    // time the fill to the exits' "Submitted" as the workstation reports them.
    std::printf("attached exits: not measured (not played by this bench yet)\n");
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
                bench::worstOf(results.exits) / bare, bare, bench::worstOf(results.bare));
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    QApplication app(argc, argv);
    std::printf("fill written -> both exits received, in bare round trips (the bare trip's "
                "median), %d fills each, platform %s%s\n",
                kSamples, qPrintable(QGuiApplication::platformName()),
                QGuiApplication::platformName() == QLatin1String("xcb")
                    ? ""
                    : " (no X display: the paint is not what a screen costs)");
    std::printf("%-14s %8s %8s %8s %12s %10s\n", "orders logged", "median", "p99", "worst",
                "bare med us", "bare worst");
    protocol::Connected connected;
    for (const int prefill : {0, 10000, 32000}) {
        const Results results = run(app, prefill);
        print(prefill, results);
        connected = results.connected;
    }
    std::printf("target: median <= 2 at every size\n");
    reportAttachedExits(connected);
    return 0;
}

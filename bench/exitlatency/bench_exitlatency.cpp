// How long Velquor takes to protect a fill: from the moment a fake workstation
// writes an onOrderStatus line for the entry until both exit submitOrder lines
// have arrived back, through the real link, window and order desk over
// loopback. Beside it, in the same run and alternating with it, the bare round
// trip of one line to a plain socket of the same kind on the same event loop
// that writes it straight back. Prints both medians and their ratio, with the
// trade log prefilled to 0, 10,000 and 32,000 orders.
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

    QByteArray readLine() {
        for (;;) {
            const qsizetype end = m_buffer.indexOf('\n');
            if (end >= 0) {
                QByteArray line = m_buffer.left(end);
                m_buffer.remove(0, end + 1);
                return line;
            }
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, kTimeoutMs) != 1)
                fail("no line within the timeout");
            char chunk[4096];
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                fail("connection closed");
            m_buffer.append(chunk, n);
        }
    }

    void roundTrip(const QByteArray& line) {
        send(line);
        readLine();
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
    int m_fd = -1;
    QByteArray m_buffer;
};

double microsecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

struct Results {
    std::vector<double> exits;
    std::vector<double> bare;
};

// The fake workstation: opens the link's session, then per sample has the
// window buy, reports the entry filled and waits for both exits; then sends one
// line to the echo socket and waits for it to come back.
void runWorkstation(int linkListen, int echoListen, QPushButton* buy, Results& results) {
    Peer link(linkListen);
    if (!std::holds_alternative<protocol::OpenConnection>(
            *protocol::decodeCall(link.readLine()).message))
        fail("the link did not open with openConnection");
    // A protocol 2 session the workstation does not know yet: nothing to catch up.
    link.send(protocol::encode(protocol::Connected{2, "fake", false}));
    link.send(protocol::encode(protocol::NextValidId{1}));
    link.send(protocol::encode(protocol::CaughtUp{}));
    // Caught up, the link subscribes the window's quotes again: from then on
    // it takes orders.
    for (;;) {
        const auto decoded = protocol::decodeCall(link.readLine());
        if (decoded.ok() && std::holds_alternative<protocol::SubscribeQuotes>(*decoded.message))
            break;
    }
    Peer echo(echoListen);

    for (int i = 0; i < kWarmup + kSamples; ++i) {
        QMetaObject::invokeMethod(buy, &QPushButton::click, Qt::QueuedConnection);
        const protocol::SubmitOrder entry = link.readOrder(QStringLiteral("MKT"));
        const QByteArray fill = protocol::encode(protocol::OrderStatus{
            entry.orderId, QStringLiteral("Filled"), 1, 0, 4321.25f + 0.25f * (i % 8)});

        // Each timing starts with the window's event loop idle: an untimed round
        // trip to the echo comes back only once the loop has finished what the
        // last step caused (repainting the log, say).
        echo.roundTrip(fill);
        const Clock::time_point start = Clock::now();
        link.send(fill);
        link.readOrder(QStringLiteral("LMT"));
        link.readOrder(QStringLiteral("STP"));
        const double exits = microsecondsSince(start);

        echo.roundTrip(fill);
        const Clock::time_point bareStart = Clock::now();
        echo.roundTrip(fill);
        const double bare = microsecondsSince(bareStart);

        if (i >= kWarmup) {
            results.exits.push_back(exits);
            results.bare.push_back(bare);
        }
    }
}

using bench::NullControl;

void run(QApplication& app, int prefill) {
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
    window.show();
    auto* buy = window.findChild<QPushButton*>(QStringLiteral("Command4"));

    // The bare peer: a plain socket of the kind the link uses, on the same
    // event loop, writing each line straight back.
    QTcpSocket echo;
    QObject::connect(&echo, &QTcpSocket::readyRead, &echo, [&echo] {
        while (echo.canReadLine()) {
            echo.write(echo.readLine());
            echo.flush();
        }
    });
    echo.connectToHost(QStringLiteral("127.0.0.1"), echoPort);

    Results results;
    std::thread workstationThread([&] {
        runWorkstation(linkListen, echoListen, buy, results);
        QMetaObject::invokeMethod(&app, &QApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    workstationThread.join();
    ::close(linkListen);
    ::close(echoListen);

    const double exits = bench::medianOf(results.exits);
    const double bare = bench::medianOf(results.bare);
    std::printf("%-14d %14.1f %14.1f %8.2f\n", prefill, exits, bare, exits / bare);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::printf("medians over %d fills each\n", kSamples);
    std::printf("%-14s %14s %14s %8s\n", "orders logged", "fill->exits us", "bare trip us",
                "ratio");
    for (const int prefill : {0, 10000, 32000})
        run(app, prefill);
    std::printf("target: ratio <= 2 at every size\n");
    return 0;
}

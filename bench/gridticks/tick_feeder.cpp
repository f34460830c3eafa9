/*
 * Runs a one-client TCP server in the thread's own event loop: run() creates the server, socket
 * and timers there, and the port and written count reach other threads through atomics. An
 * openConnection line is answered with connected and caughtUp, which also starts the clock and
 * both timers. From then on the feed timer writes however many lines the elapsed time calls for,
 * cycling through the list.
 */
#include "tick_feeder.h"

#include "workstation/protocol/protocol_codec.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

namespace bench::gridticks {

namespace proto = workstation::protocol;

TickFeeder::TickFeeder(std::vector<QByteArray> lines, int ticksPerSecond)
    : m_lines(std::move(lines))
    , m_rate(ticksPerSecond) {}

TickFeeder::~TickFeeder() {
    // Ends exec() in run() and waits for the thread, which still uses the members about to be
    // destroyed.
    quit();
    wait();
}

void TickFeeder::run() {
    QTcpServer server;
    // Port 0 lets the system pick a free one; if listening fails, port() stays 0.
    if (!server.listen(QHostAddress::LocalHost, 0))
        return;
    m_port.store(server.serverPort());
    std::unique_ptr<QTcpSocket> socket;
    QByteArray pending;
    QTimer feed;
    feed.setTimerType(Qt::PreciseTimer);
    QTimer heartbeat;
    QElapsedTimer clock;
    qint64 sent = 0; // since the stream began
    std::size_t next = 0;

    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        // A later connection replaces the earlier socket, deleting it.
        socket.reset(server.nextPendingConnection());
        socket->setParent(nullptr);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        QObject::connect(socket.get(), &QTcpSocket::readyRead, socket.get(), [&] {
            // A read may end mid-line, so the unfinished tail stays in pending for the next one.
            pending += socket->readAll();
            qsizetype end = 0;
            while ((end = pending.indexOf('\n')) >= 0) {
                const QByteArray line = pending.left(end);
                pending.remove(0, end + 1);
                const auto call = proto::decodeCall(line);
                if (!call.message || !std::holds_alternative<proto::OpenConnection>(*call.message))
                    continue;
                proto::Connected connected;
                connected.protocol = proto::kProtocol2;
                connected.server = QStringLiteral("bench tick feeder");
                connected.resumed = false;
                socket->write(proto::encode(proto::Event(connected)));
                socket->write(proto::encode(proto::Event(proto::CaughtUp{})));
                clock.start();
                sent = 0;
                feed.start(1);
                heartbeat.start(500);
            }
        });
    });
    QObject::connect(&heartbeat, &QTimer::timeout, &heartbeat, [&] {
        if (socket)
            socket->write(proto::encode(proto::Event(proto::Heartbeat{})));
    });
    QObject::connect(&feed, &QTimer::timeout, &feed, [&] {
        if (!socket || socket->state() != QAbstractSocket::ConnectedState)
            return;
        // Counted from the stream's start, so a late timer catches up: at 50,000 a second, 20 ms
        // gives 1,000, and with 950 sent, 50 lines go out.
        const qint64 target = clock.nsecsElapsed() * m_rate / 1'000'000'000;
        // Never more than a few MB queued: a reader that falls behind is
        // seen as lag, not as memory.
        if (socket->bytesToWrite() > 4 * 1024 * 1024)
            return;
        QByteArray chunk;
        for (; sent < target; ++sent) {
            chunk += m_lines[next];
            next = (next + 1) % m_lines.size();
        }
        m_written.store(sent);
        socket->write(chunk);
    });
    exec();
    feed.stop();
    heartbeat.stop();
    socket.reset();
}

} // namespace bench::gridticks

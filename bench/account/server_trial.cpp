/*
 * Runs the workstation as a child process and times it from outside, through the same loopback
 * socket its programs use. The port is read from the child's output, then Clients exchange JSON
 * objects with it, one to a line. Everything happens on one thread: waitFor turns the event loop,
 * and the handlers that run there take the times and set the flags it waits for. The first session
 * stays connected while the watcher and the catching-up client do their part. A step that fails
 * stops the child and returns the trial with its error set and ok still false.
 */
#include "server_trial.h"

#include "account_builder.h"

#include "paper/core/contract_catalog.h"
#include "workstation/protocol/workstation_token.h"

#include <QDate>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

namespace bench::account {

namespace {

// Ten minutes, the limit for waits that name none of their own: the port and both caughtUp events.
constexpr int kWaitMs = 600000;

// A client over loopback that hands each event line to a callback.
class Client {
public:
    std::function<void(const QJsonObject&)> onEvent;

    bool connectTo(quint16 port) {
        // Through the door, as a link: the token from the workstation's file.
        m_token = workstation::token::find(port).token;
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (!m_socket.waitForConnected(10000))
            return false;
        // Small writes go out at once instead of waiting for earlier ones to be acknowledged,
        // which would add to the times measured here.
        m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        QObject::connect(&m_socket, &QTcpSocket::readyRead, &m_socket, [this] {
            m_buffer += m_socket.readAll();
            qsizetype start = 0;
            // A read may end in the middle of a line, so only whole lines are taken and the rest
            // stays for the next read. With {"a":1}, a newline and {"b" in the buffer, end is 7,
            // start becomes 8, and {"b" is left.
            for (qsizetype end; (end = m_buffer.indexOf('\n', start)) >= 0; start = end + 1) {
                // A line that is no JSON object gives an empty one, whose event name matches none
                // of the handlers.
                const QJsonObject event =
                    QJsonDocument::fromJson(m_buffer.mid(start, end - start)).object();
                if (onEvent)
                    onEvent(event);
            }
            m_buffer.remove(0, start);
        });
        return true;
    }
    void call(const QJsonObject& call) {
        // Compact JSON holds no line break of its own, so the one added here marks the end of the
        // call.
        m_socket.write(QJsonDocument(call).toJson(QJsonDocument::Compact) + '\n');
        m_socket.flush();
    }
    void openSession(const QString& session) {
        call({{"call", "openConnection"},
              {"host", ""},
              {"port", 0},
              {"protocol", 2},
              {"session", session},
              {"client", "bench"},
              {"token", m_token}});
    }
    void open() {
        call({{"call", "openConnection"},
              {"host", ""},
              {"port", 0},
              {"protocol", 1},
              {"token", m_token}});
    }

private:
    QTcpSocket m_socket;
    QByteArray m_buffer;
    QString m_token;
};

// Runs the event loop until done() or the wait is over.
bool waitFor(const std::function<bool()>& done, int ms = kWaitMs) {
    QElapsedTimer waited;
    waited.start();
    // The condition is tested before the clock, so one that already holds succeeds without the
    // loop being run.
    while (!done()) {
        if (waited.elapsed() > ms)
            return false;
        // Each turn lasts about 1 ms, in which socket and process events are delivered. Times are
        // taken in the handlers where precision matters, so this polling does not add to them.
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Trials share a cached account, where a fixed name would be new only the first time. The 64
// random bits are written as 16 hex digits, padded with zeros.
QString freshSession() {
    return QStringLiteral("bench-new-%1")
        .arg(QRandomGenerator::global()->generate64(), 16, 16, QChar(u'0'));
}

} // namespace

// The kernel keeps this high-water mark for the life of the process, so one reading at the end
// covers the whole run, but it must be taken while the process still exists.
qint64 peakRssKb(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QRegularExpression hwm(QStringLiteral("VmHWM:\\s+(\\d+) kB"));
    const auto match = hwm.match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : 0;
}

ServerTrial runServerTrial(const QString& executable, const QString& account, int tickMs,
                           bool withCatchUp) {
    ServerTrial trial;
    QProcess process;
    // Keeps the error stream out of the text searched for the port; it is read only for the error
    // message.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer sinceStart;
    // Started before the process, so that launching it and opening the account count in startMs.
    sinceStart.start();
    // Port 0 has the system pick a free port, which is why the real one must be read from the
    // output.
    process.start(executable,
                  {QStringLiteral("--account"), account, QStringLiteral("--headless"),
                   QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--tick-ms"),
                   QString::number(tickMs), QStringLiteral("--late-ms"), QStringLiteral("0")});
    // Waits for the process to be gone, by kill if 30 s are not enough, because the next trial may
    // open the same account file.
    const auto stop = [&] {
        process.terminate();
        if (!process.waitForFinished(30000))
            process.kill();
        process.waitForFinished(5000);
    };
    QByteArray out;
    quint16 port = 0;
    const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    // Output is gathered across reads, as the line may come in pieces. The wait also ends when the
    // process does, so a failed start is reported at once and not after ten minutes; port is then
    // still 0.
    if (!waitFor([&] {
            out += process.readAllStandardOutput();
            const auto match = listening.match(QString::fromUtf8(out));
            if (match.hasMatch())
                port = static_cast<quint16>(match.captured(1).toUInt());
            return port != 0 || process.state() == QProcess::NotRunning;
        }) ||
        port == 0) {
        trial.error =
            QStringLiteral("no port: %1 %2")
                .arg(QString::fromUtf8(out), QString::fromUtf8(process.readAllStandardError()));
        stop();
        return trial;
    }

    // A program starting: a new session, answered once caught up.
    Client fresh;
    bool freshCaughtUp = false;
    fresh.onEvent = [&](const QJsonObject& event) {
        if (event.value("event").toString() == QLatin1String("caughtUp") && !freshCaughtUp) {
            freshCaughtUp = true;
            trial.startMs = static_cast<double>(sinceStart.nsecsElapsed()) / 1e6;
        }
    };
    if (!fresh.connectTo(port)) {
        trial.error = QStringLiteral("no connection");
        stop();
        return trial;
    }
    fresh.openSession(freshSession());
    if (!waitFor([&] { return freshCaughtUp; })) {
        trial.error = QStringLiteral("no caughtUp for a new session");
        stop();
        return trial;
    }

    // The peak memory read at the end therefore includes the catch-up only when one was asked for.
    if (withCatchUp) {
        // The watcher: ticks of every future listed, each step moves some.
        Client watcher;
        std::vector<qint64> tickTimes;
        QElapsedTimer clock;
        clock.start();
        watcher.onEvent = [&](const QJsonObject& event) {
            const QString name = event.value("event").toString();
            if (name == QLatin1String("onPriceTick") || name == QLatin1String("onSizeTick")) {
                const qint64 at = clock.nsecsElapsed();
                // Lines within 1 ms of the last time kept are dropped: lines at 0, 0.3, 0.8 and
                // 50.1 ms leave 0 and 50.1.
                if (tickTimes.empty() || at - tickTimes.back() > 1000000) // one step's lines as one
                    tickTimes.push_back(at);
            }
        };
        if (!watcher.connectTo(port)) {
            trial.error = QStringLiteral("no watcher");
            stop();
            return trial;
        }
        watcher.open();
        const paper::ContractCatalog catalog([] { return QDate::currentDate(); });
        int ticker = 0;
        for (const QString& symbol : catalog.futuresSymbols())
            watcher.call({{"call", "subscribeQuotes"},
                          {"tickerId", ++ticker},
                          {"symbol", symbol},
                          {"secType", "FUT"},
                          {"expiry", catalog.monthInForce()},
                          {"strike", 0},
                          {"right", ""},
                          {"exchange", "GLOBEX"},
                          {"currency", ""}});
        // Ten steps show that ticks are flowing before the load begins, and they make sure that
        // tickTimes.back() below has an element to read.
        if (!waitFor([&] { return tickTimes.size() >= 10; }, 30000)) {
            trial.error = QStringLiteral("the watcher had no ticks");
            stop();
            return trial;
        }

        Client catchingUp;
        bool caughtUp = false;
        bool answered = false;
        qint64 statuses = 0;
        // Both times come from the watcher's clock, so they can be compared with tickTimes
        // directly.
        qint64 openedAt = 0;
        qint64 caughtUpAt = 0;
        catchingUp.onEvent = [&](const QJsonObject& event) {
            const QString name = event.value("event").toString();
            if (name == QLatin1String("onOrderStatus")) {
                ++statuses;
            } else if (name == QLatin1String("heartbeat") && event.contains("seq") && !answered) {
                answered = true;
                trial.pingMs = static_cast<double>(clock.nsecsElapsed() - openedAt) / 1e6;
            } else if (name == QLatin1String("caughtUp")) {
                caughtUp = true;
                caughtUpAt = clock.nsecsElapsed();
            }
        };
        if (!catchingUp.connectTo(port)) {
            trial.error = QStringLiteral("no catch-up connection");
            stop();
            return trial;
        }
        openedAt = clock.nsecsElapsed();
        catchingUp.openSession(kCatchUpSession); // no run: every order of the session
        // Sent right behind the opening, without waiting for caughtUp, so that pingMs shows how
        // long a call waits on a connection that is catching up.
        catchingUp.call({{"call", "heartbeat"}, {"seq", 1}});
        if (!waitFor([&] { return caughtUp; })) {
            trial.error = QStringLiteral("no caughtUp for the catch-up");
            stop();
            return trial;
        }
        // The gap that the catch-up's end falls in counts too.
        waitFor([&] { return tickTimes.back() > caughtUpAt; }, 10000);
        trial.catchUpMs = static_cast<double>(caughtUpAt - openedAt) / 1e6;
        trial.catchUpOrders = statuses;
        // The longest wait between two steps' ticks that overlaps the catch-up.
        qint64 gap = 0;
        // Opened at 100 ms and caught up at 260, ticks at 90, 140, 250 and 310 give waits of 50,
        // 110 and 60, all overlapping. The longest, 110 ms, is 2.2 steps of 50 ms.
        for (std::size_t i = 1; i < tickTimes.size(); ++i) {
            if (tickTimes[i] >= openedAt && tickTimes[i - 1] <= caughtUpAt)
                gap = std::max(gap, tickTimes[i] - tickTimes[i - 1]);
        }
        trial.largestGapSteps = static_cast<double>(gap) / 1e6 / tickMs;
    }
    // Read before stop(), since the entry in /proc goes away with the process.
    trial.peakRssKb = peakRssKb(process.processId());
    stop();
    trial.ok = true;
    return trial;
}

} // namespace bench::account

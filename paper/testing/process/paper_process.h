#pragma once

// The real paper-workstation executable as tests and benchmarks run it: on a
// loopback port of its own, without a window, on an account file of its own
// (never the user's), killed with SIGKILL (as a crash would end it) and
// started again on the same port and the same account. What it prints, its
// blotter, is kept across runs, each line as it is read. It keeps its door
// as it always does: each run writes a fresh token to the file for its port
// under XDG_RUNTIME_DIR (the test's own folder: see the shared test main),
// where the links find it; its own connections read it there too.
//
// Starting runs the caller's event loop until the process says it listens, so
// the links and windows of the same thread carry on meanwhile.

#include "workstation/protocol/protocol_codec.h"
#include "workstation/protocol/workstation_token.h"

#include <QByteArray>
#include <QEventLoop>
#include <QHostAddress>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <sys/prctl.h>
#include <utility>

namespace paper::testing {

class PaperProcess {
public:
    using Clock = std::chrono::steady_clock;

    // `options` go to every run (--today, --late-ms, ...).
    explicit PaperProcess(QString program, QStringList options = {})
        : m_program(std::move(program))
        , m_options(std::move(options)) {}
    ~PaperProcess() { kill(); }
    PaperProcess(const PaperProcess&) = delete;
    PaperProcess& operator=(const PaperProcess&) = delete;

    // Starts a run with these options besides the constant ones (--tick-ms N,
    // --fresh for a new account, ...): on a free port the first time, on the
    // same port after. True once it says it listens.
    bool start(const QStringList& options = {}, int timeoutMs = 10000) {
        if (running()) {
            m_error = QStringLiteral("already running");
            return false;
        }
        if (!m_accounts.isValid()) {
            m_error = QStringLiteral("no folder for the account: ") + m_accounts.errorString();
            return false;
        }
        m_error.clear();
        m_listening = false;
        m_tokenPath.clear();
        m_runStart = m_lines.size();
        m_process = std::make_unique<QProcess>();
        QProcess* process = m_process.get();
        QObject::connect(process, &QProcess::readyReadStandardOutput, process,
                         [this, process] { readLines(*process); });
        QObject::connect(process, &QProcess::readyReadStandardError, process, [this, process] {
            m_error += QString::fromUtf8(process->readAllStandardError());
        });
        // It must not outlive the test or benchmark that started it, even one that crashed.
        process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        process->start(m_program, QStringList{QStringLiteral("--port"), QString::number(m_port),
                                              QStringLiteral("--headless"),
                                              QStringLiteral("--account"), accountPath()} +
                                      m_options + options);
        if (!process->waitForStarted(timeoutMs)) {
            m_error = process->errorString();
            m_process.reset();
            return false;
        }
        // Its lines are read as they come (the slot above runs first); the
        // loop ends once one says it listens, or it ends, or the time is up.
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(process, &QProcess::readyReadStandardOutput, &loop, [this, &loop] {
            if (m_listening)
                loop.quit();
        });
        QObject::connect(process, &QProcess::finished, &loop, &QEventLoop::quit);
        deadline.start(timeoutMs);
        if (!m_listening)
            loop.exec();
        if (!m_listening) {
            if (m_error.isEmpty())
                m_error = QStringLiteral("paper-workstation did not say it listens");
            kill();
        }
        return m_listening;
    }

    // Ends the run at once with SIGKILL and waits until the process is gone, so
    // its port is free; what it printed before is kept.
    bool kill() {
        if (!m_process)
            return true;
        if (m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            if (!m_process->waitForFinished(10000)) {
                m_error = QStringLiteral("paper-workstation did not end on SIGKILL");
                return false;
            }
        }
        readLines(*m_process);
        m_process.reset();
        m_listening = false;
        return true;
    }

    bool running() const { return m_process && m_process->state() != QProcess::NotRunning; }
    quint16 port() const { return m_port; }
    // Where WORKSTATION_ADDRESS points a link at it.
    QByteArray address() const { return "127.0.0.1:" + QByteArray::number(m_port); }
    // The file the current (or last) run wrote its token to, as it said.
    QString tokenPath() const { return m_tokenPath; }
    // The token the current run asks for, read from that file; empty when
    // there is none (started with --no-token, say).
    QString token() const {
        QString problem;
        return m_tokenPath.isEmpty() ? QString()
                                     : workstation::token::readFile(m_tokenPath, &problem);
    }
    // When the current run was seen listening.
    Clock::time_point listeningAt() const { return m_listeningAt; }
    QString errorString() const { return m_error; }
    // The account file every run keeps.
    QString accountPath() const { return m_accounts.filePath(QStringLiteral("account.sqlite")); }

    // Every line printed, all runs in order.
    const QStringList& blotter() const { return m_lines; }
    // The lines of all runs that contain `text`.
    QStringList lines(const QString& text) const { return m_lines.filter(text); }
    // The lines of the current (or last) run that contain `text`.
    QStringList runLines(const QString& text) const { return m_lines.mid(m_runStart).filter(text); }

    // Called with each line as it is read.
    std::function<void(const QString&)> onLine;

    struct Quote {
        float bid = 0;
        float ask = 0;
        float last = 0;
    };
    // The quote it has now for a contract, from the snapshot a protocol 1
    // connection of its own gets on subscribing. Blocks the thread a moment.
    std::optional<Quote> quote(const QString& symbol, const QString& secType, const QString& expiry,
                               const QString& exchange) const {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        if (!socket.waitForConnected(5000))
            return std::nullopt;
        socket.write(workstation::protocol::encode(opening()));
        socket.write(workstation::protocol::encode(workstation::protocol::SubscribeQuotes{
            1, symbol, secType, expiry, 0, QString(), exchange, {}}));
        std::optional<float> bid, ask, last;
        while (!(bid && ask && last)) {
            if (!socket.canReadLine() && !socket.waitForReadyRead(5000))
                return std::nullopt;
            while (socket.canReadLine()) {
                const auto event = workstation::protocol::decodeEvent(socket.readLine());
                const auto* tick =
                    event.ok() ? std::get_if<workstation::protocol::PriceTick>(&*event.message)
                               : nullptr;
                if (!tick || tick->tickerId != 1)
                    continue;
                if (tick->tickType == 1)
                    bid = tick->price;
                else if (tick->tickType == 2)
                    ask = tick->price;
                else if (tick->tickType == 4)
                    last = tick->price;
            }
        }
        return Quote{*bid, *ask, *last};
    }

    // Opens (or grows) a position in the account as a trader working
    // elsewhere would: a market order on a protocol 1 connection of its own,
    // waited for until filled. Blocks the thread a moment.
    bool trade(const QString& action, qint32 quantity, const QString& symbol = QStringLiteral("ES"),
               const QString& expiry = QStringLiteral("200209")) const {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        if (!socket.waitForConnected(5000))
            return false;
        socket.write(workstation::protocol::encode(opening()));
        socket.write(workstation::protocol::encode(workstation::protocol::SubmitOrder{
            1, action, quantity, symbol, QStringLiteral("FUT"), expiry, 0, QString(),
            QStringLiteral("GLOBEX"), QString(), QStringLiteral("MKT"), 0, 0}));
        for (;;) {
            if (!socket.canReadLine() && !socket.waitForReadyRead(5000))
                return false;
            while (socket.canReadLine()) {
                const auto event = workstation::protocol::decodeEvent(socket.readLine());
                const auto* status =
                    event.ok() ? std::get_if<workstation::protocol::OrderStatus>(&*event.message)
                               : nullptr;
                if (status && status->orderId == 1 && status->status != QLatin1String("Submitted"))
                    return status->status == QLatin1String("Filled");
            }
        }
    }

    // The account's positions now, as its positions feed gives them to a
    // session of its own (one with the name "probe" on the blotter), up to
    // positionEnd. Blocks the thread a moment; nothing when it does not answer.
    std::optional<QList<workstation::protocol::Position>> positions() const {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        if (!socket.waitForConnected(5000))
            return std::nullopt;
        workstation::protocol::OpenConnection open{
            QString(), m_port, workstation::protocol::kProtocol2,
            QStringLiteral("positions-probe-%1").arg(++m_probes, 8, 10, QLatin1Char('0')),
            QStringLiteral("probe")};
        open.token = opening().token;
        socket.write(workstation::protocol::encode(open));
        socket.write(workstation::protocol::encode(workstation::protocol::ReqPositions{}));
        QList<workstation::protocol::Position> found;
        for (;;) {
            if (!socket.canReadLine() && !socket.waitForReadyRead(5000))
                return std::nullopt;
            while (socket.canReadLine()) {
                const auto event = workstation::protocol::decodeEvent(socket.readLine());
                if (!event.ok())
                    continue;
                if (std::holds_alternative<workstation::protocol::PositionEnd>(*event.message))
                    return found;
                if (const auto* position =
                        std::get_if<workstation::protocol::Position>(&*event.message))
                    found << *position;
            }
        }
    }

private:
    // A protocol 1 opening of its own, through the door.
    workstation::protocol::OpenConnection opening() const {
        workstation::protocol::OpenConnection call{
            QString(), m_port, workstation::protocol::kProtocolVersion, std::nullopt, std::nullopt};
        if (const QString given = token(); !given.isEmpty())
            call.token = given;
        return call;
    }

    void readLines(QProcess& process) {
        m_partial += process.readAllStandardOutput();
        qsizetype end = 0;
        while ((end = m_partial.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(m_partial.left(end));
            m_partial.remove(0, end + 1);
            m_lines << line;
            if (!m_listening) {
                static const QRegularExpression tokenLine(
                    QStringLiteral("^token in (.+) \\(readable by this user only\\)$"));
                if (const auto match = tokenLine.match(line); match.hasMatch())
                    m_tokenPath = match.captured(1);
                static const QRegularExpression listening(
                    QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
                if (const auto match = listening.match(line); match.hasMatch()) {
                    m_port = static_cast<quint16>(match.captured(1).toUInt());
                    m_listening = true;
                    m_listeningAt = Clock::now();
                }
            }
            if (onLine)
                onLine(line);
        }
    }

    QString m_program;
    QStringList m_options;
    QTemporaryDir m_accounts;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0; // 0 until the first run has taken a free one
    QString m_tokenPath;
    bool m_listening = false;
    Clock::time_point m_listeningAt;
    QByteArray m_partial;
    QStringList m_lines;
    qsizetype m_runStart = 0;
    QString m_error;
    mutable int m_probes = 0; // each positions() is a session of its own
};

} // namespace paper::testing

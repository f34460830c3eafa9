#pragma once

// QuickFIX's example counterparties as test peers: each in its own process,
// on a free loopback port, with settings written for the test (FIX 4.2, one
// session per client named) and its message store in the test's folder, so
// it can be killed and started again where it left off.

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <sys/types.h>

namespace fixvenue::testing {

inline QString peersFolder() {
    return QStringLiteral(FIX_PEERS_FOLDER);
}

inline quint16 freePort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

inline bool listening(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}

inline void writeText(const QString& path, const QString& text) {
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(text.toUtf8());
}

// The venue's settings: one initiator session from `sender` to `target`.
inline QString initiatorSettings(quint16 port, const QString& sender, const QString& target) {
    return QStringLiteral("[DEFAULT]\n"
                          "ConnectionType=initiator\n"
                          "ReconnectInterval=1\n"
                          "HeartBtInt=5\n"
                          "StartTime=00:00:00\n"
                          "EndTime=00:00:00\n"
                          "[SESSION]\n"
                          "BeginString=FIX.4.2\n"
                          "SenderCompID=%1\n"
                          "TargetCompID=%2\n"
                          "SocketConnectHost=127.0.0.1\n"
                          "SocketConnectPort=%3\n")
        .arg(sender, target)
        .arg(port);
}

class PeerProcess {
public:
    // `program` is "executor" or "ordermatch"; `name` its SenderCompID.
    PeerProcess(const QString& program, const QString& folder, const QString& name,
                const QStringList& clients)
        : m_program(peersFolder() + QLatin1Char('/') + program)
        , m_folder(folder)
        , m_port(freePort()) {
        QDir().mkpath(folder);
        QString text = QStringLiteral("[DEFAULT]\n"
                                      "ConnectionType=acceptor\n"
                                      "SocketAcceptPort=%1\n"
                                      "SocketReuseAddress=Y\n"
                                      "StartTime=00:00:00\n"
                                      "EndTime=00:00:00\n"
                                      "UseDataDictionary=N\n"
                                      "BeginString=FIX.4.2\n"
                                      "SenderCompID=%2\n"
                                      "FileStorePath=%3/store\n")
                           .arg(m_port)
                           .arg(name, folder);
        for (const QString& client : clients)
            text += QStringLiteral("[SESSION]\nTargetCompID=%1\n").arg(client);
        writeText(settingsPath(), text);
        // Its screen log is of no use here; ordermatch reads commands from
        // its standard input, which stays open while it runs.
        m_process.setStandardOutputFile(folder + QStringLiteral("/screen.log"));
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
    }
    ~PeerProcess() { kill(); }

    quint16 port() const { return m_port; }
    QString settingsPath() const { return m_folder + QStringLiteral("/peer.cfg"); }

    void start() {
        m_process.start(m_program, {settingsPath()});
        m_process.waitForStarted();
    }
    bool isListening() const { return listening(m_port); }
    // Held with SIGSTOP: what it is sent waits unread, and it answers
    // nothing, until thawed (SIGCONT).
    // Returns once every thread of it is stopped: the signal alone only asks.
    bool freeze() {
        signal(SIGSTOP);
        const QString tasks = QStringLiteral("/proc/%1/task").arg(m_process.processId());
        const QDeadlineTimer deadline(5000);
        while (!stopped(tasks)) {
            if (deadline.hasExpired())
                return false;
            QThread::yieldCurrentThread();
        }
        return true;
    }
    void thaw() { signal(SIGCONT); }
    // The messages it has sent of a type (35=<type>), from its file store.
    int sentOfType(const QString& type) const {
        int count = 0;
        const QDir store(m_folder + QStringLiteral("/store"));
        for (const QString& name : store.entryList({QStringLiteral("*.body")}, QDir::Files)) {
            QFile body(store.filePath(name));
            if (body.open(QIODevice::ReadOnly))
                count += static_cast<int>(body.readAll().count(QByteArray("\x01"
                                                                          "35=") +
                                                               type.toLatin1() + '\x01'));
        }
        return count;
    }
    // As a crash: no logout, the store left as it was.
    void kill() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished();
    }

private:
    static bool stopped(const QString& tasks) {
        const QStringList threads = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        return !threads.isEmpty() &&
               std::all_of(threads.begin(), threads.end(), [&](const QString& thread) {
                   QFile stat(tasks + QLatin1Char('/') + thread + QStringLiteral("/stat"));
                   if (!stat.open(QIODevice::ReadOnly))
                       return false;
                   const QByteArray line = stat.readAll();
                   const qsizetype close = line.lastIndexOf(')');
                   return close > 0 && line.mid(close + 2, 1) == "T";
               });
    }
    void signal(int number) {
        if (m_process.state() != QProcess::NotRunning)
            ::kill(static_cast<pid_t>(m_process.processId()), number);
    }

    QString m_program;
    QString m_folder;
    quint16 m_port;
    QProcess m_process;
};

} // namespace fixvenue::testing

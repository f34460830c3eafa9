#pragma once

// The venue in a process of its own (fix_venue_probe), to be killed.

#include <QProcess>
#include <QString>
#include <QStringList>

namespace fixvenue::testing {

class ProbeProcess {
public:
    ProbeProcess() {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process, [this] {
            while (m_process.canReadLine())
                lines << QString::fromUtf8(m_process.readLine()).trimmed();
        });
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    ~ProbeProcess() { kill(); }

    void start(const QString& settings, const QString& folder) {
        lines.clear();
        m_process.start(QStringLiteral(FIX_VENUE_PROBE), {settings, folder});
        m_process.waitForStarted();
    }
    void send(const QString& command) { m_process.write((command + QLatin1Char('\n')).toUtf8()); }
    // SIGKILL: no logout, nothing flushed but what the venue wrote itself.
    void kill() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished();
    }
    // Closing its input stops it cleanly (it logs out).
    bool quit() {
        m_process.closeWriteChannel();
        return m_process.waitForFinished(10000) && m_process.exitCode() == 0;
    }
    bool has(const QString& line) const { return lines.contains(line); }

    QStringList lines; // since the last start

private:
    QProcess m_process;
};

} // namespace fixvenue::testing

#pragma once

// A workstation of the bench's own that speaks just enough of the protocol to
// a link (connected, caughtUp, heartbeats) and then streams price and size
// ticks over the 39 quote rows at a set rate, on a thread of its own, over a
// real loopback socket, so the program's side does all it does with real
// quotes and the feeder's work is not the program's.

#include <QByteArray>
#include <QThread>
#include <atomic>
#include <vector>

namespace bench::gridticks {

class TickFeeder : public QThread {
public:
    // `lines`: the tick lines to write in turn, each with its "\n".
    TickFeeder(std::vector<QByteArray> lines, int ticksPerSecond);
    ~TickFeeder() override;

    // Listening, once start() returned; 0 until then.
    quint16 port() const { return m_port.load(); }
    qint64 written() const { return m_written.load(); }

protected:
    void run() override;

private:
    std::vector<QByteArray> m_lines;
    const int m_rate;
    std::atomic<quint16> m_port{0};
    std::atomic<qint64> m_written{0};
};

} // namespace bench::gridticks

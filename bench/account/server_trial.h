#pragma once

// One run of the real paper workstation on an account: from the process
// start to a new session answered (its caughtUp), then the catch-up of the
// bench's 50,000-order session timed while another connection watches its
// ticks, and the process's peak memory.

#include <QString>

namespace bench::account {

struct ServerTrial {
    bool ok = false;
    QString error;
    double startMs = 0;         // process start to a new session's caughtUp
    double catchUpMs = 0;       // the catch-up's openConnection to its caughtUp
    qint64 catchUpOrders = 0;   // the statuses it held
    double pingMs = 0;          // a heartbeat asked for during the catch-up, answered
    double largestGapSteps = 0; // the watcher's longest wait for ticks meanwhile, in steps
    qint64 peakRssKb = 0;       // VmHWM
};

// tickMs: the market step the server runs at.
ServerTrial runServerTrial(const QString& executable, const QString& account, int tickMs,
                           bool withCatchUp);

// The peak resident memory of a process, from /proc (0 when unreadable).
qint64 peakRssKb(qint64 pid);

} // namespace bench::account

#pragma once

// The figure with attached exits: Velquor's window with its real link against
// the real paper-workstation executable, which places the entry's target and
// stop itself in the step that fills it. Read at the workstation's side of
// the wire (WireTap): how many round trips through the program the exits
// waited on after the fill, and the time from the click to both exits
// working, beside the bare round trip the fallback figure uses too. The tap
// adds one relay hop to the entry on its way up (a read and a write on
// loopback); the reports are timed as the tap reads them, before it passes
// them on to the program.

#include <QString>
#include <vector>

class QApplication;

namespace exitlatency {

struct AttachedResults {
    // Empty when the run was made; else why there is no figure.
    QString failure;
    std::vector<int> roundTrips;      // after the fill, per sample
    std::vector<double> clickToExits; // us: the click queued -> both exits' "Submitted" read
    std::vector<double> fillToExits;  // us: the "Filled" read -> both exits' "Submitted" read
    std::vector<double> window;       // us: the click queued -> the entry reaching the wire
    std::vector<double> workstation;  // us: the entry reaching the wire -> both exits working
    std::vector<double> bare;         // us: the bare round trip
    int sameRead = 0;       // samples whose "Filled" and both "Submitted" came in one read
    int reportsInOrder = 0; // ... in the order "Filled", target, stop
    int blotterInOrder = 0; // ... whose blotter says fill, target, stop on consecutive lines
    int exitsSentByProgram = 0;
};

// One size of trade log, against a fresh run of `program` (a still market,
// an account file of its own).
AttachedResults runAttached(QApplication& app, int prefill, const QString& program, int warmup,
                            int samples, int settleTrips);

} // namespace exitlatency

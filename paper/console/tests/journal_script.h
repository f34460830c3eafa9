#pragma once

// Two days of two programs for the journal's tests, and the round trips
// they make, worked out by hand (ES 50 a point, NQ 20; times local):
//
//   velquor ES  BUY 2 5000.00 03-02 09:30:00, SELL 2 5003.25 09:45:30
//               -> A: long 2, +3.25 a contract: 6.50 points, 325.00, 930 s
//   velquor ES  SELL 1 5004.00 03-02 10:00, SELL 1 5006.00 10:05 (short 2 at 5005.00)
//   pomeral NQ  SELL 1 18000.00 03-02 11:00
//   velquor ES  BUY 3 5001.00 03-03 09:31: closes the short and goes long 1
//               -> B: short 2, 5005.00 to 5001.00: 8.00 points, 400.00, 84,660 s
//   velquor ES  SELL 1 4999.50 03-03 09:40
//               -> C: long 1, 5001.00 to 4999.50: -1.50 points, -75.00, 540 s
//   pomeral NQ  BUY 1 17990.25 03-03 10:00
//               -> D: short 1, 18000.00 to 17990.25: 9.75 points, 195.00, 82,800 s
//   pomeral ES  BUY 1 5000.00 03-03 10:30: still open, in no round trip

#include "paper/console/tests/scripted_account.h"

#include <QStringList>

namespace paper::console::testing {

inline bool writeJournalScript(ScriptedAccount& a) {
    const QString m = QStringLiteral("202606");
    return a.fill("velquor", "BUY", 2, "ES", 20000, at(2026, 3, 2, 9, 30), m) &&
           a.fill("velquor", "SELL", 2, "ES", 20013, at(2026, 3, 2, 9, 45, 30), m) &&
           a.fill("velquor", "SELL", 1, "ES", 20016, at(2026, 3, 2, 10, 0), m) &&
           a.fill("velquor", "SELL", 1, "ES", 20024, at(2026, 3, 2, 10, 5), m) &&
           a.fill("pomeral", "SELL", 1, "NQ", 72000, at(2026, 3, 2, 11, 0), m) &&
           a.fill("velquor", "BUY", 3, "ES", 20004, at(2026, 3, 3, 9, 31), m) &&
           a.fill("velquor", "SELL", 1, "ES", 19998, at(2026, 3, 3, 9, 40), m) &&
           a.fill("pomeral", "BUY", 1, "NQ", 71961, at(2026, 3, 3, 10, 0), m) &&
           a.fill("pomeral", "BUY", 1, "ES", 20000, at(2026, 3, 3, 10, 30), m);
}

inline const QString kTripsHeader = QStringLiteral(
    "Program,Symbol,Month,Side,Quantity,Entry time,Entry price,Exit time,Exit price,Points,"
    "Money,Fees,Net,Duration (s)");
inline const QString kTripA = QStringLiteral(
    "velquor,ES,202606,LONG,2,2026-03-02 09:30:00,5000.00,2026-03-02 09:45:30,5003.25,6.50,"
    "325.00,0.00,325.00,930");
inline const QString kTripB = QStringLiteral(
    "velquor,ES,202606,SHORT,2,2026-03-02 10:00:00,5005.00,2026-03-03 09:31:00,5001.00,8.00,"
    "400.00,0.00,400.00,84660");
inline const QString kTripC = QStringLiteral(
    "velquor,ES,202606,LONG,1,2026-03-03 09:31:00,5001.00,2026-03-03 09:40:00,4999.50,-1.50,"
    "-75.00,0.00,-75.00,540");
inline const QString kTripD = QStringLiteral(
    "pomeral,NQ,202606,SHORT,1,2026-03-02 11:00:00,18000.00,2026-03-03 10:00:00,17990.25,9.75,"
    "195.00,0.00,195.00,82800");
inline const QString kFillsHeader =
    QStringLiteral("Sequence,Time,Program,Id,Action,Quantity,Symbol,Month,Price,Fees");

// The lines of a text file, without the last line's end.
inline QStringList linesOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {QStringLiteral("(cannot read %1)").arg(path)};
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace paper::console::testing

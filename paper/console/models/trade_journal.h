#pragma once

// The trade journal: each program's round trips, from flat to flat in one
// instrument and month (entry, exit, points, money, fees, how long it took),
// and the fills they came of, written as CSV for a range of days.
//
// A round trip is a program's own: its fills in one instrument and month,
// from the one that leaves flat to the one that comes back to flat; a fill
// that goes through flat ends one trip and starts the next with the rest
// (its fees shared by quantity). Profit is counted as the positions count
// it (average cost): points times contracts, money by the instrument's
// multiplier. A trip belongs to the day it ended; one still open is not in
// the journal. Days and times are local, as the console shows them.

#include "paper/core/account_history.h"
#include "paper/core/contract_catalog.h"

#include <QDate>
#include <QString>
#include <map>
#include <tuple>
#include <vector>

namespace paper::console {

struct RoundTrip {
    QString client;
    QString symbol;
    QString secType;
    QString month;
    qint64 ticksPerPoint = 0;
    int side = 0;          // 1 long, -1 short
    qint64 quantity = 0;   // contracts (or shares) entered
    qint64 entryMs = 0;    // its first fill
    qint64 exitMs = 0;     // its last
    double entryPrice = 0; // the average of its entries
    double exitPrice = 0;  // the average of its exits
    double points = 0;     // realised, every contract counted
    double money = 0;
    double fees = 0;
};

class TradeJournal {
public:
    // The catalog (multipliers) must outlive the journal.
    explicit TradeJournal(const paper::ContractCatalog& catalog);

    // Takes the next fill, in the order they were made.
    void add(const paper::HistoryFill& fill);
    // The round trips ended so far, in the order they ended.
    const std::vector<RoundTrip>& roundTrips() const { return m_closed; }

private:
    struct Open {
        RoundTrip trip;
        qint64 net = 0;
        double average = 0; // of what is open, in points
        double entered = 0; // price times quantity of the entries
        double exited = 0;  // of the exits
        qint64 exitQuantity = 0;
    };
    using Key = std::tuple<QString, QString, QString, QString>;

    void start(Open& open, const paper::FillRecord& fill, qint64 quantity, double fees);

    const paper::ContractCatalog& m_catalog;
    std::map<Key, Open> m_open;
    std::vector<RoundTrip> m_closed;
};

struct JournalExport {
    bool ok = false;
    QString error;     // what went wrong, as a sentence
    QString tripsPath; // the round trips
    QString fillsPath; // the fills
    int roundTrips = 0;
    int fills = 0;
};

// Where the fills go beside the round trips: "journal.csv" -> "journal-fills.csv".
QString journalFillsPath(const QString& tripsPath);

// Writes the round trips that ended on the days from `from` to `to` (both
// included; an invalid date leaves that end open) to tripsPath, and the
// fills of those days beside it (journalFillsPath). The whole history is
// read, a page at a time, since a trip may have started before `from`.
JournalExport exportJournal(const paper::AccountHistory& history,
                            const paper::ContractCatalog& catalog, const QDate& from,
                            const QDate& to, const QString& tripsPath);

// The CSV's lines, for tests and the files.
QString roundTripsHeader();
QString roundTripLine(const RoundTrip& trip);
QString fillsHeader();
QString fillLine(const paper::HistoryFill& fill);

} // namespace paper::console

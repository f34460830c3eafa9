/*
 * Turns an account's fills into round trips, each running from a first entry until the net
 * quantity is back at zero, and writes trips and fills to two CSV files. exportJournal() reads the
 * history in pages, oldest first, and hands the fills to TradeJournal::add(), which keeps a
 * running Open per client, symbol, type and month. After each page the export writes the newly
 * closed trips whose exit falls in the range. The fills have to go in by rising sequence, since
 * averages and closings build on what came before.
 */
#include "paper/console/models/trade_journal.h"

#include "paper/console/models/console_format.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace paper::console {

namespace {

// Fills read at a time. A shorter page tells the export that it has reached the end.
constexpr int kPage = 2000;

// A CSV field: quoted when it holds a comma, a quote or a line break.
QString field(const QString& text) {
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') &&
        !text.contains(u'\r'))
        return text;
    // Inner quotes are doubled before the outer ones go on, so a"b becomes "a""b".
    QString quoted = text;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

QString csv(const QStringList& fields) {
    QStringList out;
    for (const QString& f : fields)
        out << field(f);
    return out.join(u',');
}

// The day in the local time zone, which decides where a fill near midnight belongs.
QDate dayOf(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms).date();
}

// An invalid date leaves that end open, and both end days count as inside.
bool within(const QDate& day, const QDate& from, const QDate& to) {
    return (!from.isValid() || day >= from) && (!to.isValid() || day <= to);
}

} // namespace

TradeJournal::TradeJournal(const paper::ContractCatalog& catalog)
    : m_catalog(catalog) {}

// Replaces open with a new trip. Quantity and fees come apart from the fill, because a fill that
// reverses a position leaves only part of each to the new trip.
void TradeJournal::start(Open& open, const paper::FillRecord& fill, qint64 quantity, double fees) {
    const int side = fill.action == QLatin1String("BUY") ? 1 : -1;
    open = Open{};
    RoundTrip& trip = open.trip;
    trip.client = fill.client;
    trip.symbol = fill.symbol;
    trip.secType = fill.secType;
    trip.month = fill.month;
    trip.ticksPerPoint = fill.ticksPerPoint;
    trip.side = side;
    trip.quantity = quantity;
    trip.entryMs = fill.atMs;
    trip.fees = fees;
    // The net is signed while the trip's quantity is not: a sale of 2 gives -2 and 2.
    open.net = side * quantity;
    open.average = fill.price();
    open.entered = fill.price() * static_cast<double>(quantity);
}

void TradeJournal::add(const paper::HistoryFill& row) {
    const paper::FillRecord& fill = row.fill;
    const bool buy = fill.action == QLatin1String("BUY");
    if ((!buy && fill.action != QLatin1String("SELL")) || fill.quantity < 1 ||
        fill.ticksPerPoint <= 0)
        return;
    const qint64 quantity = fill.quantity;
    const int side = buy ? 1 : -1;
    const double price = fill.price();
    // The client is part of the key, so two clients trading the same contract have separate trips.
    Open& open = m_open[Key{fill.client, fill.symbol, fill.secType, fill.month}];
    if (open.net == 0) {
        start(open, fill, quantity, row.fees);
        return;
    }
    // More in the same direction moves the average by weight: 2 held at 100 and 1 more at 103 give
    // (200 + 103) / 3 = 101.
    if ((open.net > 0) == (side > 0)) {
        const double held = static_cast<double>(std::llabs(open.net));
        open.average = (open.average * held + price * static_cast<double>(quantity)) /
                       (held + static_cast<double>(quantity));
        open.entered += price * static_cast<double>(quantity);
        open.trip.quantity += quantity;
        open.trip.fees += row.fees;
        open.net += side * quantity;
        return;
    }
    // An opposite fill closes at most what is held. Selling 5 at 104 with a fee of 2.50 against 3
    // long at 101 closes 3, so share is 0.6: the trip gains 9 points and bears 1.50. The other 2
    // and the fee's remaining 1.00 start a short trip at the end.
    const qint64 closed = std::min(quantity, std::llabs(open.net));
    const double share = static_cast<double>(closed) / static_cast<double>(quantity);
    RoundTrip& trip = open.trip;
    // The side turns the difference round for a short, where a price below the average is a gain.
    // A partial close leaves the average as it is.
    trip.points += static_cast<double>(closed) * (price - open.average) * trip.side;
    trip.fees += row.fees * share;
    open.exited += price * static_cast<double>(closed);
    open.exitQuantity += closed;
    open.net += side * closed;
    if (open.net != 0)
        return;
    trip.exitMs = fill.atMs;
    // Covers every entry of the trip, so it can differ from open.average: buying 2 at 100, selling
    // 1 and buying 1 at 120 gives 320 / 3 = 106.67, while the running average is 110.
    trip.entryPrice = open.entered / static_cast<double>(trip.quantity);
    trip.exitPrice = open.exited / static_cast<double>(open.exitQuantity);
    const auto terms = m_catalog.terms(trip.symbol, trip.secType);
    trip.money = trip.points * (terms ? terms->multiplier : 1.0);
    // trip refers into open, so it is copied to the list before open is cleared.
    m_closed.push_back(trip);
    open = Open{};
    if (quantity > closed)
        start(open, fill, quantity - closed, row.fees * (1.0 - share));
}

QString journalFillsPath(const QString& tripsPath) {
    const QFileInfo info(tripsPath);
    const QString suffix = info.suffix();
    // Only the last suffix is split off: a.b.csv gives a.b-fills.csv, and trips without a suffix
    // gives trips-fills.csv.
    const QString base = suffix.isEmpty() ? info.fileName() : info.completeBaseName();
    const QString name = base + QStringLiteral("-fills") +
                         (suffix.isEmpty() ? QStringLiteral(".csv") : u'.' + suffix);
    return info.dir().filePath(name);
}

QString roundTripsHeader() {
    return csv({QStringLiteral("Program"), QStringLiteral("Symbol"), QStringLiteral("Month"),
                QStringLiteral("Side"), QStringLiteral("Quantity"), QStringLiteral("Entry time"),
                QStringLiteral("Entry price"), QStringLiteral("Exit time"),
                QStringLiteral("Exit price"), QStringLiteral("Points"), QStringLiteral("Money"),
                QStringLiteral("Fees"), QStringLiteral("Net"), QStringLiteral("Duration (s)")});
}

// The fields follow the order of roundTripsHeader(), so a column has to be added to both. The
// duration drops part seconds: 1999 ms gives 1.
QString roundTripLine(const RoundTrip& trip) {
    return csv({trip.client, trip.symbol, trip.month,
                trip.side > 0 ? QStringLiteral("LONG") : QStringLiteral("SHORT"),
                QString::number(trip.quantity), formatDateTime(trip.entryMs),
                formatAverage(trip.entryPrice, trip.ticksPerPoint), formatDateTime(trip.exitMs),
                formatAverage(trip.exitPrice, trip.ticksPerPoint),
                formatPrice(trip.points, trip.ticksPerPoint), formatMoney(trip.money),
                formatMoney(trip.fees), formatMoney(trip.money - trip.fees),
                QString::number((trip.exitMs - trip.entryMs) / 1000)});
}

QString fillsHeader() {
    return csv({QStringLiteral("Sequence"), QStringLiteral("Time"), QStringLiteral("Program"),
                QStringLiteral("Id"), QStringLiteral("Action"), QStringLiteral("Quantity"),
                QStringLiteral("Symbol"), QStringLiteral("Month"), QStringLiteral("Price"),
                QStringLiteral("Fees")});
}

QString fillLine(const paper::HistoryFill& row) {
    const paper::FillRecord& fill = row.fill;
    return csv({QString::number(fill.sequence), formatDateTime(fill.atMs), fill.client,
                QString::number(fill.orderId), fill.action, QString::number(fill.quantity),
                fill.symbol, fill.month, formatPrice(fill.price(), fill.ticksPerPoint),
                formatMoney(row.fees)});
}

JournalExport exportJournal(const paper::AccountHistory& history,
                            const paper::ContractCatalog& catalog, const QDate& from,
                            const QDate& to, const QString& tripsPath) {
    JournalExport result;
    result.tripsPath = tripsPath;
    result.fillsPath = journalFillsPath(tripsPath);
    if (from.isValid() && to.isValid() && from > to) {
        result.error = QStringLiteral("the range ends (%1) before it starts (%2)")
                           .arg(to.toString(Qt::ISODate), from.toString(Qt::ISODate));
        return result;
    }
    if (!history.isOpen()) {
        result.error = QStringLiteral("the account is not open");
        return result;
    }
    // Written whole or not at all: a half-written journal reads as a wrong one.
    QSaveFile trips(tripsPath);
    QSaveFile fills(result.fillsPath);
    for (QSaveFile* file : {&trips, &fills}) {
        // A QSaveFile destroyed without commit() leaves its target as it was, so the error returns
        // ahead of the commits need not remove anything.
        if (!file->open(QIODevice::WriteOnly | QIODevice::Text)) {
            result.error = QStringLiteral("%1 cannot be written: %2")
                               .arg(file->fileName(), file->errorString());
            return result;
        }
    }
    const auto line = [](QSaveFile& file, const QString& text) {
        // The result of write() is not looked at, because QSaveFile remembers a failed write and
        // commit() then fails.
        file.write(text.toUtf8() + '\n');
    };
    line(trips, roundTripsHeader());
    line(fills, fillsHeader());

    TradeJournal journal(catalog);
    size_t written = 0;
    qint64 after = 0;
    for (;;) {
        const std::vector<paper::HistoryFill> page = history.oldestAfter(after, kPage);
        for (const paper::HistoryFill& fill : page) {
            // Leaves only the loop over this page; the check after the trips are written ends the
            // reading.
            if (to.isValid() && dayOf(fill.fill.atMs) > to)
                break;
            // Fills from before the range are added too, so a trip opened earlier and closed
            // within it has its true entry. Only the fills file leaves them out.
            journal.add(fill);
            if (within(dayOf(fill.fill.atMs), from, to)) {
                line(fills, fillLine(fill));
                ++result.fills;
            }
        }
        // An empty page is either the end of the fills or a failed read, and the error string
        // tells which.
        if (page.empty() && !history.errorString().isEmpty()) {
            result.error =
                QStringLiteral("the account's fills cannot be read: %1").arg(history.errorString());
            return result;
        }
        // written carries over from page to page, so no trip is written twice. A trip counts by
        // the day of its exit, and a position still open gets no line.
        for (; written < journal.roundTrips().size(); ++written) {
            const RoundTrip& trip = journal.roundTrips()[written];
            if (within(dayOf(trip.exitMs), from, to)) {
                line(trips, roundTripLine(trip));
                ++result.roundTrips;
            }
        }
        // With exactly 2000 fills the first page is full, so a second read returns an empty page
        // and ends the loop here.
        if (static_cast<int>(page.size()) < kPage ||
            (to.isValid() && dayOf(page.back().fill.atMs) > to))
            break;
        after = page.back().fill.sequence;
    }
    for (QSaveFile* file : {&trips, &fills}) {
        if (!file->commit()) {
            result.error = QStringLiteral("%1 cannot be written: %2")
                               .arg(file->fileName(), file->errorString());
            return result;
        }
    }
    result.ok = true;
    return result;
}

} // namespace paper::console

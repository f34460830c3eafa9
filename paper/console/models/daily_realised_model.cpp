/*
 * Replays the account's fills through its own positions and adds what each one realised to its
 * local day and to the total. Fills reach count() by two ways: readChunk() pages through the
 * history until it is read through, and take() passes on new ones after that. m_read, the last
 * sequence counted, is both the place where the next page starts and the guard against counting a
 * fill twice. Fills must be counted in order, because the profit of a close depends on the
 * position built before it.
 */
#include "paper/console/models/daily_realised_model.h"

#include "paper/console/models/console_format.h"

#include <QDateTime>
#include <algorithm>
#include <iterator>

namespace paper::console {

// With no history, or one that held no fills when the feed was made, there is nothing to catch up
// on and live fills count at once. The chunk is at least 1: with 0 no page could be shorter than
// asked, and the reading would never end.
DailyRealisedModel::DailyRealisedModel(FillFeed& feed, const paper::ContractCatalog& catalog,
                                       QObject* parent, int chunk)
    : QAbstractTableModel(parent)
    , m_history(feed.history())
    , m_positions(catalog)
    , m_chunk(std::max(1, chunk))
    , m_complete(!m_history || feed.startSequence() == 0) {
    connect(&feed, &FillFeed::added, this, &DailyRealisedModel::take);
    m_reader.setInterval(kPauseMs);
    connect(&m_reader, &QTimer::timeout, this, &DailyRealisedModel::readChunk);
}

void DailyRealisedModel::startReading() {
    // Starting a running timer again would restart its interval.
    if (!m_complete && !m_reader.isActive())
        m_reader.start();
}

void DailyRealisedModel::completeNow() {
    // Blocks until the last page is counted; completed() goes out from within the last
    // readChunk().
    while (!m_complete)
        readChunk();
}

void DailyRealisedModel::readChunk() {
    if (m_complete)
        return;
    const std::vector<paper::HistoryFill> chunk = m_history->oldestAfter(m_read, m_chunk);
    count(chunk);
    // A page shorter than asked is the last. With 1000 fills and chunks of 500, a third, empty
    // page ends the reading.
    if (static_cast<int>(chunk.size()) < m_chunk) {
        m_complete = true;
        m_reader.stop();
        // The figures are already up to date; this makes the views drop "(counting)" from the
        // total's name.
        const QModelIndex total = index(0, 0);
        Q_EMIT dataChanged(total, total);
        Q_EMIT completed();
    }
}

void DailyRealisedModel::take(const std::vector<paper::HistoryFill>& fills) {
    // While the history is read, a new fill is in it already: the reading
    // counts it, in its place.
    if (m_complete)
        count(fills);
}

void DailyRealisedModel::count(const std::vector<paper::HistoryFill>& fills) {
    if (fills.empty())
        return;
    for (const paper::HistoryFill& row : fills) {
        const paper::FillRecord& fill = row.fill;
        if (m_history) {
            if (fill.sequence <= m_read)
                continue; // counted
            // Moved on before apply(), so a fill the positions turn away is passed for good and
            // cannot hold up the reading.
            m_read = fill.sequence;
        }
        const paper::Position* before = m_positions.find(fill.symbol, fill.secType, fill.month);
        // Taken as a number before apply() changes the position. If realised money goes from 120
        // to 150, this fill made 30.
        const double was = before ? before->realisedMoney() : 0.0;
        if (!m_positions.apply(fill))
            continue;
        const double made =
            m_positions.find(fill.symbol, fill.secType, fill.month)->realisedMoney() - was;
        const QDate date = QDateTime::fromMSecsSinceEpoch(fill.atMs).date();
        const int at = rowOfDay(date);
        if (at < 0) {
            // Where the new day goes among the others, newest first.
            const int row =
                1 + static_cast<int>(std::distance(m_days.begin(), m_days.lower_bound(date)));
            // The days sort newest first, so lower_bound() gives the first one not newer than the
            // date, and the 1 skips the total row. With the 5th and 3rd held, the 4th goes in at
            // row 2.
            beginInsertRows({}, row, row);
            m_days.emplace(date, DayTotals{});
            endInsertRows();
        }
        DayTotals& day = m_days[date];
        // Day and total get the same amounts, so the total stays the sum of the days.
        for (DayTotals* totals : {&day, &m_total}) {
            totals->fills += 1;
            totals->realised += made;
            totals->fees += row.fees;
        }
    }
    // Sent once for the whole batch, after the rows are inserted, so rowCount() already includes
    // the new days.
    Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
    Q_EMIT changed();
}

int DailyRealisedModel::rowOfDay(const QDate& date) const {
    const auto found = m_days.find(date);
    if (found == m_days.end())
        return -1;
    return 1 + static_cast<int>(std::distance(m_days.begin(), found));
}

DailyRealisedModel::DayTotals DailyRealisedModel::day(const QDate& date) const {
    const auto found = m_days.find(date);
    return found == m_days.end() ? DayTotals{} : found->second;
}

int DailyRealisedModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 1 + static_cast<int>(m_days.size());
}

int DailyRealisedModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant DailyRealisedModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role == Qt::TextAlignmentRole)
        return index.column() == Day ? QVariant(Qt::AlignLeft | Qt::AlignVCenter)
                                     : QVariant(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    const DayTotals* totals = &m_total;
    QString name = m_complete ? QStringLiteral("Total") : QStringLiteral("Total (counting)");
    // Row 0 is the total, so row 1 is the first, newest day in the map.
    if (index.row() > 0) {
        const auto at = std::next(m_days.begin(), index.row() - 1);
        totals = &at->second;
        name = at->first.toString(Qt::ISODate);
    }
    switch (index.column()) {
    case Day:
        return name;
    case Fills:
        return QString::number(totals->fills);
    case Realised:
        return formatMoney(totals->realised);
    case Fees:
        return formatMoney(totals->fees);
    case Net:
        // Fees are kept apart from the profit until here: 150.00 realised with 4.20 in fees shows
        // 145.80.
        return formatMoney(totals->realised - totals->fees);
    default:
        return {};
    }
}

QVariant DailyRealisedModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char* const names[] = {"Day", "Fills", "Realised", "Fees", "Net"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(names[section]) : QVariant();
}

} // namespace paper::console

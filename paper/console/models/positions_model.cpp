/*
 * Keeps a copy of each position with its last price and shows a computed total row below them.
 * take() runs when the feed reports a fill and copies the position anew from m_positions, which
 * must already include that fill; refresh() runs on the timer and renews only the last prices.
 * Profit is not stored: data() and totalData() work it out when a view asks. A changed row is
 * therefore followed by a signal for the total row too.
 */
#include "paper/console/models/positions_model.h"

#include "paper/console/models/console_format.h"
#include "paper/console/models/console_roles.h"
#include "paper/core/client_text.h"

#include <tuple>

namespace paper::console {

namespace {

// The order of the rows. take() places a new row by it, so it has to match the order in which the
// constructor receives the positions.
bool before(const paper::Position& a, const paper::Position& b) {
    return std::tie(a.symbol, a.secType, a.month) < std::tie(b.symbol, b.secType, b.month);
}

} // namespace

PositionsModel::PositionsModel(const PaperMarket& market, const paper::Positions& positions,
                               ConsoleFeed& feed, int refreshMs, QObject* parent)
    : QAbstractTableModel(parent)
    , m_market(market)
    , m_positions(positions) {
    for (paper::Position& position : m_positions.all()) {
        Row row{std::move(position), std::nullopt};
        // Looked up through the row, because position has just been moved from.
        row.last = lastOf(row.position.symbol, row.position.secType);
        m_rows.push_back(std::move(row));
    }
    connect(&feed, &ConsoleFeed::filled, this, &PositionsModel::take);
    m_timer.setInterval(refreshMs);
    connect(&m_timer, &QTimer::timeout, this, &PositionsModel::refresh);
    if (refreshMs > 0)
        m_timer.start();
}

std::optional<double> PositionsModel::lastOf(const QString& symbol, const QString& secType) const {
    const auto quote = m_market.quote(symbol, secType);
    // A tick scale of zero or less counts as no price, which also keeps the division below away
    // from zero. Otherwise 15001 ticks at 100 per point give 150.01.
    if (!quote || quote->ticksPerPoint <= 0)
        return std::nullopt;
    // From the ticks, not the wire's single precision (150.01 as a float is
    // 150.009995), or a figure against it is off by that much.
    return static_cast<double>(quote->lastTicks) / static_cast<double>(quote->ticksPerPoint);
}

void PositionsModel::take(const paper::FillRecord& fill) {
    const paper::Position* now = m_positions.find(fill.symbol, fill.secType, fill.month);
    // A fill without a position in m_positions leaves the table as it is.
    if (!now)
        return;
    int row = rowOf(fill.symbol, fill.secType, fill.month);
    if (row < 0) {
        row = 0;
        // Walks past the rows that sort before the new one, so that it lands in order, at the
        // latest just above the total row.
        while (row < static_cast<int>(m_rows.size()) &&
               before(m_rows[static_cast<size_t>(row)].position, *now))
            ++row;
        beginInsertRows({}, row, row);
        m_rows.insert(m_rows.begin() + row, Row{*now, lastOf(now->symbol, now->secType)});
        endInsertRows();
    } else {
        Row& r = m_rows[static_cast<size_t>(row)];
        r.position = *now;
        r.last = lastOf(now->symbol, now->secType);
        Q_EMIT dataChanged(index(row, 0), index(row, ColumnCount - 1));
    }
    // Counted after the possible insertion, which moves the total row down by one.
    const int total = static_cast<int>(m_rows.size());
    Q_EMIT dataChanged(index(total, 0), index(total, ColumnCount - 1));
    // Sent last, so a listener finds the row and the total already up to date.
    Q_EMIT positionChanged(row);
}

void PositionsModel::refresh() {
    bool any = false;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        Row& r = m_rows[i];
        const std::optional<double> last = lastOf(r.position.symbol, r.position.secType);
        // Compares the optionals themselves, so a price that appears or goes away counts as a
        // change too.
        if (last == r.last)
            continue;
        r.last = last;
        any = true;
        const int row = static_cast<int>(i);
        // Last, OpenPoints and OpenMoney stand side by side in Column and are the cells that
        // depend on the last price. Moving one of them out of this span would leave it stale on
        // screen.
        Q_EMIT dataChanged(index(row, Last), index(row, OpenMoney));
    }
    if (any) {
        const int total = static_cast<int>(m_rows.size());
        Q_EMIT dataChanged(index(total, 0), index(total, ColumnCount - 1));
    }
}

const paper::Position* PositionsModel::positionAt(int row) const {
    if (row < 0 || row >= static_cast<int>(m_rows.size()))
        return nullptr;
    return &m_rows[static_cast<size_t>(row)].position;
}

int PositionsModel::rowOf(const QString& symbol, const QString& secType,
                          const QString& month) const {
    for (size_t i = 0; i < m_rows.size(); ++i) {
        const paper::Position& p = m_rows[i].position;
        if (p.symbol == symbol && p.secType == secType && p.month == month)
            return static_cast<int>(i);
    }
    return -1;
}

int PositionsModel::rowCount(const QModelIndex& parent) const {
    // One more than the positions, for the total row, so a table without positions still has one
    // row.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size()) + 1;
}

int PositionsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant PositionsModel::totalData(int column) const {
    switch (column) {
    case Symbol:
        return QStringLiteral("Total");
    case OpenMoney: {
        double open = 0;
        for (const Row& r : m_rows) {
            // A flat position has no open profit and needs no last price. Without this skip, a
            // closed position in an instrument with no quote would make the total incomplete.
            if (r.position.net == 0)
                continue;
            // One open position without a price replaces the whole sum, since a total that left it
            // out would look like a full one.
            if (!r.last)
                return QStringLiteral("incomplete: a position has no last price");
            open += r.position.openMoney(*r.last);
        }
        return formatMoney(open);
    }
    case RealisedMoney: {
        // Flat rows count here, as what they realised remains after the position is closed.
        double realised = 0;
        for (const Row& r : m_rows)
            realised += r.position.realisedMoney();
        return formatMoney(realised);
    }
    default:
        return QString();
    }
}

QVariant PositionsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role == Qt::TextAlignmentRole)
        return index.column() >= Net ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                     : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    if (role == kSideRole) {
        const paper::Position* p = positionAt(index.row());
        // positionAt() gives null for the total row, which therefore has side 0. A net of -3 gives
        // -1.
        return p ? (p->net > 0 ? 1 : p->net < 0 ? -1 : 0) : 0;
    }
    if (role != Qt::DisplayRole)
        return {};
    // Has to come before m_rows is indexed, because the number of the total row is one past its
    // end.
    if (isTotalRow(index.row()))
        return totalData(index.column());
    const Row& r = m_rows[static_cast<size_t>(index.row())];
    const paper::Position& p = r.position;
    const bool open = p.net != 0;
    switch (index.column()) {
    case Symbol:
        return paper::printable(p.symbol);
    case Month:
        return paper::printable(p.month);
    case Net:
        return QString::number(p.net);
    case Average:
        return open ? formatAverage(p.averagePrice(), p.ticksPerPoint) : QString();
    case Last:
        return r.last ? formatPrice(*r.last, p.ticksPerPoint) : QString();
    // Points at the tick's precision, money in cents: an average between
    // ticks makes no figure finer than the market's own.
    case OpenPoints:
        // A flat position has a known profit of zero, shown even without a last price. An open one
        // without a price leaves the cell blank.
        if (!open)
            return formatPrice(0, p.ticksPerPoint);
        return r.last ? formatPrice(p.openPoints(*r.last), p.ticksPerPoint) : QString();
    case OpenMoney:
        if (!open)
            return formatMoney(0);
        return r.last ? formatMoney(p.openMoney(*r.last)) : QString();
    case RealisedPoints:
        return formatPrice(p.realisedPoints(), p.ticksPerPoint);
    case RealisedMoney:
        return formatMoney(p.realisedMoney());
    default:
        return {};
    }
}

QVariant PositionsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // The section is checked ahead of the role, as both roles below read names with it.
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return {};
    // Two lines where one would make the column wider than its figures; a
    // screen reader hears them as one.
    static const char* const names[] = {
        "Symbol",         "Month",        "Net",         "Average",
        "Last",           "Open\npoints", "Open\nmoney", "Realised\npoints",
        "Realised\nmoney"};
    QString name = QString::fromLatin1(names[section]);
    if (role == Qt::AccessibleTextRole)
        return name.replace(u'\n', u' ');
    if (role != Qt::DisplayRole)
        return {};
    return name;
}

} // namespace paper::console

/*
 * Serves the fills to a Qt view from one deque, newest first, that grows at both ends. fetchMore()
 * appends older pages from the account history at the back, while add() puts the fills the feed
 * announces at the front. Pages begin at the feed's start sequence and go down, with m_oldestRead
 * moving to the oldest fill of each page. Both methods wrap their change in the begin and end
 * insert calls and hold m_inserting meanwhile, so no page is fetched in the middle of another
 * insertion.
 */
#include "paper/console/models/fills_model.h"

#include "paper/console/models/console_format.h"
#include "paper/console/models/console_roles.h"
#include "paper/core/client_text.h"

#include "paper/market/fee_schedule.h"
#include <QScopedValueRollback>

namespace paper::console {

// Reading starts one past the start sequence, so that the first page can include the fill with
// that sequence itself.
FillsModel::FillsModel(FillFeed& feed, QObject* parent)
    : QAbstractTableModel(parent)
    , m_history(feed.history())
    , m_oldestRead(feed.startSequence() + 1)
    , m_more(m_history && feed.startSequence() > 0) {
    connect(&feed, &FillFeed::added, this, &FillsModel::add);
    // The first page now, so the table opens on the latest fills.
    if (m_more)
        fetchMore({});
}

bool FillsModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && m_more;
}

void FillsModel::fetchMore(const QModelIndex& parent) {
    // Not while rows go in: a view or a check that asks for more as they do
    // asks again once they are in.
    if (!canFetchMore(parent) || m_inserting)
        return;
    std::vector<paper::HistoryFill> page = m_history->newestBefore(m_oldestRead, kPageSize);
    // A full page means there may be more. With exactly 200 earlier fills the first page leaves
    // m_more true, and the next read comes back empty and clears it.
    m_more = static_cast<int>(page.size()) == kPageSize;
    if (page.empty())
        return;
    // The last entry of a page is its oldest. Its sequence is taken here, before the rows are
    // moved out of the page.
    m_oldestRead = page.back().fill.sequence;
    const int first = rowCount();
    const QScopedValueRollback inserting(m_inserting, true);
    beginInsertRows({}, first, first + static_cast<int>(page.size()) - 1);
    m_rows.insert(m_rows.end(), std::make_move_iterator(page.begin()),
                  std::make_move_iterator(page.end()));
    endInsertRows();
}

void FillsModel::add(const std::vector<paper::HistoryFill>& fills) {
    if (fills.empty())
        return;
    const QScopedValueRollback inserting(m_inserting, true);
    // Pushing each fill to the front reverses the batch: 7, 8, 9 end as 9, 8, 7 in rows 0 to 2, so
    // a batch has to come oldest first.
    beginInsertRows({}, 0, static_cast<int>(fills.size()) - 1);
    for (const paper::HistoryFill& fill : fills)
        m_rows.push_front(fill);
    endInsertRows();
}

int FillsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int FillsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant FillsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const paper::HistoryFill& row = m_rows[static_cast<size_t>(index.row())];
    const paper::FillRecord& fill = row.fill;
    if (role == Qt::TextAlignmentRole) {
        const int c = index.column();
        return c == OrderId || c == Quantity || c == Price || c == Fees
                   ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                   : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    }
    if (role == kSideRole)
        return sideOf(fill.action);
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case Time:
        return formatDateTime(fill.atMs);
    case Client:
        return paper::printable(fill.client);
    case OrderId:
        return QString::number(fill.orderId);
    case Action:
        return fill.action;
    case Quantity:
        return QString::number(fill.quantity);
    case Symbol:
        return paper::printable(fill.symbol);
    case Month:
        return paper::printable(fill.month);
    case Price:
        return formatPrice(fill.price(), fill.ticksPerPoint);
    case Fees:
        return paper::FeeSchedule::formatMoney(row.fill.feeMicros);
    default:
        return {};
    }
}

QVariant FillsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // Indexed by Column, so the two have to keep the same order.
    static const char* const names[] = {"Time",   "Program", "Id",    "Action", "Quantity",
                                        "Symbol", "Month",   "Price", "Fees"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(names[section]) : QVariant();
}

} // namespace paper::console

/*
 * Keeps a table of working orders in step with the market: the constructor copies the current
 * list, and the feed's signals then drive add, remove and rename. The rows stay sorted by
 * sequence, which lets add and remove find their place by binary search instead of scanning. Each
 * change is announced through the Qt model calls, so attached views follow without a reset. The
 * cells are worked out on request in data, from the stored orders and, for price levels, the
 * market's quote.
 */
#include "paper/console/models/working_orders_model.h"

#include "terms/order_status.h"

#include "paper/console/models/console_format.h"
#include "paper/console/models/console_roles.h"
#include "paper/core/client_text.h"

#include <algorithm>

namespace paper::console {

namespace {

// Compares an order with a bare sequence, the argument order std::lower_bound uses, so no dummy
// order has to be built for a search.
bool bySequence(const WorkingOrderView& order, quint64 sequence) {
    return order.sequence < sequence;
}

} // namespace

WorkingOrdersModel::WorkingOrdersModel(const PaperMarket& market, ConsoleFeed& feed,
                                       QObject* parent)
    : QAbstractTableModel(parent)
    , m_market(market)
    , m_rows(market.workingOrders()) {
    connect(&feed, &ConsoleFeed::working, this, &WorkingOrdersModel::add);
    connect(&feed, &ConsoleFeed::ended, this, &WorkingOrdersModel::remove);
    connect(&feed, &ConsoleFeed::clientNamed, this, &WorkingOrdersModel::rename);
}

// Inserts at the sorted place, not at the end: with sequences 3, 5 and 9 listed, 7 goes in at row
// 2.
void WorkingOrdersModel::add(const WorkingOrderView& order) {
    const auto at = std::lower_bound(m_rows.begin(), m_rows.end(), order.sequence, bySequence);
    if (at != m_rows.end() && at->sequence == order.sequence)
        return; // already listed
    const int row = static_cast<int>(at - m_rows.begin());
    // Qt requires this call before the vector changes; the iterator stays good because nothing has
    // been inserted yet.
    beginInsertRows({}, row, row);
    m_rows.insert(at, order);
    endInsertRows();
}

// A sequence that is not listed is ignored, so no removal is announced for a row that does not
// exist.
void WorkingOrdersModel::remove(quint64 sequence) {
    const auto at = std::lower_bound(m_rows.begin(), m_rows.end(), sequence, bySequence);
    if (at == m_rows.end() || at->sequence != sequence)
        return;
    const int row = static_cast<int>(at - m_rows.begin());
    beginRemoveRows({}, row, row);
    m_rows.erase(at);
    endRemoveRows();
}

// Scans the whole list, as one session may own several rows and they are sorted by sequence. The
// name is no part of that order, so no row moves.
void WorkingOrdersModel::rename(SessionId session, const QString& client) {
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].session != session || m_rows[i].client == client)
            continue;
        m_rows[i].client = client;
        const QModelIndex cell = index(static_cast<int>(i), Client);
        Q_EMIT dataChanged(cell, cell);
    }
}

WorkingOrdersModel::OrderKey WorkingOrdersModel::keyAt(int row) const {
    const WorkingOrderView& order = orderAt(row);
    return {order.session, order.orderId};
}

// Returns a copy, which stays whole when cancelling the orders takes rows out of the model.
std::vector<WorkingOrdersModel::OrderKey> WorkingOrdersModel::allKeys() const {
    std::vector<OrderKey> keys;
    keys.reserve(m_rows.size());
    for (const WorkingOrderView& order : m_rows)
        keys.emplace_back(order.session, order.orderId);
    return keys;
}

// A valid parent is a cell, and cells in a flat table have no children.
int WorkingOrdersModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int WorkingOrdersModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant WorkingOrdersModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role == Qt::TextAlignmentRole) {
        const int c = index.column();
        const bool number = c == OrderId || c == Quantity || c == LimitOrTrigger || c == Group;
        return number ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                      : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    }
    if (role == kSideRole)
        return sideOf(orderAt(index.row()).action);
    if (role != Qt::DisplayRole)
        return {};
    const WorkingOrderView& order = orderAt(index.row());
    switch (index.column()) {
    case Client:
        return paper::printable(order.client);
    case OrderId:
        return QString::number(order.orderId);
    case Action:
        return order.action;
    case Quantity:
        return QString::number(order.quantity);
    case Symbol:
        return paper::printable(order.symbol);
    case Month:
        return paper::printable(order.expiry);
    case Type:
        return paper::printable(order.orderType);
    case LimitOrTrigger: {
        // The quote is needed only for its tick size; without one the level is shown at 100 ticks
        // per point.
        const auto quote = m_market.quote(order.symbol, order.secType);
        const qint64 ticksPerPoint = quote ? quote->ticksPerPoint : 100;
        if (order.orderType == QLatin1String("LMT"))
            return formatLevel(order.price, ticksPerPoint);
        if (order.orderType == QLatin1String("STP"))
            return formatLevel(order.auxPrice, ticksPerPoint);
        return QString();
    }
    case Group:
        return order.group ? QString::number(*order.group) : QString();
    case Status:
        return terms::statusName(terms::OrderStatus::Submitted);
    case Time:
        return formatDateTime(order.submittedMs);
    default:
        return {};
    }
}

QVariant WorkingOrdersModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // One name for each Column value, in the same order. The bound tested below is ColumnCount, so
    // a new column needs its name here too.
    static const char* const names[] = {"Program", "Id",     "Action", "Quantity",
                                        "Symbol",  "Month",  "Type",   "Limit / trigger",
                                        "Group",   "Status", "Time"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(names[section]) : QVariant();
}

} // namespace paper::console

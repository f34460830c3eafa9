/*
 * Keeps fills in a vector and shows them to Qt views as a flat, read-only table. The rows start as
 * the fills handed to the constructor; each filled signal of the feed then appends one through
 * add, so rows stand in order of arrival and a row number, once given, stays with its fill. Cells
 * are formatted when a view asks for them, not stored.
 */
#include "paper/console/fills_model.h"

#include "paper/console/console_format.h"
#include "paper/fee_schedule.h"

namespace workstation::console {

FillsModel::FillsModel(ConsoleFeed& feed, std::vector<paper::FillRecord> earlier, QObject* parent)
    : QAbstractTableModel(parent)
    , m_rows(std::move(earlier)) {
    connect(&feed, &ConsoleFeed::filled, this, &FillsModel::add);
}

void FillsModel::add(const paper::FillRecord& fill) {
    // The count before the append is the new row's number: with 3 fills held, the next is row 3.
    // Qt wants the views told before the data changes, so the push stays between begin and end.
    const int row = rowCount();
    beginInsertRows({}, row, row);
    m_rows.push_back(fill);
    endInsertRows();
}

int FillsModel::rowCount(const QModelIndex& parent) const {
    // A valid parent asks for the children of a cell, and a flat table has none.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int FillsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant FillsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role == Qt::TextAlignmentRole) {
        const int c = index.column();
        return c == OrderId || c == Quantity || c == Price || c == Fee
                   ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                   : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    }
    if (role != Qt::DisplayRole)
        return {};
    const paper::FillRecord& fill = fillAt(index.row());
    switch (index.column()) {
    case Time:
        return formatTime(fill.atMs);
    case Client:
        return fill.client;
    case OrderId:
        return QString::number(fill.orderId);
    case Action:
        return fill.action;
    case Quantity:
        return QString::number(fill.quantity);
    case Symbol:
        return fill.symbol;
    case Month:
        return fill.month;
    case Price:
        return formatPrice(fill.price(), fill.ticksPerPoint);
    case Fee:
        return paper::FeeSchedule::formatMoney(fill.feeMicros);
    default:
        return {};
    }
}

QVariant FillsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // Read by column number, so the order must follow the Column enum.
    static const char* const names[] = {"Time",   "Program", "Id",    "Action", "Quantity",
                                        "Symbol", "Month",   "Price", "Fee"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(names[section]) : QVariant();
}

} // namespace workstation::console

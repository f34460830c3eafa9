#pragma once

// The Working orders table: every session's working orders, in the order the
// market accepted them, with the program that owns each. An order appears
// when it is answered "Submitted" and leaves once it is filled or cancelled;
// its program's name follows the session when a connection takes the session
// up under another name.

#include "paper/console/models/console_feed.h"
#include "paper/market/paper_market.h"

#include <QAbstractTableModel>
#include <utility>
#include <vector>

namespace paper::console {

class WorkingOrdersModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column {
        Client,
        OrderId,
        Action,
        Quantity,
        Symbol,
        Month,
        Type,
        LimitOrTrigger,
        Group,
        Status,
        Time,
        ColumnCount
    };
    // An order as cancelling needs it: its session and id.
    using OrderKey = std::pair<SessionId, qint32>;

    // Starts from the market's working orders now, then follows the feed.
    WorkingOrdersModel(const PaperMarket& market, ConsoleFeed& feed, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    const WorkingOrderView& orderAt(int row) const { return m_rows.at(static_cast<size_t>(row)); }
    OrderKey keyAt(int row) const;
    std::vector<OrderKey> allKeys() const;

private:
    void add(const WorkingOrderView& order);
    void remove(quint64 sequence);
    void rename(SessionId session, const QString& client);

    const PaperMarket& m_market;
    std::vector<WorkingOrderView> m_rows; // by sequence
};

} // namespace paper::console

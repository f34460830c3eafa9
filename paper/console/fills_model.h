#pragma once

// The Fills table: every fill of every session, oldest first, from the fills
// the account had when the console opened and then as the market makes them,
// each with what it cost (the fee, exact: 2.25, 0.005).

#include "paper/account_records.h"
#include "paper/console/console_feed.h"

#include <QAbstractTableModel>
#include <vector>

namespace workstation::console {

class FillsModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { Time, Client, OrderId, Action, Quantity, Symbol, Month, Price, Fee, ColumnCount };

    FillsModel(ConsoleFeed& feed, std::vector<paper::FillRecord> earlier = {},
               QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    const paper::FillRecord& fillAt(int row) const { return m_rows.at(static_cast<size_t>(row)); }

private:
    void add(const paper::FillRecord& fill);

    std::vector<paper::FillRecord> m_rows;
};

} // namespace workstation::console

#pragma once

// The Fills table: every fill of every session, newest first, with its date
// and time. What the account held when the console opened is read a page at
// a time as the table is scrolled down (canFetchMore / fetchMore), so opening
// the console costs one page however long the account's history; new fills
// come in at the top as the market makes them. Each shows what it cost (the
// fee, exact: 2.25, 0.005).

#include "paper/console/models/fill_feed.h"
#include "paper/core/account_history.h"

#include <QAbstractTableModel>
#include <deque>

namespace paper::console {

class FillsModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column {
        Time,
        Client,
        OrderId,
        Action,
        Quantity,
        Symbol,
        Month,
        Price,
        Fees,
        ColumnCount
    };
    static constexpr int kPageSize = 200;

    // The feed's history (if any) gives the earlier fills.
    explicit FillsModel(FillFeed& feed, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    // Row 0 is the newest fill.
    const paper::FillRecord& fillAt(int row) const {
        return m_rows.at(static_cast<size_t>(row)).fill;
    }
    double feesAt(int row) const { return m_rows.at(static_cast<size_t>(row)).fees; }

private:
    void add(const std::vector<paper::HistoryFill>& fills);

    const paper::AccountHistory* m_history;
    std::deque<paper::HistoryFill> m_rows; // newest first
    qint64 m_oldestRead = 0;               // the sequence the next page ends before
    bool m_more = false;
    bool m_inserting = false;
};

} // namespace paper::console

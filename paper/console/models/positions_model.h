#pragma once

// The Positions table: one row per instrument and month with net quantity,
// average price, last, open and realised profit in points (at the tick's
// precision) and money (in cents), and a total row (money only: points of
// different instruments do not add up).
// The positions are the server's own (from the account's fills and every new
// one); a fill shows in its row at once, last and open profit follow the
// market on a timer, like the Market table.

#include "paper/console/models/console_feed.h"
#include "paper/core/positions.h"
#include "paper/market/paper_market.h"

#include <QAbstractTableModel>
#include <QTimer>
#include <optional>
#include <vector>

namespace paper::console {

class PositionsModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column {
        Symbol,
        Month,
        Net,
        Average,
        Last,
        OpenPoints,
        OpenMoney,
        RealisedPoints,
        RealisedMoney,
        ColumnCount
    };
    static constexpr int kDefaultRefreshMs = 250;

    // The positions are kept up to date by their owner before the feed
    // tells of a fill. refreshMs 0: no timer (refresh() by hand).
    PositionsModel(const PaperMarket& market, const paper::Positions& positions, ConsoleFeed& feed,
                   int refreshMs = kDefaultRefreshMs, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    bool isTotalRow(int row) const { return row == static_cast<int>(m_rows.size()); }
    // The position of a row; nothing for the total row.
    const paper::Position* positionAt(int row) const;
    int rowOf(const QString& symbol, const QString& secType, const QString& month) const;
    std::optional<double> lastOf(const QString& symbol, const QString& secType) const;

    // Reads last prices now; rows whose last changed are told so, and the
    // total. The timer calls it.
    void refresh();

Q_SIGNALS:
    // A fill changed this position (or made it).
    void positionChanged(int row);

private:
    struct Row {
        paper::Position position;
        std::optional<double> last;
    };
    void take(const paper::FillRecord& fill);
    QVariant totalData(int column) const;

    const PaperMarket& m_market;
    const paper::Positions& m_positions;
    std::vector<Row> m_rows; // as Positions::all() orders them
    QTimer m_timer;
};

} // namespace paper::console

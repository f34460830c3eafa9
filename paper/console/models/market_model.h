#pragma once

// The Market table: every instrument the market knows, by symbol and month,
// with bid, ask, last and their sizes. Listed futures have a row per listed
// month (the months of a symbol share one price series in this market);
// every other instrument the market holds has one row with no month.
//
// Rows are read from the market on a timer, never on every step: however fast
// the market runs, a row changes at most once per refresh (four times a second
// by default), and only rows whose quote changed are told so.

#include "paper/core/contract_catalog.h"
#include "paper/market/paper_market.h"

#include <QAbstractTableModel>
#include <QTimer>
#include <optional>
#include <vector>

namespace paper::console {

class MarketModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { Symbol, Month, SecType, BidSize, Bid, Ask, AskSize, Last, LastSize, ColumnCount };
    static constexpr int kDefaultRefreshMs = 250;

    struct Row {
        QString symbol;
        QString secType;
        QString month;              // empty but for listed futures
        std::optional<Quote> quote; // none until the market holds the instrument
        bool live = false;

        bool operator<(const Row& other) const;
        bool sameKey(const Row& other) const;
    };

    // refreshMs 0: no timer (refresh() by hand).
    MarketModel(const PaperMarket& market, const paper::ContractCatalog& catalog,
                int refreshMs = kDefaultRefreshMs, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    const Row& rowAt(int row) const { return m_rows.at(static_cast<size_t>(row)); }
    // The row of a contract, or -1.
    int rowOf(const QString& symbol, const QString& secType, const QString& month) const;
    int refreshMs() const { return m_timer.interval(); }

    // Reads the market now: rows that came or went, and one dataChanged per
    // run of rows whose quote changed. The timer calls it.
    void refresh();

private:
    std::vector<Row> currentRows() const;

    const PaperMarket& m_market;
    const paper::ContractCatalog& m_catalog;
    std::vector<Row> m_rows; // sorted by symbol, secType, month
    QTimer m_timer;
};

} // namespace paper::console

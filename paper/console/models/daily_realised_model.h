#pragma once

// Realised by day: the profit closing trades made on each trading day (the
// local date of the fill), with the day's fills and fees, newest day first
// under a total row. Profit is the positions' own (average cost, the
// instrument's multiplier), replayed from the account's first fill: the
// history is read once startReading() is called (the window calls it after
// it has shown), a chunk at a time with a pause between, so neither the
// first paint nor the market waits for it; until it is read through, the
// total row says it is still counting.

#include "paper/console/models/fill_feed.h"
#include "paper/core/contract_catalog.h"
#include "paper/core/positions.h"

#include <QAbstractTableModel>
#include <QDate>
#include <QTimer>
#include <map>

namespace paper::console {

class DailyRealisedModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { Day, Fills, Realised, Fees, Net, ColumnCount };
    static constexpr int kChunk = 500;
    static constexpr int kPauseMs = 10; // between chunks: the event loop's

    struct DayTotals {
        qint64 fills = 0;
        double realised = 0; // money
        double fees = 0;     // money
    };

    // The catalog (multipliers) must outlive the model. The history is read
    // `chunk` fills at a time.
    DailyRealisedModel(FillFeed& feed, const paper::ContractCatalog& catalog,
                       QObject* parent = nullptr, int chunk = kChunk);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Whether every fill of the account has been counted.
    bool isComplete() const { return m_complete; }
    // What a day made; nothing counted yet for it reads 0.
    DayTotals day(const QDate& date) const;
    DayTotals total() const { return m_total; }
    // Starts reading the history, a chunk every kPauseMs.
    void startReading();
    // Reads the rest of the history now.
    void completeNow();

Q_SIGNALS:
    void completed();
    // A day's figures changed (the total's too).
    void changed();

private:
    void readChunk();
    void count(const std::vector<paper::HistoryFill>& fills);
    void take(const std::vector<paper::HistoryFill>& fills);
    int rowOfDay(const QDate& date) const;

    const paper::AccountHistory* m_history;
    paper::Positions m_positions;
    std::map<QDate, DayTotals, std::greater<QDate>> m_days; // newest first
    DayTotals m_total;
    int m_chunk;
    qint64 m_read = 0; // the last sequence counted from the account
    bool m_complete = false;
    QTimer m_reader;
};

} // namespace paper::console

#pragma once

// What the chart draws, as the table a screen reader reads it from: for the
// instrument chosen, its working orders as price levels (each limit, target
// and stop, orders at one level together) and the trader's average price,
// then, oldest first, its last price over the chart's span (the price in
// force when the span starts, then each change) with its fills among them.
//
// The last prices of every instrument are sampled on a timer (four times a
// second by default), so a chart switched to another instrument shows where
// that one has been; the table and the chart change at most once a sample,
// and the span moves on with the clock.

#include "paper/console/models/fill_feed.h"
#include "paper/console/models/working_orders_model.h"
#include "paper/core/positions.h"
#include "paper/market/paper_market.h"

#include <QAbstractTableModel>
#include <QTimer>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

namespace paper::console {

class ChartModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { Time, Kind, Side, Quantity, Price, Label, ColumnCount };
    enum class RowKind { Limit, Target, Stop, Average, Last, Fill };
    static constexpr int kDefaultRefreshMs = 250;
    static constexpr qint64 kDefaultSpanMs = 10 * 60 * 1000;
    // The changes kept per instrument; older ones are forgotten.
    static constexpr size_t kKeptPoints = 20000;

    struct Row {
        RowKind kind = RowKind::Last;
        qint64 atMs = 0; // prices and fills; 0 for levels
        int side = 0;    // 1 buy or long, -1 sell or short
        qint64 quantity = 0;
        double price = 0;
        QString label;

        bool operator==(const Row&) const = default;
    };
    using Clock = std::function<qint64()>; // wall-clock ms

    // refreshMs 0: no timer (refresh() by hand).
    ChartModel(const PaperMarket& market, const paper::Positions& positions,
               const WorkingOrdersModel& orders, FillFeed& fills, Clock clock,
               int refreshMs = kDefaultRefreshMs, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The instrument charted: a symbol, its secType and month ("" for
    // stocks). An empty symbol charts nothing.
    void setInstrument(const QString& symbol, const QString& secType, const QString& month);
    QString instrumentName() const;
    void setSpanMs(qint64 spanMs);
    qint64 spanMs() const { return m_spanMs; }
    // The span now: [windowEnd() - spanMs(), windowEnd()].
    qint64 windowEnd() const { return m_now; }
    qint64 ticksPerPoint() const { return m_ticksPerPoint; }

    const Row& rowAt(int row) const { return m_rows.at(static_cast<size_t>(row)); }
    int levelCount() const { return m_levels; }

    // Samples every instrument's last price and brings the table up to the
    // clock. The timer calls it; each call ends with refreshed().
    void refresh();
    static QString kindName(RowKind kind);

Q_SIGNALS:
    void refreshed();

private:
    using Key = std::tuple<QString, QString>; // symbol, secType
    struct Point {
        qint64 atMs;
        qint64 ticks;
        qint64 ticksPerPoint;
    };
    struct Mark {
        qint64 atMs;
        QString month;
        Row row;
    };

    void sample();
    void takeFills(const std::vector<paper::HistoryFill>& fills);
    std::vector<Row> currentLevels() const;
    std::vector<Row> currentSeries() const;
    void replaceLevels(std::vector<Row> levels);
    void replaceSeries(std::vector<Row> series);

    const PaperMarket& m_market;
    const paper::Positions& m_positions;
    const WorkingOrdersModel& m_orders;
    Clock m_clock;
    QString m_symbol;
    QString m_secType;
    QString m_month;
    qint64 m_ticksPerPoint = 0;
    qint64 m_spanMs = kDefaultSpanMs;
    qint64 m_now = 0;
    std::map<Key, std::deque<Point>> m_prices;
    std::map<Key, std::deque<Mark>> m_marks;
    std::vector<Row> m_rows; // the levels, then the series
    int m_levels = 0;
    bool m_levelsStale = true;
    QTimer m_timer;
};

} // namespace paper::console

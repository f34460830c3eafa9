#pragma once

// The summary strip's figures, as a two-column table (what, how much): the
// net position of each instrument and month not flat ("ES 202603", "long
// 2"), open profit, profit realised today and fees today (both from the
// Realised by day figures, for the day `today` names). It follows the
// Positions table and the day figures as they change.

#include "paper/console/models/daily_realised_model.h"
#include "paper/console/models/positions_model.h"

#include <QAbstractTableModel>
#include <QDate>
#include <functional>
#include <vector>

namespace paper::console {

class SummaryModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { Item, Value, ColumnCount };
    using Today = std::function<QDate()>;

    struct Line {
        QString item;
        QString value;
        int side = 0; // the net's sign for a position, else 0

        bool operator==(const Line&) const = default;
    };

    SummaryModel(const PositionsModel& positions, const DailyRealisedModel& days, Today today,
                 QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    const std::vector<Line>& lines() const { return m_lines; }
    // Reads the positions and the day figures again. Their changes call it.
    void refresh();

private:
    std::vector<Line> currentLines() const;

    const PositionsModel& m_positions;
    const DailyRealisedModel& m_days;
    Today m_today;
    std::vector<Line> m_lines;
};

} // namespace paper::console

/*
 * Builds a short list of text lines from two other models and passes on only what differs. A
 * change in the positions or the day figures runs refresh(), which makes all the lines anew
 * through currentLines() and compares them with m_lines. When the number of lines has changed the
 * table is reset; otherwise each line that differs sends its own dataChanged.
 */
#include "paper/console/models/summary_model.h"

#include "paper/console/models/console_format.h"
#include "paper/console/models/console_roles.h"

namespace paper::console {

SummaryModel::SummaryModel(const PositionsModel& positions, const DailyRealisedModel& days,
                           Today today, QObject* parent)
    : QAbstractTableModel(parent)
    , m_positions(positions)
    , m_days(days)
    , m_today(std::move(today)) {
    m_lines = currentLines();
    for (const QAbstractItemModel* model : {static_cast<const QAbstractItemModel*>(&positions),
                                            static_cast<const QAbstractItemModel*>(&days)}) {
        connect(model, &QAbstractItemModel::dataChanged, this, &SummaryModel::refresh);
        connect(model, &QAbstractItemModel::rowsInserted, this, &SummaryModel::refresh);
        connect(model, &QAbstractItemModel::modelReset, this, &SummaryModel::refresh);
    }
}

std::vector<SummaryModel::Line> SummaryModel::currentLines() const {
    std::vector<Line> lines;
    // The last row of the positions is their total, so the loop stops before it and the open
    // profit is read from it.
    const int total = m_positions.rowCount() - 1;
    for (int row = 0; row < total; ++row) {
        const paper::Position* p = m_positions.positionAt(row);
        if (!p || p->net == 0)
            continue;
        const QString what = p->month.isEmpty() ? p->symbol : p->symbol + u' ' + p->month;
        const QString side = p->net > 0 ? QStringLiteral("long") : QStringLiteral("short");
        // The word carries the sign, so the number is shown without it: a net of -3 becomes "short
        // 3" with side -1.
        lines.push_back({what, QStringLiteral("%1 %2").arg(side).arg(p->net > 0 ? p->net : -p->net),
                         p->net > 0 ? 1 : -1});
    }
    if (lines.empty())
        lines.push_back({QStringLiteral("Net"), QStringLiteral("flat"), 0});
    // Takes the display text of the total, so a note shown there in place of a sum appears here as
    // well.
    lines.push_back({QStringLiteral("Open P&L"),
                     m_positions.index(total, PositionsModel::OpenMoney).data().toString(), 0});
    // The day is asked for at each rebuild, so after midnight the figures move to the new day with
    // the next refresh.
    const DailyRealisedModel::DayTotals today = m_days.day(m_today ? m_today() : QDate());
    const auto money = [this](double value) {
        return m_days.isComplete() ? formatMoney(value) : QStringLiteral("counting");
    };
    lines.push_back({QStringLiteral("Realised today"), money(today.realised), 0});
    lines.push_back({QStringLiteral("Fees today"), money(today.fees), 0});
    return lines;
}

void SummaryModel::refresh() {
    std::vector<Line> next = currentLines();
    // One fill can bring several signals, for its row and then for the total; those that leave the
    // lines unchanged end here.
    if (next == m_lines)
        return;
    // The flat line and a first position take one line each, so going from flat to one position
    // keeps four lines and changes them in place. A second position makes five and resets the
    // table.
    if (next.size() != m_lines.size()) {
        beginResetModel();
        m_lines = std::move(next);
        endResetModel();
        return;
    }
    for (size_t i = 0; i < next.size(); ++i) {
        if (next[i] == m_lines[i])
            continue;
        m_lines[i] = next[i];
        const int row = static_cast<int>(i);
        Q_EMIT dataChanged(index(row, Item), index(row, Value));
    }
}

int SummaryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_lines.size());
}

int SummaryModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant SummaryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Line& line = m_lines[static_cast<size_t>(index.row())];
    if (role == kSideRole)
        return line.side;
    if (role != Qt::DisplayRole)
        return {};
    return index.column() == Item ? line.item : line.value;
}

QVariant SummaryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    if (section == Item)
        return QStringLiteral("What");
    if (section == Value)
        return QStringLiteral("Figure");
    return {};
}

} // namespace paper::console

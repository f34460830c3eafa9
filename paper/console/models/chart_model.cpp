/*
 * Builds the rows behind the chart of one instrument: first its levels (working orders grouped by
 * price, then the position's average), then its series of price changes and fills by time. Prices
 * and fills are gathered for every instrument, shown or not, so setInstrument can fill a chart at
 * once from what was kept. refresh drives the rest: it reads the clock, samples prices, rebuilds
 * the levels if something marked them stale, rebuilds the series and emits refreshed. The first
 * m_levels entries of m_rows are the levels, and the code that replaces rows must keep that count
 * in step.
 */
#include "paper/console/models/chart_model.h"

#include "paper/console/models/console_format.h"
#include "paper/console/models/console_roles.h"

#include <algorithm>

namespace paper::console {

namespace {

using RowKind = ChartModel::RowKind;

// The stop test comes first, so a stop that belongs to a group stays a Stop. The kind also decides
// which price currentLevels reads: auxPrice for a Stop, price for the others.
RowKind kindOf(const WorkingOrderView& order) {
    if (order.orderType == QLatin1String("STP"))
        return RowKind::Stop;
    // A limit that closes a position, or rides in a group beside a stop, is
    // its target.
    return order.closing || order.group ? RowKind::Target : RowKind::Limit;
}

} // namespace

ChartModel::ChartModel(const PaperMarket& market, const paper::Positions& positions,
                       const WorkingOrdersModel& orders, FillFeed& fills, Clock clock,
                       int refreshMs, QObject* parent)
    : QAbstractTableModel(parent)
    , m_market(market)
    , m_positions(positions)
    , m_orders(orders)
    , m_clock(std::move(clock)) {
    // Order changes only set a flag; the levels are rebuilt at the next refresh, so a burst of
    // signals costs one rebuild instead of one each.
    const auto stale = [this] { m_levelsStale = true; };
    connect(&orders, &QAbstractItemModel::rowsInserted, this, stale);
    connect(&orders, &QAbstractItemModel::rowsRemoved, this, stale);
    connect(&orders, &QAbstractItemModel::dataChanged, this, stale);
    connect(&orders, &QAbstractItemModel::modelReset, this, stale);
    connect(&fills, &FillFeed::added, this, &ChartModel::takeFills);
    m_now = m_clock ? m_clock() : 0;
    // Needs m_now, set just above, as the time of the first points.
    sample();
    m_timer.setInterval(refreshMs);
    connect(&m_timer, &QTimer::timeout, this, &ChartModel::refresh);
    // With 0 the timer is connected but never started, and refresh runs only when called.
    if (refreshMs > 0)
        m_timer.start();
}

QString ChartModel::kindName(RowKind kind) {
    switch (kind) {
    case RowKind::Limit:
        return QStringLiteral("Limit");
    case RowKind::Target:
        return QStringLiteral("Target");
    case RowKind::Stop:
        return QStringLiteral("Stop");
    case RowKind::Average:
        return QStringLiteral("Average");
    case RowKind::Last:
        return QStringLiteral("Last");
    case RowKind::Fill:
        return QStringLiteral("Fill");
    }
    return {};
}

void ChartModel::setInstrument(const QString& symbol, const QString& secType,
                               const QString& month) {
    if (symbol == m_symbol && secType == m_secType && month == m_month)
        return;
    // What the market shows now, so a chart just chosen is not empty.
    m_now = m_clock ? m_clock() : m_now;
    // Sampled after m_now is read and before the series is built, so the newest price is part of
    // it.
    sample();
    // The reset opens before the instrument and its scale change, because data formats the rows
    // with m_ticksPerPoint.
    beginResetModel();
    m_symbol = symbol;
    m_secType = secType;
    m_month = month;
    const auto quote = symbol.isEmpty() ? std::nullopt : m_market.quote(symbol, secType);
    m_ticksPerPoint = quote ? quote->ticksPerPoint : 0;
    std::vector<Row> levels = currentLevels();
    // Counted before the move on the next line empties the vector.
    m_levels = static_cast<int>(levels.size());
    m_rows = std::move(levels);
    std::vector<Row> series = currentSeries();
    m_rows.insert(m_rows.end(), series.begin(), series.end());
    // The levels were built just now, so the next refresh need not do it again.
    m_levelsStale = false;
    endResetModel();
    Q_EMIT refreshed();
}

QString ChartModel::instrumentName() const {
    return m_month.isEmpty() ? m_symbol : m_symbol + u' ' + m_month;
}

void ChartModel::setSpanMs(qint64 spanMs) {
    // Spans below one second are raised to it: 0 becomes 1000. The refresh then cuts the series to
    // the new span.
    m_spanMs = std::max<qint64>(1000, spanMs);
    refresh();
}

void ChartModel::sample() {
    for (const InstrumentView& view : m_market.instruments()) {
        // currentSeries divides by this scale, so a quote without a positive one never becomes a
        // point.
        if (view.quote.ticksPerPoint <= 0)
            continue;
        std::deque<Point>& points = m_prices[Key{view.symbol, view.secType}];
        // Only changes are kept: samples of 400, 400 and 401 ticks leave two points. A price that
        // moves and comes back between two samples leaves none.
        if (!points.empty() && points.back().ticks == view.quote.lastTicks)
            continue;
        points.push_back({m_now, view.quote.lastTicks, view.quote.ticksPerPoint});
        // One point is added and at most one dropped, so a deque never stays above kKeptPoints;
        // the oldest goes first.
        if (points.size() > kKeptPoints)
            points.pop_front();
    }
}

void ChartModel::takeFills(const std::vector<paper::HistoryFill>& fills) {
    for (const paper::HistoryFill& row : fills) {
        const paper::FillRecord& fill = row.fill;
        Row mark;
        mark.kind = RowKind::Fill;
        mark.atMs = fill.atMs;
        mark.side = sideOf(fill.action);
        mark.quantity = fill.quantity;
        mark.price = fill.price();
        mark.label = QStringLiteral("%1 %2 %3 #%4")
                         .arg(fill.action)
                         .arg(fill.quantity)
                         .arg(fill.client)
                         .arg(fill.orderId);
        // Marks are kept by symbol and type, with the month beside them; currentSeries picks out
        // the month on show. They reach the table at the next refresh or change of instrument.
        std::deque<Mark>& marks = m_marks[Key{fill.symbol, fill.secType}];
        marks.push_back({fill.atMs, fill.month, mark});
        if (marks.size() > kKeptPoints)
            marks.pop_front();
    }
    m_levelsStale = true; // the average moved
}

// Orders that agree in price, kind and side become one level: two BUY limits of 2 and 3 at the
// same price give one row of 5 labelled "2 orders". A level of one order names its program and
// order number instead. The average of an open position follows last, outside the order by price.
std::vector<ChartModel::Row> ChartModel::currentLevels() const {
    std::vector<Row> levels;
    if (m_symbol.isEmpty())
        return levels;
    struct Level {
        qint64 quantity = 0;
        int orders = 0;
        QString first;
    };
    // By price, highest first, as they stand on the chart.
    using LevelKey = std::tuple<double, int, int>; // price, kind, side
    std::map<LevelKey, Level, std::greater<LevelKey>> found;
    for (int row = 0; row < m_orders.rowCount(); ++row) {
        const WorkingOrderView& order = m_orders.orderAt(row);
        // Another month of the same symbol is another instrument here, and a market order has no
        // price to draw a level at.
        if (order.symbol != m_symbol || order.secType != m_secType || order.expiry != m_month ||
            order.orderType == QLatin1String("MKT"))
            continue;
        const RowKind kind = kindOf(order);
        const double price = kind == RowKind::Stop ? order.auxPrice : order.price;
        Level& level = found[LevelKey{price, static_cast<int>(kind), sideOf(order.action)}];
        level.quantity += order.quantity;
        // The count is read before it goes up, so only the first order of a level writes the name;
        // it is shown only if no second one joins.
        if (level.orders++ == 0)
            level.first = QStringLiteral("%1 #%2").arg(order.client).arg(order.orderId);
    }
    for (const auto& [key, level] : found) {
        const auto& [price, kind, side] = key;
        Row row;
        row.kind = static_cast<RowKind>(kind);
        row.side = side;
        row.quantity = level.quantity;
        row.price = price;
        const QString what =
            QStringLiteral("%1 %2 %3 at %4")
                .arg(kindName(row.kind), side > 0 ? QStringLiteral("BUY") : QStringLiteral("SELL"))
                .arg(level.quantity)
                .arg(formatLevel(static_cast<float>(price), m_ticksPerPoint));
        row.label = level.orders == 1 ? QStringLiteral("%1, %2").arg(what, level.first)
                                      : QStringLiteral("%1, %2 orders").arg(what).arg(level.orders);
        levels.push_back(row);
    }
    if (const paper::Position* p = m_positions.find(m_symbol, m_secType, m_month);
        p && p->net != 0) {
        Row row;
        row.kind = RowKind::Average;
        // The sign of the net goes into side and the size into quantity: a net of -3 gives side -1
        // and quantity 3.
        row.side = p->net > 0 ? 1 : -1;
        row.quantity = p->net > 0 ? p->net : -p->net;
        row.price = p->averagePrice();
        row.label = QStringLiteral("Average of the %1 %2 at %3")
                        .arg(p->net > 0 ? QStringLiteral("long") : QStringLiteral("short"))
                        .arg(row.quantity)
                        .arg(formatAverage(row.price, p->ticksPerPoint));
        levels.push_back(row);
    }
    return levels;
}

// Cuts the kept prices and fills to the span ending at m_now. With m_now 100000 and a span of
// 60000 the start is 40000: points at 30000 and 45000 give a row at 40000 with the older price,
// then the row at 45000. The binary search relies on the points being in time order.
std::vector<ChartModel::Row> ChartModel::currentSeries() const {
    std::vector<Row> series;
    if (m_symbol.isEmpty())
        return series;
    const qint64 start = m_now - m_spanMs;
    const Key key{m_symbol, m_secType};
    if (const auto found = m_prices.find(key); found != m_prices.end()) {
        const std::deque<Point>& points = found->second;
        // The first change inside the span; the one before it is the price
        // in force when the span starts.
        const auto first =
            std::lower_bound(points.begin(), points.end(), start,
                             [](const Point& point, qint64 at) { return point.atMs < at; });
        const auto row = [](qint64 atMs, const Point& point) {
            Row r;
            r.kind = RowKind::Last;
            r.atMs = atMs;
            // Divided as doubles, or the part below a whole point could be lost: 401 ticks at 4
            // per point are 100.25.
            r.price = static_cast<double>(point.ticks) / static_cast<double>(point.ticksPerPoint);
            return r;
        };
        // If every point is older than the span, first is the end and the last point is carried to
        // the start, so an instrument that has not moved still shows its price. With no older
        // point there is nothing to carry.
        if (first != points.begin())
            series.push_back(row(start, *std::prev(first)));
        for (auto at = first; at != points.end(); ++at)
            series.push_back(row(at->atMs, *at));
    }
    if (const auto found = m_marks.find(key); found != m_marks.end()) {
        for (const Mark& mark : found->second) {
            if (mark.atMs < start || mark.month != m_month)
                continue;
            // After the prices of its moment: the fill came of that price.
            const auto at =
                std::upper_bound(series.begin(), series.end(), mark.atMs,
                                 [](qint64 atMs, const Row& row) { return atMs < row.atMs; });
            // Inserting at the upper bound keeps the series sorted for the next mark, whatever
            // order the marks come in.
            series.insert(at, mark.row);
        }
    }
    return series;
}

// Swaps the level rows with as little signalling as it can: none if nothing changed, dataChanged
// if the number is the same, otherwise a removal and an insertion. The series rows behind them are
// left as they are.
void ChartModel::replaceLevels(std::vector<Row> levels) {
    const auto old = m_rows.begin();
    if (std::equal(levels.begin(), levels.end(), old, old + m_levels))
        return;
    if (static_cast<int>(levels.size()) == m_levels) {
        std::copy(levels.begin(), levels.end(), m_rows.begin());
        // The number of levels is at least 1 here, since two empty lists compare equal above, so
        // the last row is valid.
        Q_EMIT dataChanged(index(0, 0), index(m_levels - 1, ColumnCount - 1));
        return;
    }
    if (m_levels > 0) {
        beginRemoveRows({}, 0, m_levels - 1);
        m_rows.erase(m_rows.begin(), m_rows.begin() + m_levels);
        // Set before endRemoveRows, because a view may call data from that signal, and data tells
        // levels from series by this count. The insertion below does the same.
        m_levels = 0;
        endRemoveRows();
    }
    if (!levels.empty()) {
        beginInsertRows({}, 0, static_cast<int>(levels.size()) - 1);
        m_rows.insert(m_rows.begin(), levels.begin(), levels.end());
        m_levels = static_cast<int>(levels.size());
        endInsertRows();
    }
}

// Suppose the series holds a start row and changes A, B, C, and next holds a new start row and B,
// C, D. The search finds B one row late, so A is removed; the start row is overwritten, B and C
// are kept, and D is inserted at the end.
void ChartModel::replaceSeries(std::vector<Row> next) {
    // Usually the span has moved on a little: a row or two fell out of its
    // start and a change or two came at its end. Told as that, so a reader
    // in the table keeps their place.
    const auto size = [this] { return static_cast<int>(m_rows.size()) - m_levels; };
    const auto at = [this](int i) -> Row& { return m_rows[static_cast<size_t>(m_levels + i)]; };
    int kept = 0; // rows of next already in place
    if (size() > 0 && !next.empty()) {
        // The rows the span has left, after its first.
        int gone = 0;
        // The search compares with next[1], not next[0]: the first row carries the start of the
        // span, which moves with the clock. If no row matches, the loop runs to the end and
        // nothing is removed here; the steps below then replace all but the first row.
        while (1 + gone < size() && !(next.size() > 1 && at(1 + gone) == next[1]))
            ++gone;
        if (1 + gone < size() && gone > 0) {
            beginRemoveRows({}, m_levels + 1, m_levels + gone);
            m_rows.erase(m_rows.begin() + m_levels + 1, m_rows.begin() + m_levels + 1 + gone);
            endRemoveRows();
        }
        if (!(at(0) == next[0])) {
            at(0) = next[0];
            Q_EMIT dataChanged(index(m_levels, 0), index(m_levels, ColumnCount - 1));
        }
        kept = 1;
        while (kept < size() && kept < static_cast<int>(next.size()) && at(kept) == next[kept])
            ++kept;
    }
    // Rows after the last match are stale. If next is empty, kept is still 0 and the whole series
    // goes.
    if (kept < size()) {
        beginRemoveRows({}, m_levels + kept, m_levels + size() - 1);
        m_rows.erase(m_rows.begin() + m_levels + kept, m_rows.end());
        endRemoveRows();
    }
    if (kept < static_cast<int>(next.size())) {
        // The series now has exactly kept rows, so the new ones go at the very end: with 2 levels,
        // 3 rows kept and 4 in next, the insertion is row 5 alone.
        const int first = m_levels + kept;
        beginInsertRows({}, first, m_levels + static_cast<int>(next.size()) - 1);
        m_rows.insert(m_rows.end(), next.begin() + kept, next.end());
        endInsertRows();
    }
}

void ChartModel::refresh() {
    m_now = m_clock ? m_clock() : m_now;
    sample();
    if (!m_symbol.isEmpty()) {
        // Without a quote the last known scale stays in use.
        if (const auto quote = m_market.quote(m_symbol, m_secType))
            m_ticksPerPoint = quote->ticksPerPoint;
        if (m_levelsStale) {
            // Cleared before the rebuild, so a change signalled while the views are being told
            // marks the levels stale again.
            m_levelsStale = false;
            replaceLevels(currentLevels());
        }
        // Rebuilt at each refresh, even if the price stands still, because the start of the span
        // moves with the clock.
        replaceSeries(currentSeries());
    }
    Q_EMIT refreshed();
}

int ChartModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int ChartModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ChartModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Row& row = rowAt(index.row());
    if (role == kSideRole)
        return row.side;
    if (role == Qt::TextAlignmentRole) {
        const int c = index.column();
        return c == Quantity || c == Price ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                           : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    }
    if (role != Qt::DisplayRole)
        return {};
    // Levels are told by their place in m_rows, not by kind. They have no moment of their own, so
    // the time column reads "working" for them.
    const bool level = index.row() < m_levels;
    switch (index.column()) {
    case Time:
        return level ? QStringLiteral("working") : formatTime(row.atMs);
    case Kind:
        return kindName(row.kind);
    case Side:
        if (row.kind == RowKind::Average)
            return row.side > 0 ? QStringLiteral("long") : QStringLiteral("short");
        return row.side > 0   ? QStringLiteral("BUY")
               : row.side < 0 ? QStringLiteral("SELL")
                              : QString();
    case Quantity:
        return row.quantity > 0 ? QString::number(row.quantity) : QString();
    case Price:
        // Tested before level, because the average is a level too but has a format of its own.
        if (row.kind == RowKind::Average)
            return formatAverage(row.price, m_ticksPerPoint);
        if (level)
            return formatLevel(static_cast<float>(row.price), m_ticksPerPoint);
        return formatPrice(row.price, m_ticksPerPoint);
    case Label:
        return row.label;
    default:
        return {};
    }
}

QVariant ChartModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // Read by column number, so the order must follow the Column enum.
    static const char* const names[] = {"Time", "What", "Side", "Quantity", "Price", "About"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(names[section]) : QVariant();
}

} // namespace paper::console

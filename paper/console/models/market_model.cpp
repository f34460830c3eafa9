/*
 * Shows quotes as a sorted table that is compared with the market on each refresh instead of being
 * reset. currentRows() joins the catalog's listed contracts with the instruments the market holds,
 * and refresh() walks that fresh list beside m_rows, turning the differences into removals,
 * insertions and dataChanged signals. The walk works only while both lists are sorted by the same
 * key, and rowOf() needs that order for its binary search. data() reads m_rows and not the market,
 * so a view sees a steady picture between refreshes.
 */
#include "paper/console/models/market_model.h"

#include "paper/console/models/console_format.h"
#include "paper/core/client_text.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace paper::console {

namespace {

// Two missing quotes are equal; a missing and a present one are not. The ticks per point count as
// well, since the same number of ticks at another scale is another price.
bool sameQuote(const std::optional<Quote>& a, const std::optional<Quote>& b) {
    if (a.has_value() != b.has_value())
        return false;
    if (!a)
        return true;
    return a->ticksPerPoint == b->ticksPerPoint && a->bidTicks == b->bidTicks &&
           a->askTicks == b->askTicks && a->lastTicks == b->lastTicks && a->bidSize == b->bidSize &&
           a->askSize == b->askSize && a->lastSize == b->lastSize;
}

} // namespace

// Leaves out quote and live, so a row keeps its place while its price moves. sameKey() has to
// compare the same three fields.
bool MarketModel::Row::operator<(const Row& other) const {
    return std::tie(symbol, secType, month) < std::tie(other.symbol, other.secType, other.month);
}

bool MarketModel::Row::sameKey(const Row& other) const {
    return symbol == other.symbol && secType == other.secType && month == other.month;
}

MarketModel::MarketModel(const PaperMarket& market, const paper::ContractCatalog& catalog,
                         int refreshMs, QObject* parent)
    : QAbstractTableModel(parent)
    , m_market(market)
    , m_catalog(catalog) {
    // Filled without insert signals, as no view can be attached during construction.
    m_rows = currentRows();
    m_timer.setInterval(refreshMs);
    connect(&m_timer, &QTimer::timeout, this, &MarketModel::refresh);
    if (refreshMs > 0)
        m_timer.start();
}

std::vector<MarketModel::Row> MarketModel::currentRows() const {
    using Key = std::pair<QString, QString>;
    std::map<Key, InstrumentView> held;
    // The key copies the strings before emplace() moves the view into the map.
    for (InstrumentView& view : m_market.instruments())
        held.emplace(Key{view.symbol, view.secType}, std::move(view));

    std::vector<Row> rows;
    for (const paper::ListedContract& listed : m_catalog.listed()) {
        Row row{listed.terms.symbol, listed.terms.secType, listed.month, std::nullopt, false};
        // The lookup has no month, so the listed months of a symbol all take the same quote. A
        // contract the market does not hold still gets its row, with no quote.
        if (const auto found = held.find(Key{row.symbol, row.secType}); found != held.end()) {
            row.quote = found->second.quote;
            row.live = found->second.live;
        }
        rows.push_back(std::move(row));
    }
    // What else the market holds gets one row with an empty month, including a future the catalog
    // has no terms for.
    for (const auto& [key, view] : held) {
        if (view.secType == paper::ContractCatalog::kFutures &&
            m_catalog.terms(view.symbol, view.secType))
            continue; // shown by its listed months
        rows.push_back(Row{view.symbol, view.secType, QString(), view.quote, view.live});
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

void MarketModel::refresh() {
    std::vector<Row> next = currentRows();
    // Walk both sorted lists: rows that went, rows that came, quotes that moved.
    size_t at = 0;
    size_t from = 0;
    int changedFrom = -1;
    // Sends the pending run of changed rows as one signal and ends it; with no run pending it does
    // nothing. If rows 3, 4 and 5 changed and row 6 did not, it is called with 5 and signals 3 to
    // 5 once.
    const auto flushChanged = [&](int upTo) {
        if (changedFrom >= 0)
            Q_EMIT dataChanged(index(changedFrom, BidSize), index(upTo, LastSize));
        changedFrom = -1;
    };
    while (at < m_rows.size() || from < next.size()) {
        const bool haveOld = at < m_rows.size();
        const bool haveNew = from < next.size();
        if (haveOld && haveNew && m_rows[at].sameKey(next[from])) {
            Row& row = m_rows[at];
            // Copied without a signal, since data() shows nothing of it.
            row.live = next[from].live;
            if (!sameQuote(row.quote, next[from].quote)) {
                row.quote = next[from].quote;
                if (changedFrom < 0)
                    changedFrom = static_cast<int>(at);
            } else {
                flushChanged(static_cast<int>(at) - 1);
            }
            ++at;
            ++from;
            continue;
        }
        // The run goes out before a row is removed or inserted, while its row numbers still hold.
        flushChanged(static_cast<int>(at) - 1);
        const int r = static_cast<int>(at);
        // An old row that sorts before the next new one cannot turn up later in the new list, so
        // it is gone. With old A, C and new B, C, A is removed, B is inserted before C, and the
        // lists meet at C. After a removal the next old row moves into place, so at stays.
        if (haveOld && (!haveNew || m_rows[at] < next[from])) {
            beginRemoveRows({}, r, r);
            m_rows.erase(m_rows.begin() + r);
            endRemoveRows();
        } else {
            beginInsertRows({}, r, r);
            m_rows.insert(m_rows.begin() + r, std::move(next[from]));
            endInsertRows();
            ++at;
            ++from;
        }
    }
    flushChanged(static_cast<int>(m_rows.size()) - 1);
}

int MarketModel::rowOf(const QString& symbol, const QString& secType, const QString& month) const {
    const Row key{symbol, secType, month, std::nullopt, false};
    // This finds the first row not less than the key, which may be another contract, hence the
    // sameKey() check.
    const auto found = std::lower_bound(m_rows.begin(), m_rows.end(), key);
    if (found == m_rows.end() || !found->sameKey(key))
        return -1;
    return static_cast<int>(found - m_rows.begin());
}

int MarketModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int MarketModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant MarketModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role == Qt::TextAlignmentRole)
        return index.column() >= BidSize ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                         : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    const Row& row = rowAt(index.row());
    switch (index.column()) {
    case Symbol:
        return paper::printable(row.symbol);
    case Month:
        return paper::printable(row.month);
    case SecType:
        return paper::printable(row.secType);
    default:
        break;
    }
    // Without a quote the size and price cells stay blank instead of showing zeros.
    if (!row.quote)
        return {};
    const Quote& q = *row.quote;
    switch (index.column()) {
    case BidSize:
        return QString::number(q.bidSize);
    case Bid:
        return formatPrice(q.bid(), q.ticksPerPoint);
    case Ask:
        return formatPrice(q.ask(), q.ticksPerPoint);
    case AskSize:
        return QString::number(q.askSize);
    case Last:
        return formatPrice(q.last(), q.ticksPerPoint);
    case LastSize:
        return QString::number(q.lastSize);
    default:
        return {};
    }
}

QVariant MarketModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char* const names[] = {"Symbol", "Month",    "Type", "Bid size", "Bid",
                                        "Ask",    "Ask size", "Last", "Last size"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(names[section]) : QVariant();
}

} // namespace paper::console

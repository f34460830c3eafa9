/*
 * Keeps net positions and the working closing orders on them under one key, and works out what the
 * feed has yet to hear. Fills, restored positions and closing-order changes only put their key in
 * m_changed; takeChanges later compares the net and closing quantity with the pair in m_told and
 * builds an event when they differ. snapshot builds its events the same way, but walks the
 * positions instead.
 */
#include "paper/market/position_book.h"

#include <algorithm>
#include <limits>

namespace protocol = workstation::protocol;

namespace paper {

QString PositionBook::monthOf(const QString& secType, const QString& expiry) {
    return positionMonth(secType, expiry);
}

void PositionBook::applyFill(const FillRecord& fill) {
    // The key takes fill.month as it stands, without monthOf, so it must already have the form
    // keyOf gives; otherwise the position and its closing orders end up under different keys.
    if (m_positions.apply(fill))
        m_changed.insert(Key{fill.symbol, fill.secType, fill.month});
}

void PositionBook::restorePosition(const Position& position) {
    m_positions.restore(position);
    m_changed.insert(Key{position.symbol, position.secType, position.month});
}

qint64 PositionBook::net(const Key& key) const {
    const Position* position =
        m_positions.find(std::get<0>(key), std::get<1>(key), std::get<2>(key));
    return position ? position->net : 0;
}

void PositionBook::noteExchange(const Key& key, const QString& exchange) {
    if (!exchange.isEmpty())
        m_exchanges[key] = exchange;
}

void PositionBook::addClosing(const Key& key, quint64 sequence, qint32 quantity) {
    Closing& closing = m_closing[key];
    // The set lets a sequence count once: adding order 7 for 3 twice leaves the quantity at 3.
    if (closing.orders.insert(sequence).second) {
        closing.quantity += quantity;
        m_changed.insert(key);
    }
}

void PositionBook::removeClosing(const Key& key, quint64 sequence, qint32 quantity) {
    const auto found = m_closing.find(key);
    if (found == m_closing.end() || found->second.orders.erase(sequence) == 0)
        return;
    // The set holds sequences without quantities, so the caller must pass the quantity it gave
    // addClosing or the total drifts.
    found->second.quantity -= quantity;
    if (found->second.orders.empty())
        m_closing.erase(found);
    m_changed.insert(key);
}

// The reference points into m_closing, and removing the last order erases that entry, so copy the
// set before removing orders while walking it.
const std::set<quint64>& PositionBook::closingOrders(const Key& key) const {
    static const std::set<quint64> kNone;
    const auto found = m_closing.find(key);
    return found == m_closing.end() ? kNone : found->second.orders;
}

qint32 PositionBook::closing(const Key& key) const {
    const auto found = m_closing.find(key);
    return found == m_closing.end() ? 0 : found->second.quantity;
}

std::vector<PositionBook::Key> PositionBook::withClosingOrders() const {
    std::vector<Key> keys;
    keys.reserve(m_closing.size());
    for (const auto& [key, closing] : m_closing)
        keys.push_back(key);
    return keys;
}

protocol::Position PositionBook::eventOf(const Key& key) const {
    protocol::Position event;
    event.symbol = std::get<0>(key);
    event.secType = std::get<1>(key);
    event.expiry = std::get<2>(key);
    event.exchange = m_exchanges.count(key) ? m_exchanges.at(key) : QString();
    const Position* position = m_positions.find(event.symbol, event.secType, event.expiry);
    const qint64 net = position ? position->net : 0;
    // The net is kept in 64 bits but sent in 32, so it is held at the limit instead of wrapping:
    // 3000000000 goes out as 2147483647.
    event.position = static_cast<qint32>(std::clamp<qint64>(net, std::numeric_limits<qint32>::min(),
                                                            std::numeric_limits<qint32>::max()));
    event.avgCost = position && net != 0 ? position->averagePrice() : 0.0;
    event.closing = closing(key);
    return event;
}

std::vector<protocol::Position> PositionBook::snapshot() const {
    std::vector<protocol::Position> all;
    for (const Position& position : m_positions.all()) {
        if (position.net != 0)
            all.push_back(eventOf(Key{position.symbol, position.secType, position.month}));
    }
    return all;
}

std::vector<protocol::Position> PositionBook::takeChanges() {
    std::vector<protocol::Position> changes;
    for (const Key& key : m_changed) {
        // Only the end state counts: if (5, 0) was told and fills of +2 and -2 follow, the pair is
        // (5, 0) again and nothing is sent.
        const std::pair<qint64, qint32> now{net(key), closing(key)};
        const auto told = m_told.find(key);
        const std::pair<qint64, qint32> before =
            told == m_told.end() ? std::pair<qint64, qint32>{0, 0} : told->second;
        if (now == before)
            continue;
        changes.push_back(eventOf(key));
        // A key missing from m_told reads as (0, 0), so a flat position with no closing orders
        // needs no entry.
        if (now == std::pair<qint64, qint32>{0, 0})
            m_told.erase(key);
        else
            m_told[key] = now;
    }
    m_changed.clear();
    return changes;
}

} // namespace paper

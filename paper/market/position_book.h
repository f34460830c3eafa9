#pragma once

// The account's positions as the market's closing rules and the positions
// feed see them: per instrument and month (symbol, secType, and the expiry
// for futures; stocks have no month), the net position and its average from
// every fill of every session, the working closing orders on it and their
// quantity, and which of them changed since the feed last told them.

#include "paper/core/account_records.h"
#include "paper/core/positions.h"
#include "workstation/protocol/protocol_codec.h"

#include <QString>
#include <map>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace paper {

class PositionBook {
public:
    using Key = std::tuple<QString, QString, QString>; // symbol, secType, month

    // The month positions are kept under: the expiry for a future, none else.
    static QString monthOf(const QString& secType, const QString& expiry);
    static Key keyOf(const QString& symbol, const QString& secType, const QString& expiry) {
        return Key{symbol, secType, monthOf(secType, expiry)};
    }

    const Positions& positions() const { return m_positions; }
    void setCatalog(const ContractCatalog* catalog) { m_positions.setCatalog(catalog); }

    void applyFill(const FillRecord& fill);
    // A position as the account kept it; the feed counts it as told.
    void restorePosition(const Position& position);
    // Above 0 long, below 0 short.
    qint64 net(const Key& key) const;
    // The exchange a position is shown with: the last one an order on it named.
    void noteExchange(const Key& key, const QString& exchange);

    // A working closing order on the position, by the market's sequence.
    void addClosing(const Key& key, quint64 sequence, qint32 quantity);
    void removeClosing(const Key& key, quint64 sequence, qint32 quantity);
    const std::set<quint64>& closingOrders(const Key& key) const;
    qint32 closing(const Key& key) const;
    // The positions with a working closing order on them.
    std::vector<Key> withClosingOrders() const;

    // Every position other than 0, by key.
    std::vector<workstation::protocol::Position> snapshot() const;
    // Each position whose size or closing quantity is not what the last
    // snapshot or change told (0 when it went flat), and marks them told.
    std::vector<workstation::protocol::Position> takeChanges();

private:
    struct Closing {
        std::set<quint64> orders;
        qint32 quantity = 0;
    };

    workstation::protocol::Position eventOf(const Key& key) const;

    Positions m_positions;
    std::map<Key, Closing> m_closing;
    std::map<Key, QString> m_exchanges;
    std::set<Key> m_changed;
    std::map<Key, std::pair<qint64, qint32>> m_told; // (net, closing) as last told, 0s left out
};

} // namespace paper

#pragma once

#include "order_ticket.h"

#include <QHash>
#include <QList>
#include <QString>
#include <array>
#include <map>
#include <optional>
#include <vector>

namespace orderdesk {

// Every order placed in the run, oldest first, with the last status the
// workstation reported for it. Each order is kept as its typed ticket; its
// line is rendered from the ticket when asked for, so the log holds no text of
// its own. The few distinct texts of the tickets (actions, symbols, months...)
// are kept once, and so are the few distinct sets of them an order names; an
// order refers to its set by number, so a full log stays small.
class TradeLog {
public:
    // The rendered trade number is 16-bit signed, so the log holds at most this many orders.
    static constexpr int kMaxOrders = 32767;

    int size() const { return static_cast<int>(m_orders.size()); }
    bool isFull() const { return size() >= kMaxOrders; }

    void append(qint32 orderId, const OrderTicket& ticket);

    qint32 orderId(int index) const { return m_orders.at(index).orderId; }
    OrderTicket ticket(int index) const;
    // Where the order with this id is. Ids mostly grow along the log, but not
    // always: an exit the workstation placed at its entry's fill, or one held
    // while the link was stalled, is logged after later orders.
    std::optional<int> indexOf(qint32 orderId) const;

    // Records a status report for the order at `index`; true when it differs
    // (status or filled quantity) from the last one recorded for it.
    bool recordStatus(int index, const QString& status, qint32 filled);

    // "Trade: 1,  ID# 3030,   BUY,   1,   ES, ...,   0": one order's line, without its line end.
    QString line(int index) const;
    // The whole log as one text, each line ending in "\r\n".
    QString text() const;

private:
    enum Text { Action, Symbol, SecType, Expiry, Right, Exchange, Currency, OrderType, kTexts };
    static constexpr quint32 kNoText = 0xffffffff;
    // An order's texts, as numbers into m_texts.
    using TextSet = std::array<quint32, kTexts>;

    // 48 bytes an order: a day's orders name two or three sets of texts
    // between them, so each names its set instead of holding its eight texts.
    struct Order {
        qint32 orderId = 0;
        qint32 quantity = 0;
        quint32 texts = 0; // into m_textSets
        quint32 status = kNoText;
        double strike = 0;
        double price = 0;
        double auxPrice = 0;
        qint32 filled = 0;
    };
    static_assert(sizeof(Order) <= 48);

    quint32 intern(const QString& text);
    quint32 internSet(const TextSet& texts);
    const QString& textOf(const Order& order, Text which) const {
        return m_texts.at(m_textSets[order.texts][which]);
    }

    std::vector<Order> m_orders;
    // Indexes into m_orders in the order of their ids.
    std::vector<int> m_byId;
    QList<QString> m_texts;
    QHash<QString, quint32> m_textIndex;
    std::vector<TextSet> m_textSets;
    std::map<TextSet, quint32> m_textSetIndex;
};

} // namespace orderdesk

/*
 * Stores orders as plain numbers with shared texts and renders them as tickets or lines on
 * request. An append turns the ticket's texts into numbers, the numbers into one set number, and
 * files the order's index by id for the binary search in indexOf. Texts and sets are only added,
 * never removed or moved, so the numbers held in orders stay valid.
 */
#include "trade_log.h"

#include "toolkit/numbers/numbers.h"

#include <algorithm>

namespace orderdesk {

// Gives equal texts the same number, the position in m_texts, which is what lets sets and statuses
// be compared as integers.
quint32 TradeLog::intern(const QString& text) {
    const auto found = m_textIndex.constFind(text);
    if (found != m_textIndex.cend())
        return *found;
    const auto index = static_cast<quint32>(m_texts.size());
    m_texts.append(text);
    m_textIndex.insert(text, index);
    return index;
}

quint32 TradeLog::internSet(const TextSet& texts) {
    // Mostly the set of the order before.
    if (!m_orders.empty() && m_textSets[m_orders.back().texts] == texts)
        return m_orders.back().texts;
    const auto found = m_textSetIndex.find(texts);
    if (found != m_textSetIndex.end())
        return found->second;
    // The number is the position the set is about to take, so it must be read before the push.
    const auto index = static_cast<quint32>(m_textSets.size());
    m_textSets.push_back(texts);
    m_textSetIndex.emplace(texts, index);
    return index;
}

// Each slot of the set has to be filled: one left at 0 would silently name the first text ever
// stored.
void TradeLog::append(qint32 orderId, const OrderTicket& ticket) {
    TextSet texts{};
    texts[Action] = intern(ticket.action);
    texts[Symbol] = intern(ticket.symbol);
    texts[SecType] = intern(ticket.secType);
    texts[Expiry] = intern(ticket.expiry);
    texts[Right] = intern(ticket.right);
    texts[Exchange] = intern(ticket.exchange);
    texts[Currency] = intern(ticket.currency);
    texts[OrderType] = intern(ticket.orderType);
    Order order;
    order.orderId = orderId;
    order.quantity = ticket.quantity;
    order.texts = internSet(texts);
    order.strike = ticket.strike;
    order.price = ticket.price;
    order.auxPrice = ticket.auxPrice;
    m_orders.push_back(order);
    // Almost always at the end: ids are handed out in order.
    const auto at =
        std::upper_bound(m_byId.begin(), m_byId.end(), orderId, [this](qint32 id, int index) {
            return id < m_orders[std::size_t(index)].orderId;
        });
    // The order is already in m_orders, so size() - 1 is its index. Ids 3030, 3040, 3035 leave
    // m_byId as 0, 2, 1.
    m_byId.insert(at, size() - 1);
}

OrderTicket TradeLog::ticket(int index) const {
    const Order& o = m_orders.at(index);
    return {textOf(o, Action),
            o.quantity,
            textOf(o, Symbol),
            textOf(o, SecType),
            textOf(o, Expiry),
            o.strike,
            textOf(o, Right),
            textOf(o, Exchange),
            textOf(o, Currency),
            textOf(o, OrderType),
            o.price,
            o.auxPrice};
}

std::optional<int> TradeLog::indexOf(qint32 orderId) const {
    const auto found =
        std::lower_bound(m_byId.cbegin(), m_byId.cend(), orderId, [this](int index, qint32 id) {
            return m_orders[std::size_t(index)].orderId < id;
        });
    // lower_bound stops at the first id not below the one sought, so a missing id lands on a
    // larger one or the end. Of equal ids, the one logged first is found.
    if (found == m_byId.cend() || m_orders[std::size_t(*found)].orderId != orderId)
        return std::nullopt;
    return *found;
}

bool TradeLog::recordStatus(int index, const QString& status, qint32 filled) {
    Order& order = m_orders.at(index);
    const quint32 statusText = intern(status);
    // A new order holds kNoText, so its first report counts as a change even with nothing filled.
    if (order.status == statusText && order.filled == filled)
        return false;
    order.status = statusText;
    order.filled = filled;
    return true;
}

QString TradeLog::line(int index) const {
    const Order& o = m_orders.at(index);
    const QString separator = QStringLiteral(",   ");
    QString line;
    line.reserve(128);
    // Trade numbers start at 1 while indexes start at 0.
    line += QStringLiteral("Trade: ") + QString::number(index + 1) + QStringLiteral(",  ID# ") +
            QString::number(o.orderId);
    const auto add = [&](const QString& cell) {
        line += separator;
        line += cell;
    };
    add(textOf(o, Action));
    add(QString::number(o.quantity));
    add(textOf(o, Symbol));
    add(textOf(o, SecType));
    add(textOf(o, Expiry));
    add(toolkit::formatPlain(o.strike));
    add(textOf(o, Right));
    add(textOf(o, Exchange));
    add(textOf(o, Currency));
    add(textOf(o, OrderType));
    add(toolkit::formatPlain(o.price));
    add(toolkit::formatPlain(o.auxPrice));
    return line;
}

QString TradeLog::text() const {
    QString text;
    for (int i = 0; i < size(); ++i)
        text += line(i) + QStringLiteral("\r\n");
    return text;
}

} // namespace orderdesk

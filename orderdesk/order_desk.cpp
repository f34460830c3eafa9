#include "order_desk.h"

#include "platform_control.h"

#include <limits>

void OrderDesk::attachWindow(PlatformControl* control, LogSink sink) {
    m_control = control;
    m_sink = std::move(sink);
}

void OrderDesk::initOrderDesk() {
    m_nextOrderId = kFirstOrderId;
    m_tradeLog = TradeLog();
    m_idStep = kIdStep;
    // platformNextId stays: a report that came before start-up still counts.
}

void OrderDesk::setPlatformNextId(qint32 id) {
    m_platformNextId = id;
}

QString OrderDesk::logFullText() {
    return QStringLiteral("The trade log is full (%1 orders): this order was NOT sent.")
        .arg(TradeLog::kMaxOrders);
}

QString OrderDesk::noIdText() {
    return QStringLiteral("The workstation's order ids are used up: this order was NOT sent.");
}

bool OrderDesk::idsAvailable(int orders) const {
    // A workstation may report any id; the sequence must not run past the 32-bit range.
    qint64 next = m_nextOrderId;
    if (m_platformNextId >= m_nextOrderId)
        next = qint64(m_platformNextId) + m_idStep - 1;
    return next + qint64(orders) * m_idStep <= std::numeric_limits<qint32>::max();
}

bool OrderDesk::canSend(int orders) const {
    return remainingCapacity() >= orders && idsAvailable(orders);
}

std::optional<qint32> OrderDesk::sendOrder(const QString& action, qint32 quantity,
                                           const QString& symbol, const QString& secType,
                                           const QString& expiry, double strike,
                                           const QString& right, const QString& exchange,
                                           const QString& currency, const QString& orderType,
                                           double price, double auxPrice) {
    if (m_tradeLog.isFull()) {
        if (m_sink)
            m_sink(logFullText());
        return std::nullopt;
    }
    if (!idsAvailable(1)) {
        if (m_sink)
            m_sink(noIdText());
        return std::nullopt;
    }
    const OrderTicket ticket{action, quantity, symbol,   secType,   expiry, strike,
                             right,  exchange, currency, orderType, price,  auxPrice};
    const qint32 orderId = logAndAllocateId(ticket);
    if (m_control) {
        // Single precision at this call and nowhere else.
        m_control->submitOrder(orderId, action, quantity, symbol, secType, expiry,
                               static_cast<float>(strike), right, exchange, currency, orderType,
                               static_cast<float>(price), static_cast<float>(auxPrice));
    }
    return orderId;
}

qint32 OrderDesk::logAndAllocateId(const OrderTicket& ticket) {
    if (m_platformNextId >= m_nextOrderId)
        m_nextOrderId = m_platformNextId + m_idStep - 1;
    m_currentOrderId = m_nextOrderId;
    m_nextOrderId += m_idStep;
    m_tradeLog.append(*m_currentOrderId, ticket);
    showTradeLog();
    return *m_currentOrderId;
}

void OrderDesk::showTradeLog() {
    if (m_sink)
        m_sink(m_tradeLog.text());
}

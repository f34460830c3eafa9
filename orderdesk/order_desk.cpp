#include "order_desk.h"

#include "platform_control.h"
#include "toolkit/numbers.h"

#include <limits>

void OrderDesk::attachWindow(PlatformControl* control, LineSink sink) {
    m_control = control;
    m_sink = std::move(sink);
}

void OrderDesk::initOrderDesk() {
    m_nextOrderId = kFirstOrderId;
    m_tradeLog = TradeLog();
    m_groupCounter = 0;
    // platformNextId stays: a report that came before start-up still counts.
}

void OrderDesk::setPlatformNextId(qint32 id) {
    m_platformNextId = id;
}

QString OrderDesk::reasonText(Refusal refusal) {
    switch (refusal) {
    case Refusal::LinkDown:
        return QStringLiteral("the link to the workstation is down");
    case Refusal::LogFull:
        return QStringLiteral("the trade log is full");
    case Refusal::IdsUsedUp:
        return QStringLiteral("the workstation's order ids are used up");
    case Refusal::GroupsUsedUp:
        return QStringLiteral("this run has used up its exit group numbers");
    }
    return {};
}

bool OrderDesk::idsAvailable(int orders) const {
    // A workstation may report any id; the sequence (and the next id it keeps)
    // must not run past the 32-bit range.
    qint64 next = m_nextOrderId;
    if (m_platformNextId >= m_nextOrderId)
        next = qint64(m_platformNextId) + kIdStep - 1;
    return next + qint64(orders) * kIdStep <= std::numeric_limits<qint32>::max();
}

std::optional<OrderDesk::Refusal> OrderDesk::refusalFor(int orders) const {
    if (remainingCapacity() < orders)
        return Refusal::LogFull;
    if (!idsAvailable(orders))
        return Refusal::IdsUsedUp;
    if (!m_control || !m_control->canSubmitOrder())
        return Refusal::LinkDown;
    return std::nullopt;
}

std::optional<OrderDesk::Refusal> OrderDesk::pairRefusal() const {
    if (m_groupCounter == std::numeric_limits<qint16>::max())
        return Refusal::GroupsUsedUp;
    return refusalFor(2);
}

qint32 OrderDesk::allocateId() {
    if (m_platformNextId >= m_nextOrderId)
        m_nextOrderId = m_platformNextId + kIdStep - 1;
    const qint32 id = m_nextOrderId;
    m_nextOrderId += kIdStep;
    return id;
}

qint32 OrderDesk::submit(const OrderTicket& t) {
    const qint32 orderId = allocateId();
    // Single precision at this call and nowhere else.
    m_control->submitOrder(orderId, t.action, t.quantity, t.symbol, t.secType, t.expiry,
                           static_cast<float>(t.strike), t.right, t.exchange, t.currency,
                           t.orderType, static_cast<float>(t.price),
                           static_cast<float>(t.auxPrice));
    return orderId;
}

void OrderDesk::log(qint32 orderId, const OrderTicket& ticket) {
    m_tradeLog.append(orderId, ticket);
    if (m_sink)
        m_sink(m_tradeLog.line(m_tradeLog.size() - 1));
}

OrderDesk::SendResult OrderDesk::sendOrder(const OrderTicket& ticket) {
    if (const auto refusal = refusalFor(1))
        return {std::nullopt, refusal};
    const qint32 orderId = submit(ticket);
    log(orderId, ticket);
    return {orderId, std::nullopt};
}

OrderDesk::PairResult OrderDesk::sendExitPair(const ExitPair& pair) {
    if (const auto refusal = pairRefusal())
        return {0, 0, 0, refusal};
    ++m_groupCounter;
    m_control->setOrderGroup(m_groupCounter);
    const auto exit = [&pair](const QString& type, double price, double auxPrice) {
        return OrderTicket{pair.action, 1,    pair.symbol, pair.secType,
                           pair.expiry, 0,    QString(),   pair.exchange,
                           QString(),   type, price,       auxPrice};
    };
    // The target always goes out before the stop, both in the same group; both
    // are out before either is shown.
    const OrderTicket target = exit(QStringLiteral("LMT"), pair.target, 0);
    const OrderTicket stop = exit(QStringLiteral("STP"), 0, pair.stop);
    const qint32 targetId = submit(target);
    const qint32 stopId = submit(stop);
    log(targetId, target);
    log(stopId, stop);
    return {m_groupCounter, targetId, stopId, std::nullopt};
}

bool OrderDesk::takeStatus(qint32 orderId, const QString& status, qint32 filled) {
    const std::optional<int> index = m_tradeLog.indexOf(orderId);
    return index && m_tradeLog.recordStatus(*index, status, filled);
}

std::optional<OrderTicket> OrderDesk::ticketOf(qint32 orderId) const {
    if (const std::optional<int> index = m_tradeLog.indexOf(orderId))
        return m_tradeLog.ticket(*index);
    return std::nullopt;
}

bool OrderDesk::isGone(const QString& status) {
    return status == QLatin1String("Rejected") || status == QLatin1String("Cancelled") ||
           status == QLatin1String("Inactive");
}

QString OrderDesk::describe(qint32 orderId, const OrderTicket& ticket) {
    QString what = ticket.action + QLatin1Char(' ') + ticket.orderType;
    if (ticket.orderType == QLatin1String("LMT"))
        what += QStringLiteral(" at ") + toolkit::formatPrice(ticket.price);
    else if (ticket.orderType == QLatin1String("STP"))
        what += QStringLiteral(" at ") + toolkit::formatPrice(ticket.auxPrice);
    return QStringLiteral("order %1 (%2)").arg(orderId).arg(what);
}

QString OrderDesk::problemText(qint32 orderId, const QString& status, const QString& reason) const {
    const std::optional<OrderTicket> ticket = ticketOf(orderId);
    if (!ticket)
        return {};
    const QString why = reason.isEmpty() ? QStringLiteral("no reason given") : reason;
    QString text;
    if (status == QLatin1String("Rejected"))
        text =
            QStringLiteral("The workstation rejected %1: %2.").arg(describe(orderId, *ticket), why);
    else if (status == QLatin1String("Inactive"))
        text = QStringLiteral("The workstation reports %1 Inactive: %2.")
                   .arg(describe(orderId, *ticket), why);
    else
        return {};
    if (ticket->orderType == QLatin1String("LMT"))
        text += QStringLiteral(" The position is NOT protected by this target - place it "
                               "manually in the workstation.");
    else if (ticket->orderType == QLatin1String("STP"))
        text += QStringLiteral(" The position is NOT protected by this stop - place it manually "
                               "in the workstation.");
    return text;
}

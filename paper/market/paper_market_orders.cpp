// What becomes of a working order: filled (its position, its group, the
// closing orders and exits it moves), cancelled, or ended.

#include "paper/market/paper_market.h"

#include "paper/core/client_text.h"
#include "paper/market/paper_market_text.h"

namespace protocol = workstation::protocol;

namespace paper {

using paper::formatPrice;
using paper::printable;

QString PaperMarket::labelOf(SessionId session) const {
    const auto found = m_sessions.find(session);
    return found == m_sessions.end() ? QStringLiteral("session %1").arg(session)
                                     : found->second.label;
}

QString PaperMarket::describe(const WorkingOrder& order) const {
    return QStringLiteral("%1 %2 %3 %4")
        .arg(order.side == Side::Buy ? QStringLiteral("BUY") : QStringLiteral("SELL"))
        .arg(order.quantity)
        .arg(printable(order.instrument->symbol), printable(order.instrument->secType));
}

bool PaperMarket::fill(quint64 seq, float price, qint64 priceTicks, MarketOutput& out) {
    const auto found = m_working.find(seq);
    if (found == m_working.end())
        return false;
    const WorkingOrder order = found->second;
    // A closing order fills what the position holds, never more.
    qint32 quantity = order.quantity;
    QString rest;
    if (order.closing) {
        quantity = closable(order);
        if (quantity == 0) {
            cancelClosing(seq, out);
            return true;
        }
        if (quantity < order.quantity)
            rest = QStringLiteral("the position in %1 was %2: filled %3 of %4, the rest cancelled")
                       .arg(contractText(order.position), positionText(m_book.net(order.position)))
                       .arg(quantity)
                       .arg(order.quantity);
    }
    return completeFill(seq, quantity, price, priceTicks, rest, terms::error::kClosingCancelled,
                        std::nullopt, out);
}

bool PaperMarket::completeFill(quint64 seq, qint32 quantity, float price, qint64 priceTicks,
                               const QString& rest, std::optional<qint32> restCode,
                               const std::optional<VenuePart>& lastPart, MarketOutput& out) {
    const auto found = m_working.find(seq);
    if (found == m_working.end())
        return false;
    const WorkingOrder order = found->second;
    const auto session = m_sessions.find(order.session);
    // An entry that fills whole places its exits in the same step; a part
    // fill comes to a closing order, which carries none, or ends an entry at
    // another venue with what filled: the exits protect that.
    const std::vector<WorkingOrder> exits = order.exits && (rest.isEmpty() || !restCode)
                                                ? planExits(order, priceTicks, quantity)
                                                : std::vector<WorkingOrder>();
    // The paper market's fees; another venue charges its own.
    const qint64 fee =
        lastPart ? 0 : m_behaviour.fees.feeMicros(order.instrument->symbol, quantity);
    if (m_account) {
        paper::FillWrite write;
        write.orderId = order.orderId;
        write.quantity = quantity;
        write.priceTicks = priceTicks;
        write.atMs = m_clock();
        write.change = m_changes + 1;
        write.reason = rest;
        write.feeMicros = fee;
        // Stamped as they are reported: the fill, then the target, then the stop.
        for (const WorkingOrder& exit : exits)
            write.placed.push_back(exitRecord(exit, m_changes + 2 + qint64(write.placed.size())));
        if (session != m_sessions.end())
            write.session = session->second.journalName;
        // Another venue's last part, the end and the exits as one write.
        const auto recordEnd = [&] {
            if (lastPart->quantity > 0) {
                paper::FillWrite part = write;
                part.quantity = lastPart->quantity;
                part.priceTicks = lastPart->priceTicks;
                if (!m_account->recordPartFill(part, priceTicks))
                    return false;
            }
            if (!rest.isEmpty() && !m_account->recordCancel(write.session, write.orderId,
                                                            write.atMs, rest, write.change))
                return false;
            return std::all_of(
                write.placed.begin(), write.placed.end(),
                [&](const paper::OrderRecord& exit) { return m_account->recordOrder(exit); });
        };
        const bool recorded =
            session != m_sessions.end() &&
            (lastPart ? m_account->recordAll(
                            QStringLiteral("the end of order %1").arg(order.orderId), recordEnd)
                      : m_account->recordFill(write));
        if (!recorded) {
            journalFailed(QStringLiteral("the fill of order %1").arg(order.orderId), out);
            return false;
        }
    }
    paper::FillRecord record;
    record.atMs = m_clock ? m_clock() : 0;
    if (session != m_sessions.end()) {
        record.session = session->second.journalName;
        record.client = session->second.clientName;
    }
    record.orderId = order.orderId;
    record.action = order.side == Side::Buy ? QStringLiteral("BUY") : QStringLiteral("SELL");
    record.symbol = order.instrument->symbol;
    record.secType = order.instrument->secType;
    record.month = std::get<2>(order.position);
    record.ticksPerPoint = order.instrument->quote.ticksPerPoint;
    record.priceTicks = lastPart ? lastPart->priceTicks : priceTicks;
    record.quantity = lastPart ? lastPart->quantity : quantity;
    record.feeMicros = fee;
    // Another venue's earlier parts moved the position as they came.
    if (record.quantity > 0)
        m_book.applyFill(record);

    WorkingOrder filled = order;
    filled.quantity = quantity;
    // The group's other orders as they stand before the fill: exits placed
    // in the same group are the entry's own, not partners its fill ends.
    std::set<quint64> partners;
    if (order.group) {
        if (const auto group = m_groups.find(groupOf(order)); group != m_groups.end())
            partners = group->second;
        partners.erase(seq);
    }
    std::vector<quint64> placed;
    // The blotter tells the fill before the exits placed at it, as the wire does.
    const qsizetype fillLine = out.blotter.size();
    if (rest.isEmpty()) {
        report(order.session, order.orderId, State::Filled, quantity, 0, price, out);
        placed = placeExits(order.orderId, exits, out);
    } else {
        if (restCode && session != m_sessions.end() && session->second.holder != 0)
            send(session->second.holder, protocol::Error{order.orderId, *restCode, rest}, out);
        report(order.session, order.orderId, State::Cancelled, quantity, 0, price, out, rest);
        placed = placeExits(order.orderId, exits, out);
    }
    out.blotter.insert(
        fillLine,
        QStringLiteral("%1 order %2 filled: %3 at %4%5%6")
            .arg(labelOf(order.session))
            .arg(order.orderId)
            .arg(describe(filled), formatPrice(price),
                 fee == 0 ? QString()
                          : QStringLiteral(", fee %1").arg(paper::FeeSchedule::formatMoney(fee)),
                 rest.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(rest)));
    if (m_observer && record.quantity > 0) {
        const WorkingOrderView view = viewOf(seq, filled);
        m_observer->orderFilled(FillView{
            seq, view.session, view.client, view.orderId, view.action, record.quantity, view.symbol,
            view.secType, view.expiry, view.exchange, order.instrument->quote.ticksPerPoint,
            lastPart ? lastPart->price : price, record.priceTicks, fee});
    }
    removeWorking(seq);
    if (order.group) {
        for (const quint64 other : partners)
            cancel(
                other,
                QStringLiteral("order %1 of group %2 filled").arg(order.orderId).arg(*order.group),
                out);
        if (session != m_sessions.end() && session->second.run == order.run &&
            session->second.group == order.group)
            session->second.groupSpent = true;
    }
    // Whoever traded it, the position moved: the closing orders on it that
    // it no longer lets fill go.
    checkClosing(order.position, out);
    settleExits(placed, out);
    return true;
}

void PaperMarket::cancel(quint64 seq, const QString& why, MarketOutput& out,
                         std::optional<qint32> code) {
    const auto found = m_working.find(seq);
    if (found == m_working.end())
        return;
    WorkingOrder& order = found->second;
    if (order.atVenue) {
        // The venue says when it is cancelled (or filled first); the reason
        // and code are the workstation's, kept until then.
        if (order.cancelWhy)
            return; // asked already, or to be once the venue is up
        order.cancelWhy = why;
        order.cancelCode = code;
        cancelAtVenue(seq, out);
        return;
    }
    // Cancelled all the same: an exit must not outlive its partner's fill.
    const auto session = m_sessions.find(order.session);
    const bool recorded = session != m_sessions.end() &&
                          m_account->recordCancel(session->second.journalName, order.orderId,
                                                  m_clock(), why, m_changes + 1);
    if (!recorded)
        journalFailed(QStringLiteral("the cancel of order %1").arg(order.orderId), out);
    if (code && session != m_sessions.end() && session->second.holder != 0)
        send(session->second.holder, protocol::Error{order.orderId, *code, why}, out);
    report(order.session, order.orderId, State::Cancelled, 0, 0, 0, out, why, recorded);
    out.blotter << QStringLiteral("%1 order %2 cancelled: %3 (%4)")
                       .arg(labelOf(order.session))
                       .arg(order.orderId)
                       .arg(describe(order), why);
    removeWorking(seq);
}

void PaperMarket::removeWorking(quint64 seq) {
    const auto found = m_working.find(seq);
    if (found == m_working.end())
        return;
    WorkingOrder& order = found->second;
    if (order.group) {
        const auto group = m_groups.find(groupOf(order));
        if (group != m_groups.end()) {
            group->second.erase(seq);
            if (group->second.empty())
                m_groups.erase(group);
        }
    }
    Instrument* inst = order.instrument;
    if (order.resting)
        inst->book.remove(triggerOf(order), order.threshold, seq);
    if (order.closing)
        m_book.removeClosing(order.position, seq, order.quantity - order.filled);
    --inst->working;
    if (const auto session = m_sessions.find(order.session); session != m_sessions.end()) {
        session->second.working.erase(order.orderId);
        if (session->second.working.empty()) {
            --m_workingSessions;
            m_spent.push_back(order.session);
        }
    }
    if (!order.venueId.isEmpty())
        m_byVenueId.remove(order.venueId);
    m_working.erase(found);
    noteIfIdle(*inst);
    if (m_observer)
        m_observer->orderEnded(seq);
}

bool PaperMarket::isWorking(SessionId session, qint32 orderId) const {
    const auto found = m_sessions.find(session);
    return found != m_sessions.end() && found->second.working.contains(orderId);
}

} // namespace paper

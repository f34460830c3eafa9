/*
 * Tracks orders by id, with the connection each was written on, and settles those that an earlier
 * connection left open. written() starts a record, answered() and status() update it, and the take
 * methods hand out what is still open. The final flag is shared by all of these and keeps an order
 * from being settled twice.
 */
#include "workstation/order_ledger.h"

namespace workstation {

bool OrderLedger::isFinal(const QString& status) {
    return status == u"Filled" || status == u"Cancelled" || status == u"Rejected" ||
           status == u"Inactive";
}

void OrderLedger::written(qint32 orderId, qint32 quantity, quint64 connection, bool sessions) {
    // Writing an id again replaces its record, so earlier answers no longer count.
    m_orders[orderId] = Record{quantity, connection, sessions, false, false};
    m_reasons.remove(orderId);
}

void OrderLedger::answered(qint32 orderId) {
    const auto it = m_orders.find(orderId);
    if (it != m_orders.end())
        it->second.answered = true;
}

void OrderLedger::status(qint32 orderId, const QString& status) {
    const auto it = m_orders.find(orderId);
    if (it == m_orders.end())
        return;
    it->second.answered = true;
    if (isFinal(status))
        it->second.final = true;
}

std::vector<OrderLedger::Settled> OrderLedger::takeNeverArrived(quint64 connection) {
    std::vector<Settled> settled;
    for (auto& [id, record] : m_orders) {
        // Strictly older connections only: with connection 5, an unanswered order from 4 is taken
        // and one from 5 is left.
        if (record.sessions && !record.answered && !record.final &&
            record.connection < connection) {
            record.final = true;
            settled.push_back({id, record.quantity});
        }
    }
    return settled;
}

std::vector<OrderLedger::Settled> OrderLedger::takeUnfinished(quint64 connection) {
    std::vector<Settled> settled;
    for (auto& [id, record] : m_orders) {
        // Unlike takeNeverArrived(), this takes answered orders too.
        if (record.sessions && !record.final && record.connection < connection) {
            record.final = true;
            settled.push_back({id, record.quantity});
        }
    }
    return settled;
}

std::vector<qint32> OrderLedger::unfinishedOn(quint64 connection) const {
    std::vector<qint32> ids;
    for (const auto& [id, record] : m_orders) {
        if (!record.sessions && !record.final && record.connection == connection)
            ids.push_back(id);
    }
    return ids;
}

} // namespace workstation

/*
 * Keeps one record per order in a vector sorted by id, with two maps beside it that lead from an
 * entry to its exits and from an exit back to its entry. written() starts a record, answered() and
 * status() move it on, and the take functions settle what earlier connections left open. They mark
 * what they take as final, so a second call does not return it again.
 */
#include "workstation/link/order_ledger.h"

#include "terms/order_status.h"

#include <algorithm>

namespace workstation {

namespace {

// Finds the first record whose id is not below orderId, which is also where a missing one belongs.
// A template, so that const and changing callers share it.
template <typename Records> auto lowerBound(Records& records, qint32 orderId) {
    return std::lower_bound(records.begin(), records.end(), orderId,
                            [](const auto& record, qint32 id) { return record.orderId < id; });
}

} // namespace

const OrderLedger::Record* OrderLedger::find(qint32 orderId) const {
    if (!m_orders.empty() && m_orders.back().orderId == orderId)
        return &m_orders.back();
    const auto it = lowerBound(m_orders, orderId);
    return it != m_orders.end() && it->orderId == orderId ? &*it : nullptr;
}

// The reference points into the vector: use it before the next new record is added, which may move
// them all.
OrderLedger::Record& OrderLedger::recordOf(qint32 orderId) {
    if (m_orders.empty() || m_orders.back().orderId < orderId) {
        m_orders.push_back(Record{orderId});
        return m_orders.back();
    }
    const auto it = lowerBound(m_orders, orderId);
    if (it != m_orders.end() && it->orderId == orderId)
        return *it;
    return *m_orders.insert(it, Record{orderId});
}

void OrderLedger::written(qint32 orderId, qint32 quantity, quint64 connection, bool sessions) {
    Record& record = recordOf(orderId);
    // The whole record is replaced, so a reused id keeps no answered or final mark. Exits from its
    // earlier use go too, which is why reserveExits has to come after written(), not before.
    record = Record{orderId, quantity, connection, sessions, false, false};
    m_reasons.remove(orderId);
    releaseExits(orderId);
}

void OrderLedger::reserveExits(qint32 entryId, qint32 targetId, qint32 stopId) {
    m_exitsOf.insert(entryId, {targetId, stopId});
    m_reservedBy.insert(targetId, entryId);
    m_reservedBy.insert(stopId, entryId);
}

void OrderLedger::releaseExits(qint32 entryId) {
    const auto it = m_exitsOf.constFind(entryId);
    if (it == m_exitsOf.cend())
        return;
    // The pair is copied out first, because the erase makes the iterator invalid.
    const auto [target, stop] = *it;
    m_exitsOf.erase(it);
    // Only while still reserved by this entry: an id may have become an order meanwhile.
    for (const qint32 exit : {target, stop}) {
        const auto reserved = m_reservedBy.constFind(exit);
        if (reserved != m_reservedBy.cend() && *reserved == entryId)
            m_reservedBy.erase(reserved);
    }
}

void OrderLedger::answered(qint32 orderId) {
    if (Record* record = find(orderId))
        record->answered = true;
}

void OrderLedger::status(qint32 orderId, const QString& status, qint32 filled, qint32 remaining,
                         quint64 connection) {
    Record* record = find(orderId);
    if (!record) {
        // An id neither written nor reserved is no order of this run, and its status is dropped.
        const auto reserved = m_reservedBy.constFind(orderId);
        if (reserved == m_reservedBy.cend())
            return;
        // An exit the workstation placed: from now on an order of the run.
        m_reservedBy.erase(reserved);
        // Filled 40 with 60 remaining makes a quantity of 100. The record starts as protocol 2 and
        // answered, so takeNeverArrived passes it over while takeUnfinished can still settle it.
        record = &recordOf(orderId);
        *record = Record{orderId, filled + remaining, connection, true, true, false};
    }
    record->answered = true;
    // Final is set here but not cleared, so a late working status does not reopen an order.
    if (terms::isFinal(status))
        record->final = true;
    // An entry that ends without a fill never gets its exits.
    if (terms::isGone(status) && filled == 0)
        releaseExits(orderId);
}

std::vector<OrderLedger::Settled> OrderLedger::takeNeverArrived(quint64 connection) {
    std::vector<Settled> settled;
    for (Record& record : m_orders) {
        // Strictly earlier connections only: with connection 3, orders written on 1 and 2 are
        // taken, while those on 3 may still get their answer.
        if (record.sessions && !record.answered && !record.final &&
            record.connection < connection) {
            record.final = true;
            settled.push_back({record.orderId, record.quantity});
        }
    }
    for (const Settled& order : settled)
        releaseExits(order.orderId);
    return settled;
}

std::vector<OrderLedger::Settled> OrderLedger::takeUnfinished(quint64 connection) {
    std::vector<Settled> settled;
    for (Record& record : m_orders) {
        // Answered orders count here too, unlike in takeNeverArrived. Those it has already taken
        // are final and are not reported twice.
        if (record.sessions && !record.final && record.connection < connection) {
            record.final = true;
            settled.push_back({record.orderId, record.quantity});
        }
    }
    for (const Settled& order : settled)
        releaseExits(order.orderId);
    return settled;
}

std::vector<qint32> OrderLedger::unfinishedOn(quint64 connection) const {
    std::vector<qint32> ids;
    for (const Record& record : m_orders) {
        // Nothing is marked, so the same ids come back until a status makes them final or their
        // ids are written again.
        if (!record.sessions && !record.final && record.connection == connection)
            ids.push_back(record.orderId);
    }
    return ids;
}

} // namespace workstation

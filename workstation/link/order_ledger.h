#pragma once

#include <QHash>
#include <QString>
#include <utility>
#include <vector>

namespace workstation {

// What the link knows of each order of this run: on which connection it was
// written, whether the workstation answered it and whether it reached a final
// state. Enough to settle, after a reconnect, which orders never arrived, and
// to say why an order was refused.
//
// The exits an entry carries (placed by the workstation at its fill) are
// reserved ids until their first status, and only then orders of the run: an
// entry that ends unfilled, or that never arrived, takes them with it, so the
// link never raises anything for an exit the workstation never placed.
class OrderLedger {
public:
    struct Settled {
        qint32 orderId = 0;
        qint32 quantity = 0;
    };

    // An order written on a connection; `sessions`: the connection speaks
    // protocol 2, so a later catch-up accounts for it. A reused id starts over.
    void written(qint32 orderId, qint32 quantity, quint64 connection, bool sessions);
    // The entry just written carries these exits.
    void reserveExits(qint32 entryId, qint32 targetId, qint32 stopId);
    // The workstation said something about this id (an error or a status).
    void answered(qint32 orderId);
    // A status reported on `connection`. A reserved exit becomes an order of
    // the run here, with the quantity the status gives.
    void status(qint32 orderId, const QString& status, qint32 filled, qint32 remaining,
                quint64 connection);

    // Protocol 2 orders written on a connection before `connection` that got
    // no answer: by now the catch-up would have reported them, so they never
    // arrived. They are marked final ("Inactive") as they are taken.
    std::vector<Settled> takeNeverArrived(quint64 connection);
    // Protocol 2 orders written before `connection` not seen final: the
    // workstation forgot the session, so none of them will be reported again.
    std::vector<Settled> takeUnfinished(quint64 connection);
    // Orders written on this protocol 1 connection, not seen final: once it
    // closed, their statuses no longer reach this link.
    std::vector<qint32> unfinishedOn(quint64 connection) const;

    void setReason(qint32 orderId, const QString& reason) { m_reasons.insert(orderId, reason); }
    QString reason(qint32 orderId) const { return m_reasons.value(orderId); }
    // The code of the workstation's last error about the order (0: none).
    void setErrorCode(qint32 orderId, qint32 code) { m_codes.insert(orderId, code); }
    qint32 errorCode(qint32 orderId) const { return m_codes.value(orderId); }
    // An order of this run, or an exit one of its entries reserved.
    bool known(qint32 orderId) const {
        return find(orderId) != nullptr || m_reservedBy.contains(orderId);
    }
    // An order of this run the workstation has not said anything about yet.
    bool awaitingAnswer(qint32 orderId) const {
        const Record* record = find(orderId);
        return record && !record->answered;
    }

private:
    // 16 bytes an order: a full run's ledger stays small beside its log.
    struct Record {
        qint32 orderId = 0;
        qint32 quantity = 0;
        quint64 connection : 61 = 0;
        quint64 sessions : 1 = 0;
        quint64 answered : 1 = 0;
        quint64 final : 1 = 0;
    };

    const Record* find(qint32 orderId) const;
    Record* find(qint32 orderId) { return const_cast<Record*>(std::as_const(*this).find(orderId)); }
    // The record of the id, made empty when there is none yet.
    Record& recordOf(qint32 orderId);

    // The entry will never fill: its exits will never be placed.
    void releaseExits(qint32 entryId);

    // In id order, the order the settlement raises them in. Ids mostly grow,
    // so a new one mostly goes at the end.
    std::vector<Record> m_orders;
    QHash<qint32, QString> m_reasons;
    QHash<qint32, qint32> m_codes;
    QHash<qint32, std::pair<qint32, qint32>> m_exitsOf; // entry -> (target, stop)
    QHash<qint32, qint32> m_reservedBy;                 // exit -> its entry
};

} // namespace workstation

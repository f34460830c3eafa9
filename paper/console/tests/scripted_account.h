#pragma once

// An account made through its own writer, as the market writes it: each
// fill an order of its session's, recorded then filled, at a moment the
// test gives, so the history a console reads is known to the tick.

#include "paper/core/account.h"

#include <QDateTime>
#include <QHash>
#include <QTemporaryDir>

namespace paper::console::testing {

// A local moment on a fixed day: no test reads "today" from the system.
inline qint64 at(int year, int month, int day, int hour, int minute, int second = 0) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second)).toMSecsSinceEpoch();
}

class ScriptedAccount {
public:
    bool open() { return dir.isValid() && account.open(path()); }
    QString path() const { return dir.filePath(QStringLiteral("account.sqlite")); }

    // A fill of a new order: quantity at price ticks (4 a point: ES, NQ).
    bool fill(const QString& client, const QString& action, qint32 quantity, const QString& symbol,
              qint64 priceTicks, qint64 atMs, const QString& month = QStringLiteral("202606")) {
        const QString session = client + QStringLiteral("-0123456789abcdef");
        if (!m_nextId.contains(session)) {
            if (!account.recordSession(session, client, atMs))
                return false;
            m_nextId.insert(session, 1);
        }
        paper::OrderRecord order;
        order.session = session;
        order.orderId = m_nextId[session]++;
        order.action = action;
        order.quantity = quantity;
        order.symbol = symbol;
        order.secType = QStringLiteral("FUT");
        order.expiry = month;
        order.exchange = QStringLiteral("GLOBEX");
        order.orderType = QStringLiteral("MKT");
        order.ticksPerPoint = 4;
        order.submittedMs = atMs;
        return account.recordOrder(order) &&
               account.recordFill(session, order.orderId, priceTicks, atMs);
    }

    QTemporaryDir dir;
    paper::Account account;

private:
    QHash<QString, qint32> m_nextId;
};

} // namespace paper::console::testing

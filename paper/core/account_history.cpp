/*
 * Reads an account's fills page by page over the connection the account has open, which is looked
 * up by name for each query. The sequence is the cursor: both paging methods share one query, and
 * a caller goes on from the last row it got. Whether the table has a fee column is found once, on
 * construction, and shapes later pages. A failed query leaves its text in m_error.
 */
#include "paper/core/account_history.h"

#include "paper/core/account.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace paper {

AccountHistory::AccountHistory(const Account& account)
    : m_connection(account.isOpen() ? account.connectionName() : QString()) {
    if (m_connection.isEmpty())
        return;
    // The false keeps Qt from opening the connection by itself when it is closed.
    QSqlQuery columns(QSqlDatabase::database(m_connection, false));
    if (!columns.exec(QStringLiteral("PRAGMA table_info(fills)"))) {
        m_error = columns.lastError().text();
        return;
    }
    // Each row describes one column of the table, with its name at index 1.
    while (columns.next())
        m_fees = m_fees || columns.value(1).toString() == kFeesColumn;
}

qint64 AccountHistory::lastSequence() const {
    if (!isOpen())
        return 0;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    // The primary key's own order: one step down its index, however many fills.
    if (!query.exec(QStringLiteral("SELECT max(sequence) FROM fills")) || !query.next()) {
        m_error = query.lastError().text();
        return 0;
    }
    // On an empty table max gives NULL, which becomes 0, the same answer as for a failed query.
    return query.value(0).toLongLong();
}

qint64 AccountHistory::count() const {
    if (!isOpen())
        return 0;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (!query.exec(QStringLiteral("SELECT count(*) FROM fills")) || !query.next()) {
        m_error = query.lastError().text();
        return 0;
    }
    return query.value(0).toLongLong();
}

std::vector<HistoryFill> AccountHistory::newestBefore(qint64 sequence, int limit) const {
    // The bound is exclusive: with fills 1 to 10, a call with 8 and 3 gives 7, 6, 5, and passing 5
    // next gives 4, 3, 2.
    return page(QStringLiteral("sequence < ?"), QStringLiteral("DESC"), sequence, limit);
}

std::vector<HistoryFill> AccountHistory::oldestAfter(qint64 sequence, int limit) const {
    return page(QStringLiteral("sequence > ?"), QStringLiteral("ASC"), sequence, limit);
}

std::vector<HistoryFill> AccountHistory::page(const QString& where, const QString& order,
                                              qint64 sequence, int limit) const {
    std::vector<HistoryFill> fills;
    m_error.clear();
    // SQLite reads a negative LIMIT as no limit, so such values must stop here.
    if (!isOpen() || limit <= 0)
        return fills;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    // The condition and order become SQL text and must be fixed strings; the values are bound.
    // Without a fee column a literal 0 takes its place, so index 12 below stays valid.
    query.prepare(QStringLiteral("SELECT sequence, at_ms, session, client, order_id, action, "
                                 "symbol, sec_type, month, ticks_per_point, price_ticks, "
                                 "quantity, %1 FROM fills WHERE %2 ORDER BY sequence %3 LIMIT ?")
                      .arg(m_fees ? kFeesColumn : QStringLiteral("0"), where, order));
    query.addBindValue(sequence);
    query.addBindValue(limit);
    if (!query.exec()) {
        m_error = query.lastError().text();
        return fills;
    }
    fills.reserve(static_cast<size_t>(limit));
    while (query.next()) {
        HistoryFill row;
        FillRecord& fill = row.fill;
        fill.sequence = query.value(0).toLongLong();
        fill.atMs = query.value(1).toLongLong();
        fill.session = query.value(2).toString();
        fill.client = query.value(3).toString();
        fill.orderId = query.value(4).toInt();
        fill.action = query.value(5).toString();
        fill.symbol = query.value(6).toString();
        fill.secType = query.value(7).toString();
        fill.month = query.value(8).toString();
        fill.ticksPerPoint = query.value(9).toLongLong();
        fill.priceTicks = query.value(10).toLongLong();
        fill.quantity = query.value(11).toInt();
        row.fill.feeMicros = query.value(12).toLongLong();
        // Turns millionths into whole units: 1250000 becomes 1.25.
        row.fees = static_cast<double>(row.fill.feeMicros) / 1e6;
        fills.push_back(std::move(row));
    }
    return fills;
}

} // namespace paper

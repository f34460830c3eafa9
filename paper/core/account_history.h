#pragma once

// Reads the account's fills a page at a time, on the account's own
// connection (the file is held exclusively while the paper workstation runs,
// so no other connection could read it), so that a view of the history costs
// what it shows, not what the account has gathered. Read-only: it never
// writes, and each page is read whole before it returns, so no statement of
// its own is left open across the account's writes.
//
// Fees: read from the fills' "fee_micros" column (millionths of the
// account's currency) when the account has one; 0 for every fill of an
// account without it.
//
// Not thread-safe: the account's thread only, while the account is open.

#include "paper/core/account_records.h"

#include <QString>
#include <optional>
#include <vector>

namespace paper {

class Account;

// A fill as the history reads it.
struct HistoryFill {
    FillRecord fill;
    double fees = 0; // money
};

class AccountHistory {
public:
    static inline const QString kFeesColumn = QStringLiteral("fee_micros");

    // On an open account's connection; the account must stay open while the
    // reader is used.
    explicit AccountHistory(const Account& account);

    // False when the account was not open when the reader was made.
    bool isOpen() const { return !m_connection.isEmpty(); }
    QString errorString() const { return m_error; }
    bool keepsFees() const { return m_fees; }

    // The latest fill's sequence; 0 when there is none (or on failure).
    qint64 lastSequence() const;
    // The number of fills.
    qint64 count() const;
    // Up to `limit` fills recorded before `sequence`, newest first.
    std::vector<HistoryFill> newestBefore(qint64 sequence, int limit) const;
    // Up to `limit` fills recorded after `sequence`, oldest first.
    std::vector<HistoryFill> oldestAfter(qint64 sequence, int limit) const;

private:
    std::vector<HistoryFill> page(const QString& where, const QString& order, qint64 sequence,
                                  int limit) const;

    QString m_connection;
    bool m_fees = false;
    mutable QString m_error;
};

} // namespace paper

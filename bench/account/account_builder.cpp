/*
 * Fills a paper account with made-up orders whose contents follow from their ids, so that accounts
 * of one size come out alike. buildAccount clears the path, opens an account there and, unless it
 * is to stay bare, runs the whole fill inside one recordAll. finishedOrders writes each finished
 * session with orders from orderOf. One change counter and one clock pass by reference through the
 * sessions, so both keep rising from one to the next.
 */
#include "account_builder.h"

#include "paper/core/account.h"
#include "paper/core/session_key.h"

#include <QFile>

namespace bench::account {

namespace {

using paper::Account;
using paper::FillWrite;
using paper::OrderRecord;

constexpr qint64 kStartMs = 1766400000000; // the history's first day
// When its sessions were last connected: ahead of any clock, so that no
// sweep forgets them however old the cached account is, and every trial
// finds the same.
constexpr qint64 kConnectedMs = 4102444800000; // 2100-01-01
constexpr int kPerSession = 10000;

// Side, quantity and limit all come from the id: 7 is a BUY of 2 at 20007 ticks, 42 a SELL of 1 at
// 20002.
OrderRecord orderOf(const QString& session, qint32 id, qint64 atMs, qint64 change) {
    OrderRecord o;
    o.session = session;
    o.orderId = id;
    o.action = id % 2 == 0 ? QStringLiteral("SELL") : QStringLiteral("BUY");
    o.quantity = 1 + id % 3;
    o.symbol = QStringLiteral("ES");
    o.secType = QStringLiteral("FUT");
    o.expiry = QStringLiteral("202606");
    o.exchange = QStringLiteral("GLOBEX");
    o.orderType = QStringLiteral("LMT");
    o.ticksPerPoint = 4;
    o.limitTicks = 20000 + id % 40;
    o.submittedMs = atMs;
    o.updatedMs = atMs;
    o.changed = change;
    return o;
}

// Orders 1..count of one session (named as a program names it; the account
// keeps it by its key, as the market does), each finished as its id says.
bool finishedOrders(Account& account, const QString& name, qint64 count, qint64& change,
                    qint64& atMs) {
    const QString session = paper::sessionKey(name);
    if (!account.recordSession(session, QStringLiteral("bench"), kConnectedMs))
        return false;
    for (qint32 id = 1; id <= count; ++id) {
        atMs += 7;
        // Of ids 1 to 10, 4 and 9 are rejected, 2, 6, 8 and 10 filled, and 1, 3, 5 and 7
        // cancelled.
        if (id % 5 == 4) {
            OrderRecord rejected = orderOf(session, id, atMs, ++change);
            rejected.reason = QStringLiteral("a limit off the tick");
            if (!account.recordReject(rejected))
                return false;
            continue;
        }
        if (!account.recordOrder(orderOf(session, id, atMs, ++change)))
            return false;
        // The fill repeats the order's own quantity and limit, so it is whole. It comes 1 ms after
        // the order, before the next one 7 ms on, and takes a change number of its own.
        if (id % 2 == 0) {
            FillWrite fill;
            fill.session = session;
            fill.orderId = id;
            fill.quantity = 1 + id % 3;
            fill.priceTicks = 20000 + id % 40;
            fill.atMs = atMs + 1;
            fill.change = ++change;
            if (!account.recordFill(fill))
                return false;
        } else if (!account.recordCancel(session, id, atMs + 1,
                                         QStringLiteral("cancelled from the console"), ++change)) {
            return false;
        }
    }
    return true;
}

} // namespace

QString buildAccount(const QString& path, qint64 history, bool bare) {
    for (const QString& side :
         {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-lastwrite")})
        QFile::remove(path + side);
    Account account;
    if (!account.open(path))
        return account.errorString();
    if (bare)
        return QString();
    qint64 change = 0;
    qint64 atMs = kStartMs;
    const bool ok = account.recordAll(QStringLiteral("the bench account not made"), [&] {
        // The last session takes what is left: a history of 25,000 makes sessions of 10,000,
        // 10,000 and 5,000, and 0 makes none.
        for (qint64 made = 0, n = 0; made < history; made += kPerSession, ++n) {
            const QString session = QStringLiteral("bench-history-%1").arg(n, 12, 10, QChar(u'0'));
            if (!finishedOrders(account, session, std::min<qint64>(kPerSession, history - made),
                                change, atMs))
                return false;
        }
        if (!finishedOrders(account, kCatchUpSession, kCatchUpOrders, change, atMs))
            return false;
        const QString working = paper::sessionKey(kWorkingSession);
        if (!account.recordSession(working, QStringLiteral("bench"), kConnectedMs))
            return false;
        for (qint32 id = 1; id <= kWorking; ++id) {
            OrderRecord resting = orderOf(working, id, atMs, ++change);
            // orderOf makes even ids SELL, and a sell limit this low would be marketable, so each
            // one is turned into a BUY.
            resting.action = QStringLiteral("BUY");
            resting.limitTicks = 4000 + id; // far below the market: it rests
            if (!account.recordOrder(resting))
                return false;
        }
        return true;
    });
    if (!ok)
        return account.errorString();
    // Closed before success is reported, as the caller then renames the file.
    account.close();
    return QString();
}

} // namespace bench::account

/*
 * Writes an account file holding a chosen number of fills, plus a fixed set of unfilled orders,
 * for the start-up bench to open. All records go through one recordAll call, with a single change
 * counter running through orders and fills alike. The result is an empty string on success and the
 * account's error text otherwise.
 */
#include "fills_account.h"

#include "paper/core/account.h"
#include "paper/core/contract_catalog.h"
#include "paper/core/session_key.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <algorithm>

namespace bench::startup {

namespace {

using paper::Account;
using paper::FillWrite;
using paper::OrderRecord;

// These orders get no fill, and their number stays the same however many fills are asked for.
constexpr int kResting = 100;

// Prices are in ticks, four to the point, so 20000 stands for 5000.00. The contract month is
// worked out at the first call and reused, so all orders of a run share it.
OrderRecord orderOf(const QString& session, qint32 id, const QString& symbol, bool buy,
                    qint64 limitTicks, qint64 atMs, qint64 change) {
    static const QString month =
        paper::ContractCatalog([] { return QDate::currentDate(); }).monthInForce();
    OrderRecord order;
    order.session = session;
    order.orderId = id;
    order.action = buy ? QStringLiteral("BUY") : QStringLiteral("SELL");
    order.quantity = 1;
    order.symbol = symbol;
    order.secType = QStringLiteral("FUT");
    order.expiry = month;
    order.exchange = QStringLiteral("GLOBEX");
    order.orderType = QStringLiteral("LMT");
    order.ticksPerPoint = 4;
    order.limitTicks = limitTicks;
    order.submittedMs = atMs;
    order.updatedMs = atMs;
    order.changed = change;
    return order;
}

} // namespace

QString makeFillsAccount(const QString& path, int fills) {
    // Side files left from an earlier database at this path would not match the new one, so they
    // go with it.
    for (const QString& side :
         {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-lastwrite")})
        QFile::remove(path + side);
    Account account;
    if (!account.open(path))
        return account.errorString();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 dayMs = 24LL * 60 * 60 * 1000;
    const QString traders[] = {paper::sessionKey(QStringLiteral("bench-velquor")),
                               paper::sessionKey(QStringLiteral("bench-pomeral"))};
    const QString resting = paper::sessionKey(QStringLiteral("bench-resting"));
    qint64 change = 0;
    const bool ok = account.recordAll(QStringLiteral("the bench account not made"), [&] {
        for (const QString& session : {traders[0], traders[1], resting})
            if (!account.recordSession(session, QStringLiteral("bench"), now))
                return false;
        // Spreads the fills over the last 100 days: 1000 fills lie 8640000 ms apart, or 2 h 24
        // min. The inner max avoids dividing by zero, the outer one keeps the times rising.
        const qint64 spacing = std::max<qint64>(1, 100 * dayMs / std::max(1, fills));
        for (int i = 0; i < fills; ++i) {
            const QString symbol = (i / 2) % 4 < 2 ? QStringLiteral("ES") : QStringLiteral("NQ");
            const qint64 base = symbol == QLatin1String("ES") ? 20000 : 72000;
            const qint64 at = now - 100 * dayMs + i * spacing;
            // Fills 0 and 1 both get id 1, but under different sessions, so session and id
            // together stay unique.
            const qint32 id = i / 2 + 1;
            const qint64 price = base + (i * 7) % 40;
            if (!account.recordOrder(
                    orderOf(traders[i % 2], id, symbol, (i / 4) % 2 == 0, price, at, ++change)))
                return false;
            FillWrite fill;
            fill.session = traders[i % 2];
            fill.orderId = id;
            fill.quantity = 1;
            fill.priceTicks = price;
            fill.atMs = at;
            fill.change = ++change;
            if (!account.recordFill(fill))
                return false;
        }
        for (qint32 id = 1; id <= kResting; ++id)
            if (!account.recordOrder(
                    orderOf(resting, id, QStringLiteral("ES"), true, 4000 + id, now, ++change)))
                return false;
        return true;
    });
    if (!ok)
        return account.errorString();
    // Closed before returning, since the bench then copies the file and its side files for each
    // start.
    account.close();
    return QString();
}

} // namespace bench::startup

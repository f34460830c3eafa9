/*
 * Measures what single account writes cost, with an insert of the same order into a std::map as
 * the in-memory yardstick. measureWriteCosts calls measure for each account size and sync mode,
 * and prints a row of medians for each. Each run fills a new account, reopens it in the mode under
 * test and then times its calls one by one. Any failed write ends the program through qFatal.
 */
#include "write_costs.h"

#include "bench/median.h"
#include "paper/core/account.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

namespace bench::account {

namespace {

using paper::Account;
using paper::OrderRecord;

const QString kSession = QStringLiteral("bench-session-0123456789");

// Neighbouring ids share a group: 2 and 3 are both in group 1. Limits repeat every 400 ids, so 401
// is again at 20001 ticks.
OrderRecord orderWith(qint32 id) {
    OrderRecord o;
    o.session = kSession;
    o.orderId = id;
    o.action = QStringLiteral("SELL");
    o.quantity = 1;
    o.symbol = QStringLiteral("ES");
    o.secType = QStringLiteral("FUT");
    o.expiry = QStringLiteral("202606");
    o.exchange = QStringLiteral("GLOBEX");
    o.orderType = QStringLiteral("LMT");
    o.ticksPerPoint = 4;
    o.limitTicks = 20000 + id % 400;
    o.group = id / 2;
    o.submittedMs = 1766400000000 + id;
    return o;
}

struct Costs {
    double orderUs = 0;
    double fillUs = 0;
    double cancelUs = 0;
    double mapUs = 0;
};

// `size` orders in the account (made untimed), then `samples` more orders
// timed one by one, each filled or cancelled.
Costs measure(const QString& path, int size, Account::Sync sync, int samples) {
    // The runs share one path, and each has to start without the orders of the one before.
    QFile::remove(path);
    {
        // The block ends this account's life before the file is opened again with the sync mode to
        // be timed.
        Account fill;
        if (!fill.open(path) || !fill.recordSession(kSession, QStringLiteral("bench"), 1))
            qFatal("%s", qPrintable(fill.errorString()));
        for (int id = 1; id <= size; ++id)
            if (!fill.recordOrder(orderWith(id)))
                qFatal("%s", qPrintable(fill.errorString()));
    }
    Account account;
    if (!account.open(path, {sync}))
        qFatal("%s", qPrintable(account.errorString()));

    // Holds the same orders under session and id, so that its inserts are timed at the same size
    // as the account's writes.
    std::map<std::pair<QString, qint32>, OrderRecord> bare;
    for (int id = 1; id <= size; ++id)
        bare.emplace(std::make_pair(kSession, id), orderWith(id));

    std::vector<qint64> orders, fills, cancels, inserts;
    QElapsedTimer timer;
    for (int i = 0; i < samples; ++i) {
        // Ids go on after the filled ones, so the account grows while it is measured: from 100
        // orders to 301 with 201 samples.
        const qint32 id = size + 1 + i;
        // Built before the timer starts, to keep the cost of making the record out of the figure.
        const OrderRecord order = orderWith(id);
        timer.start();
        const bool recorded = account.recordOrder(order);
        orders.push_back(timer.nsecsElapsed());
        timer.start();
        const bool settled = i % 2 == 0 ? account.recordFill(kSession, id, 20001, order.submittedMs)
                                        : account.recordCancel(kSession, id, order.submittedMs);
        (i % 2 == 0 ? fills : cancels).push_back(timer.nsecsElapsed());
        // Checked only once both times are taken, so the checks are not part of them.
        if (!recorded || !settled)
            qFatal("%s", qPrintable(account.errorString()));

        timer.start();
        bare.emplace(std::make_pair(kSession, id), order);
        inserts.push_back(timer.nsecsElapsed());
    }
    // Nanoseconds become microseconds. The values fill Costs by position and are all doubles, so
    // their order must stay that of its fields.
    return {bench::medianOf(orders) / 1e3, bench::medianOf(fills) / 1e3,
            bench::medianOf(cancels) / 1e3, bench::medianOf(inserts) / 1e3};
}

} // namespace

int measureWriteCosts(const QString& folder) {
    // Made inside the given folder, so that the writes land on the disk being asked about; the
    // directory is removed when dir goes out of scope.
    QTemporaryDir dir(folder + QStringLiteral("/bench-account-XXXXXX"));
    if (!dir.isValid())
        qFatal("no temporary folder in %s", qPrintable(folder));
    const QString path = dir.filePath(QStringLiteral("paper-account.sqlite"));
    // Gives 201 order times, 101 fills and 100 cancels per row.
    const int samples = 201;

    std::printf("median per call, microseconds, on %s\n", qPrintable(folder));
    std::printf("%-8s %-7s %12s %11s %13s %11s %12s\n", "orders", "sync", "recordOrder",
                "recordFill", "recordCancel", "map insert", "order/map");
    for (const int size : {100, 100000}) {
        for (const Account::Sync sync : {Account::Sync::Normal, Account::Sync::Full}) {
            const Costs c = measure(path, size, sync, samples);
            std::printf("%-8d %-7s %12.1f %11.1f %13.1f %11.2f %12.0f\n", size,
                        sync == Account::Sync::Full ? "full" : "normal", c.orderUs, c.fillUs,
                        c.cancelUs, c.mapUs, c.orderUs / c.mapUs);
        }
    }
    return 0;
}

} // namespace bench::account

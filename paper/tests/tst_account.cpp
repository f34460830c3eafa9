/*
 * Exercises the paper account's storage through real SQLite files in a temporary folder: records
 * go in, the file is closed, killed or spoiled, and what a fresh Account reads back is compared.
 * Small helpers build order records, prepare valid or spoiled files and hash the files' bytes,
 * while a forked child supplies writes cut off by SIGKILL. A session has to be recorded before its
 * orders, and an order before its fill or cancel. An Account must let go of its file before
 * another can open it, so many tests write in an inner scope and read after it.
 */
#include "paper/core/account.h"
#include "paper/core/account_file.h"
#include "paper/core/account_schema.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <poll.h>
#include <random>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

#include "testsupport/test_registry.h"

namespace account_schema = paper::account_schema;
using paper::Account;
using paper::FillRecord;
using paper::FillWrite;
using paper::LastPrice;
using paper::OrderRecord;
using paper::SessionRecord;
namespace account_file = paper::account_file;
namespace account_schema = paper::account_schema;
using account_file::Refusal;

namespace {

// Shared by the order helper, the crash child and most tests, so rows written in one place can be
// looked up in another under the same session.
const QString kSession = QStringLiteral("velquor-session-0123456789");

// Fills in a record in memory and writes nothing; the caller passes it to recordOrder or
// recordReject, after changing whatever fields its case needs. Limit and trigger stay empty unless
// given, and the tests tell empty apart from zero.
OrderRecord order(qint32 id, const QString& action, const QString& type,
                  std::optional<qint64> limit = {}, std::optional<qint64> trigger = {}) {
    OrderRecord o;
    o.session = kSession;
    o.orderId = id;
    o.action = action;
    o.quantity = 1;
    o.symbol = QStringLiteral("ES");
    o.secType = QStringLiteral("FUT");
    o.expiry = QStringLiteral("202606");
    o.exchange = QStringLiteral("GLOBEX");
    o.orderType = type;
    // Prices are whole ticks, four to the point, so 20001 ticks is 5000.25. The price checks
    // further down rest on this divisor.
    o.ticksPerPoint = 4;
    o.limitTicks = limit;
    o.triggerTicks = trigger;
    // Derived from the id, so higher ids are submitted later: id 5 gives 1005. Tests about equal
    // times or cut-off dates set their own value.
    o.submittedMs = 1000 + id;
    return o;
}

// Every byte of a file and of the side files SQLite might leave beside it.
QByteArray snapshot(const QString& path) {
    // Two snapshots are equal when each of the three files has the same bytes or is missing in
    // both. A side file that appears or vanishes therefore shows up as a change, just as an edited
    // byte does.
    QByteArray all;
    for (const QString& name :
         {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")}) {
        QFile file(name);
        all += name.toUtf8() +
               (file.open(QIODevice::ReadOnly)
                    ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()
                    : QByteArray("absent")) +
               '\n';
    }
    return all;
}

// An SQLite file made without the account, for the refusal cases.
void makeSqlite(const QString& path, const QStringList& statements) {
    // Qt keeps connections by name for the whole process. The fixed name can be used again by a
    // later call because the connection is removed at the end of this one.
    const QString name = QStringLiteral("tst-account-maker");
    {
        // The inner scope destroys the query and the database handle before removeDatabase runs.
        // Qt warns that the connection is still in use, and its queries stop working, if a handle
        // outlives the removal.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery query(db);
        for (const QString& sql : statements)
            QVERIFY2(query.exec(sql), qPrintable(sql));
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// An account with enough orders to span several pages, closed cleanly.
void makeAccount(const QString& path, int orders) {
    // The local Account goes away when the helper returns, so the caller can then open the file
    // again or alter its bytes.
    Account account;
    QVERIFY2(account.open(path), qPrintable(account.errorString()));
    QVERIFY(account.recordSession(kSession, QStringLiteral("velquor"), 1));
    for (int id = 1; id <= orders; ++id)
        QVERIFY(
            account.recordOrder(order(id, QStringLiteral("BUY"), QStringLiteral("LMT"), 20000)));
}

// Replaces bytes in place. ReadWrite keeps the rest of the file, where WriteOnly by itself would
// empty it on opening.
void overwrite(const QString& path, qint64 offset, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.seek(offset));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A child process writes to the account and reports each write that
// returned; it is killed with SIGKILL once it has reported `reports` of them,
// in the middle of whatever write comes next. Orders get ids from firstId;
// every third fills, every third is cancelled, the rest stay working.
QStringList writeUntilKilled(const QString& path, qint32 firstId, int reports) {
    // The pipe carries one short line for each write that returned: a letter for its kind and the
    // order id, such as O12, then F12.
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {QStringLiteral("no pipe")};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        // The account is opened after the fork because an SQLite connection must not be carried
        // from a parent into its child. Failures leave through _exit with a different code for
        // each step, which skips the exit handlers and destructors inherited from the test
        // process.
        Account account;
        if (!account.open(path) || !account.recordSession(kSession, QStringLiteral("crasher"), 1))
            ::_exit(3);
        // Called after a write has returned true, so each line the parent reads stands for a write
        // that must survive the kill. A write that finished but was not yet reported may also be
        // in the file.
        const auto report = [&](char what, qint32 id) {
            const QByteArray line = what + QByteArray::number(id) + '\n';
            if (::write(pipeFds[1], line.constData(), static_cast<size_t>(line.size())) !=
                line.size())
                ::_exit(4);
        };
        // The loop has no end of its own: the child runs until the parent's signal or a failing
        // step. Ids 1 to 3 report O1, C1, O2, O3, F3, so three orders make five reports.
        for (qint32 id = firstId;; ++id) {
            // The trigger is computed from the id, 19985 for id 5, so the parent can check a row's
            // content without being told it.
            if (!account.recordOrder(
                    order(id, QStringLiteral("SELL"), QStringLiteral("STP"), {}, 19990 - id)))
                ::_exit(5);
            report('O', id);
            if (id % 3 == 0) {
                // The fill price also follows from the id: order 6 fills at 19974 ticks, and the
                // crash test recomputes that number.
                if (!account.recordFill(kSession, id, 19980 - id, 5000 + id))
                    ::_exit(6);
                report('F', id);
            } else if (id % 3 == 1) {
                if (!account.recordCancel(kSession, id, 6000 + id))
                    ::_exit(7);
                report('C', id);
            }
        }
    }
    ::close(pipeFds[1]);
    // May end up longer than the number asked for, since one read can bring several lines and all
    // complete ones are kept. Callers should expect at least that many.
    QStringList seen;
    QByteArray pending;
    while (seen.size() < reports) {
        pollfd readable{pipeFds[0], POLLIN, 0};
        // Waits up to ten seconds for the next report, so a child that hangs cannot hang the test
        // with it.
        if (::poll(&readable, 1, 10000) != 1)
            break; // the child stopped reporting: the caller sees too few
        char buffer[4096];
        const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
        // Zero means the child has ended and the pipe is empty. This can be seen because the
        // parent closed its own copy of the write end; with that still open, read would wait
        // instead.
        if (got <= 0)
            break;
        // A read can stop in the middle of a line, so the tail waits here for the next one. After
        // "O7\nF", O7 is taken and F stays until its digits arrive.
        pending.append(buffer, got);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            seen << QString::fromLatin1(pending.left(end));
            pending.remove(0, end + 1);
        }
    }
    ::kill(child, SIGKILL);
    // Waiting collects the child and makes sure it is gone, along with any file locks it held,
    // before the caller opens the same account.
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipeFds[0]);
    // A child that ended by itself adds one more entry, which marks the run as failed for the
    // caller. The number is the raw wait status, so on Linux an exit code of 3 reads as 768.
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL)
        seen << QStringLiteral("child ended with status %1").arg(status);
    return seen;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data supplies the rows
// for the one it is named after. All tests share one temporary folder, so none may count on files
// left by another.
class AccountTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString file(const QString& name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    // Qt Test calls this before each test and each data row, which lets rows reuse one file name.
    // It clears the files at the top of the folder, side files included, but does not go into
    // subfolders.
    void init() {
        for (const QString& name : QDir(m_dir.path()).entryList(QDir::Files))
            QFile::remove(m_dir.filePath(name));
    }

    void everythingRecordedReadsBackAfterReopening() {
        // Neither folder exists yet, so opening has to create both before it can make the file.
        const QString path = file(QStringLiteral("new-folder/inner/account.sqlite"));
        {
            Account account;
            QVERIFY2(account.open(path), qPrintable(account.errorString()));
            QVERIFY(account.recordSession(kSession, QStringLiteral("velquor"), 100));
            QVERIFY(account.recordSession(QStringLiteral("pomeral-session-abcdefghijk"),
                                          QStringLiteral("pomeral"), 150));
            QVERIFY(account.recordGroup(kSession, 7));
            OrderRecord target = order(3031, QStringLiteral("SELL"), QStringLiteral("LMT"), 20012);
            // An order carries its own group. Setting the session's group to 7 above does not put
            // it on the order, as the rejected order below shows.
            target.group = 7;
            OrderRecord stop =
                order(3032, QStringLiteral("SELL"), QStringLiteral("STP"), {}, 19990);
            stop.group = 7;
            QVERIFY(account.recordOrder(order(3030, QStringLiteral("BUY"), QStringLiteral("MKT"))));
            QVERIFY(account.recordFill(kSession, 3030, 20001, 2000));
            QVERIFY(account.recordOrder(target));
            QVERIFY(account.recordOrder(stop));
            QVERIFY(account.recordFill(kSession, 3031, 20012, 3000));
            QVERIFY(account.recordCancel(kSession, 3032, 3001));
            // A reject is kept as it was asked for, even with zero ticks per point, which
            // recordOrder refuses in a later test. This way the history can show requests that
            // made no sense.
            OrderRecord refused = order(3040, QStringLiteral("HOLD"), QStringLiteral("MOC"));
            refused.ticksPerPoint = 0;
            QVERIFY(account.recordReject(refused));
            // Clears the session's group, so it must read back as empty rather than 7, while
            // orders 3031 and 3032 keep theirs.
            QVERIFY(account.recordGroup(kSession, std::nullopt));
            // The next save names ES again with newer numbers. The check at the end expects a
            // single ES row holding the second set, so a save replaces the row of the same
            // contract.
            QVERIFY(account.saveLastPrices({{"ES", "FUT", 4, 20011, 20012, 20012, 40, 55, 3}}));
            QVERIFY(
                account.saveLastPrices({{"ES", "FUT", 4, 20012, 20013, 20013, 41, 56, 2},
                                        {"MSFT", "STK", 100, 41012, 41013, 41012, 800, 300, 100}}));
        }

        // A new object, so everything compared below has come from the disk and not from the
        // writer's memory.
        Account account;
        QVERIFY2(account.open(path), qPrintable(account.errorString()));
        const std::vector<SessionRecord> sessions = account.sessions();
        QCOMPARE(sessions.size(), size_t(2));
        QCOMPARE(sessions[0].session, QStringLiteral("pomeral-session-abcdefghijk"));
        // A session without orders reports zero as its highest id, not an error or an empty value.
        QCOMPARE(sessions[0].highestOrderId, 0);
        QCOMPARE(sessions[1].session, kSession);
        QCOMPARE(sessions[1].client, QStringLiteral("velquor"));
        QCOMPARE(sessions[1].lastConnectedMs, qint64(100));
        // The highest id belongs to the rejected order, so rejects count here as well as accepted
        // orders.
        QCOMPARE(sessions[1].highestOrderId, 3040);
        QCOMPARE(sessions[1].group, std::optional<qint32>());

        const std::vector<OrderRecord> orders = account.orders(kSession);
        QCOMPARE(orders.size(), size_t(4));
        QCOMPARE(orders[0].orderId, 3030);
        QCOMPARE(orders[0].status, QStringLiteral("Filled"));
        QCOMPARE(orders[0].filled, 1);
        QCOMPARE(orders[0].remaining(), 0);
        QCOMPARE(orders[0].avgFillTicks, std::optional<qint64>(20001));
        QCOMPARE(orders[0].avgFillPrice(), 5000.25);
        QCOMPARE(orders[0].expiry, QStringLiteral("202606"));
        QCOMPARE(orders[0].limitTicks, std::optional<qint64>());
        QCOMPARE(orders[0].client, QStringLiteral("velquor"));
        QCOMPARE(orders[1].limitTicks, std::optional<qint64>(20012));
        QCOMPARE(orders[1].group, std::optional<qint32>(7));
        // Moved on by the fill at 3000; the submission time from the helper would have been 4031.
        QCOMPARE(orders[1].updatedMs, qint64(3000));
        QCOMPARE(orders[2].status, QStringLiteral("Cancelled"));
        QCOMPARE(orders[2].triggerTicks, std::optional<qint64>(19990));
        QCOMPARE(orders[2].filled, 0);
        // Nothing filled means no average at all. A zero here would read as a real price.
        QCOMPARE(orders[2].avgFillTicks, std::optional<qint64>());
        QCOMPARE(orders[3].status, QStringLiteral("Rejected"));
        QCOMPARE(orders[3].action, QStringLiteral("HOLD"));
        QCOMPARE(orders[3].orderType, QStringLiteral("MOC"));
        // The session's group was still 7 when this reject was recorded, yet the order has none,
        // because its record had none.
        QCOMPARE(orders[3].group, std::optional<qint32>());
        // Two filled, one cancelled and one rejected: all four are finished states, so nothing is
        // left working.
        QVERIFY(account.workingOrders().empty());

        const std::vector<FillRecord> fills = account.fills();
        QCOMPARE(fills.size(), size_t(2));
        QCOMPARE(fills[0].orderId, 3030);
        QCOMPARE(fills[0].action, QStringLiteral("BUY"));
        QCOMPARE(fills[0].client, QStringLiteral("velquor"));
        QCOMPARE(fills[0].month, QStringLiteral("202606"));
        QCOMPARE(fills[0].priceTicks, qint64(20001));
        QCOMPARE(fills[0].atMs, qint64(2000));
        QCOMPARE(fills[1].orderId, 3031);
        QCOMPARE(fills[1].action, QStringLiteral("SELL"));
        // 20012 ticks at four to the point is 5003.0.
        QCOMPARE(fills[1].price(), 5003.0);
        QCOMPARE(fills[1].quantity, 1);
        QVERIFY(fills[0].sequence < fills[1].sequence);

        const std::vector<LastPrice> prices = account.lastPrices();
        const std::vector<LastPrice> expected = {
            {"ES", "FUT", 4, 20012, 20013, 20013, 41, 56, 2},
            {"MSFT", "STK", 100, 41012, 41013, 41012, 800, 300, 100}};
        QVERIFY(prices == expected);
    }

    void workingOrdersComeBackInTheOrderSubmitted() {
        const QString path = file(QStringLiteral("working.sqlite"));
        {
            Account account;
            QVERIFY(account.open(path));
            QVERIFY(account.recordSession(kSession, QStringLiteral("velquor"), 1));
            QVERIFY(account.recordSession(QStringLiteral("other-session-0000000000"),
                                          QStringLiteral("dastrin"), 1));
            // The ids are out of numeric order on purpose, so sorting by id would give 4, 7, 9 and
            // fail the check.
            for (qint32 id : {9, 4, 7}) {
                OrderRecord o = order(id, QStringLiteral("BUY"), QStringLiteral("LMT"), 19000 + id);
                o.submittedMs = 500; // the same millisecond: the order of recording decides
                QVERIFY(account.recordOrder(o));
            }
            // Keeps the helper's time of 1001, later than the 500 shared by the others, so it
            // belongs last although its id is the lowest.
            OrderRecord other = order(1, QStringLiteral("SELL"), QStringLiteral("STP"), {}, 18000);
            other.session = QStringLiteral("other-session-0000000000");
            QVERIFY(account.recordOrder(other));
            QVERIFY(account.recordCancel(kSession, 4, 600));
        }
        Account account;
        QVERIFY(account.open(path));
        QList<qint32> working;
        for (const OrderRecord& o : account.workingOrders())
            working << o.orderId;
        // Order 4 was cancelled and drops out. The list covers both sessions, so the other
        // client's order appears beside the first one's.
        QCOMPARE(working, (QList<qint32>{9, 7, 1}));
        QCOMPARE(account.workingOrders()[0].limitTicks, std::optional<qint64>(19009));
        QCOMPARE(account.workingOrders()[2].client, QStringLiteral("dastrin"));
    }

    // A write that would record what did not happen fails and changes nothing.
    void writesThatCannotHappenAreRefused() {
        Account account;
        QVERIFY(account.open(file(QStringLiteral("rules.sqlite"))));
        // The session has not been recorded yet. The same order is accepted a few lines on, once
        // it has, so the missing session is the sole reason for this refusal.
        QVERIFY(!account.recordOrder(order(1, QStringLiteral("BUY"), QStringLiteral("MKT"))));
        QVERIFY2(account.errorString().contains(QLatin1String("no such session")),
                 qPrintable(account.errorString()));
        QVERIFY(account.recordSession(kSession, QStringLiteral("velquor"), 1));
        QVERIFY(account.recordOrder(order(1, QStringLiteral("BUY"), QStringLiteral("MKT"))));
        QVERIFY(account.recordFill(kSession, 1, 20000, 10));

        // From here on, each refused write carries its own time or price, so a trace left by one
        // of them would show in the values compared at the end.
        QVERIFY(!account.recordFill(kSession, 1, 20004, 11)); // filled already
        QVERIFY(!account.recordCancel(kSession, 1, 12));      // filled already
        QVERIFY(!account.recordFill(kSession, 2, 20000, 13)); // no such order
        QVERIFY(!account.recordCancel(kSession, 2, 14));
        QVERIFY(!account.recordOrder(order(1, QStringLiteral("SELL"), QStringLiteral("MKT"))));
        OrderRecord noTicks = order(2, QStringLiteral("BUY"), QStringLiteral("MKT"));
        noTicks.ticksPerPoint = 0;
        QVERIFY(!account.recordOrder(noTicks));
        QVERIFY(!account.recordGroup(QStringLiteral("nobody-0000000000000"), 3));
        // Refusing a second order under a used id keeps the first as it was.
        QVERIFY(account.recordReject(order(1, QStringLiteral("SELL"), QStringLiteral("LMT"), 1)));

        // One fill, at the first price: the refused second fill at 20004 left no row behind.
        QCOMPARE(account.fills().size(), size_t(1));
        QCOMPARE(account.fills()[0].priceTicks, qint64(20000));
        const std::vector<OrderRecord> orders = account.orders();
        QCOMPARE(orders.size(), size_t(1));
        QCOMPARE(orders[0].action, QStringLiteral("BUY"));
        QCOMPARE(orders[0].status, QStringLiteral("Filled"));
        // The time of the accepted fill, not the 11 or 12 of the refused fill and cancel.
        QCOMPARE(orders[0].updatedMs, qint64(10));
        // Order 2 was refused outright and not recorded as a reject, so its id does not count as
        // used.
        QCOMPARE(account.sessions()[0].highestOrderId, 1);
    }

    void aVenuesPartFillsAreKeptAsTheyCome() {
        Account account;
        QVERIFY(account.open(file(QStringLiteral("parts.sqlite"))));
        QVERIFY(account.recordSession(kSession, QStringLiteral("velquor"), 1));
        OrderRecord three = order(1, QStringLiteral("BUY"), QStringLiteral("LMT"), 20000);
        three.quantity = 3;
        QVERIFY(account.recordOrder(three));
        // Builds one part of order 1. The order's average is not in the record; it goes to
        // recordPartFill as the second argument.
        const auto part = [](qint32 quantity, qint64 priceTicks, qint64 atMs) {
            FillWrite write;
            write.session = kSession;
            write.orderId = 1;
            write.quantity = quantity;
            write.priceTicks = priceTicks;
            write.atMs = atMs;
            return write;
        };
        QVERIFY2(account.recordPartFill(part(1, 20000, 10), 20000),
                 qPrintable(account.errorString()));
        // The average now covers both parts: (20000 + 19998) / 2 = 19999. The fill keeps its own
        // price of 19998.
        QVERIFY(account.recordPartFill(part(1, 19998, 11), 19999));
        // Working on, with what has filled; each part a fill, the position both.
        std::vector<OrderRecord> orders = account.workingOrders();
        QCOMPARE(orders.size(), size_t(1));
        QCOMPARE(orders[0].filled, 2);
        QCOMPARE(*orders[0].avgFillTicks, qint64(19999));
        QCOMPARE(account.fills().size(), size_t(2));
        QCOMPARE(account.fills()[1].quantity, 1);
        QCOMPARE(account.fills()[1].priceTicks, qint64(19998));
        QCOMPARE(account.positions().front().net, qint64(2));
        // More than is left is refused, writing nothing; the last part fills it.
        QVERIFY(!account.recordPartFill(part(2, 20000, 12), 20000));
        QCOMPARE(account.fills().size(), size_t(2));
        // Completes the order: 1 + 1 + 1 = 3, with an average of (20000 + 19998 + 20002) / 3 =
        // 20000. The status turns to Filled without a separate call.
        QVERIFY(account.recordPartFill(part(1, 20002, 13), 20000));
        orders = account.orders();
        QCOMPARE(orders[0].status, QStringLiteral("Filled"));
        QCOMPARE(orders[0].filled, 3);
        QCOMPARE(account.positions().front().net, qint64(3));
        QVERIFY(!account.recordPartFill(part(1, 20000, 14), 20000)); // filled already
    }

    void rejectedIdsCountAsUsed() {
        Account account;
        QVERIFY(account.open(file(QStringLiteral("ids.sqlite"))));
        QVERIFY(account.recordSession(kSession, QStringLiteral("velquor"), 1));
        QVERIFY(account.recordOrder(order(5, QStringLiteral("BUY"), QStringLiteral("MKT"))));
        QVERIFY(account.recordReject(order(9, QStringLiteral("BUY"), QStringLiteral("MKT"))));
        // An unused id below the highest is still accepted, and it must not pull the highest back
        // from 9 to 7.
        QVERIFY(account.recordOrder(order(7, QStringLiteral("BUY"), QStringLiteral("MKT"))));
        QCOMPARE(account.sessions()[0].highestOrderId, 9);
    }

    void notOpenWritesNothing() {
        Account account;
        QVERIFY(!account.recordSession(kSession, QStringLiteral("velquor"), 1));
        QVERIFY(account.errorString().contains(QLatin1String("not open")));
        // Reading from an account that is not open gives an empty list, so an empty result alone
        // does not tell a caller that the account is new.
        QVERIFY(account.sessions().empty());
    }

    // Killed with SIGKILL mid-write, round after round on the same file:
    // every write that had returned is there after the restart.
    void nothingThatReturnedIsLostToSigkill() {
        const QString path = file(QStringLiteral("crash.sqlite"));
        // A fixed seed, so a failing round can be run again with the same report counts.
        std::mt19937 random(20261222);
        qint32 nextId = 1;
        for (int round = 0; round < 6; ++round) {
            const int reports = std::uniform_int_distribution<int>(1, 400)(random);
            const QStringList seen = writeUntilKilled(path, nextId, reports);
            // The size is tested first, and at least one report is asked for, so last() is not
            // reached on an empty list.
            QVERIFY2(seen.size() >= reports && !seen.last().startsWith(QLatin1String("child")),
                     qPrintable(seen.join(QLatin1Char(' '))));

            // This open finds the file just as the killed child left it, and has to recover
            // whatever is still in the write-ahead log.
            Account account;
            QVERIFY2(account.open(path), qPrintable(account.errorString()));
            std::map<qint32, OrderRecord> orders;
            for (const OrderRecord& o : account.orders(kSession))
                orders[o.orderId] = o;
            std::map<qint32, FillRecord> fills;
            for (const FillRecord& f : account.fills()) {
                // The child fills each order whole in a single write, so a second fill for an id
                // would mean a write was applied twice.
                QVERIFY2(!fills.count(f.orderId), "an order filled twice");
                fills[f.orderId] = f;
            }
            for (const QString& report : seen) {
                // Drops the kind letter: F12 becomes 12.
                const qint32 id = report.mid(1).toInt();
                QVERIFY2(orders.count(id), qPrintable(QStringLiteral("lost: ") + report));
                const OrderRecord& o = orders[id];
                QCOMPARE(o.triggerTicks, std::optional<qint64>(19990 - id));
                if (report.startsWith(QLatin1Char('F'))) {
                    QCOMPARE(o.status, QStringLiteral("Filled"));
                    QVERIFY2(fills.count(id), qPrintable(QStringLiteral("lost: ") + report));
                    QCOMPARE(fills[id].priceTicks, qint64(19980 - id));
                } else if (report.startsWith(QLatin1Char('C'))) {
                    QCOMPARE(o.status, QStringLiteral("Cancelled"));
                }
            }
            // A fill is there with its order's status, or not at all.
            for (const auto& [id, o] : orders)
                QCOMPARE(fills.count(id) == 1, o.status == QStringLiteral("Filled"));
            // Continues after the highest id in the file, not the highest reported, because the
            // child may have stored one more order before it died. Using that id again would be
            // refused and end the next child early.
            nextId = orders.rbegin()->first + 1;
            QCOMPARE(account.sessions()[0].highestOrderId, nextId - 1);
        }
    }

    void refusedFilesAreLeftUntouched_data() {
        QTest::addColumn<QString>("kind");
        // The enum travels as an int, and the test casts the account's answer the same way before
        // comparing.
        QTest::addColumn<int>("refusal");
        QTest::addColumn<QString>("why");

        QTest::newRow("a text file")
            << "text" << int(Refusal::NotAnAccount) << "it is not an SQLite database";
        QTest::newRow("another application's database")
            << "foreign" << int(Refusal::NotAnAccount)
            << "it is an SQLite database of another application";
        QTest::newRow("another application id over the same tables")
            << "other-id" << int(Refusal::NotAnAccount)
            << "it is an SQLite database of another application";
        QTest::newRow("a damaged page") << "garbled" << int(Refusal::Damaged) << "Page";
        QTest::newRow("cut short") << "truncated" << int(Refusal::Damaged) << "cut short";
        QTest::newRow("a table missing")
            << "no-fills" << int(Refusal::Damaged) << "its table fills is missing";
        // Built from the current schema number, so this row stays one version ahead when the
        // schema moves on.
        QTest::newRow("a newer schema")
            << "newer" << int(Refusal::Newer)
            << QStringLiteral(
                   "was made by a newer paper workstation (schema %1; this one reads schema %2)")
                   .arg(account_schema::kVersion + 1)
                   .arg(account_schema::kVersion);
    }

    void refusedFilesAreLeftUntouched() {
        QFETCH(QString, kind);
        QFETCH(int, refusal);
        QFETCH(QString, why);

        const QString path = file(QStringLiteral("refused.sqlite"));
        if (kind == QLatin1String("text")) {
            QFile text(path);
            QVERIFY(text.open(QIODevice::WriteOnly));
            text.write("Dear diary, today the market went up.\n");
        } else if (kind == QLatin1String("foreign")) {
            // WAL mode is stored in the database itself, so even a careless look at this file
            // could create side files beside it. The snapshot would catch that.
            makeSqlite(path, {"PRAGMA journal_mode = WAL",
                              "CREATE TABLE customers (name TEXT, balance REAL)",
                              "INSERT INTO customers VALUES ('Ada', 12.5)"});
        } else if (kind == QLatin1String("other-id")) {
            makeAccount(path, 3);
            // The tables remain a complete account and just the id differs, which shows that the
            // tables alone are not enough to be accepted.
            makeSqlite(path, {"PRAGMA application_id = 42"});
        } else if (kind == QLatin1String("garbled")) {
            makeAccount(path, 400);
            // Overwrites bytes 8192 to 12287, one whole page at SQLite's usual size of 4096. The
            // 400 orders make the file long enough to have real content there.
            overwrite(path, 2 * 4096, QByteArray(4096, '\x5a'));
        } else if (kind == QLatin1String("truncated")) {
            makeAccount(path, 400);
            // Taking off 1000 bytes leaves a partial last page, since SQLite pages are at least
            // 512 bytes and a power of two.
            QVERIFY(QFile::resize(path, QFileInfo(path).size() - 1000));
        } else if (kind == QLatin1String("no-fills")) {
            makeAccount(path, 3);
            makeSqlite(path, {"DROP TABLE fills"});
        } else if (kind == QLatin1String("newer")) {
            makeAccount(path, 3);
            makeSqlite(
                path,
                {QStringLiteral("PRAGMA user_version = %1").arg(account_schema::kVersion + 1)});
        }
        // Taken once the file is fully prepared, so any difference afterwards comes from the
        // refused open.
        const QByteArray before = snapshot(path);

        Account account;
        QVERIFY(!account.open(path));
        QVERIFY(!account.isOpen());
        QCOMPARE(int(account.refusal()), refusal);
        QVERIFY2(account.errorString().contains(why), qPrintable(account.errorString()));
        // The message must name the file as the user's system writes paths, as well as give the
        // reason.
        QVERIFY2(account.errorString().contains(QDir::toNativeSeparators(path)),
                 qPrintable(account.errorString()));
        QCOMPARE(snapshot(path), before);
    }

    void anEmptyFileBecomesAnAccount() {
        // A file of zero bytes counts as a new account, unlike the text file above, which is
        // refused.
        const QString path = file(QStringLiteral("empty.sqlite"));
        QFile empty(path);
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        QVERIFY(empty.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        Account account;
        QVERIFY2(account.open(path), qPrintable(account.errorString()));
        QVERIFY(account.recordSession(kSession, QStringLiteral("velquor"), 1));
    }

    void aSecondWorkstationOnTheSameFileIsRefused_data() {
        QTest::addColumn<bool>("existing");
        QTest::newRow("the first made the account") << false;
        QTest::newRow("the first reopened it and wrote nothing yet") << true;
    }

    void aSecondWorkstationOnTheSameFileIsRefused() {
        QFETCH(bool, existing);
        const QString path = file(QStringLiteral("shared.sqlite"));
        if (existing)
            makeAccount(path, 1);
        Account first;
        QVERIFY(first.open(path));
        // The first account has written nothing since opening, so in the reopened case it is the
        // open itself that must claim the file.
        const QByteArray before = snapshot(path);
        Account second;
        QVERIFY(!second.open(path));
        QCOMPARE(second.refusal(), Refusal::InUse);
        QVERIFY2(second.errorString().contains(QLatin1String("in use")),
                 qPrintable(second.errorString()));
        QCOMPARE(snapshot(path), before);
        QVERIFY(!account_file::moveAside(path, QDateTime(QDate(2026, 12, 22), QTime(9, 30))).ok());
        // The refused open and the refused move must not have disturbed the first account, which
        // can still write.
        QVERIFY(first.recordSession(kSession, QStringLiteral("velquor"), 1));
        first.close();
        // The same object that was refused before can be opened once the first has closed.
        QVERIFY2(second.open(path), qPrintable(second.errorString()));
        // One session in both cases: where the account existed already, recording the same session
        // again updates its row instead of adding another.
        QCOMPARE(second.sessions().size(), size_t(1));
        QCOMPARE(second.orders().size(), size_t(existing ? 1 : 0));
    }

    // --fresh: the old account (with what a crash left in its log) moves
    // aside under a dated name, intact, and a new one starts in its place.
    void freshKeepsTheOldAccountBesideUnderADatedName() {
        const QString path = file(QStringLiteral("paper-account.sqlite"));
        const QStringList written = writeUntilKilled(path, 1, 30);
        // Makes sure the case is the intended one: the killed child had no chance to close, so its
        // log is still beside the file and has to move with it.
        QVERIFY(QFile::exists(path + QStringLiteral("-wal")));
        // A fixed time makes the dated name predictable, here ending in 2026-12-22T093000.
        const QDateTime now(QDate(2026, 12, 22), QTime(9, 30, 0));

        const account_file::MovedAside moved = account_file::moveAside(path, now);
        QVERIFY2(moved.ok(), qPrintable(moved.error));
        QCOMPARE(moved.path, path + QStringLiteral(".2026-12-22T093000"));
        QVERIFY(!QFile::exists(path));
        // A log left behind would sit beside the new account while holding the old one's writes,
        // and the old account would have lost them.
        QVERIFY(!QFile::exists(path + QStringLiteral("-wal")));
        {
            Account fresh;
            QVERIFY(fresh.open(path));
            QVERIFY(fresh.orders().empty());
            QVERIFY(fresh.recordSession(kSession, QStringLiteral("velquor"), 1));
        }
        {
            Account old;
            QVERIFY2(old.open(moved.path), qPrintable(old.errorString()));
            std::set<qint32> kept;
            for (const OrderRecord& o : old.orders())
                kept.insert(o.orderId);
            // Each reported id is looked up, whatever its letter, so writes that were still in the
            // log when the file moved are covered too.
            for (const QString& report : written)
                QVERIFY2(kept.count(report.mid(1).toInt()), qPrintable(report));
        }
        // Twice in the same second: the name takes a number.
        const account_file::MovedAside again = account_file::moveAside(path, now);
        QVERIFY2(again.ok(), qPrintable(again.error));
        QCOMPARE(again.path, path + QStringLiteral(".2026-12-22T093000-2"));
        QVERIFY(QFile::exists(moved.path));
        // Nothing there: nothing to move.
        const account_file::MovedAside none = account_file::moveAside(path, now);
        // Having nothing to move counts as success, and the empty path is how a caller tells it
        // from a real move.
        QVERIFY(none.ok());
        QCOMPARE(none.path, QString());
    }

    // Forgetting keeps everything as history: the session's row (its ids
    // stay used), its orders and its fills.
    void forgetsOldSessionsWithoutWorkingOrdersAndKeepsTheirHistory() {
        Account account;
        QVERIFY(account.open(file(QStringLiteral("forget.sqlite"))));
        // Gives each session a filled order 1, so the same id exists in three sessions at once.
        // The optional order 2 is left working.
        const auto session = [&](const QString& id, qint64 lastMs, bool working) {
            QVERIFY(account.recordSession(id, QStringLiteral("velquor"), lastMs));
            OrderRecord filled = order(1, QStringLiteral("BUY"), QStringLiteral("MKT"));
            filled.session = id;
            QVERIFY(account.recordOrder(filled));
            QVERIFY(account.recordFill(id, 1, 20000, lastMs));
            if (working) {
                OrderRecord rest = order(2, QStringLiteral("SELL"), QStringLiteral("LMT"), 20100);
                rest.session = id;
                QVERIFY(account.recordOrder(rest));
            }
        };
        session(QStringLiteral("old-idle-000000000000"), 100, false);
        session(QStringLiteral("old-working-000000000"), 100, true);
        session(QStringLiteral("recent-idle-000000000"), 900, false);

        // With the cut-off at 500, the two sessions last seen at 100 are old enough, but one still
        // has a working order. The one seen at 900 is too recent, which leaves a single session to
        // forget.
        const auto forgotten = account.forgetSessions(500);
        QVERIFY(forgotten.has_value());
        QCOMPARE(forgotten->size(), size_t(1));
        QCOMPARE(forgotten->front().session, QStringLiteral("old-idle-000000000000"));
        QCOMPARE(forgotten->front().client, QStringLiteral("velquor"));
        QStringList marked;
        for (const SessionRecord& s : account.sessions())
            if (s.forgotten)
                marked << s.session;
        QCOMPARE(marked, QStringList{QStringLiteral("old-idle-000000000000")});
        QCOMPARE(account.sessions().size(), size_t(3));
        // One order each for the two idle sessions and two for the working one make 4; one fill
        // each makes 3.
        QCOMPARE(account.orders().size(), size_t(4));
        QCOMPARE(account.fills().size(), size_t(3));
        const auto idle = account.session(QStringLiteral("old-idle-000000000000"));
        QVERIFY(idle && idle->forgotten);
        QCOMPARE(idle->highestOrderId, 1);
        QVERIFY(idle->historyMark > 0);
        QCOMPARE(account.isUsedId(QStringLiteral("old-idle-000000000000"), 1), true);
        // Once forgotten, forgotten: nothing new the next time.
        QCOMPARE(account.forgetSessions(500).value().size(), size_t(0));
        // Seen again, it is no longer forgotten.
        QVERIFY(account.recordSession(QStringLiteral("old-idle-000000000000"),
                                      QStringLiteral("velquor"), 1000, idle->historyMark));
        QVERIFY(!account.session(QStringLiteral("old-idle-000000000000"))->forgotten);
    }

    // Dropping history takes the finished orders and the fills from before
    // the date, nothing live: working orders stay, positions stay as the
    // fills left them, and every id the session used stays used.
    void droppingHistoryKeepsWhatIsLiveAndTheIdsUsed() {
        Account account;
        QVERIFY(account.open(file(QStringLiteral("drop.sqlite"))));
        QVERIFY(account.recordSession(kSession, QStringLiteral("velquor"), 100));
        for (qint32 id = 1; id <= 4; ++id) {
            OrderRecord filled = order(id, QStringLiteral("BUY"), QStringLiteral("MKT"));
            // Orders fall at 100, 200, 300 and 400, each filled one millisecond later, so a cut at
            // 250 separates the first two from the rest with their fills.
            filled.submittedMs = 100 * id;
            QVERIFY(account.recordOrder(filled));
            QVERIFY(account.recordFill(kSession, id, 20000 + id, 100 * id + 1));
        }
        OrderRecord resting = order(5, QStringLiteral("SELL"), QStringLiteral("LMT"), 20100);
        // Older than the cut-off on purpose: it must survive because it is still working, not
        // because of its date.
        resting.submittedMs = 150;
        QVERIFY(account.recordOrder(resting));
        // Four buys of one at 20001 to 20004 average 20002.5 ticks. Worked out again from the two
        // fills that remain, the position would be 2 at 20003.5, which the comparison below would
        // catch.
        const auto before = account.positions();
        QCOMPARE(before.size(), size_t(1));
        QCOMPARE(before[0].net, qint64(4));

        const auto dropped = account.dropHistory(250); // orders 1 and 2 and their fills
        QVERIFY2(dropped, qPrintable(account.errorString()));
        QCOMPARE(dropped->orders, qint64(2));
        QCOMPARE(dropped->fills, qint64(2));
        QStringList left;
        for (const OrderRecord& o : account.orders(kSession))
            left << QString::number(o.orderId);
        QCOMPARE(left, (QStringList{"3", "4", "5"}));
        QCOMPARE(account.fills().size(), size_t(2));
        QCOMPARE(account.workingOrders().size(), size_t(1));
        const auto after = account.positions();
        QCOMPARE(after.size(), size_t(1));
        QCOMPARE(after[0].net, before[0].net);
        QCOMPARE(after[0].averageTicks, before[0].averageTicks);
        const auto session = account.session(kSession);
        QVERIFY(session);
        // Ids 1 and 2 no longer have rows, so the session itself must remember that everything up
        // to 5 has been used.
        QCOMPARE(session->usedThrough, 5);
        QCOMPARE(session->highestOrderId, 5);
    }
};

// The class is declared in a source file and has Q_OBJECT, so the moc output must be included
// after it for the test to link.
REGISTER_TEST(AccountTest)
#include "tst_account.moc"

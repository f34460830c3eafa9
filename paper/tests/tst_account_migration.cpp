/*
 * Builds SQLite account files in the layouts of schema 1 and schema 2, opens them through Account,
 * and checks what the migration keeps, adds and removes. Schema 1 files are written here as plain
 * SQL, while the schema 2 file is a copy of a stored fixture. Each test follows the same path:
 * make the old file, open it with Account, read it back through the Account methods, and in places
 * read it again with raw SQL. Where a migrated file is read raw, the Account sits in an inner
 * scope, so it is destroyed first. The tests share one temporary directory, which is emptied
 * before each of them.
 */
#include "paper/core/account.h"
#include "paper/core/account_schema.h"
#include "paper/core/positions.h"
#include "paper/core/session_key.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>
#include <map>

#include "testsupport/test_registry.h"

using paper::Account;
using paper::CatchUpCursor;
using paper::ExitPlan;
using paper::OrderRecord;
using paper::SessionRecord;
namespace account_schema = paper::account_schema;

namespace {

// The same text is written out in the INSERT statements of makeSchema1Account, so the two must
// change together; otherwise lookups by kKey find nothing.
const QString kSession = QStringLiteral("velquor-session-0123456789");
// How the account knows it from schema 3 on.
const QString kKey = paper::sessionKey(kSession);

// Runs statements on an SQLite file outside the account; the last query's
// rows, each as its values joined by "|".
QStringList sql(const QString& path, const QStringList& statements) {
    // The connection name is fixed, so calls must not overlap: each call has to remove its
    // connection before the next one adds it again.
    const QString name = QStringLiteral("tst-migration");
    QStringList rows;
    {
        // The database handle and the query live in this inner block because removeDatabase needs
        // both gone; Qt warns about a connection still in use otherwise.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (!db.open())
            return {QStringLiteral("not opened: ") + db.lastError().text()};
        QSqlQuery query(db);
        // Statements go one by one because the SQLite driver runs a single statement per exec
        // call.
        for (const QString& statement : statements) {
            if (!query.exec(statement)) {
                // An SQL error comes back as the only row, so a caller's QCOMPARE fails and prints
                // the statement with SQLite's message. The statements after it are not run.
                rows = {QStringLiteral("failed: ") + statement + QStringLiteral(": ") +
                        query.lastError().text()};
                break;
            }
            // Clearing for each statement leaves just the last one's rows. A list ending in an
            // INSERT would return nothing, so callers that only write end with a SELECT of a
            // marker such as 'ok', which shows the whole list ran.
            rows.clear();
            while (query.next()) {
                // A NULL turns into an empty string, so it still holds its place between the bars
                // but cannot be told from empty text.
                QStringList values;
                for (int i = 0; i < query.record().count(); ++i)
                    values << query.value(i).toString();
                rows << values.join(u'|');
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    // An account is the user's alone, as the paper workstation requires.
    for (const QString& file : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")})
        if (QFile::exists(file))
            QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
    return rows;
}

// An account as the first schema's paper workstation left it: a session in
// group 4, a filled entry, a working stop in group 4 and a rejection.
void makeSchema1Account(const QString& path) {
    // The INSERTs name no columns, so their values depend on the column order in the CREATE
    // statements above them. The orders table has 18 columns, a number
    // aMigrationThatFailsLeavesTheAccountAsItWas checks. The session's highest order id, 12,
    // matches the last of orders 10 to 12.
    const QStringList rows = sql(
        path,
        {"PRAGMA journal_mode = WAL",
         "CREATE TABLE sessions (session TEXT PRIMARY KEY, client TEXT NOT NULL, "
         "last_connected_ms INTEGER NOT NULL, highest_order_id INTEGER NOT NULL, current_group "
         "INTEGER)",
         "CREATE TABLE orders (session TEXT NOT NULL, order_id INTEGER NOT NULL, action TEXT NOT "
         "NULL, quantity INTEGER NOT NULL, symbol TEXT NOT NULL, sec_type TEXT NOT NULL, expiry "
         "TEXT NOT NULL, exchange TEXT NOT NULL, order_type TEXT NOT NULL, ticks_per_point "
         "INTEGER NOT NULL, limit_ticks INTEGER, trigger_ticks INTEGER, order_group INTEGER, "
         "status TEXT NOT NULL, filled INTEGER NOT NULL, avg_fill_ticks INTEGER, submitted_ms "
         "INTEGER NOT NULL, updated_ms INTEGER NOT NULL, PRIMARY KEY (session, order_id))",
         "CREATE TABLE fills (sequence INTEGER PRIMARY KEY, at_ms INTEGER NOT NULL, session TEXT "
         "NOT NULL, client TEXT NOT NULL, order_id INTEGER NOT NULL, action TEXT NOT NULL, symbol "
         "TEXT NOT NULL, sec_type TEXT NOT NULL, month TEXT NOT NULL, ticks_per_point INTEGER NOT "
         "NULL, price_ticks INTEGER NOT NULL, quantity INTEGER NOT NULL)",
         "CREATE TABLE last_prices (symbol TEXT NOT NULL, sec_type TEXT NOT NULL, ticks_per_point "
         "INTEGER NOT NULL, bid_ticks INTEGER NOT NULL, ask_ticks INTEGER NOT NULL, last_ticks "
         "INTEGER NOT NULL, bid_size INTEGER NOT NULL, ask_size INTEGER NOT NULL, last_size "
         "INTEGER NOT NULL, PRIMARY KEY (symbol, sec_type))",
         "INSERT INTO sessions VALUES ('velquor-session-0123456789', 'velquor', 100, 12, 4)",
         "INSERT INTO orders VALUES ('velquor-session-0123456789', 10, 'BUY', 1, 'ES', 'FUT', "
         "'202606', 'GLOBEX', 'MKT', 4, NULL, NULL, NULL, 'Filled', 1, 20001, 1000, 1001)",
         "INSERT INTO orders VALUES ('velquor-session-0123456789', 11, 'SELL', 1, 'ES', 'FUT', "
         "'202606', 'GLOBEX', 'STP', 4, NULL, 19990, 4, 'Submitted', 0, NULL, 1002, 1002)",
         "INSERT INTO orders VALUES ('velquor-session-0123456789', 12, 'HOLD', 1, 'ES', 'FUT', "
         "'202606', 'GLOBEX', 'MKT', 0, NULL, NULL, NULL, 'Rejected', 0, NULL, 1003, 1003)",
         "INSERT INTO fills VALUES (1, 1001, 'velquor-session-0123456789', 'velquor', 10, 'BUY', "
         "'ES', 'FUT', '202606', 4, 20001, 1)",
         "INSERT INTO last_prices VALUES ('ES', 'FUT', 4, 20000, 20001, 20000, 40, 50, 2)",
         QStringLiteral("PRAGMA application_id = %1").arg(account_schema::kApplicationId),
         "PRAGMA user_version = 1", "SELECT 'made'"});
    // On a mismatch QCOMPARE returns from this helper only: the running test is marked as failed,
    // but its caller goes on with the next line.
    QCOMPARE(rows, QStringList{"made"});
}

// A file that cannot be opened reads as empty. The search for the session name relies on this,
// since a -wal file may be gone once the last connection has closed.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The indexes SQLite keeps for the account, by name.
QStringList indexesOf(const QString& path) {
    // The list includes the indexes SQLite makes by itself for primary keys. Only names are
    // compared, not the columns an index covers.
    return sql(path, {"SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name"});
}

// The schema 2 account the build before schema 3 wrote (fixtures/, made
// through its Account::record* calls), copied as the user's own file.
QString copyOfSchema2Fixture(const QString& to) {
    // Empty when the fixture is not found, which gives the same empty result as a failed copy; the
    // caller checks for it before using the path.
    const QString fixture = QFINDTESTDATA("fixtures/account-schema2.sqlite");
    // QFile::copy never overwrites, so the target must not exist yet; init() sees to that.
    if (fixture.isEmpty() || !QFile::copy(fixture, to))
        return QString();
    QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner);
    return to;
}

// Each table's columns, as SQLite lists them, one line per table.
QStringList layoutOf(const QString& path) {
    QStringList layout;
    // The list of tables is complete, and its connection removed, before the loop body calls sql()
    // again, so the fixed connection name is not used twice at once.
    for (const QString& table : sql(path, {"SELECT name FROM sqlite_master WHERE type = 'table' "
                                           "ORDER BY name"}))
        layout << table + QStringLiteral(": ") +
                      sql(path, {QStringLiteral("SELECT name, type, \"notnull\", dflt_value, pk "
                                                "FROM pragma_table_info('%1')")
                                     .arg(table)})
                          .join(QStringLiteral(", "));
    return layout;
}

} // namespace

// An account of the first schema is brought to the present one when it is
// opened, keeping all it holds; the result is laid out as a new account is.
class AccountMigrationTest : public QObject {
    Q_OBJECT

private:
    // One directory serves all the tests of this object and is deleted with it.
    QTemporaryDir m_dir;
    QString file(const QString& name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    // Qt Test runs this before each test function. Tests reuse names such as old.sqlite and
    // fresh.sqlite, and a leftover file would make the CREATE TABLE statements fail or pass for a
    // new account. Listing the whole directory also catches the -wal and -shm files.
    void init() {
        for (const QString& name : QDir(m_dir.path()).entryList(QDir::Files))
            QFile::remove(m_dir.filePath(name));
    }

    void aSchema1AccountIsMigratedWithAllItHolds() {
        const QString path = file(QStringLiteral("old.sqlite"));
        makeSchema1Account(path);
        {
            // The scope ends before the file is read with raw SQL below, so what is checked there
            // is what the account left on disk.
            Account account;
            QVERIFY2(account.open(path), qPrintable(account.errorString()));
            // The size is checked first because QCOMPARE leaves the test on failure, which keeps
            // the index 0 below in range.
            QCOMPARE(account.sessions().size(), size_t(1));
            QCOMPARE(account.sessions()[0].group, std::optional<qint32>(4));
            QCOMPARE(account.sessions()[0].run, QString());
            QCOMPARE(account.sessions()[0].highestOrderId, 12);
            // The rows were stored under the session's name but are asked for by its key, so
            // finding them shows that they were renamed. The indexes below rely on ascending order
            // ids: 10, 11, 12.
            const std::vector<OrderRecord> orders = account.orders(kKey);
            QCOMPARE(orders.size(), size_t(3));
            QCOMPARE(orders[0].status, QStringLiteral("Filled"));
            QCOMPARE(orders[0].avgFillTicks, std::optional<qint64>(20001));
            QCOMPARE(orders[1].status, QStringLiteral("Submitted"));
            QCOMPARE(orders[1].group, std::optional<qint32>(4));
            QCOMPARE(orders[1].triggerTicks, std::optional<qint64>(19990));
            for (const OrderRecord& order : orders) {
                // What the first schema never knew reads as its default.
                QCOMPARE(order.run, QString());
                QVERIFY(!order.closing);
                QCOMPARE(order.reason, QString());
                QCOMPARE(order.changed, qint64(0));
                QCOMPARE(order.exits, std::optional<ExitPlan>());
            }
            QCOMPARE(account.fills().size(), size_t(1));
            QCOMPARE(account.fills()[0].feeMicros, qint64(0)); // free, as it was
            QCOMPARE(account.lastPrices().size(), size_t(1));
            // None of the migrated orders carries a change number, so the account's mark starts at
            // 0.
            QCOMPARE(account.changeMark(), qint64(0));

            // And it takes what the present schema writes.
            QVERIFY(account.recordGroup(kKey, 5, QStringLiteral("run-0123456789abcdef")));
            OrderRecord entry;
            entry.session = kKey;
            entry.orderId = 13;
            entry.action = QStringLiteral("BUY");
            entry.quantity = 1;
            entry.symbol = QStringLiteral("ES");
            entry.secType = QStringLiteral("FUT");
            entry.expiry = QStringLiteral("202606");
            entry.exchange = QStringLiteral("GLOBEX");
            entry.orderType = QStringLiteral("MKT");
            entry.ticksPerPoint = 4;
            entry.run = QStringLiteral("run-0123456789abcdef");
            entry.changed = 1;
            // The plan names orders 14 and 15, beyond the entry's own id of 13. That is what lifts
            // the session's highest order id to 15 in the check after reopening.
            entry.exits = ExitPlan{5, 14, 8, 15, -8};
            QVERIFY2(account.recordOrder(entry), qPrintable(account.errorString()));
        }
        QCOMPARE(sql(path, {"PRAGMA user_version"}),
                 QStringList{QString::number(account_schema::kVersion)});

        // A second Account on the same file shows that the new group, run and order were stored,
        // not just held in memory.
        Account again;
        QVERIFY2(again.open(path), qPrintable(again.errorString()));
        QCOMPARE(again.sessions()[0].run, QStringLiteral("run-0123456789abcdef"));
        QCOMPARE(again.sessions()[0].group, std::optional<qint32>(5));
        QCOMPARE(again.sessions()[0].highestOrderId, 15); // the exits' ids are used
        QCOMPARE(again.orders(kKey).back().exits, std::optional<ExitPlan>({5, 14, 8, 15, -8}));
        // The mark follows the entry recorded with change number 1, the only one in this account
        // that is not 0.
        QCOMPARE(again.changeMark(), qint64(1));
    }

    // The name resumes a session: once migrated, the account holds it
    // nowhere, not even in the space its rows left; a protocol 1 session's
    // name is no secret and stays.
    void sessionNamesAreReplacedByTheirKeysAndLeaveNoTrace() {
        const QString path = file(QStringLiteral("names.sqlite"));
        makeSchema1Account(path);
        // Adds a second session whose name begins with "p1:", to stand beside the one that gets a
        // key. Its only order has id 2, matching its highest order id.
        QCOMPARE(
            sql(path, {"INSERT INTO sessions VALUES ('p1:1700000000000:3', 'dastrin', 100, 2, "
                       "NULL)",
                       "INSERT INTO orders VALUES ('p1:1700000000000:3', 2, 'BUY', 1, 'ES', "
                       "'FUT', '202606', 'GLOBEX', 'LMT', 4, 19000, NULL, NULL, 'Submitted', 0, "
                       "NULL, 1004, 1004)",
                       "SELECT 'ok'"}),
            QStringList{"ok"});
        // Proves that the byte search can find the name before the migration; without this, its
        // absence afterwards would mean little. The main file is enough here, because SQLite moves
        // the WAL into it when the last connection closes.
        QVERIFY(readAll(path).contains(kSession.toUtf8()));
        {
            Account account;
            QVERIFY2(account.open(path), qPrintable(account.errorString()));
            QStringList sessions;
            for (const auto& session : account.sessions())
                sessions << session.session;
            QCOMPARE(sessions, (QStringList{kKey, QStringLiteral("p1:1700000000000:3")}));
            QCOMPARE(account.orders(kKey).size(), size_t(3));
            QCOMPARE(account.orders(QStringLiteral("p1:1700000000000:3")).size(), size_t(1));
            QCOMPARE(account.fills().at(0).session, kKey);
            QCOMPARE(account.fills().at(0).client, QStringLiteral("velquor"));
        }
        // These queries cover live rows only; the byte search below also covers pages and gaps
        // that deleted or rewritten rows leave behind.
        for (const char* table : {"sessions", "orders", "fills"})
            QCOMPARE(sql(path, {QStringLiteral("SELECT count(*) FROM %1 WHERE session = '%2'")
                                    .arg(QLatin1String(table), kSession)}),
                     QStringList{"0"});
        for (const QString& side : {QString(), QStringLiteral("-wal")})
            QVERIFY2(!readAll(path + side).contains(kSession.toUtf8()), qPrintable(path + side));
        // Opened again, nothing is hashed twice.
        Account again;
        QVERIFY2(again.open(path), qPrintable(again.errorString()));
        // Hashing a key again would file the orders under another key, and this lookup would then
        // return none.
        QCOMPARE(again.orders(kKey).size(), size_t(3));
    }

    // Messages about a session name it by its fingerprint, never by its name.
    void messagesShowAFingerprintOfTheSession() {
        const QString path = file(QStringLiteral("messages.sqlite"));
        Account account;
        QVERIFY2(account.open(path), qPrintable(account.errorString()));
        OrderRecord orphan;
        orphan.session = kKey; // a session the account does not know
        orphan.orderId = 3;
        orphan.action = QStringLiteral("BUY");
        orphan.quantity = 1;
        orphan.symbol = QStringLiteral("ES");
        orphan.secType = QStringLiteral("FUT");
        orphan.exchange = QStringLiteral("GLOBEX");
        orphan.orderType = QStringLiteral("MKT");
        orphan.ticksPerPoint = 4;
        // The account is new and holds no session, so an order for one must be refused and the
        // reason left in errorString().
        QVERIFY(!account.recordOrder(orphan));
        // The fingerprint is the first eight characters of the key.
        QVERIFY2(account.errorString().contains(QStringLiteral("order 3 of session ") +
                                                kKey.left(8) + QStringLiteral(" not recorded")),
                 qPrintable(account.errorString()));
        // Not even the full key may appear, only its beginning.
        QVERIFY(!account.errorString().contains(kKey));
        // A name handed in by mistake is not shown either.
        QVERIFY(!account.recordGroup(kSession, 1));
        QVERIFY(!account.errorString().contains(kSession));
        QVERIFY2(account.errorString().contains(kKey.left(8)), qPrintable(account.errorString()));
    }

    // An account the schema 2 build wrote opens, keeps every session, order,
    // fill and last price, and gets what schema 3 adds: positions from its
    // fills, the change counter, the indexes, its used ids looked up.
    void aSchema2AccountIsMigratedWithAllItHolds() {
        const QString path = copyOfSchema2Fixture(file(QStringLiteral("schema2.sqlite")));
        QVERIFY(!path.isEmpty());
        // Makes sure the fixture really starts at schema 2, so that the checks below test a
        // migration.
        QCOMPARE(sql(path, {"PRAGMA user_version"}), QStringList{"2"});
        // The sessions are known by their keys from schema 5 on.
        const QString velquor = paper::sessionKey(QStringLiteral("velquor-session-fixture-0001"));
        const QString dastrin = paper::sessionKey(QStringLiteral("dastrin-session-fixture-0002"));
        const QString run = QStringLiteral("run-fixture-000000001");
        // The first pass migrates the file and the second opens one that is already current. Both
        // must give the same numbers, so a step applied twice, such as counting the fills into the
        // positions again, would show. For the same reason nothing in the body records anything.
        for (int opening = 1; opening <= 2; ++opening) {
            Account account;
            QVERIFY2(account.open(path), qPrintable(account.errorString()));
            const std::vector<SessionRecord> sessions = account.sessions();
            QCOMPARE(sessions.size(), size_t(3));
            // Records are looked up by key, so the test does not depend on the order in which
            // hashed keys are returned.
            std::map<QString, SessionRecord> byKey;
            for (const SessionRecord& session : sessions)
                byKey[session.session] = session;
            // Each count comes before the first use of [] for that key, because std::map would
            // otherwise insert a blank record for a missing session.
            QCOMPARE(byKey.count(dastrin), size_t(1));
            QCOMPARE(byKey[dastrin].highestOrderId, 2);
            QCOMPARE(byKey.count(QStringLiteral("p1:1766300000000:3")), size_t(1));
            QCOMPARE(byKey.count(velquor), size_t(1));
            QCOMPARE(byKey[velquor].client, QStringLiteral("velquor"));
            QCOMPARE(byKey[velquor].highestOrderId, 7);
            QCOMPARE(byKey[velquor].group, std::optional<qint32>(3));
            QCOMPARE(byKey[velquor].run, run);
            for (const SessionRecord& session : sessions) {
                // These fields must read as untouched defaults for all sessions after the
                // migration.
                QVERIFY(!session.forgotten);
                QCOMPARE(session.historyMark, qint64(0));
                QCOMPARE(session.usedThrough, 0);
            }

            const std::vector<OrderRecord> orders = account.orders(velquor);
            // Each line is order id, status, filled quantity and change number: "7 Cancelled 2 15"
            // is order 7, cancelled after 2 were filled, at change 15.
            QStringList statuses;
            for (const OrderRecord& order : orders)
                statuses << QStringLiteral("%1 %2 %3 %4")
                                .arg(order.orderId)
                                .arg(order.status)
                                .arg(order.filled)
                                .arg(order.changed);
            QCOMPARE(statuses, (QStringList{"1 Filled 2 4", "2 Submitted 0 5", "3 Submitted 0 6",
                                            "4 Submitted 0 7", "5 Rejected 0 8", "6 Cancelled 0 10",
                                            "7 Cancelled 2 15"}));
            QCOMPARE(orders[0].exits, std::optional<ExitPlan>({5, 2, 8, 3, -6}));
            QCOMPARE(orders[0].run, run);
            // Orders 2 and 3 are the ones named by the plan of order 1: the first has a limit, the
            // second a trigger.
            QCOMPARE(orders[1].limitTicks, std::optional<qint64>(20008));
            QVERIFY(orders[1].closing);
            QCOMPARE(orders[2].triggerTicks, std::optional<qint64>(19994));
            QCOMPARE(orders[4].reason, QStringLiteral("ZZ is not listed"));
            QCOMPARE(orders[5].reason, QStringLiteral("cancelled from the console"));
            QVERIFY(orders[6].reason.startsWith("the position in ES 202603 was long 2"));
            // Seven of the ten orders are velquor's, which leaves three for the other two
            // sessions.
            QCOMPARE(account.orders().size(), size_t(10));
            QCOMPARE(account.workingOrders().size(), size_t(5));
            QCOMPARE(account.workingSessions().size(), size_t(3));
            QCOMPARE(account.fills().size(), size_t(4));
            QCOMPARE(account.lastPrices().size(), size_t(3));
            // The mark belongs to the whole account, so it may lie above velquor's own highest
            // change number, 15.
            QCOMPARE(account.changeMark(), qint64(16));

            // The positions are those every fill makes, replayed in order.
            paper::Positions replayed;
            // Taken by value because the month is rewritten before the fill is applied.
            for (paper::FillRecord fill : account.fills()) {
                // The kept positions are searched for by this form of the month, so the replay has
                // to use it too or the find() below could miss.
                fill.month = paper::positionMonth(fill.secType, fill.month);
                replayed.apply(fill);
            }
            const auto kept = account.positions();
            // Equal sizes, together with each kept position being found in the replay, rule out
            // both missing and extra positions.
            QCOMPARE(kept.size(), replayed.all().size());
            QCOMPARE(kept.size(), size_t(3)); // AAPL, ES 202603 (flat), NQ 202603
            for (const auto& position : kept) {
                const auto* expected =
                    replayed.find(position.symbol, position.secType, position.month);
                // find() gives a pointer, which has to be checked before the comparisons read
                // through it.
                QVERIFY(expected);
                QCOMPARE(position.net, expected->net);
                QCOMPARE(position.averageTicks, expected->averageTicks);
                QCOMPARE(position.realisedTicks, expected->realisedTicks);
            }
            QCOMPARE(kept[1].symbol, QStringLiteral("ES"));
            // The ES position is flat but stays in the list, since it still carries its realised
            // result.
            QCOMPARE(kept[1].realisedTicks, 2.0);
            QCOMPARE(kept[1].exchange, QStringLiteral("GLOBEX"));

            // Used ids, the exits' named by the entry included, are found.
            for (qint32 id = 1; id <= 7; ++id)
                QCOMPARE(account.isUsedId(velquor, id), std::optional<bool>(true));
            // The first id after the highest used one. The optional has to hold false; an empty
            // one would fail the comparison.
            QCOMPARE(account.isUsedId(velquor, 8), std::optional<bool>(false));
            // The catch-up reads it back in order.
            auto cursor = account.startCatchUp(velquor, CatchUpCursor::Cover::Every, 0, 0);
            // The cursor moves on with each page: seven orders in pages of four give four, then
            // three, after which it is done.
            QCOMPARE(cursor.size, qint64(7));
            QCOMPARE(account.catchUpPage(cursor, 4).size(), size_t(4));
            QCOMPARE(account.catchUpPage(cursor, 4).size(), size_t(3));
            QVERIFY(cursor.done);
            auto since =
                account.startCatchUp(velquor, CatchUpCursor::Cover::WorkingOrChanged, 9, 0);
            QStringList covered;
            for (const auto& status : account.catchUpPage(since, 100))
                covered << QString::number(status.orderId);
            QCOMPARE(covered, (QStringList{"2", "3", "4", "6", "7"}));
        }
        QCOMPARE(sql(path, {"PRAGMA user_version"}),
                 QStringList{QString::number(account_schema::kVersion)});
        const QString fresh = file(QStringLiteral("fresh.sqlite"));
        {
            Account account;
            QVERIFY2(account.open(fresh), qPrintable(account.errorString()));
        }
        // Columns are compared in their order too, so a column added by a migration must end up in
        // the same place as in a newly created table.
        QCOMPARE(layoutOf(path), layoutOf(fresh));
        QCOMPARE(indexesOf(path), indexesOf(fresh));
        // Names one index outright, so that two lists lacking it in the same way do not pass as
        // equal.
        QVERIFY(indexesOf(fresh).contains("orders_working"));
    }

    void aMigratedAccountIsLaidOutAsANewOne() {
        const QString old = file(QStringLiteral("old.sqlite"));
        makeSchema1Account(old);
        {
            Account account;
            QVERIFY2(account.open(old), qPrintable(account.errorString()));
        }
        const QString fresh = file(QStringLiteral("fresh.sqlite"));
        {
            Account account;
            QVERIFY2(account.open(fresh), qPrintable(account.errorString()));
        }
        QCOMPARE(layoutOf(old), layoutOf(fresh));
        // Guards against two empty or failed listings comparing as equal. Schema 1 has four
        // tables, so five also means the layout has grown.
        QVERIFY(layoutOf(fresh).size() >= 5);
    }

    // A migration that cannot be done leaves the file as it was, to be
    // opened again by the build that made it.
    void aMigrationThatFailsLeavesTheAccountAsItWas() {
        const QString path = file(QStringLiteral("blocked.sqlite"));
        makeSchema1Account(path);
        // A table of the later schema's name already there: its CREATE fails.
        QCOMPARE(sql(path, {"CREATE TABLE counters (name TEXT, value INTEGER)", "SELECT 'ok'"}),
                 QStringList{"ok"});
        // This account stays in scope while the file is read below, so the old state must already
        // be back when open() returns false.
        Account account;
        QVERIFY(!account.open(path));
        QVERIFY2(account.errorString().contains(QLatin1String("cannot be brought to schema")),
                 qPrintable(account.errorString()));
        // The version must not move ahead of the tables, since it tells the next opening which
        // layout to expect.
        QCOMPARE(sql(path, {"PRAGMA user_version"}), QStringList{"1"});
        // 18 is the number of columns makeSchema1Account gives orders; a column added before the
        // failing CREATE and not rolled back would raise it.
        QCOMPARE(sql(path, {"SELECT count(*) FROM pragma_table_info('orders')"}),
                 QStringList{"18"});
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the .moc include has to stay, and stay below the
// class definition.
REGISTER_TEST(AccountMigrationTest)
#include "tst_account_migration.moc"

/*
 * Keeps the paper account in SQLite: sessions, orders, fills, positions, last prices and a counter
 * of changes. open() inspects the file, takes its lock, creates or migrates the tables and
 * prepares the statements, and close() undoes this in reverse. Each record call goes through
 * write(), which runs its steps in one transaction, so a failed step leaves nothing behind;
 * recordAll() joins several calls into one such transaction. Readers return what they could read
 * and put a failure in m_error. A program's catch-up is read in pages through a cursor.
 */
#include "paper/core/account.h"

#include "paper/core/account_access.h"
#include "paper/core/account_journal.h"
#include "paper/core/account_schema.h"
#include "paper/core/positions.h"
#include "paper/core/session_key.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>
#include <algorithm>
#include <limits>

namespace paper {

namespace {

// SQLite's primary result code for a database that another connection has locked.
constexpr int kSqliteBusy = 5;

// Qt SQL binds a null QString as SQL NULL; the account's texts are never NULL.
QVariant text(const QString& value) {
    return value.isNull() ? QVariant(QStringLiteral("")) : QVariant(value);
}

// An empty optional becomes an invalid QVariant, which binds as NULL; optionalOf reads it back. A
// price of 0 ticks and no price therefore stay apart.
template <typename T> QVariant maybe(const std::optional<T>& value) {
    return value ? QVariant::fromValue(*value) : QVariant();
}

template <typename T> std::optional<T> optionalOf(const QVariant& value) {
    if (value.isNull())
        return std::nullopt;
    return value.value<T>();
}

// orderFrom reads these by position, so a column added or moved here must change there too. The
// names need a query that calls orders o and joins sessions as s, which supplies the client's
// name.
const char* const kOrderColumns =
    "o.session, o.order_id, o.action, o.quantity, o.symbol, o.sec_type, o.expiry, o.exchange, "
    "o.order_type, o.ticks_per_point, o.limit_ticks, o.trigger_ticks, o.order_group, o.status, "
    "o.filled, o.avg_fill_ticks, o.submitted_ms, o.updated_ms, s.client, o.order_run, o.closing, "
    "o.reason, o.changed, o.exit_group, o.target_id, o.target_offset_ticks, o.stop_id, "
    "o.stop_offset_ticks";

OrderRecord orderFrom(const QSqlQuery& row) {
    OrderRecord order;
    order.session = row.value(0).toString();
    order.orderId = row.value(1).toInt();
    order.action = row.value(2).toString();
    order.quantity = row.value(3).toInt();
    order.symbol = row.value(4).toString();
    order.secType = row.value(5).toString();
    order.expiry = row.value(6).toString();
    order.exchange = row.value(7).toString();
    order.orderType = row.value(8).toString();
    order.ticksPerPoint = row.value(9).toLongLong();
    order.limitTicks = optionalOf<qint64>(row.value(10));
    order.triggerTicks = optionalOf<qint64>(row.value(11));
    order.group = optionalOf<qint32>(row.value(12));
    order.status = row.value(13).toString();
    order.filled = row.value(14).toInt();
    order.avgFillTicks = optionalOf<qint64>(row.value(15));
    order.submittedMs = row.value(16).toLongLong();
    order.updatedMs = row.value(17).toLongLong();
    order.client = row.value(18).toString();
    order.run = row.value(19).toString();
    order.closing = row.value(20).toInt() != 0;
    order.reason = row.value(21).toString();
    order.changed = row.value(22).toLongLong();
    // The exit columns are written together or left NULL together, so exit_group alone tells
    // whether the order has an exit plan.
    if (!row.value(23).isNull()) {
        order.exits =
            ExitPlan{row.value(23).toInt(), row.value(24).toInt(), row.value(25).toLongLong(),
                     row.value(26).toInt(), row.value(27).toLongLong()};
    }
    return order;
}

// Read by position in sessionFrom; keep the two in step.
const char* const kSessionColumns =
    "session, client, last_connected_ms, highest_order_id, current_group, current_run, "
    "forgotten, history_mark, used_through";

SessionRecord sessionFrom(const QSqlQuery& row) {
    SessionRecord session;
    session.session = row.value(0).toString();
    session.client = row.value(1).toString();
    session.lastConnectedMs = row.value(2).toLongLong();
    session.highestOrderId = row.value(3).toInt();
    session.group = optionalOf<qint32>(row.value(4));
    session.run = row.value(5).toString();
    session.forgotten = row.value(6).toInt() != 0;
    session.historyMark = row.value(7).toLongLong();
    session.usedThrough = row.value(8).toInt();
    return session;
}

// Read by position in statusFrom, for the catch-up statements that put these columns in place of
// %1.
const char* const kStatusColumns =
    "order_id, status, filled, quantity, avg_fill_ticks, ticks_per_point, reason, changed";

OrderStatusRecord statusFrom(const QSqlQuery& row) {
    OrderStatusRecord status;
    status.orderId = row.value(0).toInt();
    status.status = row.value(1).toString();
    status.filled = row.value(2).toInt();
    const qint32 quantity = row.value(3).toInt();
    // What is left counts while the order works: 5 ordered and 2 filled leave 3. Once it is
    // filled, cancelled or rejected nothing remains to be done, so 0 is reported even if part of
    // it went unfilled.
    status.remaining = terms::parseOrderStatus(status.status) == terms::OrderStatus::Submitted
                           ? quantity - status.filled
                           : 0;
    const qint64 ticksPerPoint = row.value(5).toLongLong();
    // 20001 ticks at 4 a point are 5000.25. Without a fill, or without a positive number of ticks
    // to divide by, the price stays as the record starts.
    if (!row.value(4).isNull() && ticksPerPoint > 0)
        status.avgFillPrice =
            static_cast<double>(row.value(4).toLongLong()) / static_cast<double>(ticksPerPoint);
    status.reason = row.value(6).toString();
    status.changed = row.value(7).toLongLong();
    return status;
}

// Exclusive before the first access: no shared-memory file, and no other
// process reads or writes the account while this one holds it. An invalid
// error on success, else what failed.
QSqlError setUp(QSqlDatabase& db, Account::Sync sync) {
    QSqlQuery setup(db);
    const QString level =
        sync == Account::Sync::Full ? QStringLiteral("FULL") : QStringLiteral("NORMAL");
    // The locking mode goes first, ahead of the journal mode: SQLite goes without the
    // shared-memory file if the lock is exclusive before the first access in write-ahead mode.
    for (const QString& pragma : {QStringLiteral("PRAGMA locking_mode = EXCLUSIVE"),
                                  QStringLiteral("PRAGMA synchronous = ") + level}) {
        if (!setup.exec(pragma))
            return setup.lastError();
    }
    if (!setup.exec(QStringLiteral("PRAGMA journal_mode = WAL")) || !setup.next())
        return setup.lastError();
    if (setup.value(0).toString() != QLatin1String("wal"))
        return QSqlError(
            QString(),
            QStringLiteral("no write-ahead log (journal mode %1)").arg(setup.value(0).toString()),
            QSqlError::UnknownError);
    return {};
}

// What failed while opening, as one sentence: the user's part when there is
// one (a full disk, a read-only file, a lock), else SQLite's words.
QString openFailure(const QString& what, const QString& path, const QSqlError& error) {
    const QString sentence = account_access::sentenceFor(path, error);
    return sentence.isEmpty() ? what + QStringLiteral(": ") + error.text() : sentence;
}

// Names the session by its fingerprint, so that error texts do not carry the whole session key.
QString orderName(const QString& session, qint32 orderId) {
    return QStringLiteral("order %1 of session %2").arg(orderId).arg(fingerprint(session));
}

} // namespace

// The connection and the statements every write reuses, prepared once.
struct Account::Statements {
    // Declared before the queries, so it is initialised before they are made from it and destroyed
    // after them. close() must drop this whole struct before it removes the connection by name.
    QSqlDatabase db;
    QSqlQuery begin, commit, rollback;
    QSqlQuery upsertSession, startAfresh, setGroup, raiseHighest, raiseChanges;
    QSqlQuery insertOrder, insertReject;
    QSqlQuery fillOrder, insertFill, cancelOrder, rejectWorking;
    QSqlQuery fillPart, insertPartFill;
    QSqlQuery fillFacts, positionRow, upsertPosition;
    QSqlQuery upsertPrice;
    // Reads a catch-up or an order id makes, over and over.
    QSqlQuery sessionByName, usedId, statusById, everyPage;

    explicit Statements(QSqlDatabase database)
        : db(std::move(database))
        , begin(db)
        , commit(db)
        , rollback(db)
        , upsertSession(db)
        , startAfresh(db)
        , setGroup(db)
        , raiseHighest(db)
        , raiseChanges(db)
        , insertOrder(db)
        , insertReject(db)
        , fillOrder(db)
        , insertFill(db)
        , cancelOrder(db)
        , rejectWorking(db)
        , fillPart(db)
        , insertPartFill(db)
        , fillFacts(db)
        , positionRow(db)
        , upsertPosition(db)
        , upsertPrice(db)
        , sessionByName(db)
        , usedId(db)
        , statusById(db)
        , everyPage(db) {}

    // Empty when the transaction statements prepared, else the failure.
    QString prepareTransactions() {
        // Apart from the writes because these name no table: open() needs them to create the
        // tables that prepareWrites() depends on. BEGIN IMMEDIATE asks for the write lock at once,
        // so a conflict shows before any step has run.
        const std::pair<QSqlQuery*, QString> all[] = {
            {&begin, QStringLiteral("BEGIN IMMEDIATE")},
            {&commit, QStringLiteral("COMMIT")},
            {&rollback, QStringLiteral("ROLLBACK")},
        };
        for (const auto& [query, sql] : all)
            if (!query->prepare(sql))
                return query->lastError().text();
        return {};
    }

    // Empty when every write prepared (the tables are there), else the first
    // failure.
    QString prepareWrites() {
        // Each ? is bound by position in insert(), so the two lists must keep the same order. A
        // new order starts with nothing filled and no average, which is why those two are
        // constants.
        const QString orderInsert = QStringLiteral(
            "INSERT INTO orders (session, order_id, action, quantity, symbol, sec_type, expiry, "
            "exchange, order_type, ticks_per_point, limit_ticks, trigger_ticks, order_group, "
            "status, filled, avg_fill_ticks, submitted_ms, updated_ms, order_run, closing, reason, "
            "changed, exit_group, target_id, target_offset_ticks, stop_id, stop_offset_ticks) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, NULL, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
            "?, ?)");
        // An UPDATE that matches no row is no error in SQL, so the statements that end an order
        // ask for status 'Submitted' and their callers check the number of rows changed. That is
        // what stops a second fill or a late cancel. The counters are raised with max(), so an
        // older value arriving late cannot lower them.
        const std::pair<QSqlQuery*, QString> all[] = {
            {&upsertSession,
             QStringLiteral("INSERT INTO sessions (session, client, last_connected_ms, "
                            "highest_order_id, current_group) VALUES (?, ?, ?, 0, NULL) "
                            "ON CONFLICT (session) DO UPDATE SET client = excluded.client, "
                            "last_connected_ms = excluded.last_connected_ms, forgotten = 0")},
            {&startAfresh, QStringLiteral("UPDATE sessions SET history_mark = ?, current_group = "
                                          "NULL, current_run = '' WHERE session = ?")},
            {&setGroup, QStringLiteral("UPDATE sessions SET current_group = ?, current_run = ? "
                                       "WHERE session = ?")},
            {&raiseHighest, QStringLiteral("UPDATE sessions SET highest_order_id = "
                                           "max(highest_order_id, ?) WHERE session = ?")},
            {&raiseChanges,
             QStringLiteral("INSERT INTO counters (name, value) VALUES ('changes', ?) ON "
                            "CONFLICT (name) DO UPDATE SET value = max(value, excluded.value)")},
            {&insertOrder, orderInsert},
            {&insertReject, orderInsert + QStringLiteral(" ON CONFLICT DO NOTHING")},
            // A part of the order fills and the rest is cancelled.
            {&fillOrder,
             QStringLiteral("UPDATE orders SET status = CASE WHEN ? >= quantity THEN 'Filled' "
                            "ELSE 'Cancelled' END, filled = min(quantity, ?), avg_fill_ticks = ?, "
                            "reason = CASE WHEN ? >= quantity THEN '' ELSE ? END, changed = ?, "
                            "updated_ms = ? WHERE session = ? AND order_id = ? AND status = "
                            "'Submitted' AND filled = 0")},
            {&insertFill,
             QStringLiteral("INSERT INTO fills (at_ms, session, client, order_id, action, "
                            "symbol, sec_type, month, ticks_per_point, price_ticks, quantity, "
                            "fee_micros) "
                            "SELECT ?, o.session, s.client, o.order_id, o.action, o.symbol, "
                            "o.sec_type, o.expiry, o.ticks_per_point, ?, o.filled, ? FROM orders "
                            "o JOIN sessions s ON s.session = o.session WHERE o.session = ? AND "
                            "o.order_id = ?")},
            {&cancelOrder, QStringLiteral("UPDATE orders SET status = 'Cancelled', reason = ?, "
                                          "changed = ?, updated_ms = ? WHERE session = ? AND "
                                          "order_id = ? AND status = 'Submitted'")},
            // A part of the order fills at another venue: it works on until all of it has.
            {&fillPart,
             QStringLiteral("UPDATE orders SET status = CASE WHEN filled + ? >= quantity THEN "
                            "'Filled' ELSE 'Submitted' END, filled = filled + ?, avg_fill_ticks "
                            "= ?, changed = ?, updated_ms = ? WHERE session = ? AND order_id = ? "
                            "AND status = 'Submitted' AND filled + ? <= quantity")},
            {&insertPartFill,
             QStringLiteral("INSERT INTO fills (at_ms, session, client, order_id, action, "
                            "symbol, sec_type, month, ticks_per_point, price_ticks, quantity, "
                            "fee_micros) "
                            "SELECT ?, o.session, s.client, o.order_id, o.action, o.symbol, "
                            "o.sec_type, o.expiry, o.ticks_per_point, ?, ?, ? FROM orders "
                            "o JOIN sessions s ON s.session = o.session WHERE o.session = ? AND "
                            "o.order_id = ?")},
            {&rejectWorking, QStringLiteral("UPDATE orders SET status = 'Rejected', reason = ?, "
                                            "changed = ?, updated_ms = ? WHERE session = ? AND "
                                            "order_id = ? AND status = 'Submitted'")},
            {&fillFacts,
             QStringLiteral("SELECT action, symbol, sec_type, expiry, ticks_per_point, filled, "
                            "exchange FROM orders WHERE session = ? AND order_id = ?")},
            {&positionRow,
             QStringLiteral("SELECT ticks_per_point, net, average_ticks, realised_ticks, "
                            "fees_micros FROM positions WHERE symbol = ? AND sec_type = ? AND "
                            "month = ?")},
            {&upsertPosition,
             QStringLiteral("INSERT INTO positions (symbol, sec_type, month, ticks_per_point, "
                            "net, average_ticks, realised_ticks, exchange, fees_micros) VALUES "
                            "(?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (symbol, sec_type, month) "
                            "DO UPDATE SET net = excluded.net, average_ticks = "
                            "excluded.average_ticks, realised_ticks = excluded.realised_ticks, "
                            "fees_micros = excluded.fees_micros, exchange = "
                            "CASE WHEN excluded.exchange = '' THEN exchange ELSE "
                            "excluded.exchange END")},
            {&sessionByName, QStringLiteral("SELECT %1 FROM sessions WHERE session = ?")
                                 .arg(QString::fromLatin1(kSessionColumns))},
            // The partial indexes take "x = ?" as x not NULL.
            {&usedId,
             QStringLiteral("SELECT EXISTS (SELECT 1 FROM orders WHERE session = ? AND order_id = "
                            "?) OR EXISTS (SELECT 1 FROM orders INDEXED BY orders_targets WHERE "
                            "session = ? AND target_id = ?) OR EXISTS (SELECT 1 FROM orders "
                            "INDEXED BY orders_stops WHERE session = ? AND stop_id = ?)")},
            {&statusById, QStringLiteral("SELECT %1 FROM orders WHERE session = ? AND order_id = ?")
                              .arg(QString::fromLatin1(kStatusColumns))},
            {&everyPage,
             QStringLiteral("SELECT %1 FROM orders INDEXED BY sqlite_autoindex_orders_1 WHERE "
                            "session = ? AND order_id > ? AND changed >= ? ORDER BY order_id "
                            "LIMIT ?")
                 .arg(QString::fromLatin1(kStatusColumns))},
            {&upsertPrice,
             QStringLiteral("INSERT INTO last_prices (symbol, sec_type, ticks_per_point, "
                            "bid_ticks, ask_ticks, last_ticks, bid_size, ask_size, last_size) "
                            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (symbol, sec_type) "
                            "DO UPDATE SET ticks_per_point = excluded.ticks_per_point, "
                            "bid_ticks = excluded.bid_ticks, ask_ticks = excluded.ask_ticks, "
                            "last_ticks = excluded.last_ticks, bid_size = excluded.bid_size, "
                            "ask_size = excluded.ask_size, last_size = excluded.last_size")},
        };
        // Rows are read once from first to last, so Qt need not cache them. It has to be set
        // before the statement is executed.
        for (QSqlQuery* read :
             {&fillFacts, &positionRow, &sessionByName, &usedId, &statusById, &everyPage})
            read->setForwardOnly(true);
        for (const auto& [query, sql] : all)
            if (!query->prepare(sql))
                return query->lastError().text();
        return {};
    }
};

Account::Account() = default;

Account::~Account() {
    close();
}

bool Account::isOpen() const {
    return m_sql != nullptr;
}

// Returns false, so that a caller can record the failure and leave in one statement.
bool Account::fail(const QString& what, const QString& why) {
    m_error = why.isEmpty() ? what : what + QStringLiteral(": ") + why;
    return false;
}

// The steps depend on their order: inspect, copy if recovering, create the file, connect, lock,
// make or migrate the tables, open the journal, commit, checkpoint, prepare the writes. Each
// failure after the connection goes through abandon(), which closes it again. An account already
// open is closed first, even if the new one then fails.
bool Account::open(const QString& path, Options options) {
    close();
    m_refusal = account_file::Refusal::None;
    m_recovery.reset();
    m_error.clear();
    if (path.isEmpty())
        return fail(QStringLiteral("no account file given"), QString());

    const account_file::Inspection inspection = account_file::inspect(path);
    account_file::State state = inspection.state;
    if (state == account_file::State::Refused) {
        // Recovery is for a file refused as incomplete, and needs the caller's consent. Any other
        // refusal stands whatever the options say, and m_refusal tells the caller which it was.
        if (!options.recover || inspection.refusal != account_file::Refusal::Incomplete) {
            m_refusal = inspection.refusal;
            return fail(inspection.message, QString());
        }
        // A copy is set aside before SQLite touches the file, because opening and writing it
        // changes what was found. Without the copy the recovery does not start.
        const account_file::MovedAside kept =
            account_file::keepCopy(path, QDateTime::currentDateTime());
        if (!kept.ok())
            return fail(kept.error, QString());
        m_recovery = Recovery{kept.path, inspection.missingWrites};
        // Go on with the state the file would have had without the refusal.
        state = inspection.found;
    }
    // No usable account is there, whether the file is missing or holds none yet, so the tables are
    // created below instead of being migrated.
    const bool fresh = state != account_file::State::Account;
    // A new file is made here, 0600 in a folder made 0700, before SQLite
    // opens it: SQLite gives its log the file's mode. Taken away again if
    // the account cannot be made in it.
    bool made = false;
    if (state == account_file::State::Missing) {
        if (QString error = account_access::makeFolder(QFileInfo(path).absolutePath());
            !error.isEmpty())
            return fail(error, QString());
        if (QString error = account_access::createPrivateFile(path); !error.isEmpty())
            return fail(error, QString());
        made = true;
    }

    // Qt keeps connections in one table for the whole program, by name. A fresh name for each
    // opening lets several accounts be open at once without replacing one another's connection.
    m_connection = QStringLiteral("paper-account-") + QUuid::createUuid().toString();
    {
        // The local handle lives in this block. Qt wants no handle left when a connection is
        // removed, so the failing branch clears it first, and on success Statements holds the one
        // that stays.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        db.setDatabaseName(path);
        // No waiting for a lock: a file held by another process is reported at once.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
        if (db.open()) {
            m_sql = std::make_unique<Statements>(db);
        } else {
            const QSqlError error = db.lastError();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_connection);
            if (made)
                for (const QString& side : QStringList{QString()} + account_file::sideSuffixes())
                    QFile::remove(path + side);
            return fail(openFailure(QStringLiteral("%1 cannot be opened").arg(path), path, error),
                        QString());
        }
    }
    // Closes before it deletes, so that no connection still has the files open, and deletes only
    // what this call made: an account that was there before is left in place. m_closeCleanly is
    // false until the first commit, so an opening that fails earlier is not marked as a clean
    // close.
    const auto abandon = [this, &path, made](const QString& sentence) {
        close();
        if (made)
            for (const QString& side : QStringList{QString()} + account_file::sideSuffixes())
                QFile::remove(path + side);
        return fail(sentence, QString());
    };
    // SQLite prepares these without any table, so they can go before the set-up and the lock.
    if (const QString error = m_sql->prepareTransactions(); !error.isEmpty())
        return abandon(QStringLiteral("%1 cannot be used: %2").arg(path, error));
    if (const QSqlError error = setUp(m_sql->db, options.sync); error.isValid())
        return abandon(openFailure(QStringLiteral("%1 cannot be set up").arg(path), path, error));

    // The first write takes the file's lock and keeps it until close.
    if (!m_sql->begin.exec()) {
        const QSqlError error = m_sql->begin.lastError();
        // The low byte holds the primary code and the higher bits the detail: 261, busy during
        // recovery, is 5 + 256, and 261 & 0xff is 5.
        if ((error.nativeErrorCode().toInt() & 0xff) == kSqliteBusy)
            m_refusal = account_file::Refusal::InUse;
        return abandon(openFailure(QStringLiteral("%1 is in use or cannot be written").arg(path),
                                   path, error));
    }
    if (fresh) {
        // Made inside the transaction that took the lock, so a failure halfway leaves no half-made
        // tables in a file that existed before.
        if (const QString error = account_schema::create(m_sql->db); !error.isEmpty()) {
            m_sql->rollback.exec();
            return abandon(
                QStringLiteral("a new account cannot be made in %1: %2").arg(path, error));
        }
    } else if (const int schema = account_schema::version(m_sql->db);
               schema < account_schema::kVersion) {
        // In the same transaction as the lock: all of the migration or none.
        if (const QString error = account_schema::migrate(m_sql->db, schema); !error.isEmpty()) {
            m_sql->rollback.exec();
            return abandon(
                QStringLiteral("%1 cannot be brought to schema %2; it was left as it was: %3")
                    .arg(path)
                    .arg(account_schema::kVersion)
                    .arg(error));
        }
    }
    // The keeper starts inside the same transaction, so what it writes on opening is committed
    // together with the tables or not at all.
    m_journal =
        std::make_unique<account_journal::Keeper>(m_sql->db, path, options.sync == Sync::Full);
    if (const QString error = m_journal->open(QDateTime::currentMSecsSinceEpoch());
        !error.isEmpty()) {
        m_sql->rollback.exec();
        return abandon(error);
    }
    if (!m_sql->commit.exec()) {
        // The error is read before anything else runs, and the rollback ends the transaction that
        // the failed COMMIT may have left open.
        const QSqlError error = m_sql->commit.lastError();
        m_sql->rollback.exec();
        return abandon(openFailure(QStringLiteral("%1 cannot be written").arg(path), path, error));
    }
    // Set once the opening is committed; from here on close() leaves the journal's mark of a clean
    // close.
    m_closeCleanly = true;
    // The main file alone says from now on that the account is open.
    if (const QString error = m_journal->checkpoint(QDateTime::currentMSecsSinceEpoch());
        !error.isEmpty())
        return abandon(error);
    m_sinceCheckpoint.start();
    // A negative interval counts as 0, which means a checkpoint after each commit.
    m_checkpointMs = std::max(0, options.checkpointMs);
    // Preparing looks up each table, column and index by name, so it has to wait until the schema
    // is made or migrated.
    if (const QString error = m_sql->prepareWrites(); !error.isEmpty())
        return abandon(QStringLiteral("%1 cannot be used: %2").arg(path, error));
    // Set last, so the path is known once the opening has succeeded.
    m_path = path;
    return true;
}

// An account without a file: nothing to inspect, lock or recover, and no journal. m_journal stays
// null, which write(), committed() and checkpoint() test for, and its contents go with the
// connection at close.
bool Account::openInMemory() {
    close();
    m_refusal = account_file::Refusal::None;
    m_recovery.reset();
    m_error.clear();
    m_connection = QStringLiteral("paper-account-memory-") + QUuid::createUuid().toString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        db.setDatabaseName(QStringLiteral(":memory:"));
        if (!db.open()) {
            const QString error = db.lastError().text();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_connection);
            return fail(QStringLiteral("an account in memory cannot be made"), error);
        }
        m_sql = std::make_unique<Statements>(db);
    }
    // The first failure stays in error and the later steps are skipped. The rollback belongs to
    // the branch where BEGIN succeeded, since otherwise there is no transaction to end.
    QString error = m_sql->prepareTransactions();
    if (error.isEmpty() && !m_sql->begin.exec())
        error = m_sql->begin.lastError().text();
    if (error.isEmpty()) {
        error = account_schema::create(m_sql->db);
        if (error.isEmpty() && !m_sql->commit.exec())
            error = m_sql->commit.lastError().text();
        if (!error.isEmpty())
            m_sql->rollback.exec();
    }
    if (error.isEmpty())
        error = m_sql->prepareWrites();
    if (!error.isEmpty()) {
        close();
        return fail(QStringLiteral("an account in memory cannot be made"), error);
    }
    return true;
}

// Needs the journal, so it returns false for an account in memory as well as for one that is
// closed.
bool Account::checkpoint() {
    if (!m_journal)
        return fail(QStringLiteral("no checkpoint"), QStringLiteral("the account is not open"));
    // Restarted before the attempt, so after a failure the next automatic try waits for the full
    // interval instead of coming with each commit.
    m_sinceCheckpoint.start();
    if (const QString error = m_journal->checkpoint(QDateTime::currentMSecsSinceEpoch());
        !error.isEmpty())
        return fail(error, QString());
    return true;
}

void Account::committed() {
    if (!m_journal)
        return; // in memory: nothing to vouch for
    m_journal->committed();
    // hasExpired() asks for more than the interval, so with 0 it would say no within the same
    // millisecond; the second test makes 0 mean after each commit.
    if (m_sinceCheckpoint.hasExpired(m_checkpointMs) || m_checkpointMs == 0)
        checkpoint(); // the commit stands; a checkpoint that failed is tried again later
}

// May be called twice, or before any opening: without statements there is nothing to do. The
// journal goes first, while the connection it writes through is still open. Then the database is
// closed and the statements are destroyed, and after that the connection can be removed.
void Account::close() {
    if (!m_sql)
        return;
    if (m_closeCleanly)
        m_journal->closeCleanly(QDateTime::currentMSecsSinceEpoch());
    m_closeCleanly = false;
    m_journal.reset();
    m_sql->db.close();
    m_sql.reset();
    QSqlDatabase::removeDatabase(m_connection);
    m_connection.clear();
    m_path.clear();
}

// The frame of each record call. The body returns an empty text for success or the reason it
// failed, and the transaction commits or rolls back on that. A body must not begin or commit by
// itself, and has to return the first failure, because a step after it would run on half-done
// work.
template <typename Body> bool Account::write(const QString& what, Body&& body) {
    if (!m_sql)
        return fail(what, QStringLiteral("the account is not open"));
    if (m_inAll) {
        // Part of recordAll's write: it commits, or takes all of it back.
        const QString error = body();
        return error.isEmpty() ? true : fail(what, error);
    }
    if (!m_sql->begin.exec())
        return fail(what, m_sql->begin.lastError().text());
    QString error = body();
    // Counted inside the transaction, so the journal's count and the records it covers are
    // committed together or not at all.
    if (error.isEmpty() && m_journal)
        error = m_journal->count();
    if (error.isEmpty() && m_sql->commit.exec()) {
        // After the commit, not before: the journal may be told of a write only once it stands.
        committed();
        return true;
    }
    // With no error from the body, it was the commit that failed, and the reason is in its
    // statement. Either way the rollback takes back the steps already done.
    const QString why = error.isEmpty() ? m_sql->commit.lastError().text() : error;
    m_sql->rollback.exec();
    return fail(what, why);
}

namespace {

// Runs a prepared statement with these values; empty on success.
QString run(QSqlQuery& query, std::initializer_list<QVariant> values) {
    // Positions count from 0 in the order of the ? marks. A prepared query keeps its earlier
    // bindings, so a caller has to pass a value for each mark.
    int index = 0;
    for (const QVariant& value : values)
        query.bindValue(index++, value);
    return query.exec() ? QString() : query.lastError().text();
}

// Binds an order's columns for insertOrder / insertReject.
QString insert(QSqlQuery& query, const OrderRecord& order, const QString& status) {
    // Takes a member of the exit plan by its pointer and gives NULL when the order has no plan, so
    // the exit columns are filled or empty as one.
    const auto exit = [&](auto member) {
        return order.exits ? QVariant::fromValue((*order.exits).*member) : QVariant();
    };
    // In the order of orderInsert's columns. submittedMs is bound twice, because a new order was
    // last updated when it was submitted.
    return run(query, {text(order.session),
                       order.orderId,
                       text(order.action),
                       order.quantity,
                       text(order.symbol),
                       text(order.secType),
                       text(order.expiry),
                       text(order.exchange),
                       text(order.orderType),
                       order.ticksPerPoint,
                       maybe(order.limitTicks),
                       maybe(order.triggerTicks),
                       maybe(order.group),
                       status,
                       order.submittedMs,
                       order.submittedMs,
                       text(order.run),
                       order.closing ? 1 : 0,
                       text(order.reason),
                       order.changed,
                       exit(&ExitPlan::group),
                       exit(&ExitPlan::targetId),
                       exit(&ExitPlan::targetOffsetTicks),
                       exit(&ExitPlan::stopId),
                       exit(&ExitPlan::stopOffsetTicks)});
}

// The highest id an order takes up: its own, or one of its exits'.
qint32 highestIdOf(const OrderRecord& order) {
    // Order 7 with a target 8 and a stop 9 takes up ids through 9, although the exits have no rows
    // of their own yet.
    qint32 highest = order.orderId;
    if (order.exits)
        highest = std::max({highest, order.exits->targetId, order.exits->stopId});
    return highest;
}

} // namespace

// Runs several record calls as one transaction. The flag is set once write() has begun it, so each
// inner write() runs its body without a BEGIN or COMMIT of its own. If records returns false, the
// whole is rolled back, the inner calls that succeeded included.
bool Account::recordAll(const QString& what, const std::function<bool()>& records) {
    // A nested call joins the transaction already open and leaves the outcome to the outermost
    // one.
    if (m_inAll)
        return records();
    QString inner;
    const bool ok = write(what, [&] {
        m_inAll = true;
        const bool recorded = records();
        m_inAll = false;
        // The failing record has left its reason in m_error; it is passed on because write() puts
        // its own sentence in front. Records that fail without a reason still need a text here,
        // since an empty one would commit.
        if (!recorded)
            inner = m_error.isEmpty() ? QStringLiteral("a record failed") : m_error;
        return inner;
    });
    return ok;
}

// A change of 0 or less carries no stamp and leaves the counter alone. Otherwise the counter moves
// up to it: 40 then 38 leaves 40.
QString Account::raiseChanges(qint64 change) {
    return change > 0 ? run(m_sql->raiseChanges, {change}) : QString();
}

// Makes the session, or renews its name and time and clears its forgotten mark; the highest order
// id and the group of a known session stay. With afreshMark the session starts over: group and run
// are cleared, and orders stamped below the mark no longer count in its catch-up.
bool Account::recordSession(const QString& session, const QString& client, qint64 atMs,
                            std::optional<qint64> afreshMark) {
    return write(QStringLiteral("session %1 not recorded").arg(fingerprint(session)), [&] {
        // Leaves here both on a failure and when no fresh start is asked for; in the second case
        // error is empty, which means success.
        if (QString error = run(m_sql->upsertSession, {text(session), text(client), atMs});
            !error.isEmpty() || !afreshMark)
            return error;
        return run(m_sql->startAfresh, {*afreshMark, text(session)});
    });
}

bool Account::recordGroup(const QString& session, std::optional<qint32> group,
                          const QString& programRun) {
    return write(
        QStringLiteral("the group of session %1 not recorded").arg(fingerprint(session)), [&] {
            if (QString error =
                    run(m_sql->setGroup, {maybe(group), text(programRun), text(session)});
                !error.isEmpty())
                return error;
            // An UPDATE for an unknown session succeeds and changes nothing, so the row count is
            // what tells.
            return m_sql->setGroup.numRowsAffected() == 1 ? QString()
                                                          : QStringLiteral("no such session");
        });
}

bool Account::recordOrder(const OrderRecord& order) {
    return write(orderName(order.session, order.orderId) + QStringLiteral(" not recorded"), [&] {
        // The prices of an order are whole ticks and are divided by this to show them, so an order
        // without it is not stored.
        if (order.ticksPerPoint <= 0)
            return QStringLiteral("no ticks per point");
        if (order.quantity < 1)
            return QStringLiteral("a quantity below 1");
        // Does two jobs: the ids the order and its exits take up are marked as used, and a count
        // other than one row shows that the session was not recorded first.
        if (QString error = run(m_sql->raiseHighest, {highestIdOf(order), text(order.session)});
            !error.isEmpty())
            return error;
        if (m_sql->raiseHighest.numRowsAffected() != 1)
            return QStringLiteral("no such session");
        if (QString error = raiseChanges(order.changed); !error.isEmpty())
            return error;
        return insert(m_sql->insertOrder, order, terms::statusName(terms::OrderStatus::Submitted));
    });
}

// Stores an order that was turned down, so its id counts as used. If the session already has an
// order under that id, insertReject leaves that order as it is and the write still succeeds.
// Quantity and ticks are not checked as in recordOrder.
bool Account::recordReject(const OrderRecord& order) {
    return write(QStringLiteral("the rejection of ") + orderName(order.session, order.orderId) +
                     QStringLiteral(" not recorded"),
                 [&] {
                     if (QString error =
                             run(m_sql->raiseHighest, {highestIdOf(order), text(order.session)});
                         !error.isEmpty())
                         return error;
                     if (m_sql->raiseHighest.numRowsAffected() != 1)
                         return QStringLiteral("no such session");
                     if (QString error = raiseChanges(order.changed); !error.isEmpty())
                         return error;
                     return insert(m_sql->insertReject, order,
                                   terms::statusName(terms::OrderStatus::Rejected));
                 });
}

bool Account::recordFill(const QString& session, qint32 orderId, qint64 priceTicks, qint64 atMs) {
    FillWrite fill;
    fill.session = session;
    fill.orderId = orderId;
    // The statement takes min(quantity, ?), so for an order of 3 this maximum fills 3, and
    // 2147483647 >= 3 makes the status Filled.
    fill.quantity = std::numeric_limits<qint32>::max(); // whatever it is: the whole order
    fill.priceTicks = priceTicks;
    fill.atMs = atMs;
    return recordFill(fill);
}

// A fill that ends the order: what does not fill is cancelled. The order, the fill's row, the
// position, the change counter and the orders the fill places all go in one transaction, so the
// account cannot show a position without its fill, or a filled entry without its exits.
bool Account::recordFill(const FillWrite& fill) {
    return write(
        QStringLiteral("the fill of ") + orderName(fill.session, fill.orderId) +
            QStringLiteral(" not recorded"),
        [&] {
            if (fill.quantity < 1)
                return QStringLiteral("a quantity below 1");
            // Of an order for 10, a fill of 4 gives status Cancelled, filled 4 and the reason
            // passed in; a fill of 10 or more gives Filled, filled 10 and an empty reason.
            if (QString error =
                    run(m_sql->fillOrder, {fill.quantity, fill.quantity, fill.priceTicks,
                                           fill.quantity, text(fill.reason), fill.change, fill.atMs,
                                           text(fill.session), fill.orderId});
                !error.isEmpty())
                return error;
            // The statement asks for a working order with nothing filled, so a repeated fill ends
            // here, and so does one for an order already filled in part by recordPartFill.
            if (m_sql->fillOrder.numRowsAffected() != 1)
                return QStringLiteral("it is not working, or has filled already");
            // Copies the quantity from the order's filled column, so it has to come after the
            // update above.
            if (QString error = run(m_sql->insertFill, {fill.atMs, fill.priceTicks, fill.feeMicros,
                                                        text(fill.session), fill.orderId});
                !error.isEmpty())
                return error;
            if (QString error =
                    updatePosition(fill.session, fill.orderId, fill.priceTicks, fill.feeMicros);
                !error.isEmpty())
                return error;
            if (QString error = raiseChanges(fill.change); !error.isEmpty())
                return error;
            // Orders that come with the fill are stored as working. A failure in any of them takes
            // back the fill as well.
            for (const OrderRecord& placed : fill.placed) {
                if (placed.ticksPerPoint <= 0 || placed.quantity < 1)
                    return QStringLiteral("order %1 it places has no ticks or quantity")
                        .arg(placed.orderId);
                // Raises the mark to the placed order's own id; no exit ids are looked at here.
                if (QString error =
                        run(m_sql->raiseHighest, {placed.orderId, text(placed.session)});
                    !error.isEmpty())
                    return error;
                if (QString error = insert(m_sql->insertOrder, placed,
                                           terms::statusName(terms::OrderStatus::Submitted));
                    !error.isEmpty())
                    return error;
                if (QString error = raiseChanges(placed.changed); !error.isEmpty())
                    return error;
            }
            return QString();
        });
}

// Records one of several fills of an order that keeps working. averageTicks is the caller's
// average over all that has filled so far and goes to the order, while the part's own price goes
// to its fill row and the position. Of an order for 10, a part of 4 leaves it Submitted with 4
// filled, and a part of 6 then makes it Filled.
bool Account::recordPartFill(const FillWrite& part, qint64 averageTicks) {
    return write(
        QStringLiteral("a part fill of ") + orderName(part.session, part.orderId) +
            QStringLiteral(" not recorded"),
        [&] {
            if (part.quantity < 1)
                return QStringLiteral("a quantity below 1");
            if (QString error = run(m_sql->fillPart,
                                    {part.quantity, part.quantity, averageTicks, part.change,
                                     part.atMs, text(part.session), part.orderId, part.quantity});
                !error.isEmpty())
                return error;
            // No row matches when the part would pass the order's quantity: with 8 of 10 filled, a
            // part of 3 is refused whole and not cut to 2.
            if (m_sql->fillPart.numRowsAffected() != 1)
                return QStringLiteral("it is not working, or has filled that much already");
            // The part's quantity is passed in, because the order's filled column now holds the
            // sum of the parts.
            if (QString error =
                    run(m_sql->insertPartFill, {part.atMs, part.priceTicks, part.quantity,
                                                part.feeMicros, text(part.session), part.orderId});
                !error.isEmpty())
                return error;
            // Given the part's quantity for the same reason: without it, the position would move
            // by all that has filled so far.
            if (QString error = updatePosition(part.session, part.orderId, part.priceTicks,
                                               part.feeMicros, part.quantity);
                !error.isEmpty())
                return error;
            return raiseChanges(part.change);
        });
}

// The position the order's fill just recorded moves, in the same write.
QString Account::updatePosition(const QString& session, qint32 orderId, qint64 priceTicks,
                                qint64 feeMicros, std::optional<qint32> quantity) {
    // The fill's contract is read back from the order's row, which the same transaction has just
    // updated.
    QSqlQuery& facts = m_sql->fillFacts;
    if (QString error = run(facts, {text(session), orderId}); !error.isEmpty())
        return error;
    if (!facts.next())
        return QStringLiteral("the order filled is gone");
    FillRecord fill;
    fill.action = facts.value(0).toString();
    fill.symbol = facts.value(1).toString();
    fill.secType = facts.value(2).toString();
    fill.month = positionMonth(fill.secType, facts.value(3).toString());
    fill.ticksPerPoint = facts.value(4).toLongLong();
    // Without a quantity the order's whole filled amount is the fill, as when recordFill calls.
    fill.quantity = quantity.value_or(facts.value(5).toInt());
    fill.priceTicks = priceTicks;
    fill.feeMicros = feeMicros;
    const QString exchange = facts.value(6).toString();
    // Ends the read, so the statement holds no open cursor when the transaction commits or it is
    // run again.
    facts.finish();

    // The arithmetic is left to Positions: the stored row is put into an empty book, the fill is
    // applied, and the result is written back. With no row yet the book stays empty and the fill
    // opens the position.
    Positions scratch;
    QSqlQuery& row = m_sql->positionRow;
    if (QString error = run(row, {text(fill.symbol), text(fill.secType), text(fill.month)});
        !error.isEmpty())
        return error;
    if (row.next()) {
        Position kept;
        kept.symbol = fill.symbol;
        kept.secType = fill.secType;
        kept.month = fill.month;
        kept.ticksPerPoint = row.value(0).toLongLong();
        kept.net = row.value(1).toLongLong();
        kept.averageTicks = row.value(2).toDouble();
        kept.realisedTicks = row.value(3).toDouble();
        kept.feesMicros = row.value(4).toLongLong();
        scratch.restore(kept);
    }
    row.finish();
    if (!scratch.apply(fill))
        return QString(); // not a fill a position takes (as the market's book skips it too)
    // Points into scratch, so it has to be used before the function returns.
    const Position* now = scratch.find(fill.symbol, fill.secType, fill.month);
    // On a position already stored, an empty exchange keeps the one it has, and the ticks per
    // point stay as first written.
    return run(m_sql->upsertPosition,
               {text(now->symbol), text(now->secType), text(now->month), now->ticksPerPoint,
                now->net, now->averageTicks, now->realisedTicks, text(exchange), now->feesMicros});
}

// Cancels what is left of a working order. The filled amount and its average are not touched, so a
// part fill stays on record under the cancelled status.
bool Account::recordCancel(const QString& session, qint32 orderId, qint64 atMs,
                           const QString& reason, qint64 change) {
    return write(QStringLiteral("the cancel of ") + orderName(session, orderId) +
                     QStringLiteral(" not recorded"),
                 [&] {
                     if (QString error = run(m_sql->cancelOrder,
                                             {text(reason), change, atMs, text(session), orderId});
                         !error.isEmpty())
                         return error;
                     // An order that is unknown, filled, rejected or cancelled before matches no
                     // row; the write fails and the change counter is not raised.
                     if (m_sql->cancelOrder.numRowsAffected() != 1)
                         return QStringLiteral("it is not working");
                     return raiseChanges(change);
                 });
}

// For an order already stored as working that is turned down afterwards: its row changes to
// Rejected. recordReject is for an order that was refused before it worked and has no row yet.
bool Account::recordVenueRejection(const QString& session, qint32 orderId, qint64 atMs,
                                   const QString& reason, qint64 change) {
    return write(QStringLiteral("the rejection of ") + orderName(session, orderId) +
                     QStringLiteral(" not recorded"),
                 [&] {
                     if (QString error = run(m_sql->rejectWorking,
                                             {text(reason), change, atMs, text(session), orderId});
                         !error.isEmpty())
                         return error;
                     if (m_sql->rejectWorking.numRowsAffected() != 1)
                         return QStringLiteral("it is not working");
                     return raiseChanges(change);
                 });
}

// One row for each symbol and security type, written over by the newer price. Contracts missing
// from the list keep the row they have, and one failure keeps the whole list from being saved.
bool Account::saveLastPrices(const std::vector<LastPrice>& prices) {
    return write(QStringLiteral("last prices not saved"), [&] {
        for (const LastPrice& price : prices) {
            if (QString error = run(m_sql->upsertPrice,
                                    {text(price.symbol), text(price.secType), price.ticksPerPoint,
                                     price.bidTicks, price.askTicks, price.lastTicks, price.bidSize,
                                     price.askSize, price.lastSize});
                !error.isEmpty())
                return error;
        }
        return QString();
    });
}

// Marks sessions last connected before the cutoff as forgotten, unless an order of theirs still
// works. Nothing is deleted. The records returned were read before the update, so they still show
// the old group, run and mark. An empty list means no session was due, and nullopt that the write
// failed.
std::optional<std::vector<SessionRecord>> Account::forgetSessions(qint64 cutoffMs) {
    std::vector<SessionRecord> forgotten;
    const bool ok = write(QStringLiteral("old sessions not forgotten"), [&] {
        forgotten.clear();
        QSqlQuery query(m_sql->db);
        query.setForwardOnly(true);
        query.prepare(QStringLiteral("SELECT %1 FROM sessions s WHERE forgotten = 0 AND "
                                     "last_connected_ms < ? AND NOT EXISTS (SELECT 1 FROM orders "
                                     "o INDEXED BY orders_working WHERE o.session = s.session "
                                     "AND o.status = 'Submitted') ORDER BY session")
                          .arg(QString::fromLatin1(kSessionColumns)));
        query.addBindValue(cutoffMs);
        if (!query.exec())
            return query.lastError().text();
        while (query.next())
            forgotten.push_back(sessionFrom(query));
        // The same query object is prepared again for the update, so the read is closed first.
        query.finish();
        // Stamps from now on are past the mark: what it covers is history.
        if (!query.prepare(QStringLiteral(
                "UPDATE sessions SET forgotten = 1, current_group = NULL, current_run = '', "
                "history_mark = 1 + coalesce((SELECT value FROM counters WHERE name = "
                "'changes'), 0) WHERE session = ?")))
            return query.lastError().text();
        // With the counter at 41 each mark becomes 42: a catch-up asks for changed >= 42, which
        // leaves out an order stamped 41.
        for (const SessionRecord& session : forgotten) {
            query.bindValue(0, text(session.session));
            if (!query.exec())
                return query.lastError().text();
        }
        return QString();
    });
    if (!ok)
        return std::nullopt;
    return forgotten;
}

// Deletes ended orders by the time of their last update, and fills by their own time. Working
// orders stay however old they are, and the positions table is not touched, so net and profit
// outlive the fills they came from. The counts of both are returned, or nullopt if nothing was
// dropped because the write failed.
std::optional<Account::Dropped> Account::dropHistory(qint64 beforeMs) {
    Dropped dropped;
    const bool ok = write(QStringLiteral("the history was not dropped"), [&] {
        QSqlQuery query(m_sql->db);
        // The ids of the orders about to go stay used.
        query.prepare(QStringLiteral(
            "UPDATE sessions SET used_through = max(used_through, highest_order_id) WHERE "
            "session IN (SELECT session FROM orders WHERE status != 'Submitted' AND updated_ms "
            "< ?)"));
        // This update finds its sessions through the orders, so it must run before they are
        // deleted. With highest_order_id 57, used_through becomes at least 57.
        query.addBindValue(beforeMs);
        if (!query.exec())
            return query.lastError().text();
        query.prepare(
            QStringLiteral("DELETE FROM orders WHERE status != 'Submitted' AND updated_ms < ?"));
        query.addBindValue(beforeMs);
        if (!query.exec())
            return query.lastError().text();
        // The count belongs to the last statement executed, so it is taken before the query is
        // prepared for the fills.
        dropped.orders = query.numRowsAffected();
        query.prepare(QStringLiteral("DELETE FROM fills WHERE at_ms < ?"));
        query.addBindValue(beforeMs);
        if (!query.exec())
            return query.lastError().text();
        dropped.fills = query.numRowsAffected();
        return QString();
    });
    if (!ok)
        return std::nullopt;
    return dropped;
}

std::vector<SessionRecord> Account::sessions() const {
    std::vector<SessionRecord> sessions;
    if (!m_sql)
        return sessions;
    QSqlQuery query(m_sql->db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT %1 FROM sessions ORDER BY session")
                        .arg(QString::fromLatin1(kSessionColumns)))) {
        // An empty result can mean no rows or a failed read; the text in m_error is what tells a
        // failure apart.
        m_error = query.lastError().text();
        return sessions;
    }
    while (query.next())
        sessions.push_back(sessionFrom(query));
    return sessions;
}

// nullopt stands for an unknown session, a closed account and a failed read alike; the last of
// these sets m_error.
std::optional<SessionRecord> Account::session(const QString& session) const {
    if (!m_sql)
        return std::nullopt;
    QSqlQuery& query = m_sql->sessionByName;
    if (const QString error = run(query, {text(session)}); !error.isEmpty()) {
        m_error = error;
        return std::nullopt;
    }
    std::optional<SessionRecord> found;
    if (query.next())
        found = sessionFrom(query);
    query.finish();
    return found;
}

// Sessions with at least one working order. INDEXED BY makes SQLite refuse the statement if it
// cannot use that index, where it would otherwise scan the whole orders table without a word.
std::vector<SessionRecord> Account::workingSessions() const {
    std::vector<SessionRecord> sessions;
    if (!m_sql)
        return sessions;
    QSqlQuery query(m_sql->db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT %1 FROM sessions WHERE session IN (SELECT session "
                                   "FROM orders INDEXED BY orders_working WHERE status = "
                                   "'Submitted') ORDER BY session")
                        .arg(QString::fromLatin1(kSessionColumns)))) {
        m_error = query.lastError().text();
        return sessions;
    }
    while (query.next())
        sessions.push_back(sessionFrom(query));
    return sessions;
}

// An id is used if an order has it, or if an order's exit plan reserves it: with order 7, target 8
// and stop 9, the ids 7, 8 and 9 are all taken. Orders that dropHistory removed are not seen here;
// the session's used_through covers them. nullopt means it could not be found out, which a caller
// must not read as free.
std::optional<bool> Account::isUsedId(const QString& session, qint32 orderId) const {
    if (!m_sql)
        return std::nullopt;
    QSqlQuery& query = m_sql->usedId;
    const QVariant name = text(session);
    // The session and id are bound three times, once for each EXISTS. The SELECT yields one row, 0
    // or 1, so a missing row counts as a failure.
    if (const QString error = run(query, {name, orderId, name, orderId, name, orderId});
        !error.isEmpty() || !query.next()) {
        m_error = error.isEmpty() ? query.lastError().text() : error;
        return std::nullopt;
    }
    const bool used = query.value(0).toInt() != 0;
    query.finish();
    return used;
}

// The one reader behind the order lists. where and orderBy are put into the SQL as they stand, so
// they have to be texts built in this class; the session's name is bound as a value. The LEFT JOIN
// keeps an order whose session has no row, with an empty client.
std::vector<OrderRecord> Account::loadOrders(const QString& where, const QString& orderBy,
                                             const QString& session) const {
    std::vector<OrderRecord> orders;
    if (!m_sql)
        return orders;
    QSqlQuery query(m_sql->db);
    query.setForwardOnly(true);
    // `where` may begin with the index to take: it goes right after the table.
    QString index;
    QString condition = where;
    // "INDEXED BY orders_changed WHERE o.session = ?" splits at " WHERE": the first part must
    // follow the table's name, ahead of the join, and the rest comes after it.
    if (where.startsWith(QLatin1String("INDEXED BY"))) {
        const qsizetype split = where.indexOf(QLatin1String(" WHERE"));
        index = where.left(split);
        condition = where.mid(split);
    }
    query.prepare(QStringLiteral("SELECT %1 FROM orders o %2 LEFT JOIN sessions s ON s.session = "
                                 "o.session %3 ORDER BY %4")
                      .arg(QString::fromLatin1(kOrderColumns), index, condition, orderBy));
    // A null session means the condition has no ? to bind. Callers that do have one pass their
    // name through text(), so a null name arrives as an empty one and is still bound.
    if (!session.isNull())
        query.addBindValue(session);
    if (!query.exec()) {
        m_error = query.lastError().text();
        return orders;
    }
    while (query.next())
        orders.push_back(orderFrom(query));
    return orders;
}

std::vector<OrderRecord> Account::orders() const {
    return loadOrders(QString(), QStringLiteral("o.session, o.order_id"), QString());
}

std::vector<OrderRecord> Account::orders(const QString& session) const {
    return loadOrders(QStringLiteral("WHERE o.session = ?"), QStringLiteral("o.order_id"),
                      text(session).toString());
}

// The number is written into the condition because loadOrders binds the session alone. The bound
// is exclusive: since 41 gives stamps from 42 on.
std::vector<OrderRecord> Account::ordersChangedSince(const QString& session, qint64 since) const {
    return loadOrders(
        QStringLiteral("INDEXED BY orders_changed WHERE o.session = ? AND o.changed > %1")
            .arg(since),
        QStringLiteral("o.order_id"), text(session).toString());
}

std::vector<OrderRecord> Account::workingOrders() const {
    // Rows go in as orders are submitted: their rowid is the submission order.
    return loadOrders(QStringLiteral("INDEXED BY orders_working WHERE o.status = 'Submitted'"),
                      QStringLiteral("o.rowid"), QString());
}

// In the order of their sequence; the columns are read by position and have to match the list in
// the SELECT.
std::vector<FillRecord> Account::fills() const {
    std::vector<FillRecord> fills;
    if (!m_sql)
        return fills;
    QSqlQuery query(m_sql->db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT sequence, at_ms, session, client, order_id, action, "
                                   "symbol, sec_type, month, ticks_per_point, price_ticks, "
                                   "quantity, fee_micros FROM fills ORDER BY sequence"))) {
        m_error = query.lastError().text();
        return fills;
    }
    while (query.next()) {
        FillRecord fill;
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
        fill.feeMicros = query.value(12).toLongLong();
        fills.push_back(fill);
    }
    return fills;
}

std::vector<LastPrice> Account::lastPrices() const {
    std::vector<LastPrice> prices;
    if (!m_sql)
        return prices;
    QSqlQuery query(m_sql->db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT symbol, sec_type, ticks_per_point, bid_ticks, "
                                   "ask_ticks, last_ticks, bid_size, ask_size, last_size FROM "
                                   "last_prices ORDER BY symbol, sec_type"))) {
        m_error = query.lastError().text();
        return prices;
    }
    // Filled by position, so the SELECT's columns follow the order of LastPrice's members.
    while (query.next())
        prices.push_back({query.value(0).toString(), query.value(1).toString(),
                          query.value(2).toLongLong(), query.value(3).toLongLong(),
                          query.value(4).toLongLong(), query.value(5).toLongLong(),
                          query.value(6).toInt(), query.value(7).toInt(), query.value(8).toInt()});
    return prices;
}

// The highest change stamp recorded so far, 0 when there is none yet. A closed account and a
// failed read also give 0.
qint64 Account::changeMark() const {
    if (!m_sql)
        return 0;
    QSqlQuery query(m_sql->db);
    // Every write that stamps an order raises the counter.
    if (!query.exec(QStringLiteral(
            "SELECT coalesce((SELECT value FROM counters WHERE name = 'changes'), 0)")) ||
        !query.next()) {
        m_error = query.lastError().text();
        return 0;
    }
    return query.value(0).toLongLong();
}

std::vector<PositionRecord> Account::positions() const {
    std::vector<PositionRecord> positions;
    if (!m_sql)
        return positions;
    QSqlQuery query(m_sql->db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT symbol, sec_type, month, ticks_per_point, net, "
                                   "average_ticks, realised_ticks, exchange, fees_micros FROM "
                                   "positions ORDER BY symbol, sec_type, month"))) {
        m_error = query.lastError().text();
        return positions;
    }
    // Filled by position, so the SELECT's columns follow the order of PositionRecord's members;
    // flat positions are listed too.
    while (query.next())
        positions.push_back(
            {query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
             query.value(3).toLongLong(), query.value(4).toLongLong(), query.value(5).toDouble(),
             query.value(6).toDouble(), query.value(7).toString(), query.value(8).toLongLong()});
    return positions;
}

// Counted in one statement, so the figures describe the same moment.
Account::Totals Account::totals() const {
    Totals totals;
    if (!m_sql)
        return totals;
    QSqlQuery query(m_sql->db);
    if (!query.exec(QStringLiteral("SELECT (SELECT count(*) FROM sessions), (SELECT count(*) "
                                   "FROM orders), (SELECT count(*) FROM fills)")) ||
        !query.next()) {
        m_error = query.lastError().text();
        return totals;
    }
    totals.sessions = query.value(0).toLongLong();
    totals.orders = query.value(1).toLongLong();
    totals.fills = query.value(2).toLongLong();
    return totals;
}

// Fixes what a catch-up will send; catchUpPage then reads it piece by piece. For working or
// changed orders the ids are collected now, so orders that start later do not join in. For Every
// just the count is taken and the pages go by order id, which avoids a list as long as the
// session's history. A failure gives a cursor that is already done.
CatchUpCursor Account::startCatchUp(const QString& session, CatchUpCursor::Cover cover,
                                    qint64 since, qint64 historyMark) const {
    CatchUpCursor cursor;
    cursor.session = text(session).toString();
    cursor.cover = cover;
    cursor.since = since;
    cursor.historyMark = historyMark;
    if (!m_sql) {
        cursor.done = true;
        return cursor;
    }
    QSqlQuery query(m_sql->db);
    query.setForwardOnly(true);
    // Clears what was gathered, so that a failed start is not taken for a short but complete one.
    const auto failed = [&] {
        m_error = query.lastError().text();
        cursor.ids.clear();
        cursor.size = 0;
        cursor.done = true;
        return cursor;
    };
    if (cover == CatchUpCursor::Cover::Every) {
        // Counted in the session's own part of the index, never the rest.
        query.prepare(QStringLiteral("SELECT count(*) FROM orders INDEXED BY orders_changed "
                                     "WHERE session = ? AND changed >= ?"));
        query.addBindValue(cursor.session);
        query.addBindValue(historyMark);
        if (!query.exec() || !query.next())
            return failed();
        // done is not set here, even for a count of 0: the first page then comes back short and
        // ends the cursor.
        cursor.size = query.value(0).toLongLong();
        return cursor;
    }
    // Working orders are taken whatever their stamp, so an old order that still works is not lost
    // behind the history mark.
    query.prepare(QStringLiteral("SELECT order_id FROM orders INDEXED BY orders_working WHERE "
                                 "session = ? AND status = 'Submitted' ORDER BY order_id"));
    query.addBindValue(cursor.session);
    if (!query.exec())
        return failed();
    while (query.next())
        cursor.ids.push_back(query.value(0).toInt());
    if (cover == CatchUpCursor::Cover::WorkingOrChanged) {
        const std::size_t working = cursor.ids.size();
        // Both bounds apply: changed after what the program has seen, and not from the history
        // before the mark.
        query.prepare(QStringLiteral("SELECT order_id FROM orders INDEXED BY orders_changed WHERE "
                                     "session = ? AND changed > ? AND changed >= ?"));
        query.addBindValue(cursor.session);
        query.addBindValue(since);
        query.addBindValue(historyMark);
        if (!query.exec())
            return failed();
        while (query.next())
            cursor.ids.push_back(query.value(0).toInt());
        // Working ids 3, 7 and changed ids 7, 2: the second part is sorted to 2, 7, the merge
        // gives 2, 3, 7, 7, and unique leaves 2, 3, 7. The first part is in order already from its
        // query, and the merge needs both to be.
        std::sort(cursor.ids.begin() + static_cast<std::ptrdiff_t>(working), cursor.ids.end());
        std::inplace_merge(cursor.ids.begin(),
                           cursor.ids.begin() + static_cast<std::ptrdiff_t>(working),
                           cursor.ids.end());
        cursor.ids.erase(std::unique(cursor.ids.begin(), cursor.ids.end()), cursor.ids.end());
    }
    cursor.size = static_cast<qint64>(cursor.ids.size());
    cursor.done = cursor.ids.empty();
    return cursor;
}

std::vector<OrderStatusRecord> Account::catchUpPage(CatchUpCursor& cursor, int max) const {
    std::vector<OrderStatusRecord> page;
    if (cursor.done)
        return page;
    if (!m_sql || max < 1) {
        cursor.done = true;
        return page;
    }
    page.reserve(static_cast<std::size_t>(max));
    if (cursor.cover == CatchUpCursor::Cover::Every) {
        QSqlQuery& query = m_sql->everyPage;
        // Goes on after the last id sent instead of by an offset, so orders dropped between pages
        // cannot make it skip others.
        if (const QString error =
                run(query, {cursor.session, cursor.after, cursor.historyMark, max});
            !error.isEmpty()) {
            m_error = error;
            cursor.done = true;
            return page;
        }
        while (query.next())
            page.push_back(statusFrom(query));
        query.finish();
        // A page shorter than asked for is the last. With 200 orders and a max of 100, two full
        // pages are followed by an empty one that ends the cursor.
        if (page.size() < static_cast<std::size_t>(max))
            cursor.done = true;
        if (!page.empty())
            cursor.after = page.back().orderId;
        return page;
    }
    QSqlQuery& query = m_sql->statusById;
    // Counts the statuses found, not the ids tried, so ids that lead to nothing do not shorten a
    // page while others are left.
    while (cursor.next < cursor.ids.size() && page.size() < static_cast<std::size_t>(max)) {
        const qint32 id = cursor.ids[cursor.next++];
        if (const QString error = run(query, {cursor.session, id}); !error.isEmpty()) {
            m_error = error;
            cursor.done = true;
            return page;
        }
        if (query.next()) // an order dropped meanwhile has nothing to say
            page.push_back(statusFrom(query));
        query.finish();
    }
    // Known from the list itself, so a full page that uses up the last id ends the cursor at once.
    cursor.done = cursor.next >= cursor.ids.size();
    return page;
}

} // namespace paper

#include "paper/core/account_schema.h"

#include "paper/core/positions.h"
#include "paper/core/session_key.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>
#include <optional>
#include <vector>

namespace paper::account_schema {

namespace {

// Up to this size an account is checked whole when it is opened.
constexpr qint64 kWholeCheckBytes = 4LL * 1024 * 1024;

struct Table {
    const char* name;
    const char* definition; // the CREATE TABLE body, as the table was first made
    std::vector<const char*> columnNames;
    int since = 1; // the schema that added it
};

// A column a later schema added to a table; ALTER TABLE appends it, so a
// migrated table and a new one have their columns in the same order.
struct AddedColumn {
    const char* table;
    const char* name;
    const char* definition;
    int since;
};

const Table kTables[] = {
    {"sessions",
     "session TEXT PRIMARY KEY, client TEXT NOT NULL, last_connected_ms INTEGER NOT NULL, "
     "highest_order_id INTEGER NOT NULL, current_group INTEGER",
     {"session", "client", "last_connected_ms", "highest_order_id", "current_group"}},
    {"orders",
     "session TEXT NOT NULL, order_id INTEGER NOT NULL, action TEXT NOT NULL, "
     "quantity INTEGER NOT NULL, symbol TEXT NOT NULL, sec_type TEXT NOT NULL, "
     "expiry TEXT NOT NULL, exchange TEXT NOT NULL, order_type TEXT NOT NULL, "
     "ticks_per_point INTEGER NOT NULL, limit_ticks INTEGER, trigger_ticks INTEGER, "
     "order_group INTEGER, status TEXT NOT NULL, filled INTEGER NOT NULL, "
     "avg_fill_ticks INTEGER, submitted_ms INTEGER NOT NULL, updated_ms INTEGER NOT NULL, "
     "PRIMARY KEY (session, order_id)",
     {"session", "order_id", "action", "quantity", "symbol", "sec_type", "expiry", "exchange",
      "order_type", "ticks_per_point", "limit_ticks", "trigger_ticks", "order_group", "status",
      "filled", "avg_fill_ticks", "submitted_ms", "updated_ms"}},
    {"fills",
     "sequence INTEGER PRIMARY KEY, at_ms INTEGER NOT NULL, session TEXT NOT NULL, "
     "client TEXT NOT NULL, order_id INTEGER NOT NULL, action TEXT NOT NULL, "
     "symbol TEXT NOT NULL, sec_type TEXT NOT NULL, month TEXT NOT NULL, "
     "ticks_per_point INTEGER NOT NULL, price_ticks INTEGER NOT NULL, quantity INTEGER NOT NULL",
     {"sequence", "at_ms", "session", "client", "order_id", "action", "symbol", "sec_type", "month",
      "ticks_per_point", "price_ticks", "quantity"}},
    {"last_prices",
     "symbol TEXT NOT NULL, sec_type TEXT NOT NULL, ticks_per_point INTEGER NOT NULL, "
     "bid_ticks INTEGER NOT NULL, ask_ticks INTEGER NOT NULL, last_ticks INTEGER NOT NULL, "
     "bid_size INTEGER NOT NULL, ask_size INTEGER NOT NULL, last_size INTEGER NOT NULL, "
     "PRIMARY KEY (symbol, sec_type)",
     {"symbol", "sec_type", "ticks_per_point", "bid_ticks", "ask_ticks", "last_ticks", "bid_size",
      "ask_size", "last_size"}},
    // Schema 2: the account's change counter, as it stood when orders were
    // last forgotten (the orders' own stamps say the rest).
    {"counters", "name TEXT PRIMARY KEY, value INTEGER NOT NULL", {"name", "value"}, 2},
    // Schema 3: the positions as every fill left them, so that a start
    // reads them instead of every fill.
    {"positions",
     "symbol TEXT NOT NULL, sec_type TEXT NOT NULL, month TEXT NOT NULL, "
     "ticks_per_point INTEGER NOT NULL, net INTEGER NOT NULL, average_ticks REAL NOT NULL, "
     "realised_ticks REAL NOT NULL, exchange TEXT NOT NULL, PRIMARY KEY (symbol, sec_type, month)",
     {"symbol", "sec_type", "month", "ticks_per_point", "net", "average_ticks", "realised_ticks",
      "exchange"},
     3},
};

// Schema 2: runs, closing orders, reasons, change stamps and attached exits.
const AddedColumn kAddedColumns[] = {
    {"sessions", "current_run", "TEXT NOT NULL DEFAULT ''", 2},
    {"orders", "order_run", "TEXT NOT NULL DEFAULT ''", 2},
    {"orders", "closing", "INTEGER NOT NULL DEFAULT 0", 2},
    {"orders", "reason", "TEXT NOT NULL DEFAULT ''", 2},
    {"orders", "changed", "INTEGER NOT NULL DEFAULT 0", 2},
    {"orders", "exit_group", "INTEGER", 2},
    {"orders", "target_id", "INTEGER", 2},
    {"orders", "target_offset_ticks", "INTEGER", 2},
    {"orders", "stop_id", "INTEGER", 2},
    {"orders", "stop_offset_ticks", "INTEGER", 2},
    // Schema 3: a session forgotten keeps its row (its ids stay used); its
    // catch-up leaves out the orders stamped before history_mark, and ids up
    // to used_through stay used after their orders were dropped.
    {"sessions", "forgotten", "INTEGER NOT NULL DEFAULT 0", 3},
    {"sessions", "history_mark", "INTEGER NOT NULL DEFAULT 0", 3},
    {"sessions", "used_through", "INTEGER NOT NULL DEFAULT 0", 3},
    // Schema 4: what each fill cost, in millionths of the account's
    // currency; the fills from before fees cost nothing.
    {"fills", "fee_micros", "INTEGER NOT NULL DEFAULT 0", 4},
    {"positions", "fees_micros", "INTEGER NOT NULL DEFAULT 0", 4},
};

// Schema 3: what a start and a catch-up read, found without reading the
// history: the working orders, the orders of a session by change, the ids
// exits took, and the sessions by when they were last connected.
const char* const kSchema3Indexes[] = {
    "CREATE INDEX orders_working ON orders (session, order_id) WHERE status = 'Submitted'",
    "CREATE INDEX orders_changed ON orders (session, changed)",
    "CREATE INDEX orders_targets ON orders (session, target_id) WHERE target_id IS NOT NULL",
    "CREATE INDEX orders_stops ON orders (session, stop_id) WHERE stop_id IS NOT NULL",
    "CREATE INDEX sessions_connected ON sessions (last_connected_ms)",
};

// Schema 5: a session is kept by its key. Protocol 1 sessions ("p1:...")
// name no secret and stay as they are; a name that is a key already (an
// interrupted copy cannot make one, but a program may have drawn one) is
// hashed like any other, so that every session is found by the key of the
// name it gives. Forgotten sessions keep their rows, and are keyed too.
QString keySessions(QSqlDatabase& db) {
    QSqlQuery names(db);
    if (!names.exec(QStringLiteral("SELECT session FROM sessions UNION SELECT session FROM "
                                   "orders UNION SELECT session FROM fills")))
        return names.lastError().text();
    QStringList found;
    while (names.next())
        found << names.value(0).toString();
    names.finish();
    QSqlQuery update(db);
    for (const QString& table :
         {QStringLiteral("sessions"), QStringLiteral("orders"), QStringLiteral("fills")}) {
        if (!update.prepare(
                QStringLiteral("UPDATE %1 SET session = ? WHERE session = ?").arg(table)))
            return update.lastError().text();
        for (const QString& name : std::as_const(found)) {
            if (name.startsWith(QLatin1String("p1:")))
                continue;
            update.bindValue(0, sessionKey(name));
            update.bindValue(1, name);
            if (!update.exec())
                return update.lastError().text();
        }
    }
    return {};
}

// Work on what an account holds that a schema's tables and columns alone do not do.
struct DataStep {
    int since;
    QString (*run)(QSqlDatabase&);
};
const DataStep kDataSteps[] = {
    {5, &keySessions},
};

// The columns a table has in a schema; empty when the schema has no such table.
QStringList columnsOf(const Table& table, int version) {
    if (table.since > version)
        return {};
    QStringList list;
    for (const char* column : table.columnNames)
        list << QString::fromLatin1(column);
    for (const AddedColumn& added : kAddedColumns)
        if (added.since <= version && qstrcmp(added.table, table.name) == 0)
            list << QString::fromLatin1(added.name);
    return list;
}

// The one value of a query that returns one row, or nothing.
std::optional<QVariant> scalar(QSqlDatabase& db, const QString& sql, QString* error) {
    QSqlQuery query(db);
    if (!query.exec(sql) || !query.next()) {
        *error = query.lastError().text();
        return std::nullopt;
    }
    return query.value(0);
}

} // namespace

QString create(QSqlDatabase& db) {
    QSqlQuery query(db);
    for (const Table& table : kTables) {
        if (table.since != 1)
            continue;
        const QString sql =
            QStringLiteral("CREATE TABLE %1 (%2)")
                .arg(QString::fromLatin1(table.name), QString::fromLatin1(table.definition));
        if (!query.exec(sql))
            return query.lastError().text();
    }
    // A new account is made as the first schema and migrated, so that every
    // account, new or migrated, is the same.
    if (QString error = migrate(db, 1); !error.isEmpty())
        return error;
    if (!query.exec(QStringLiteral("PRAGMA application_id = %1").arg(kApplicationId)))
        return query.lastError().text();
    return {};
}

int version(QSqlDatabase& db) {
    QString error;
    const auto value = scalar(db, QStringLiteral("PRAGMA user_version"), &error);
    return value ? value->toInt() : 0;
}

namespace {

// The positions every fill so far made, replayed in the order they were
// recorded, each with the exchange of its last fill's order.
QString fillPositions(QSqlDatabase& db) {
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral(
            "SELECT f.action, f.symbol, f.sec_type, f.month, f.ticks_per_point, f.price_ticks, "
            "f.quantity, coalesce(o.exchange, '') FROM fills f LEFT JOIN orders o ON o.session = "
            "f.session AND o.order_id = f.order_id ORDER BY f.sequence")))
        return query.lastError().text();
    Positions positions;
    QHash<QString, QString> exchanges;
    const auto keyText = [](const QString& symbol, const QString& secType, const QString& month) {
        return symbol + QChar(0) + secType + QChar(0) + month;
    };
    while (query.next()) {
        FillRecord fill;
        fill.action = query.value(0).toString();
        fill.symbol = query.value(1).toString();
        fill.secType = query.value(2).toString();
        fill.month = positionMonth(fill.secType, query.value(3).toString());
        fill.ticksPerPoint = query.value(4).toLongLong();
        fill.priceTicks = query.value(5).toLongLong();
        fill.quantity = query.value(6).toInt();
        if (positions.apply(fill) && !query.value(7).toString().isEmpty())
            exchanges.insert(keyText(fill.symbol, fill.secType, fill.month),
                             query.value(7).toString());
    }
    query.finish();
    QSqlQuery insert(db);
    if (!insert.prepare(QStringLiteral(
            "INSERT INTO positions (symbol, sec_type, month, ticks_per_point, net, "
            "average_ticks, realised_ticks, exchange) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")))
        return insert.lastError().text();
    // Qt SQL binds a null QString as NULL; these texts are never NULL.
    const auto text = [](const QString& value) {
        return value.isNull() ? QStringLiteral("") : value;
    };
    for (const Position& p : positions.all()) {
        insert.bindValue(0, text(p.symbol));
        insert.bindValue(1, text(p.secType));
        insert.bindValue(2, text(p.month));
        insert.bindValue(3, p.ticksPerPoint);
        insert.bindValue(4, p.net);
        insert.bindValue(5, p.averageTicks);
        insert.bindValue(6, p.realisedTicks);
        insert.bindValue(7, text(exchanges.value(keyText(p.symbol, p.secType, p.month))));
        if (!insert.exec())
            return insert.lastError().text();
    }
    return {};
}

// Schema 3 after its tables and columns: the indexes, the positions, and the
// change counter kept as it goes rather than found from every order.
QString finishSchema3(QSqlDatabase& db) {
    QSqlQuery query(db);
    for (const char* sql : kSchema3Indexes)
        if (!query.exec(QString::fromLatin1(sql)))
            return query.lastError().text();
    if (!query.exec(QStringLiteral(
            "INSERT INTO counters (name, value) SELECT 'changes', coalesce(max(changed), 0) FROM "
            "orders WHERE true ON CONFLICT (name) DO UPDATE SET value = max(value, "
            "excluded.value)")))
        return query.lastError().text();
    return fillPositions(db);
}

} // namespace

QString migrate(QSqlDatabase& db, int from) {
    QSqlQuery query(db);
    // What a step rewrites (a session's name) must not stay readable in the
    // space it leaves.
    if (!query.exec(QStringLiteral("PRAGMA secure_delete = ON")))
        return query.lastError().text();
    for (int to = from + 1; to <= kVersion; ++to) {
        for (const Table& table : kTables) {
            if (table.since != to)
                continue;
            if (!query.exec(QStringLiteral("CREATE TABLE %1 (%2)")
                                .arg(QString::fromLatin1(table.name),
                                     QString::fromLatin1(table.definition))))
                return query.lastError().text();
        }
        for (const AddedColumn& added : kAddedColumns) {
            if (added.since != to)
                continue;
            if (!query.exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                                .arg(QString::fromLatin1(added.table),
                                     QString::fromLatin1(added.name),
                                     QString::fromLatin1(added.definition))))
                return query.lastError().text();
        }
        if (to == 3)
            if (QString error = finishSchema3(db); !error.isEmpty())
                return error;
        for (const DataStep& step : kDataSteps) {
            if (step.since != to)
                continue;
            if (QString error = step.run(db); !error.isEmpty())
                return error;
        }
    }
    if (!query.exec(QStringLiteral("PRAGMA secure_delete = OFF")) ||
        !query.exec(QStringLiteral("PRAGMA user_version = %1").arg(kVersion)))
        return query.lastError().text();
    return {};
}

bool isBlank(QSqlDatabase& db) {
    QString error;
    const auto tables = scalar(db, QStringLiteral("SELECT count(*) FROM sqlite_master"), &error);
    const auto id = scalar(db, QStringLiteral("PRAGMA application_id"), &error);
    return tables && id && tables->toLongLong() == 0 && id->toLongLong() == 0;
}

Problem problem(QSqlDatabase& db) {
    const auto damaged = [](const QString& text) { return Problem{Fault::Damaged, text}; };
    QString error;
    const auto id = scalar(db, QStringLiteral("PRAGMA application_id"), &error);
    if (!id)
        return damaged(error);
    if (id->toLongLong() != kApplicationId)
        return {Fault::Foreign, QStringLiteral("it is an SQLite database of another application")};
    const auto version = scalar(db, QStringLiteral("PRAGMA user_version"), &error);
    if (!version)
        return damaged(error);
    if (version->toInt() > kVersion)
        return {Fault::Newer, QStringLiteral("schema %1; this one reads schema %2")
                                  .arg(version->toInt())
                                  .arg(kVersion)};
    const int schema = version->toInt();
    if (schema < 1)
        return damaged(QStringLiteral("its schema version %1 is unknown").arg(schema));

    // An older schema is read as it was made; opening it migrates it.
    QSqlQuery columns(db);
    for (const Table& table : kTables) {
        const QStringList expected = columnsOf(table, schema);
        if (expected.isEmpty())
            continue;
        const QString name = QString::fromLatin1(table.name);
        if (!columns.exec(QStringLiteral("PRAGMA table_info(%1)").arg(name)))
            return damaged(columns.lastError().text());
        QStringList found;
        while (columns.next())
            found << columns.value(1).toString();
        if (found.isEmpty())
            return damaged(QStringLiteral("its table %1 is missing").arg(name));
        if (found != expected)
            return damaged(QStringLiteral("its table %1 has the columns %2, not %3")
                               .arg(name, found.join(QStringLiteral(", ")),
                                    expected.join(QStringLiteral(", "))));
    }

    // A small account is checked whole. A large one has its history left
    // out: reading every page of it would make a start cost what the
    // history holds. A damaged page there is met, and told, when it is read.
    const auto pages = scalar(db, QStringLiteral("PRAGMA page_count"), &error);
    const auto pageSize = scalar(db, QStringLiteral("PRAGMA page_size"), &error);
    if (!pages || !pageSize)
        return damaged(error);
    QStringList checks;
    if (pages->toLongLong() * pageSize->toLongLong() <= kWholeCheckBytes) {
        checks << QStringLiteral("PRAGMA quick_check(1)");
    } else {
        for (const Table& table : kTables)
            if (table.since <= schema && qstrcmp(table.name, "orders") != 0 &&
                qstrcmp(table.name, "fills") != 0)
                checks << QStringLiteral("PRAGMA quick_check(%1)")
                              .arg(QString::fromLatin1(table.name));
    }
    for (const QString& sql : checks) {
        const auto check = scalar(db, sql, &error);
        if (!check)
            return damaged(error);
        if (check->toString() != QLatin1String("ok"))
            return damaged(check->toString().simplified());
    }
    return {};
}

} // namespace paper::account_schema

#pragma once

// The paper account's tables, and how a file is recognised as an account:
// SQLite's application_id says "paper account", user_version says which
// schema, and every table must be there with its columns.

#include <QString>

class QSqlDatabase;

namespace paper::account_schema {

// "PAPR": what SQLite's header holds for a paper account.
constexpr qint32 kApplicationId = 0x50415052;
// 1: sessions, orders, fills, last prices. 2: program runs (the group a
// session writes to belongs to its run), closing orders, the reasons of
// rejections and cancels, the change counter, attached exits. 3: indexes for
// what is live, positions kept as they go, forgotten sessions kept with
// their ids (see account_schema.cpp). 4: the fee of each fill. 5: sessions
// kept by their key (paper/core/session_key.h), never by their name.
constexpr int kVersion = 5;

// Creates the tables and marks the database as an account of this schema.
// Run inside a transaction, so a crash leaves either all of it or nothing.
// Empty on success, else what failed.
QString create(QSqlDatabase& db);

// The schema an account is of (SQLite's user_version).
int version(QSqlDatabase& db);
// Brings an account of schema `from` to this one: the tables and columns
// added since, with their defaults for what it holds, and (from schema 2 or
// before) its session names replaced by their keys everywhere, the space
// they held overwritten. Run inside a transaction, like create. Empty on
// success, else what failed.
QString migrate(QSqlDatabase& db, int from);

enum class Fault {
    None,
    Foreign, // not an account at all: another application's database
    Newer,   // an account of a later schema than this build reads
    Damaged, // an account that cannot be read whole
};
struct Problem {
    Fault fault = Fault::None;
    QString text; // "its table fills is missing"
};

// What keeps an open database from being read as an account of this schema
// (an account of an older one can be: it is migrated when opened).
Problem problem(QSqlDatabase& db);

// Whether the database holds nothing at all: no table, no application_id.
// Such a file was made and never written (a crash before the first commit).
bool isBlank(QSqlDatabase& db);

} // namespace paper::account_schema

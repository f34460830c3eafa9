#pragma once

// The paper account's file: where it lives by default, whether a file can be
// opened as an account (looked at read-only, never written), moving an old
// account aside to start a new one, and keeping a copy of one before it is
// recovered.
//
// Beside the file live its write-ahead log ("-wal"), while the account is
// open or after a crash, and its last-write record ("-lastwrite", see
// account_journal.h); they go wherever the file goes.

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace paper::account_file {

// <the user's data location>/paper-account.sqlite
QString defaultPath();

enum class State {
    Missing, // no such file: a new account is made there
    Blank,   // an empty file, or an SQLite file never written: made into one
    Account, // an account of this schema
    Refused, // anything else; the file is left exactly as it is
};

enum class Refusal {
    None,
    NotAnAccount, // not SQLite, or another application's database
    Newer,        // an account a later paper workstation made
    Damaged,      // an account that cannot be read whole
    InUse,        // another paper workstation holds it
    Unreadable,   // a folder, a read-only file or disk, ...
    NotYours,     // another user's file
    Exposed,      // other users may read or write it
    Incomplete,   // writes it recorded are missing: its log is missing, cut or damaged
};

struct Inspection {
    State state = State::Missing;
    Refusal refusal = Refusal::None;
    QString message; // for a refusal: the whole sentence to show
    // For an Incomplete refusal: what the file is without the writes missing
    // (Account, or Blank when it holds none), and how many are, when known.
    State found = State::Missing;
    qint64 missingWrites = -1;
};

// The files that live beside an account: path + each.
QStringList sideSuffixes();

// Looks at the file without writing to it. An SQLite file in WAL mode is
// opened read-only, which needs its shared-memory file; one this makes is
// removed again. The file and its side files must be this user's alone, in
// a folder this user can write.
Inspection inspect(const QString& path);

struct MovedAside {
    QString path;  // where the old file went; empty when there was none
    QString error; // why it was not moved; the file is then where it was
    bool ok() const { return error.isEmpty(); }
};

// Renames the file, with its write-ahead log, to "<path>.<yyyy-MM-ddTHHmmss>"
// (a number added when that name is taken). A file another paper workstation
// holds is not moved.
MovedAside moveAside(const QString& path, const QDateTime& now);

// Copies the file, with its side files, to "<path>.<yyyy-MM-ddTHHmmss>" (a
// number added when that name is taken), each copy 0600 and synced to the
// disk, and leaves the file as it is. `path` of the result: the copy.
MovedAside keepCopy(const QString& path, const QDateTime& now);

} // namespace paper::account_file

#pragma once

// The paper account's file: where it lives by default, whether a file can be
// opened as an account (looked at read-only, never written), and moving an
// old account aside to start a new one.

#include <QDateTime>
#include <QString>

namespace workstation::paper::account_file {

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
    Unreadable,   // a directory, no permission, ...
};

struct Inspection {
    State state = State::Missing;
    Refusal refusal = Refusal::None;
    QString message; // for a refusal: the whole sentence to show
};

// Looks at the file without writing to it. An SQLite file in WAL mode is
// opened read-only, which needs its shared-memory file; one this makes is
// removed again.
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

} // namespace workstation::paper::account_file

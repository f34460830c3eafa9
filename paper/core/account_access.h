#pragma once

// Whether this user may keep a paper account at a path, and how its files and
// folders are made: the account holds a trader's orders and fills, so its
// file, the files beside it and a folder made for it are the user's alone
// (0600 and 0700, whatever the umask). Every refusal is one sentence that
// names the file and says what to do.

#include <QString>
#include <QStringList>
#include <optional>

class QSqlError;

namespace paper::account_access {

enum class Fault {
    None,
    NotAFile,   // a folder, or something else that is not a plain file
    NotYours,   // another user owns it
    Exposed,    // other users may read or write it
    Unwritable, // it, or its folder, cannot be written (permissions, a read-only disk)
};

struct Finding {
    Fault fault = Fault::None;
    QString message; // the sentence to show; empty for Fault::None
};

// Whether the account file and the side files (path + each suffix) that are
// there can be used by this user: plain files of this user's, that can be
// read and written, in a folder that holds them or would (the folders
// missing made) and can be written. Changes nothing.
Finding check(const QString& path, const QStringList& sideSuffixes);

// Whether those files are this user's alone: Fault::Exposed when another user
// may read or write one of them.
Finding checkPrivate(const QString& path, const QStringList& sideSuffixes);

// Makes the folder and any missing folder above it, each 0700. Empty on
// success, else the sentence to show.
QString makeFolder(const QString& folder);

// Creates an empty file that must not exist yet, 0600. Empty on success, else
// the sentence to show.
QString createPrivateFile(const QString& path);

// The process that holds the account's lock, when another process does.
std::optional<qint64> lockHolder(const QString& path);

// The sentence for an SQLite failure on the account at path, for the causes a
// user can act on (a full disk, a read-only file or disk, a lock); empty for
// any other, which the caller reports with SQLite's own words.
QString sentenceFor(const QString& path, const QSqlError& error);

// "the disk is full" and the like for an errno; empty for one a user cannot act on.
QString sentenceForErrno(const QString& path, int error);

} // namespace paper::account_access

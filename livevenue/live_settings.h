#pragma once

// Where the live workstation keeps what is its own, apart from paper's, and
// what it reads from the FIX settings file before the session starts.

#include <QString>

namespace livevenue {

// <the workstation's data folder>/live-account.sqlite: never paper's account.
QString defaultAccount();

// The folder beside the account that holds the FIX session's store and log
// when the settings name none: "<account file>.fix".
QString sessionFolder(const QString& accountPath);

// Makes the folder (and its parents) and leaves it to its user only (0700).
// Empty when done, else why not.
QString makePrivate(const QString& folder);

// The tag every ClOrdID of the account starts with, kept in `folder`: the
// FIX session's store outlives an account started afresh, and would refuse
// the ids a new account gives again. A new tag is drawn for a new account
// (or when none is kept). Empty on failure, with why in *error.
QString accountTag(const QString& folder, bool newAccount, QString* error);

struct Settings {
    QString path;         // the file, absolute
    QString counterparty; // TargetCompID
    QString storePath;    // FileStorePath as the file names it; empty: none
    QString logPath;      // FileLogPath as the file names it; empty: none
    QString error;        // empty: read
};

// What the workstation needs of the settings file before the FIX session
// reads it whole (and refuses it with its own reasons).
Settings readSettings(const QString& path);

} // namespace livevenue

#pragma once

// How an account knows that nothing it recorded is missing. Every write is
// counted: the account keeps the count of its commits (its sequence) in a
// table of its own, file_state, and a small file beside it,
// "<account>-lastwrite", says the same after each commit. The table also says
// whether the account is open (from opening until a clean close) and when the
// main file last took in the write-ahead log.
//
// SQLite reads a write-ahead log up to its first bad frame and says nothing
// of the rest, and without its log a file reads as it stood at the last
// checkpoint. So an account that reads back fewer writes than its last-write
// file names has lost some: its log is missing, cut short or damaged, or an
// older copy was put in its place. And an account that was not closed cleanly
// cannot be vouched for without that file.

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <optional>

namespace paper::account_journal {

inline const QString kLastWriteSuffix = QStringLiteral("-lastwrite");

struct State {
    QString accountId;         // names the account in its last-write file
    bool open = false;         // not closed cleanly since it was last opened
    qint64 sequence = 0;       // the writes committed
    qint64 checkpointedMs = 0; // when the main file last took in the log
};

// The account's state as this connection reads it; nullopt with *error
// empty for an account made before the state was kept.
std::optional<State> read(QSqlDatabase& db, QString* error);

struct LastWrite {
    QString accountId;
    qint64 sequence = 0;
};

// What "<accountPath>-lastwrite" says; nullopt when it is missing or unreadable.
std::optional<LastWrite> readLastWrite(const QString& accountPath);

struct Verdict {
    bool whole = true;
    qint64 missing = -1; // the writes missing, when known
    QString message;     // why the account is not whole: the sentence to show
};

// Whether the account at path, as read (through its log when there is one),
// holds every write its last-write file names.
Verdict judge(const QString& path, const std::optional<State>& state,
              const std::optional<LastWrite>& lastWrite, bool logPresent);

// An account that holds no account at all (an empty file, or one never
// written), against a last-write file that says writes were made to it.
Verdict judgeBlank(const QString& path, const std::optional<LastWrite>& lastWrite);

// Keeps the count of an open account, on its one connection.
class Keeper {
public:
    Keeper(QSqlDatabase db, QString accountPath, bool syncEachCommit);
    ~Keeper();
    Keeper(const Keeper&) = delete;
    Keeper& operator=(const Keeper&) = delete;

    // In the first transaction of a run, before its commit: makes the table
    // when there is none (the account gets its id), marks the account open
    // and brings the last-write file in step, so that a kill right after the
    // commit leaves a file that vouches for it. Empty on success, else the
    // sentence to show.
    QString open(qint64 nowMs);
    // In a write's transaction, before its commit: counts it.
    QString count();
    // After that commit: the last-write file says it.
    void committed();
    // Outside any transaction: notes the time in the account and has SQLite
    // copy the log into the main file. Empty on success, else the sentence.
    QString checkpoint(qint64 nowMs);
    // The last thing before the connection closes: marks the account closed
    // cleanly and checkpoints. Empty on success, else the sentence.
    QString closeCleanly(qint64 nowMs);

    qint64 sequence() const { return m_sequence; }

private:
    QString exec(const QString& sql, std::initializer_list<QVariant> values);
    bool writeLastWrite(bool sync);

    QSqlDatabase m_db;
    QString m_path;
    bool m_syncEachCommit = false;
    QSqlQuery m_count;
    QString m_accountId;
    qint64 m_sequence = 0;
    int m_lastWriteFd = -1;
};

} // namespace paper::account_journal

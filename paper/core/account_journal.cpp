/*
 * Counts an account's commits in two places and, at a start, compares them to tell whether writes
 * were lost. The free functions only look: read() and readLastWrite() fetch the two counts, and
 * judge() or judgeBlank() turns them into a verdict with a sentence to show. Keeper does the
 * writing: open() once, then count() and committed() around each write's commit, checkpoint()
 * between writes and closeCleanly() at the end. Since open() overwrites the last-write file with
 * the account's own count, the judging has to come before it.
 */
#include "paper/core/account_journal.h"

#include "paper/core/account_access.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlError>
#include <QUuid>
#include <QVariant>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace paper::account_journal {

namespace {

// The CHECK on id holds the table to one row, which the statements here address as id = 1.
// closed_ms is NULL until the first clean close, and reopening leaves it as it was.
const char* const kTable =
    "CREATE TABLE file_state (id INTEGER PRIMARY KEY CHECK (id = 1), "
    "account_id TEXT NOT NULL, open INTEGER NOT NULL, sequence INTEGER NOT NULL, "
    "opened_ms INTEGER NOT NULL, closed_ms INTEGER, checkpointed_ms INTEGER NOT NULL)";

// One line of fixed length, rewritten in place: "PAPR lastwrite 1 <id> <sequence>".
constexpr int kSequenceDigits = 20;
// Anchored at both ends, so a torn or half-written line does not match and counts as no file at
// all. Twenty digits hold any count, as the largest qint64 has nineteen.
const QRegularExpression kLastWriteLine(
    QStringLiteral("^PAPR lastwrite 1 "
                   "([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}) (\\d{20})\n$"));

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

QString writes(qint64 count) {
    return count == 1 ? QStringLiteral("1 write") : QStringLiteral("%1 writes").arg(count);
}

// `fix` is a clause without its full stop, since the sentence goes on after it. Callers append the
// result after filling their own placeholders, so paths in it are not scanned for more.
QString recoverHint(const QString& fix) {
    return QStringLiteral(" Nothing was changed. %1, or start with --recover to go on from what "
                          "the files hold (a copy of them is kept beside them under a dated "
                          "name).")
        .arg(fix);
}

QString timeOf(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

// Has three outcomes: a state, nullopt with *error empty when there is no table, and nullopt with
// *error set when the reading failed. Callers must look at *error before they take nullopt for an
// older account.
std::optional<State> read(QSqlDatabase& db, QString* error) {
    error->clear();
    QSqlQuery query(db);
    // Asks for the table by name first, because selecting from a missing table would fail just as
    // a damaged file does, and the two must be told apart.
    if (!query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                                   "name = 'file_state'")) ||
        !query.next()) {
        *error = query.lastError().text();
        return std::nullopt;
    }
    if (query.value(0).toInt() == 0)
        return std::nullopt;
    if (!query.exec(QStringLiteral(
            "SELECT account_id, open, sequence, checkpointed_ms FROM file_state WHERE id = 1"))) {
        *error = query.lastError().text();
        return std::nullopt;
    }
    // A table without its row is an error, not an older account: the row is inserted right after
    // the table is made.
    if (!query.next()) {
        *error = QStringLiteral("its table file_state is empty");
        return std::nullopt;
    }
    return State{query.value(0).toString(), query.value(1).toInt() != 0,
                 query.value(2).toLongLong(), query.value(3).toLongLong()};
}

std::optional<LastWrite> readLastWrite(const QString& accountPath) {
    QFile file(accountPath + kLastWriteSuffix);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A good line is 75 characters long, so 200 bytes take it in with enough beyond it for
    // trailing text to spoil the match.
    const auto match = kLastWriteLine.match(QString::fromLatin1(file.read(200)));
    if (!match.hasMatch())
        return std::nullopt;
    return LastWrite{match.captured(1), match.captured(2).toLongLong()};
}

// Works from the strongest evidence down: first the two counts when the ids agree, then the open
// mark, then whether there is a log. It touches no file, so the caller must have read the state
// through the log it reports as present.
Verdict judge(const QString& path, const std::optional<State>& state,
              const std::optional<LastWrite>& lastWrite, bool logPresent) {
    if (!state)
        return {}; // made before the state was kept: nothing to hold it against
    const QString file = native(path);
    const QString log = native(path + QStringLiteral("-wal"));
    const QString record = native(path + kLastWriteSuffix);
    if (lastWrite && lastWrite->accountId == state->accountId) {
        // The account may rightly be ahead: a kill between a commit and committed() leaves, say,
        // 10 in the account and 9 in the file. Only an account that is behind has lost something.
        if (state->sequence >= lastWrite->sequence)
            return {};
        // With 7 in the account and 10 in the file, 3 writes are missing. The cases below differ
        // only in the likely cause and so in what the user is told to put back.
        const qint64 missing = lastWrite->sequence - state->sequence;
        if (!logPresent && state->open)
            return {false, missing,
                    QStringLiteral("%1 was not closed cleanly and its write-ahead log %2 is "
                                   "missing: without it the file holds the account as it was at "
                                   "%3, %4 short of the last one.")
                            .arg(file, log, timeOf(state->checkpointedMs), writes(missing)) +
                        recoverHint(QStringLiteral("Put the log back and start again"))};
        if (logPresent)
            return {false, missing,
                    (state->open ? QStringLiteral("%1 was not closed cleanly and its write-ahead "
                                                  "log %2 is cut short or damaged")
                                 : QStringLiteral("the write-ahead log %2 of %1 is cut short or "
                                                  "damaged"))
                            .arg(file, log) +
                        QStringLiteral(": the account reads %1 short of the last one recorded.")
                            .arg(writes(missing)) +
                        recoverHint(QStringLiteral("Put the whole log back and start again"))};
        // Reached when the account was closed cleanly and has no log, so the main file itself must
        // be out of date.
        return {false, missing,
                QStringLiteral("%1 holds %2 fewer than %3 says were made: it is an older copy of "
                               "the account, or its write-ahead log %4 was lost.")
                        .arg(file, writes(missing), record, log) +
                    recoverHint(QStringLiteral("Put the latest file back and start again"))};
    }
    // From here on there is no count to compare with. A clean close ends with a checkpoint, so a
    // closed account is accepted without its last-write file.
    if (!state->open)
        return {};
    // The loss cannot be counted here, so missing is -1 and the message gives the time of the last
    // checkpoint instead.
    if (!logPresent)
        return {false, -1,
                QStringLiteral("%1 was not closed cleanly and its write-ahead log %2 is missing: "
                               "without it the file holds the account as it was at %3, and what "
                               "was written after cannot be known.")
                        .arg(file, log, timeOf(state->checkpointedMs)) +
                    recoverHint(QStringLiteral("Put the log back and start again"))};
    return {false, -1,
            QStringLiteral("%1 was not closed cleanly and %2, which says how much its write-ahead "
                           "log %3 must hold, is missing or belongs to another account, so "
                           "whether the log is whole cannot be told.")
                    .arg(file, record, log) +
                recoverHint(QStringLiteral("Put %1 back and start again").arg(record))};
}

Verdict judgeBlank(const QString& path, const std::optional<LastWrite>& lastWrite) {
    // A count of 0 is no loss: open() writes the file before the first transaction commits, so a
    // kill in between leaves a blank account beside a file that says 0.
    if (!lastWrite || lastWrite->sequence == 0)
        return {};
    const QString record = native(path + kLastWriteSuffix);
    return {false, lastWrite->sequence,
            QStringLiteral("%1 holds no account, but %2 says %3 made to one there: the account's "
                           "files were lost or emptied. Nothing was changed. Put them back and "
                           "start again, start with --fresh to begin a new account (these files "
                           "are kept beside it under a dated name), or with --recover to go on "
                           "from nothing (a copy of them is kept beside them under a dated name).")
                .arg(native(path), record,
                     lastWrite->sequence == 1
                         ? QStringLiteral("1 write was")
                         : QStringLiteral("%1 writes were").arg(lastWrite->sequence))};
}

// m_count is built from the member m_db, as the parameter has been moved from by then. That relies
// on m_db being declared before m_count in the class.
Keeper::Keeper(QSqlDatabase db, QString accountPath, bool syncEachCommit)
    : m_db(std::move(db))
    , m_path(std::move(accountPath))
    , m_syncEachCommit(syncEachCommit)
    , m_count(m_db) {}

// Only releases the descriptor. Without closeCleanly() the account stays marked open, and the next
// start judges it as not closed cleanly.
Keeper::~Keeper() {
    if (m_lastWriteFd >= 0)
        ::close(m_lastWriteFd);
}

// Binds the values to the question marks in order and returns an empty string on success. On
// failure the sentence from account_access is preferred, and SQLite's own text is used when that
// is empty.
QString Keeper::exec(const QString& sql, std::initializer_list<QVariant> values) {
    QSqlQuery query(m_db);
    if (!query.prepare(sql)) {
        const QString sentence = account_access::sentenceFor(m_path, query.lastError());
        return sentence.isEmpty() ? QStringLiteral("%1 cannot be used: %2")
                                        .arg(native(m_path), query.lastError().text())
                                  : sentence;
    }
    int index = 0;
    for (const QVariant& value : values)
        query.bindValue(index++, value);
    if (query.exec())
        return {};
    const QString sentence = account_access::sentenceFor(m_path, query.lastError());
    return sentence.isEmpty() ? QStringLiteral("%1 cannot be written: %2")
                                    .arg(native(m_path), query.lastError().text())
                              : sentence;
}

// Overwrites from offset 0 without truncating, which works because the line's length never
// changes: 42 is written as 18 zeros and then 42. Without `sync` the line outlives a kill of the
// process but perhaps not a power cut.
bool Keeper::writeLastWrite(bool sync) {
    if (m_lastWriteFd < 0)
        return false;
    const QByteArray line = QStringLiteral("PAPR lastwrite 1 %1 %2\n")
                                .arg(m_accountId)
                                .arg(m_sequence, kSequenceDigits, 10, QLatin1Char('0'))
                                .toLatin1();
    if (::pwrite(m_lastWriteFd, line.constData(), static_cast<size_t>(line.size()), 0) !=
        line.size())
        return false;
    return !sync || ::fdatasync(m_lastWriteFd) == 0;
}

QString Keeper::open(qint64 nowMs) {
    QString error;
    const std::optional<State> state = read(m_db, &error);
    if (!error.isEmpty())
        return QStringLiteral("%1 cannot be read: %2").arg(native(m_path), error);
    if (!state) {
        if (error = exec(QString::fromLatin1(kTable), {}); !error.isEmpty())
            return error;
    }
    // Opening is not itself counted: a known account goes on from its stored sequence, and a new
    // one starts at 0 with a fresh id.
    if (state) {
        m_accountId = state->accountId;
        m_sequence = state->sequence;
        error = exec(QStringLiteral("UPDATE file_state SET open = 1, opened_ms = ? WHERE id = 1"),
                     {nowMs});
    } else {
        m_accountId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        m_sequence = 0;
        error = exec(QStringLiteral("INSERT INTO file_state (id, account_id, open, sequence, "
                                    "opened_ms, closed_ms, checkpointed_ms) VALUES (1, ?, 1, 0, "
                                    "?, NULL, ?)"),
                     {m_accountId, nowMs, nowMs});
    }
    if (!error.isEmpty())
        return error;

    const QString lastWrite = m_path + kLastWriteSuffix;
    // There is no O_TRUNC, so the old line stays until the new one replaces it. O_NOFOLLOW refuses
    // a symbolic link in the file's place. The mode given here applies only to a file being
    // created, hence the fchmod below for one that was there already.
    m_lastWriteFd = ::open(QFile::encodeName(lastWrite).constData(),
                           O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_lastWriteFd < 0) {
        // Kept at once, since the calls that build the message may change errno.
        const int why = errno;
        const QString sentence = account_access::sentenceForErrno(lastWrite, why);
        return sentence.isEmpty()
                   ? QStringLiteral("%1 cannot be made (%2)")
                         .arg(native(lastWrite), QString::fromLocal8Bit(std::strerror(why)))
                   : sentence;
    }
    ::fchmod(m_lastWriteFd, 0600);
    if (!writeLastWrite(true)) {
        const int why = errno;
        const QString sentence = account_access::sentenceForErrno(lastWrite, why);
        return sentence.isEmpty()
                   ? QStringLiteral("%1 cannot be written (%2)")
                         .arg(native(lastWrite), QString::fromLocal8Bit(std::strerror(why)))
                   : sentence;
    }
    // Prepared only now because the table must exist first; count() then reuses the statement for
    // each write.
    if (!m_count.prepare(QStringLiteral("UPDATE file_state SET sequence = ? WHERE id = 1")))
        return QStringLiteral("%1 cannot be used: %2")
            .arg(native(m_path), m_count.lastError().text());
    return {};
}

QString Keeper::count() {
    // Stores the next number but leaves m_sequence alone until committed(). If the write at 42 is
    // rolled back, the next one is 42 again, and memory, table and file still agree.
    m_count.bindValue(0, m_sequence + 1);
    if (m_count.exec())
        return {};
    return m_count.lastError().text();
}

void Keeper::committed() {
    ++m_sequence;
    // A file that could not be written is found behind the account at the
    // next start, which is taken as whole: never a false alarm.
    writeLastWrite(m_syncEachCommit);
}

QString Keeper::checkpoint(qint64 nowMs) {
    // The time is written before the copy so that it reaches the main file with it. Written
    // afterwards, it would sit in the new log, and a main file left without that log would show
    // the previous checkpoint's time.
    if (QString error = exec(QStringLiteral("UPDATE file_state SET checkpointed_ms = ? WHERE id "
                                            "= 1"),
                             {nowMs});
        !error.isEmpty())
        return error;
    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")) || !query.next()) {
        const QString sentence = account_access::sentenceFor(m_path, query.lastError());
        return sentence.isEmpty() ? QStringLiteral("%1 cannot be checkpointed: %2")
                                        .arg(native(m_path), query.lastError().text())
                                  : sentence;
    }
    if (query.value(0).toInt() != 0)
        return QStringLiteral("%1 cannot be checkpointed: it is busy").arg(native(m_path));
    query.finish();
    // Synced whatever m_syncEachCommit says, so the lines that committed() left unsynced are on
    // disk from here on.
    writeLastWrite(true);
    return {};
}

QString Keeper::closeCleanly(qint64 nowMs) {
    // The mark goes in before the checkpoint so that the copy carries it into the main file, which
    // then reads as closed even without a log.
    if (QString error = exec(QStringLiteral("UPDATE file_state SET open = 0, closed_ms = ? WHERE "
                                            "id = 1"),
                             {nowMs});
        !error.isEmpty())
        return error;
    return checkpoint(nowMs);
}

} // namespace paper::account_journal

/*
 * Judges whether a path holds a usable account, and moves or copies an account together with its
 * side files. Inspection stops at the first refusal on its way from access rights to existence,
 * size and raw header, then to a read-only SQLite connection for schema and journal, and last to
 * privacy. moveAside inspects first and renames back on failure; keepCopy fills new private files
 * and removes them on failure. Both use a target name that is free for the file and its side files
 * alike, so the set stays together.
 */
#include "paper/core/account_file.h"

#include "paper/core/account_access.h"
#include "paper/core/account_journal.h"
#include "paper/core/account_schema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUrl>
#include <QUuid>
#include <cerrno>
#include <unistd.h>

namespace paper::account_file {

namespace {

constexpr qsizetype kHeaderBytes = 100;
// The length is given because the 16th byte, the NUL after the 3, belongs to the signature;
// without it the array would end before that byte.
const QByteArray kSqliteMagic("SQLite format 3\0", 16);
// The side files SQLite keeps next to a database in WAL mode.
const char* const kSqliteSideFiles[] = {"-wal", "-shm"};

constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteNotADatabase = 26;

int primaryCode(const QSqlError& error) {
    // The mask drops the extended part: 261 is 5 + 256 and comes out as 5, so isBusy and isDamage
    // catch extended codes too.
    return error.nativeErrorCode().toInt() & 0xff;
}

bool isBusy(const QSqlError& error) {
    return primaryCode(error) == kSqliteBusy || primaryCode(error) == kSqliteLocked;
}

bool isDamage(const QSqlError& error) {
    return primaryCode(error) == kSqliteCorrupt || primaryCode(error) == kSqliteNotADatabase;
}

Inspection refuse(const QString& path, Refusal refusal, const QString& why) {
    QString sentence;
    switch (refusal) {
    case Refusal::NotAnAccount:
        sentence = QStringLiteral("%1 is not a paper account (%2); it was left as it is: give "
                                  "--account the account's file, or a new name for a new one");
        break;
    case Refusal::Damaged:
        sentence = QStringLiteral("%1 is a damaged paper account (%2); it was left as it is: "
                                  "start with --fresh to begin a new account (this one is kept "
                                  "beside it under a dated name)");
        break;
    case Refusal::Newer:
        sentence = QStringLiteral("%1 was made by a newer paper workstation (%2); it was left as "
                                  "it is: run that one, or start with --fresh to begin a new "
                                  "account (this one is kept beside it under a dated name)");
        break;
    case Refusal::InUse:
        sentence = QStringLiteral("%1 is in use by another paper workstation (%2)");
        break;
    case Refusal::None:
    case Refusal::Unreadable:
    case Refusal::NotYours:
    case Refusal::Exposed:
    case Refusal::Incomplete:
        sentence = QStringLiteral("%1 cannot be read as a paper account (%2); it was left as it "
                                  "is: give --account another file");
        break;
    }
    // Both values go in with one arg call, so a "%2" inside the path is not taken for the second
    // placeholder.
    return {State::Refused, refusal, sentence.arg(QDir::toNativeSeparators(path), why)};
}

// SQLite's page size from its header: a power of two, 1 standing for 65536.
qint64 pageSizeOf(const QByteArray& header) {
    // The two bytes are big-endian: 0x10 0x00 gives 4096. The unsigned casts keep 0x80 0x00 at
    // 32768 instead of a negative number. The header must reach past byte 17, which inspectFile
    // has checked.
    const int raw = (static_cast<unsigned char>(header.at(16)) << 8) |
                    static_cast<unsigned char>(header.at(17));
    return raw == 1 ? 65536 : raw;
}

Inspection incomplete(const account_journal::Verdict& verdict, State found) {
    Inspection inspection{State::Refused, Refusal::Incomplete, verdict.message};
    // Keeps what the file counts as without the missing writes, since the state itself says no
    // more than Refused.
    inspection.found = found;
    inspection.missingWrites = verdict.missing;
    return inspection;
}

Inspection inspectOpen(const QString& path, QSqlDatabase& db, bool hasLog) {
    QSqlQuery probe(db);
    // Opening a database does not yet read its content; this first query does. A lock or a damaged
    // file therefore shows up here, and the error code decides between InUse, Damaged and
    // Unreadable.
    if (!probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) || !probe.next()) {
        const QSqlError error = probe.lastError();
        if (isBusy(error))
            return {State::Refused, Refusal::InUse, account_access::sentenceFor(path, error)};
        return refuse(path, isDamage(error) ? Refusal::Damaged : Refusal::Unreadable,
                      error.databaseText());
    }
    probe.finish();
    // A blank database is not taken at its word: it is held against the last-write record beside
    // it, and refused as Incomplete when that verdict is not whole.
    if (account_schema::isBlank(db)) {
        if (const auto verdict =
                account_journal::judgeBlank(path, account_journal::readLastWrite(path));
            !verdict.whole)
            return incomplete(verdict, State::Blank);
        return {State::Blank, Refusal::None, QString()};
    }
    switch (const account_schema::Problem problem = account_schema::problem(db); problem.fault) {
    case account_schema::Fault::None:
        break;
    case account_schema::Fault::Foreign:
        return refuse(path, Refusal::NotAnAccount, problem.text);
    case account_schema::Fault::Newer:
        return refuse(path, Refusal::Newer, problem.text);
    case account_schema::Fault::Damaged:
        return refuse(path, Refusal::Damaged, problem.text);
    }
    QString error;
    // Runs only after the schema has passed. A journal that cannot be read counts as Damaged; one
    // that can is still held against the last-write record, with hasLog telling whether a log was
    // there.
    const auto state = account_journal::read(db, &error);
    if (!error.isEmpty())
        return refuse(path, Refusal::Damaged, error);
    if (const auto verdict =
            account_journal::judge(path, state, account_journal::readLastWrite(path), hasLog);
        !verdict.whole)
        return incomplete(verdict, State::Account);
    return {State::Account, Refusal::None, QString()};
}

// Read-only look inside an SQLite file: the application id, the schema and a
// quick integrity check. Without a write-ahead log beside it the file is all
// there is, and it is read as immutable: SQLite then makes no side files. With
// one, the log holds committed writes (a crash left it, or another process is
// writing): it is read too, which needs a shared-memory file; side files
// this makes are removed again.
Inspection inspectDatabase(const QString& path) {
    // Listed before the connection opens, since opening may create these files. A side file that
    // was there already is not listed, so the clean-up at the end leaves it alone.
    QStringList made;
    for (const char* side : kSqliteSideFiles)
        if (!QFileInfo::exists(path + QLatin1String(side)))
            made << path + QLatin1String(side);
    const bool hasLog = !made.contains(path + QLatin1String("-wal"));
    // The random name keeps this connection apart from others in the process, as addDatabase
    // replaces a connection whose name is taken.
    const QString name = QStringLiteral("paper-account-check-") + QUuid::createUuid().toString();
    Inspection result;
    {
        // The inner block ends the life of db before removeDatabase, which needs that no
        // QSqlDatabase object still uses the connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        QString options = QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=0");
        if (hasLog) {
            db.setDatabaseName(path);
        } else {
            QUrl uri = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
            uri.setQuery(QStringLiteral("immutable=1"));
            // Full encoding keeps a ? or # in a file name from being read as the start of the
            // URI's query or fragment.
            db.setDatabaseName(uri.toString(QUrl::FullyEncoded));
            options += QStringLiteral(";QSQLITE_OPEN_URI");
        }
        db.setConnectOptions(options);
        if (db.open()) {
            result = inspectOpen(path, db, hasLog);
            db.close();
        } else {
            result = refuse(path, Refusal::Unreadable, db.lastError().text());
        }
    }
    QSqlDatabase::removeDatabase(name);
    for (const QString& side : made)
        if (QFileInfo::exists(side))
            QFile::remove(side);
    return result;
}

// "<path>.<yyyy-MM-ddTHHmmss>", with a number when it or a side file of it is taken.
QString datedName(const QString& path, const QDateTime& now) {
    const QString stem =
        path + QLatin1Char('.') + now.toString(QStringLiteral("yyyy-MM-ddTHHmmss"));
    // A name counts as taken when a side file has it too, since the whole set must fit there.
    // Within one second, successive targets are the stem, then the stem with -2, then with -3.
    const auto taken = [](const QString& target) {
        if (QFileInfo::exists(target))
            return true;
        for (const QString& side : sideSuffixes())
            if (QFileInfo::exists(target + side))
                return true;
        return false;
    };
    QString target = stem;
    for (int n = 2; taken(target); ++n)
        target = stem + QLatin1Char('-') + QString::number(n);
    return target;
}

// Every byte of `from` into the empty file `to`, synced to the disk. Empty on
// success, else the sentence to show.
QString copyInto(const QString& from, const QString& to) {
    QFile source(from);
    QFile copy(to);
    const auto failed = [&](const QString& file, const QFile& device) {
        const QString sentence = account_access::sentenceForErrno(file, errno);
        return sentence.isEmpty() ? QStringLiteral("%1 could not be copied to %2 (%3)")
                                        .arg(QDir::toNativeSeparators(from),
                                             QDir::toNativeSeparators(to), device.errorString())
                                  : sentence;
    };
    if (!source.open(QIODevice::ReadOnly))
        return failed(from, source);
    if (!copy.open(QIODevice::WriteOnly | QIODevice::Append))
        return failed(to, copy);
    while (!source.atEnd()) {
        // Reads at most 1 MiB at a time, so memory use does not grow with the file: 2.5 MiB goes
        // over in three chunks. An empty chunk is a failure only when the source reports an error.
        const QByteArray chunk = source.read(1 << 20);
        if (chunk.isEmpty() && source.error() != QFileDevice::NoError)
            return failed(from, source);
        if (copy.write(chunk) != chunk.size())
            return failed(to, copy);
    }
    // flush hands Qt's buffer to the system and fsync sends that on to the disk; the other way
    // round, the sync would miss the buffered bytes.
    if (!copy.flush() || ::fsync(copy.handle()) != 0)
        return failed(to, copy);
    return {};
}

} // namespace

QString defaultPath() {
    // Qt builds this location from the application's names, so they must be set before the call.
    // Nothing is created here.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/paper-account.sqlite");
}

QStringList sideSuffixes() {
    // The access checks, the choice of a dated name, the move and the copy all use this list, so a
    // suffix added here is covered by each of them.
    return {QStringLiteral("-wal"), QStringLiteral("-shm"), account_journal::kLastWriteSuffix};
}

namespace {

Inspection refusalOf(const account_access::Finding& finding) {
    // NotAFile and Unwritable both become Unreadable; the message keeps the difference.
    switch (finding.fault) {
    case account_access::Fault::NotYours:
        return {State::Refused, Refusal::NotYours, finding.message};
    case account_access::Fault::Exposed:
        return {State::Refused, Refusal::Exposed, finding.message};
    case account_access::Fault::None:
    case account_access::Fault::NotAFile:
    case account_access::Fault::Unwritable:
        break;
    }
    return {State::Refused, Refusal::Unreadable, finding.message};
}

Inspection inspectFile(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) {
        // A log without its file would be read into a new account made there.
        const QString log = path + QStringLiteral("-wal");
        if (QFileInfo::exists(log))
            return {State::Refused, Refusal::Unreadable,
                    QStringLiteral("%1 is missing, but its write-ahead log %2 is there: put the "
                                   "account back beside it, or move %2 away, then start again")
                        .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(log))};
        return {State::Missing, Refusal::None, QString()};
    }
    // SQLite takes a file of no bytes as an empty database, so there is no header to judge, only
    // the last-write record.
    if (info.size() == 0) {
        if (const auto verdict =
                account_journal::judgeBlank(path, account_journal::readLastWrite(path));
            !verdict.whole)
            return incomplete(verdict, State::Blank);
        return {State::Blank, Refusal::None, QString()};
    }

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(path, Refusal::Unreadable, file.errorString());
    const QByteArray header = file.read(kHeaderBytes);
    file.close();
    // The raw bytes are judged before SQLite opens the file: a wrong signature means a foreign
    // file, a right one on fewer than 100 bytes a cut one.
    if (!header.startsWith(kSqliteMagic))
        return refuse(path, Refusal::NotAnAccount, QStringLiteral("it is not an SQLite database"));
    if (header.size() < kHeaderBytes)
        return refuse(path, Refusal::Damaged, QStringLiteral("it is cut short"));
    const qint64 pageSize = pageSizeOf(header);
    // The lower bound comes first and so keeps a page size of 0 out of the division. With pages of
    // 4096, 12288 bytes are 3 whole pages, while 10240 leave 2048 over and are refused.
    if (pageSize < 512 || info.size() % pageSize != 0)
        return refuse(path, Refusal::Damaged,
                      QStringLiteral("it is cut short: %1 bytes are not whole pages of %2")
                          .arg(info.size())
                          .arg(pageSize));
    return inspectDatabase(path);
}

} // namespace

// What the file is comes before whether it is private: chmod would not make
// a damaged account whole.
Inspection inspect(const QString& path) {
    if (const auto finding = account_access::check(path, sideSuffixes());
        finding.fault != account_access::Fault::None)
        return refusalOf(finding);
    Inspection inspection = inspectFile(path);
    if (inspection.state == State::Refused)
        return inspection;
    // Runs for a Missing account too, as a side file may be there without it.
    if (const auto finding = account_access::checkPrivate(path, sideSuffixes());
        finding.fault != account_access::Fault::None)
        return refusalOf(finding);
    return inspection;
}

MovedAside moveAside(const QString& path, const QDateTime& now) {
    if (!QFileInfo::exists(path))
        return {};
    const Inspection inspection = inspect(path);
    // Only an InUse refusal stops the move. A damaged, newer or incomplete account is still
    // renamed, which is what starting afresh needs.
    if (inspection.refusal == Refusal::InUse)
        return {QString(), inspection.message};

    const QString target = datedName(path, now);

    if (!QFile::rename(path, target))
        return {QString(),
                QStringLiteral("%1 could not be moved to %2")
                    .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(target))};
    // The log holds committed writes not yet in the file: it goes along, or
    // it would be read back into the new account made under the old name.
    QStringList moved;
    for (const QString& side : sideSuffixes()) {
        const QString from = path + side;
        if (!QFileInfo::exists(from))
            continue;
        // A side file that will not move undoes the whole move: those already moved are renamed
        // back, then the account file, so that the log is not parted from it.
        if (!QFile::rename(from, target + side)) {
            for (const QString& back : moved)
                QFile::rename(target + back, path + back);
            QFile::rename(target, path);
            return {QString(),
                    QStringLiteral("%1 could not be moved beside %2")
                        .arg(QDir::toNativeSeparators(from), QDir::toNativeSeparators(target))};
        }
        moved << side;
    }
    return {target, QString()};
}

MovedAside keepCopy(const QString& path, const QDateTime& now) {
    const QString target = datedName(path, now);
    QStringList made;
    const auto undo = [&made](const QString& error) {
        for (const QString& copy : made)
            QFile::remove(copy);
        return MovedAside{QString(), error};
    };
    // The empty suffix stands for the account file itself, so one loop copies it and then its side
    // files.
    for (const QString& side : QStringList{QString()} + sideSuffixes()) {
        const QString from = path + side;
        if (!QFileInfo::exists(from))
            continue;
        const QString to = target + side;
        // The copy has its private mode before any byte goes in. It joins the list only once it
        // was created here, so undo does not remove a file that was already there.
        if (const QString error = account_access::createPrivateFile(to); !error.isEmpty())
            return undo(error);
        made << to;
        if (const QString error = copyInto(from, to); !error.isEmpty())
            return undo(error);
    }
    return {target, QString()};
}

} // namespace paper::account_file

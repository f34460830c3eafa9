/*
 * Decides whether a path can be opened as a paper account, and moves an old account aside under a
 * name with the time in it. The checks run from cheap to costly: inspect() looks at existence,
 * size and the header, then inspectDatabase() opens a read-only connection, and inspectOpen()
 * turns the answers of SQLite and of the schema check into a state. Refusals get their sentence
 * from refuse(). moveAside() asks inspect() first and stops when the file is in use; otherwise it
 * renames the main file and then its side files, which belong together.
 */
#include "paper/account_file.h"

#include "paper/account_schema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUrl>
#include <QUuid>

namespace workstation::paper::account_file {

namespace {

constexpr qsizetype kHeaderBytes = 100;
// The length is given because the closing zero byte is part of the 16-byte magic; without it
// QByteArray would stop at that byte and compare 15.
const QByteArray kSqliteMagic("SQLite format 3\0", 16);
// The side files SQLite keeps next to a database in WAL mode.
const char* const kSideFiles[] = {"-wal", "-shm"};

constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteNotADatabase = 26;

// SQLite keeps the primary code in the low byte of an extended one: 261 is 5 + 256, so masking
// gives 5, busy. Text that is not a number gives 0, which is neither busy nor damage and ends as
// Unreadable.
int primaryCode(const QSqlError& error) {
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
        sentence = QStringLiteral("%1 is not a paper account (%2); it was left as it is");
        break;
    case Refusal::Damaged:
        sentence = QStringLiteral("%1 is a damaged paper account (%2); it was left as it is");
        break;
    case Refusal::Newer:
        sentence =
            QStringLiteral("%1 was made by a newer paper workstation (%2); it was left as it is");
        break;
    case Refusal::InUse:
        sentence = QStringLiteral("%1 is in use by another paper workstation (%2)");
        break;
    case Refusal::None:
    case Refusal::Unreadable:
        sentence =
            QStringLiteral("%1 cannot be read as a paper account (%2); it was left as it is");
        break;
    }
    // Both values go into one arg() call, so a "%2" inside the path is not taken for a
    // placeholder.
    return {State::Refused, refusal, sentence.arg(QDir::toNativeSeparators(path), why)};
}

// SQLite's page size from its header: a power of two, 1 standing for 65536.
qint64 pageSizeOf(const QByteArray& header) {
    // The two bytes are big-endian: 0x10 0x00 gives 4096. The casts keep a byte of 0x80 or more
    // from turning negative. The header must hold at least 18 bytes, which inspect() has checked
    // by then.
    const int raw = (static_cast<unsigned char>(header.at(16)) << 8) |
                    static_cast<unsigned char>(header.at(17));
    return raw == 1 ? 65536 : raw;
}

Inspection inspectOpen(const QString& path, QSqlDatabase& db) {
    QSqlQuery probe(db);
    // SQLite reads little or nothing of the file on opening, so a lock or a broken page shows up
    // at this first query.
    if (!probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) || !probe.next()) {
        const QSqlError error = probe.lastError();
        return refuse(path,
                      isBusy(error)     ? Refusal::InUse
                      : isDamage(error) ? Refusal::Damaged
                                        : Refusal::Unreadable,
                      error.databaseText());
    }
    // Ends the select, so the schema checks start without a statement still reading.
    probe.finish();
    // Asked before problem(), so a database with nothing in it counts as usable and is not
    // searched for faults.
    if (account_schema::isBlank(db))
        return {State::Blank, Refusal::None, QString()};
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
    return {State::Account, Refusal::None, QString()};
}

// Read-only look inside an SQLite file: the application id, the schema and a
// quick integrity check. Without a write-ahead log beside it the file is all
// there is, and it is read as immutable: SQLite then makes no side files. With
// one, the log holds committed writes (a crash left it, or another process is
// writing): it is read too, which needs a shared-memory file; side files
// this makes are removed again.
Inspection inspectDatabase(const QString& path) {
    // Side files absent before the open; only these are removed at the end. One that was there
    // already may hold another process's data.
    QStringList made;
    for (const char* side : kSideFiles)
        if (!QFileInfo::exists(path + QLatin1String(side)))
            made << path + QLatin1String(side);
    const bool hasLog = !made.contains(path + QLatin1String("-wal"));
    // Qt registers connections by name, and adding a name already in use would replace that
    // connection.
    const QString name = QStringLiteral("paper-account-check-") + QUuid::createUuid().toString();
    Inspection result;
    {
        // The handle lives in this inner block and the queries end inside inspectOpen(), so
        // nothing uses the connection when removeDatabase() runs.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        // With no busy timeout a locked file is reported at once instead of holding up the caller.
        QString options = QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=0");
        if (hasLog) {
            db.setDatabaseName(path);
        } else {
            // Immutable mode can only be asked for through a URI. Full encoding keeps a "?" in the
            // file name, as %3F, from starting the query part.
            QUrl uri = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
            uri.setQuery(QStringLiteral("immutable=1"));
            db.setDatabaseName(uri.toString(QUrl::FullyEncoded));
            options += QStringLiteral(";QSQLITE_OPEN_URI");
        }
        db.setConnectOptions(options);
        if (db.open()) {
            result = inspectOpen(path, db);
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

} // namespace

QString defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/paper-account.sqlite");
}

Inspection inspect(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        return {State::Missing, Refusal::None, QString()};
    if (!info.isFile())
        return refuse(path, Refusal::Unreadable, QStringLiteral("it is not a file"));
    // SQLite treats a zero-length file as a new database, so there is no header to ask for.
    if (info.size() == 0)
        return {State::Blank, Refusal::None, QString()};

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(path, Refusal::Unreadable, file.errorString());
    const QByteArray header = file.read(kHeaderBytes);
    file.close();
    // Tested before the length: a short text file is no account, while one that has the magic but
    // under 100 bytes is a damaged one.
    if (!header.startsWith(kSqliteMagic))
        return refuse(path, Refusal::NotAnAccount, QStringLiteral("it is not an SQLite database"));
    if (header.size() < kHeaderBytes)
        return refuse(path, Refusal::Damaged, QStringLiteral("it is cut short"));
    const qint64 pageSize = pageSizeOf(header);
    // The lower bound also keeps a zero page size out of the division. For example, 10000 bytes
    // with pages of 4096 leave 1808 over, so the file is refused as damaged.
    if (pageSize < 512 || info.size() % pageSize != 0)
        return refuse(path, Refusal::Damaged,
                      QStringLiteral("it is cut short: %1 bytes are not whole pages of %2")
                          .arg(info.size())
                          .arg(pageSize));
    return inspectDatabase(path);
}

MovedAside moveAside(const QString& path, const QDateTime& now) {
    // An empty result counts as ok(): with nothing to move, the name is already free.
    if (!QFileInfo::exists(path))
        return {};
    const Inspection inspection = inspect(path);
    // Other refusals do not stop the move: a damaged, newer or foreign file can be put aside too.
    if (inspection.refusal == Refusal::InUse)
        return {QString(), inspection.message};

    // The time is written without colons, which Windows does not allow in file names.
    const QString stem =
        path + QLatin1Char('.') + now.toString(QStringLiteral("yyyy-MM-ddTHHmmss"));
    // A name is taken even if only a side file bears it, since SQLite would pair a stray "-wal"
    // with the database moved there.
    const auto taken = [](const QString& target) {
        if (QFileInfo::exists(target))
            return true;
        for (const char* side : kSideFiles)
            if (QFileInfo::exists(target + QLatin1String(side)))
                return true;
        return false;
    };
    QString target = stem;
    // Tries the stem itself, then "-2", "-3" and so on until a name is free.
    for (int n = 2; taken(target); ++n)
        target = stem + QLatin1Char('-') + QString::number(n);

    if (!QFile::rename(path, target))
        return {QString(),
                QStringLiteral("%1 could not be moved to %2")
                    .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(target))};
    // The log holds committed writes not yet in the file: it goes along, or
    // it would be read back into the new account made under the old name.
    QStringList moved;
    for (const char* side : kSideFiles) {
        const QString from = path + QLatin1String(side);
        if (!QFileInfo::exists(from))
            continue;
        if (!QFile::rename(from, target + QLatin1String(side))) {
            // Undoes the move so that database and log are not parted: if "-shm" fails after
            // "-wal" went, "-wal" is renamed back first, then the main file.
            for (const QString& back : moved)
                QFile::rename(target + back, path + back);
            QFile::rename(target, path);
            return {QString(),
                    QStringLiteral("%1 could not be moved beside %2")
                        .arg(QDir::toNativeSeparators(from), QDir::toNativeSeparators(target))};
        }
        moved << QString::fromLatin1(side);
    }
    return {target, QString()};
}

} // namespace workstation::paper::account_file

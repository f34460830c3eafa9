/*
 * Opens accounts whose files on the disk were exposed, given away, cut, emptied, swapped or left
 * by a kill, and checks whether the account takes them up or refuses them. Beside the SQLite main
 * file there can be a -wal log and a -lastwrite record of how much was written. The pattern for a
 * refusal is to harm the files, take a snapshot, expect open() to fail with a given sentence, and
 * compare the snapshot to show that nothing changed. Opening with the recover option then takes up
 * what is left.
 */
#include "paper/core/account.h"
#include "paper/core/account_file.h"
#include "paper/tests/account_files.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testsupport/test_registry.h"

using paper::Account;
using paper::OrderRecord;
namespace account_file = paper::account_file;
using account_file::Refusal;
using namespace paper::testing;

namespace {

const QString kSession = QStringLiteral("velquor-session-0123456789");

OrderRecord order(qint32 id) {
    OrderRecord o;
    o.session = kSession;
    o.orderId = id;
    o.action = QStringLiteral("BUY");
    o.quantity = 1;
    o.symbol = QStringLiteral("ES");
    o.secType = QStringLiteral("FUT");
    o.expiry = QStringLiteral("202606");
    o.exchange = QStringLiteral("GLOBEX");
    o.orderType = QStringLiteral("LMT");
    o.ticksPerPoint = 4;
    o.limitTicks = 20000 - id;
    o.submittedMs = 1000 + id;
    return o;
}

// Records a session and orders firstId.. to count of them; false on any failure.
bool recordOrders(Account& account, qint32 firstId, int count) {
    // firstId doubles as the session's time. The session and each order are one write apiece, so a
    // call for 3 orders makes 4 writes, a number the sentences checked below depend on. A failure
    // stops the loop and keeps what was recorded before it.
    if (!account.recordSession(kSession, QStringLiteral("velquor"), firstId))
        return false;
    for (qint32 id = firstId; id < firstId + count; ++id)
        if (!account.recordOrder(order(id)))
            return false;
    return true;
}

// The orders the main file holds by itself, read from a copy of it alone.
int ordersInTheMainFileAlone(const QString& path, const QString& scratch) {
    // QFile::copy does not overwrite, so an earlier copy has to go first. Leaving the -wal file
    // behind is the point: SQLite then sees only what a checkpoint has moved into the main file. A
    // result of -1 means the copy, open or query failed, which sets it apart from a table with 0
    // orders.
    QFile::remove(scratch);
    if (!QFile::copy(path, scratch))
        return -1;
    int count = -1;
    const QString name = QStringLiteral("tst-account-file-alone");
    {
        // The connection and the query live in this block because Qt wants no handle left on a
        // connection when removeDatabase is called for its name.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(scratch);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SELECT count(*) FROM orders")) && query.next())
                count = query.value(0).toInt();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    for (const QString& side : {QStringLiteral(""), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(scratch + side);
    return count;
}

// Sets the umask for a scope and puts the former one back on leaving it, also when a failed check
// returns early. The umask belongs to the whole process, so a leaked one would change the modes of
// files that later tests create. A copy would restore it twice, hence none is allowed.
class Umask {
public:
    explicit Umask(mode_t mask)
        : m_old(::umask(mask)) {}
    ~Umask() { ::umask(m_old); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t m_old;
};

} // namespace

// The account's files on the disk: private to the user, refused with a plain
// sentence when they cannot be used, and never taken up short of a write they
// recorded unless the user says --recover.
class AccountFileTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString file(const QString& name) const { return m_dir.filePath(name); }

    // An account left as a kill would leave it: `orders` orders recorded,
    // the last ones only in its write-ahead log.
    void crashedAccount(const QString& path, int orders) {
        // The account is still open while its files are copied. Leaving this function closes only
        // the live one, which takes its log in; the copy at path keeps a log with writes its main
        // file lacks, as after a kill.
        const QString live = path + QStringLiteral(".live");
        Account account;
        QVERIFY2(account.open(live), qPrintable(account.errorString()));
        QVERIFY(recordOrders(account, 1, orders));
        QVERIFY(copyAccountFiles(live, path));
        QVERIFY(QFileInfo(path + QStringLiteral("-wal")).size() > 0);
    }

private Q_SLOTS:
    void init() {
        QDir(m_dir.path()).removeRecursively();
        QVERIFY(QDir().mkpath(m_dir.path()));
    }

    void newFilesAndFoldersAreTheUsersAlone_data() {
        QTest::addColumn<int>("mask");
        QTest::newRow("no umask") << 0;
        QTest::newRow("the usual umask") << 022;
        // Under 0277 a file created as 0600 would come out as 0400, and a folder created as 0700
        // as 0500, so the modes checked cannot come from the creation mode alone. With mask 0 the
        // opposite holds: no bit is taken away on the account's behalf.
        QTest::newRow("a umask that takes the owner's write") << 0277;
    }

    void newFilesAndFoldersAreTheUsersAlone() {
        QFETCH(int, mask);
        const QString path = file(QStringLiteral("made/inner/account.sqlite"));
        // Declared before the accounts, so it is destroyed after them and the mask covers their
        // closing too.
        Umask umask(static_cast<mode_t>(mask));
        Account account;
        QVERIFY2(account.open(path), qPrintable(account.errorString()));
        QVERIFY(recordOrders(account, 1, 3));
        QCOMPARE(modeOf(file(QStringLiteral("made"))), 0700);
        QCOMPARE(modeOf(file(QStringLiteral("made/inner"))), 0700);
        QCOMPARE(modeOf(path), 0600);
        QCOMPARE(modeOf(path + QStringLiteral("-wal")), 0600);
        QCOMPARE(modeOf(path + QStringLiteral("-lastwrite")), 0600);
        // SQLite in WAL mode usually shares its log index through a -shm file; the account is
        // expected to work without one, so there is no mode to check for it.
        QVERIFY(!QFileInfo::exists(path + QStringLiteral("-shm")));

        // The copy --recover keeps is private too.
        const QString crashed = file(QStringLiteral("made/crashed.sqlite"));
        QVERIFY(copyAccountFiles(path, crashed));
        QVERIFY(harmLog(crashed, LogHarm::Cut));
        Account recovered;
        Account::Options options;
        options.recover = true;
        QVERIFY2(recovered.open(crashed, options), qPrintable(recovered.errorString()));
        QVERIFY(recovered.recovery());
        QCOMPARE(modeOf(recovered.recovery()->keptAs), 0600);
        QCOMPARE(modeOf(recovered.recovery()->keptAs + QStringLiteral("-wal")), 0600);
        QCOMPARE(modeOf(recovered.recovery()->keptAs + QStringLiteral("-lastwrite")), 0600);
    }

    void filesOtherUsersCanReachAreRefused_data() {
        QTest::addColumn<QString>("side");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("how");
        QTest::newRow("the account readable by all") << "" << 0644 << "is readable by other users";
        QTest::newRow("the account writable by its group")
            << "" << 0620 << "is writable by other users";
        QTest::newRow("the account open to all")
            << "" << 0666 << "is readable and writable by other users";
        QTest::newRow("its log readable by its group")
            << "-wal" << 0640 << "is readable by other users";
        QTest::newRow("its last-write record readable by all")
            << "-lastwrite" << 0644 << "is readable by other users";
    }

    void filesOtherUsersCanReachAreRefused() {
        QFETCH(QString, side);
        QFETCH(int, mode);
        QFETCH(QString, how);
        const QString path = file(QStringLiteral("account.sqlite"));
        // A cleanly closed account has no -wal file, so the row that exposes the log needs a
        // crashed one.
        crashedAccount(path, 3);
        const QString exposed = path + side;
        QVERIFY(::chmod(QFile::encodeName(exposed).constData(), static_cast<mode_t>(mode)) == 0);
        // Taken after the chmod, so any difference later is the work of open() alone.
        const QByteArray before = accountSnapshot(path);

        Account account;
        QVERIFY(!account.open(path));
        QCOMPARE(account.refusal(), Refusal::Exposed);
        // The path stands twice in the sentence, and one argument fills both places. Passing both
        // arguments in a single arg call keeps a percent sign in the path from being taken for a
        // place to fill.
        QCOMPARE(account.errorString(), QStringLiteral("%1 %2: run chmod 600 %1, then start again")
                                            .arg(QDir::toNativeSeparators(exposed), how));
        QCOMPARE(accountSnapshot(path), before);
        // The account does not tighten the mode by itself; it leaves that to the user, and doing
        // what the sentence says is enough to open it.
        QCOMPARE(modeOf(exposed), mode);

        QVERIFY(::chmod(QFile::encodeName(exposed).constData(), 0600) == 0);
        QVERIFY2(account.open(path), qPrintable(account.errorString()));
        QCOMPARE(account.orders().size(), size_t(3));
    }

    void severalExposedFilesAreNamedTogether() {
        const QString path = file(QStringLiteral("account.sqlite"));
        crashedAccount(path, 1);
        for (const QString& name : {path, path + QStringLiteral("-wal")})
            QVERIFY(::chmod(QFile::encodeName(name).constData(), 0644) == 0);
        Account account;
        QVERIFY(!account.open(path));
        QCOMPARE(account.errorString(),
                 QStringLiteral("%1 and %1-wal are readable by other users: run chmod 600 %1 "
                                "%1-wal, then start again")
                     .arg(path));
    }

    void anotherUsersFileIsRefused() {
        const QString path = file(QStringLiteral("account.sqlite"));
        {
            Account account;
            QVERIFY(account.open(path));
        }
        const passwd* nobody = ::getpwnam("nobody");
        // Giving a file away usually takes superuser rights, so the test skips without them, as it
        // does when there is no such user or when the process already runs as that user. The null
        // check has to come first. A group of -1 leaves the group as it is.
        if (!nobody || nobody->pw_uid == ::geteuid() ||
            ::chown(QFile::encodeName(path).constData(), nobody->pw_uid, static_cast<gid_t>(-1)) !=
                0)
            QSKIP("the file cannot be given to another user here");
        const QByteArray before = accountSnapshot(path);
        Account account;
        QVERIFY(!account.open(path));
        QCOMPARE(account.refusal(), Refusal::NotYours);
        QCOMPARE(account.errorString(),
                 QStringLiteral("%1 belongs to another user (nobody): start the paper workstation "
                                "as nobody, or give it a file of your own with --account FILE")
                     .arg(path));
        QCOMPARE(accountSnapshot(path), before);
    }

    void pathsThatCannotHoldAnAccountAreRefused_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("a folder") << "folder"
                                  << "%1/folder is a folder, not an account file: give --account "
                                     "the name of a file, such as %1/folder/paper-account.sqlite";
        QTest::newRow("in a file") << "plain/account.sqlite"
                                   << "%1/plain is a file, not a folder, so no account can be kept "
                                      "in %1/plain: give --account a file in a folder";
        // The sentence names two paths: plain, the file that is in the way, and plain/deeper, the
        // folder the account would need.
        QTest::newRow("deeper in a file")
            << "plain/deeper/account.sqlite"
            << "%1/plain is a file, not a folder, so no account can be kept in %1/plain/deeper: "
               "give --account a file in a folder";
    }

    void pathsThatCannotHoldAnAccountAreRefused() {
        QFETCH(QString, name);
        QFETCH(QString, sentence);
        QVERIFY(QDir().mkpath(file(QStringLiteral("folder"))));
        QFile plain(file(QStringLiteral("plain")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("a note\n");
        plain.close();
        Account account;
        QVERIFY(!account.open(file(name)));
        QCOMPARE(account.errorString(), sentence.arg(m_dir.path()));
        QCOMPARE(QFileInfo(file(QStringLiteral("plain"))).size(), qint64(7));
        QVERIFY(QDir(file(QStringLiteral("folder"))).isEmpty());
    }

    void aFolderThatCannotBeWrittenIsRefused() {
        if (::geteuid() == 0)
            QSKIP("the superuser writes in any folder; the disk mounted read-only is tried with "
                  "the executable");
        const QString folder = file(QStringLiteral("locked"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0500) == 0);
        Account account;
        QVERIFY(!account.open(folder + QStringLiteral("/account.sqlite")));
        QVERIFY2(account.errorString().startsWith(QStringLiteral("the folder %1 cannot be written "
                                                                 "by you")
                                                      .arg(folder)),
                 qPrintable(account.errorString()));
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }

    // A kill leaves the last writes in the log: the account is taken up whole.
    void aKilledAccountIsTakenUpWhole() {
        const QString path = file(QStringLiteral("account.sqlite"));
        crashedAccount(path, 40);
        Account account;
        QVERIFY2(account.open(path), qPrintable(account.errorString()));
        QCOMPARE(account.orders().size(), size_t(40));
        // Taking in an intact log is part of a normal open, so no recovery is reported and no
        // option is needed.
        QVERIFY(!account.recovery());
    }

    void anAccountShortOfItsWritesIsRefusedAndLeftAsItWas_data() {
        QTest::addColumn<int>("harm");
        QTest::addColumn<QString>("says");
        QTest::newRow("log deleted") << int(LogHarm::Deleted)
                                     << "was not closed cleanly and its write-ahead log %1-wal is "
                                        "missing: without it the file holds the account as it was "
                                        "at ";
        QTest::newRow("log cut") << int(LogHarm::Cut)
                                 << "was not closed cleanly and its write-ahead log %1-wal is cut "
                                    "short or damaged: the account reads ";
        QTest::newRow("log flipped") << int(LogHarm::Flipped)
                                     << "was not closed cleanly and its write-ahead log %1-wal is "
                                        "cut short or damaged: the account reads ";
    }

    void anAccountShortOfItsWritesIsRefusedAndLeftAsItWas() {
        QFETCH(int, harm);
        QFETCH(QString, says);
        const QString path = file(QStringLiteral("account.sqlite"));
        crashedAccount(path, 60);
        QVERIFY(harmLog(path, LogHarm(harm)));
        const QByteArray before = accountSnapshot(path);
        const QByteArray harmed = accountContents(path);

        Account account;
        QVERIFY(!account.open(path));
        QCOMPARE(account.refusal(), Refusal::Incomplete);
        const QString sentence = account.errorString();
        QVERIFY2(sentence.startsWith(path + QLatin1Char(' ') + says.arg(path)),
                 qPrintable(sentence));
        QVERIFY2(sentence.contains(QLatin1String("Nothing was changed.")) &&
                     sentence.contains(QLatin1String("start with --recover")),
                 qPrintable(sentence));
        QCOMPARE(accountSnapshot(path), before);
        // Asked again, the same: the refusal itself changed nothing.
        QVERIFY(!account.open(path));
        QCOMPARE(accountSnapshot(path), before);

        Account::Options options;
        options.recover = true;
        QVERIFY2(account.open(path, options), qPrintable(account.errorString()));
        QVERIFY(account.recovery());
        const Account::Recovery recovery = *account.recovery();
        QVERIFY(recovery.keptAs.startsWith(path + QLatin1Char('.')));
        // Here the -lastwrite file is still there, so the number missing can be worked out;
        // without it the result is -1, as the next test shows.
        QVERIFY(recovery.missingWrites > 0);
        QVERIFY2(accountContents(recovery.keptAs) == harmed,
                 "the copy kept is not the files as they were");
        const size_t kept = account.orders().size();
        QVERIFY(kept < 60);
        // Taken up, it goes on: a write, a clean close, and it opens as it is.
        QVERIFY(account.recordSession(kSession, QStringLiteral("velquor"), 1000));
        QVERIFY(account.recordOrder(order(1000)));
        account.close();
        QVERIFY2(account.open(path), qPrintable(account.errorString()));
        QCOMPARE(account.orders().size(), kept + 1);
        QVERIFY(!account.recovery());
    }

    void withoutItsLastWriteRecordAKilledAccountIsRefused() {
        const QString path = file(QStringLiteral("account.sqlite"));
        crashedAccount(path, 5);
        // The log itself is whole, and all 5 orders come back below. What is lost is the measure
        // to hold it against, so the open is refused and the recovery gives -1 for the writes
        // missing.
        QVERIFY(QFile::remove(path + QStringLiteral("-lastwrite")));
        const QByteArray before = accountSnapshot(path);
        Account account;
        QVERIFY(!account.open(path));
        QCOMPARE(account.refusal(), Refusal::Incomplete);
        QVERIFY2(account.errorString().contains(
                     QStringLiteral("%1-lastwrite, which says how much its write-ahead log "
                                    "%1-wal must hold, is missing")
                         .arg(path)),
                 qPrintable(account.errorString()));
        QCOMPARE(accountSnapshot(path), before);
        Account::Options options;
        options.recover = true;
        QVERIFY2(account.open(path, options), qPrintable(account.errorString()));
        QCOMPARE(account.recovery()->missingWrites, qint64(-1));
        QCOMPARE(account.orders().size(), size_t(5));
    }

    void anOlderCopyPutInPlaceIsRefused() {
        const QString path = file(QStringLiteral("account.sqlite"));
        const QString older = file(QStringLiteral("older.sqlite"));
        {
            Account account;
            QVERIFY(account.open(path));
            QVERIFY(recordOrders(account, 1, 2));
        }
        // The accounts before and after this copy are closed, so each time the main file is
        // complete by itself. The copy holds 3 writes, one session and two orders; the third order
        // makes 4, which is what the -lastwrite file left in place says. Hence 1 write fewer.
        QVERIFY(QFile::copy(path, older));
        {
            Account account;
            QVERIFY(account.open(path));
            QVERIFY(account.recordOrder(order(3)));
        }
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::rename(older, path));
        Account account;
        QVERIFY(!account.open(path));
        QCOMPARE(account.errorString().left(path.size() + 60),
                 QStringLiteral("%1 holds 1 write fewer than %1-lastwrite says were made: it is "
                                "an older copy")
                     .arg(path)
                     .left(path.size() + 60));
    }

    // Nothing written since the last checkpoint: the log held nothing the
    // file lacks, and losing it loses nothing.
    void aLogThatHeldNothingNewIsNotMissed() {
        const QString path = file(QStringLiteral("account.sqlite"));
        const QString live = file(QStringLiteral("live.sqlite"));
        Account running;
        Account::Options options;
        // With 0 each commit goes into the main file at once and leaves the log empty. That sets
        // this apart from the deleted log above, where the file lacked writes.
        options.checkpointMs = 0;
        QVERIFY(running.open(live, options));
        QVERIFY(recordOrders(running, 1, 4));
        QVERIFY(copyAccountFiles(live, path));
        QCOMPARE(QFileInfo(path + QStringLiteral("-wal")).size(), qint64(0));
        QVERIFY(QFile::remove(path + QStringLiteral("-wal")));
        Account account;
        QVERIFY2(account.open(path), qPrintable(account.errorString()));
        QCOMPARE(account.orders().size(), size_t(4));
    }

    void anEmptiedAccountIsRefused() {
        const QString path = file(QStringLiteral("account.sqlite"));
        crashedAccount(path, 3);
        QVERIFY(QFile::remove(path + QStringLiteral("-wal")));
        // SQLite takes an empty file for a new database, so only the -lastwrite file tells that an
        // account was here. Its 4 writes are the session and three orders.
        QVERIFY(QFile::resize(path, 0));
        const QByteArray before = accountSnapshot(path);
        Account account;
        QVERIFY(!account.open(path));
        QCOMPARE(account.refusal(), Refusal::Incomplete);
        QVERIFY2(account.errorString().startsWith(
                     QStringLiteral("%1 holds no account, but %1-lastwrite says 4 writes were "
                                    "made to one there")
                         .arg(path)),
                 qPrintable(account.errorString()));
        QCOMPARE(accountSnapshot(path), before);
        // --fresh takes the record along with the file.
        const auto moved = account_file::moveAside(path, QDateTime(QDate(2026, 3, 2), QTime(9, 0)));
        QVERIFY(moved.ok());
        QVERIFY(QFileInfo::exists(moved.path + QStringLiteral("-lastwrite")));
        QVERIFY2(account.open(path), qPrintable(account.errorString()));
    }

    void aLogWithoutItsAccountIsRefused() {
        const QString path = file(QStringLiteral("account.sqlite"));
        crashedAccount(path, 3);
        // A missing file normally means that a new account is to be made; here the log left beside
        // it, with writes recorded in it, has to prevent that.
        QVERIFY(QFile::remove(path));
        const QByteArray before = accountSnapshot(path);
        Account account;
        QVERIFY(!account.open(path));
        QCOMPARE(account.errorString(),
                 QStringLiteral("%1 is missing, but its write-ahead log %1-wal is there: put the "
                                "account back beside it, or move %1-wal away, then start again")
                     .arg(path));
        QCOMPARE(accountSnapshot(path), before);
    }

    // An account from before its file state was kept opens, and is kept from then on.
    void anAccountWithoutAFileStateOpens() {
        const QString path = file(QStringLiteral("account.sqlite"));
        {
            Account account;
            QVERIFY(account.open(path));
            QVERIFY(recordOrders(account, 1, 2));
        }
        // Both marks have to go: the -lastwrite file here and the file_state table below. The
        // account was closed cleanly, so no log is in question and the two orders are in the main
        // file.
        QVERIFY(QFile::remove(path + QStringLiteral("-lastwrite")));
        {
            const QString name = QStringLiteral("tst-account-file-older");
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
                db.setDatabaseName(path);
                QVERIFY(db.open());
                QSqlQuery query(db);
                QVERIFY(query.exec(QStringLiteral("DROP TABLE file_state")));
                db.close();
            }
            QSqlDatabase::removeDatabase(name);
        }
        Account account;
        QVERIFY2(account.open(path), qPrintable(account.errorString()));
        QCOMPARE(account.orders().size(), size_t(2));
        QVERIFY(QFileInfo::exists(path + QStringLiteral("-lastwrite")));
    }

    void theMainFileTakesInTheLogAtOpenOnTimeAndAtClose() {
        const QString path = file(QStringLiteral("account.sqlite"));
        const QString scratch = file(QStringLiteral("alone.sqlite"));
        {
            Account account;
            QVERIFY(account.open(path));
            // 0 and not -1: the open has already put the orders table into the main file, or the
            // count would fail.
            QCOMPARE(ordersInTheMainFileAlone(path, scratch), 0); // the tables are there
            QVERIFY(recordOrders(account, 1, 3));
            // Within the minute, the log holds them.
            QCOMPARE(ordersInTheMainFileAlone(path, scratch), 0);
            QVERIFY(account.checkpoint());
            QCOMPARE(ordersInTheMainFileAlone(path, scratch), 3);
            QVERIFY(account.recordOrder(order(4)));
            // Order 4 came after the checkpoint, so only the log has it until the close below
            // brings the main file to 4.
            QCOMPARE(ordersInTheMainFileAlone(path, scratch), 3);
        }
        QCOMPARE(ordersInTheMainFileAlone(path, scratch), 4);
        QVERIFY(!QFileInfo::exists(path + QStringLiteral("-wal")));

        // Due at once: every commit is taken in.
        Account account;
        Account::Options options;
        options.checkpointMs = 0;
        QVERIFY(account.open(path, options));
        QVERIFY(account.recordOrder(order(5)));
        QCOMPARE(ordersInTheMainFileAlone(path, scratch), 5);
        // Due after a while (not at once: shown above with the minute): taken
        // in by the first write once it is due.
        options.checkpointMs = 20;
        QVERIFY(account.open(path, options));
        qint32 id = 6;
        // Each try records one more order and compares. Ids run from 1 without a gap, so the main
        // file is up to date when its count equals the last id used, id - 1. If order 6 is not
        // taken in, the file still holds 5 and the next try records 7; if the checkpoint is due by
        // then, the count is 7 and matches. qWaitFor gives up after 5000 ms.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return account.recordOrder(order(id++)) &&
                       ordersInTheMainFileAlone(path, scratch) == id - 1;
            },
            5000));
    }
};

REGISTER_TEST(AccountFileTest)
#include "tst_account_file.moc"

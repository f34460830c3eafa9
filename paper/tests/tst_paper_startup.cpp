/*
 * Runs the built paper-workstation executable in situations where it must refuse to start, and
 * compares its exit code and standard error with the sentence expected. A test prepares a file, a
 * disk or a running Holder in the fixture's temporary folder, calls runToTheEnd and looks at what
 * the refusal left behind. The data functions keep their sentences with %1 in place of the path,
 * which the test fills in. The check of the message box is the exception: it calls StartupFailure
 * directly, with a stream in memory and recorded prompts.
 */
#include "paper/core/account.h"
#include "paper/startup/startup_failure.h"
#include "paper/tests/account_files.h"
#include "toolkit/testing/recording_prompts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testsupport/test_registry.h"

using paper::Account;
using paper::StartupFailure;
using namespace paper::testing;

namespace {

// Milliseconds given to a single wait; a run that has to be killed can use up two of them.
constexpr int kWaitMs = 10000;

// Found from the folder of the test binary and not from the working directory, so the tests can be
// started from anywhere. The executable must lie in a bin folder beside the test's own.
QString program() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/paper-workstation");
}

// What a process left behind. exitCode stays -1 when the process crashed, was killed or could not
// be started, so a comparison with a real code such as 1 fails then.
struct Run {
    int exitCode = -1;
    QString standardError;
    QString standardOutput;
};

// Runs the executable with the arguments (or `wrapper`, a command that runs
// it, with them) until it ends on its own; one that starts instead is killed.
Run runToTheEnd(const QStringList& arguments, const QStringList& wrapper = {}) {
    QProcess process;
    // The modifier runs in the child between fork and exec, and the setting outlives an ordinary
    // exec. If the test process dies first, the kernel kills the child, and no stray workstation
    // keeps a port or an account.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // The first element is the program to start, the rest its arguments. A wrapper already carries
    // the executable's path, as inOwnMount puts it there, so it is not added again.
    const QStringList all = (wrapper.isEmpty() ? QStringList{program()} : wrapper) + arguments;
    process.start(all.first(), all.mid(1));
    Run run;
    // False also when the process could not be started, so that case takes the same early return
    // and gets the same text in place of its output.
    if (!process.waitForFinished(kWaitMs)) {
        process.kill();
        // Lets the kill take effect, so the process no longer holds its port or account when the
        // caller goes on.
        process.waitForFinished(kWaitMs);
        run.standardError = QStringLiteral("(it did not end by itself)");
        return run;
    }
    // exitCode() means something only after a normal exit. A crash becomes -1, so it cannot pass
    // for a refusal with code 1.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.standardError = QString::fromUtf8(process.readAllStandardError());
    run.standardOutput = QString::fromUtf8(process.readAllStandardOutput());
    return run;
}

// A paper workstation running on an account until destroyed.
class Holder {
public:
    // Returns once the workstation has printed the port it listens on, which is kept in m_port. It
    // is started with port 0, so the port really taken can be known only from that line. False if
    // it cannot be started, ends first or says nothing in time.
    bool start(const QString& account) {
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_process.start(
            program(), {"--headless", "--port", "0", "--tick-ms", "3600000", "--account", account});
        if (!m_process.waitForStarted(kWaitMs))
            return false;
        static const QRegularExpression listening(
            QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
        return QTest::qWaitFor(
                   [&] {
                       // Output may come in pieces and each read empties the buffer, so the text
                       // is gathered in m_out and searched from its start each time.
                       m_out += QString::fromUtf8(m_process.readAllStandardOutput());
                       const auto match = listening.match(m_out);
                       if (match.hasMatch())
                           m_port = match.captured(1).toUShort();
                       // An ended process stops the wait too, so a failed start is known at once
                       // and does not use up the time. The check of m_port after the wait tells
                       // the two ends apart.
                       return m_port != 0 || m_process.state() == QProcess::NotRunning;
                   },
                   kWaitMs) &&
               m_port != 0;
    }
    // Killed, not asked to stop, and waited for, so that it is gone before the next init() empties
    // the folder it was using.
    ~Holder() {
        m_process.kill();
        m_process.waitForFinished(kWaitMs);
    }
    quint16 port() const { return m_port; }
    // The executable is started directly, with no shell between, so this is the number its
    // refusing rival has to print. It is 0 once the process has ended.
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
    QString m_out;
    quint16 m_port = 0;
};

// Whether a command may mount a small disk of its own in a namespace of its
// own (no privilege needed where the system lets users have namespaces).
bool ownMountsAvailable() {
    QProcess probe;
    // -r makes the user root inside a new user namespace and -m gives that namespace its own
    // mounts, so the tmpfs goes away with the shell.
    probe.start(QStringLiteral("unshare"),
                {"-rm", "sh", "-c", "d=$(mktemp -d) && mount -t tmpfs -o size=64k tmpfs \"$d\""});
    // A missing unshare, a refused namespace and a failed mount all come out as false, on which
    // the caller skips.
    return probe.waitForFinished(kWaitMs) && probe.exitStatus() == QProcess::NormalExit &&
           probe.exitCode() == 0;
}

// `unshare` running `script` with $0 the executable and $1 the folder, then
// the executable with the arguments that follow.
QStringList inOwnMount(const QString& script, const QString& folder) {
    // With sh -c the first word after the script becomes $0 and the next $1. The shift drops the
    // folder, leaving in "$@" just the arguments runToTheEnd adds. The exec puts the executable in
    // the shell's place, so the exit code is its own.
    return {QStringLiteral("unshare"),
            QStringLiteral("-rm"),
            QStringLiteral("sh"),
            QStringLiteral("-c"),
            script + QStringLiteral("; p=\"$0\"; shift; exec \"$p\" \"$@\""),
            program(),
            folder};
}

} // namespace

// The paper workstation that cannot start says why, naming the file or port
// and what to do, on standard error and, started from a menu, in a box.
class PaperStartupTest : public QObject {
    Q_OBJECT

private:
    // One folder for the whole class, emptied by init() and deleted with the test object.
    QTemporaryDir m_dir;
    QString file(const QString& name) const { return m_dir.filePath(name); }

    // Writes a real account with one session in it; the Account object is gone before the
    // executable is started on the file. A failed check here is recorded but ends only this
    // helper.
    void makeAccount(const QString& path) {
        Account account;
        QVERIFY2(account.open(path), qPrintable(account.errorString()));
        QVERIFY(account.recordSession(QStringLiteral("startup-session-0123456789"),
                                      QStringLiteral("velquor"), 1));
    }

private Q_SLOTS:
    // Qt Test calls this before each test and each data row, so a row cannot see the files of the
    // one before. removeRecursively() takes the folder itself away as well, hence the mkpath().
    void init() {
        QVERIFY2(QFileInfo::exists(program()),
                 "the build makes paper-workstation before these tests");
        QDir(m_dir.path()).removeRecursively();
        QVERIFY(QDir().mkpath(m_dir.path()));
    }

    // The kind tells the test how to spoil the file; the sentence is the full text expected. %1
    // may stand in it several times, as arg() replaces every occurrence.
    void accountFilesThatCannotBeUsedAreRefused_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("a folder") << "folder"
                                  << "%1 is a folder, not an account file: give --account the name "
                                     "of a file, such as %1/paper-account.sqlite";
        QTest::newRow("readable by others")
            << "exposed"
            << "%1 is readable by other users: run chmod 600 %1, then start again";
        QTest::newRow("another user's") << "theirs"
                                        << "%1 belongs to another user (nobody): start the paper "
                                           "workstation as nobody, or give it a file of your own "
                                           "with --account FILE";
        // The test cuts the file to 4000 bytes, less than a single page of 4096, so it cannot be a
        // whole number of pages.
        QTest::newRow("damaged") << "damaged"
                                 << "%1 is a damaged paper account (it is cut short: 4000 bytes "
                                    "are not whole pages of 4096); it was left as it is: start "
                                    "with --fresh to begin a new account (this one is kept beside "
                                    "it under a dated name)";
    }

    void accountFilesThatCannotBeUsedAreRefused() {
        QFETCH(QString, kind);
        QFETCH(QString, sentence);
        QString path = file(QStringLiteral("account.sqlite"));
        // A folder takes the account's place here; the other kinds begin with a good account and
        // spoil one thing about it.
        if (kind == QLatin1String("folder")) {
            path = file(QStringLiteral("folder"));
            QVERIFY(QDir().mkpath(path));
        } else {
            makeAccount(path);
        }
        if (kind == QLatin1String("exposed"))
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
        if (kind == QLatin1String("theirs")) {
            // Giving a file away normally needs root, so an ordinary run skips this row. A run as
            // nobody skips it too, since the file would then be its own. The group of -1 leaves
            // the group as it is.
            const passwd* nobody = ::getpwnam("nobody");
            if (!nobody || nobody->pw_uid == ::geteuid() ||
                ::chown(QFile::encodeName(path).constData(), nobody->pw_uid,
                        static_cast<gid_t>(-1)) != 0)
                QSKIP("the file cannot be given to another user here");
        }
        if (kind == QLatin1String("damaged"))
            QVERIFY(QFile::resize(path, 4000));
        // Taken after the spoiling, so the comparison at the end covers only what the executable
        // did.
        const QByteArray before = accountSnapshot(path);

        const Run run = runToTheEnd({"--headless", "--port", "0", "--account", path});
        QCOMPARE(run.exitCode, 1);
        // The whole of standard error is compared, so one extra warning fails the row as well.
        QCOMPARE(run.standardError,
                 QStringLiteral("paper-workstation: ") + sentence.arg(path) + QLatin1Char('\n'));
        QCOMPARE(accountSnapshot(path), before);
    }

    // The holder writes on (its last prices every second), so what is
    // checked is that nothing else came of the second start: no file
    // moved, made or taken away.
    void anAccountInUseNamesTheWorkstationThatHoldsIt() {
        const QString path = file(QStringLiteral("account.sqlite"));
        Holder holder;
        QVERIFY(holder.start(path));
        // Listed once the holder is running, so the files it makes beside the account at its start
        // are already counted.
        const QStringList files = QDir(m_dir.path()).entryList(QDir::Files);
        // Port 0 again, so the account is all the two can clash over.
        const Run run = runToTheEnd({"--headless", "--port", "0", "--account", path});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.standardError,
                 QStringLiteral("paper-workstation: %1 is in use by another paper workstation "
                                "(process %2): stop that one first, or give this one another "
                                "file with --account FILE\n")
                     .arg(path)
                     .arg(holder.pid()));
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files), files);
        // --fresh does not move it from under the other either.
        const Run fresh = runToTheEnd({"--headless", "--port", "0", "--account", path, "--fresh"});
        QCOMPARE(fresh.exitCode, 1);
        QVERIFY2(
            fresh.standardError.contains(QLatin1String("is in use by another paper workstation")),
            qPrintable(fresh.standardError));
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files), files);
    }

    void aPortInUseSaysWhatToDo() {
        Holder holder;
        QVERIFY(holder.start(file(QStringLiteral("first.sqlite"))));
        // An account of its own for the second run, so that only the port can stop it.
        const Run run = runToTheEnd({"--headless", "--port", QString::number(holder.port()),
                                     "--account", file(QStringLiteral("second.sqlite"))});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.standardError,
                 QStringLiteral("paper-workstation: port %1 on 127.0.0.1 is already in use (by "
                                "another paper workstation?): stop what uses it, or start with "
                                "--port N for another port\n")
                     .arg(holder.port()));
    }

    // Each script runs as root of its own namespace, with $1 the folder, and sets up the disk the
    // executable then finds there. Outside that namespace the mounts are not seen.
    void disksThatCannotTakeTheAccountAreSaidPlainly_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("sentence");
        // Without a count, dd writes until the tmpfs is full and then fails, which is what is
        // wanted. Its complaint goes to /dev/null, or it would mix with the standard error being
        // compared.
        QTest::newRow("no room left")
            << "mount -t tmpfs -o size=128k tmpfs \"$1\" && { dd if=/dev/zero of=\"$1/filler\" "
               "bs=1k 2>/dev/null; true; }"
            << "account.sqlite"
            << "there is no room left on the disk that holds %1/account.sqlite: free some space, "
               "then start again";
        QTest::newRow("a new account on a read-only disk")
            << "mount -t tmpfs -o size=64k,ro tmpfs \"$1\""
            << "account.sqlite"
            << "the folder %1 is on a disk that is mounted read-only, and the account writes its "
               "log beside its file: give --account a file on a disk that can be written";
        // The folder made does not exist yet, so the sentence names both it and the parent that is
        // really on the disk.
        QTest::newRow("a new folder on a read-only disk")
            << "mount -t tmpfs -o size=64k,ro tmpfs \"$1\""
            << "made/account.sqlite"
            << "the folder %1, where %1/made would be made, is on a disk that is mounted "
               "read-only, and the account writes its log beside its file: give --account a file "
               "on a disk that can be written";
        // Binding the folder onto itself turns it into a mount that can be made read-only with the
        // account already in it. A new tmpfs would hide that account.
        QTest::newRow("an account on a disk mounted read-only")
            << "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\""
            << "account.sqlite"
            << "%1/account.sqlite is on a disk that is mounted read-only: give --account a file on "
               "a disk that can be written";
    }

    void disksThatCannotTakeTheAccountAreSaidPlainly() {
        QFETCH(QString, script);
        QFETCH(QString, account);
        QFETCH(QString, sentence);
        if (!ownMountsAvailable())
            QSKIP("no disk of its own can be mounted here");
        const QString folder = file(QStringLiteral("disk"));
        QVERIFY(QDir().mkpath(folder));
        ::chmod(QFile::encodeName(folder).constData(), 0700);
        // Only the bind mount still shows what lies in the folder, so only its row needs an
        // account made beforehand.
        if (script.startsWith(QLatin1String("mount --bind")))
            makeAccount(folder + QLatin1Char('/') + account);
        // Read from outside the namespace: for the tmpfs rows this sees the folder underneath the
        // mount, for the bind mount the same files the executable sees.
        const QByteArray before = accountSnapshot(folder + QLatin1Char('/') + account);
        const Run run =
            runToTheEnd({"--headless", "--port", "0", "--account", folder + "/" + account},
                        inOwnMount(script, folder));
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.standardError,
                 QStringLiteral("paper-workstation: ") + sentence.arg(folder) + QLatin1Char('\n'));
        QCOMPARE(accountSnapshot(folder + QLatin1Char('/') + account), before);
    }

    // From a menu (the console's display, no terminal) a failure shows in a
    // box as well; from a terminal, or headless, on standard error alone.
    void aFailureShowsInABoxOnlyWhereNoTerminalReadsIt() {
        // A pipe gives a descriptor that is not a terminal, a pseudoterminal one that is;
        // wantsBox() is asked about both.
        int pipeFds[2];
        QVERIFY(::pipe(pipeFds) == 0);
        // O_NOCTTY keeps the new terminal from becoming the controlling one of the test process.
        // If none opens, only the terminal's check is left out; if one opens but cannot be
        // unlocked, the test is skipped.
        const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (terminal >= 0 && (::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0)) {
            ::close(terminal);
            QSKIP("no terminal can be opened here");
        }
        // Both are needed for a box: true as the first argument and a descriptor that is not a
        // terminal.
        QVERIFY(StartupFailure::wantsBox(true, pipeFds[1]));
        QVERIFY(!StartupFailure::wantsBox(false, pipeFds[1]));
        if (terminal >= 0) {
            QVERIFY(!StartupFailure::wantsBox(true, terminal));
            ::close(terminal);
        }
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);

        char* text = nullptr;
        size_t size = 0;
        // The stream grows its buffer by itself. text and size can be relied on only after a flush
        // or the fclose() below, and the buffer is then the caller's to free.
        std::FILE* stream = ::open_memstream(&text, &size);
        QVERIFY(stream);
        toolkit::RecordingPrompts prompts;
        const QString message =
            QStringLiteral("port 7496 on 127.0.0.1 is already in use (by another paper "
                           "workstation?): stop what uses it, or start with --port N for another "
                           "port");
        // report() gives back the exit code for the process. The first has prompts to show a box
        // with, the second has none and only writes to the stream.
        QCOMPARE(StartupFailure(stream, &prompts).report(message), 1);
        QCOMPARE(StartupFailure(stream).report(QStringLiteral("the second")), 1);
        std::fclose(stream);
        const QString written = QString::fromUtf8(text, static_cast<qsizetype>(size));
        std::free(text);
        QCOMPARE(
            written,
            QStringLiteral("paper-workstation: %1\npaper-workstation: the second\n").arg(message));
        // The box puts a heading before the message and makes its first letter a capital, port
        // becoming Port, while the stream has it unchanged. A single event shows that the second
        // report added none.
        QCOMPARE(prompts.events,
                 QStringList{QStringLiteral("ok: The paper workstation could not "
                                            "start.\n\nPort 7496 on 127.0.0.1 is "
                                            "already in use (by another paper "
                                            "workstation?): stop what uses it, or "
                                            "start with --port N for another port")});
    }
};

REGISTER_TEST(PaperStartupTest)
#include "tst_paper_startup.moc"

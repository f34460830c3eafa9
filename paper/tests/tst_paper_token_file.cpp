/*
 * Runs the real executable and checks the token that guards its port: where its file lies, the
 * modes of file and folder, its removal at a stop, and which connections it lets in. A test hands
 * a QProcess to start(), takes the port from the output it returns, reads the token file and tries
 * tokens with opensWith(). It ends with stop(), which also demands an orderly exit. The account
 * lies in a temporary folder, but the token goes to the runtime folder unless an option or the
 * environment says otherwise, so its path has to be worked out from the port.
 */
#include "paper/testing/client/raw_client.h"
#include "workstation/protocol/workstation_token.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/stat.h>

#include "testsupport/test_registry.h"

using namespace paper::testing;
namespace token = workstation::token;

namespace {

// Relative to the test binary's folder, so the working directory does not matter.
QString program() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/paper-workstation");
}

// The mask keeps the permission bits and drops the file type, so a private file gives 0600 and not
// 0100600. A path that cannot be looked up gives -1, which equals no mode.
int modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// The executable on a port of its own and an account in `folder`, until it
// says it listens; its port, and what it printed up to then.
struct Started {
    // Stays 0 when the process ended or kept silent before naming a port.
    quint16 port = 0;
    QByteArray out;
};

// The process belongs to the caller and goes on running after the return; the caller ends it with
// stop().
Started start(QProcess& process, const QTemporaryDir& folder, const QStringList& options,
              const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    process.setProcessEnvironment(environment);
    // The options come last, so a --port among them follows the --port 0 given here and takes its
    // place, which the restart test relies on.
    process.start(program(), QStringList{"--port", "0", "--headless", "--account",
                                         folder.filePath("account.sqlite")} +
                                 options);
    Started started;
    if (!process.waitForStarted(kWaitMs))
        return started;
    const QByteArray listening = "paper-workstation listening on 127.0.0.1:";
    // Either way it is told below: a port, or none.
    (void)QTest::qWaitFor(
        [&] {
            // Each read empties the process's buffer, so the pieces are added up; the tests search
            // the same text for other lines.
            started.out += process.readAllStandardOutput();
            return started.out.contains(listening) || process.state() == QProcess::NotRunning;
        },
        kWaitMs);
    const qsizetype at = started.out.indexOf(listening);
    if (at >= 0) {
        const qsizetype from = at + listening.size();
        // Takes what stands between the announcement and the end of its line: from
        // "...127.0.0.1:40123" it cuts 40123.
        started.port = started.out.mid(from, started.out.indexOf('\n', from) - from).toUShort();
    }
    return started;
}

// True only if the workstation ends by itself with code 0. Death by the signal's default action is
// not a normal exit, so the signal has to be handled. The process must still be running: its id is
// 0 afterwards, and kill() with 0 signals the test's own process group.
bool stop(QProcess& process, int signal) {
    ::kill(static_cast<pid_t>(process.processId()), signal);
    return process.waitForFinished(kWaitMs) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// A protocol 1 opening with the token given (none: "-"); whether it opened.
bool opensWith(quint16 port, const QString& given) {
    RawClient c;
    // Only the token given here may count: with "-" the client must go without one, or the
    // refusals would show nothing.
    c.findsToken = false;
    if (given != QLatin1String("-"))
        c.token = given;
    if (!c.connectTo(port))
        return false;
    c.open();
    (void)QTest::qWaitFor(
        [&] { return !c.named("onNextValidId").isEmpty() || !c.named("error").isEmpty(); },
        kWaitMs);
    // An error and silence both count as not opened. Waiting for the error too lets a refusal be
    // known as soon as it arrives.
    return !c.named("onNextValidId").isEmpty();
}

} // namespace

// The executable's token file: where it goes, who may read it, that the
// door needs it, and that it goes when the workstation stops.
class PaperTokenFileTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() {
        QVERIFY2(QFileInfo::exists(program()),
                 "the build makes paper-workstation before these tests");
    }

    // Either signal has to lead to the same orderly end, with exit code 0 and the token file gone.
    void theTokenIsInTheRuntimeFolderUntilItStops_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void theTokenIsInTheRuntimeFolderUntilItStops() {
        QFETCH(int, signal);
        const QTemporaryDir folder;
        QProcess process;
        const Started started = start(process, folder, {});
        QVERIFY2(started.port != 0, started.out.constData());
        // Put together by hand and not with token::defaultPath(), so the place itself is checked.
        // Port 40123 gives paper-workstation/40123.token under XDG_RUNTIME_DIR, which must be set
        // for this test.
        const QString path = QStringLiteral("%1/paper-workstation/%2.token")
                                 .arg(qEnvironmentVariable("XDG_RUNTIME_DIR"))
                                 .arg(started.port);
        QVERIFY2(
            started.out.contains("token in " + path.toUtf8() + " (readable by this user only)"),
            started.out.constData());
        QString problem;
        const QString given = token::readFile(path, &problem);
        QVERIFY2(token::isToken(given), qPrintable(problem));
        QVERIFY(given.size() >= 32);
        QCOMPARE(modeOf(path), 0600);
        // The folder is closed to others as well, so they cannot even list the ports in it.
        QCOMPARE(modeOf(QFileInfo(path).path()), 0700);
        QVERIFY(!started.out.contains(given.toUtf8())); // never printed
        // No token, then a well-formed one that is not this workstation's, then the right one.
        // With the refusals first, the last line also shows that they do not shut out the right
        // token.
        QVERIFY(!opensWith(started.port, "-"));
        QVERIFY(!opensWith(started.port, token::draw()));
        QVERIFY(opensWith(started.port, given));
        // stop() returns after the process has ended, so the file can be looked for at once.
        QVERIFY(stop(process, signal));
        QVERIFY(!QFile::exists(path));
    }

    // Each start draws a new token: one read before a restart no longer opens.
    void aRestartDrawsANewToken() {
        const QTemporaryDir folder;
        QProcess first;
        const Started one = start(first, folder, {});
        QVERIFY(one.port != 0);
        QString problem;
        // Read before the stop, as the file goes with the process.
        const QString before = token::readFile(token::defaultPath(one.port), &problem);
        QVERIFY(stop(first, SIGTERM));
        QProcess second;
        // Asks for the first one's port again, so both tokens belong to the same door and differ
        // only in the drawing.
        const Started two = start(second, folder, {"--port", QString::number(one.port)});
        QCOMPARE(two.port, one.port);
        const QString after = token::readFile(token::defaultPath(two.port), &problem);
        QVERIFY(token::isToken(after));
        QVERIFY(after != before);
        QVERIFY(!opensWith(two.port, before));
        QVERIFY(opensWith(two.port, after));
        QVERIFY(stop(second, SIGTERM));
    }

    // Without a runtime folder it goes under the data folder.
    void withoutARuntimeFolderItIsUnderTheDataFolder() {
        const QTemporaryDir folder;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Changes the child's environment only. The test process keeps its own, so
        // token::defaultPath() below still names the runtime folder.
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), folder.filePath("data"));
        QProcess process;
        const Started started = start(process, folder, {}, environment);
        QVERIFY2(started.port != 0, started.out.constData());
        const QString path =
            folder.filePath(QStringLiteral("data/paper-workstation/%1.token").arg(started.port));
        QVERIFY2(QFile::exists(path), started.out.constData());
        QCOMPARE(modeOf(path), 0600);
        QCOMPARE(modeOf(folder.filePath("data/paper-workstation")), 0700);
        QVERIFY(!QFile::exists(token::defaultPath(started.port))); // not in the runtime folder
        QVERIFY(stop(process, SIGTERM));
        QVERIFY(!QFile::exists(path));
    }

    // The option replaces the default place and does not add to it, so nothing may lie at the
    // default path. The folder elsewhere does not exist before; the executable has to make it.
    void tokenFilePutsItElsewhere() {
        const QTemporaryDir folder;
        const QString path = folder.filePath("elsewhere/ws.token");
        QProcess process;
        const Started started = start(process, folder, {"--token-file", path});
        QVERIFY2(started.port != 0, started.out.constData());
        QString problem;
        const QString given = token::readFile(path, &problem);
        QVERIFY2(token::isToken(given), qPrintable(problem));
        QCOMPARE(modeOf(path), 0600);
        QVERIFY(!QFile::exists(token::defaultPath(started.port)));
        QVERIFY(opensWith(started.port, given));
        QVERIFY(stop(process, SIGTERM));
        QVERIFY(!QFile::exists(path));
    }

    // Where the token cannot be written, it does not start: nothing listens
    // without its door.
    void aTokenThatCannotBeWrittenStopsTheStart() {
        const QTemporaryDir folder;
        // A plain file where a folder is needed: nothing can be made below it, not even by root,
        // whom permission bits would not stop.
        QFile blocker(folder.filePath("a-file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QProcess process;
        process.start(program(),
                      {"--port", "0", "--headless", "--account", folder.filePath("account.sqlite"),
                       "--token-file", folder.filePath("a-file/ws.token")});
        // Started without start(), as here the process is expected to end by itself.
        QVERIFY(process.waitForFinished(kWaitMs));
        QCOMPARE(process.exitCode(), 1);
        const QByteArray error = process.readAllStandardError();
        QVERIFY2(error.contains("the token programs need to connect cannot be written") &&
                     error.contains("--token-file"),
                 error.constData());
        QVERIFY(!process.readAllStandardOutput().contains("listening"));
    }

    // --no-token opens the door to anyone, and says so.
    void noTokenTakesEveryoneAndSaysSo() {
        const QTemporaryDir folder;
        QProcess process;
        const Started started = start(process, folder, {"--no-token"});
        QVERIFY2(started.port != 0, started.out.constData());
        QVERIFY(started.out.contains("no token (--no-token): any program of any user"));
        QVERIFY(!QFile::exists(token::defaultPath(started.port)));
        // The same opening without a token that is refused when the option is absent.
        QVERIFY(opensWith(started.port, "-"));
        QVERIFY(stop(process, SIGTERM));
    }

    void theOptionsAreTold() {
        QProcess help;
        help.start(program(), {"--help"});
        QVERIFY(help.waitForFinished(kWaitMs));
        // Folds line breaks and runs of blanks into single spaces, so the checks do not depend on
        // how the help is wrapped.
        const QString text = QString::fromUtf8(help.readAllStandardOutput()).simplified();
        QVERIFY2(text.contains("--no-token Unsafe:"), qPrintable(text));
        QVERIFY(text.contains("--token-file <FILE>"));
        QProcess both;
        // The two options contradict each other. That is a fault in the command line, told with 2,
        // apart from the 1 of a start that failed.
        both.start(program(), {"--no-token", "--token-file", "x.token"});
        QVERIFY(both.waitForFinished(kWaitMs));
        QCOMPARE(both.exitCode(), 2);
        QVERIFY(both.readAllStandardError().contains("give one of them"));
    }
};

REGISTER_TEST(PaperTokenFileTest)
#include "tst_paper_token_file.moc"

/*
 * Starts the built executables as child processes and judges them by exit status, output and error
 * text. Most checks take a command from a data table, find its path, and run it to the end under
 * an environment stripped of displays; describe then puts the whole result into a failure message.
 * The headless check handles its process itself, because there the program must keep running: it
 * waits for a connection to a local server and then kills the program. All runs share one
 * temporary home, which has to exist before the first of them.
 */
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/prctl.h>

#include "testsupport/test_registry.h"

namespace {

// The programs tested for a missing display. The paper-workstation is added by name only to the
// checks it shares with them.
const QStringList kPrograms{QStringLiteral("velquor"), QStringLiteral("dastrin"),
                            QStringLiteral("pomeral")};

// The paths are macros set by the build. Any name not matched here gets the path of the
// paper-workstation.
QString pathOf(const QString& command) {
    if (command == QLatin1String("velquor"))
        return QStringLiteral(VELQUOR_PATH);
    if (command == QLatin1String("dastrin"))
        return QStringLiteral(DASTRIN_PATH);
    if (command == QLatin1String("pomeral"))
        return QStringLiteral(POMERAL_PATH);
    return QStringLiteral(PAPER_WORKSTATION_PATH);
}

// The expected sentence is compared in full, so a change to its wording in the programs has to be
// made here too.
QString sentenceOf(const QString& command) {
    return command + QStringLiteral(": no display to open its window on; start it from a desktop "
                                    "session, or set QT_QPA_PLATFORM=offscreen for a headless run");
}

// An X display number nothing serves here.
QString deadDisplay() {
    // A number counts as unused only when it has neither a socket nor a lock file. If 987 has
    // either, 988 is tried next, up to 1099.
    for (int n = 987; n < 1100; ++n) {
        if (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) &&
            !QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            return QStringLiteral(":%1").arg(n);
    }
    // Empty when all the numbers are taken; the caller checks for that before building its rows.
    return QString();
}

// The environment of a session with no display, and a home of its own:
// whatever the test runs under (ctest sets QT_QPA_PLATFORM) is taken out.
QProcessEnvironment noDisplay(const QString& home) {
    // Starts from the real environment so that things like the library search path still reach the
    // program, then removes what could point it at a display, a workstation or the user's own
    // files.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "WORKSTATION_ADDRESS",
                             "XDG_SESSION_TYPE", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
        environment.remove(QString::fromLatin1(name));
    // With the XDG directories unset, their usual defaults lie below HOME, so settings and data go
    // to the temporary directory.
    environment.insert(QStringLiteral("HOME"), home);
    return environment;
}

// The defaults describe a failure, so a result that was not filled in cannot pass for a clean
// exit.
struct Run {
    bool finished = false;
    QProcess::ExitStatus status = QProcess::CrashExit;
    int exitCode = -1;
    QString out;
    QString err;
};

Run run(const QString& command, const QStringList& arguments,
        const QProcessEnvironment& environment) {
    QProcess process;
    process.setProcessEnvironment(environment);
    // It must not outlive the test, even one that crashed.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process.start(pathOf(command), arguments);
    Run result;
    // Does not wait for an end when the start already failed. A program that hangs is given up
    // after 20 seconds.
    result.finished = process.waitForStarted(10000) && process.waitForFinished(20000);
    if (!result.finished) {
        process.kill();
        // Waits again after the kill, so that the process is reaped and its last output can be
        // read below.
        process.waitForFinished(10000);
    }
    result.status = process.exitStatus();
    result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

QString describe(const Run& run) {
    // The last three texts go in with a single arg call, which replaces their places in one pass.
    // A "%3" inside the program's own output is therefore not taken for a placeholder.
    return QStringLiteral("exit %1%2\nstdout: %3\nstderr: %4")
        .arg(run.exitCode)
        .arg(run.status == QProcess::CrashExit ? QStringLiteral(" (crashed)") : QString(), run.out,
             run.err);
}

} // namespace

// The four executables as a shell or a desktop starts them: --help and
// --version anywhere (no display needed), any other argument refused with a
// one-line reason and status 2, and with no display to open a window on a
// plain sentence and status 1 instead of Qt's abort. Each is the real
// executable, run with an environment that names no display.
class ProgramStartTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A failure here makes Qt Test skip the other tests, which would otherwise run with an
    // unusable home.
    void initTestCase() { QVERIFY(m_home.isValid()); }

    void helpAndVersionNeedNoDisplay_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("argument");
        for (const QString& command :
             kPrograms + QStringList{QStringLiteral("paper-workstation")}) {
            for (const char* argument : {"--help", "--version"})
                QTest::addRow("%s %s", qPrintable(command), argument)
                    << command << QString::fromLatin1(argument);
        }
        // The short forms are asked of these programs only, not of the paper-workstation.
        for (const QString& command : kPrograms) {
            for (const char* argument : {"-h", "-v"})
                QTest::addRow("%s %s", qPrintable(command), argument)
                    << command << QString::fromLatin1(argument);
        }
    }
    void helpAndVersionNeedNoDisplay() {
        QFETCH(QString, command);
        QFETCH(QString, argument);
        const Run r = run(command, {argument}, noDisplay(m_home.path()));
        QVERIFY2(r.finished, qPrintable(describe(r)));
        QCOMPARE(r.status, QProcess::NormalExit);
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        QVERIFY2(r.err.isEmpty(), qPrintable(describe(r)));
        if (argument == QLatin1String("--version") || argument == QLatin1String("-v")) {
            // The output is compared whole: name, one space, version and line end, with nothing
            // before or after.
            QCOMPARE(r.out, command + u' ' + QStringLiteral(TOOLS_VERSION) + u'\n');
        } else {
            QVERIFY2(r.out.startsWith(QStringLiteral("Usage: ")), qPrintable(r.out));
            QVERIFY2(r.out.section(u'\n', 0, 0).contains(command), qPrintable(r.out));
            for (const char* option : {"--help", "--version"})
                QVERIFY2(r.out.contains(QLatin1String(option)), qPrintable(r.out));
        }
    }

    void anyOtherArgumentIsRefused_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("refused");
        for (const QString& command : kPrograms) {
            // Keeps the bytes alive for the constData() calls in the rows below.
            const QByteArray name = command.toUtf8();
            QTest::addRow("%s --bogus", name.constData())
                << command << QStringList{QStringLiteral("--bogus")} << QStringLiteral("--bogus");
            QTest::addRow("%s a word", name.constData())
                << command << QStringList{QStringLiteral("ES")} << QStringLiteral("ES");
            // Qt's own options are no exception: they have environment variables.
            QTest::addRow("%s -platform offscreen", name.constData())
                << command << QStringList{QStringLiteral("-platform"), QStringLiteral("offscreen")}
                << QStringLiteral("-platform");
            // A valid option does not excuse the one beside it: the refusal must name --port, and
            // stdout must stay empty, so no version may be printed first.
            QTest::addRow("%s --version beside one", name.constData())
                << command << QStringList{QStringLiteral("--version"), QStringLiteral("--port")}
                << QStringLiteral("--port");
        }
        // Looks for the bare word, without the dashes that the rows above expect.
        QTest::newRow("paper-workstation --bogus")
            << QStringLiteral("paper-workstation") << QStringList{QStringLiteral("--bogus")}
            << QStringLiteral("bogus");
    }
    void anyOtherArgumentIsRefused() {
        QFETCH(QString, command);
        QFETCH(QStringList, arguments);
        QFETCH(QString, refused);
        const Run r = run(command, arguments, noDisplay(m_home.path()));
        QVERIFY2(r.finished, qPrintable(describe(r)));
        QCOMPARE(r.status, QProcess::NormalExit);
        // Status 2 sets a refused argument apart from a missing display, which gives 1.
        QVERIFY2(r.exitCode == 2, qPrintable(describe(r)));
        QVERIFY2(r.out.isEmpty(), qPrintable(describe(r)));
        const QString first = r.err.section(u'\n', 0, 0);
        QVERIFY2(first.startsWith(command + QStringLiteral(": ")), qPrintable(describe(r)));
        QVERIFY2(first.contains(refused), qPrintable(describe(r)));
        if (command != QLatin1String("paper-workstation")) // it prints its help after the line
            QCOMPARE(r.err.count(u'\n'), 1);
    }

    void noDisplayIsSaidPlainly_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("platform");
        const QString dead = deadDisplay();
        // Without a dead display the rows would test something else, so the table fails here
        // instead.
        QVERIFY(!dead.isEmpty());
        for (const QString& command : kPrograms) {
            const QByteArray name = command.toUtf8();
            QTest::addRow("%s, no display named", name.constData())
                << command << QString() << QString();
            QTest::addRow("%s, a display that cannot be opened", name.constData())
                << command << dead << QString();
            // Naming a platform must not lead around the plain sentence; only the offscreen one
            // needs no display.
            QTest::addRow("%s, the X platform chosen and no display", name.constData())
                << command << QString() << QStringLiteral("xcb");
        }
    }
    void noDisplayIsSaidPlainly() {
        QFETCH(QString, command);
        QFETCH(QString, display);
        QFETCH(QString, platform);
        QProcessEnvironment environment = noDisplay(m_home.path());
        // An empty column leaves the variable unset, which is not the same as setting it to an
        // empty text.
        if (!display.isEmpty())
            environment.insert(QStringLiteral("DISPLAY"), display);
        if (!platform.isEmpty())
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        const Run r = run(command, {}, environment);
        QVERIFY2(r.finished, qPrintable(describe(r)));
        QVERIFY2(r.status == QProcess::NormalExit && r.exitCode == 1, qPrintable(describe(r)));
        // Only the end is compared, since Qt may print messages of its own before the sentence.
        QVERIFY2(r.err.endsWith(sentenceOf(command) + u'\n'), qPrintable(describe(r)));
        QVERIFY2(r.out.isEmpty(), qPrintable(describe(r)));
    }

    // A headless run asked for is no missing display: the window is made and
    // its link calls the workstation it is pointed at. (Dastrin calls only on
    // its Connect button; its start is the same code.)
    void aHeadlessRunOpensTheWindow_data() {
        QTest::addColumn<QString>("command");
        for (const char* command : {"velquor", "pomeral"})
            QTest::newRow(command) << QString::fromLatin1(command);
    }
    void aHeadlessRunOpensTheWindow() {
        QFETCH(QString, command);
        QTcpServer workstation;
        // No port is given, so the system picks a free one, and serverPort() below passes it on to
        // the program.
        QVERIFY(workstation.listen(QHostAddress::LocalHost));
        QSignalSpy called(&workstation, &QTcpServer::newConnection);
        QProcessEnvironment environment = noDisplay(m_home.path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("WORKSTATION_ADDRESS"),
                           QStringLiteral("127.0.0.1:%1").arg(workstation.serverPort()));
        QProcess process;
        process.setProcessEnvironment(environment);
        // Runs in the child between fork and exec, and the setting outlasts the exec. It has to be
        // installed before start.
        process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        process.start(pathOf(command), {});
        QVERIFY(process.waitForStarted(10000));
        // The wait runs the event loop, which the server needs to notice the connection;
        // waitForStarted does not run it.
        QVERIFY2(called.wait(20000), process.readAllStandardError().constData());
        // A connection alone is not enough: a program that called and then crashed must fail here.
        QCOMPARE(process.state(), QProcess::Running);
        // The window would stay open for good, so the program is killed, then waited for so that
        // it is not still running when its QProcess is destroyed.
        process.kill();
        QVERIFY(process.waitForFinished(10000));
    }

private:
    // Deleted with its contents when the test object goes. What one program writes there can be
    // seen by the next.
    QTemporaryDir m_home;
};

REGISTER_TEST(ProgramStartTest)
#include "tst_program_start.moc"

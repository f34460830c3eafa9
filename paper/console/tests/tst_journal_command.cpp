/*
 * Runs the built workstation program as a child process and judges it from outside, by its exit
 * code, its output and the files it leaves. The tests go through runWorkstation(), which hands
 * these back in a Run. The accounts and exported files lie in temporary folders.
 */
#include "paper/console/tests/journal_script.h"

#include <QProcess>
#include <QTest>
#include <csignal>
#include <sys/prctl.h>

#include "testsupport/test_registry.h"

using namespace paper::console::testing;

namespace {

// An exitCode of -1 means the program did not start or did not finish in time, and -2 that it
// crashed; neither matches a code the tests expect.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// The real executable, with no display: it must not need one to export.
Run runWorkstation(const QStringList& arguments) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // A platform chosen for the test run, such as offscreen, would otherwise be inherited and hide
    // a need for a display.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    QProcess workstation;
    workstation.setProcessEnvironment(environment);
    // Runs in the child between fork and exec, where little more than plain system calls is
    // allowed. It has the kernel kill the child when the thread that started it ends, so an
    // aborted test leaves no workstation running.
    workstation.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    workstation.start(QStringLiteral(PAPER_WORKSTATION_PATH), arguments);
    Run run;
    // After 30 seconds the run is given up; the QProcess destructor then kills the child.
    if (!workstation.waitForStarted() || !workstation.waitForFinished(30000))
        return run;
    run.exitCode = workstation.exitStatus() == QProcess::NormalExit ? workstation.exitCode() : -2;
    run.out = QString::fromUtf8(workstation.readAllStandardOutput());
    run.err = QString::fromUtf8(workstation.readAllStandardError());
    return run;
}

} // namespace

class JournalCommandTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // paper-workstation --export-journal writes what the console's export
    // writes, for the days asked, and starts no market.
    void theCommandWritesTheJournalOfTheDaysAsked() {
        ScriptedAccount script;
        QVERIFY(script.open());
        QVERIFY(writeJournalScript(script));
        // Closed first, so that the other process finds the account file released.
        script.account.close();
        const QString path = script.dir.filePath("march.csv");
        // Both ends of the range count, so the same day twice asks for that one day.
        const Run run = runWorkstation({"--account", script.path(), "--export-journal", path,
                                        "--from", "2026-03-03", "--to", "2026-03-03"});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QCOMPARE(linesOf(path), (QStringList{kTripsHeader, kTripB, kTripC, kTripD}));
        const QString fills = script.dir.filePath("march-fills.csv");
        // The header and four fills. This second file takes its name from the first, march.csv
        // giving march-fills.csv.
        QCOMPARE(linesOf(fills).size(), 1 + 4);
        QVERIFY2(
            run.out.contains(
                QStringLiteral("3 round trip(s) written to %1, 4 fill(s) to %2").arg(path, fills)),
            qPrintable(run.out));
        QVERIFY2(!run.out.contains("listening"), qPrintable(run.out));
    }

    // Exit code 2 stands for a request that makes no sense, 1 for a sound one whose account is
    // missing.
    void badRequestsAreRefusedWithAReason_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said");
        QTest::newRow("a range that ends before it starts")
            << QStringList{"--export-journal", "j.csv", "--from",
                           "2026-03-04",       "--to",  "2026-03-02"}
            << 2 << "--to is before --from";
        QTest::newRow("a day that is not one")
            << QStringList{"--export-journal", "j.csv", "--from", "2026-02-30"} << 2
            << "--from takes a date as YYYY-MM-DD";
        QTest::newRow("--to alone")
            << QStringList{"--to", "2026-03-02"} << 2 << "--to goes with --export-journal";
        QTest::newRow("no account there")
            << QStringList{"--export-journal", "j.csv"} << 1 << "there is no account at";
    }
    void badRequestsAreRefusedWithAReason() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        const QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The account named does not exist in any of the rows, yet the first three are refused for
        // their options, so those are checked before the account is looked for.
        const Run run =
            runWorkstation(QStringList{"--account", dir.filePath("none.sqlite")} + arguments);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(run.err.contains(said), qPrintable(run.err));
        // A refused export must not leave a new, empty account behind; SQLite creates a missing
        // file on opening by default.
        QVERIFY(!QFile::exists(dir.filePath("none.sqlite")));
    }

    void theOptionsAreInTheHelp() {
        const Run run = runWorkstation({"--help"});
        QCOMPARE(run.exitCode, 0);
        for (const char* option : {"--export-journal", "--from", "--to"})
            QVERIFY2(run.out.contains(QString::fromLatin1(option)), option);
    }
};

REGISTER_TEST(JournalCommandTest)
#include "tst_journal_command.moc"

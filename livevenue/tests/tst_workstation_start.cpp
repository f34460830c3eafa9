// How the two workstations start: the live one only with --fix, under its
// own name, on an account apart from paper's; paper-workstation never with it.

#include "fix_peer.h"
#include "livevenue/live_settings.h"
#include "paper/testing/process/paper_process.h"
#include "testsupport/test_registry.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// What one finished run left behind: its exit code and both output streams decoded as UTF-8, so
// that a test can check a refusal's status and its wording together.
struct Run {
    int status = -1;
    QString out;
    QString err;
};

// Blocks for up to 20 seconds, so it suits runs that end by themselves, such as a help text or a
// refusal at start. A program still running when the QProcess goes out of scope is killed by its
// destructor.
Run runProgram(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(20000);
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

} // namespace

// Checks the command line and the start of the two real programs. Runs that end by themselves go
// through runProgram and are judged by exit code and output; the one that stays up goes through
// PaperProcess, which waits for it to listen. The last two tests start no program and call the
// livevenue settings functions directly.
class WorkstationStart : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void helpListsFixOnALineOfItsOwn() {
        const Run run = runProgram(QStringLiteral(WORKSTATION_PROGRAM), {"--help"});
        QCOMPARE(run.status, 0);
        const QStringList lines = run.out.split(QLatin1Char('\n'));
        // Trimmed because help texts indent their options. The option must begin the line, so a
        // mention of --fix inside another option's description does not count.
        QVERIFY2(std::any_of(lines.begin(), lines.end(),
                             [](const QString& line) {
                                 return line.trimmed().startsWith("--fix <SESSION.cfg>");
                             }),
                 qPrintable(run.out));
        // The options it shares with paper-workstation are there too.
        QVERIFY(run.out.contains("--account <FILE>"));
        QVERIFY(run.out.contains("--port <N>"));
        // The live program sets its tick to 0 and leaves price moves to the counterparty's quotes,
        // so it must not offer an option for them.
        QVERIFY(!run.out.contains("--tick-ms"));
    }

    // paper-workstation lists --fix too, on a line of its own, to say it is refused there.
    void paperHelpListsFixAsRefused() {
        const Run run = runProgram(QStringLiteral(PAPER_WORKSTATION_PROGRAM), {"--help"});
        QCOMPARE(run.status, 0);
        const QStringList lines = run.out.split(QLatin1Char('\n'));
        // The line itself is kept, not just the fact that it exists, because the word "Refused"
        // has to stand on the same line as the option.
        const auto fix = std::find_if(lines.begin(), lines.end(), [](const QString& line) {
            return line.trimmed().startsWith("--fix <SESSION.cfg>");
        });
        QVERIFY2(fix != lines.end(), qPrintable(run.out));
        QVERIFY2(fix->contains("Refused"), qPrintable(*fix));
        // Wrapped as the terminal's width says.
        QVERIFY(run.out.simplified().contains("start \"workstation --fix SESSION.cfg\""));
    }

    void withoutFixItRefusesToStart() {
        const Run run = runProgram(QStringLiteral(WORKSTATION_PROGRAM), {"--headless"});
        // Status 2 is for a command line that is refused; a start that fails later, with good
        // arguments, ends with 1. The check for --fix comes before the account is opened, so this
        // run needs no account path of its own.
        QCOMPARE(run.status, 2);
        // Matched from the very start of the error output, so nothing may be printed ahead of the
        // refusal.
        QVERIFY2(run.err.startsWith("workstation: it trades for real and starts only with --fix "
                                    "SESSION.cfg"),
                 qPrintable(run.err));
        QVERIFY(run.err.contains("paper-workstation"));
    }

    // Each row is another way to write the same option. The single dash needs a row of its own
    // because QCommandLineParser by default reads -fix as the short options f, i and x.
    void paperWorkstationRefusesFix_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("separate") << QStringList{"--headless", "--fix", "session.cfg"};
        QTest::newRow("joined") << QStringList{"--fix=session.cfg"};
        QTest::newRow("single dash") << QStringList{"-fix", "session.cfg"};
    }
    void paperWorkstationRefusesFix() {
        QFETCH(QStringList, arguments);
        const Run run = runProgram(QStringLiteral(PAPER_WORKSTATION_PROGRAM), arguments);
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.contains("never sends an order anywhere real"), qPrintable(run.err));
        QVERIFY(run.err.contains("workstation --fix SESSION.cfg"));
        // The refusal goes to the error output alone; a program reading standard output must see
        // nothing that looks like a start.
        QVERIFY(run.out.isEmpty());
    }

    void unreadableSettingsAreRefusedPlainly() {
        QTemporaryDir folder;
        const Run run = runProgram(QStringLiteral(WORKSTATION_PROGRAM),
                                   {"--headless", "--fix", folder.filePath("missing.cfg"),
                                    "--account", folder.filePath("live.sqlite")});
        // Status 1, not 2: the arguments are well formed and the file behind them is at fault. The
        // settings are read before the account is opened and its folder made, which the last check
        // here relies on.
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains("the FIX settings file") && run.err.contains("cannot be read"),
                 qPrintable(run.err));
        // Nothing was made for an account that never started.
        QVERIFY(!QFileInfo::exists(folder.filePath("live.sqlite.fix")));
    }

    // The store and log where the settings name them, as given, else beside
    // the account; private either way, and the start says where they are.
    void theStoreAndLogAreWhereTheSettingsSay_data() {
        QTest::addColumn<bool>("named");
        QTest::newRow("named in the settings") << true;
        QTest::newRow("beside the account") << false;
    }
    void theStoreAndLogAreWhereTheSettingsSay() {
        QFETCH(bool, named);
        QTemporaryDir folder;
        // Neither "own" nor the two folders in it exist yet, so the run has to make them itself
        // and their permissions below are its doing.
        const QString store = folder.filePath("own/store");
        const QString log = folder.filePath("own/log");
        const QString settings = folder.filePath("session.cfg");
        // Nobody listens on the port: the workstation starts all the same, the venue down.
        fixvenue::testing::writeText(
            settings,
            fixvenue::testing::initiatorSettings(
                fixvenue::testing::freePort(), QStringLiteral("LIVE1"), QStringLiteral("NOBODY")) +
                (named ? QStringLiteral("FileStorePath=%1\nFileLogPath=%2\n").arg(store, log)
                       : QString()));
        paper::testing::PaperProcess live(QStringLiteral(WORKSTATION_PROGRAM),
                                          {QStringLiteral("--fix"), settings});
        QVERIFY2(live.start(), qPrintable(live.errorString()));
        // The session folder is the account's path with ".fix" added, and is the default home of
        // the store and log.
        const QString beside = live.accountPath() + QStringLiteral(".fix");
        const QString storeAt = named ? store : beside + QStringLiteral("/store");
        const QString logAt = named ? log : beside + QStringLiteral("/log");
        // Said just after "listening", which is what start() waits for.
        QTRY_COMPARE(live.lines(QStringLiteral("LIVE: orders go to NOBODY")).size(), 1);
        const QStringList said = live.lines(QStringLiteral("LIVE: orders go to NOBODY"));
        QVERIFY2(
            said.constFirst().endsWith(QStringLiteral("FIX store %1, log %2").arg(storeAt, logAt)),
            qPrintable(said.constFirst()));
        // Every group and other bit, with the owner's left out: a folder with mode 0700 leaves
        // nothing under this mask, one with 0750 does.
        const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                            QFileDevice::WriteOther | QFileDevice::ExeOther;
        // The folder beside the account is expected in both rows: even when the store and log are
        // named elsewhere, the account's tag is kept there.
        for (const QString& made : {storeAt, logAt, beside}) {
            QVERIFY2(QFileInfo(made).isDir(), qPrintable(made));
            QCOMPARE(QFileInfo(made).permissions() & others, QFileDevice::Permissions());
        }
        // Named ones are used as given: nothing of theirs beside the account.
        QCOMPARE(QFileInfo::exists(beside + QStringLiteral("/store")), !named);
        QCOMPARE(QFileInfo::exists(beside + QStringLiteral("/log")), !named);
        QVERIFY(live.kill());
    }

    void liveKeepsItsOwnAccountAndFolder() {
        QVERIFY(livevenue::defaultAccount().endsWith("/live-account.sqlite"));
        QVERIFY(!livevenue::defaultAccount().contains("paper"));
        QTemporaryDir folder;
        const QString fix = livevenue::sessionFolder(folder.filePath("a.sqlite"));
        QCOMPARE(fix, folder.filePath("a.sqlite.fix"));
        // An empty answer means success; otherwise it is the text of what went wrong.
        QVERIFY(livevenue::makePrivate(fix).isEmpty());
        QCOMPARE(QFileInfo(fix).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                                 QFileDevice::WriteGroup | QFileDevice::ExeOther),
                 QFileDevice::Permissions());
    }

    void anAccountKeepsItsTagAndANewOneDrawsAnother() {
        QTemporaryDir folder;
        QString error;
        const QString first = livevenue::accountTag(folder.path(), false, &error);
        // The program puts this tag and a colon before its ClOrdIDs, so its length is part of
        // every id the counterparty sees.
        QCOMPARE(first.size(), 6);
        // Asked again without a fresh start, the tag comes back unchanged, so a restarted
        // workstation goes on with the prefix its earlier orders carry.
        QCOMPARE(livevenue::accountTag(folder.path(), false, &error), first);
        QCOMPARE(QFileInfo(folder.filePath("account-tag")).permissions() &
                     (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());
        // Started afresh: its ClOrdIDs must not meet the old account's.
        const QString fresh = livevenue::accountTag(folder.path(), true, &error);
        // An empty tag means failure, and would also differ from the first one, so it is ruled out
        // before the comparison.
        QVERIFY(!fresh.isEmpty());
        QVERIFY(fresh != first);
        // The new tag has replaced the old one in the folder, so later starts keep to it.
        QCOMPARE(livevenue::accountTag(folder.path(), false, &error), fresh);
    }
};

REGISTER_TEST(WorkstationStart)
#include "tst_workstation_start.moc"

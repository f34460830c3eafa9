/*
 * Checks when the workstation wants its console, and that the market runs when there is none to
 * show. The first test asks consoleWanted() directly, with the display variables set for the time
 * of the check and a command line built by hand. The second starts the real program as a child
 * with an environment of its own, collects both its output streams, and ends it once it listens.
 * The variables belong to the whole test process, so they must be put back before another test
 * runs.
 */
#include "paper/console/console_launch.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/prctl.h>

#include "testsupport/test_registry.h"

using paper::console::consoleWanted;

namespace {

// Sets the display variables for one check and puts them back after.
class DisplayEnvironment {
public:
    // All three variables are saved before they are changed. An empty argument removes its
    // variable, so "no display" is tested with the name unset and not with an empty value.
    DisplayEnvironment(const QByteArray& display, const QByteArray& wayland,
                       const QByteArray& platform) {
        for (const char* name : kNames)
            m_saved.push_back({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        set("DISPLAY", display);
        set("WAYLAND_DISPLAY", wayland);
        set("QT_QPA_PLATFORM", platform);
    }
    ~DisplayEnvironment() {
        for (const Saved& s : m_saved) {
            if (s.wasSet)
                qputenv(s.name, s.value);
            else
                qunsetenv(s.name);
        }
    }

private:
    // Every variable the constructor sets must be listed here, or its earlier value would not come
    // back.
    static constexpr const char* kNames[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    struct Saved {
        // Points at a literal from kNames, so it stays valid without a copy.
        const char* name;
        QByteArray value;
        // qgetenv() returns an empty array both for an unset variable and for an empty one, so the
        // difference is kept here.
        bool wasSet;
    };
    static void set(const char* name, const QByteArray& value) {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    std::vector<Saved> m_saved;
};

bool wanted(const QStringList& arguments) {
    // The command line starts with the program's name, as it does in main(), so the options begin
    // at index 1.
    QList<QByteArray> bytes{"paper-workstation"};
    for (const QString& a : arguments)
        bytes << a.toUtf8();
    // The pointers are taken after the last argument is added. They only borrow from bytes, which
    // must live until consoleWanted() returns.
    std::vector<const char*> argv;
    for (const QByteArray& b : bytes)
        argv.push_back(b.constData());
    return consoleWanted(static_cast<int>(argv.size()), argv.data());
}

// An X display number nothing serves here.
QString deadDisplay() {
    // A running X server normally leaves a socket and a lock file under /tmp, so a number with
    // neither is taken as free. The search covers 987 to 1099 and gives a name such as ":987".
    for (int n = 987; n < 1100; ++n) {
        if (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) &&
            !QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            return QStringLiteral(":%1").arg(n);
    }
    // Empty when each number is in use. The caller must check for it, because an empty name would
    // turn its row into the case with no display.
    return QString();
}

} // namespace

class ConsoleLaunchTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows that test an argument or a platform keep DISPLAY set, so a false there cannot come
    // from a missing display.
    void theConsoleOpensOnlyWithADisplayAndWithoutHeadless_data() {
        QTest::addColumn<QByteArray>("display");
        QTest::addColumn<QByteArray>("wayland");
        QTest::addColumn<QByteArray>("platform");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("opens");
        QTest::newRow("no display")
            << QByteArray() << QByteArray() << QByteArray() << QStringList{} << false;
        QTest::newRow("an X display") << QByteArray(":5") << QByteArray() << QByteArray()
                                      << QStringList{"--port", "0"} << true;
        QTest::newRow("a Wayland display")
            << QByteArray() << QByteArray("wayland-0") << QByteArray() << QStringList{} << true;
        QTest::newRow("--headless") << QByteArray(":5") << QByteArray() << QByteArray()
                                    << QStringList{"--port", "0", "--headless"} << false;
        QTest::newRow("--help only prints")
            << QByteArray(":5") << QByteArray() << QByteArray() << QStringList{"--help"} << false;
        QTest::newRow("--version only prints") << QByteArray(":5") << QByteArray() << QByteArray()
                                               << QStringList{"--version"} << false;
        QTest::newRow("--export-journal only writes files")
            << QByteArray(":5") << QByteArray() << QByteArray()
            << QStringList{"--export-journal", "j.csv"} << false;
        QTest::newRow("--export-journal=FILE too")
            << QByteArray(":5") << QByteArray() << QByteArray()
            << QStringList{"--export-journal=j.csv"} << false;
        // Qt's offscreen platform shows no windows, so naming it outweighs the display that is
        // set.
        QTest::newRow("a platform that draws nowhere")
            << QByteArray(":5") << QByteArray() << QByteArray("offscreen") << QStringList{}
            << false;
    }
    void theConsoleOpensOnlyWithADisplayAndWithoutHeadless() {
        QFETCH(QByteArray, display);
        QFETCH(QByteArray, wayland);
        QFETCH(QByteArray, platform);
        QFETCH(QStringList, arguments);
        QFETCH(bool, opens);
        // This must be a named object: a temporary would put the variables back before wanted()
        // runs. Its destructor also runs when the comparison fails and returns early.
        const DisplayEnvironment environment(display, wayland, platform);
        QCOMPARE(wanted(arguments), opens);
    }

    // With no display, or one that cannot be opened, the market runs all the
    // same, without its console.
    void withoutADisplayTheMarketRuns_data() {
        QTest::addColumn<QString>("display");
        // Tells whether the child should try a display and report on its error stream that it goes
        // on without the console.
        QTest::addColumn<bool>("triesTheDisplay");
        const QString dead = deadDisplay();
        QVERIFY(!dead.isEmpty());
        QTest::newRow("a display that cannot be opened") << dead << true;
        QTest::newRow("no display named") << QString() << false;
    }
    void withoutADisplayTheMarketRuns() {
        QFETCH(QString, display);
        QFETCH(bool, triesTheDisplay);
        // The child starts from this process's environment without the three display variables, so
        // it cannot open a window on the desktop of whoever runs the test.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("DISPLAY"));
        if (!display.isEmpty())
            environment.insert(QStringLiteral("DISPLAY"), display);
        const QTemporaryDir accounts; // an account of its own, never the user's
        QVERIFY(accounts.isValid());
        QProcess workstation;
        workstation.setProcessEnvironment(environment);
        // It must not outlive the test, even one that crashed.
        workstation.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        // Port 0 takes any free port, so a workstation already running is not in the way.
        workstation.start(QStringLiteral(PAPER_WORKSTATION_PATH),
                          {QStringLiteral("--port"), QStringLiteral("0"),
                           QStringLiteral("--account"),
                           accounts.filePath(QStringLiteral("account.sqlite"))});
        QVERIFY(workstation.waitForStarted());
        // Output may arrive in pieces, so it is collected: a phrase split over two reads is still
        // found.
        QByteArray out;
        QByteArray err;
        connect(&workstation, &QProcess::readyReadStandardOutput, this,
                [&] { out += workstation.readAllStandardOutput(); });
        connect(&workstation, &QProcess::readyReadStandardError, this,
                [&] { err += workstation.readAllStandardError(); });
        QTRY_VERIFY_WITH_TIMEOUT(out.contains("listening on 127.0.0.1:"), 10000);
        // Checked both ways: the message must be there for the display that fails and must be
        // absent when none was named.
        QVERIFY2(err.contains("running without the console") == triesTheDisplay, err.constData());
        // On Unix this sends SIGTERM. The workstation has to handle it and leave with code 0,
        // since a process killed by the signal would be reported as CrashExit.
        workstation.terminate();
        QVERIFY(workstation.waitForFinished(10000));
        QCOMPARE(workstation.exitStatus(), QProcess::NormalExit);
        QCOMPARE(workstation.exitCode(), 0);
    }
};

REGISTER_TEST(ConsoleLaunchTest)
#include "tst_console_launch.moc"

/*
 * Checks how a SessionFile finds, claims and fills the file that keeps a session name between
 * runs, using real folders on disk. Table-driven tests first pin down the pure naming functions;
 * the claiming tests then construct SessionFile objects and look at the paths, bytes and modes
 * that result. A claim lasts as long as its object, so block scopes and resets decide when a file
 * is free for the next claim. A helper process stands in for a second program, so that a claim can
 * also end by a kill instead of a destructor. The tests share one temporary config folder, made
 * anew before each row and removed after it.
 */
#include "testsupport/test_registry.h"
#include "workstation/link/link_session.h"
#include "workstation/link/session_file.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using workstation::SessionFile;

namespace {

// The expected paths below spell this port out as _7496, and its successor as _7497, so they must
// change together with it.
constexpr quint16 kPort = 7496;

// Gives 0 when stat fails, so a missing file fails a comparison with 0600 or 0700 instead of
// passing unnoticed.
mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    // The mask drops the file type bits but keeps setuid, setgid and sticky, so a stray special
    // bit also breaks an exact comparison.
    return st.st_mode & 07777;
}

// The "(none)" marker tells a file that cannot be opened from an empty one; at six characters with
// brackets it can never pass for a session name.
QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

// Replaces the whole content. QFile buffers, so the bytes reach the disk at the latest when the
// local file closes on return, before the caller makes its claim.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// What the folder holds besides . and .., sorted.
QStringList entriesOf(const QString& folder) {
    // Hidden and System are asked for so that a dot-named temporary or a dangling link left by a
    // claim shows up in the list too.
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Whether this user can still write into a folder whose mode says it cannot
// (root can): such a row has nothing to show.
bool modesBindUs(const QString& folder) {
    // Asks the system instead of reading the mode bits, because root passes this check whatever
    // the bits say. Call it after the mode has been changed.
    return ::access(QFile::encodeName(folder).constData(), W_OK) != 0;
}

// Restores the umask it replaced when it goes.
struct Umask {
    // umask() sets the new mask and returns the old one in a single call. The mask belongs to the
    // whole process, so it must be put back even when a failed check returns early from the test;
    // the destructor sees to that.
    explicit Umask(mode_t mask)
        : saved(::umask(mask)) {}
    ~Umask() { ::umask(saved); }
    // A copy would restore the mask a second time, possibly after someone else had changed it.
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;
    mode_t saved;
};

// Another process holding a session file, until killed.
struct Holder {
    // Destroying a QProcess kills a child that still runs, so a test that fails halfway leaves no
    // holder behind.
    QProcess process;
    QString line; // what it said

    // Returns true once the child has printed a line, which is the signal that it has got as far
    // as its claim. What the line says is left to the caller to check.
    bool start(const QString& config, const QString& program, const QString& host, quint16 port) {
        process.start(QStringLiteral(SESSION_FILE_HOLDER_PATH),
                      {config, program, host, QString::number(port)});
        if (!process.waitForStarted(10000))
            return false;
        // Waits with the event loop running, since the child's output arrives through it; a bare
        // sleep would not fill the read buffer.
        if (!QTest::qWaitFor([this] { return process.canReadLine(); }, 10000))
            return false;
        line = QString::fromUtf8(process.readLine()).trimmed();
        return true;
    }
};

} // namespace

// Claims are locals of the test functions, so they are gone before cleanup() removes the folder
// beneath them.
class TestSessionFile : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_config;

    // Only builds the path; tests that need the folder beforehand create it themselves. The
    // program name must match the one claim() passes.
    QString sessions() const { return m_config->path() + QStringLiteral("/velquor/sessions"); }
    // Keep the returned pointer for as long as the claim should hold: dropping it frees the file,
    // and the next claim may then take the same one.
    std::unique_ptr<SessionFile> claim(const QString& host = QString(), quint16 port = kPort) {
        return std::make_unique<SessionFile>(m_config->path(), QStringLiteral("velquor"), host,
                                             port);
    }

private Q_SLOTS:
    // Qt Test runs this before each data row as well, so no row sees the files of another.
    void init() {
        m_config = std::make_unique<QTemporaryDir>();
        QVERIFY(m_config->isValid());
    }
    void cleanup() {
        // A folder a row made read-only must go too.
        QFile::setPermissions(m_config->path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Comes after the config folder, because without search permission there the path to this
        // one cannot be reached. Where no such folder exists the call fails, and the result is
        // ignored.
        QFile::setPermissions(sessions(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_config.reset();
    }

    // ------------------------------------------------------------ names

    void configFolder_data() {
        QTest::addColumn<QString>("xdgConfigHome");
        QTest::addColumn<QString>("expected");
        QTest::newRow("unset or empty: ~/.config") << QString() << "/home/ann/.config";
        QTest::newRow("set") << "/srv/conf"
                             << "/srv/conf";
        QTest::newRow("set, with a trailing slash") << "/srv/conf/"
                                                    << "/srv/conf";
        QTest::newRow("relative: ignored") << "conf"
                                           << "/home/ann/.config";
    }
    // The function takes both values as arguments, so this table needs no change to the
    // environment.
    void configFolder() {
        QFETCH(QString, xdgConfigHome);
        QFETCH(QString, expected);
        QCOMPARE(workstation::configFolderFor(xdgConfigHome, QStringLiteral("/home/ann")),
                 expected);
    }

    // No folder given: $XDG_CONFIG_HOME, else ~/.config, as the environment
    // says when the claim is made.
    void defaultFolderFromTheEnvironment_data() {
        QTest::addColumn<QString>("xdg"); // "unset", "relative", or a folder under the test's
        QTest::addColumn<QString>("under");
        QTest::newRow("set") << "xdg"
                             << "xdg";
        QTest::newRow("empty") << ""
                               << "home/.config";
        QTest::newRow("unset") << "unset"
                               << "home/.config";
        QTest::newRow("relative") << "relative"
                                  << "home/.config";
    }
    // Points HOME into the temporary folder, then claims with an empty config folder. The folder
    // function and the claim have to arrive at the same place.
    void defaultFolderFromTheEnvironment() {
        QFETCH(QString, xdg);
        QFETCH(QString, under);
        const QByteArray savedHome = qgetenv("HOME");
        const QByteArray savedXdg = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", QFile::encodeName(m_config->path() + QStringLiteral("/home")));
        if (xdg == u"unset")
            qunsetenv("XDG_CONFIG_HOME");
        else if (xdg == u"relative")
            qputenv("XDG_CONFIG_HOME", "xdg");
        else
            qputenv("XDG_CONFIG_HOME", xdg.isEmpty()
                                           ? QByteArray()
                                           : QFile::encodeName(m_config->path() + u'/' + xdg));
        const QString folder = workstation::defaultConfigFolder();
        const SessionFile file(QString(), QStringLiteral("velquor"), QString(), kPort);
        // Restored before the comparisons, since a failing QCOMPARE returns at once and would
        // leave later tests with the changed variables.
        qputenv("HOME", savedHome);
        qputenv("XDG_CONFIG_HOME", savedXdg);
        QCOMPARE(folder, m_config->path() + u'/' + under);
        QCOMPARE(file.path(), m_config->path() + u'/' + under +
                                  QStringLiteral("/velquor/sessions/127.0.0.1_7496"));
    }

    void sessionFileName_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("name");
        QTest::newRow("empty: loopback") << "" << 7496 << "127.0.0.1_7496";
        QTest::newRow("localhost") << "localhost" << 7496 << "127.0.0.1_7496";
        QTest::newRow("localhost in capitals") << "LocalHost" << 7496 << "127.0.0.1_7496";
        QTest::newRow("127.0.0.1") << "127.0.0.1" << 7496 << "127.0.0.1_7496";
        QTest::newRow("another port") << "" << 4001 << "127.0.0.1_4001";
        QTest::newRow("a host name, lower-cased") << "WS.Example" << 4001 << "ws.example_4001";
        QTest::newRow("IPv6 loopback: another address") << "::1" << 7496 << "::1_7496";
        // Only the slashes are encoded: "../../x" becomes "..%2F..%2Fx", a single path component
        // in which the dots no longer climb.
        QTest::newRow("a slash never reaches outside the folder")
            << "../../x" << 1 << "..%2F..%2Fx_1";
        QTest::newRow("a space") << "a b" << 1 << "a%20b_1";
        // The percent sign is itself encoded, which keeps names apart: host "a b" gives "a%20b",
        // while host "a%20b" gives "a%2520b".
        QTest::newRow("a percent sign") << "a%20b" << 1 << "a%2520b_1";
        // Encoding works on UTF-8 bytes, so the one letter made of C3 B6 turns into two escapes.
        QTest::newRow("beyond ASCII") << QString::fromUtf8("h\xC3\xB6st") << 1 << "h%C3%B6st_1";
    }
    void sessionFileName() {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, name);
        QCOMPARE(workstation::sessionFileName(host, quint16(port)), name);
    }

    void sessionsFolder_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("folder");
        QTest::newRow("a program") << "velquor"
                                   << "/c/velquor/sessions";
        QTest::newRow("no name") << ""
                                 << "/c/workstation-link/sessions";
        QTest::newRow("a slash") << "../x"
                                 << "/c/..%2Fx/sessions";
        // A program named just ".." would be the parent folder, so here the dots are encoded too.
        // In "../x" encoding the slash is enough, because "..%2Fx" is an ordinary name.
        QTest::newRow("dot dot") << ".."
                                 << "/c/%2E%2E/sessions";
    }
    void sessionsFolder() {
        QFETCH(QString, program);
        QFETCH(QString, folder);
        QCOMPARE(workstation::sessionsFolder(QStringLiteral("/c"), program), folder);
    }

    // The lengths sit on both sides of each limit: 16 and 64 pass, 15 and 65 do not. The last name
    // is 21 characters, well inside the range, so it can fail only for its dot.
    void names() {
        const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9_-]{16,64}$"));
        const QString run = workstation::newRunName();
        QVERIFY2(valid.match(run).hasMatch(), qPrintable(run));
        QVERIFY(workstation::newRunName() != run);
        QVERIFY(workstation::isSessionName(QString(16, u'a')));
        QVERIFY(workstation::isSessionName(QString(64, u'-')));
        QVERIFY(!workstation::isSessionName(QString(15, u'a')));
        QVERIFY(!workstation::isSessionName(QString(65, u'a')));
        QVERIFY(!workstation::isSessionName(QString(20, u'a') + u'.'));
    }

    // ------------------------------------------------------------ claiming

    // A program started again gets the session of its last run, under any
    // spelling of the loopback address.
    void sameSessionNextTime_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("the same host") << ""
                                       << "";
        QTest::newRow("empty, then localhost") << ""
                                               << "localhost";
        QTest::newRow("localhost, then 127.0.0.1") << "localhost"
                                                   << "127.0.0.1";
        QTest::newRow("127.0.0.1, then empty") << "127.0.0.1"
                                               << "";
    }
    // The first claim lives in an inner block and is released at its end. Were it still held, the
    // second claim would be given the "-2" file and another session.
    void sameSessionNextTime() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QString session;
        {
            const auto file = claim(first);
            QVERIFY2(file->kept(), qPrintable(file->problem()));
            QCOMPARE(file->path(), sessions() + QStringLiteral("/127.0.0.1_7496"));
            QCOMPARE(file->address(), QStringLiteral("127.0.0.1_7496"));
            QVERIFY(file->problem().isEmpty());
            QVERIFY(workstation::isSessionName(file->session()));
            QCOMPARE(contentOf(file->path()), file->session().toLatin1() + '\n');
            session = file->session();
        }
        const auto again = claim(second);
        QCOMPARE(again->path(), sessions() + QStringLiteral("/127.0.0.1_7496"));
        QCOMPARE(again->session(), session);
        // Another address is another session.
        const auto other = claim(first, kPort + 1);
        // Claimed while the previous one is still held: the port is part of the name, so the two
        // do not compete and no suffix appears.
        QCOMPARE(other->path(), sessions() + QStringLiteral("/127.0.0.1_7497"));
        QVERIFY(other->session() != session);
    }

    // Two at once never share a session; a freed file goes to the next claim.
    void twoAtOnceGetTwo() {
        auto first = claim();
        const auto second = claim(QStringLiteral("localhost"));
        const auto third = claim();
        QCOMPARE(first->path(), sessions() + QStringLiteral("/127.0.0.1_7496"));
        QCOMPARE(second->path(), sessions() + QStringLiteral("/127.0.0.1_7496-2"));
        QCOMPARE(third->path(), sessions() + QStringLiteral("/127.0.0.1_7496-3"));
        QVERIFY(first->session() != second->session());
        QVERIFY(second->session() != third->session());
        QVERIFY(first->session() != third->session());
        const QString firstSession = first->session();
        first.reset();
        // The base name is free again while "-2" and "-3" are still held, so the claim must go
        // back to the first free name, not on to "-4".
        const auto next = claim();
        QCOMPARE(next->path(), sessions() + QStringLiteral("/127.0.0.1_7496"));
        QCOMPARE(next->session(), firstSession);
        QCOMPARE(contentOf(second->path()), second->session().toLatin1() + '\n');
    }

    // Another process holds the file: this one takes the next. Killed with
    // SIGKILL, it leaves its lock file behind, and the next claim takes its
    // session over.
    void lockOfAKilledProcessIsTakenOver() {
        // Needs a real second process: an object in this one would run its destructor and let go
        // in the ordinary way.
        Holder holder;
        QVERIFY2(holder.start(m_config->path(), QStringLiteral("velquor"), QString(), kPort),
                 qPrintable(holder.process.errorString()));
        const QString base = sessions() + QStringLiteral("/127.0.0.1_7496");
        QCOMPARE(holder.line, QStringLiteral("held ") + base);
        // Read while the holder is alive, to be compared with what the claim after the kill
        // returns.
        const QByteArray held = contentOf(base);
        {
            const auto meanwhile = claim();
            QCOMPARE(meanwhile->path(), base + QStringLiteral("-2"));
            QVERIFY(meanwhile->session().toLatin1() + '\n' != held);
        }
        holder.process.kill(); // SIGKILL: no chance to let go
        // Also reaps the child. Until then its process id would still exist, and the lock could
        // look as if it had a living owner.
        QVERIFY(holder.process.waitForFinished(10000));
        QCOMPARE(holder.process.exitStatus(), QProcess::CrashExit);
        // Shows that the next claim meets a leftover lock, so success there is a takeover and not
        // the use of a file already let go.
        QVERIFY(QFile::exists(base + QStringLiteral(".lock")));
        const auto after = claim();
        QCOMPARE(after->path(), base);
        QCOMPARE(after->session().toLatin1() + '\n', held);
    }

    // A file that holds no session gets a new one, written whole; one that
    // holds a session keeps it.
    void badContentIsReplaced_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("kept");
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("a newline alone") << QByteArray("\n") << false;
        QTest::newRow("15 characters") << QByteArray(15, 'a') << false;
        QTest::newRow("65 characters") << QByteArray(65, 'a') << false;
        QTest::newRow("a character outside the alphabet")
            << QByteArray("abcdefghijklmnop+") << false;
        QTest::newRow("two lines") << QByteArray("abcdefghijklmnop\nabcdefghijklmnop\n") << false;
        // One final newline is accepted and no more; sixteen good characters followed by two are
        // refused.
        QTest::newRow("two newlines") << QByteArray("abcdefghijklmnop\n\n") << false;
        QTest::newRow("a carriage return") << QByteArray("abcdefghijklmnop\r\n") << false;
        QTest::newRow("a space before") << QByteArray(" abcdefghijklmnop") << false;
        // The length is given because the constructor would otherwise stop at the NUL: 8 letters,
        // the NUL and 8 more make 17 bytes. Cut short, the row would test only a name of 8.
        QTest::newRow("a NUL") << QByteArray("abcdefgh\0ijklmnop", 17) << false;
        QTest::newRow("not ASCII") << QByteArray("abcdefghijklmnop\xC3\xA9") << false;
        QTest::newRow("huge") << QByteArray(100000, 'a') << false;
        QTest::newRow("16 characters") << QByteArray("Ab-_09abcdefghij") << true;
        // 65 bytes in all, but the newline is not counted as part of the name, which is therefore
        // exactly at the limit of 64.
        QTest::newRow("64 characters and a newline") << QByteArray(64, 'Z') + '\n' << true;
    }
    void badContentIsReplaced() {
        QFETCH(QByteArray, content);
        QFETCH(bool, kept);
        QVERIFY(QDir().mkpath(sessions()));
        const QString path = sessions() + QStringLiteral("/127.0.0.1_7496");
        QVERIFY(writeFile(path, content));
        const auto file = claim();
        QCOMPARE(file->path(), path);
        QVERIFY(file->problem().isEmpty());
        QVERIFY(workstation::isSessionName(file->session()));
        if (kept) {
            QCOMPARE(file->session().toLatin1(),
                     content.endsWith('\n') ? content.chopped(1) : content);
            // A good file is left byte for byte as found; one without a final newline does not
            // gain one.
            QCOMPARE(contentOf(path), content);
        } else {
            QCOMPARE(contentOf(path), file->session().toLatin1() + '\n');
        }
        // Holds for kept files too, which writeFile() made with whatever mode the umask allowed.
        QCOMPARE(modeOf(path), mode_t(0600));
        // Nothing half-written left behind.
        QCOMPARE(entriesOf(sessions()), (QStringList{"127.0.0.1_7496", "127.0.0.1_7496.lock"}));
    }

    // The folders it makes are 0700 and its files 0600, whatever the umask;
    // a folder or file found wider is narrowed.
    void privateModes_data() {
        QTest::addColumn<bool>("existing");
        QTest::newRow("made here") << false;
        QTest::newRow("found wider") << true;
    }
    void privateModes() {
        QFETCH(bool, existing);
        // With a mask of 0 nothing is taken away from the modes asked for, so the private modes
        // must come from the claim itself.
        const Umask permissive(0);
        // Two levels are missing, so the parents made on the way are checked as well as the last
        // folder.
        const QString config = m_config->path() + QStringLiteral("/not/yet");
        const QString program = config + QStringLiteral("/velquor");
        const QString folder = program + QStringLiteral("/sessions");
        const QString path = folder + QStringLiteral("/127.0.0.1_7496");
        if (existing) {
            QVERIFY(QDir().mkpath(folder));
            // Set explicitly, so that the starting mode is certain to be wider than the 0700
            // expected afterwards.
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
            QVERIFY(writeFile(path, QByteArray(20, 'k')));
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0666) == 0);
        }
        const SessionFile file(config, QStringLiteral("velquor"), QString(), kPort);
        QVERIFY2(file.kept(), qPrintable(file.problem()));
        // In the other row mkpath() made these parents under the open mask, and just the sessions
        // folder and its files are expected to be narrowed.
        if (!existing) {
            QCOMPARE(modeOf(m_config->path() + QStringLiteral("/not")), mode_t(0700));
            QCOMPARE(modeOf(config), mode_t(0700));
            QCOMPARE(modeOf(program), mode_t(0700));
        }
        QCOMPARE(modeOf(folder), mode_t(0700));
        QCOMPARE(modeOf(path), mode_t(0600));
        QCOMPARE(modeOf(path + QStringLiteral(".lock")), mode_t(0600));
        // Compares two truths: the twenty k's are a valid name and must survive the narrowing,
        // while a folder made here must hold a different, new name.
        QCOMPARE(file.session() == QString(20, u'k'), existing);
    }

    // A folder that cannot be written still gives a session, for this run
    // only, and says so.
    void unwritableFolderGivesASessionForThisRun_data() {
        QTest::addColumn<QString>("what");
        QTest::newRow("read-only sessions folder") << "sessions";
        QTest::newRow("read-only config folder") << "config";
        QTest::newRow("a file where the config folder is") << "file";
        QTest::newRow("a file where the sessions folder is") << "sessions file";
    }
    // Each branch blocks the claim at another point: writing into the sessions folder, creating
    // the program's folder, or using a path where a plain file stands.
    void unwritableFolderGivesASessionForThisRun() {
        QFETCH(QString, what);
        QString config = m_config->path();
        if (what == u"sessions") {
            QVERIFY(QDir().mkpath(sessions()));
            QVERIFY(QFile::setPermissions(sessions(), QFile::ReadOwner | QFile::ExeOwner));
            // Checked after the mode change. For a user such as root the claim would succeed, and
            // the expectations below would not apply.
            if (!modesBindUs(sessions()))
                QSKIP("this user writes into read-only folders");
        } else if (what == u"config") {
            QVERIFY(QFile::setPermissions(config, QFile::ReadOwner | QFile::ExeOwner));
            if (!modesBindUs(config))
                QSKIP("this user writes into read-only folders");
        } else if (what == u"file") {
            // Moves config itself onto the plain file, so the message checked below has to name
            // this path and not the temporary folder.
            config += QStringLiteral("/plain");
            QVERIFY(writeFile(config, "not a folder"));
        } else {
            QVERIFY(QDir().mkpath(m_config->path() + QStringLiteral("/velquor")));
            QVERIFY(writeFile(sessions(), "not a folder"));
        }
        const SessionFile file(config, QStringLiteral("velquor"), QString(), kPort);
        QVERIFY(!file.kept());
        QVERIFY(file.path().isEmpty());
        QVERIFY(workstation::isSessionName(file.session()));
        QVERIFY2(file.problem().startsWith(u"session for this run only: "),
                 qPrintable(file.problem()));
        QVERIFY2(file.problem().contains(config), qPrintable(file.problem()));
        QVERIFY2(file.problem().endsWith(u"a restart will not resume it"),
                 qPrintable(file.problem()));
        // The message may explain the trouble and the place, but must not reveal the session name.
        QVERIFY(!file.problem().contains(file.session()));
        // Each such run has a session of its own.
        const SessionFile next(config, QStringLiteral("velquor"), QString(), kPort);
        // The first claim is still alive here. A fixed fallback name would make two runs share one
        // session, which this rules out.
        QVERIFY(next.session() != file.session());
    }
};

REGISTER_TEST(TestSessionFile)
#include "tst_session_file.moc"

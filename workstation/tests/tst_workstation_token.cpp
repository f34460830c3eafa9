/*
 * Checks the workstation token from end to end: its drawing, its accepted form, its comparison,
 * its file on disk, and the order in which a control searches for that file. Functions ending in
 * _data supply rows that Qt Test feeds, one at a time, to the test of the same name. File tests
 * work in a fresh temporary folder, and the search tests point environment variables at chosen
 * paths for the length of one row. The environment is shared by the whole process, so each change
 * is undone when its guard goes out of scope.
 */
#include "testsupport/test_registry.h"
#include "workstation/protocol/workstation_token.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

namespace token = workstation::token;

namespace {

// Keeps the permission bits along with setuid, setgid and sticky, so a stray special bit also
// fails a comparison with 0600 or 0700. A failed stat gives -1, which no real mode equals.
int modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Puts bytes on disk without going through token::writeFile, so a test can store content that is
// not a token. The file closes on return, before the caller reads it back.
bool writeRaw(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Sets (or, with a null value, unsets) an environment variable for its life.
class Setting {
public:
    // Null and empty differ here: a null value unsets the variable, while an empty non-null one
    // sets it to nothing. The old state is captured in the initialisers, before the body changes
    // it.
    Setting(const char* name, const QString& value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_before(qgetenv(name)) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, QFile::encodeName(value));
    }
    // m_had tells a variable that was set but empty from one that was not set; m_before is empty
    // in both cases.
    ~Setting() {
        if (m_had)
            qputenv(m_name, m_before);
        else
            qunsetenv(m_name);
    }
    // A copy would restore the variable a second time, perhaps over a newer value.
    Setting(const Setting&) = delete;
    Setting& operator=(const Setting&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the guard; the tests pass string
    // literals.
    const char* m_name;
    bool m_had;
    QByteArray m_before;
};

} // namespace

// Where the workstation's token lives and how a control finds it.
class TestWorkstationToken : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aDrawnTokenIsLongAndFresh() {
        QSet<QString> seen;
        for (int i = 0; i < 200; ++i) {
            const QString drawn = token::draw();
            QVERIFY(drawn.size() >= 32);
            QVERIFY2(token::isToken(drawn), qPrintable(drawn));
            seen.insert(drawn);
        }
        // A set drops duplicates, so one repeated draw would leave 199 entries or fewer.
        QCOMPARE(seen.size(), 200);
    }

    void whatIsAToken_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("is");
        // The length limits are 32 and 256, both included. Here 31 letters plus one digit make
        // exactly 32; the rows with a dash, a space or an accented letter are also 32 long, so
        // only the character can fail them.
        QTest::newRow("32 letters and digits") << QString(31, u'a') + u'7' << true;
        QTest::newRow("31") << QString(31, u'a') << false;
        QTest::newRow("256") << QString(256, u'Z') << true;
        QTest::newRow("257") << QString(257, u'Z') << false;
        QTest::newRow("a dash") << QString(31, u'a') + u'-' << false;
        QTest::newRow("a space") << QString(31, u'a') + u' ' << false;
        QTest::newRow("a letter outside A-Z") << QString(31, u'a') + QChar(0xe9) << false;
        QTest::newRow("empty") << QString() << false;
    }
    void whatIsAToken() {
        QFETCH(QString, text);
        QFETCH(bool, is);
        QCOMPARE(token::isToken(text), is);
    }

    void matchesOnlyTheWholeToken() {
        const QString expected = token::draw();
        QVERIFY(token::matches(expected, expected));
        QVERIFY(!token::matches(expected.left(expected.size() - 1), expected));
        QVERIFY(!token::matches(expected + u'a', expected));
        QVERIFY(!token::matches(QString(), expected));
        // Two empty texts are equal, yet must not match: having no expected token must not let an
        // empty one in.
        QVERIFY(!token::matches(QString(), QString()));
        QString flipped = expected;
        // Picks a replacement that always differs: a leading 'a' becomes 'b', anything else
        // becomes 'a'. The length stays the same, so the content alone must decide.
        flipped[0] = flipped[0] == u'a' ? u'b' : u'a';
        QVERIFY(!token::matches(flipped, expected));
    }

    // A file holds the token, optionally followed by one newline.
    void readingAFile_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("read");
        const QByteArray t = QByteArray(40, 'k');
        QTest::newRow("the token") << t << true;
        QTest::newRow("and a newline") << t + '\n' << true;
        QTest::newRow("and two newlines") << t + "\n\n" << false;
        QTest::newRow("a carriage return") << t + "\r\n" << false;
        QTest::newRow("a space before") << ' ' + t << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("too long") << QByteArray(300, 'k') << false;
    }
    void readingAFile() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, read);
        const QTemporaryDir folder;
        const QString path = folder.filePath("7496.token");
        QVERIFY(writeRaw(path, bytes));
        QString problem;
        const QString got = token::readFile(path, &problem);
        if (read) {
            QCOMPARE(got, QString(40, u'k'));
            QVERIFY(problem.isEmpty());
        } else {
            QVERIFY(got.isEmpty());
            QCOMPARE(problem, path + QStringLiteral(" holds no token"));
        }
        // In the rows that fail, problem still holds the earlier message, so this also checks that
        // readFile clears it for a missing file.
        QVERIFY(token::readFile(folder.filePath("none.token"), &problem).isEmpty());
        QVERIFY(problem.isEmpty()); // not there is no problem: there is none
    }

    // The file is written whole, the user's only, in a folder of the user's only.
    void writingAFile() {
        const QTemporaryDir folder;
        const QString path = folder.filePath("run/paper-workstation/17496.token");
        QVERIFY(QDir().mkpath(folder.filePath("run/paper-workstation")));
        // The folder exists beforehand with mode 0705, so the later check for 0700 shows that
        // writeFile tightens an existing folder too.
        QVERIFY(QFile::setPermissions(folder.filePath("run/paper-workstation"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadOther | QFile::ExeOther));
        const QString drawn = token::draw();
        // An empty result means success.
        QCOMPARE(token::writeFile(path, drawn), QString());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), drawn.toLatin1() + '\n');
        QCOMPARE(modeOf(path), 0600);
        QCOMPARE(modeOf(folder.filePath("run/paper-workstation")), 0700); // its own folder
        // Removal depends on the token passed: a freshly drawn one differs from the file's
        // content, so the file must survive.
        token::removeFile(path, token::draw());                           // another's: stays
        QVERIFY(QFile::exists(path));
        token::removeFile(path, drawn);
        QVERIFY(!QFile::exists(path));
    }

    // Where a control looks, in order, and what it reports when it finds nothing.
    void whereAControlLooks_data() {
        QTest::addColumn<bool>("named");   // WORKSTATION_TOKEN_FILE set
        QTest::addColumn<bool>("runtime"); // XDG_RUNTIME_DIR set
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("found"); // which one it reads; "" none
        QTest::addColumn<QStringList>("lookedFor");
        const QStringList all{"named", "run", "data"};
        QTest::newRow("the named file, whatever else there is")
            << true << true << all << "named" << QStringList{"named"};
        QTest::newRow("the named file missing: nothing else is read")
            << true << true << QStringList{"run", "data"} << "" << QStringList{"named"};
        QTest::newRow("the runtime file")
            << false << true << all << "run" << QStringList{"run", "data"};
        QTest::newRow("no runtime file: the data file")
            << false << true << QStringList{"data"} << "data" << QStringList{"run", "data"};
        // The file under "run" is still written in this row; with XDG_RUNTIME_DIR unset it must be
        // neither read nor listed.
        QTest::newRow("no runtime folder: the data file")
            << false << false << all << "data" << QStringList{"data"};
        QTest::newRow("none") << false << true << QStringList{} << "" << QStringList{"run", "data"};
    }
    void whereAControlLooks() {
        QFETCH(bool, named);
        QFETCH(bool, runtime);
        QFETCH(QStringList, files);
        QFETCH(QString, found);
        QFETCH(QStringList, lookedFor);
        const QTemporaryDir folder;
        const QHash<QString, QString> paths{
            {"named", folder.filePath("named.token")},
            {"run", folder.filePath("run/paper-workstation/17496.token")},
            {"data", folder.filePath("data/paper-workstation/17496.token")},
        };
        const Setting fileSetting("WORKSTATION_TOKEN_FILE", named ? paths["named"] : QString());
        const Setting runSetting("XDG_RUNTIME_DIR", runtime ? folder.filePath("run") : QString());
        const Setting dataSetting("XDG_DATA_HOME", folder.filePath("data"));
        QHash<QString, QString> tokens;
        for (const QString& file : files) {
            // Each file gets its own token, so the token found shows which file was read.
            tokens[file] = token::draw();
            // Nothing here creates the parent folders, so writeFile has to.
            QCOMPARE(token::writeFile(paths[file], tokens[file]), QString());
        }
        const token::Found result = token::find(17496);
        QStringList expectedLooks;
        for (const QString& name : lookedFor)
            expectedLooks << paths[name];
        QCOMPARE(result.lookedFor, expectedLooks);
        QCOMPARE(result.token, found.isEmpty() ? QString() : tokens[found]);
        QCOMPARE(result.path, found.isEmpty() ? QString() : paths[found]);
        QVERIFY(result.problem.isEmpty());
        // The default path takes no account of WORKSTATION_TOKEN_FILE: the rows that set it still
        // expect the runtime path.
        QCOMPARE(token::defaultPath(17496), runtime ? paths["run"] : paths["data"]);
    }

    // Without XDG_DATA_HOME the data folder is the home's; a relative XDG
    // folder counts as none.
    void theDefaultFolders() {
        // Being relative, this value must give an empty runtime path and push the default on to
        // the data folder.
        const Setting runSetting("XDG_RUNTIME_DIR", QStringLiteral("relative/run"));
        const Setting dataSetting("XDG_DATA_HOME", QString());
        QCOMPARE(token::runtimePath(7496), QString());
        QCOMPARE(token::defaultPath(7496),
                 QDir::homePath() + QStringLiteral("/.local/share/paper-workstation/7496.token"));
    }
};

REGISTER_TEST(TestWorkstationToken)
#include "tst_workstation_token.moc"

#include "paper/testing/client/raw_client.h"
#include "workstation/protocol/workstation_token.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <sys/stat.h>
#include <vector>

#include "testsupport/test_registry.h"

using paper::PaperServer;
using namespace paper::testing;
namespace token = workstation::token;

namespace {

const QString kSession = QStringLiteral("door-0123456789abcdef");

PaperServer::Options withToken(const QString& given = token::draw()) {
    PaperServer::Options options = quietOptions();
    options.token = given;
    return options;
}

// The permission bits of a file or folder.
int modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

QString contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
}

// A port nothing listens on just now.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool opened(const RawClient& client) {
    return QTest::qWaitFor([&] { return !client.named("onNextValidId").isEmpty(); }, kWaitMs);
}

bool codeOf(const RawClient& client, int code) {
    return QTest::qWaitFor(
        [&] {
            const auto errors = client.named("error");
            return !errors.isEmpty() && errors.last().value("code").toInt() == code;
        },
        kWaitMs);
}

// A client that gives no token unless told, whatever files there are.
std::unique_ptr<RawClient> stranger(quint16 port) {
    auto client = std::make_unique<RawClient>();
    client->findsToken = false;
    return client->connectTo(port) ? std::move(client) : nullptr;
}

} // namespace

// The paper workstation's door: the token every connection must give, its
// file, and the places kept for connections that have not opened yet, so
// that sockets that never open cannot keep a program out.
class PaperDoorTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // ---- The token ----

    void onlyTheRightTokenOpens_data() {
        QTest::addColumn<int>("protocol");
        QTest::addColumn<QString>("given"); // "-": none
        QTest::addColumn<bool>("opens");
        const QString right = QStringLiteral("right");
        for (const int protocol : {1, 2}) {
            const QByteArray p = "protocol " + QByteArray::number(protocol) + ", ";
            QTest::newRow(p + "no token") << protocol << "-" << false;
            QTest::newRow(p + "an empty token") << protocol << "" << false;
            QTest::newRow(p + "a wrong token")
                << protocol << "Wr0ngWr0ngWr0ngWr0ngWr0ngWr0ngWr0ngWr0ngWr0" << false;
            QTest::newRow(p + "the token cut short") << protocol << "short" << false;
            QTest::newRow(p + "the token") << protocol << right << true;
        }
    }
    void onlyTheRightTokenOpens() {
        QFETCH(int, protocol);
        QFETCH(QString, given);
        QFETCH(bool, opens);
        const QString expected = token::draw();
        Served s(withToken(expected));
        QVERIFY(s.server.listen());
        const auto c = stranger(s.server.port());
        QVERIFY(c);
        if (given == QLatin1String("right"))
            c->token = expected;
        else if (given == QLatin1String("short"))
            c->token = expected.left(expected.size() - 1);
        else if (given != QLatin1String("-"))
            c->token = given;
        if (protocol == 1)
            c->open();
        else
            c->openSession(kSession);
        if (opens) {
            QVERIFY(opened(*c));
            const QJsonObject connected = c->named("connected").value(0);
            if (protocol == 2)
                QCOMPARE(connected.value("features").toArray().first().toString(),
                         QStringLiteral("token"));
            else
                QVERIFY(!connected.contains("features"));
            return;
        }
        QVERIFY(codeOf(*c, 106));
        QVERIFY(c->named("error").last().value("message").toString().startsWith("not authorised"));
        QTRY_VERIFY(c->closed());
        QVERIFY(c->named("connected").isEmpty());
        QCOMPARE(s.server.market().counts().sessions, 0);
        QVERIFY(s.blotterHas(QStringLiteral("not authorised (%1)")
                                 .arg(given == QLatin1String("-") ? "no token" : "a wrong token")));
        // Nothing a client gave is printed.
        for (const QString& line : std::as_const(s.blotter)) {
            QVERIFY2(!line.contains(expected), qPrintable(line));
            if (c->token && !c->token->isEmpty())
                QVERIFY2(!line.contains(*c->token), qPrintable(line));
        }
    }

    // Without a token nothing is asked for, and nothing is listed.
    void anOpenDoorAsksForNothing() {
        Served s;
        QVERIFY(s.server.listen());
        QVERIFY(s.server.tokenPath().isEmpty());
        const auto c = stranger(s.server.port());
        QVERIFY(c);
        c->openSession(kSession);
        QVERIFY(opened(*c));
        QVERIFY(!c->named("connected")
                     .value(0)
                     .value("features")
                     .toArray()
                     .contains(QJsonValue(QStringLiteral("token"))));
    }

    // The file is the user's alone, holds the token and one newline, and
    // goes with the workstation.
    void theTokenFileIsPrivateAndGoesWithTheWorkstation() {
        const QString expected = token::draw();
        QString path;
        {
            Served s(withToken(expected));
            QVERIFY(s.server.listen());
            path = s.server.tokenPath();
            QCOMPARE(path, token::defaultPath(s.server.port()));
            QCOMPARE(path, QStringLiteral("%1/paper-workstation/%2.token")
                               .arg(qEnvironmentVariable("XDG_RUNTIME_DIR"))
                               .arg(s.server.port()));
            QCOMPARE(contentOf(path), expected + u'\n');
            QCOMPARE(modeOf(path), 0600);
            QCOMPARE(modeOf(QFileInfo(path).path()), 0700);
            // No temporary file is left beside it.
            QCOMPARE(QDir(QFileInfo(path).path())
                         .entryList({QFileInfo(path).fileName() + u'*'}, QDir::Files),
                     QStringList{QFileInfo(path).fileName()});
            QCOMPARE(token::find(s.server.port()).token, expected);
        }
        QVERIFY(!QFile::exists(path));
    }

    // --token-file: there instead, in a folder the user named, whose other
    // files are left as they are.
    void aTokenFileOfItsOwn() {
        const QTemporaryDir folder;
        QVERIFY(QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                         QFile::ExeOwner | QFile::ReadGroup |
                                                         QFile::ExeGroup | QFile::ReadOther |
                                                         QFile::ExeOther));
        PaperServer::Options options = withToken();
        options.tokenFile = folder.filePath("sub/ws.token");
        {
            Served s(options);
            QVERIFY(s.server.listen());
            QCOMPARE(s.server.tokenPath(), options.tokenFile);
            QCOMPARE(contentOf(options.tokenFile), *options.token + u'\n');
            QCOMPARE(modeOf(options.tokenFile), 0600);
            QCOMPARE(modeOf(folder.filePath("sub")), 0700); // made for it
            QCOMPARE(modeOf(folder.path()), 0755);          // not its own
            QVERIFY(!QFile::exists(token::defaultPath(s.server.port())));
        }
        QVERIFY(!QFile::exists(options.tokenFile));
    }

    // The token is written before the port listens: where it cannot be
    // written, nothing listens.
    void aTokenThatCannotBeWrittenKeepsThePortShut() {
        const QTemporaryDir folder;
        QFile blocker(folder.filePath("a-file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        PaperServer::Options options = withToken();
        options.port = freePort();
        options.tokenFile = folder.filePath("a-file/ws.token"); // under a file: no folder
        Served s(options);
        QVERIFY(!s.server.listen());
        QVERIFY(s.server.tokenUnwritten());
        QVERIFY(!s.server.portInUse());
        QVERIFY2(s.server.errorString().contains(folder.filePath("a-file")),
                 qPrintable(s.server.errorString()));
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, options.port);
        QVERIFY(!probe.waitForConnected(2000));
    }

    // A second workstation on a port already taken finds so before it
    // touches anything: the first one's token stays.
    void aTakenPortLeavesTheOtherWorkstationsTokenAlone() {
        const QString first = token::draw();
        Served s(withToken(first));
        QVERIFY(s.server.listen());
        PaperServer::Options same = withToken();
        same.port = s.server.port();
        {
            PaperServer second(same);
            QVERIFY(!second.listen());
            QVERIFY(second.portInUse());
            QVERIFY(second.tokenPath().isEmpty());
            QCOMPARE(contentOf(s.server.tokenPath()), first + u'\n');
        }
        QCOMPARE(contentOf(s.server.tokenPath()), first + u'\n');
    }

    // A workstation that stops takes its own token away, not one another
    // workstation has written there since.
    void stoppingLeavesAnotherWorkstationsToken() {
        const QTemporaryDir folder;
        PaperServer::Options options = withToken();
        options.tokenFile = folder.filePath("shared.token");
        const QString other = token::draw();
        {
            Served s(options);
            QVERIFY(s.server.listen());
            QCOMPARE(token::writeFile(options.tokenFile, other), QString());
        }
        QCOMPARE(contentOf(options.tokenFile), other + u'\n');
    }

    void aMalformedTokenIsNotUsed() {
        Served s(withToken(QStringLiteral("short")));
        QVERIFY(!s.server.listen());
        QVERIFY2(s.server.errorString().contains("32"), qPrintable(s.server.errorString()));
    }

    // ---- Waiting places ----

    // Eight sockets that never open hold the waiting places; a ninth makes
    // the oldest go (105), and a program still gets in.
    void theOldestWaitingConnectionMakesRoom() {
        Served s(withToken());
        QVERIFY(s.server.listen());
        std::vector<std::unique_ptr<RawClient>> idle;
        for (int i = 0; i < 8; ++i) {
            idle.push_back(stranger(s.server.port()));
            QVERIFY(idle.back());
            QTRY_COMPARE(s.server.waitingCount(), i + 1);
        }
        idle.push_back(stranger(s.server.port()));
        QVERIFY(idle.back());
        QVERIFY(codeOf(*idle.front(), 105));
        QTRY_VERIFY(idle.front()->closed());
        QVERIFY(idle.front()->named("error").last().value("message").toString().contains(
            "closed to make room"));
        QVERIFY(s.blotterHas("waiting to open, it was the oldest"));
        QTRY_COMPARE(s.server.waitingCount(), 8);
        for (size_t i = 1; i < idle.size(); ++i)
            QVERIFY(!idle[i]->closed() && idle[i]->events.isEmpty());
        // A program coming now pushes out the next oldest, and opens.
        RawClient program;
        QVERIFY(program.connectTo(s.server.port()));
        program.openSession(kSession);
        QVERIFY(opened(program));
        QVERIFY(codeOf(*idle[1], 105));
    }

    // The oldest waiting connection has sent its openConnection: it is
    // opened, not closed for room; one that sent only part of it is closed.
    void aWaitingConnectionThatHasSpokenIsOpened_data() {
        QTest::addColumn<bool>("whole");
        QTest::newRow("its whole openConnection") << true;
        QTest::newRow("half a line") << false;
    }
    void aWaitingConnectionThatHasSpokenIsOpened() {
        QFETCH(bool, whole);
        const PaperServer::Options options = withToken();
        Served s(options);
        QVERIFY(s.server.listen());
        std::vector<std::unique_ptr<RawClient>> waiting;
        for (int i = 0; i < 8; ++i) {
            waiting.push_back(stranger(s.server.port()));
            QVERIFY(waiting.back());
        }
        QTRY_COMPARE(s.server.waitingCount(), 8);
        RawClient& oldest = *waiting.front();
        const QByteArray opening =
            QStringLiteral(
                "{\"call\":\"openConnection\",\"host\":\"\",\"port\":7496,"
                "\"protocol\":2,\"session\":\"%1\",\"client\":\"test\",\"token\":\"%2\"}")
                .arg(kSession, *options.token)
                .toUtf8();
        oldest.send(whole ? opening : opening.left(40), whole ? "\n" : "");
        oldest.socket.flush();
        auto newcomer = stranger(s.server.port());
        QVERIFY(newcomer);
        if (whole) {
            QVERIFY(opened(oldest));
            QVERIFY(caughtUpOn(oldest));
            QCOMPARE(s.server.market().counts().sessions, 1);
            QVERIFY(oldest.named("error").isEmpty());
            QTRY_COMPARE(s.server.waitingCount(), 8); // 7 old ones and the newcomer
            for (size_t i = 1; i < waiting.size(); ++i)
                QVERIFY(!waiting[i]->closed());
        } else {
            QVERIFY(codeOf(oldest, 105));
            QTRY_VERIFY(oldest.closed());
            QVERIFY(oldest.named("connected").isEmpty());
        }
        QVERIFY(!newcomer->closed());
    }

    // Waiting connections never count against the open ones' limit: every
    // open connection stays while the waiting places turn over.
    void waitingPlacesAreApartFromTheConnectionLimit() {
        PaperServer::Options options = withToken();
        options.maxConnections = 3;
        options.waitingPlaces = 2;
        Served s(options);
        QVERIFY(s.server.listen());
        std::vector<std::unique_ptr<RawClient>> open;
        for (int i = 0; i < 3; ++i) {
            open.push_back(std::make_unique<RawClient>());
            QVERIFY(openedOn(*open.back(), s.server.port()));
        }
        std::vector<std::unique_ptr<RawClient>> waiting;
        for (int i = 0; i < 3; ++i) {
            waiting.push_back(stranger(s.server.port()));
            QVERIFY(waiting.back());
        }
        QVERIFY(codeOf(*waiting.front(), 105));
        QTRY_COMPARE(s.server.waitingCount(), 2);
        QCOMPARE(s.server.connectionCount(), 5);
        for (auto& client : open) {
            client->subscribe(1);
            QTRY_VERIFY(!client->ticksFor(1).isEmpty());
        }
        // A waiting one that opens past the limit is told so, with the token.
        waiting[1]->token = token::find(s.server.port()).token;
        waiting[1]->open();
        QVERIFY(codeOf(*waiting[1], 400));
        QTRY_VERIFY(waiting[1]->closed());
    }

    // At the limit, a program taking its own session over from an open
    // connection takes that connection's place; a new session does not get in.
    void takingASessionOverIsNotRefusedAtTheLimit() {
        PaperServer::Options options = withToken();
        options.maxConnections = 2;
        Served s(options);
        QVERIFY(s.server.listen());
        RawClient a;
        RawClient b;
        QVERIFY(a.connectTo(s.server.port()) && b.connectTo(s.server.port()));
        a.openSession(kSession);
        b.openSession(QStringLiteral("door-other-0123456789"));
        QVERIFY(caughtUpOn(a) && caughtUpOn(b));
        RawClient again;
        QVERIFY(again.connectTo(s.server.port()));
        again.openSession(kSession);
        QVERIFY(caughtUpOn(again));
        QCOMPARE(again.named("connected").value(0).value("resumed").toBool(), true);
        QVERIFY(codeOf(a, 104));
        RawClient third;
        QVERIFY(third.connectTo(s.server.port()));
        third.openSession(QStringLiteral("door-third-0123456789"));
        QVERIFY(codeOf(third, 400));
    }

    // Past the cap of remembered sessions, with none that can be forgotten,
    // a new session is refused; one the workstation knows always resumes,
    // also after a restart on its account.
    void aKnownSessionResumesAtTheSessionCap_data() {
        QTest::addColumn<bool>("restarted");
        QTest::newRow("same run") << false;
        QTest::newRow("after a restart on its account") << true;
    }
    void aKnownSessionResumesAtTheSessionCap() {
        QFETCH(bool, restarted);
        const QTemporaryDir folder;
        PaperServer::Options options = withToken();
        options.limits.sessions = 2;
        auto first = std::make_unique<Journaled>();
        QVERIFY(first->start(folder.filePath("account.sqlite"), options));
        const QStringList known{kSession, QStringLiteral("door-other-0123456789")};
        for (const QString& session : known) {
            RawClient c;
            QVERIFY(c.connectTo(first->server().port()));
            c.openSession(session);
            QVERIFY(caughtUpOn(c));
            c.order(1, "BUY", "LMT", 100); // far below: it works on
            QTRY_COMPARE(c.statuses(1), QStringList{"Submitted"});
        }
        std::unique_ptr<Journaled> second;
        Journaled* now = first.get();
        if (restarted) {
            first.reset();
            second = std::make_unique<Journaled>();
            QVERIFY(second->start(folder.filePath("account.sqlite"), options));
            now = second.get();
        }
        RawClient newcomer;
        QVERIFY(newcomer.connectTo(now->server().port()));
        newcomer.openSession(QStringLiteral("door-new-0123456789ab"));
        QVERIFY(codeOf(newcomer, 400));
        for (const QString& session : known) {
            RawClient back;
            QVERIFY(back.connectTo(now->server().port()));
            back.openSession(session);
            QVERIFY(caughtUpOn(back));
            QCOMPARE(back.named("connected").value(0).value("resumed").toBool(), true);
            QCOMPARE(back.statuses(1), QStringList{"Submitted"});
        }
    }
};

REGISTER_TEST(PaperDoorTest)
#include "tst_paper_door.moc"

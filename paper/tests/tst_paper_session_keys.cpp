/*
 * Runs a paper server over an account file on disk and checks where a client's session string may
 * show up. A raw client opens the session, and the account's bytes, the server's blotter and the
 * error the client gets are searched for that string. The account holds paper::sessionKey of it
 * instead, and a second server started on the same file has to know the returning client from
 * that. Messages may show the first eight characters of the key as a fingerprint.
 */
#include "paper/core/session_key.h"
#include "paper/testing/client/raw_client.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "testsupport/test_registry.h"

using paper::PaperServer;
using namespace paper::testing;

namespace {

const QString kSession = QStringLiteral("secret-0123456789abcdefABCDEF");

// Every byte of the account's files as they are on disk.
QByteArray filesOf(const QString& path) {
    QByteArray all;
    // The empty suffix gives the account file itself. -wal is SQLite's write-ahead log, where
    // recent writes can sit before they reach the main file. A file that isn't there adds nothing.
    for (const QString& side : {QString(), QStringLiteral("-wal"), QStringLiteral("-lastwrite")}) {
        QFile file(path + side);
        if (file.open(QIODevice::ReadOnly))
            all += file.readAll();
    }
    return all;
}

} // namespace

// The name a program gives its session is what resumes it: the workstation
// keeps it nowhere, neither in its account nor on its blotter nor in what
// it tells a client, and still knows the session when it comes back.
class PaperSessionKeysTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theNameIsKeptNowhereAndStillResumes() {
        const QTemporaryDir folder;
        const QString path = folder.filePath("account.sqlite");
        QStringList blotter;
        {
            Journaled first;
            QVERIFY(first.start(path));
            RawClient c;
            QVERIFY(c.connectTo(first.server().port()));
            c.openSession(kSession, "velquor");
            QVERIFY(caughtUpOn(c));
            c.order(1, "BUY", "LMT", 100);
            QTRY_COMPARE(c.statuses(1), QStringList{"Submitted"});
            QVERIFY(first.account.checkpoint());
            QVERIFY(!filesOf(path).contains(kSession.toUtf8()));
            // Copied out here because first and its server are gone at the end of this block, and
            // the lines are searched after that.
            blotter = first.served->blotter;
        }
        for (const QString& line : std::as_const(blotter))
            QVERIFY2(!line.contains(kSession), qPrintable(line));
        // Searched a second time because closing the account can write to its files too.
        QVERIFY(!filesOf(path).contains(kSession.toUtf8()));

        Journaled again;
        QVERIFY(again.start(path));
        QCOMPARE(again.account.sessions().size(), size_t(1));
        QCOMPARE(again.account.sessions()[0].session, paper::sessionKey(kSession));
        RawClient back;
        QVERIFY(back.connectTo(again.server().port()));
        back.openSession(kSession, "velquor");
        QVERIFY(caughtUpOn(back));
        QCOMPARE(back.named("connected").value(0).value("resumed").toBool(), true);
        QCOMPARE(back.statuses(1), QStringList{"Submitted"});
        // Order 1 was used before the restart, so the next id is 2.
        QCOMPARE(back.named("onNextValidId").value(0).value("orderId").toInt(), 2);
    }

    // Error 500 names the session by its fingerprint at most.
    void aSessionTheAccountCannotRecordIsNamedByItsFingerprint() {
        const QTemporaryDir folder;
        Journaled served;
        QVERIFY(served.start(folder.filePath("account.sqlite")));
        served.account.close(); // every write fails from now on
        RawClient c;
        QVERIFY(c.connectTo(served.server().port()));
        c.openSession(kSession, "velquor");
        QTRY_VERIFY(!c.named("error").isEmpty());
        const QJsonObject error = c.named("error").value(0);
        QCOMPARE(error.value("code").toInt(), 500);
        const QString message = error.value("message").toString();
        const QString fingerprint = paper::sessionKey(kSession).left(8);
        QVERIFY2(message.contains(QStringLiteral("session %1 not recorded").arg(fingerprint)),
                 qPrintable(message));
        QVERIFY(!message.contains(kSession));
        // The message may carry eight characters of the key, but not the whole of it.
        QVERIFY(!message.contains(paper::sessionKey(kSession)));
        QTRY_VERIFY(c.closed());
        for (const QString& line : std::as_const(served.served->blotter)) {
            QVERIFY2(!line.contains(kSession), qPrintable(line));
            QVERIFY2(!line.contains(paper::sessionKey(kSession)), qPrintable(line));
        }
    }
};

REGISTER_TEST(PaperSessionKeysTest)
#include "tst_paper_session_keys.moc"

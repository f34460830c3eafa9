#include "paper/testing/in_process/live_workstation.h"
#include "testsupport/test_registry.h"
#include "workstation/link/workstation_link.h"
#include "workstation/protocol/workstation_token.h"
#include "workstation/testing/fake/fake_workstation.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using workstation::testing::FakeWorkstation;

using paper::PaperServer;
using paper::testing::LiveWorkstation;
using workstation::LinkOptions;
using workstation::WorkstationLink;
namespace protocol = workstation::protocol;
namespace token = workstation::token;

namespace {

// The openConnection calls a fake workstation was sent, in order.
QList<protocol::OpenConnection> openings(const FakeWorkstation& ws) {
    QList<protocol::OpenConnection> found;
    for (int c = 0; c < ws.connectionCount(); ++c) {
        for (const protocol::Call& call : ws.calls(c)) {
            if (const auto* open = std::get_if<protocol::OpenConnection>(&call))
                found << *open;
        }
    }
    return found;
}

int refusalsIn(const QStringList& blotter) {
    return int(blotter.filter(QStringLiteral("not authorised")).size());
}

} // namespace

// The link at the workstation's door: it reads the token afresh before every
// attempt, sends it under either protocol, and when refused says so, names
// the file, and keeps trying.
class TestLinkToken : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_config;
    QTemporaryDir m_data;
    std::unique_ptr<WorkstationLink> m_link;

    WorkstationLink& makeLink() {
        LinkOptions options;
        options.client = QStringLiteral("velquor");
        options.configFolder = m_config.path();
        options.timings.firstPauseMs = 20;
        options.timings.maxPauseMs = 40;
        m_link = std::make_unique<WorkstationLink>(options);
        return *m_link;
    }

private Q_SLOTS:
    void init() {
        // No file of the user's data folder can count.
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_data.path()));
        qunsetenv("WORKSTATION_TOKEN_FILE");
    }
    void cleanup() {
        m_link.reset();
        qunsetenv("XDG_DATA_HOME");
        qunsetenv("WORKSTATION_TOKEN_FILE");
    }

    // The link finds the workstation's file for its port and gets in.
    void theLinkGoesThroughTheDoor() {
        LiveWorkstation live;
        QVERIFY(live.listening());
        QVERIFY(!live.token().isEmpty());
        QVERIFY(QFile::exists(token::defaultPath(live.server().port())));
        WorkstationLink& link = makeLink();
        link.openConnection(QString(), 7496);
        QTRY_VERIFY(link.quotesLive());
        QCOMPARE(refusalsIn(live.blotter), 0);
    }

    // No file: it connects without a token, is refused, says so naming the
    // files it looked for, tries again on its pauses, and gets in once the
    // file is there.
    void noFileIsNotAuthorisedUntilTheFileComes() {
        LiveWorkstation live;
        QVERIFY(live.listening());
        const QString path = live.server().tokenPath();
        QVERIFY(QFile::remove(path));
        WorkstationLink& link = makeLink();
        link.openConnection(QString(), 7496);
        QTRY_COMPARE(link.shortState().text, QStringLiteral("not authorised"));
        QCOMPARE(link.shortState().level, WorkstationLink::ShortState::Level::Bad);
        const QString status = link.statusText();
        QVERIFY2(status.contains(QStringLiteral("not authorised: the workstation asks for its "
                                                "token, and no token file was found (looked for "
                                                "%1, %2)")
                                     .arg(path, token::dataPath(live.server().port()))),
                 qPrintable(status));
        QVERIFY(!link.canSubmitOrder());
        QTRY_VERIFY(refusalsIn(live.blotter) >= 3); // it keeps trying
        QVERIFY(live.blotter.filter("not authorised (no token)").size() >= 3);
        QCOMPARE(token::writeFile(path, live.token()), QString());
        QTRY_VERIFY(link.quotesLive());
        QVERIFY(!link.statusText().contains("not authorised"));
    }

    // A file with another token (the workstation started again with a new
    // one, say): refused, naming the file; read afresh, the right one opens.
    void aStaleTokenIsNamedAndReadAfresh() {
        LiveWorkstation live;
        QVERIFY(live.listening());
        const QString path = live.server().tokenPath();
        QCOMPARE(token::writeFile(path, token::draw()), QString());
        WorkstationLink& link = makeLink();
        link.openConnection(QString(), 7496);
        QTRY_VERIFY(link.statusText().contains(
            QStringLiteral("not authorised: the workstation refused the token in %1").arg(path)));
        QTRY_VERIFY(live.blotter.filter("not authorised (a wrong token)").size() >= 2);
        QCOMPARE(token::writeFile(path, live.token()), QString());
        QTRY_VERIFY(link.quotesLive());
    }

    // WORKSTATION_TOKEN_FILE names the file, whatever port the link connects to.
    void theNamedFileIsRead() {
        const QTemporaryDir folder;
        PaperServer::Options options;
        options.tokenFile = folder.filePath("mine.token");
        LiveWorkstation live(options);
        QVERIFY(live.listening());
        QVERIFY(!QFile::exists(token::defaultPath(live.server().port())));
        qputenv("WORKSTATION_TOKEN_FILE", QFile::encodeName(options.tokenFile));
        WorkstationLink& link = makeLink();
        link.openConnection(QString(), 7496);
        QTRY_VERIFY(link.quotesLive());
    }

    // Under protocol 1 too: both openings of a fallback carry the token the
    // file holds for that port, read afresh for each.
    void protocol1CarriesTheTokenToo() {
        FakeWorkstation ws;
        QVERIFY(ws.listening());
        ws.setAnswers(FakeWorkstation::Answers::Protocol1Only);
        const QString given = token::draw();
        QCOMPARE(token::writeFile(token::defaultPath(ws.port()), given), QString());
        qputenv("WORKSTATION_ADDRESS", ws.address());
        WorkstationLink& link = makeLink();
        link.openConnection(QString(), 7496);
        QTRY_VERIFY(link.quotesLive());
        qunsetenv("WORKSTATION_ADDRESS");
        const QList<protocol::OpenConnection> opened = openings(ws);
        QCOMPARE(opened.size(), 2);
        QCOMPARE(opened[0].protocol, 2);
        QCOMPARE(opened[1].protocol, 1);
        for (const protocol::OpenConnection& open : opened)
            QCOMPARE(open.token, std::optional<QString>(given));
        token::removeFile(token::defaultPath(ws.port()), given);
    }

    // A workstation without a door: no file, no token sent, and in.
    void noFileNoTokenSent() {
        FakeWorkstation ws;
        QVERIFY(ws.listening());
        ws.setAnswers(FakeWorkstation::Answers::Protocol2);
        qputenv("WORKSTATION_ADDRESS", ws.address());
        WorkstationLink& link = makeLink();
        link.openConnection(QString(), 7496);
        QTRY_VERIFY(link.quotesLive());
        qunsetenv("WORKSTATION_ADDRESS");
        QCOMPARE(openings(ws).value(0).token, std::optional<QString>());
    }
};

REGISTER_TEST(TestLinkToken)
#include "tst_link_token.moc"

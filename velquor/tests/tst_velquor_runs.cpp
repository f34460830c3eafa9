#include "velquor_live.h"

#include "paper/market/paper_server.h"
#include "paper/testing/in_process/live_workstation.h"
#include "paper/testing/process/loopback_relay.h"
#include "paper/testing/process/paper_process.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <csignal>
#include <memory>
#include <sys/prctl.h>

#include "testsupport/test_registry.h"

using orderdesk::PlatformControl;

using namespace velquor_testing;
using paper::testing::LiveWorkstation;
using paper::testing::LoopbackRelay;
using paper::testing::PaperProcess;

namespace {

// The Velquor executable, started as the desktop starts it, headless, on a
// configuration folder and a workstation address of the test's; ended with
// SIGKILL, as a crash ends it.
class VelquorProcess {
public:
    VelquorProcess(const QString& configFolder, const QByteArray& address) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configFolder);
        environment.insert(QStringLiteral("WORKSTATION_ADDRESS"), QString::fromLatin1(address));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        // It must not outlive the test that started it, even one that crashed.
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    }
    ~VelquorProcess() { kill(); }
    VelquorProcess(const VelquorProcess&) = delete;
    VelquorProcess& operator=(const VelquorProcess&) = delete;

    bool start() {
        m_process.start(QStringLiteral(VELQUOR_PATH), QStringList());
        return m_process.waitForStarted(10000);
    }
    bool kill() {
        if (m_process.state() == QProcess::NotRunning)
            return true;
        m_process.kill();
        return m_process.waitForFinished(10000);
    }
    bool running() const { return m_process.state() != QProcess::NotRunning; }

private:
    QProcess m_process;
};

// How the workstation named the sessions Velquor opened, in order: "new
// session 2 (velquor): 0 order(s), 0 working", "resumed session 2 ...".
QStringList velquorOpenings(const QStringList& blotter) {
    static const QRegularExpression opening(
        QStringLiteral("protocol 2, ((new|resumed) session \\d+ \\(velquor\\): .*)$"));
    QStringList found;
    for (const QString& line : blotter)
        if (const auto match = opening.match(line); match.hasMatch())
            found << match.captured(1);
    return found;
}

// "session 2": the session an opening names.
QString sessionOf(const QString& opening) {
    static const QRegularExpression session(QStringLiteral("session \\d+"));
    return session.match(opening).captured(0);
}

// The blotter's lines after `from` that tell of an order submitted or a group set.
QStringList ordersAfter(const QStringList& blotter, qsizetype from) {
    QStringList found;
    for (qsizetype i = from; i < blotter.size(); ++i)
        if (blotter[i].contains(QStringLiteral(" submitted: ")) ||
            blotter[i].contains(QStringLiteral(" orderGroup ")))
            found << blotter[i];
    return found;
}

} // namespace

// Velquor started again resumes its session: the workstation kept its working
// orders, the new run names them once and sends none, and its own pairs keep
// to their own groups. Over the real link, against a real paper workstation.
class VelquorRunsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A new window and a new link on the same configuration folder: a new
    // run of the program, with its first pair still working.
    void aNewRunResumesTheSessionAndKeepsToItsOwnGroups() {
        LiveWorkstation live;
        QVERIFY2(live.listening(), qPrintable(live.errorString()));
        paper::PaperServer& server = live.server();
        LoopbackRelay relay(server.port());
        QVERIFY(relay.listening());
        QTemporaryDir config;
        QVERIFY(config.isValid());

        auto first = std::make_unique<LiveVelquor>(relay.address(), config.path());
        QVERIFY2(first->missingControls().isEmpty(),
                 qPrintable("no control " + first->missingControls()));
        QVERIFY(first->chooseEs());
        QTRY_VERIFY(first->link.quotesLive());
        QVERIFY(first->buy());
        QTRY_COMPARE(first->desk.tradeLog().size(), 3);
        QCOMPARE(server.market().counts().workingOrders, 2);
        const double fill = fillPrice(live.blotter, 3030);
        first.reset(); // the program closes; its pair works on
        QTRY_VERIFY(!live.blotter.filter(QStringLiteral(" disconnected: ")).isEmpty());

        const qsizetype restartedAt = live.blotter.size();
        LiveVelquor second(relay.address(), config.path());
        QTRY_VERIFY(second.link.canSubmitOrder());
        const QStringList openings = velquorOpenings(live.blotter);
        QCOMPARE(openings.size(), 2);
        QVERIFY2(openings[0].startsWith(QStringLiteral("new ")), qPrintable(openings[0]));
        QCOMPARE(openings[1], QStringLiteral("resumed %1 (velquor): 2 order(s), 2 working")
                                  .arg(sessionOf(openings[0])));
        const QString named = QStringLiteral("Orders from an earlier run still working in the "
                                             "workstation: 3040, 3050. They are left to the "
                                             "workstation.");
        QTRY_COMPARE(second.text1(), named);
        QCOMPARE(ordersAfter(live.blotter, restartedAt), QStringList());
        QCOMPARE(second.desk.tradeLog().size(), 0);

        // Named once: a reconnect's catch-up reports them again, silently.
        QVERIFY(second.chooseEs());
        const QString chosen = second.text1();
        QVERIFY(chosen != named);
        const int relayed = relay.relayed();
        relay.cut();
        QTRY_COMPARE(relay.relayed(), relayed + 1);
        QTRY_VERIFY(second.link.quotesLive());
        QCOMPARE(second.text1(), chosen);

        // The new run's first pair is its group 1, not the earlier run's:
        // its target, one point up, fills and ends its own stop only.
        second.typeTarget(QStringLiteral("1"));
        QVERIFY(second.buy());
        QTRY_COMPARE(second.desk.tradeLog().size(), 3);
        const QStringList submitted = submittedLines(live.blotter).mid(3);
        QCOMPARE(submitted.size(), 3);
        QVERIFY2(submitted[1].contains(QStringLiteral("order 3070 submitted: SELL 1 ES FUT 200209 "
                                                      "GLOBEX LMT limit %1 group 1")
                                           .arg(fill + 1)),
                 qPrintable(submitted[1]));
        QVERIFY2(submitted[2].contains(QStringLiteral("order 3080 submitted: SELL 1 ES FUT 200209 "
                                                      "GLOBEX STP stop %1 group 1")
                                           .arg(fill - 2)),
                 qPrintable(submitted[2]));
        for (int i = 0; i < 40 && fillPrice(live.blotter, 3070) < 0; ++i)
            server.step({{QStringLiteral("ES"), QStringLiteral("FUT"), +1}});
        QCOMPARE(fillPrice(live.blotter, 3070), fill + 1);
        QCOMPARE(live.blotter.filter(QStringLiteral("order 3080 cancelled")).size(), 1);
        QCOMPARE(live.blotter.filter(QStringLiteral("order 3040 ")).filter(" cancelled: "),
                 QStringList());
        QCOMPARE(live.blotter.filter(QStringLiteral("order 3050 ")).filter(" cancelled: "),
                 QStringList());
        QCOMPARE(server.market().counts().workingOrders, 2);
        QCOMPARE(second.prompts.events, QStringList());
    }

    // The real executable, killed and started again, resumes the session a
    // window's run left a pair working in, and sends nothing; a second one
    // running at the same time gets a session of its own.
    void theExecutableStartedAgainResumesItsSession() {
        PaperProcess ws(QStringLiteral(PAPER_WORKSTATION_PATH), kTradingDay);
        QVERIFY2(ws.start(kStillMarket), qPrintable(ws.errorString()));
        QTemporaryDir config;
        QVERIFY(config.isValid());
        {
            LiveVelquor window(ws.address(), config.path());
            QVERIFY(window.chooseEs());
            QTRY_VERIFY(window.link.canSubmitOrder());
            QVERIFY(window.buy());
            QTRY_COMPARE(window.desk.tradeLog().size(), 3);
        }
        QTRY_VERIFY(!ws.lines(QStringLiteral(" disconnected: ")).isEmpty());
        const qsizetype windowGone = ws.blotter().size();
        const QString session = sessionOf(velquorOpenings(ws.blotter()).constFirst());
        const QString resumed =
            QStringLiteral("resumed %1 (velquor): 2 order(s), 2 working").arg(session);

        VelquorProcess velquor(config.path(), ws.address());
        QVERIFY(velquor.start());
        QTRY_VERIFY_WITH_TIMEOUT(velquorOpenings(ws.blotter()).size() == 2, 15000);
        QCOMPARE(velquorOpenings(ws.blotter()).constLast(), resumed);

        const qsizetype closedBefore = ws.lines(QStringLiteral(" disconnected: ")).size();
        QVERIFY(velquor.kill());
        QTRY_COMPARE(ws.lines(QStringLiteral(" disconnected: ")).size(), closedBefore + 1);
        QVERIFY(velquor.start());
        QTRY_VERIFY_WITH_TIMEOUT(velquorOpenings(ws.blotter()).size() == 3, 15000);
        QCOMPARE(velquorOpenings(ws.blotter()).constLast(), resumed);

        // A second Velquor while the first runs: a new session, the first's untouched.
        VelquorProcess another(config.path(), ws.address());
        QVERIFY(another.start());
        QTRY_VERIFY_WITH_TIMEOUT(velquorOpenings(ws.blotter()).size() == 4, 15000);
        const QString opened = velquorOpenings(ws.blotter()).constLast();
        QVERIFY2(opened.startsWith(QStringLiteral("new session ")), qPrintable(opened));
        QVERIFY(sessionOf(opened) != session);
        QVERIFY(velquor.running() && another.running());
        QCOMPARE(ws.lines(QStringLiteral("taken over")), QStringList());
        QCOMPARE(ordersAfter(ws.blotter(), windowGone), QStringList());
        QCOMPARE(positionsShown(ws), QStringLiteral("ES 200209: 1, closing 2"));
    }

    // The entry fills while the program hears nothing, and then its link
    // fails three connections in a row, each before its catch-up: the next
    // catch-up still reports the fill, and the exits the workstation placed
    // at it are logged, once.
    void aFillWhileConnectionsFailIsReportedOnce() {
        PaperProcess ws(QStringLiteral(PAPER_WORKSTATION_PATH), kTradingDay);
        QVERIFY2(ws.start(kStillMarket), qPrintable(ws.errorString()));
        LoopbackRelay relay(ws.port());
        QVERIFY(relay.listening());
        LiveVelquor v(relay.address());
        QVERIFY(v.chooseEs());
        QTRY_VERIFY(v.link.quotesLive());
        QSignalSpy nextIds(&v.link, &PlatformControl::onNextValidId);

        relay.deafenAfter(QByteArrayLiteral("\"submitOrder\""));
        QVERIFY(v.buy());
        QTRY_VERIFY(relay.withheld().contains("\"Filled\""));
        QVERIFY(stateOf(*v.window).longPending());
        const QString lastFillBefore = v.box("Text9")->text();

        relay.cutAfterLine(QByteArrayLiteral("\"onNextValidId\""), 3);
        const int relayed = relay.relayed();
        relay.cut();
        QTRY_COMPARE(relay.cutAfterLineCount(), 3);
        QTRY_VERIFY(!stateOf(*v.window).longPending());
        QCOMPARE(relay.relayed(), relayed + 4);
        // Each failed connection got as far as its first events.
        QCOMPARE(nextIds.size(), 4);
        const double fill = fillPrice(ws.blotter(), 3030);
        QVERIFY(fill > 0);
        QCOMPARE(v.box("Text9")->text(), twoDecimals(fill));
        QVERIFY(v.box("Text9")->text() != lastFillBefore);
        QCOMPARE(v.desk.tradeLog().size(), 3);
        QCOMPARE(v.desk.ticketOf(3040)->price, fill + 2);
        QCOMPARE(v.desk.ticketOf(3050)->auxPrice, fill - 2);
        QCOMPARE(ws.lines(QStringLiteral("placed at its fill")).size(), 2);
        QCOMPARE(positionsShown(ws), QStringLiteral("ES 200209: 1, closing 2"));

        // Once: the next reconnect's catch-up repeats nothing new.
        const QString shown = v.text1();
        relay.cut();
        QTRY_COMPARE(relay.relayed(), relayed + 5);
        QTRY_VERIFY(v.link.quotesLive());
        QCOMPARE(v.desk.tradeLog().size(), 3);
        QCOMPARE(v.text1(), shown);
        QCOMPARE(submittedLines(ws.blotter()).size(), 3);
        QCOMPARE(v.prompts.events, QStringList());
    }
};

REGISTER_TEST(VelquorRunsTest)
#include "tst_velquor_runs.moc"

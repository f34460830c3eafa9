/*
 * Drives a WorkstationLink over a local TCP connection to a FakeWorkstation and checks both ends:
 * the lines the fake receives, and the signals, status texts and order reasons the link gives the
 * program. init() builds a fresh fake, configuration folder, clock and link before each test row,
 * and cleanup() takes them down with the link first. A test opens the link, either through
 * openLink() or with the fake set to answer by itself, then sends events, drops connections or
 * moves time and compares the outcome. Two clocks are kept apart: m_now stamps orders and
 * messages, while m_steady drives pauses and timeouts in the tests that ask for virtual time. The
 * remaining tests run on real time with calmTimings(), where reconnects are quick and the other
 * limits are far off.
 */
#include "link_test_calls.h"
#include "testsupport/test_registry.h"
#include "virtual_time.h"
#include "workstation/link/link_session.h"
#include "workstation/link/workstation_link.h"
#include "workstation/link_view/link_status_view.h"
#include "workstation/testing/fake/fake_workstation.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDialog>
#include <QFile>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <poll.h>

using workstation::testing::FakeWorkstation;

using workstation::LinkOptions;
using workstation::LinkStatusView;
using workstation::LinkTimings;
using workstation::WorkstationLink;
namespace protocol = workstation::protocol;
using linktest::describe;
using linktest::described;
using linktest::encoded;
using linktest::openingOf;
using linktest::ordersIn;
using linktest::recordEvents;
using linktest::statusesIn;

using LinkAction = std::function<void(WorkstationLink&)>;
// Lets a LinkAction travel in a QVariant, which QTest::addColumn and QFETCH need to carry the call
// of each row in callLinesUnderProtocol1.
Q_DECLARE_METATYPE(LinkAction)

namespace {

// The protocol 1 opening, as a protocol-1-only workstation gets it on the
// attempt after it refused protocol 2.
const QByteArray kOpenLine = R"({"call":"openConnection","host":"","port":7496,"protocol":1})"
                             "\n";

// The tick type is fixed at 1, so tick(2, 101.25f) appears in a recorded event log as "price 2 1
// 101.25".
QByteArray tick(qint32 tickerId, float price) {
    return protocol::encode(protocol::Event(protocol::PriceTick{tickerId, 1, price}));
}

// What a workstation answers a protocol 2 openConnection with: connected,
// the next id, the catch-up and its end.
QByteArray opened(bool resumed, const QList<protocol::OrderStatus>& catchUp = {},
                  const QString& server = QStringLiteral("fake")) {
    // The next id is 1 in each of these answers, so a log begun before the link opened starts with
    // "nextValidId 1". Tests that compare later events clear the log after openLink() for that
    // reason.
    QByteArray bytes = encoded({protocol::Connected{2, server, resumed}, protocol::NextValidId{1}});
    // The catch-up statuses have to stand between Connected and CaughtUp: the link settles the
    // orders of a gap by what it has heard when CaughtUp arrives.
    for (const protocol::OrderStatus& status : catchUp)
        bytes += protocol::encode(protocol::Event(status));
    // CaughtUp goes last because it ends the catch-up. Before it the link already takes orders,
    // but quotesLive() is still false and remembered requests are held back.
    return bytes + protocol::encode(protocol::Event(protocol::CaughtUp{}));
}

// A market order in which the id alone varies, so tests can tell orders apart by id. It is a plain
// call into the link: whether anything is sent depends on the link's state at that moment.
void buy(WorkstationLink& link, qint32 orderId) {
    link.submitOrder(orderId, "BUY", 1, "ES", "FUT", "200209", 0, "", "GLOBEX", "", "MKT", 0, 0);
}

// Long enough that nothing stalls or gives up by itself unless a test wants it.
LinkTimings calmTimings() {
    // Starts from the defaults and replaces the six figures below. With pauses that double, the
    // link would wait 20, 40, 80 and then 160 ms between attempts, so tests on real time reconnect
    // well inside the 5 s that QTRY macros wait by default.
    LinkTimings t;
    t.firstPauseMs = 20;
    t.maxPauseMs = 160;
    t.stableMs = 60000;
    t.connectLimitMs = 60000;
    t.stallMs = 60000;
    // Kept above stallMs, as in the default figures, so that a silent link would pass through the
    // stalled state before it is closed.
    t.silenceCloseMs = 120000;
    return t;
}

} // namespace

// QTest runs the private slots in order of declaration, except init(), cleanup() and the functions
// ending in _data, which supply the rows of the test they are named after. Each row gets its own
// init() and cleanup(), so nothing in the members carries over from one row to the next.
class TestWorkstationLink : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeWorkstation> m_ws;
    // Declared before m_link, so that even plain member destruction, which runs in reverse order,
    // would remove the link before the folder it keeps its session in.
    std::unique_ptr<QTemporaryDir> m_config; // the links' sessions, never the user's
    // May be empty by the time cleanup() runs: some tests destroy the link themselves to see what
    // happens then.
    std::unique_ptr<WorkstationLink> m_link;
    // Milliseconds since the epoch, read by the link through the lambda in options(). It stands
    // still until a test assigns it, so a time stamp can be compared exactly, and moving it has no
    // effect on pauses or timeouts.
    qint64 m_now = 1'700'000'000'000;
    // Shared with the link through its options. Time on it passes when a test calls advance(),
    // which lets a test stand one millisecond before a limit and then on it.
    std::shared_ptr<workstation::ManualLinkClock> m_steady; // virtual time, for the tests that ask

    // The protocol's own figures (LinkTimings' defaults) on virtual time.
    LinkOptions virtualOptions(LinkTimings timings = LinkTimings{}) {
        // The default here is LinkTimings{} and not calmTimings(), so a virtual link pauses 500 ms
        // first, stalls after 2000 ms of silence, closes after 5000 ms and gives an opening 5000
        // ms to be answered.
        LinkOptions o = options(timings);
        // The one difference from options() besides the default timings. Without it the link would
        // measure its limits in real time and advance() would have no effect on it.
        o.steadyClock = m_steady;
        return o;
    }
    // Replaces the link that init() made. Signal connections, spies and recordEvents() logs belong
    // to the old link and end with it, so a test has to set them up after this call.
    void remakeVirtualLink(LinkTimings timings = LinkTimings{}) {
        m_link = std::make_unique<WorkstationLink>(virtualOptions(timings));
    }

    // Options for a link on real time. A test may change a copy before it builds its own link, as
    // sessionForThisRunOnly() and clientName() do.
    LinkOptions options(LinkTimings timings = calmTimings()) {
        LinkOptions o;
        // Given explicitly, so it does not depend on the name of the test application. It is also
        // part of the path of the session file, which sessionOutlivesTheLink() spells out.
        o.client = QStringLiteral("velquor");
        // Links made within one test share this folder, which is how a second link can find the
        // session of the first.
        o.configFolder = m_config->path();
        o.timings = timings;
        // Captures the fixture and not the number, so an assignment to m_now is seen by a link
        // that already exists. The fixture has to outlive each link built from these options.
        o.clock = [this] { return m_now; };
        return o;
    }
    // Gives a test its own timings on real time. The folder and the fake stay the same, so the new
    // link finds what the previous one saved for that address.
    void remakeLink(LinkTimings timings) {
        m_link = std::make_unique<WorkstationLink>(options(timings));
    }

    // Opens the link to the fake workstation (which answers nothing by
    // itself), answers as a protocol 2 workstation and waits until caught up.
    bool openLink(bool resumed = false, const QString& server = QStringLiteral("fake")) {
        // Port 7496 is not where the connection goes: WORKSTATION_ADDRESS leads to the fake, and
        // the host and port given here are merely carried in the opening line.
        m_link->openConnection(QString(), 7496);
        if (!QTest::qWaitFor(
                [this] {
                    // One line means that the opening has arrived and has not been followed by
                    // anything. Answering before that would answer a request the fake has not yet
                    // read.
                    return m_ws->connectionCount() > 0 && m_ws->lines(m_ws->last()).size() == 1;
                },
                5000))
            return false;
        m_ws->send(opened(resumed, {}, server), m_ws->last());
        // Both conditions are needed. canSubmitOrder() turns true at Connected already, while
        // quotesLive() waits for CaughtUp, so together they show that the whole answer has been
        // handled.
        return QTest::qWaitFor([this] { return m_link->canSubmitOrder() && m_link->quotesLive(); },
                               5000);
    }

private Q_SLOTS:
    // Runs before each test row. The fake has to be listening before its address can be put in the
    // environment, and the folder and clock have to exist before a link is built from them.
    void init() {
        m_ws = std::make_unique<FakeWorkstation>();
        QVERIFY(m_ws->listening());
        // The link looks the variable up when openConnection() is called, not when it is
        // constructed, so a test can still change it for the link made below.
        qputenv("WORKSTATION_ADDRESS", m_ws->address());
        // Set back because tests move it, and a stamp left by an earlier row would shift the times
        // the next one compares.
        m_now = 1'700'000'000'000;
        m_config = std::make_unique<QTemporaryDir>();
        QVERIFY(m_config->isValid());
        // A new clock starts at zero elapsed time, which openConnectionDuringAPauseTriesAtOnce()
        // compares directly.
        m_steady = std::make_shared<workstation::ManualLinkClock>();
        remakeLink(calmTimings());
    }

    // The link goes first, while the fake and the folder it uses still exist. The variable is
    // removed because it belongs to the whole process and would otherwise direct later tests to a
    // fake that is gone.
    void cleanup() {
        m_link.reset();
        m_ws.reset();
        m_config.reset();
        qunsetenv("WORKSTATION_ADDRESS");
    }

    // ------------------------------------------------------------ opening

    void startsNotConnected() {
        QCOMPARE(m_link->statusText(), QStringLiteral("not connected"));
        QCOMPARE(m_link->shortState().text, QStringLiteral("not connected"));
        QVERIFY(!m_link->canSubmitOrder());
        QVERIFY(!m_link->quotesLive());
        // Constructing a link connects nowhere: that takes an openConnection() call.
        QCOMPARE(m_ws->connectionCount(), 0);
    }

    // openConnection carries the program's host and port, protocol 2, a
    // session of the link's own and the program's name.
    void opensWithSessionAndClient_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("the programs' address") << QString() << 7496;
        // This host is not looked up or dialled, because WORKSTATION_ADDRESS decides where the
        // connection goes. The row shows that the link passes on what the program gave and not the
        // address it really used.
        QTest::newRow("another address") << QStringLiteral("ws.example") << 4001;
    }

    void opensWithSessionAndClient() {
        QFETCH(QString, host);
        QFETCH(int, port);
        // Made before openConnection(), since "connecting" has to be the first text it records.
        QSignalSpy status(m_link.get(), &WorkstationLink::statusChanged);
        m_link->openConnection(host, port);
        QTRY_COMPARE(m_ws->lines().size(), 1);
        const auto open = openingOf(*m_ws, 0);
        QVERIFY(open);
        QCOMPARE(open->host, host);
        QCOMPARE(open->port, port);
        QCOMPARE(open->protocol, 2);
        // The session is optional in the parsed opening, as the protocol 1 opening has none, so it
        // is checked before it is dereferenced.
        QVERIFY(open->session);
        QVERIFY2(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{16,64}$"))
                     .match(*open->session)
                     .hasMatch(),
                 qPrintable(*open->session));
        QCOMPARE(open->client, QStringLiteral("velquor"));
        // Waiting for the workstation's answer: not connected yet.
        QCOMPARE(m_link->shortState().text, QStringLiteral("connecting"));
        // A connection alone is not enough to take orders: the opening has been written and read,
        // yet the link waits for Connected.
        QVERIFY(!m_link->canSubmitOrder());
        m_ws->send(opened(false));
        QTRY_COMPARE(m_link->statusText(),
                     QStringLiteral("connected; venue not known; workstation fake, protocol 2"));
        QCOMPARE(status.first().first().toString(), QStringLiteral("connecting"));
        QVERIFY(m_link->canSubmitOrder());
        QVERIFY(m_link->quotesLive());
        // The session is never shown.
        QVERIFY(!m_link->detailsText().contains(*open->session));

        // Another link is another session.
        WorkstationLink other(options());
        // Same options and same folder, but the first link still exists and holds its session, so
        // this one has to open with another. In sessionOutlivesTheLink() the first link is gone
        // and its session is taken up again.
        other.openConnection(host, port);
        QTRY_COMPARE(m_ws->connectionCount(), 2);
        QTRY_COMPARE(m_ws->lines(1).size(), 1);
        QVERIFY(openingOf(*m_ws, 1)->session != open->session);
    }

    // The program started again (a new link over the same configuration)
    // sends the session of its last run at that address, kept in its file;
    // each run has a run name of its own.
    void sessionOutlivesTheLink() {
        m_link->openConnection(QString(), 7496);
        QTRY_COMPARE(m_ws->lines().size(), 1);
        const QString session = openingOf(*m_ws, 0)->session.value_or(QString());
        QVERIFY(!session.isEmpty());
        const QString file = m_config->path() + QStringLiteral("/velquor/sessions/127.0.0.1_") +
                             QString::number(m_ws->port());
        QFile saved(file);
        QVERIFY2(saved.open(QIODevice::ReadOnly), qPrintable(file));
        // Read while the link is still open, so the session is on disk as soon as it is in use and
        // a program that dies without closing can still resume it. The file is the session and one
        // newline.
        QCOMPARE(saved.readAll(), session.toLatin1() + '\n');
        const QString run = m_link->runName();
        QVERIFY(workstation::isSessionName(run));
        QVERIFY(!m_link->statusText().contains(u"session"));

        // Stands for a restart of the program: the old link is destroyed, while the folder and the
        // fake's address stay as they were.
        remakeLink(calmTimings());
        m_link->openConnection(QString(), 7496);
        QTRY_COMPARE(m_ws->connectionCount(), 2);
        QTRY_COMPARE(m_ws->lines(1).size(), 1);
        QCOMPARE(openingOf(*m_ws, 1)->session, session);
        QVERIFY(workstation::isSessionName(m_link->runName()));
        // The session joins two runs, and the run name tells them apart, so the one has to be
        // equal and the other has to differ.
        QVERIFY(m_link->runName() != run);
        m_ws->send(opened(true), 1);
        QTRY_COMPARE(m_link->shortState().text, QStringLiteral("connected"));
    }

    // A configuration that cannot be written: the link still connects, with
    // a session for this run only, and its status says so.
    void sessionForThisRunOnly() {
        // A plain file stands where the folder should be. Nothing can be created below it whatever
        // rights the test runs with, which would not hold for a folder that is merely
        // write-protected.
        const QString notAFolder = m_config->path() + QStringLiteral("/plain");
        QFile plain(notAFolder);
        QVERIFY(plain.open(QIODevice::WriteOnly));
        // Opening for writing has already created the file, so it can be closed empty.
        plain.close();
        LinkOptions o = options();
        o.configFolder = notAFolder;
        m_link = std::make_unique<WorkstationLink>(o);
        m_link->openConnection(QString(), 7496);
        QTRY_COMPARE(m_ws->lines().size(), 1);
        const auto open = openingOf(*m_ws, 0);
        QVERIFY(open && open->session);
        QVERIFY(workstation::isSessionName(*open->session));
        m_ws->send(opened(false));
        QTRY_COMPARE(m_link->shortState().text, QStringLiteral("connected"));
        QVERIFY(m_link->canSubmitOrder());
        // The beginning and the end of the text are compared separately, because the part between
        // them is the reason for the failure and is not fixed here.
        QVERIFY2(m_link->statusText().startsWith(u"connected; venue not known; workstation fake, "
                                                 u"protocol 2; session for this run only: "),
                 qPrintable(m_link->statusText()));
        QVERIFY2(m_link->statusText().endsWith(u"a restart will not resume it"),
                 qPrintable(m_link->statusText()));
        QVERIFY(m_link->detailsText().contains(u"session for this run only"));
        // Even when the details explain the state of the session they do not give its name.
        QVERIFY(!m_link->detailsText().contains(*open->session));
    }

    // With the variable gone, the program's own host and port decide where to connect, so the
    // fake's real port has to be passed here.
    void emptyHostMeansLoopback() {
        qunsetenv("WORKSTATION_ADDRESS");
        m_link->openConnection(QString(), m_ws->port());
        QTRY_COMPARE(m_ws->lines().size(), 1);
        QCOMPARE(openingOf(*m_ws, 0)->port, qint32(m_ws->port()));
        // The empty host goes out as given. It stands for loopback when connecting, but is not
        // replaced in the line.
        QCOMPARE(openingOf(*m_ws, 0)->host, QString());
    }

    void clientName_data() {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("application");
        QTest::addColumn<QString>("client");
        // A name in the options wins over the application's name. It goes out as it stands, while
        // the application's name is lower-cased when it has to serve instead.
        QTest::newRow("given") << "pomeral"
                               << "Other"
                               << "pomeral";
        QTest::newRow("the application's name, lower-cased") << ""
                                                             << "Dastrin"
                                                             << "dastrin";
        // Lengths are in UTF-16 units. The row after this one has 31 letters and a character of
        // two units, 33 in all: a cut at 32 would keep half of a surrogate pair, so the name ends
        // at 31.
        QTest::newRow("cut to 32") << QString(40, u'a') << "" << QString(32, u'a');
        // A character outside the basic plane is not cut in half.
        QTest::newRow("no half character")
            << QString(31, u'a') + QString::fromUtf8("\xF0\x9F\x98\x80") << "" << QString(31, u'a');
    }

    void clientName() {
        QFETCH(QString, given);
        QFETCH(QString, application);
        QFETCH(QString, client);
        // The application name is shared by the whole process, so it is kept here and put back
        // before any comparison can return from the test.
        const QString saved = QCoreApplication::applicationName();
        QCoreApplication::setApplicationName(application);
        LinkOptions o = options();
        o.client = given;
        WorkstationLink link(o);
        // Put back before the connection is opened, so the link has to have taken its name when it
        // was constructed: reading it at openConnection() would give the wrong one.
        QCoreApplication::setApplicationName(saved);
        link.openConnection(QString(), 7496);
        QTRY_COMPARE(m_ws->lines().size(), 1);
        QCOMPARE(openingOf(*m_ws, 0)->client, client);
    }

    void openConnectionWhileOpenDoesNothing() {
        m_link->openConnection(QString(), 7496);
        // Uses another address, so that a call which did have an effect would show as a second
        // connection or a different opening.
        m_link->openConnection(QStringLiteral("elsewhere"), 1); // still opening
        // openLink() calls openConnection() once more while the first opening is unanswered, then
        // answers it.
        QVERIFY(openLink());
        m_link->openConnection(QString(), 7496); // connected
        // Serves as a marker. Anything the repeated openings had written would stand before it on
        // the same connection, so finding it second, with two lines in all, shows that they wrote
        // nothing.
        m_link->postConnectRequest();
        QTRY_COMPARE(m_ws->lines().size(), 2);
        QCOMPARE(describe(m_ws->calls().at(1)), QStringLiteral("postConnectRequest"));
        QCOMPARE(m_ws->connectionCount(), 1);
    }

    // ------------------------------------------------------------ protocol 1

    // A workstation that speaks only protocol 1 refuses protocol 2 with error
    // 100; the next attempt, at once, asks for protocol 1 and gets exactly the
    // protocol 1 wire.
    void callLinesUnderProtocol1_data() {
        // Each row pairs a call with the exact bytes expected, field order and newline included.
        QTest::addColumn<LinkAction>("call");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("postConnectRequest")
            << LinkAction([](WorkstationLink& l) { l.postConnectRequest(); })
            << QByteArray(R"({"call":"postConnectRequest"})"
                          "\n");
        QTest::newRow("subscribeQuotes")
            << LinkAction([](WorkstationLink& l) {
                   l.subscribeQuotes(2, "ES", "FUT", "200209", 0, "", "GLOBEX", "");
               })
            << QByteArray(
                   R"({"call":"subscribeQuotes","tickerId":2,"symbol":"ES","secType":"FUT",)"
                   R"("expiry":"200209","strike":0,"right":"","exchange":"GLOBEX","currency":""})"
                   "\n");
        QTest::newRow("unsubscribeQuotes")
            << LinkAction([](WorkstationLink& l) { l.unsubscribeQuotes(39); })
            << QByteArray(R"({"call":"unsubscribeQuotes","tickerId":39})"
                          "\n");
        // The order carries no sentAt under protocol 1. Under protocol 2 the same call does, which
        // sentAtFromTheInjectedClock() checks.
        QTest::newRow("submitOrder market, no sentAt")
            << LinkAction([](WorkstationLink& l) { buy(l, 3030); })
            << QByteArray(
                   R"({"call":"submitOrder","orderId":3030,"action":"BUY","quantity":1,)"
                   R"("symbol":"ES","secType":"FUT","expiry":"200209","strike":0,"right":"",)"
                   R"("exchange":"GLOBEX","currency":"","orderType":"MKT","price":0,"auxPrice":0})"
                   "\n");
        // The nearest float to 4323.3 is 4323.2998046875. The line has to show 4323.3, the short
        // decimal that reads back as the same float, and not the digits that appear when the float
        // is widened to double.
        QTest::newRow("submitOrder limit")
            << LinkAction([](WorkstationLink& l) {
                   l.submitOrder(3040, "SELL", 1, "ES", "FUT", "200209", 0, "", "GLOBEX", "", "LMT",
                                 float(4323.3), 0);
               })
            << QByteArray(
                   R"({"call":"submitOrder","orderId":3040,"action":"SELL","quantity":1,)"
                   R"("symbol":"ES","secType":"FUT","expiry":"200209","strike":0,"right":"",)"
                   R"("exchange":"GLOBEX","currency":"","orderType":"LMT","price":4323.3,"auxPrice":0})"
                   "\n");
        // A stop order carries its price in auxPrice and leaves price at 0, the reverse of the
        // limit order above.
        QTest::newRow("submitOrder stop")
            << LinkAction([](WorkstationLink& l) {
                   l.submitOrder(3050, "SELL", 1, "ES", "FUT", "200209", 0, "", "GLOBEX", "", "STP",
                                 0, float(4319.25));
               })
            << QByteArray(
                   R"({"call":"submitOrder","orderId":3050,"action":"SELL","quantity":1,)"
                   R"("symbol":"ES","secType":"FUT","expiry":"200209","strike":0,"right":"",)"
                   R"("exchange":"GLOBEX","currency":"","orderType":"STP","price":0,"auxPrice":4319.25})"
                   "\n");
        // No group is written as an empty string, whereas a group is written as a number, so the
        // type of "value" differs between the two rows.
        QTest::newRow("orderGroup empty")
            << LinkAction([](WorkstationLink& l) { l.setOrderGroup(std::nullopt); })
            << QByteArray(R"({"call":"orderGroup","value":""})"
                          "\n");
        // 32767 is the largest qint16, so the upper end of the range is seen to go out unchanged.
        QTest::newRow("orderGroup number")
            << LinkAction([](WorkstationLink& l) { l.setOrderGroup(qint16(32767)); })
            << QByteArray(R"({"call":"orderGroup","value":32767})"
                          "\n");
    }

    void callLinesUnderProtocol1() {
        QFETCH(LinkAction, call);
        QFETCH(QByteArray, line);
        m_ws->setAnswers(FakeWorkstation::Answers::Protocol1Only);
        m_link->openConnection(QString(), 7496);
        QTRY_VERIFY(m_link->canSubmitOrder());
        // Connection 0 carried the refused protocol 2 opening, and connection 1 is the one in use.
        // The checks below therefore look at index 1.
        QCOMPARE(m_ws->connectionCount(), 2);
        QCOMPARE(openingOf(*m_ws, 0)->protocol, 2);
        QCOMPARE(m_ws->lines(1), QList<QByteArray>{kOpenLine});
        QCOMPARE(m_link->statusText(),
                 QStringLiteral("connected; venue not known; workstation fake, protocol 1"));
        call(*m_link);
        // Compares the whole list of lines, so an extra line fails as surely as a wrong one.
        QTRY_COMPARE(m_ws->lines(1), (QList<QByteArray>{kOpenLine, line}));
    }

    // Under protocol 1 the link reconnects by itself too, asking for
    // protocol 2 first, restores the quotes, and says which orders of the
    // closed connection are no longer reported. It never stalls.
    void protocol1LinkComesBackAndNeverStalls() {
        remakeVirtualLink();
        m_ws->setAnswers(FakeWorkstation::Answers::Protocol1Only);
        // Asked before the connection exists, so it has to be remembered and sent once the link is
        // up.
        m_link->subscribeQuotes(2, "ES", "FUT", "200209", 0, "", "GLOBEX", "");
        m_link->openConnection(QString(), 7496);
        // Refused protocol 2, it asks again with protocol 1 at once: no time passes.
        QTRY_VERIFY(m_link->canSubmitOrder());
        buy(*m_link, 5);
        QTRY_COMPARE(described(m_ws->calls(1)),
                     (QStringList{"openConnection 1", "subscribeQuotes 2 ES", "submitOrder 5"}));

        // Silent for a minute, thirty times the stall: still connected.
        m_steady->advance(60000);
        // Compared without waiting: advance() has already run whatever was due in that minute.
        QCOMPARE(m_link->shortState().text, QStringLiteral("connected"));
        QVERIFY(m_link->canSubmitOrder());
        QCOMPARE(m_ws->connectionCount(), 2);

        // Index 1 is the protocol 1 connection. Index 0 was refused and is over.
        m_ws->hangUp(1);
        QTRY_COMPARE(m_link->statusText(), QStringLiteral("reconnecting in 0.5 s; link lost; no "
                                                          "longer reported since their "
                                                          "connection closed, check them in the "
                                                          "workstation: order 5"));
        // Exactly the first pause. The attempt that follows makes two connections, as the first
        // one did: number 2 asks for protocol 2 and is refused, and number 3 asks for protocol 1.
        m_steady->advance(500);
        QTRY_COMPARE(m_ws->connectionCount(), 4);
        QTRY_VERIFY(m_link->canSubmitOrder());
        QCOMPARE(openingOf(*m_ws, 2)->protocol, 2);
        // The quotes are asked for again but order 5 is not: sending it a second time could buy
        // twice.
        QTRY_COMPARE(described(m_ws->calls(3)),
                     (QStringList{"openConnection 1", "subscribeQuotes 2 ES"}));
        // The notice about order 5 outlives the reconnect, since nothing on the new connection
        // tells the program what became of it.
        QVERIFY2(m_link->statusText().contains(
                     u"no longer reported since their connection closed, check them in the "
                     u"workstation: order 5"),
                 qPrintable(m_link->statusText()));
    }

    // ------------------------------------------------------------ what goes out when

    // What the program asked for before and between connections is restored
    // after each caughtUp; the group in force goes before the next order.
    void restoredAfterEachCaughtUp() {
        // Before the program ever opened the connection (rows typed before Connect).
        m_link->subscribeQuotes(1, "ES", "FUT", "200209", 0, "", "GLOBEX", "");
        m_link->subscribeQuotes(2, "NQ", "FUT", "200209", 0, "", "GLOBEX", "");
        // Ticker 1 is asked for twice. The second request replaces the first and keeps its place,
        // so MSFT goes out ahead of IBM and the first ES request does not go out at all.
        m_link->subscribeQuotes(1, "MSFT", "STK", "", 0, "", "INSTINET",
                                "USD"); // the last one holds
        // Cancels a request that has not been sent yet. Neither the subscription nor its
        // cancellation reaches the wire.
        m_link->unsubscribeQuotes(2);
        m_link->subscribeQuotes(3, "IBM", "STK", "", 0, "", "INSTINET", "USD");
        m_link->postConnectRequest();
        m_link->setOrderGroup(qint16(5));
        m_link->openConnection(QString(), 7496);
        QTRY_COMPARE(m_ws->lines().size(), 1);

        // During the catch-up, requests are remembered, orders go at once,
        // after the group in force.
        m_ws->send(encoded({protocol::Connected{2, "fake", false}, protocol::NextValidId{1}}));
        // Connected without CaughtUp holds the link in the catch-up for as long as the test needs.
        QTRY_COMPARE(m_link->shortState().text, QStringLiteral("catching up"));
        QVERIFY(m_link->canSubmitOrder());
        QVERIFY(!m_link->quotesLive());
        m_link->subscribeQuotes(4, "AAPL", "STK", "", 0, "", "INSTINET", "USD");
        // The order does not wait for the end of the catch-up, and it draws group 5 out ahead of
        // it. The requests remembered earlier still wait, so they appear behind the order in the
        // list below.
        buy(*m_link, 10);
        QTRY_COMPARE(described(m_ws->calls()),
                     (QStringList{"openConnection 2", "orderGroup 5", "submitOrder 10"}));
        m_ws->send(protocol::Event(protocol::CaughtUp{}));
        QTRY_VERIFY(m_link->quotesLive());
        // Caught up: the same group is not sent again; a new one goes at once.
        buy(*m_link, 11);
        // A changed group is sent even if it is now empty, and it has to stand between the two
        // orders, since a group applies to the orders that follow it.
        m_link->setOrderGroup(std::nullopt);
        buy(*m_link, 12);
        QTRY_COMPARE(described(m_ws->calls()),
                     (QStringList{"openConnection 2", "orderGroup 5", "submitOrder 10",
                                  "postConnectRequest", "subscribeQuotes 1 MSFT",
                                  "subscribeQuotes 3 IBM", "subscribeQuotes 4 AAPL",
                                  "submitOrder 11", "orderGroup \"\"", "submitOrder 12"}));

        // After a reconnect: everything held again, the group before the next order.
        m_link->unsubscribeQuotes(3);
        // Waits until the fake has read the cancellation. Hanging up sooner could lose it on the
        // way, and the test would no longer show a subscription that had been cancelled on a live
        // connection.
        QTRY_COMPARE(described(m_ws->calls()).last(), QStringLiteral("unsubscribeQuotes 3"));
        m_ws->hangUp();
        QTRY_COMPARE(m_ws->connectionCount(), 2);
        QTRY_COMPARE(m_ws->lines(1).size(), 1);
        // The new connection has sent its opening but has no answer, so this request is held with
        // the others and goes out after them.
        m_link->subscribeQuotes(5, "ES", "FUT", "200212", 0, "", "GLOBEX", ""); // while away
        m_ws->send(opened(true), 1);
        QTRY_VERIFY(m_link->quotesLive());
        buy(*m_link, 13);
        // Tickers 1, 4 and 5 come back and the cancelled 3 does not. The new connection knows no
        // group, so the empty one is sent again, but not until order 13 needs it. Orders 10 to 12
        // are not repeated.
        QTRY_COMPARE(described(m_ws->calls(1)),
                     (QStringList{"openConnection 2", "postConnectRequest",
                                  "subscribeQuotes 1 MSFT", "subscribeQuotes 4 AAPL",
                                  "subscribeQuotes 5 ES", "orderGroup \"\"", "submitOrder 13"}));
    }

    // An order is refused (not sent, not queued) whenever it could not go out
    // at once; during the catch-up and caught up it goes out.
    void ordersOnlyWhenTheyGoOutAtOnce_data() {
        // The column "word" is the short state expected before the order is tried, and it is also
        // the end of the reason a refused order is given.
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("word");
        QTest::newRow("never opened") << "never opened" << false << "not connected";
        QTest::newRow("waiting for connected") << "waiting" << false << "connecting";
        QTest::newRow("between attempts") << "paused" << false << "reconnecting";
        QTest::newRow("stalled") << "stalled" << false << "stalled";
        QTest::newRow("taken over") << "taken over" << false << "taken over";
        QTest::newRow("catching up") << "catching up" << true << "catching up";
        QTest::newRow("caught up") << "caught up" << true << "connected";
    }

    void ordersOnlyWhenTheyGoOutAtOnce() {
        QFETCH(QString, state);
        QFETCH(bool, sent);
        QFETCH(QString, word);
        // On virtual time: no state ends by itself while the test looks.
        remakeVirtualLink();
        if (state != u"never opened") {
            m_link->openConnection(QString(), 7496);
            QTRY_COMPARE(m_ws->lines().size(), 1);
        }
        // Hung up before the opening was answered, so this link has a pause running without having
        // been connected first.
        if (state == u"paused") {
            m_ws->hangUp();
            QTRY_VERIFY(m_link->statusText().startsWith(u"reconnecting in 0.5 s"));
        } else if (state == u"catching up") {
            m_ws->send(encoded({protocol::Connected{2, "fake", false}, protocol::NextValidId{1}}));
            QTRY_COMPARE(m_link->shortState().text, word);
        } else if (state == u"caught up" || state == u"stalled") {
            // Both states need an answered link. The stalled one then goes 2000 ms without hearing
            // anything, exactly the default limit.
            m_ws->send(opened(false));
            QTRY_VERIFY(m_link->canSubmitOrder());
            if (state == u"stalled")
                m_steady->advance(2000); // silent 2 s
            QCOMPARE(m_link->shortState().text, word);
        } else if (state == u"taken over") {
            // The error comes in the same write as the opening, so the link handles it directly
            // after it has caught up.
            m_ws->send(opened(false) + encoded({protocol::Error{-1, 104,
                                                                "session taken over by a newer "
                                                                "connection"}}));
            QTRY_COMPARE(m_link->shortState().text, word);
        }
        // Has to be compared before buy(), because a refusal changes the short state to "order
        // refused".
        QCOMPARE(m_link->shortState().text, word);
        QCOMPARE(m_link->canSubmitOrder(), sent);

        buy(*m_link, 3030);
        if (sent) {
            QTRY_COMPARE(ordersIn(m_ws->calls()).size(), 1);
            QCOMPARE(ordersIn(m_ws->calls()).first().orderId, 3030);
            // An order that went out has no reason, and an empty string stands for that.
            QCOMPARE(m_link->orderReason(3030), QString());
            return;
        }
        const QString why = QStringLiteral("not sent: the link is ") + word;
        QCOMPARE(m_link->orderReason(3030), why);
        QCOMPARE(m_link->shortState().text, QStringLiteral("order refused"));
        QVERIFY2(m_link->statusText().contains(QStringLiteral("order 3030 ") + why),
                 qPrintable(m_link->statusText()));
        // Nothing reaches the workstation, not even later: the link's last
        // bytes go out when it closes.
        const int connections = m_ws->connectionCount();
        // Destroying the link forces the question: an order that was queued and not refused would
        // go out with the last bytes here, or would have gone out before.
        m_link.reset();
        for (int c = 0; c < connections; ++c) {
            // A closed connection has delivered what it will deliver, so an empty list of orders
            // is final and not just early.
            QTRY_VERIFY(m_ws->closed(c));
            QVERIFY(ordersIn(m_ws->calls(c)).isEmpty());
        }
    }

    // sentAt is the control's clock when the program made the call.
    void sentAtFromTheInjectedClock() {
        QVERIFY(openLink());
        // Moved after the link was opened, so a stamp taken at construction or at connecting would
        // not match.
        m_now = 1'717'171'717'001;
        buy(*m_link, 1);
        // Moved between two calls that follow each other directly. The stamps end in 001 and 008,
        // so each order has to take its time during its own call and not when the lines are
        // written.
        m_now += 7;
        m_link->submitOrder(2, "SELL", 1, "ES", "FUT", "200209", 0, "", "GLOBEX", "", "LMT",
                            4325.5f, 0);
        QTRY_COMPARE(ordersIn(m_ws->calls()).size(), 2);
        QCOMPARE(ordersIn(m_ws->calls()).at(0).sentAt, std::optional<qint64>(1'717'171'717'001));
        QCOMPARE(ordersIn(m_ws->calls()).at(1).sentAt, std::optional<qint64>(1'717'171'717'008));
    }

    // ------------------------------------------------------------ across a gap

    // The workstation goes away (killed, frozen, or restarted and slow to
    // accept) with one order filled and one written but not answered. While
    // it is away, an order is refused. Once back: the same session, the
    // quotes restored, no order sent again, the filled order's status raised
    // again, and the unanswered one settled by the catch-up.
    void acrossAGap_data() {
        QTest::addColumn<QString>("gap");
        QTest::addColumn<bool>("arrived");
        // Three kinds of gap with two outcomes for the last order make six rows.
        for (const char* gap : {"killed", "frozen", "slow to accept"}) {
            QTest::addRow("%s, the last order arrived", gap) << QString::fromLatin1(gap) << true;
            QTest::addRow("%s, the last order never arrived", gap)
                << QString::fromLatin1(gap) << false;
        }
    }

    void acrossAGap() {
        QFETCH(QString, gap);
        QFETCH(bool, arrived);
        // The protocol's own figures on virtual time: a pause of 0.5 s, a
        // stall after 2 s of silence, closed after 5 s, 5 s to answer.
        remakeVirtualLink();
        // Attached after the link was remade, because it records the signals of the link it is
        // given.
        QStringList* events = recordEvents(*m_link);
        m_ws->setAnswers(FakeWorkstation::Answers::Protocol2);
        m_link->openConnection(QString(), 7496);
        QTRY_VERIFY(m_link->canSubmitOrder());
        // The connection before the gap is kept by index, so later checks can tell it from the one
        // that replaces it.
        const int first = m_ws->last();
        const QString session = m_ws->lastSession();
        m_link->subscribeQuotes(1, "ES", "FUT", "200209", 0, "", "GLOBEX", "");

        m_now = 1'700'000'000'100;
        buy(*m_link, 1);
        // The order has to have been read before its statuses are sent, as a workstation would not
        // report an order it does not have.
        QTRY_COMPARE(ordersIn(m_ws->calls(first)).size(), 1);
        m_ws->send(encoded({protocol::OrderStatus{1, "Submitted", 0, 1, 0},
                            protocol::OrderStatus{1, "Filled", 1, 0, 4321.25f}}),
                   first);
        // Both statuses have to be raised before the gap, so that the link knows order 1 as final
        // and order 2 as the one left open.
        QTRY_COMPARE(statusesIn(*events).size(), 2);
        m_now = 1'700'000'000'200;
        m_link->submitOrder(2, "SELL", 1, "ES", "FUT", "200209", 0, "", "GLOBEX", "", "LMT",
                            4323.25f, 0);
        // The fake reads order 2 in both outcomes. What makes it count as never arrived is its
        // absence from the catch-up set below, which is all the link can go by.
        QTRY_COMPARE(ordersIn(m_ws->calls(first)).size(), 2);

        // Order 1 is reported again although its fill was raised before the gap. The program has
        // to see it a second time, since the link does not hold back repeated statuses.
        QList<protocol::OrderStatus> catchUp{{1, "Filled", 1, 0, 4321.25f}};
        if (arrived)
            catchUp.append({2, "Submitted", 0, 1, 0});
        // Set before the gap, since the fake sends it by itself as soon as the link opens again.
        m_ws->setCatchUp(catchUp);

        // Tries order 3 in the middle of each gap. A QVERIFY that fails in here returns from the
        // lambda alone: the test is marked as failed, but its body goes on.
        const auto refusedWhileAway = [this] {
            QVERIFY(!m_link->canSubmitOrder());
            QVERIFY(!m_link->quotesLive());
            buy(*m_link, 3);
            QVERIFY(m_link->statusText().contains(u"order 3 not sent"));
        };
        if (gap == u"killed") {
            m_ws->kill();
            QTRY_VERIFY(m_link->statusText().startsWith(u"reconnecting in 0.5 s"));
            refusedWhileAway();
            // Listening has to start before time moves on. Otherwise the attempt at 500 ms would
            // be refused, and the next pause would be 1 s.
            QVERIFY(m_ws->listenAgain());
            m_steady->advance(500);
        } else if (gap == u"frozen") {
            // A frozen workstation leaves its connection open, so silence is the one thing that
            // gives it away: stalled at 2 s, closed by the link at 2 + 3 = 5 s.
            m_ws->freeze(true);
            m_steady->advance(2000);
            QCOMPARE(m_link->shortState().text, QStringLiteral("stalled"));
            QVERIFY(m_link->statusText().startsWith(u"stalled"));
            refusedWhileAway();
            m_steady->advance(3000);
            QTRY_VERIFY(m_ws->closed(first)); // closed by the link after 5 s of silence
            // Thawed before the pause has run out, so that the next attempt finds an answer.
            m_ws->freeze(false);
            m_steady->advance(500);
        } else {
            m_ws->kill();
            QVERIFY(m_ws->listenAgain());
            // Listening but not accepting means that the attempt is not refused and simply gets no
            // answer, which is the case the 5 s limit exists for.
            m_ws->pauseAccepting();
            QTRY_VERIFY(m_link->statusText().startsWith(u"reconnecting in 0.5 s"));
            // Ends the pause and starts the attempt. The 5000 ms of the next step then count from
            // the start of that attempt.
            m_steady->advance(500);
            m_steady->advance(5000);
            QTRY_VERIFY(
                m_link->statusText().contains(u"no answer from the workstation within 5 s"));
            refusedWhileAway();
            // Accepting has to be possible again before the second pause ends. That pause is 1000
            // ms, twice the first, as the attempt in between failed.
            m_ws->resumeAccepting();
            m_steady->advance(1000); // the pause doubled
        }
        QTRY_VERIFY(m_link->canSubmitOrder() && m_link->quotesLive());
        const int back = m_ws->last();
        QVERIFY(back > first);
        // The same session is what lets the workstation send the catch-up of this run's orders.
        QCOMPARE(m_ws->lastSession(), session);
        // The link is live once the catch-up is in; the fake may read the
        // subscription it sends after that a moment later.
        QTRY_COMPARE(described(m_ws->calls(back)),
                     (QStringList{"openConnection 2", "subscribeQuotes 1 ES"}));

        QStringList expected{"status 1 Submitted 0 1 0", "status 1 Filled 1 0 4321.25",
                             "status 1 Filled 1 0 4321.25"}; // reported twice, raised twice
        // If the catch-up names order 2 its status is passed on. If it does not, the link raises
        // Inactive itself, with 0 filled and 1 remaining, so that the program is not left waiting
        // for an answer.
        expected << (arrived ? "status 2 Submitted 0 1 0" : "status 2 Inactive 0 1 0");
        QCOMPARE(statusesIn(*events), expected);
        if (arrived) {
            QCOMPARE(m_link->orderReason(2), QString());
            QVERIFY(!m_link->statusText().contains(u"never reached"));
        } else {
            QVERIFY(m_link->orderReason(2).contains(u"never reached the workstation"));
            QVERIFY2(m_link->statusText().contains(
                         u"never reached the workstation (raised Inactive): order 2"),
                     qPrintable(m_link->statusText()));
        }

        // No order went out twice or while away; the next one goes at once,
        // with its own time.
        m_now = 1'700'000'009'000;
        // Proves that the settled gap leaves nothing behind that would hold up or repeat an order.
        buy(*m_link, 4);
        QTRY_COMPARE(ordersIn(m_ws->calls(back)).size(), 1);
        QList<qint32> ids;
        QList<qint64> sentAt;
        // Looks through all connections, those that failed during the gap included, so an order
        // sent twice would show wherever it went.
        for (int c = 0; c < m_ws->connectionCount(); ++c) {
            for (const protocol::SubmitOrder& order : ordersIn(m_ws->calls(c))) {
                ids << order.orderId;
                // An order without a time would show as -1 and fail the comparison below.
                sentAt << order.sentAt.value_or(-1);
            }
        }
        // Order 3 is missing because it was refused during the gap. Orders 1 and 2 keep the times
        // of their first and only sending.
        QCOMPARE(ids, (QList<qint32>{1, 2, 4}));
        QCOMPARE(sentAt, (QList<qint64>{1'700'000'000'100, 1'700'000'000'200, 1'700'000'009'000}));
        // Heartbeats never reached the program.
        QCOMPARE(events->size(),
                 statusesIn(*events).size() + events->filter(u"nextValidId").size());
    }

    // A workstation that forgot the session: every order of the run not seen
    // final is raised Inactive, once, before the new session's first id.
    void sessionForgotten() {
        QStringList* events = recordEvents(*m_link);
        m_ws->setAnswers(FakeWorkstation::Answers::Protocol2);
        m_link->openConnection(QString(), 7496);
        QTRY_VERIFY(m_link->canSubmitOrder());
        for (qint32 id : {1, 2, 3})
            buy(*m_link, id);
        QTRY_COMPARE(ordersIn(m_ws->calls(0)).size(), 3);
        // Leaves the three orders in different states: 1 is reported but still open, 2 is final,
        // and 3 has had no status at all. So 1 and 3 have to be settled later, and 2 must not be.
        m_ws->send(encoded({protocol::OrderStatus{1, "Submitted", 0, 1, 0},
                            protocol::OrderStatus{2, "Filled", 1, 0, 4321.25f}}));
        QTRY_COMPARE(statusesIn(*events).size(), 2);

        m_ws->kill();
        m_ws->forgetSessions();
        // The loss has to be noticed before the log is cleared and the fake comes back. Otherwise
        // the wait for quotesLive() could be satisfied by the old connection.
        QTRY_VERIFY(!m_link->canSubmitOrder());
        events->clear();
        QVERIFY(m_ws->listenAgain());
        QTRY_VERIFY(m_link->quotesLive());
        // The statuses come before the new id, so the program has closed its old orders before it
        // can number new ones.
        QCOMPARE(*events, (QStringList{"status 1 Inactive 0 1 0", "status 3 Inactive 0 1 0",
                                       "nextValidId 1"}));
        QVERIFY2(m_link->statusText().contains(
                     u"the workstation lost this run's orders (raised Inactive): order 1, 3"),
                 qPrintable(m_link->statusText()));
        QVERIFY(m_link->orderReason(1).contains(u"lost"));
        // Order 2 was filled before the session was lost, so it gets no reason and its fill
        // stands.
        QCOMPARE(m_link->orderReason(2), QString());

        // Settled once: a later reconnect raises nothing again.
        events->clear();
        // The fake keeps its sessions this time. Orders 1 and 3 have been settled already, so an
        // id is all that follows.
        m_ws->kill();
        QTRY_VERIFY(!m_link->canSubmitOrder());
        QVERIFY(m_ws->listenAgain());
        QTRY_VERIFY(m_link->quotesLive());
        QCOMPARE(*events, QStringList{"nextValidId 1"});
    }

    // Another connection took the session: the link never comes back by
    // itself, nor when the program asks, and says so.
    void takenOver() {
        LinkTimings t = calmTimings();
        remakeLink(t);
        QVERIFY(openLink());
        // A link that merely lost its connection, at the same moment, is back
        // after the pause both have.
        FakeWorkstation other;
        // The variable is read at openConnection(), so this leads the reference link to the second
        // fake and leaves the link that is already open alone.
        qputenv("WORKSTATION_ADDRESS", other.address());
        WorkstationLink reference(options(t));
        reference.openConnection(QString(), 7496);
        QTRY_COMPARE(other.lines().size(), 1);
        // Set back before anything is lost, so that a wrong attempt by the first link would reach
        // its own fake and be counted there. The reference link goes on using the address it
        // opened with.
        qputenv("WORKSTATION_ADDRESS", m_ws->address());

        m_ws->send(protocol::Event(protocol::Error{-1, 104, "session taken over"}));
        m_ws->hangUp();
        // Both connections end together, so the two links would have the same first pause of 20 ms
        // if both were to reconnect.
        other.hangUp();
        QTRY_COMPARE(m_link->shortState().text, QStringLiteral("taken over"));
        QVERIFY2(m_link->statusText().startsWith(
                     u"taken over: another program took this link's session over; not "
                     u"reconnecting"),
                 qPrintable(m_link->statusText()));
        QVERIFY(!m_link->canSubmitOrder());
        QVERIFY(!m_link->quotesLive());
        // Asked by the program itself, and still without effect.
        m_link->openConnection(QString(), 7496);
        // The reference link serves as the measure of time. Once it is back, a link that meant to
        // reconnect would have done so too, so the single connection checked next shows a decision
        // and not a test that looked too soon.
        QTRY_COMPARE(other.connectionCount(), 2);
        QCOMPARE(m_ws->connectionCount(), 1);
        QCOMPARE(m_link->shortState().text, QStringLiteral("taken over"));
    }

    // ------------------------------------------------------------ reconnecting

    // Refused attempts pause 0.5, 1, 2, 4, 5, 5 s, each to the millisecond;
    // an attempt with no connected within 5 s fails as a refused one does; a
    // connection that drops sooner than 5 s after catching up goes on from
    // there, one that stayed caught up 5 s starts again from 0.5 s.
    void pausesDoubleAndStartAgainWhenStable() {
        remakeVirtualLink();
        // Collects each pause from the status signal and not from statusText(), so a pause that is
        // replaced before the test looks is not missed.
        QStringList pauses;
        connect(m_link.get(), &WorkstationLink::statusChanged, this, [&](const QString& text) {
            static const QRegularExpression pause(QStringLiteral("^reconnecting in ([0-9.]+ s)"));
            const auto match = pause.match(text);
            if (match.hasMatch())
                pauses << match.captured(1);
        });
        // The short state is "reconnecting" during a pause and during an attempt alike, so the
        // full text has to be used to tell them apart.
        const auto attempting = [this] {
            return !m_link->statusText().startsWith(u"reconnecting in");
        };
        // With nobody listening, each attempt is refused quickly and the length of the pause is
        // the one thing that varies.
        m_ws->stopListening();
        m_link->openConnection(QString(), 7496);
        // Each failure doubles the pause up to the maximum: 0.5, 1, 2 and 4 s, then 8 s would be
        // due but is held at 5 s.
        const QList<std::pair<int, QString>> expected{{500, "0.5 s"}, {1000, "1 s"}, {2000, "2 s"},
                                                      {4000, "4 s"},  {5000, "5 s"}, {5000, "5 s"}};
        for (const auto& [ms, shown] : expected) {
            QTRY_VERIFY(!pauses.isEmpty() && !attempting());
            QCOMPARE(pauses.last(), shown);
            QVERIFY(m_link->statusText().contains(u"connection refused"));
            // Stops one millisecond short of the end of the pause. The single millisecond after it
            // has to start the attempt, so a pause that is off either way fails.
            m_steady->advance(ms - 1);
            QVERIFY2(!attempting(), qPrintable(m_link->statusText()));
            // Read before the last millisecond, since the attempt it starts can be refused and add
            // its own pause.
            const qsizetype before = pauses.size();
            m_steady->advance(1);
            QVERIFY2(attempting(), qPrintable(m_link->statusText()));
            QCOMPARE(m_link->shortState().text, QStringLiteral("reconnecting"));
            QTRY_COMPARE(pauses.size(), before + 1);
        }
        // The last refusal in the loop has already added a seventh pause, so just the first six
        // are compared. That seventh one is ended by the 5000 ms below.
        QCOMPARE(pauses.mid(0, 6), (QStringList{"0.5 s", "1 s", "2 s", "4 s", "5 s", "5 s"}));

        // Listening but never answering: the attempt fails after 5 s.
        QVERIFY(m_ws->listenAgain());
        m_steady->advance(5000);
        QTRY_COMPARE(m_ws->connectionCount(), 1);
        QTRY_COMPARE(m_ws->lines(0).size(), 1);
        const qsizetype before = pauses.size();
        // The limit for an answer is measured like the pauses: nothing at 4999 ms, a failure at
        // 5000 ms.
        m_steady->advance(4999);
        QCOMPARE(pauses.size(), before);
        m_steady->advance(1);
        QTRY_COMPARE(pauses.size(), before + 1);
        QVERIFY2(m_link->statusText().contains(u"no answer from the workstation within 5 s"),
                 qPrintable(m_link->statusText()));

        // Caught up 4.999 s, then dropped: the pause goes on from its maximum.
        m_ws->setAnswers(FakeWorkstation::Answers::Protocol2);
        m_steady->advance(5000);
        QTRY_VERIFY(m_link->canSubmitOrder());
        // Time goes on in steps of 500 ms with the link hearing something on the way. A single
        // advance of 4999 ms would stall the link at 2 s and leave it silent nearly to the point
        // of being closed.
        QVERIFY(linktest::advanceHearing(*m_steady, *m_ws, *m_link, 4999, 500, m_ws->last()));
        // Cleared before the hang-up, so the first entry afterwards is the pause that this loss
        // caused.
        pauses.clear();
        m_ws->hangUp(m_ws->last());
        QTRY_VERIFY(!pauses.isEmpty());
        QCOMPARE(pauses.first(), QStringLiteral("5 s"));

        // Caught up 5 s: the first pause again.
        m_steady->advance(5000);
        QTRY_VERIFY(m_link->canSubmitOrder());
        // One millisecond more than before counts as stable, so the next loss starts again from
        // 0.5 s instead of 5 s.
        QVERIFY(linktest::advanceHearing(*m_steady, *m_ws, *m_link, 5000, 500, m_ws->last()));
        pauses.clear();
        m_ws->hangUp(m_ws->last());
        QTRY_VERIFY(!pauses.isEmpty());
        QCOMPARE(pauses.first(), QStringLiteral("0.5 s"));
    }

    // The program's openConnection during a pause tries again at once: no
    // time passes.
    void openConnectionDuringAPauseTriesAtOnce() {
        remakeVirtualLink();
        QVERIFY(openLink());
        m_ws->hangUp();
        QTRY_COMPARE(m_link->statusText(), QStringLiteral("reconnecting in 0.5 s; link lost"));
        QCOMPARE(m_link->shortState().text, QStringLiteral("reconnecting"));
        m_link->openConnection(QString(), 7496);
        QTRY_COMPARE(m_ws->connectionCount(), 2);
        QTRY_COMPARE(m_ws->lines(1).size(), 1);
        QCOMPARE(m_link->shortState().text, QStringLiteral("reconnecting"));
        // The second connection was made with the virtual clock still at zero, so the 500 ms pause
        // cannot have run out: the call itself ended it.
        QCOMPARE(m_steady->elapsedMs(), 0);
    }

    // Heartbeats keep a protocol 2 link live and never reach the program. A
    // link that goes silent is stalled: orders refused, quotes not live, what
    // the program asks meanwhile held; heard again, it is live again on the
    // same connection and the held requests go out.
    void stallAndRecovery() {
        remakeVirtualLink();
        QStringList* events = recordEvents(*m_link);
        // Made before the link opens, so the change to live is the first signal and the stall is
        // the second.
        QSignalSpy live(m_link.get(), &WorkstationLink::quotesLiveChanged);
        QVERIFY(openLink());
        // Heard every second: never stalled, however long.
        QVERIFY(linktest::advanceHearing(*m_steady, *m_ws, *m_link, 10000, 1000));
        QCOMPARE(m_link->shortState().text, QStringLiteral("connected"));
        // This price is what linktest sends to let the link hear something. It is taken out so
        // that the remaining log shows what the opening raised, with no trace of a heartbeat.
        events->removeAll(QStringLiteral("price 9999 1 1"));
        QCOMPARE(*events, QStringList{"nextValidId 1"});

        // Silent: stalled at 2 s, not a millisecond sooner.
        m_steady->advance(1999);
        QCOMPARE(m_link->shortState().text, QStringLiteral("connected"));
        QVERIFY(m_link->canSubmitOrder());
        m_steady->advance(1);
        QCOMPARE(m_link->shortState().text, QStringLiteral("stalled"));
        // The sentence has a semicolon of its own, so the first two parts are taken together. What
        // may follow a second semicolon is not compared.
        QCOMPARE(m_link->statusText().section(u';', 0, 1),
                 QStringLiteral("stalled: nothing from the workstation for 2 s or more; orders "
                                "are refused"));
        QVERIFY(!m_link->canSubmitOrder());
        QCOMPARE(live.count(), 2);
        QCOMPARE(live.last().first().toBool(), false);
        // Both calls are made while the link is stalled. They have to be kept, not written to a
        // connection that may be dead.
        m_link->subscribeQuotes(7, "ES", "FUT", "200209", 0, "", "GLOBEX", "");
        m_link->setOrderGroup(qint16(9));

        // Heard again before 5 s: live on the same connection, the held calls out.
        m_steady->advance(2999);
        // The silence is now 2000 + 2999 = 4999 ms, the last moment at which hearing something can
        // still save the connection.
        QVERIFY(linktest::hear(*m_ws, *m_link));
        QVERIFY(m_link->quotesLive());
        QVERIFY(m_link->canSubmitOrder());
        buy(*m_link, 1);
        // The held subscription goes out on recovery, and group 9 stands ahead of the first order.
        // The single opening shows that the connection was not replaced.
        QTRY_COMPARE(described(m_ws->calls(0)),
                     (QStringList{"openConnection 2", "subscribeQuotes 7 ES", "orderGroup 9",
                                  "submitOrder 1"}));
        QCOMPARE(m_ws->connectionCount(), 1);

        // Silent 5 s: closed, and back after the first pause.
        m_steady->advance(4999);
        // The silence is counted anew from the line heard above: open at 4999 ms, closed at 5000
        // ms.
        QVERIFY(!m_ws->closed(0));
        m_steady->advance(1);
        QTRY_VERIFY(m_ws->closed(0));
        QVERIFY2(m_link->statusText().startsWith(
                     u"reconnecting in 0.5 s; nothing from the workstation for 5 s: closed"),
                 qPrintable(m_link->statusText()));
        m_steady->advance(500);
        QTRY_COMPARE(m_ws->connectionCount(), 2);
    }

    // ------------------------------------------------------------ events

    void eventsRaisedInArrivalOrder_data() {
        QTest::addColumn<int>("chunk");
        // 0 stands for no splitting. The test takes it as a case of its own, since a step of 0
        // would not get through the stream.
        QTest::newRow("all in one write") << 0;
        QTest::newRow("byte by byte") << 1;
        QTest::newRow("in odd pieces") << 7;
    }

    void eventsRaisedInArrivalOrder() {
        QFETCH(int, chunk);
        QStringList* log = recordEvents(*m_link);
        // Keeps the raw arguments of the signal, so their types can be compared and not just the
        // text the log makes of them.
        QSignalSpy status(m_link.get(), &WorkstationLink::onOrderStatus);
        QVERIFY(openLink());
        log->clear();
        using namespace protocol;
        QByteArray stream;
        // Ten events go in and eight are expected back: the heartbeat and the error are not raised
        // to the program as events. They stand in the middle so that they would upset the order if
        // they were.
        for (const Event& e :
             {Event(NextValidId{1}), Event(SizeTick{2, 0, 5}), Event(PriceTick{2, 1, 4323.25f}),
              Event(Heartbeat{}), Event(PriceTick{2, 2, 4323.5f}),
              Event(Error{7, 300, "no such subscription"}), Event(SizeTick{2, 3, 12}),
              Event(OrderStatus{3030, "Submitted", 0, 1, 0}),
              Event(OrderStatus{3030, "Filled", 1, 0, 4323.5f}), Event(PriceTick{2, 4, 4323.5f})})
            stream += encode(e);
        if (chunk == 0) {
            m_ws->send(stream);
        } else {
            // Pieces of 1 and 7 bytes break lines at arbitrary places, so the link has to keep an
            // unfinished line until the rest of it arrives. mid() shortens the last piece by
            // itself.
            for (qsizetype at = 0; at < stream.size(); at += chunk)
                m_ws->send(stream.mid(at, chunk));
        }
        const QStringList expected = {"nextValidId 1",
                                      "size 2 0 5",
                                      "price 2 1 4323.25",
                                      "price 2 2 4323.5",
                                      "size 2 3 12",
                                      "status 3030 Submitted 0 1 0",
                                      "status 3030 Filled 1 0 4323.5",
                                      "price 2 4 4323.5"};
        QTRY_COMPARE(log->size(), expected.size());
        QCOMPARE(*log, expected);
        // The parameters in the interface's order and types.
        QCOMPARE(status.count(), 2);
        QCOMPARE(status.at(1), (QList<QVariant>{qint32(3030), QStringLiteral("Filled"), qint32(1),
                                                qint32(0), 4323.5f}));
        // error only reaches the status.
        QCOMPARE(m_link->statusText(),
                 QStringLiteral("connected; venue not known; workstation fake, protocol 2; "
                                "error 300 (id 7): no such subscription"));
    }

    // A line that reaches the socket while the one before it is raised is
    // raised before what the program posted meanwhile runs (a repaint, a
    // queued call): a fill right behind its entry's "Submitted" must not wait
    // for the window to paint.
    void lineArrivingMeanwhileComesBeforePostedWork_data() {
        QTest::addColumn<QByteArray>("meanwhile");
        QTest::addColumn<bool>("hangUp");
        QTest::addColumn<QStringList>("expected");
        const QByteArray fill = encoded({protocol::OrderStatus{3030, "Filled", 1, 0, 4323.5f}});
        QTest::newRow("the fill") << fill << false << QStringList{"Submitted", "Filled", "posted"};
        QTest::newRow("the fill and a tick")
            << fill + tick(2, 4323.25f) << false
            << QStringList{"Submitted", "Filled", "tick", "posted"};
        // The fill lies in the socket together with the end of the connection. It has to be raised
        // all the same, and still ahead of the posted call.
        QTest::newRow("the fill, then a close")
            << fill << true << QStringList{"Submitted", "Filled", "posted"};
    }
    void lineArrivingMeanwhileComesBeforePostedWork() {
        QFETCH(QByteArray, meanwhile);
        QFETCH(bool, hangUp);
        QFETCH(QStringList, expected);
        LinkTimings t = calmTimings();
        // One minute, so the link is still in its first pause when the state is compared after a
        // hang-up.
        t.firstPauseMs = 60000;
        remakeLink(t);
        QVERIFY(openLink());
        // The link's socket is one of its child objects. The test reaches for it because it needs
        // the descriptor to poll.
        auto* socket = m_link->findChild<QTcpSocket*>();
        QVERIFY(socket);
        QStringList log;
        bool arrived = false;
        connect(m_link.get(), &WorkstationLink::onPriceTick, this,
                [&](qint32, qint32, float) { log << QStringLiteral("tick"); });
        connect(m_link.get(), &WorkstationLink::onOrderStatus, this,
                [&](qint32, const QString& status, qint32, qint32, float) {
                    // Later statuses are just logged. Without the return below, the fill would
                    // post and send again.
                    log << status;
                    if (status != QLatin1String("Submitted"))
                        return;
                    // Posted before the next line is even sent. If the link waited for the event
                    // loop to tell it of new data, this call would be first in the queue and
                    // "posted" would come before "Filled".
                    QMetaObject::invokeMethod(
                        this, [&] { log << QStringLiteral("posted"); }, Qt::QueuedConnection);
                    m_ws->send(meanwhile);
                    if (hangUp)
                        m_ws->hangUp();
                    // Until the bytes are in the link's socket, without an event loop.
                    pollfd readable{static_cast<int>(socket->socketDescriptor()), POLLIN, 0};
                    // Waits up to 5 s in the operating system, so the data arrives while the slot
                    // is still running and no posted call can run meanwhile. The result is kept
                    // and checked after the slot, where a failure can end the test.
                    arrived = ::poll(&readable, 1, 5000) == 1;
                });
        m_ws->send(encoded({protocol::OrderStatus{3030, "Submitted", 0, 1, 0}}));
        QTRY_COMPARE(log.size(), expected.size());
        QVERIFY(arrived);
        QCOMPARE(log, expected);
        if (hangUp)
            QTRY_COMPARE(m_link->shortState().text, QStringLiteral("reconnecting"));
    }

    // The calls a slot makes while the link raises an event wait for it to
    // return, so that they go out together; sendNow sends those made so far
    // at once. Outside a slot every call goes at once.
    void callsOfASlotGoTogetherOrAtSendNow_data() {
        QTest::addColumn<bool>("sendNow");
        QTest::newRow("when the slot returns") << false;
        QTest::newRow("at sendNow") << true;
    }
    void callsOfASlotGoTogetherOrAtSendNow() {
        QFETCH(bool, sendNow);
        QVERIFY(openLink());
        auto* socket = m_link->findChild<QTcpSocket*>();
        QVERIFY(socket);
        qint64 heldInSlot = -1;
        qint64 leftInSlot = -1;
        // The three calls are made while the link is raising a status, the situation in which it
        // holds its writes.
        connect(m_link.get(), &WorkstationLink::onOrderStatus, this, [&] {
            m_link->setOrderGroup(qint16(1));
            m_link->submitOrder(3040, "SELL", 1, "ES", "FUT", "200209", 0, "", "GLOBEX", "", "LMT",
                                4325.25f, 0);
            m_link->submitOrder(3050, "SELL", 1, "ES", "FUT", "200209", 0, "", "GLOBEX", "", "STP",
                                0, 4321.25f);
            // Bytes waiting here mean that the calls have been encoded and handed to the socket
            // but not yet sent.
            heldInSlot = socket->bytesToWrite();
            if (sendNow)
                m_link->sendNow();
            leftInSlot = socket->bytesToWrite();
        });
        // The opening line is already there, so the three new lines are counted from this number.
        const int before = int(m_ws->lines().size());
        m_ws->send(encoded({protocol::OrderStatus{3030, "Filled", 1, 0, 4323.25f}}));
        QTRY_COMPARE(int(m_ws->lines().size()), before + 3);
        QVERIFY(heldInSlot > 0);
        // With sendNow() the buffer is empty before the slot returns. Without it the slot leaves
        // as many bytes as it made.
        QCOMPARE(leftInSlot, sendNow ? 0 : heldInSlot);
        QCOMPARE(described(m_ws->calls().mid(before)),
                 (QStringList{"orderGroup 1", "submitOrder 3040", "submitOrder 3050"}));
        // Not raising: written at once.
        buy(*m_link, 3060);
        // Checked directly after the call with no event loop in between, so the write cannot have
        // been put off.
        QCOMPARE(socket->bytesToWrite(), 0);
    }

    // The workstation's reason for an order is kept for the program to show.
    void orderReasonFromTheWorkstation() {
        QVERIFY(openLink());
        buy(*m_link, 41);
        QTRY_COMPARE(ordersIn(m_ws->calls()).size(), 1);
        // The first error carries the id of an order that was sent. The second carries an id under
        // which no order was, so it must not be kept as an order's reason.
        m_ws->send(encoded({protocol::Error{41, 202, "arrived 2500 ms late"},
                            protocol::Error{5, 300, "no such subscription"}}));
        // The second error was sent last, so seeing it in the status means that the first has been
        // handled too.
        QTRY_VERIFY(m_link->statusText().contains(u"error 300"));
        QCOMPARE(m_link->orderReason(41), QStringLiteral("arrived 2500 ms late"));
        QCOMPARE(m_link->orderReason(5), QString());
    }

    void errorWithoutIdShownInStatus() {
        QStringList* log = recordEvents(*m_link);
        QVERIFY(openLink());
        log->clear();
        // Made after the opening, so the error accounts for the single change that is counted.
        QSignalSpy status(m_link.get(), &WorkstationLink::statusChanged);
        m_ws->send(protocol::Event(protocol::Error{-1, 201, "market closed"}));
        QTRY_COMPARE(status.count(), 1);
        // An id of -1 means no id, so the text lacks the "(id 5)" part that an error with an id
        // has.
        QCOMPARE(status.at(0).at(0).toString(),
                 QStringLiteral("connected; venue not known; workstation fake, protocol 2; error "
                                "201: market closed"));
        QVERIFY(log->isEmpty());
    }

    // A workstation's text is shown on one line and cut short when long.
    void workstationTextsShownShort() {
        // The line break in the workstation's name is shown as a space, so the name cannot spread
        // the status over two lines.
        QVERIFY(openLink(false, QStringLiteral("paper\nworkstation")));
        m_ws->send(
            protocol::Event(protocol::Error{5, 201, "line one\r\nline two " + QString(300, u'x')}));
        QTRY_VERIFY(m_link->statusText().contains(u"error"));
        // The text is cut after 200 characters: "line one line two " takes 18, which leaves room
        // for 182 of the 300 x, and then the dots follow. The pair \r\n becomes one space, not
        // two.
        QCOMPARE(
            m_link->statusText(),
            QStringLiteral("connected; venue not known; workstation paper workstation, protocol 2; "
                           "error 201 (id 5): line one line two ") +
                QString(182, u'x') + QStringLiteral("..."));
    }

    void badLinesIgnored_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("note");
        QTest::newRow("not JSON") << QByteArray("hello\n") << "bad line ignored: not a JSON object";
        // Nothing is left of this line without its ending, and an empty line is treated as a bad
        // one and not passed over in silence.
        QTest::newRow("empty line") << QByteArray("\r\n") << "bad line ignored: not a JSON object";
        QTest::newRow("a call") << QByteArray(R"({"call":"postConnectRequest"})"
                                              "\n")
                                << "bad line ignored: missing field event";
        QTest::newRow("unknown event") << QByteArray(R"({"event":"onTickString"})"
                                                     "\n")
                                       << "bad line ignored: unknown event onTickString";
        QTest::newRow("missing field")
            << QByteArray(R"({"event":"onPriceTick","tickerId":2,"price":1})"
                          "\n")
            << "bad line ignored: missing field tickType";
        QTest::newRow("wrong type")
            << QByteArray(
                   R"({"event":"onOrderStatus","orderId":"3030","status":"Filled","filled":1,)"
                   R"("remaining":0,"avgFillPrice":1})"
                   "\n")
            << "bad line ignored: field orderId must be an integer";
        QTest::newRow("fraction for a size")
            << QByteArray(R"({"event":"onSizeTick","tickerId":2,"tickType":0,"size":1.5})"
                          "\n")
            << "bad line ignored: field size must be an integer";
        // 1e300 is a valid JSON number and fits a double, but a float ends near 3.4e38, so it has
        // to be refused before it turns into infinity.
        QTest::newRow("price beyond float")
            << QByteArray(R"({"event":"onPriceTick","tickerId":2,"tickType":1,"price":1e300})"
                          "\n")
            << "bad line ignored: field price is out of range";
        // The byte C3 announces a sequence of two bytes in UTF-8, but a quotation mark follows it.
        // The field it stands in is unknown, and the line is refused all the same.
        QTest::newRow("invalid UTF-8")
            << QByteArray("{\"event\":\"onNextValidId\",\"orderId\":1,\"x\":\"\xc3\"}\n")
            << "bad line ignored: not valid UTF-8";
        // The length is given because a QByteArray made from a plain string would end at the first
        // zero byte and lose the newline.
        QTest::newRow("nul bytes")
            << QByteArray("\0\0\0\n", 4) << "bad line ignored: not a JSON object";
        // This line and the next are well formed. They are refused for their place: after the link
        // has caught up, neither belongs on the same connection again.
        QTest::newRow("a second connected")
            << protocol::encode(protocol::Event(protocol::Connected{2, "fake", true}))
            << "connected out of place ignored";
        QTest::newRow("a second caughtUp")
            << protocol::encode(protocol::Event(protocol::CaughtUp{}))
            << "caughtUp out of place ignored";
    }

    void badLinesIgnored() {
        QFETCH(QByteArray, line);
        QFETCH(QString, note);
        QStringList* log = recordEvents(*m_link);
        QVERIFY(openLink());
        log->clear();
        // The bad line and a good tick go in one write, so the arrival of the tick shows that the
        // bad line has been dealt with and did not take its neighbour along.
        m_ws->send(line + tick(2, 101.25f));
        QTRY_COMPARE(log->size(), 1);
        QCOMPARE(log->first(), QStringLiteral("price 2 1 101.25"));
        QCOMPARE(m_link->statusText(),
                 QStringLiteral("connected; venue not known; workstation fake, protocol 2; ") +
                     note);
        // Still working both ways.
        m_link->unsubscribeQuotes(2);
        // The opening and the cancellation make two lines, so the link can still write after a bad
        // line.
        QTRY_COMPARE(m_ws->lines().size(), 2);
        m_ws->send(tick(2, 101.5f));
        QTRY_COMPARE(log->size(), 2);
        QVERIFY(!m_ws->closed());
    }

    void lineLengthLimit_data() {
        QTest::addColumn<qsizetype>("length");
        QTest::addColumn<bool>("closes");
        // The length of the line without its ending. The test adds \r\n on top, so the ending must
        // not count towards the limit.
        QTest::newRow("65,536 bytes") << protocol::kMaxLineBytes << false;
        QTest::newRow("65,537 bytes") << protocol::kMaxLineBytes + 1 << true;
        QTest::newRow("a megabyte") << qsizetype(1 << 20) << true;
    }

    void lineLengthLimit() {
        QFETCH(qsizetype, length);
        QFETCH(bool, closes);
        LinkTimings t = calmTimings();
        // Keeps the link in its pause after it closes, so the status text can be compared before a
        // new attempt changes it.
        t.firstPauseMs = 60000;
        remakeLink(t);
        QStringList* log = recordEvents(*m_link);
        QVERIFY(openLink());
        log->clear();
        // A valid event padded to the length with an unknown field.
        QByteArray padded = R"({"event":"onNextValidId","orderId":9,"pad":"")";
        // The x go in before the last quotation mark, and the brace below adds the final byte. The
        // text has 45 bytes so far, so a line of 65,536 takes 65,490 x: 45 + 65,490 + 1 = 65,536.
        padded.insert(padded.size() - 1, QByteArray(length - padded.size() - 1, 'x'));
        padded += "}";
        QCOMPARE(padded.size(), length);
        // A tick on either side of the long line shows what is still raised before it and what
        // comes through after it.
        m_ws->send(tick(2, 1) + padded + "\r\n" + tick(2, 3));
        if (!closes) {
            QTRY_COMPARE(log->size(), 3);
            // The longest permitted line is not merely tolerated: its event is raised, in its
            // place between the two ticks.
            QCOMPARE(log->at(1), QStringLiteral("nextValidId 9"));
            QCOMPARE(m_link->shortState().text, QStringLiteral("connected"));
            return;
        }
        QTRY_VERIFY(m_ws->closed());
        QCOMPARE(m_link->statusText(),
                 QStringLiteral("reconnecting in 60 s; the workstation sent a line longer than "
                                "65,536 bytes"));
        // What came before the long line was raised; nothing after it.
        QTRY_COMPARE(*log, QStringList{"price 2 1 1"});
        QVERIFY(!m_link->canSubmitOrder());
    }

    // Events sent just before a close still arrive; the link reconnects by itself.
    void lostLinkComesBack() {
        QStringList* log = recordEvents(*m_link);
        QVERIFY(openLink());
        log->clear();
        // Both lines are sent and the connection is closed directly behind them, so the link may
        // learn of the close with lines still unread.
        m_ws->send(tick(2, 4323.25f) + protocol::encode(protocol::Event(
                                           protocol::OrderStatus{3030, "Filled", 1, 0, 4323.5f})));
        m_ws->hangUp();
        QTRY_COMPARE(m_ws->connectionCount(), 2);
        // Compared without waiting: by the time the link has connected again, what the old
        // connection delivered has to have been raised.
        QCOMPARE(*log, (QStringList{"price 2 1 4323.25", "status 3030 Filled 1 0 4323.5"}));
        QTRY_COMPARE(m_ws->lines(1).size(), 1);
        QCOMPARE(openingOf(*m_ws, 1)->session, openingOf(*m_ws, 0)->session);
        m_ws->send(opened(true), 1);
        QTRY_COMPARE(m_link->shortState().text, QStringLiteral("connected"));
    }

    void refusedThenUp() {
        // The fake existed and had an address when the variable was set, so the link knows where
        // to go and is refused there.
        m_ws->stopListening();
        m_link->openConnection(QString(), 7496);
        QTRY_VERIFY(m_link->statusText().startsWith(u"reconnecting in"));
        QVERIFY(m_link->statusText().contains(u"connection refused"));
        QVERIFY(!m_link->canSubmitOrder());
        // Up again at the same place: the link gets there by itself.
        QVERIFY(m_ws->listenAgain());
        QTRY_COMPARE(m_ws->lines(m_ws->last()).size(), 1);
        m_ws->send(opened(false), m_ws->last());
        QTRY_VERIFY(m_link->canSubmitOrder());
    }

    // Each sentence is the address parser's (tst_link_address has them all).
    void badAddressConnectsNowhere_data() {
        QTest::addColumn<QByteArray>("setting");
        QTest::addColumn<QString>("problem");
        // The rows for a bad port share this ending. What differs is how the bad value is shown:
        // text stands in quotation marks, a number does not.
        const QString range = QStringLiteral(" is not a port: a port is a number from 1 to 65535");
        QTest::newRow("no port") << QByteArray("127.0.0.1")
                                 << "no port in \"127.0.0.1\": write host:port, as "
                                    "127.0.0.1:7496 or [::1]:7496";
        QTest::newRow("port text") << QByteArray("127.0.0.1:abc") << ("\"abc\"" + range);
        QTest::newRow("port zero") << QByteArray("127.0.0.1:0") << ("0" + range);
        QTest::newRow("port too big") << QByteArray("127.0.0.1:99999") << ("99999" + range);
        // The last colon could belong to the address or introduce the port, so the setting is
        // refused and not guessed at.
        QTest::newRow("bare IPv6") << QByteArray("::1:7496")
                                   << "\"::1:7496\" is an IPv6 address without brackets: write "
                                      "it as [address]:port, as [::1]:7496";
    }

    void badAddressConnectsNowhere() {
        QFETCH(QByteArray, setting);
        QFETCH(QString, problem);
        qputenv("WORKSTATION_ADDRESS", setting);
        m_link->openConnection(QString(), 7496);
        // Compared directly after the call: the setting is judged before any connection is tried,
        // and the text names the variable and its value so that the user can find it.
        QCOMPARE(m_link->statusText(), QStringLiteral("not connected; WORKSTATION_ADDRESS=") +
                                           QString::fromUtf8(setting) + QStringLiteral(": ") +
                                           problem);
        QCOMPARE(m_link->shortState().text, QStringLiteral("no address"));
        QCOMPARE(m_ws->connectionCount(), 0);
        // With the setting mended, the program's next attempt is the first connection.
        qputenv("WORKSTATION_ADDRESS", m_ws->address());
        // A bad address leaves the link where it was, free to be opened again, and does not start
        // pauses and attempts of its own.
        QVERIFY(openLink());
        QCOMPARE(m_ws->connectionCount(), 1);
    }

    // The program's own port out of range: the same sentence, nothing connected.
    void badProgramPortConnectsNowhere() {
        qunsetenv("WORKSTATION_ADDRESS");
        // Without the variable the program's port is the one to be used, so it has to pass the
        // same check. The sentence has no variable to name here.
        m_link->openConnection(QString(), 99999);
        QCOMPARE(m_link->statusText(),
                 QStringLiteral("not connected; 99999 is not a port: a port is a number from 1 "
                                "to 65535"));
        QCOMPARE(m_link->shortState().text, QStringLiteral("no address"));
        QCOMPARE(m_ws->connectionCount(), 0);
    }

    // A slot that runs a nested event loop (as a modal box does) holds up the
    // events behind it, including those that arrive meanwhile.
    void nestedEventLoopKeepsOrder_data() {
        QTest::addColumn<bool>("hangUp");
        QTest::newRow("more events meanwhile") << false;
        QTest::newRow("more events and a close meanwhile") << true;
    }

    void nestedEventLoopKeepsOrder() {
        QFETCH(bool, hangUp);
        LinkTimings t = calmTimings();
        // Holds off the reconnect, so the state after a hang-up is still "reconnecting" when it is
        // compared at the end.
        t.firstPauseMs = 60000;
        remakeLink(t);
        QVERIFY(openLink());
        auto* socket = m_link->findChild<QTcpSocket*>();
        QVERIFY(socket);
        QStringList log;
        bool waited = false;
        // Logs its beginning and its end, so a second tick raised inside the nested loop would
        // show as a "begin" between the two.
        connect(m_link.get(), &WorkstationLink::onPriceTick, this, [&](qint32 id, qint32, float) {
            log << QStringLiteral("begin %1").arg(id);
            if (id == 1) {
                // Tick 3 is sent while tick 2 is still waiting behind tick 1, so the order depends
                // on both the lines already read and those that arrive later.
                m_ws->send(tick(3, 3));
                if (hangUp)
                    m_ws->hangUp();
                waited = QTest::qWaitFor(
                    [&] {
                        // Shows that the nested loop has run far enough to matter. Without a
                        // hang-up, tick 3 lies unread in the socket. With one, the link has
                        // already noticed the loss and still may not raise anything.
                        return hangUp ? !m_link->canSubmitOrder() : socket->bytesAvailable() > 0;
                    },
                    5000);
            }
            log << QStringLiteral("end %1").arg(id);
        });
        m_ws->send(tick(1, 1) + tick(2, 2));
        QTRY_COMPARE(log.size(), 6);
        // Checked out here because a QVERIFY in the slot would return from the slot and not from
        // the test.
        QVERIFY(waited);
        QCOMPARE(log, (QStringList{"begin 1", "end 1", "begin 2", "end 2", "begin 3", "end 3"}));
        QCOMPARE(m_link->shortState().text,
                 hangUp ? QStringLiteral("reconnecting") : QStringLiteral("connected"));
    }

    // A slot may open a new connection from inside a nested loop: the old
    // connection's lines keep their place, and nothing crashes.
    void reconnectFromNestedLoop() {
        LinkTimings t = calmTimings();
        t.firstPauseMs = 60000;
        remakeLink(t);
        QStringList* log = recordEvents(*m_link);
        QVERIFY(openLink());
        log->clear();
        bool lost = false;
        bool reopened = false;
        connect(m_link.get(), &WorkstationLink::onNextValidId, this, [&](qint32 id) {
            // The new connection raises an id of 1 through this same slot, and that must not start
            // the scene over again.
            if (id != 7)
                return;
            // Tick 2 of this connection is still waiting behind the id being raised, so the
            // connection ends with one line owed to the program.
            m_ws->hangUp();
            lost = QTest::qWaitFor([&] { return !m_link->canSubmitOrder(); }, 5000);
            // Skips the pause of one minute, so the new connection is opened while the old one's
            // line is still being raised further up the stack.
            m_link->openConnection(QString(), 7496);
            reopened = QTest::qWaitFor([&] { return m_ws->lines(1).size() == 1; }, 5000);
            m_ws->send(opened(true) + tick(5, 5), 1);
        });
        m_ws->send(protocol::encode(protocol::Event(protocol::NextValidId{7})) + tick(2, 2));
        QTRY_COMPARE(log->size(), 4);
        QVERIFY(lost);
        QVERIFY(reopened);
        // The old connection's tick comes before the first event of the new one, although the new
        // connection was opened and answered first.
        QCOMPARE(*log,
                 (QStringList{"nextValidId 7", "price 2 1 2", "nextValidId 1", "price 5 1 5"}));
        QTRY_COMPARE(m_link->shortState().text, QStringLiteral("connected"));
    }

    void destroyedFromASlot() {
        QVERIFY(openLink());
        // Turns null by itself when the link is destroyed, which lets the test wait for that
        // without touching a dead object.
        const QPointer<WorkstationLink> link(m_link.get());
        int ticks = 0;
        // release() empties m_link before the object is deleted, so cleanup() finds nothing left
        // to delete.
        connect(m_link.get(), &WorkstationLink::onPriceTick, this, [&] {
            ++ticks;
            // Raised from the socket's own signal: the link goes while that is on the stack.
            delete m_link.release();
        });
        // The second tick is already there when the link is destroyed in the slot for the first.
        // The link has to stop at that point and not go on with its own members.
        m_ws->send(tick(2, 2) + tick(2, 3));
        QTRY_VERIFY(!link);
        QCOMPARE(ticks, 1);
        QTRY_VERIFY(m_ws->closed());
    }

    // ------------------------------------------------------------ the status view

    void statusViewShowsShortStateAndDetails() {
        LinkStatusView view(*m_link);
        QCOMPARE(view.text(), QStringLiteral("not connected"));
        QCOMPARE(view.accessibleName(), QStringLiteral("Workstation link: not connected"));
        // The text can come from the workstation. As plain text, markup in it is shown as it
        // stands, which the <b> in the error below puts to the test.
        QCOMPARE(view.textFormat(), Qt::PlainText);
        QVERIFY(view.focusPolicy() & Qt::TabFocus);
        QVERIFY(openLink());
        QCOMPARE(view.text(), QStringLiteral("connected"));
        // Built from a local date and time, so the stamp reads 14:02:05 in whichever time zone the
        // test runs.
        m_now = QDateTime(QDate(2024, 3, 1), QTime(14, 2, 5)).toMSecsSinceEpoch();
        m_ws->send(protocol::Event(protocol::Error{-1, 1, "<b>plain</b>"}));
        QTRY_VERIFY(view.toolTip().contains(u"<b>plain</b>"));
        const QString details = m_link->detailsText();
        QVERIFY2(details.startsWith(
                     u"Workstation link: connected; venue not known; workstation fake, protocol 2; "
                     u"error 1: "
                     u"<b>plain</b>\nThe workstation offers: no features; no late limit.\n\n"
                     u"Recent messages:\n"),
                 qPrintable(details));
        QVERIFY2(details.endsWith(u"\n14:02:05 error 1: <b>plain</b>"), qPrintable(details));
        // Tooltip, accessible description and details are one and the same text, so a screen
        // reader gives as much as the mouse does.
        QCOMPARE(view.toolTip(), details);
        QCOMPARE(view.accessibleDescription(), details);
        QCOMPARE(view.text(), QStringLiteral("connected"));

        // Clicked, it opens the details, which follow the link while open.
        view.show();
        QTest::mouseClick(&view, Qt::LeftButton);
        auto* dialog = view.findChild<QDialog*>(QStringLiteral("WorkstationLinkDetails"));
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isVisible());
        REQUIRE_CONTROL(text, QPlainTextEdit, dialog, "DetailsText");
        // The dialog shows the text as it was when opened, and the comparison after the hang-up
        // below shows that it is kept up to date.
        QCOMPARE(text->toPlainText(), details);
        QVERIFY(text->isReadOnly());
        QCOMPARE(text->accessibleName(), QStringLiteral("Workstation link details"));
        m_ws->hangUp();
        QTRY_COMPARE(view.text(), QStringLiteral("reconnecting"));
        QCOMPARE(text->toPlainText(), m_link->detailsText());
        // m_now has not moved since the error, so the loss has the same time stamp.
        QVERIFY(text->toPlainText().contains(u"14:02:05 link lost"));
        // Closed and opened again through the same pointer, so the view keeps its dialog and does
        // not make a new one.
        dialog->close();

        // From the keyboard too.
        view.setFocus();
        QTest::keyClick(&view, Qt::Key_Space);
        QTRY_VERIFY(dialog->isVisible());
    }

    // The short states a window shows, and the whole text behind them.
    void statusTexts_data() {
        QTest::addColumn<QString>("situation");
        // The short text is what the view has to show. The longer start is compared with the
        // link's own status, whose end may carry more.
        QTest::addColumn<QString>("shortText");
        QTest::addColumn<QString>("statusStart");
        QTest::newRow("caught up") << "caught up"
                                   << "connected"
                                   << "connected; venue not known; workstation fake";
        QTest::newRow("stalled") << "stalled"
                                 << "stalled"
                                 << "stalled: nothing from the workstation for 2 s or more; "
                                    "orders are refused";
        QTest::newRow("between attempts") << "paused"
                                          << "reconnecting"
                                          << "reconnecting in 0.5 s; link lost";
        QTest::newRow("taken over") << "taken over"
                                    << "taken over"
                                    << "taken over: another program took this link's session "
                                       "over; not reconnecting";
    }

    void statusTexts() {
        QFETCH(QString, situation);
        QFETCH(QString, shortText);
        QFETCH(QString, statusStart);
        remakeVirtualLink();
        // Made after the link was replaced, since it refers to that link. As a local object it is
        // gone again before cleanup() destroys the link.
        LinkStatusView view(*m_link);
        QVERIFY(openLink());
        // A link that is caught up needs no further step, so that row goes through all the
        // branches without effect.
        if (situation == u"stalled")
            m_steady->advance(2000);
        else if (situation == u"paused")
            m_ws->hangUp();
        else if (situation == u"taken over")
            m_ws->send(protocol::Event(protocol::Error{-1, 104, "taken over"}));
        QTRY_COMPARE(view.text(), shortText);
        QVERIFY2(m_link->statusText().startsWith(statusStart), qPrintable(m_link->statusText()));
        // The accessible name repeats the short text with what it belongs to, since a word such as
        // "stalled" means little when it is read out alone.
        QCOMPARE(view.accessibleName(), QStringLiteral("Workstation link: ") + shortText);
        QCOMPARE(view.accessibleDescription(), m_link->detailsText());
    }
};

// The class has Q_OBJECT and is declared in a source file, so its moc output is included below,
// where the full class is already known.
REGISTER_TEST(TestWorkstationLink)
#include "tst_workstation_link.moc"

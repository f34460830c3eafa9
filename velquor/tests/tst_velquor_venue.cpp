/*
 * Runs the window over a real WorkstationLink against a FakeWorkstation in the same process, and
 * checks what the user is told about the venue and which orders arrive. init() starts a new
 * workstation and an empty configuration folder for each test, and puts the workstation's address
 * in the environment before a Run builds its link. Two Runs in one test share that folder, which
 * is how the second one knows the venue of the first. Messages travel asynchronously, so the tests
 * wait with the QTRY macros for a state before they act on it.
 */
#include "velquor_fixture.h"

#include "workstation/link/link_options.h"
#include "workstation/link/workstation_link.h"
#include "workstation/link_view/link_status_view.h"
#include "workstation/testing/fake/fake_workstation.h"

#include "testsupport/test_registry.h"

#include <QLabel>
#include <QTemporaryDir>

using orderdesk::OrderDesk;

using workstation::testing::FakeWorkstation;

using namespace velquor_testing;
namespace protocol = workstation::protocol;

namespace {

// Looks through the calls received on one connection, counted from 0 in the order they were made,
// and stops at the first submit with this id. It tells whether an order arrived, not how often.
bool sent(const FakeWorkstation& ws, int connection, qint32 orderId) {
    for (const protocol::Call& call : ws.calls(connection))
        if (const auto* order = std::get_if<protocol::SubmitOrder>(&call))
            if (order->orderId == orderId)
                return true;
    return false;
}

} // namespace

// Velquor through the real link against the fake workstation: which venue
// its orders go to (a change said once in Text1, the status showing it),
// the venue down, and an overfill said plainly.
class VelquorVenueTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeWorkstation> m_ws;
    std::unique_ptr<QTemporaryDir> m_config; // the link's session and venue, never the user's

    // Every Run of a test gets the same folder from here, so a later one finds what an earlier one
    // stored. The short pauses keep a reconnect well within the time the QTRY macros wait.
    workstation::LinkOptions options() const {
        workstation::LinkOptions o;
        o.client = QStringLiteral("velquor");
        o.configFolder = m_config->path();
        o.timings.firstPauseMs = 20;
        o.timings.maxPauseMs = 40;
        return o;
    }

    // One run of the program: its link, its status view and its window.
    struct Run {
        // The order of the members matters: the window refers to the desk, the link and the
        // prompts, so it comes last and is destroyed first.
        OrderDesk desk;
        workstation::WorkstationLink link;
        toolkit::RecordingPrompts prompts;
        velquor::Form1 window;
        explicit Run(const workstation::LinkOptions& options)
            : link(options)
            , window(desk, link, new workstation::LinkStatusView(link), prompts,
                     [] { return ordinaryDay(); }) {
            window.show();
        }
        QString text1() {
            auto* box = window.findChild<toolkit::LogBox*>(QStringLiteral("Text1"));
            // The box holds back new lines until its next frame; without this call a test could
            // read a text that lacks the latest message.
            box->showPendingLines();
            return box->toPlainText();
        }
        QLabel* status() { return window.findChild<QLabel*>(QStringLiteral("Workstation1")); }
    };

private Q_SLOTS:
    void init() {
        m_ws = std::make_unique<FakeWorkstation>();
        QVERIFY(m_ws->listening());
        m_ws->setAnswers(FakeWorkstation::Answers::Protocol2);
        // Has to be set before a Run is constructed, as the link takes its address from the
        // environment.
        qputenv("WORKSTATION_ADDRESS", m_ws->address());
        // A new folder for each test, so that a venue remembered from one test can't cause or
        // suppress a message in the next.
        m_config = std::make_unique<QTemporaryDir>();
        QVERIFY(m_config->isValid());
    }

    void cleanup() {
        m_ws.reset();
        m_config.reset();
        qunsetenv("WORKSTATION_ADDRESS");
    }

    void liveAfterPaperSaidOnce() {
        const QString said = QStringLiteral(
            "The workstation now sends orders LIVE, to Northgate Clearing; before, they went to "
            "paper. Orders from this window are REAL orders now.");
        {
            // The first run exists to leave "paper" behind in the configuration folder. Its block
            // ends before the venue changes, so the change is met by a new start of the program.
            m_ws->setVenue(QStringLiteral("paper"));
            Run run(options());
            QTRY_VERIFY(run.link.canSubmitOrder());
            QCOMPARE(run.status()->text(), QStringLiteral("connected, paper"));
            QVERIFY(!run.text1().contains(u"venue"));
            QVERIFY(!run.text1().contains(u"LIVE"));
        }
        m_ws->setVenue(QStringLiteral("live"), QStringLiteral("Northgate Clearing"));
        // Same options, same folder: this run can compare the live venue with the paper one stored
        // before.
        Run run(options());
        QTRY_VERIFY(run.link.canSubmitOrder());
        QTRY_VERIFY(run.text1().contains(said));
        QCOMPARE(run.status()->text(), QStringLiteral("connected, LIVE"));
        QVERIFY(run.status()->accessibleName().contains(run.status()->text()));
        // Back on the same venue after a drop: nothing more is said.
        const int before = m_ws->connectionCount();
        m_ws->hangUp(m_ws->last());
        // Waits for the new connection first. Checking canSubmitOrder() straight after the hang-up
        // could still see the old connection's state.
        QTRY_COMPARE(m_ws->connectionCount(), before + 1);
        QTRY_VERIFY(run.link.canSubmitOrder());
        QCOMPARE(run.text1().count(said), 1);
    }

    // A workstation that does not say where orders go: the status says the
    // venue is not known, Text1 nothing about it.
    void venueNotSaid() {
        // No setVenue() call comes before this, so the workstation leaves the venue out.
        Run run(options());
        QTRY_VERIFY(run.link.canSubmitOrder());
        QCOMPARE(run.status()->text(), QStringLiteral("connected"));
        QVERIFY(run.status()->toolTip().contains(u"venue not known"));
        QVERIFY(!run.text1().contains(u"venue"));
    }

    // The venue down: a click sends nothing and Text1 says why; back up, it does.
    void venueDownSendsNothing() {
        m_ws->setVenue(QStringLiteral("live"), QStringLiteral("Northgate Clearing"));
        Run run(options());
        QTRY_VERIFY(run.link.canSubmitOrder());
        // Sent as raw bytes, with the newline that ends a message.
        m_ws->send(QByteArray(R"({"event":"venue","up":false})"
                              "\n"));
        // The click below has to come after the link has taken in the event, or the order would
        // still go out.
        QTRY_VERIFY(!run.link.canSubmitOrder());
        QCOMPARE(run.status()->text(), QStringLiteral("venue down, LIVE"));
        run.window.findChild<QRadioButton*>(QStringLiteral("Option1"))->click();
        run.window.findChild<QPushButton*>(QStringLiteral("Command4"))->click();
        QTRY_VERIFY2(run.text1().contains(u"The workstation's venue is down: it refuses orders "
                                          u"until the venue is back: the"),
                     qPrintable(run.text1()));
        // 3030 is the id of a window's first order. The connection never dropped in this test, so
        // looking at connection 0 is enough.
        QVERIFY(!sent(*m_ws, 0, 3030));

        m_ws->send(QByteArray(R"({"event":"venue","up":true})"
                              "\n"));
        QTRY_VERIFY(run.link.canSubmitOrder());
        run.window.findChild<QPushButton*>(QStringLiteral("Command4"))->click();
        // The same id as before: the refused click did not use up a number.
        QTRY_VERIFY(sent(*m_ws, 0, 3030));
    }

    // 207: the venue filled a closing order beyond its position; Text1 says so.
    void overfillSaidPlainly() {
        m_ws->setVenue(QStringLiteral("live"), QStringLiteral("Northgate Clearing"));
        Run run(options());
        QTRY_VERIFY(run.link.canSubmitOrder());
        run.window.findChild<QRadioButton*>(QStringLiteral("Option1"))->click();
        run.window.findChild<QPushButton*>(QStringLiteral("Command4"))->click();
        QTRY_VERIFY(sent(*m_ws, 0, 3030));
        // One contract filled, none left. The fill makes the window send its exits, the target
        // being a sell limit at 4321.25 + 2 = 4323.25 with the preset distance of 2.
        m_ws->send(
            protocol::Event(protocol::OrderStatus{3030, QStringLiteral("Filled"), 1, 0, 4321.25f}));
        // The target order must have arrived before the workstation can report a fill for it.
        QTRY_VERIFY(sent(*m_ws, 0, 3040));
        m_ws->send(
            protocol::Event(protocol::OrderStatus{3040, QStringLiteral("Filled"), 1, 0, 4323.25f}));
        // Comes after the fill of 3040, and its text is carried over into the message below, next
        // to the order's side, type and price.
        m_ws->send(protocol::Event(protocol::Error{
            3040, 207, QStringLiteral("the venue filled 2 against a position of 1")}));
        QTRY_VERIFY2(run.text1().contains(
                         u"OVERFILL: the venue filled order 3040 (SELL LMT at 4323.25) beyond "
                         u"the position it was to close: the venue filled 2 against a position "
                         u"of 1. The account now holds a position on the other side - check it "
                         u"in the workstation."),
                     qPrintable(run.text1()));
    }
};

REGISTER_TEST(VelquorVenueTest)
#include "tst_velquor_venue.moc"

#include "velquor_fixture.h"

#include "paper/testing/loopback_relay.h"
#include "paper/testing/paper_process.h"
#include "workstation/link_options.h"
#include "workstation/link_status_view.h"
#include "workstation/workstation_link.h"

#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "testsupport/test_registry.h"

using namespace velquor_testing;
using workstation::testing::LoopbackRelay;
using workstation::testing::PaperProcess;

namespace {

// Every run lists the month the window trades on its day.
const QStringList kTradingDay{QStringLiteral("--today"), QStringLiteral("2002-07-15")};
// A market that never steps while a test runs.
const QStringList kStillMarket{QStringLiteral("--tick-ms"), QStringLiteral("3600000")};
// A market that steps every 2 ms.
const QStringList kBusyMarket{QStringLiteral("--tick-ms"), QStringLiteral("2")};

// A price as the window shows it in the test's locale: two decimals.
QString twoDecimals(double price) {
    return QString::number(price, 'f', 2);
}

// Greyed: the box draws its text in the colour of disabled text.
bool greyed(const QLineEdit* box) {
    const QPalette& p = box->palette();
    return p.color(QPalette::Active, QPalette::Text) == p.color(QPalette::Disabled, QPalette::Text);
}

// Quick pauses between attempts; the stall and close limits stay the
// protocol's, well above the executable's heartbeat. The session is kept in
// the test's own folder.
workstation::LinkOptions quickLink(const QTemporaryDir& config) {
    workstation::LinkOptions options;
    options.client = QStringLiteral("velquor");
    options.configFolder = config.path();
    options.timings.firstPauseMs = 20;
    options.timings.maxPauseMs = 100;
    return options;
}

// One Velquor window with the real link, pointed at `address`, trading ES.
struct Velquor {
    OrderDesk desk;
    QTemporaryDir config;
    workstation::WorkstationLink link{quickLink(config)};
    toolkit::RecordingPrompts prompts;
    std::unique_ptr<velquor::Form1> window; // last: it goes before what it refers to

    explicit Velquor(const QByteArray& address) {
        qputenv("WORKSTATION_ADDRESS", address);
        window = std::make_unique<velquor::Form1>(desk, link, new workstation::LinkStatusView(link),
                                                  prompts, [] { return ordinaryDay(); });
        qunsetenv("WORKSTATION_ADDRESS");
        window->show();
    }

    // The controls these tests use that the window lacks, by name.
    QString missingControls() const {
        QStringList missing;
        for (const char* name :
             {"Text1", "Text3", "Text4", "Text8", "Text9", "Option1", "Command4", "Workstation1"})
            if (!window->findChild<QWidget*>(QString::fromLatin1(name)))
                missing << QString::fromLatin1(name);
        return missing.join(QStringLiteral(", "));
    }
    QLineEdit* box(const char* name) const {
        QCoreApplication::sendPostedEvents(window.get(), QEvent::MetaCall);
        return window->findChild<QLineEdit*>(QString::fromLatin1(name));
    }
    QString text1() const {
        return window->findChild<toolkit::LogBox*>(QStringLiteral("Text1"))->toPlainText();
    }
    QString status() const {
        return window->findChild<QLabel*>(QStringLiteral("Workstation1"))->text();
    }
    bool chooseEs() const {
        auto* option1 = window->findChild<QRadioButton*>(QStringLiteral("Option1"));
        if (!option1)
            return false;
        QTest::mouseClick(option1, Qt::LeftButton, {}, QPoint(6, option1->height() / 2));
        return option1->isChecked();
    }
    bool buy() const {
        auto* command4 = window->findChild<QPushButton*>(QStringLiteral("Command4"));
        if (!command4)
            return false;
        QTest::mouseClick(command4, Qt::LeftButton);
        return true;
    }
    // The three quote boxes as shown: bid, ask, last.
    QStringList quotes() const {
        return {box("Text3")->text(), box("Text4")->text(), box("Text8")->text()};
    }
    bool anyGreyed() const {
        return greyed(box("Text3")) || greyed(box("Text4")) || greyed(box("Text8"));
    }
    bool allGreyed() const {
        return greyed(box("Text3")) && greyed(box("Text4")) && greyed(box("Text8"));
    }
};

// The workstation's quote for ES as the window would show it.
QStringList asShown(const PaperProcess::Quote& q) {
    return {twoDecimals(q.bid), twoDecimals(q.ask), twoDecimals(q.last)};
}

std::optional<PaperProcess::Quote> esQuote(const PaperProcess& ws) {
    return ws.quote(QStringLiteral("ES"), QStringLiteral("FUT"), QStringLiteral("200209"),
                    QStringLiteral("GLOBEX"));
}

// The price a blotter line gives a fill of `orderId` at, or -1.
double fillPrice(const QStringList& blotter, qint32 orderId) {
    const QRegularExpression filled(
        QStringLiteral("order %1 filled: .* at ([0-9.]+)$").arg(orderId));
    for (const QString& line : blotter)
        if (const auto match = filled.match(line); match.hasMatch())
            return match.captured(1).toDouble();
    return -1;
}

} // namespace

// Velquor against the real paper-workstation executable over loopback, through
// the real link: the workstation killed with SIGKILL and started again on the
// same port while the window runs.
class VelquorRestartTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The quotes come back with no click: greyed while the workstation is
    // down, then the restarted workstation's own figures, live again.
    void quotesComeBackByThemselves() {
        PaperProcess ws(QStringLiteral(PAPER_WORKSTATION_PATH), kTradingDay);
        QVERIFY2(ws.start(kBusyMarket), qPrintable(ws.errorString()));
        const auto start = esQuote(ws); // where ES starts, in any run
        QVERIFY(start);
        Velquor v(ws.address());
        QVERIFY2(v.missingControls().isEmpty(), qPrintable("no control " + v.missingControls()));
        QVERIFY(v.chooseEs());
        QTRY_VERIFY(v.link.quotesLive());
        QTRY_VERIFY(!v.box("Text3")->text().isEmpty());
        QVERIFY(!v.anyGreyed());
        // The market walks away from its start, two points at least.
        QTRY_VERIFY_WITH_TIMEOUT(
            std::abs(v.box("Text3")->text().toDouble() - static_cast<double>(start->bid)) >= 2.0,
            20000);

        QVERIFY(ws.kill());
        QTRY_VERIFY(!v.link.quotesLive());
        QTRY_VERIFY(v.allGreyed());
        QTRY_VERIFY(v.status().contains(QStringLiteral("reconnecting")));
        const QStringList lastSeen = v.quotes();
        QVERIFY2(lastSeen != asShown(*start), qPrintable(lastSeen.join(u' ')));

        // A new account: its market starts again where ES starts, away from
        // where the last one left it.
        QVERIFY2(ws.start(kStillMarket + QStringList{QStringLiteral("--fresh")}),
                 qPrintable(ws.errorString()));
        const auto restarted = esQuote(ws);
        QVERIFY(restarted);
        QTRY_COMPARE(v.quotes(), asShown(*restarted));
        QTRY_VERIFY(!v.anyGreyed());
        QVERIFY(v.link.quotesLive());
        QTRY_VERIFY(v.status().contains(QStringLiteral("connected")));
        QCOMPARE(
            ws.runLines(QStringLiteral("subscribeQuotes ticker 2: ES FUT 200209 GLOBEX")).size(),
            1);
        QCOMPARE(v.prompts.events, QStringList());
    }

    // A Buy clicked while the workstation is down is not logged, never goes
    // out, not even once it is back, and Text1 says it was not sent. The next
    // Buy, once back, goes out with its exits.
    void buyWhileDownIsNeitherLoggedNorSent() {
        PaperProcess ws(QStringLiteral(PAPER_WORKSTATION_PATH), kTradingDay);
        QVERIFY2(ws.start(kStillMarket), qPrintable(ws.errorString()));
        Velquor v(ws.address());
        QVERIFY2(v.missingControls().isEmpty(), qPrintable("no control " + v.missingControls()));
        QVERIFY(v.chooseEs());
        QTRY_VERIFY(v.link.quotesLive());

        QVERIFY(ws.kill());
        QTRY_VERIFY(!v.link.canSubmitOrder());
        QVERIFY(v.buy());
        QVERIFY2(v.text1().contains(QStringLiteral("NOT sent")), qPrintable(v.text1()));
        QVERIFY2(v.text1().contains(QStringLiteral("link to the workstation is down")),
                 qPrintable(v.text1()));
        QCOMPARE(v.desk.tradeLog().size(), 0);
        QVERIFY(!v.window->longPending());

        QVERIFY2(ws.start(kStillMarket), qPrintable(ws.errorString()));
        // Its quotes subscribed again: anything the link still held would
        // have been written before them.
        QTRY_COMPARE(ws.runLines(QStringLiteral("subscribeQuotes ticker 2: ES")).size(), 1);
        QTRY_VERIFY(v.link.canSubmitOrder());
        QCOMPARE(ws.lines(QStringLiteral(" submitted: ")), QStringList());
        QCOMPARE(v.desk.tradeLog().size(), 0);

        const auto es = esQuote(ws);
        QVERIFY(es);
        QVERIFY(v.buy());
        QTRY_COMPARE(ws.runLines(QStringLiteral(" submitted: ")).size(), 3);
        const QStringList submitted = ws.lines(QStringLiteral(" submitted: "));
        QCOMPARE(submitted.size(), 3);
        QVERIFY2(
            submitted[0].contains(QStringLiteral(" submitted: BUY 1 ES FUT 200209 GLOBEX MKT")),
            qPrintable(submitted[0]));
        const double fill = static_cast<double>(es->ask);
        QCOMPARE(fillPrice(ws.blotter(), 3030), fill);
        QVERIFY2(submitted[1].contains(QStringLiteral("LMT limit %1").arg(fill + 2)),
                 qPrintable(submitted[1]));
        QVERIFY2(submitted[2].contains(QStringLiteral("STP stop %1").arg(fill - 2)),
                 qPrintable(submitted[2]));
        QCOMPARE(v.desk.tradeLog().size(), 3);
        QCOMPARE(ws.lines(QStringLiteral(" rejected: ")), QStringList());
    }

    // The entry fills at the workstation while the program hears nothing of
    // it: its statuses never come back, then the connection is cut, or the
    // workstation is killed and started again on its account. Once the link
    // is back, the catch-up reports the fill and the target and the stop
    // reach the workstation once, in time; later reconnects repeat the
    // report and nothing more goes out.
    void fillDuringTheGapGetsItsExitsOnce_data() {
        QTest::addColumn<bool>("restart");
        QTest::newRow("connection cut, workstation up") << false;
        QTest::newRow("workstation killed and restarted on its account") << true;
    }
    void fillDuringTheGapGetsItsExitsOnce() {
        QFETCH(bool, restart);
        PaperProcess ws(QStringLiteral(PAPER_WORKSTATION_PATH), kTradingDay);
        QVERIFY2(ws.start(kStillMarket), qPrintable(ws.errorString()));
        LoopbackRelay relay(ws.port(), ws.tokenPath());
        QVERIFY(relay.listening());
        Velquor v(relay.address());
        QVERIFY2(v.missingControls().isEmpty(), qPrintable("no control " + v.missingControls()));
        QVERIFY(v.chooseEs());
        QTRY_VERIFY(v.link.quotesLive());
        QTRY_VERIFY(v.link.canSubmitOrder());

        const QString lastFillBefore = v.box("Text9")->text();
        relay.deafenAfter(QByteArrayLiteral("\"submitOrder\""));
        QVERIFY(v.buy());
        QTRY_VERIFY(fillPrice(ws.blotter(), 3030) > 0);
        const double fill = fillPrice(ws.blotter(), 3030);
        QVERIFY(v.window->longPending()); // it has heard nothing yet
        QCOMPARE(v.box("Text9")->text(), lastFillBefore);

        if (restart) {
            QVERIFY(ws.kill());
            QTRY_VERIFY(!v.link.canSubmitOrder());
            QVERIFY2(ws.start(kStillMarket), qPrintable(ws.errorString()));
            // The session comes back with its entry, filled, and the exits the
            // workstation placed at the fill, working: the catch-up has all three.
            QTRY_VERIFY(!ws.runLines(QStringLiteral("resumed session")).isEmpty());
            QVERIFY2(ws.runLines(QStringLiteral("resumed session"))
                         .constFirst()
                         .endsWith(QStringLiteral("(velquor): 3 order(s), 2 working")),
                     qPrintable(ws.runLines(QStringLiteral("resumed session")).constFirst()));
        } else {
            relay.cut();
        }
        QTRY_COMPARE(ws.lines(QStringLiteral(" submitted: ")).size(), 3);
        const QStringList submitted = ws.lines(QStringLiteral(" submitted: "));
        QVERIFY2(submitted[1].contains(
                     QStringLiteral("order 3040 submitted: SELL 1 ES FUT 200209 GLOBEX LMT "
                                    "limit %1 group 1")
                         .arg(fill + 2)),
                 qPrintable(submitted[1]));
        QVERIFY2(submitted[2].contains(
                     QStringLiteral("order 3050 submitted: SELL 1 ES FUT 200209 GLOBEX STP "
                                    "stop %1 group 1")
                         .arg(fill - 2)),
                 qPrintable(submitted[2]));
        QTRY_COMPARE(v.box("Text9")->text(), twoDecimals(fill));
        QVERIFY(!v.window->longPending());

        // Each reconnect replays the fill: nothing more goes out. The
        // re-subscription comes after the catch-up on the same connection, so
        // once the workstation has it, any exit would be there before it.
        const QString subscribed = QStringLiteral("subscribeQuotes ticker 2: ES");
        const QString opening = QStringLiteral(" openConnection from ");
        for (int gap = 2; gap <= 3; ++gap) {
            // The connection in use has subscribed: its catch-up is done.
            QTRY_COMPARE(ws.lines(subscribed).size(), ws.lines(opening).size());
            const qsizetype before = ws.lines(opening).size();
            relay.cut();
            QTRY_COMPARE(ws.lines(opening).size(), before + 1);
            QTRY_COMPARE(ws.lines(subscribed).size(), before + 1);
            const QStringList opened = ws.lines(QStringLiteral("resumed session"));
            QVERIFY(!opened.isEmpty());
            // Nothing changed since the last catch-up: only the working exits.
            QVERIFY2(opened.constLast().endsWith(QStringLiteral("2 order(s), 2 working")),
                     qPrintable(opened.constLast()));
        }
        QCOMPARE(ws.lines(QStringLiteral(" submitted: ")), submitted);
        QCOMPARE(ws.lines(QStringLiteral(" rejected: ")), QStringList());
        QCOMPARE(v.desk.tradeLog().size(), 3);
        QTRY_VERIFY(v.link.quotesLive());
        QCOMPARE(v.prompts.events, QStringList());
    }
};

REGISTER_TEST(VelquorRestartTest)
#include "tst_velquor_restart.moc"

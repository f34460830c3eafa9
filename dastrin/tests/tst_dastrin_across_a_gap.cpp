#include "dastrin/form1.h"
#include "paper/market/paper_server.h"
#include "paper/testing/process/fixed_day.h"
#include "quote_cells.h"
#include "toolkit/grid_adapter.h"
#include "toolkit/testing/recording_prompts.h"
#include "workstation/link/workstation_link.h"
#include "workstation/link_view/link_status_view.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "testsupport/test_registry.h"

using namespace dastrin_test;
using paper::PaperServer;

namespace {

// The link reaches the workstation through WORKSTATION_ADDRESS; this holds it
// at one port for the test, across the workstation's restart, and puts back
// what was there.
class AddressGuard {
public:
    explicit AddressGuard(quint16 port)
        : m_had(qEnvironmentVariableIsSet("WORKSTATION_ADDRESS"))
        , m_before(qgetenv("WORKSTATION_ADDRESS")) {
        qputenv("WORKSTATION_ADDRESS", "127.0.0.1:" + QByteArray::number(port));
    }
    ~AddressGuard() {
        if (m_had)
            qputenv("WORKSTATION_ADDRESS", m_before);
        else
            qunsetenv("WORKSTATION_ADDRESS");
    }
    AddressGuard(const AddressGuard&) = delete;
    AddressGuard& operator=(const AddressGuard&) = delete;

private:
    bool m_had;
    QByteArray m_before;
};

PaperServer::Options serverOptions(quint16 port) {
    PaperServer::Options options;
    options.port = port;
    options.tickMs = 0; // the market moves only when the test steps it
    options.heartbeatMs = 50;
    options.today = &paper::testing::fixedDay; // the months it lists, whatever the day
    return options;
}

// The session is kept in the test's own folder.
workstation::LinkOptions quickLink(const QTemporaryDir& config) {
    workstation::LinkOptions options;
    options.configFolder = config.path();
    options.timings.firstPauseMs = 20;
    options.timings.maxPauseMs = 100;
    options.timings.connectLimitMs = 2000;
    options.timings.stallMs = 1000;
    options.timings.silenceCloseMs = 2000;
    return options;
}

} // namespace

// Dastrin through the real link against a real paper workstation in this
// process, stopped and started again on the same port while the window runs.
class DastrinAcrossAGapTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rowsStreamAfterConnectAndComeBackAfterARestart() {
        auto server = std::make_unique<PaperServer>(serverOptions(0));
        QVERIFY2(server->listen(), qPrintable(server->errorString()));
        const quint16 port = server->port();
        AddressGuard address(port);

        QTemporaryDir config;
        QVERIFY(config.isValid());
        workstation::WorkstationLink link(quickLink(config));
        toolkit::RecordingPrompts prompts;
        dastrin::Form1 window(link, new workstation::LinkStatusView(link), prompts,
                              &paper::testing::fixedDay);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        REQUIRE_CONTROL(grid, toolkit::GridAdapter, &window, "hFlexGrid");
        REQUIRE_CONTROL(combo, QComboBox, &window, "Combo1");
        REQUIRE_CONTROL(connect, QPushButton, &window, "Command1");
        QTableView* table = grid->view();
        const auto commit = [table](int row, const char* symbol) {
            const QModelIndex cell = table->model()->index(row - 1, 0);
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                              table->visualRect(cell).center());
            for (const char* c = symbol; *c; ++c)
                QTest::keyClick(QApplication::focusWidget(), *c);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        };
        // The workstation's quote of a future, as the window should show it.
        const auto quote = [&server](const char* symbol) {
            const auto q =
                server->market().quote(QString::fromLatin1(symbol), QStringLiteral("FUT"));
            return q ? shown(*q) : QStringList{QStringLiteral("no quote for %1").arg(symbol)};
        };

        // Rows committed before Connect: nothing live yet, so they start grey.
        combo->setCurrentIndex(1);
        commit(3, "es");
        commit(5, "nq");
        QCOMPARE(grid->textMatrix(3, 1), QStringLiteral("ES"));
        QVERIFY(!link.quotesLive());
        QCOMPARE(rowColours(*grid, 3), staleAt(kAllQuotes));
        QCOMPARE(quoteCells(*grid, 3), QStringList(6, QString()));

        QTest::mouseClick(connect, Qt::LeftButton);
        QTRY_COMPARE(quoteCells(*grid, 3), quote("ES"));
        QTRY_COMPARE(quoteCells(*grid, 5), quote("NQ"));
        QCOMPARE(rowColours(*grid, 3), kLive);
        QCOMPARE(rowColours(*grid, 5), kLive);
        server->step({{QStringLiteral("ES"), QStringLiteral("FUT"), +2}});
        QTRY_COMPARE(quoteCells(*grid, 3), quote("ES"));
        const QStringList beforeTheGap = quoteCells(*grid, 3);

        // The workstation goes away: what the rows show stays, greyed.
        server.reset();
        QTRY_VERIFY(!link.quotesLive());
        QCOMPARE(rowColours(*grid, 3), staleAt(kAllQuotes));
        QCOMPARE(rowColours(*grid, 5), staleAt(kAllQuotes));
        QCOMPARE(quoteCells(*grid, 3), beforeTheGap);
        // A row committed while it is away.
        commit(7, "es");
        QCOMPARE(rowColours(*grid, 7), staleAt(kAllQuotes));

        // Back on the same port with a market of its own (ES where it starts,
        // not where the first one left it): every row streams it again, with
        // no click, and turns live.
        server = std::make_unique<PaperServer>(serverOptions(port));
        QVERIFY2(server->listen(), qPrintable(server->errorString()));
        QVERIFY(quote("ES") != beforeTheGap);
        QTRY_COMPARE(quoteCells(*grid, 3), quote("ES"));
        QTRY_COMPARE(quoteCells(*grid, 5), quote("NQ"));
        QTRY_COMPARE(quoteCells(*grid, 7), quote("ES"));
        QTRY_COMPARE(rowColours(*grid, 3), kLive);
        QTRY_COMPARE(rowColours(*grid, 5), kLive);
        QTRY_COMPARE(rowColours(*grid, 7), kLive);
        QVERIFY(link.quotesLive());
        QCOMPARE(server->market().counts().subscriptions, 3);

        server->step({{QStringLiteral("NQ"), QStringLiteral("FUT"), -1}});
        QTRY_COMPARE(quoteCells(*grid, 5), quote("NQ"));
        QCOMPARE(prompts.events, QStringList());
    }
};

REGISTER_TEST(DastrinAcrossAGapTest)
#include "tst_dastrin_across_a_gap.moc"

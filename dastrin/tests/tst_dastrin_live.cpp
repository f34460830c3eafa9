/*
 * Runs Form1 through a real link against a paper workstation in the same process, so keys typed in
 * the grid become requests over loopback and the answers come back as cell texts. The tests step
 * the market themselves and compare the cells with the quote the server holds. Answers arrive
 * through the event loop, so whatever depends on the server is awaited with the QTRY macros, while
 * the grid's own reactions are compared at once. A workstation is started for each test; the
 * refusal test puts a stricter one in its place.
 */
#include "dastrin/form1.h"
#include "paper/market/paper_server.h"
#include "paper/testing/in_process/live_workstation.h"
#include "paper/testing/process/fixed_day.h"
#include "quote_cells.h"
#include "toolkit/grid_adapter.h"
#include "toolkit/numbers/numbers.h"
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

using dastrin_test::quoteCells;
using dastrin_test::shown;

// Dastrin against the real paper workstation over loopback, through the real link.
class DastrinLiveTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test function. A failed check returns early, and Qt Test then skips the
    // test itself, so m_server is not used while null.
    void init() {
        m_live = std::make_unique<paper::testing::LiveWorkstation>();
        QVERIFY2(m_live->listening(), qPrintable(m_live->errorString()));
        m_server = &m_live->server();
    }
    // The borrowed pointer is cleared before its owner goes, so it never points to a destroyed
    // server.
    void cleanup() {
        m_server = nullptr;
        m_live.reset();
    }

    void typedSymbolGetsLiveQuotesInItsRow() {
        QTemporaryDir config; // the link's session, never the user's
        QVERIFY(config.isValid());
        workstation::LinkOptions options;
        options.configFolder = config.path();
        workstation::WorkstationLink link(options);
        toolkit::RecordingPrompts prompts;
        // Built after the link and the prompts it refers to, and therefore destroyed before them.
        dastrin::Form1 window(link, new workstation::LinkStatusView(link), prompts,
                              &paper::testing::fixedDay);
        window.show();
        window.activateWindow();
        // Keys below go to QApplication::focusWidget(), which is null until the window is active.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        auto* grid = window.findChild<toolkit::GridAdapter*>(QStringLiteral("hFlexGrid"));
        auto* combo = window.findChild<QComboBox*>(QStringLiteral("Combo1"));
        auto* workstation1 = window.findChild<QLabel*>(QStringLiteral("Workstation1"));
        QVERIFY(grid && combo && workstation1);
        QTableView* table = grid->view();

        QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("Command1")),
                          Qt::LeftButton);
        QTRY_VERIFY(link.statusText().startsWith(QStringLiteral("connected")));
        QVERIFY(workstation1->text().contains(QStringLiteral("connected")));

        combo->setCurrentIndex(1); // futures
        // The model leaves out the header row and column 0, so grid cell (3, 1) is model index (2,
        // 0).
        const QModelIndex symbolCell = table->model()->index(3 - 1, 1 - 1);
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                          table->visualRect(symbolCell).center());
        // The focus widget is looked up for each key: the first letter goes to the table and opens
        // the editor, and the second belongs to the editor.
        for (const char c : {'e', 's'})
            QTest::keyClick(QApplication::focusWidget(), c);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(grid->textMatrix(3, 1), QStringLiteral("ES"));
        QVERIFY(!grid->textMatrix(3, 8).isEmpty()); // the contract in force

        // The snapshot at once, then every move while subscribed.
        const auto es = [this] { return *m_server->market().quote("ES", "FUT"); };
        QTRY_COMPARE(quoteCells(*grid, 3), shown(es()));
        const QString firstBid = grid->textMatrix(3, 3);
        m_server->step({{QStringLiteral("ES"), QStringLiteral("FUT"), +1}});
        QTRY_COMPARE(quoteCells(*grid, 3), shown(es()));
        // Shows that the step really changed the bid; otherwise the comparison above could pass on
        // the first snapshot.
        QVERIFY(grid->textMatrix(3, 3) != firstBid);

        // A second row of its own, then Delete in row 3's symbol cell ends that
        // subscription: as the market moves on, only row 5 follows it.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                          table->visualRect(table->model()->index(5 - 1, 1 - 1)).center());
        for (const char c : {'n', 'q'})
            QTest::keyClick(QApplication::focusWidget(), c);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        const auto nq = [this] { return *m_server->market().quote("NQ", "FUT"); };
        QTRY_COMPARE(quoteCells(*grid, 5), shown(nq()));

        QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                          table->visualRect(symbolCell).center());
        QTest::keyClick(table, Qt::Key_Delete);
        QCOMPARE(grid->textMatrix(3, 1), QString());
        // Waits until the server has dropped row 3, from two subscriptions to one. Stepping the
        // market earlier could still send ES a move.
        QTRY_COMPARE(m_server->market().counts().subscriptions, 1);
        // ES moves here too, so a subscription that was still alive would have something to write
        // into row 3.
        m_server->step({{QStringLiteral("ES"), QStringLiteral("FUT"), +1},
                        {QStringLiteral("NQ"), QStringLiteral("FUT"), +1}});
        m_server->step({{QStringLiteral("NQ"), QStringLiteral("FUT"), +1}});
        // Once row 5 shows the second move, everything of the first has arrived too.
        QTRY_COMPARE(quoteCells(*grid, 5), shown(nq()));
        QCOMPARE(grid->textMatrix(5, 1), QStringLiteral("NQ"));
        for (int c = 0; c < grid->cols(); ++c)
            QCOMPARE(grid->textMatrix(3, c), QString());
        QCOMPARE(prompts.events, QStringList());
    }

    // A paper workstation that checks contracts against its catalog refuses
    // CL as a future: the row says so, and typing a listed symbol over it
    // brings its quotes.
    void aRefusedSymbolIsMarkedInItsRow() {
        // Given to both the server and the window, so that they work out contracts from the same
        // day whenever the test runs.
        const auto today = [] { return QDate(2024, 7, 15); };
        paper::PaperServer::Options serverOptions;
        // Port 0 lets the system pick a free one; the number is known only after listen(), which
        // is why the address is composed afterwards.
        serverOptions.port = 0;
        serverOptions.tickMs = 0;
        serverOptions.checkContracts = true;
        serverOptions.today = today;
        paper::PaperServer server(serverOptions);
        QVERIFY2(server.listen(), qPrintable(server.errorString()));
        // In place of the one init() started (whose end unsets it).
        qputenv("WORKSTATION_ADDRESS", "127.0.0.1:" + QByteArray::number(server.port()));
        QTemporaryDir config;
        QVERIFY(config.isValid());
        workstation::LinkOptions options;
        options.configFolder = config.path();
        workstation::WorkstationLink link(options);
        toolkit::RecordingPrompts prompts;
        dastrin::Form1 window(link, new workstation::LinkStatusView(link), prompts, today);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        auto* grid = window.findChild<toolkit::GridAdapter*>(QStringLiteral("hFlexGrid"));
        auto* combo = window.findChild<QComboBox*>(QStringLiteral("Combo1"));
        QVERIFY(grid && combo);
        QTableView* table = grid->view();
        // Takes a grid row, hence the row - 1 for the model. The click makes the symbol cell
        // current, the first letter opens the editor and Enter commits, so the symbol must not be
        // empty: Enter alone would open an editor and leave it open.
        const auto typeInto = [table](int row, const char* symbol) {
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                              table->visualRect(table->model()->index(row - 1, 0)).center());
            for (const char* c = symbol; *c; ++c)
                QTest::keyClick(QApplication::focusWidget(), *c);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        };

        QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("Command1")),
                          Qt::LeftButton);
        QTRY_VERIFY(link.quotesLive());
        combo->setCurrentIndex(1); // futures
        typeInto(3, "cl");
        // Row 4 asks for a listed symbol right after the refused one, to show that a refusal
        // touches only its own row.
        typeInto(4, "es");

        const QString reason =
            QStringLiteral("CL is not a futures symbol this workstation lists (ES, NQ, YM, RTY)");
        // The refusal comes from the server, so the icon is awaited; the reason, the note and the
        // tooltip are then compared without waiting.
        QTRY_VERIFY(!grid->iconAt(3, 1).isNull());
        QCOMPARE(link.subscriptionReason(3), reason);
        QCOMPARE(grid->noteAt(3, 1), dastrin::Form1::refusedRowText(reason));
        // Column 5 is looked at because the reason belongs to the whole row and not just to the
        // symbol cell with the icon.
        QCOMPARE(table->model()->index(3 - 1, 5 - 1).data(Qt::ToolTipRole).toString(),
                 dastrin::Form1::refusedRowText(reason));
        QCOMPARE(grid->textMatrix(3, 1), QStringLiteral("CL"));
        QCOMPARE(quoteCells(*grid, 3), QStringList(6, QString()));
        const auto es = [&server] { return *server.market().quote("ES", "FUT"); };
        QTRY_COMPARE(quoteCells(*grid, 4), shown(es()));
        QVERIFY(grid->iconAt(4, 1).isNull());
        QCOMPARE(grid->noteAt(4, 1), QString());
        // The refused request takes up no subscription: of the two rows only ES counts.
        QCOMPARE(server.market().counts().subscriptions, 1);

        typeInto(3, "nq");
        // Not awaited: the mark goes when the new symbol is committed, before any quote for NQ is
        // needed.
        QVERIFY(grid->iconAt(3, 1).isNull());
        QCOMPARE(grid->noteAt(3, 1), QString());
        const auto nq = [&server] { return *server.market().quote("NQ", "FUT"); };
        QTRY_COMPARE(quoteCells(*grid, 3), shown(nq()));
        QCOMPARE(link.subscriptionReason(3), QString());
        QCOMPARE(prompts.events, QStringList());
    }

private:
    std::unique_ptr<paper::testing::LiveWorkstation> m_live;
    // Points into m_live and is set only between init() and cleanup().
    paper::PaperServer* m_server = nullptr;
};

REGISTER_TEST(DastrinLiveTest)
#include "tst_dastrin_live.moc"

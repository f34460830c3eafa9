/*
 * Takes the journal export through the console's own dialog, from the button in the window to the
 * lines in the file, and then tries the dialog with no account. The server and the window are
 * given the same scripted account, which holds the round trips to export. The clock is fixed on
 * one of its days, so the dates offered are known beforehand.
 */
#include "paper/console/console_window.h"
#include "paper/console/journal_dialog.h"
#include "paper/console/read_out.h"
#include "paper/console/tests/journal_script.h"
#include "paper/testing/client/raw_client.h"

#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "testsupport/test_registry.h"

using namespace paper;
using namespace paper::console;
using namespace paper::console::testing;

class JournalDialogTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // From the console: Export journal, the days, the file, Export.
    void theConsoleExportsTheJournalOfTheDaysChosen() {
        ScriptedAccount script;
        QVERIFY(script.open());
        QVERIFY(writeJournalScript(script));
        PaperServer::Options options = paper::testing::quietOptions();
        // The script is declared before the server and the window, which keep a pointer to its
        // account, and so it is destroyed after them.
        options.account = &script.account;
        options.clock = [] { return at(2026, 3, 3, 16, 0); };
        PaperServer server(options);
        QVERIFY(server.listen());
        const paper::ContractCatalog catalog([] { return QDate(2026, 3, 3); });
        ConsoleWindow::Options consoleOptions;
        consoleOptions.refreshMs = 0;
        consoleOptions.account = &script.account;
        ConsoleWindow window(server, catalog, consoleOptions);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        REQUIRE_CONTROL(open, QPushButton, &window, "exportJournalButton");
        open->click();
        // Looked up after the click, since the dialog need not exist before it.
        REQUIRE_CONTROL(dialog, JournalDialog, &window, "journalDialog");
        QTRY_VERIFY(dialog->isVisible());
        REQUIRE_CONTROL(from, QDateEdit, dialog, "journalFrom");
        REQUIRE_CONTROL(to, QDateEdit, dialog, "journalTo");
        REQUIRE_CONTROL(file, QLineEdit, dialog, "journalFile");
        REQUIRE_CONTROL(exportButton, QPushButton, dialog, "journalExport");
        REQUIRE_CONTROL(result, ReadOut, dialog, "journalResult");
        // It opens on the day the clock says.
        QCOMPARE(from->date(), QDate(2026, 3, 3));
        QCOMPARE(to->date(), QDate(2026, 3, 3));
        const QString path = script.dir.filePath("day.csv");
        file->setText(path);
        exportButton->click();
        // Read straight after click(), which returns when the export is done. The day asked holds
        // trips B, C and D.
        QCOMPARE(linesOf(path), (QStringList{kTripsHeader, kTripB, kTripC, kTripD}));
        QVERIFY2(result->text().contains("3 round trip(s)"), qPrintable(result->text()));

        // Moving the start back one day brings in trip A. The path is the same as before, and the
        // single header shows that the file is replaced and not added to.
        from->setDate(QDate(2026, 3, 2));
        exportButton->click();
        QCOMPARE(linesOf(path), (QStringList{kTripsHeader, kTripA, kTripB, kTripC, kTripD}));

        // The folder is missing, so the file cannot be opened for writing, and the pane has to
        // give a reason.
        file->setText(script.dir.filePath("no such folder/day.csv"));
        exportButton->click();
        QVERIFY2(result->text().startsWith("Not exported: "), qPrintable(result->text()));
    }

    // A market in memory keeps no journal: the dialog says so and sends
    // nothing off.
    void withoutAnAccountThereIsNothingToExport() {
        const paper::ContractCatalog catalog([] { return QDate(2026, 3, 3); });
        JournalDialog dialog(nullptr, catalog, QDate(2026, 3, 3));
        REQUIRE_CONTROL(exportButton, QPushButton, &dialog, "journalExport");
        REQUIRE_CONTROL(result, ReadOut, &dialog, "journalResult");
        QVERIFY(!exportButton->isEnabled());
        QVERIFY(result->text().contains("no account"));
        // Called directly, past the disabled button: the export itself has to refuse as well.
        QVERIFY(!dialog.exportNow().ok);
    }
};

REGISTER_TEST(JournalDialogTest)
#include "tst_journal_dialog.moc"

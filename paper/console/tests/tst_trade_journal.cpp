/*
 * Writes a scripted account's history out as a trade journal and reads the CSV files back. One
 * export makes two files, the round trips at the path given and the fills beside it, and both are
 * compared with lines worked by hand. The rest checks how fees are shared, that a reversed range
 * leaves no file behind, and how a field is quoted.
 */
#include "paper/console/models/trade_journal.h"
#include "paper/console/tests/journal_script.h"
#include "paper/core/account_history.h"
#include "paper/core/contract_catalog.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include "testsupport/test_registry.h"

using namespace paper;
using namespace paper::console;
using namespace paper::console::testing;

namespace {

// A function's static is built on first use and lives until the program ends, so the exports can
// share it. Its day is pinned, which keeps the listing the same on any date.
const paper::ContractCatalog& catalog() {
    static const paper::ContractCatalog listed([] { return QDate(2026, 3, 3); });
    return listed;
}

} // namespace

class TradeJournalTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The round trips of each day range, as worked by hand; the fills of
    // those days beside them.
    void roundTripsAndFillsOfTheDaysChosen_data() {
        // A trip belongs to the day it ends, while a fill belongs to its own day. That is why the
        // first day has five fills but one trip, and the second has three trips from four fills.
        QTest::addColumn<QDate>("from");
        QTest::addColumn<QDate>("to");
        QTest::addColumn<QStringList>("trips");
        QTest::addColumn<QList<int>>("fills"); // their sequences
        QTest::newRow("both days")
            << QDate(2026, 3, 2) << QDate(2026, 3, 3) << QStringList{kTripA, kTripB, kTripC, kTripD}
            << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9};
        QTest::newRow("the first: a trip that ends the next day is not in it")
            << QDate(2026, 3, 2) << QDate(2026, 3, 2) << QStringList{kTripA}
            << QList<int>{1, 2, 3, 4, 5};
        QTest::newRow("the second: trips begun the day before are")
            << QDate(2026, 3, 3) << QDate(2026, 3, 3) << QStringList{kTripB, kTripC, kTripD}
            << QList<int>{6, 7, 8, 9};
        // A null date leaves that end of the range open.
        QTest::newRow("open ends")
            << QDate() << QDate() << QStringList{kTripA, kTripB, kTripC, kTripD}
            << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9};
        QTest::newRow("a day without trading")
            << QDate(2026, 3, 4) << QDate(2026, 3, 9) << QStringList{} << QList<int>{};
    }
    void roundTripsAndFillsOfTheDaysChosen() {
        QFETCH(QDate, from);
        QFETCH(QDate, to);
        QFETCH(QStringList, trips);
        QFETCH(QList<int>, fills);
        ScriptedAccount script;
        QVERIFY(script.open());
        // The history is read from the account, so the script must be written before it.
        QVERIFY2(writeJournalScript(script), qPrintable(script.account.errorString()));
        const paper::AccountHistory history(script.account);
        const QString path = script.dir.filePath("journal.csv");
        const JournalExport written = exportJournal(history, catalog(), from, to, path);
        QVERIFY2(written.ok, qPrintable(written.error));
        // The second path comes from the first: "-fills" goes in before the extension.
        QCOMPARE(written.fillsPath, script.dir.filePath("journal-fills.csv"));
        QCOMPARE(written.roundTrips, trips.size());
        QCOMPARE(written.fills, fills.size());
        QCOMPARE(linesOf(path), QStringList{kTripsHeader} + trips);
        const QStringList fillLines = linesOf(written.fillsPath);
        QCOMPARE(fillLines.first(), kFillsHeader);
        QList<int> sequences;
        // mid(1) passes over the header; the first field of each line is the fill's sequence.
        for (const QString& line : fillLines.mid(1))
            sequences << line.section(u',', 0, 0).toInt();
        QCOMPARE(sequences, fills);
        // Fill 6 is missing from the ranges without the second day, so its full line is checked
        // where it is present.
        if (fills.contains(6))
            QVERIFY(
                fillLines.contains("6,2026-03-03 09:31:00,velquor,5,BUY,3,ES,202606,5001.00,0.00"));
    }

    // Fees the account keeps go with their trips, a fill through flat
    // sharing its fees by quantity.
    void feesGoWithTheirTrips() {
        ScriptedAccount script;
        QVERIFY(script.open());
        QVERIFY(writeJournalScript(script));
        // Uses the account's own connection by its name: an open account file is locked against
        // any other.
        QSqlQuery alter(QSqlDatabase::database(script.account.connectionName()));
        // 1250000 micros are 1.25 for each contract of a fill.
        QVERIFY(alter.exec("UPDATE fills SET fee_micros = quantity * 1250000"));
        const paper::AccountHistory history(script.account);
        const QString path = script.dir.filePath("with fees.csv");
        const JournalExport written = exportJournal(history, catalog(), {}, {}, path);
        QVERIFY2(written.ok, qPrintable(written.error));
        QCOMPARE(written.fillsPath, script.dir.filePath("with fees-fills.csv"));
        const QStringList lines = linesOf(path);
        // The header and four trips.
        QCOMPARE(lines.size(), 5);
        // Fields 11 and 12, counted from zero; section() keeps the comma between them. At 1.25 a
        // contract, 5.00 is the fee of four contracts filled and 2.50 of two.
        const auto fees = [](const QString& line) { return line.section(u',', 11, 12); };
        QCOMPARE(fees(lines[1]), QStringLiteral("5.00,320.00"));
        QCOMPARE(fees(lines[2]), QStringLiteral("5.00,395.00"));
        QCOMPARE(fees(lines[3]), QStringLiteral("2.50,-77.50"));
        QCOMPARE(fees(lines[4]), QStringLiteral("2.50,192.50"));
    }

    void aRangeThatEndsBeforeItStartsWritesNothing() {
        ScriptedAccount script;
        QVERIFY(script.open());
        const paper::AccountHistory history(script.account);
        const QString path = script.dir.filePath("journal.csv");
        const JournalExport written =
            exportJournal(history, catalog(), QDate(2026, 3, 3), QDate(2026, 3, 2), path);
        QVERIFY(!written.ok);
        QVERIFY2(written.error.contains("before it starts"), qPrintable(written.error));
        // The range is refused before a file is made, so a failed export leaves nothing that looks
        // like an empty journal.
        QVERIFY(!QFile::exists(path));
    }

    // A text with a comma or a quote is quoted, so a program's name cannot
    // shift the columns.
    void fieldsAreQuotedWhereCsvNeedsIt() {
        RoundTrip trip;
        trip.client = QStringLiteral("desk \"A\", left");
        trip.symbol = QStringLiteral("ES");
        trip.ticksPerPoint = 4;
        trip.side = 1;
        trip.quantity = 1;
        // The field is wrapped in quotes because of its comma, and each quote inside it is
        // doubled: "A" becomes ""A"".
        QVERIFY(roundTripLine(trip).startsWith("\"desk \"\"A\"\", left\",ES,"));
    }
};

REGISTER_TEST(TradeJournalTest)
#include "tst_trade_journal.moc"

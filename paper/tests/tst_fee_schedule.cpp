/*
 * Checks how fee entries of the form SYMBOL=AMOUNT are read, refused, charged and printed. Amounts
 * are whole millionths held in a qint64, so the expected sums are exact and need no tolerance. An
 * entry goes in through add(), which answers with an empty string or the reason for refusal;
 * lookups, totals and the description then read what was stored. Two tables drive the parsing and
 * the formatting, and the other tests build a schedule by hand.
 */
#include "paper/market/fee_schedule.h"

#include <QTest>

#include "testsupport/test_registry.h"

using paper::FeeSchedule;
using paper::kMicrosPerUnit;

// Fees as --fee gives them: per contract per side, by symbol, exact money.
class FeeScheduleTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // In a refused row only the error text counts; its symbol and micros are not compared.
    void entries_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<qint64>("micros"); // per contract per side
        QTest::addColumn<QString>("error"); // part of the refusal; "" when taken

        QTest::newRow("ES at 2.25") << "ES=2.25"
                                    << "ES" << qint64(2250000) << "";
        QTest::newRow("whole") << "NQ=3"
                               << "NQ" << qint64(3000000) << "";
        QTest::newRow("a share's fraction of a cent") << "AAPL=0.005"
                                                      << "AAPL" << qint64(5000) << "";
        // The smallest fee above zero, one micro.
        QTest::newRow("six decimals") << "ES=0.000001"
                                      << "ES" << qint64(1) << "";
        QTest::newRow("free") << "ES=0"
                              << "ES" << qint64(0) << "";
        QTest::newRow("spaces around") << " ES = 2.25 "
                                       << "ES" << qint64(2250000) << "";
        // The upper limit is included: 10000 is taken, and the next row refuses one cent more.
        QTest::newRow("the most") << "ES=10000"
                                  << "ES" << qint64(10000) * kMicrosPerUnit << "";
        QTest::newRow("over the most")
            << "ES=10000.01"
            << "ES" << qint64(0) << "is not an amount from 0 to 10000.00";
        QTest::newRow("no amount") << "ES="
                                   << "ES" << qint64(0) << "is not an amount";
        QTest::newRow("no symbol") << "=2.25"
                                   << "" << qint64(0) << "is not SYMBOL=AMOUNT";
        QTest::newRow("no equals") << "ES2.25"
                                   << "" << qint64(0) << "is not SYMBOL=AMOUNT";
        QTest::newRow("negative") << "ES=-1"
                                  << "ES" << qint64(0) << "is not an amount";
        // A seventh decimal is refused, not rounded; rounding would turn this fee into zero
        // without a word.
        QTest::newRow("seven decimals") << "ES=0.0000001"
                                        << "ES" << qint64(0) << "with up to six decimals";
        QTest::newRow("a comma for a point") << "ES=2,25"
                                             << "ES" << qint64(0) << "is not an amount";
        // A general number parser would read 1e3 as 1000, so the accepted form has to be narrower
        // than that.
        QTest::newRow("an exponent") << "ES=1e3"
                                     << "ES" << qint64(0) << "is not an amount";
    }

    void entries() {
        QFETCH(QString, entry);
        QFETCH(QString, symbol);
        QFETCH(qint64, micros);
        QFETCH(QString, error);
        FeeSchedule fees;
        const QString why = fees.add(entry);
        if (error.isEmpty()) {
            QCOMPARE(why, QString());
            QCOMPARE(fees.perSideMicros(symbol), micros);
            // Also shows that the spaces around the symbol are gone from the stored key.
            QCOMPARE(fees.symbols(), QStringList{symbol});
        } else {
            QVERIFY2(why.contains(error), qPrintable(why));
            // A refused entry leaves nothing behind, not even its symbol.
            QVERIFY(fees.empty());
        }
    }

    void aSymbolIsGivenOnce() {
        FeeSchedule fees;
        QCOMPARE(fees.add(QStringLiteral("ES=2.25")), QString());
        QCOMPARE(fees.add(QStringLiteral("ES=1.00")),
                 QStringLiteral("the fee for ES is given twice"));
        // The first fee stands; the refused second entry does not overwrite it.
        QCOMPARE(fees.perSideMicros(QStringLiteral("ES")), qint64(2250000));
    }

    void aFillCostsItsQuantityTimesTheFee() {
        FeeSchedule fees;
        QCOMPARE(fees.add(QStringLiteral("ES=2.25")), QString());
        QCOMPARE(fees.add(QStringLiteral("AAPL=0.005")), QString());
        // 3 * 2250000 = 6750000 micros, or 6.75, for one side.
        QCOMPARE(fees.feeMicros(QStringLiteral("ES"), 3), qint64(6750000));
        QCOMPARE(fees.feeMicros(QStringLiteral("AAPL"), 300), qint64(1500000));
        // A symbol without a fee fills free; symbols are matched as given.
        QCOMPARE(fees.feeMicros(QStringLiteral("NQ"), 5), qint64(0));
        QCOMPARE(fees.feeMicros(QStringLiteral("es"), 1), qint64(0));
        // Sorted by symbol, not in the order given: ES was added first.
        QCOMPARE(fees.describe(),
                 QStringLiteral("fees per contract per side: AAPL 0.005, ES 2.25"));
        QCOMPARE(FeeSchedule().describe(), QStringLiteral("fees: none"));
    }

    // The text has at least two decimals and more only where needed, up to six: 5000 micros print
    // as 0.005, 450 units as 450.00.
    void money_data() {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0.00";
        QTest::newRow("cents") << qint64(2250000) << "2.25";
        QTest::newRow("tenths of a cent") << qint64(5000) << "0.005";
        QTest::newRow("a millionth") << qint64(1) << "0.000001";
        QTest::newRow("whole") << qint64(450) * kMicrosPerUnit << "450.00";
        QTest::newRow("negative") << qint64(-1500000) << "-1.50";
    }

    void money() {
        QFETCH(qint64, micros);
        QFETCH(QString, text);
        QCOMPARE(FeeSchedule::formatMoney(micros), text);
        // Non-negative texts must parse back to the same micros. Negative ones are only printed,
        // since an amount with a minus sign is refused as a fee.
        if (micros >= 0)
            QCOMPARE(FeeSchedule::parseMoney(text), std::optional<qint64>(micros));
    }
};

REGISTER_TEST(FeeScheduleTest)
#include "tst_fee_schedule.moc"

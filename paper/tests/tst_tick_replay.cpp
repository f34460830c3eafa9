/*
 * Reads recorded tick files through TickReplay and checks the quotes that come out, or the exact
 * complaint when a file is refused. Most cases pass text through readText(), which wraps it in a
 * buffer and looks symbols up in one catalog with a fixed date. The refusal cases share a frame of
 * one good line and one comment before the line under test. The last cases go through load() with
 * a path, one of them the shipped sample.
 */
#include "paper/core/contract_catalog.h"
#include "paper/market/tick_replay.h"
#include "paper/testing/process/replay_sample.h"

#include <QBuffer>
#include <QFile>
#include <QTest>

#include "testsupport/test_registry.h"

using paper::ContractCatalog;
using paper::LoadedReplay;
using paper::RecordedQuote;
using paper::TickReplay;

namespace {

// The date is fixed, so what the catalog answers does not change with the day the tests run.
const ContractCatalog kCatalog([] { return QDate(2026, 3, 2); });

TickReplay::Terms catalogTerms() {
    // Captures nothing: kCatalog lives as long as the program, so the function may outlast this
    // call.
    return [](const QString& symbol, const QString& secType) {
        return kCatalog.terms(symbol, secType);
    };
}

LoadedReplay readText(const QByteArray& text) {
    QBuffer buffer;
    // Must come before open(), since QBuffer ignores setData() while it is open.
    buffer.setData(text);
    buffer.open(QIODevice::ReadOnly);
    return TickReplay::read(buffer, QStringLiteral("test.csv"), catalogTerms());
}

} // namespace

// The recorded tick file: what it holds, and each way a line is refused,
// with the line named.
class TickReplayTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aFileIsReadWhole() {
        // One text holds the forms a file may mix: a comment, the header, a blank line, a CRLF
        // ending, and times in UTC, with an offset and with neither. Three of its lines are
        // quotes.
        const LoadedReplay loaded =
            readText("# recorded on a quiet morning\n"
                     "time,symbol,month,bid,ask,last,bidSize,askSize,lastSize\n"
                     "\n"
                     "2026-03-02T14:30:00.000Z,ES,202603,4990.00,4990.25,4990.00,120,85,3\r\n"
                     "2026-03-02T08:30:00.500-06:00,ES,202603,4989.50,4990.00,4989.75,10,0,1\n"
                     "2026-03-02T14:30:01,AAPL,,187.12,187.15,187.13,300,500,100\n");
        QVERIFY2(loaded.replay, qPrintable(loaded.error));
        const std::vector<RecordedQuote>& quotes = loaded.replay->quotes();
        QCOMPARE(quotes.size(), size_t(3));
        const qint64 start =
            QDateTime(QDate(2026, 3, 2), QTime(14, 30), QTimeZone::utc()).toMSecsSinceEpoch();
        QCOMPARE(quotes[0].atMs, start);
        QCOMPARE(quotes[0].symbol, QStringLiteral("ES"));
        QCOMPARE(quotes[0].secType, QStringLiteral("FUT"));
        QCOMPARE(quotes[0].month, QStringLiteral("202603"));
        QCOMPARE(quotes[0].ticksPerPoint, qint64(4));
        // Prices are kept as whole ticks: 4990.00 * 4 = 19960, and the ask of 4990.25 is 19961.
        QCOMPARE(quotes[0].bidTicks, qint64(19960));
        QCOMPARE(quotes[0].askTicks, qint64(19961));
        QCOMPARE(quotes[0].lastTicks, qint64(19960));
        QCOMPARE(quotes[0].bidSize, 120);
        QCOMPARE(quotes[0].askSize, 85);
        QCOMPARE(quotes[0].lastSize, 3);
        // An offset is taken as given; a locked ask size of 0 is a size.
        QCOMPARE(quotes[1].atMs, start + 500);
        // 4989.50 * 4 = 19958. The time above it, 08:30:00.500 at -06:00, is 14:30:00.500 UTC,
        // half a second after the first quote.
        QCOMPARE(quotes[1].bidTicks, qint64(19958));
        QCOMPARE(quotes[1].askSize, 0);
        // Without an offset: UTC. Without a month: a stock, in cents.
        QCOMPARE(quotes[2].atMs, start + 1000);
        QCOMPARE(quotes[2].secType, QStringLiteral("STK"));
        QCOMPARE(quotes[2].ticksPerPoint, qint64(100));
        // 187.12 * 100 = 18712, with the ticks per point of the stock rather than those of the
        // future.
        QCOMPARE(quotes[2].bidTicks, qint64(18712));
        // Measured from the first quote to the last, 14:30:00 to 14:30:01.
        QCOMPARE(loaded.replay->durationMs(), qint64(1000));
        // Each contract is named once, though ES has two of the three quotes.
        QCOMPARE(loaded.replay->describe(),
                 QStringLiteral("test.csv: 3 quotes of ES FUT, AAPL STK over 0:00:01"));
    }

    void refusedLines_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("error");

        // One second after the good line, so the time is in order and the field under test is the
        // one at fault.
        const QByteArray at = "2026-03-02T14:30:01.000Z,";
        QTest::newRow("too few fields")
            << at + "ES,202603,4990.00,4990.25,4990.00,120,85"
            << "test.csv line 3: 8 fields, not 9 "
               "(time,symbol,month,bid,ask,last,bidSize,askSize,lastSize)";
        QTest::newRow("not a time")
            << QByteArray("yesterday,ES,202603,4990.00,4990.25,4990.00,1,1,1")
            << "test.csv line 3: the time \"yesterday\" is not an ISO 8601 date and time";
        // One millisecond before the good line's 14:30:00.000. Equal times are allowed; the
        // player's tests record two quotes at 100 ms.
        QTest::newRow("back in time")
            << QByteArray("2026-03-02T14:29:59.999Z,ES,202603,4990.00,4990.25,4990.00,1,1,1")
            << "test.csv line 3: the time 2026-03-02T14:29:59.999Z is before the line above's";
        QTest::newRow("a month that is not one")
            << at + "ES,202613,4990.00,4990.25,4990.00,1,1,1"
            << "test.csv line 3: the month \"202613\" is not YYYYMM";
        QTest::newRow("a future not listed")
            << at + "ZZ,202603,4990.00,4990.25,4990.00,1,1,1"
            << "test.csv line 3: \"ZZ\" is not a future the paper workstation lists";
        // With the month empty the symbol is looked up as a stock, so the message speaks of stocks
        // and adds the hint about the month.
        QTest::newRow("a future without its month")
            << at + "ES1!,,4990.00,4990.25,4990.00,1,1,1"
            << "test.csv line 3: \"ES1!\" is not a stock symbol the paper workstation lists "
               "(a future needs its month)";
        // 202606 is a good month in itself; it is refused because the line before has already tied
        // ES to 202603.
        QTest::newRow("a second month of the symbol")
            << at + "ES,202606,4990.00,4990.25,4990.00,1,1,1"
            << "test.csv line 3: ES 202606 after ES 202603: a file gives one month of a symbol";
        // 4990.10 * 4 = 19960.4, which is not whole. This message prints the price as a number,
        // 4990.1, while the crossed and locked ones repeat it as written.
        QTest::newRow("off the tick")
            << at + "ES,202603,4990.10,4990.25,4990.00,1,1,1"
            << "test.csv line 3: bid 4990.1 is not a whole number of 0.25 ticks";
        QTest::newRow("a zero price") << at + "ES,202603,0,4990.25,4990.00,1,1,1"
                                      << "test.csv line 3: the bid \"0\" is not a positive price";
        QTest::newRow("no last") << at + "ES,202603,4990.00,4990.25,,1,1,1"
                                 << "test.csv line 3: the last \"\" is not a positive price";
        QTest::newRow("crossed") << at + "ES,202603,4990.50,4990.25,4990.25,1,1,1"
                                 << "test.csv line 3: the bid 4990.50 is not below the ask 4990.25";
        // Equal prices are refused as well: the bid has to be strictly below the ask.
        QTest::newRow("locked") << at + "ES,202603,4990.25,4990.25,4990.25,1,1,1"
                                << "test.csv line 3: the bid 4990.25 is not below the ask 4990.25";
        // Sizes start from 0, unlike prices, for which 0 is refused.
        QTest::newRow("a negative size")
            << at + "ES,202603,4990.00,4990.25,4990.00,1,-1,1"
            << "test.csv line 3: askSize \"-1\" is not a whole number from 0";
        QTest::newRow("a fractional size")
            << at + "ES,202603,4990.00,4990.25,4990.00,1,1,1.5"
            << "test.csv line 3: lastSize \"1.5\" is not a whole number from 0";
    }

    void refusedLines() {
        QFETCH(QByteArray, line);
        QFETCH(QString, error);
        // The good line is 1 and the comment is 2, so the refused line must be named as 3:
        // comments count in the numbering.
        const LoadedReplay loaded =
            readText("2026-03-02T14:30:00.000Z,ES,202603,4990.00,4990.25,4990.00,120,85,3\n"
                     "# the next line is the one refused\n" +
                     line + "\n");
        // One refused line refuses the whole file; the good quote before it is not handed out.
        QVERIFY(!loaded.replay);
        QVERIFY2(loaded.error.startsWith(error), qPrintable(loaded.error));
    }

    void aFileWithNoQuotesIsRefused() {
        // The header and a comment are both passed over without complaint, so what is left to
        // report is that no quote was found.
        const LoadedReplay loaded = readText("time,symbol,month,bid,ask,last,bidSize,askSize,"
                                             "lastSize\n# nothing recorded\n");
        QVERIFY(!loaded.replay);
        QCOMPARE(loaded.error, QStringLiteral("test.csv holds no quotes (one a line: time,symbol,"
                                              "month,bid,ask,last,bidSize,askSize,lastSize)"));
    }

    void aFileThatCannotBeReadSaysWhy() {
        const LoadedReplay loaded =
            TickReplay::load(QStringLiteral("/nonexistent/ticks.csv"), catalogTerms());
        QVERIFY(!loaded.replay);
        // Only the beginning is compared, because the reason after the colon can differ between
        // systems.
        QVERIFY2(loaded.error.startsWith(
                     QLatin1String("cannot read the replay file /nonexistent/ticks.csv: ")),
                 qPrintable(loaded.error));
    }

    // The file shipped is the generator's, and a good one.
    void theSampleIsWhatItsGeneratorMakes() {
        QFile sample(QStringLiteral(PAPER_REPLAY_SAMPLE));
        QVERIFY2(sample.open(QIODevice::ReadOnly), qPrintable(sample.errorString()));
        // Compared byte for byte, line endings included, as the file is opened without text mode.
        // A change to the generator needs the shipped file written anew.
        QCOMPARE(sample.readAll(), paper::testing::replaySampleText());

        const LoadedReplay loaded =
            TickReplay::load(QStringLiteral(PAPER_REPLAY_SAMPLE), catalogTerms());
        QVERIFY2(loaded.replay, qPrintable(loaded.error));
        const auto& quotes = loaded.replay->quotes();
        QCOMPARE(quotes.size(), size_t(paper::testing::kReplaySampleQuotes));
        // Its gap goes through the low: the bid drops past every bid before it
        // by more than a tick.
        qint64 low = quotes.front().bidTicks;
        // Takes the lowest bid of the quotes before the gap, which is at index kReplaySampleGapAt
        // counted from 0. With a low of 19950 the bid at the gap must be 19944, six ticks under.
        for (int i = 1; i < paper::testing::kReplaySampleGapAt; ++i)
            low = std::min(low, quotes[size_t(i)].bidTicks);
        QCOMPARE(quotes[size_t(paper::testing::kReplaySampleGapAt)].bidTicks, low - 6);
    }
};

REGISTER_TEST(TickReplayTest)
#include "tst_tick_replay.moc"

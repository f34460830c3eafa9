/*
 * Tests how command-line arguments become a market setup, at two levels. Most cases stay in this
 * process: readArguments() registers the options with a QCommandLineParser, and
 * MarketOptions::read() turns the parsed values into a setup or an error text. Two more start the
 * built paper-workstation executable, one to see a bad option end it and one to see a replay
 * played to its last quote. Those two need the executable to be built first.
 */
#include "paper/market/market_options.h"
#include "paper/testing/process/paper_process.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "testsupport/test_registry.h"

using paper::ContractCatalog;
using paper::MarketHours;
using paper::MarketOptions;
using paper::MarketSetup;
using paper::testing::PaperProcess;

namespace {

// The catalogue asks this function for today's date. A fixed day keeps the contracts it lists from
// changing with the day the tests run.
const ContractCatalog kCatalog([] { return QDate(2026, 3, 2); });

// The path is relative to the test executable, so it relies on a build tree where the directory of
// the tests and bin are neighbours.
QString program() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/paper-workstation");
}

MarketOptions::Read readArguments(const QStringList& arguments) {
    const MarketOptions options;
    QCommandLineParser parser;
    options.addTo(parser);
    // parse() hands its errors back, where process() would end the test program. It takes the
    // first entry as the program's name, so one is put in front of the arguments.
    if (!parser.parse(QStringList{QStringLiteral("paper-workstation")} + arguments))
        return {std::nullopt, parser.errorText()};
    // Reached once the syntax is accepted; read() then judges the values. Errors from either stage
    // come back in the same Read, with no setup.
    return options.read(parser, kCatalog);
}

} // namespace

// The market's options as the command line gives them: defaults that trade
// on any day, each bad value refused with what it takes.
class MarketOptionsTest : public QObject {
    Q_OBJECT

private:
    // The directory and what is in it are removed with the test object, so nothing is left behind
    // by a run.
    QTemporaryDir m_dir;

private Q_SLOTS:
    void theDefaultsAreTheMarketOfOld() {
        // No arguments at all: what is checked below comes from the defaults alone.
        const MarketOptions::Read read = readArguments({});
        QVERIFY2(read.setup, qPrintable(read.error));
        QCOMPARE(read.setup->behaviour.volatility, 1);
        QCOMPARE(read.setup->behaviour.hours.schedule(), MarketHours::Schedule::Always);
        QVERIFY(read.setup->behaviour.fees.empty());
        QVERIFY(!read.setup->replay);
        QCOMPARE(MarketOptions::describe(*read.setup),
                 (QStringList{"random walk of up to 1 tick(s) a step", "market hours: always open",
                              "fees: none"}));
    }

    void chosen() {
        const MarketOptions::Read read =
            readArguments({"--volatility", "4", "--hours", "futures", "--fee", "ES=2.25", "--fee",
                           "NQ=2.40", "--replay", PAPER_REPLAY_SAMPLE, "--replay-speed", "2.5"});
        QVERIFY2(read.setup, qPrintable(read.error));
        QCOMPARE(read.setup->behaviour.volatility, 4);
        QCOMPARE(read.setup->behaviour.hours.schedule(), MarketHours::Schedule::Futures);
        // Fees are held as whole millionths, so 2.40 becomes 2400000 and can be compared exactly.
        QCOMPARE(read.setup->behaviour.fees.perSideMicros(QStringLiteral("NQ")), qint64(2400000));
        QVERIFY(read.setup->replay);
        // The count is tied to the sample file; theExecutableSaysWhatItPlays() expects the same
        // 400 in its output, so a new sample means changing both.
        QCOMPARE(read.setup->replay->quotes().size(), size_t(400));
        QCOMPARE(read.setup->replaySpeed, 2.5);
    }

    void refused_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        QTest::newRow("volatility 0") << QStringList{"--volatility", "0"}
                                      << "--volatility takes a whole number from 1 to 100";
        // 0 and 101 lie just outside the accepted range of 1 to 100, so the two rows pin both of
        // its ends.
        QTest::newRow("volatility 101") << QStringList{"--volatility", "101"}
                                        << "--volatility takes a whole number from 1 to 100";
        QTest::newRow("volatility in words") << QStringList{"--volatility", "high"}
                                             << "--volatility takes a whole number from 1 to 100";
        QTest::newRow("hours unknown") << QStringList{"--hours", "weekdays"}
                                       << "--hours takes always or futures, not \"weekdays\"";
        QTest::newRow("a fee without its symbol")
            << QStringList{"--fee", "2.25"} << "--fee: \"2.25\" is not SYMBOL=AMOUNT";
        QTest::newRow("a fee twice") << QStringList{"--fee", "ES=1", "--fee", "ES=2"}
                                     << "--fee: the fee for ES is given twice";
        // Well formed as SYMBOL=AMOUNT, but symbols are matched with their case: "es" is neither
        // the listed future nor a stock symbol.
        QTest::newRow("a fee for a symbol that is none")
            << QStringList{"--fee", "es=2.25"}
            << "--fee: es is neither a future the paper workstation lists nor a stock symbol";
        QTest::newRow("a replay that is not there")
            << QStringList{"--replay", "/nonexistent/ticks.csv"}
            << "--replay: cannot read the replay file /nonexistent/ticks.csv";
        // A speed means nothing without a file to play, so it is refused instead of being ignored.
        QTest::newRow("a speed without a replay")
            << QStringList{"--replay-speed", "10"}
            << "--replay-speed says how fast to play --replay FILE: give the file too";
        QTest::newRow("speed 0") << QStringList{"--replay", PAPER_REPLAY_SAMPLE, "--replay-speed",
                                                "0"}
                                 << "--replay-speed takes a number above 0, up to 1000000";
        QTest::newRow("speed in words")
            << QStringList{"--replay", PAPER_REPLAY_SAMPLE, "--replay-speed", "fast"}
            << "--replay-speed takes a number above 0, up to 1000000";
    }

    void refused() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        const MarketOptions::Read read = readArguments(arguments);
        // A refusal must leave no setup, so a caller cannot go on with half-read options.
        QVERIFY(!read.setup);
        // The expected text is the beginning of the message, which leaves read() free to add
        // detail after it.
        QVERIFY2(read.error.startsWith(error), qPrintable(read.error));
    }

    // The executable takes them: a bad one ends it with status 2 and why.
    void theExecutableRefusesABadOne() {
        // Checked first so that an executable that was not built gives this message and not a
        // failed start further down.
        QVERIFY2(QFile::exists(program()), "the build makes paper-workstation before these tests");
        QProcess process;
        // All arguments but the last pair are fit for a start, so --hours is what ends the
        // process. The account lies in m_dir, where its absence can be checked afterwards.
        process.start(program(),
                      {"--headless", "--port", "0", "--account",
                       m_dir.filePath(QStringLiteral("refused.sqlite")), "--hours", "weekdays"});
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 2);
        QVERIFY(QString::fromUtf8(process.readAllStandardError())
                    .startsWith(QStringLiteral("paper-workstation: --hours takes always or "
                                               "futures, not \"weekdays\"")));
        // The options are judged before the account is opened: a refused start leaves no file.
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("refused.sqlite"))));
    }

    // And says how its market is set up.
    void theExecutableSaysWhatItPlays() {
        QVERIFY2(QFile::exists(program()), "the build makes paper-workstation before these tests");
        PaperProcess paper(program());
        // --today matches the date in kCatalog, so the executable does not depend on the calendar
        // either.
        QVERIFY2(paper.start({"--today", "2026-03-02", "--replay", PAPER_REPLAY_SAMPLE,
                              "--replay-speed", "1000", "--hours", "futures", "--fee", "ES=2.25"}),
                 qPrintable(paper.errorString()));
        // Said after the line that it listens, which start() waits for.
        for (const char* said :
             {"replay sample-es.csv: 400 quotes of ES FUT over ",
              "market hours: futures Sunday 17:00", "fees per contract per side: ES 2.25"})
            QTRY_VERIFY2_WITH_TIMEOUT(!paper.runLines(QLatin1String(said)).isEmpty(),
                                      qPrintable(paper.blotter().join(u'\n')), 10000);
        // A thousand times faster, its ten minutes play in well under a second.
        QTRY_VERIFY_WITH_TIMEOUT(!paper.runLines(QStringLiteral("replay finished")).isEmpty(),
                                 10000);
        // Asked for after the replay has finished, so the quote is the last one in the file and no
        // longer moves.
        const auto quote = paper.quote(QStringLiteral("ES"), QStringLiteral("FUT"),
                                       QStringLiteral("202603"), QStringLiteral("GLOBEX"));
        QVERIFY(quote);
        QFile sample(QStringLiteral(PAPER_REPLAY_SAMPLE));
        QVERIFY(sample.open(QIODevice::ReadOnly));
        // Without trimmed(), a newline at the end of the file would make the last line an empty
        // one, and at(3) below would be out of range.
        const QList<QByteArray> lines = sample.readAll().trimmed().split('\n');
        // The fourth comma-separated field is the bid. It is read as a float because QCOMPARE
        // wants the same type on both sides.
        QCOMPARE(quote->bid, lines.last().split(',').at(3).toFloat());
    }
};

REGISTER_TEST(MarketOptionsTest)
#include "tst_market_options.moc"

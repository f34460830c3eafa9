/*
 * Checks the Fills table over a long account history: the newest page on opening, older pages on
 * demand, new fills on top. The Console struct builds the chain that a fill travels, from the
 * server's market through the console feed and FillFeed into FillsModel, with the account's
 * history as the second source. One account of 10000 fills is shared by the paging tests, and one
 * of them adds a fill to it, so they count from lastSequence() and not from kFills.
 */
#include "paper/console/models/console_feed.h"
#include "paper/console/models/fill_feed.h"
#include "paper/console/models/fills_model.h"
#include "paper/console/tests/console_testing.h"
#include "paper/console/tests/scripted_account.h"
#include "paper/core/account_history.h"
#include "paper/testing/client/raw_client.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableView>
#include <QTest>
#include <memory>

#include "testsupport/test_registry.h"

using namespace paper;
using namespace paper::console;
using namespace paper::console::testing;

namespace {

constexpr int kFills = 10000;
const qint64 kFirst = at(2026, 3, 2, 9, 30);

// AccountHistory is built from an account even where there is none, and this one, never opened,
// fills the place. It is static so that it outlives the Console objects that refer to it.
const paper::Account& noAccount() {
    static const paper::Account closed;
    return closed;
}

// The market of a server journaling to the account, its console feed, the
// reader of the account's history and the Fills table over them.
struct Console {
    // The order of these members matters: they are built from top to bottom and each takes from
    // those above it, the feed from the server, the fills from the feed and the history, the model
    // from the fills. Destruction runs the other way, so nothing loses its source while still in
    // use.
    PaperServer server;
    ConsoleFeed feed{server.market(), [] { return kFirst; }};
    paper::AccountHistory history;
    FillFeed fills;
    FillsModel model{fills};

    // Without an account FillFeed gets a null history, and the closed account behind the history
    // member is not read through it.
    explicit Console(paper::Account* account)
        : server(options(account))
        , history(account ? *account : noAccount())
        , fills(feed, account ? &history : nullptr) {}
    // Static because it is called while the first member is being built, when there is no finished
    // object to work on.
    static PaperServer::Options options(paper::Account* account) {
        PaperServer::Options o = fixedDayOptions();
        o.account = account;
        return o;
    }
    // A market order of a program, filled at once.
    void trade(const QString& action, qint32 quantity) {
        PaperMarket& market = server.market();
        // Zero stands for not connected yet. The first trade connects the program and asks for
        // quotes; later ones reuse the connection and take the next order id.
        if (program == 0) {
            program = market.connectClient();
            market.handle(program, quotesFor(1));
        }
        market.handle(program, orderFor(nextId++, action, quantity));
    }
    ClientId program = 0;
    qint32 nextId = 1;
};

// The sequence numbers from the top row down, that is, newest first.
QList<qint64> sequences(const FillsModel& model) {
    QList<qint64> found;
    for (int row = 0; row < model.rowCount(); ++row)
        found << model.fillAt(row).sequence;
    return found;
}

} // namespace

class FillsModelTest : public QObject {
    Q_OBJECT

    ScriptedAccount m_big;

private Q_SLOTS:
    // Qt Test runs this once before the tests, so the long history is written a single time.
    void initTestCase() {
        QVERIFY(m_big.open());
        // A fill a minute, alternating sides and programs, from 09:30.
        for (int i = 0; i < kFills; ++i) {
            // The numbers repeat in short cycles, so a row can be worked out from i. Prices count
            // quarter points: i = 0 is pomeral, BUY 1 at 20000, shown as 5000.00, and i = 1 is
            // velquor, SELL 2 at 20001, shown as 5000.25.
            const QString client =
                i % 3 == 0 ? QStringLiteral("pomeral") : QStringLiteral("velquor");
            QVERIFY2(m_big.fill(client, i % 2 == 0 ? "BUY" : "SELL", 1 + i % 3, "ES",
                                20000 + i % 40, kFirst + i * 60000LL),
                     qPrintable(m_big.account.errorString()));
        }
    }

    // Opening reads one page, the newest; scrolling down reads the rest,
    // a page at a time, each fill once, in the order they were made.
    void theFirstPageIsTheNewestAndScrollingReadsTheRest() {
        Console c(&m_big.account);
        FillsModel& model = c.model;
        const qint64 last = c.history.lastSequence();
        QCOMPARE(model.rowCount(), FillsModel::kPageSize);
        QCOMPARE(model.fillAt(0).sequence, last);
        QVERIFY(model.canFetchMore({}));
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);

        QTableView view;
        view.setModel(&model);
        view.resize(600, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The limit is twice the number of pages the history fills, so a view that stops fetching
        // ends in a failed check and not in an endless loop.
        for (int turns = 0; model.canFetchMore({}) && turns < 2 * kFills / FillsModel::kPageSize;
             ++turns) {
            const int before = model.rowCount();
            view.scrollToBottom();
            // The view itself asks the model for more once it stands at the bottom, and it does so
            // from the event loop. Either rows have come or there were none left.
            QTRY_VERIFY(model.rowCount() > before || !model.canFetchMore({}));
        }
        QVERIFY(!model.canFetchMore({}));
        // Sequences start at 1 and have no gaps, so the number of rows equals the newest sequence.
        QCOMPARE(model.rowCount(), static_cast<int>(last));
        const QList<qint64> seen = sequences(model);
        for (int row = 0; row < seen.size(); ++row)
            QCOMPARE(seen[row], last - row);

        // The oldest, at the bottom, as the account has it.
        const int oldest = model.rowCount() - 1;
        const auto cell = [&](int row, int column) {
            return model.index(row, column).data().toString();
        };
        QCOMPARE(cell(oldest, FillsModel::Time),
                 QDateTime::fromMSecsSinceEpoch(kFirst).toString("yyyy-MM-dd HH:mm:ss"));
        QCOMPARE(cell(oldest, FillsModel::Client), QStringLiteral("pomeral"));
        QCOMPARE(cell(oldest, FillsModel::Action), QStringLiteral("BUY"));
        QCOMPARE(cell(oldest, FillsModel::Quantity), QStringLiteral("1"));
        QCOMPARE(cell(oldest, FillsModel::Price), QStringLiteral("5000.00"));
        QCOMPARE(cell(oldest, FillsModel::Fees), QStringLiteral("0.00"));
        QCOMPARE(cell(oldest - 1, FillsModel::Price), QStringLiteral("5000.25"));
        QCOMPARE(cell(oldest - 1, FillsModel::Action), QStringLiteral("SELL"));
    }

    // A fill the market makes now comes in at the top, with the sequence the
    // account gave it, above the page already read.
    void aNewFillComesInAtTheTopWithTheAccountsSequence() {
        Console c(&m_big.account);
        QVERIFY(c.server.listen());
        FillsModel& model = c.model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        const qint64 last = c.history.lastSequence();
        const QList<qint64> before = sequences(model);
        QVERIFY(!before.isEmpty());
        c.trade("SELL", 2);
        // Checked without waiting: the fill reaches the model within the call that trades.
        QCOMPARE(model.rowCount(), before.size() + 1);
        QCOMPARE(model.fillAt(0).sequence, last + 1);
        QCOMPARE(model.fillAt(0).action, QStringLiteral("SELL"));
        QCOMPARE(model.fillAt(0).quantity, 2);
        // The rows read before have moved down by one and are otherwise unchanged.
        QCOMPARE(sequences(model).mid(1), before);
        // Paging on from where it was: nothing twice, nothing missed.
        while (model.canFetchMore({}))
            model.fetchMore({});
        // The new fill pushed the rows down, so a model that paged by row number would read one
        // fill twice. The count and the last row's sequence of 1 show that it did not.
        QCOMPARE(model.rowCount(), static_cast<int>(last + 1));
        QCOMPARE(model.fillAt(model.rowCount() - 1).sequence, 1);
    }

    void withoutAnAccountOnlyThisRunsFillsShow() {
        Console c(nullptr);
        FillsModel& model = c.model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.rowCount(), 0);
        // There is no history to page through, neither now nor after the two trades below.
        QVERIFY(!model.canFetchMore({}));
        c.trade("BUY", 1);
        c.trade("SELL", 3);
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.fillAt(0).action, QStringLiteral("SELL"));
        QCOMPARE(model.fillAt(0).quantity, 3);
        QCOMPARE(model.fillAt(1).action, QStringLiteral("BUY"));
        QVERIFY(!model.canFetchMore({}));
    }

    // An account that keeps fees per fill: the Fills table shows them.
    void feesShowWhereTheAccountKeepsThem() {
        ScriptedAccount small;
        QVERIFY(small.open());
        QVERIFY(small.fill("velquor", "BUY", 1, "ES", 20000, kFirst));
        QVERIFY(small.fill("velquor", "SELL", 1, "ES", 20004, kFirst + 60000));
        QSqlQuery alter(QSqlDatabase::database(small.account.connectionName()));
        // Done through the account's own database connection and before the Console is made, so
        // the first page already reads the fees. Sequence 1 gets 2250000 millionths, or 2.25, and
        // sequence 2 gets 4.50; the newer one is in row 0.
        QVERIFY(alter.exec("UPDATE fills SET fee_micros = 2250000 * sequence"));
        Console c(&small.account);
        QVERIFY(c.history.keepsFees());
        QCOMPARE(c.model.rowCount(), 2);
        QCOMPARE(c.model.index(0, FillsModel::Fees).data().toString(), QStringLiteral("4.50"));
        QCOMPARE(c.model.index(1, FillsModel::Fees).data().toString(), QStringLiteral("2.25"));
        QCOMPARE(c.model.feesAt(0), 4.5);
    }
};

REGISTER_TEST(FillsModelTest)
#include "tst_fills_model.moc"

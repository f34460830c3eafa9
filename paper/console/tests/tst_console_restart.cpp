/*
 * Checks that a paper workstation comes back from its account file as it was left. A first run
 * takes orders from a client program, and the text of the console's order, fill and position rows
 * is saved. That run is then destroyed, a second one opens the same file, and its rows must match
 * the saved text. The two runs share nothing but the file and must not overlap.
 */
#include "paper/console/models/fills_model.h"
#include "paper/console/models/positions_model.h"
#include "paper/console/models/working_orders_model.h"
#include "paper/console/tests/console_window_fixture.h"
#include "paper/core/account.h"

#include <QTemporaryDir>

#include "testsupport/test_registry.h"

using namespace paper;
using namespace paper::console;
using namespace paper::console::testing;

namespace {

const QString kVelquor = QStringLiteral("velquor-0123456789abcdef");

// A paper workstation on an account file with its console open; destroyed,
// it stops as the process would, and another takes the same file up.
struct Run {
    // Declared first, so it is destroyed last: the server and the console both hold a pointer to
    // it.
    paper::Account account;
    std::unique_ptr<Served> served;
    paper::ContractCatalog catalog = todaysCatalog();
    std::unique_ptr<ConsoleWindow> console;

    // The order matters: the account must be open before the server is given it, and the console
    // needs a server to show. On false the later parts are left unset, so the caller must not go
    // on.
    bool start(const QString& path) {
        if (!account.open(path))
            return false;
        PaperServer::Options options = fixedDayOptions();
        options.account = &account;
        served = std::make_unique<Served>(options);
        if (!served->server.listen())
            return false;
        ConsoleWindow::Options consoleOptions;
        consoleOptions.refreshMs = 0;
        consoleOptions.account = &account;
        console = std::make_unique<ConsoleWindow>(served->server, catalog, consoleOptions);
        console->show();
        return true;
    }
    // The console refers to the server, and the server to the account, so they go in that order.
    // The account itself goes after this body has run.
    ~Run() {
        console.reset();
        served.reset();
    }
    qint64 bid() const { return served->server.market().quote("ES", "FUT")->bidTicks; }
};

// Takes the text as displayed, so a change in formatting counts as a difference too.
QStringList rowText(const QAbstractItemModel& model, int row) {
    QStringList cells;
    for (int c = 0; c < model.columnCount(); ++c)
        cells << model.index(row, c).data().toString();
    return cells;
}

} // namespace

class ConsoleRestartTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // After a restart the console shows what it showed before: the working
    // orders as they were sent, the fills, and the positions with their profit.
    void theConsoleShowsTheSameAfterARestart() {
        // Declared ahead of both runs so that the directory, removed on destruction, outlives
        // them.
        const QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("account.sqlite");
        QStringList orders;
        QStringList fills;
        QStringList positions;
        {
            // The inner scope ends this run before the next one opens the file.
            Run before;
            QVERIFY(before.start(path));
            Program velquor;
            QVERIFY(velquor.open(before.served->server.port(), kVelquor, "velquor"));
            const qint64 bid = before.bid();
            // The buy is sent before the group is set, so it stands apart from the two exits. It
            // opens the position of 2 that they would close.
            velquor.submit(orderFor(1, "BUY", 2, "MKT", 0, 0, esMonth(1)));
            velquor.group(3);
            velquor.submit(
                orderFor(2, "SELL", 2, "LMT", ConsoleFixture::price(bid + 40), 0, esMonth(1)));
            velquor.submit(
                orderFor(3, "SELL", 2, "STP", 0, ConsoleFixture::price(bid - 12), esMonth(1)));
            QTRY_VERIFY(velquor.heard(3, "Submitted"));
            before.console->refreshNow();
            WorkingOrdersModel& working = before.console->workingOrdersModel();
            // Only the two exits still work; the market buy has become the one fill checked below.
            QCOMPARE(working.rowCount(), 2);
            for (int row = 0; row < working.rowCount(); ++row)
                orders << rowText(working, row).join(u'|');
            const FillsModel* fillsModel = before.console->findChild<FillsModel*>();
            QCOMPARE(fillsModel->rowCount(), 1);
            fills << rowText(*fillsModel, 0).join(u'|');
            PositionsModel& held = before.console->positionsModel();
            for (int row = 0; row < held.rowCount(); ++row)
                positions << rowText(held, row).join(u'|');
        }
        Run after;
        QVERIFY(after.start(path));
        // No program connects and no order is sent in this run, so the rows come from what the
        // first run left behind.
        after.console->refreshNow();
        QStringList ordersAfter;
        WorkingOrdersModel& working = after.console->workingOrdersModel();
        for (int row = 0; row < working.rowCount(); ++row)
            ordersAfter << rowText(working, row).join(u'|');
        // Lists compare element by element, so the rows must also come back in the same order.
        QCOMPARE(ordersAfter, orders);
        const FillsModel* fillsModel = after.console->findChild<FillsModel*>();
        QCOMPARE(QStringList{rowText(*fillsModel, 0).join(u'|')}, fills);
        QStringList positionsAfter;
        PositionsModel& held = after.console->positionsModel();
        for (int row = 0; row < held.rowCount(); ++row)
            positionsAfter << rowText(held, row).join(u'|');
        QCOMPARE(positionsAfter, positions);
        // Pins the saved text to a real position, net 2 in the later month; two equally wrong
        // lists would otherwise still match.
        QVERIFY(positions.first().startsWith("ES|" + esMonth(1) + "|2|"));
    }
};

REGISTER_TEST(ConsoleRestartTest)
#include "tst_console_restart.moc"

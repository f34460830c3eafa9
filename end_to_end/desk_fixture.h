#pragma once

// The paper workstation's console over a real paper server in the test's
// process, which the programs reach through their real links, and the
// trader's hands on the console.

#include "paper/console/console_window.h"
#include "paper/console/models/chart_model.h"
#include "paper/console/models/daily_realised_model.h"
#include "paper/console/models/fills_model.h"
#include "paper/console/models/market_model.h"
#include "paper/console/models/positions_model.h"
#include "paper/console/models/summary_model.h"
#include "paper/console/models/working_orders_model.h"
#include "paper/testing/in_process/live_workstation.h"
#include "paper/testing/process/fixed_day.h"
#include "velquor/form1.h"
#include "workstation/link/link_options.h"

#include <QAbstractItemModelTester>
#include <QAbstractItemView>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <vector>

namespace end_to_end {

using namespace workstation;
using namespace paper;
using namespace paper::console;

// The day the desk trades on, whatever day the test runs: the server's
// clock, the catalog and the programs' calendars all read it.
inline QDate today() {
    return testing::fixedDay();
}

// Velquor's clocks with its entries stamped on that day.
inline velquor::Form1::Clocks onTheDay(velquor::Form1::Clocks clocks) {
    clocks.wallMs = &testing::fixedDayClock;
    return clocks;
}

// The paper server on that day.
inline PaperServer::Options serverOnTheDay() {
    PaperServer::Options options;
    options.clock = &testing::fixedDayClock;
    options.today = &testing::fixedDay;
    return options;
}

inline QString twoDecimals(double price) {
    return QString::number(price, 'f', 2);
}

// Clicks a row of a view, as the trader would.
inline void clickRow(QAbstractItemView* view, int row) {
    const QModelIndex index = view->model()->index(row, 0);
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
}

// The paper server the programs reach, with the console open over it.
struct Desk {
    testing::LiveWorkstation live{serverOnTheDay()};
    paper::ContractCatalog catalog{&today};
    std::unique_ptr<ConsoleWindow> console;
    // Qt's model tester over the console's models while the programs trade.
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;

    Desk() {
        ConsoleWindow::Options options;
        options.refreshMs = 0; // the test looks when it refreshes
        console = std::make_unique<ConsoleWindow>(live.server(), catalog, options);
        const QList<QAbstractItemModel*> models{
            &console->marketModel(), &console->positionsModel(),     &console->workingOrdersModel(),
            &console->fillsModel(),  &console->dailyRealisedModel(), &console->summaryModel(),
            console->chartModel()};
        for (QAbstractItemModel* model : models) {
            if (model)
                testers.push_back(std::make_unique<QAbstractItemModelTester>(
                    model, QAbstractItemModelTester::FailureReportingMode::QtTest));
        }
        console->show();
    }
    PaperServer& server() { return live.server(); }
    Quote es() { return *live.server().market().quote("ES", "FUT"); }
    QString month() const { return catalog.monthInForce(); }
    WorkingOrdersModel& orders() { return console->workingOrdersModel(); }
    PositionsModel& positions() { return console->positionsModel(); }
    FillsModel& fills() { return *console->findChild<FillsModel*>(); }
    QString position(int column) {
        const int row = positions().rowOf("ES", "FUT", month());
        return row < 0 ? QString() : positions().index(row, column).data().toString();
    }

    // Moves ES by the console's control, as the trader would: one market
    // step per tick.
    void moveEs(int ticks) {
        auto* market = console->findChild<QTableView*>("marketView");
        auto* box = console->findChild<QSpinBox*>("moveTicks");
        auto* move = console->findChild<QPushButton*>("moveButton");
        QVERIFY(market && box && move);
        const QModelIndex row =
            market->model()->index(console->marketModel().rowOf("ES", "FUT", month()), 0);
        market->scrollTo(row);
        QTest::mouseClick(market->viewport(), Qt::LeftButton, {}, market->visualRect(row).center());
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, QString::number(ticks));
        QTest::mouseClick(move, Qt::LeftButton);
    }

    // Flattens the ES position of the month in force from the console.
    void flattenEs() {
        console->refreshNow();
        auto* view = console->findChild<QTableView*>("positionsView");
        auto* flatten = console->findChild<QPushButton*>("flattenButton");
        QVERIFY(view && flatten);
        const int row = positions().rowOf("ES", "FUT", month());
        QVERIFY(row >= 0);
        clickRow(view, row);
        QVERIFY(flatten->isEnabled());
        QTest::mouseClick(flatten, Qt::LeftButton);
    }

    // Cancels one working order from the console, as the trader would.
    void cancelOrder(const QString& client, qint32 orderId) {
        auto* view = console->findChild<QTableView*>("workingOrdersView");
        auto* cancel = console->findChild<QPushButton*>("cancelSelectedButton");
        QVERIFY(view && cancel);
        int row = -1;
        for (int r = 0; r < orders().rowCount(); ++r)
            if (orders().orderAt(r).client == client && orders().orderAt(r).orderId == orderId)
                row = r;
        QVERIFY(row >= 0);
        clickRow(view, row);
        QVERIFY(cancel->isEnabled());
        QTest::mouseClick(cancel, Qt::LeftButton);
    }
};

// The working orders of one program, as the console lists them.
inline QList<WorkingOrderView> ordersOf(WorkingOrdersModel& model, const QString& client) {
    QList<WorkingOrderView> found;
    for (int row = 0; row < model.rowCount(); ++row) {
        if (model.orderAt(row).client == client)
            found << model.orderAt(row);
    }
    return found;
}

inline bool heard(const QSignalSpy& reports, qint32 orderId, const QString& status) {
    for (const QList<QVariant>& args : reports) {
        if (args.at(0).toInt() == orderId && args.at(1).toString() == status)
            return true;
    }
    return false;
}

// The program's link, its session kept in the test's own folder.
inline LinkOptions named(const QString& client, const QTemporaryDir& config) {
    LinkOptions options;
    options.client = client;
    options.configFolder = config.path();
    options.clock = &testing::fixedDayClock;
    return options;
}

} // namespace end_to_end

#pragma once

// The console window offscreen over a real paper server on a free loopback
// port, and programs that reach that server over the wire.

#include "paper/console/console_window.h"
#include "paper/console/models/chart_model.h"
#include "paper/console/models/daily_realised_model.h"
#include "paper/console/models/fills_model.h"
#include "paper/console/models/market_model.h"
#include "paper/console/models/positions_model.h"
#include "paper/console/models/summary_model.h"
#include "paper/console/models/working_orders_model.h"
#include "paper/console/tests/console_testing.h"
#include "paper/testing/client/raw_client.h"

#include <QAbstractItemModelTester>
#include <QAbstractItemView>
#include <QDateTime>
#include <QTest>
#include <memory>
#include <vector>

namespace paper::console::testing {

using paper::testing::RawClient;
using paper::testing::Served;

// A program with a protocol 2 session, connected and caught up.
class Program : public RawClient {
public:
    bool open(quint16 port, const QString& session, const QString& name) {
        if (!connectTo(port))
            return false;
        openSession(session, name);
        return QTest::qWaitFor([this] { return !named("caughtUp").isEmpty(); },
                               paper::testing::kWaitMs);
    }
    void submit(const workstation::protocol::SubmitOrder& order) {
        call(orderLine(order, fixedDayClock()));
    }
    void group(std::optional<qint32> value) {
        call({{"call", "orderGroup"},
              {"value", value ? QJsonValue(*value) : QJsonValue(QString())}});
    }
    bool heard(qint32 orderId, const QString& status) const {
        return statuses(orderId).contains(status);
    }
};

struct ConsoleFixture {
    Served served;
    paper::ContractCatalog catalog = todaysCatalog();
    std::unique_ptr<ConsoleWindow> window;
    // Qt's model tester over every model of the window while the test drives
    // it, as the window's own views and timers change them; gone before it.
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;

    // checkContracts: the server checks what it is sent against today's catalog.
    explicit ConsoleFixture(bool checkContracts = false)
        : served(serverOptions(checkContracts)) {}
    static PaperServer::Options serverOptions(bool checkContracts) {
        PaperServer::Options options = fixedDayOptions();
        options.checkContracts = checkContracts;
        return options;
    }

    bool start() {
        if (!served.server.listen())
            return false;
        ConsoleWindow::Options options;
        options.refreshMs = 0; // the tests refresh when they look
        window = std::make_unique<ConsoleWindow>(served.server, catalog, options);
        const QList<QAbstractItemModel*> models{
            &window->marketModel(), &window->positionsModel(),     &window->workingOrdersModel(),
            &window->fillsModel(),  &window->dailyRealisedModel(), &window->summaryModel(),
            window->chartModel()};
        for (QAbstractItemModel* model : models) {
            if (model)
                testers.push_back(std::make_unique<QAbstractItemModelTester>(
                    model, QAbstractItemModelTester::FailureReportingMode::QtTest));
        }
        window->show();
        return QTest::qWaitForWindowExposed(window.get());
    }
    PaperServer& server() { return served.server; }
    quint16 port() { return served.server.port(); }
    // ES's bid now, in ticks (the console keeps ES live).
    qint64 bid() const {
        const auto quote = served.server.market().quote("ES", "FUT");
        return quote ? quote->bidTicks : 0;
    }
    static float price(qint64 ticks) { return static_cast<float>(ticks) / 4.0f; }
};

// Clicks a row of a view, as the trader would (ctrl: added to the selection).
inline void clickRow(QAbstractItemView* view, int row, bool add = false) {
    const QModelIndex index = view->model()->index(row, 0);
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, add ? Qt::ControlModifier : Qt::NoModifier,
                      view->visualRect(index).center());
}

} // namespace paper::console::testing

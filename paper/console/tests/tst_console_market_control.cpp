/*
 * Drives the console's market controls through their real widgets and checks what they do to the
 * paper market behind them. The move tests select the ES row, type a number of ticks and press the
 * move button, then compare the server's step count and bid with values read just before the
 * click. One of them also connects a client program, whose resting orders must react along the
 * way. The pause test builds its own server and window, because it needs a market that steps by
 * itself.
 */
#include "paper/console/models/market_model.h"
#include "paper/console/models/working_orders_model.h"
#include "paper/console/read_out.h"
#include "paper/console/tests/console_window_fixture.h"

#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>

#include "testsupport/test_registry.h"

using namespace paper;
using namespace paper::console;
using namespace paper::console::testing;

namespace {

const QString kVelquor = QStringLiteral("velquor-0123456789abcdef");

// The row is looked up by symbol, type and month, so the helper holds whatever order the table
// has. Call it before pressing the move button.
void selectEs(ConsoleFixture& f) {
    QTableView* view = f.window->findChild<QTableView*>("marketView");
    QVERIFY(view);
    clickRow(view, f.window->marketModel().rowOf("ES", "FUT", f.catalog.monthInForce()));
}

// Selecting the old text first makes the typed digits replace it. Key clicks pass through the
// box's own input checks, which setValue would skip.
void setTicks(QSpinBox* box, int ticks) {
    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, QString::number(ticks));
}

} // namespace

class ConsoleMarketControlTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The stop rests 3 ticks under the bid and the move goes 6 down, so the market passes it
    // halfway. A move that jumped straight to its end would miss what is checked here.
    void aMoveFillsARestingStopOnTheWayAndItsGroupRulesHold() {
        ConsoleFixture f;
        QVERIFY(f.start());
        Program velquor;
        QVERIFY(velquor.open(f.port(), kVelquor, "velquor"));
        const qint64 bid = f.bid();
        // A long's exits: a target far over, a stop three ticks under.
        velquor.group(1);
        velquor.submit(orderFor(1, "SELL", 1, "LMT", ConsoleFixture::price(bid + 40)));
        velquor.submit(orderFor(2, "SELL", 1, "STP", 0, ConsoleFixture::price(bid - 3)));
        QTRY_COMPARE(f.window->workingOrdersModel().rowCount(), 2);

        selectEs(f);
        REQUIRE_CONTROL(ticks, QSpinBox, f.window.get(), "moveTicks");
        REQUIRE_CONTROL(move, QPushButton, f.window.get(), "moveButton");
        REQUIRE_CONTROL(status, ReadOut, f.window.get(), "controlStatus");
        setTicks(ticks, -6);
        // Read right before the click and compared exactly right after it: the move must make all
        // its steps within the click.
        const quint64 steps = f.server().market().stepCount();
        QTest::mouseClick(move, Qt::LeftButton);

        QCOMPARE(f.server().market().stepCount(), steps + 6);
        QCOMPARE(f.bid(), bid - 6);
        // The reports reach the program over its connection, hence the wait. Order 1 is cancelled
        // because it shares group 1 with the filled stop.
        QTRY_VERIFY(velquor.heard(2, "Filled") && velquor.heard(1, "Cancelled"));
        // Filled where the market passed it, not where the move ended.
        const QList<QJsonObject> reports = velquor.named("onOrderStatus");
        const auto filled = std::find_if(reports.begin(), reports.end(), [](const QJsonObject& e) {
            return e.value("status").toString() == QLatin1String("Filled");
        });
        QCOMPARE(filled->value("orderId").toInt(), 2);
        // Four ticks make a point. With a bid of 20000 the stop fills at 19997 / 4 = 4999.25,
        // while the move ends at 19994 / 4 = 4998.50.
        QCOMPARE(filled->value("avgFillPrice").toDouble(), (bid - 3) / 4.0);
        QVERIFY2(status->text().contains("6 one-tick step"), qPrintable(status->text()));
        QCOMPARE(f.window->workingOrdersModel().rowCount(), 0);
    }

    void aMoveShowsInTheMarketTableAtTheNextRefresh() {
        ConsoleFixture f;
        QVERIFY(f.start());
        selectEs(f);
        REQUIRE_CONTROL(ticks, QSpinBox, f.window.get(), "moveTicks");
        REQUIRE_CONTROL(move, QPushButton, f.window.get(), "moveButton");
        setTicks(ticks, 8);
        // Taken before the move, since the expected cell is worked out from it: 8 ticks add 2.00
        // to the price shown.
        const qint64 bid = f.bid();
        QTest::mouseClick(move, Qt::LeftButton);
        MarketModel& model = f.window->marketModel();
        const int row = model.rowOf("ES", "FUT", f.catalog.monthInForce());
        f.window->refreshNow();
        QCOMPARE(model.index(row, MarketModel::Bid).data().toString(),
                 QString::number((bid + 8) / 4.0, 'f', 2));
    }

    void pauseStopsTheMarketsStepsAndOneStepStillTakesOne() {
        PaperServer::Options options = fixedDayOptions();
        // A step each millisecond lets the waits below see the market run without slowing the
        // test.
        options.tickMs = 1;
        Served served(options);
        QVERIFY(served.server.listen());
        const paper::ContractCatalog catalog = todaysCatalog();
        ConsoleWindow window(served.server, catalog);
        window.show();
        REQUIRE_CONTROL(pause, QPushButton, &window, "pauseButton");
        REQUIRE_CONTROL(step, QPushButton, &window, "stepButton");
        const quint64 started = served.server.market().stepCount();
        QTRY_VERIFY(served.server.market().stepCount() > started); // running

        QTest::mouseClick(pause, Qt::LeftButton);
        QVERIFY(served.server.isPaused());
        QCOMPARE(pause->text().remove(u'&'), QStringLiteral("Resume"));
        // Read only after the pause, so that the one step can be checked as exactly one more.
        const quint64 paused = served.server.market().stepCount();
        QTest::mouseClick(step, Qt::LeftButton);
        QCOMPARE(served.server.market().stepCount(), paused + 1);

        QTest::mouseClick(pause, Qt::LeftButton);
        QVERIFY(!served.server.isPaused());
        // The single step already brought the count to paused + 1, so only a higher count proves
        // that the market runs again.
        QTRY_VERIFY(served.server.market().stepCount() > paused + 1);
    }
};

REGISTER_TEST(ConsoleMarketControlTest)
#include "tst_console_market_control.moc"

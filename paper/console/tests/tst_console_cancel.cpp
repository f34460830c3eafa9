/*
 * Drives the console window's cancel controls against programs connected through the fixture's
 * port, and checks both what the programs hear and what the working orders table keeps. Each test
 * starts a fixture, connects its programs, places resting orders and waits until the table shows
 * them before it selects or clicks. A cancel is then followed in two directions: out to the owner
 * as order statuses, and back into the model as rows that go away. One test lets the owner
 * disconnect first, so its statuses arrive when it opens again with the same key.
 */
#include "paper/console/models/working_orders_model.h"
#include "paper/console/tests/console_window_fixture.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QPushButton>
#include <QTableView>

#include "testsupport/test_registry.h"

using namespace paper;
using namespace paper::console;
using namespace paper::console::testing;

namespace {

// The two programs use overlapping order ids, so each opens with a key and a name of its own.
const QString kVelquor = QStringLiteral("velquor-0123456789abcdef");
const QString kPomeral = QStringLiteral("pomeral-0123456789abcdef");

// Rows of the orders table by order id.
int rowOfOrder(const WorkingOrdersModel& model, const QString& client, qint32 orderId) {
    for (int row = 0; row < model.rowCount(); ++row) {
        // An id alone does not name a row: two programs may both have an order 1, so the client
        // must match as well.
        if (model.orderAt(row).client == client && model.orderAt(row).orderId == orderId)
            return row;
    }
    // -1 stands for an order that is not in the table, which is how a finished cancel is
    // recognised.
    return -1;
}

// Three resting buy limits far under the market: ids 1, 2, 3.
void placeThree(ConsoleFixture& f, Program& program) {
    // The bid is read once so that all three prices share a base: ids 1, 2 and 3 rest at bid - 41,
    // bid - 42 and bid - 43.
    const qint64 bid = f.bid();
    for (qint32 id = 1; id <= 3; ++id)
        program.submit(orderFor(id, "BUY", 1, "LMT", ConsoleFixture::price(bid - 40 - id)));
}

} // namespace

class ConsoleCancelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The tag picks the branch in the test. Whatever is neither "button" nor "key" takes the menu
    // branch, so a new way to cancel needs a branch as well as a row.
    void aCancelReachesTheProgramThatOwnsTheOrder_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("button") << "button";
        QTest::newRow("Delete key") << "key";
        QTest::newRow("context menu") << "menu";
    }
    void aCancelReachesTheProgramThatOwnsTheOrder() {
        QFETCH(QString, how);
        ConsoleFixture f;
        QVERIFY(f.start());
        Program velquor;
        QVERIFY(velquor.open(f.port(), kVelquor, "velquor"));
        placeThree(f, velquor);
        WorkingOrdersModel& model = f.window->workingOrdersModel();
        QTRY_COMPARE(model.rowCount(), 3);
        REQUIRE_CONTROL(view, QTableView, f.window.get(), "workingOrdersView");
        REQUIRE_CONTROL(cancel, QPushButton, f.window.get(), "cancelSelectedButton");
        QVERIFY(!cancel->isEnabled()); // nothing selected yet

        // Order 2 is the one cancelled, which leaves 1 and 3 to show that nothing else was
        // touched.
        clickRow(view, rowOfOrder(model, "velquor", 2));
        if (how == QLatin1String("button")) {
            QVERIFY(cancel->isEnabled());
            QTest::mouseClick(cancel, Qt::LeftButton);
        } else if (how == QLatin1String("key")) {
            view->setFocus();
            QTest::keyClick(view, Qt::Key_Delete);
        } else {
            REQUIRE_CONTROL(menu, QMenu, f.window.get(), "workingOrdersMenu");
            // visualRect() answers in viewport coordinates, so the event is sent to the viewport
            // and not to the table around it.
            const QPoint at =
                view->visualRect(model.index(rowOfOrder(model, "velquor", 2), 0)).center();
            QContextMenuEvent event(QContextMenuEvent::Mouse, at,
                                    view->viewport()->mapToGlobal(at));
            QApplication::sendEvent(view->viewport(), &event);
            QTRY_VERIFY(menu->isVisible());
            REQUIRE_CONTROL(cancelAction, QAction, f.window.get(), "cancelSelectedAction");
            QTest::mouseClick(menu, Qt::LeftButton, {},
                              menu->actionGeometry(cancelAction).center());
        }

        QTRY_VERIFY(velquor.heard(2, "Cancelled"));
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(rowOfOrder(model, "velquor", 2), -1);
        QVERIFY(!velquor.heard(1, "Cancelled"));
        QVERIFY(!velquor.heard(3, "Cancelled"));
        // The last status must be the cancel itself. It reports 0 remaining, although the order's
        // one contract was never filled.
        const QJsonObject last = velquor.named("onOrderStatus").last();
        QCOMPARE(last.value("orderId").toInt(), 2);
        QCOMPARE(last.value("filled").toInt(), 0);
        QCOMPARE(last.value("remaining").toInt(), 0);
    }

    void aProgramAwayHearsOfTheCancelInItsCatchUp() {
        ConsoleFixture f;
        QVERIFY(f.start());
        {
            // This program lives only inside the braces: leaving them disconnects it while its
            // three orders go on resting.
            Program velquor;
            QVERIFY(velquor.open(f.port(), kVelquor, "velquor"));
            placeThree(f, velquor);
            QTRY_COMPARE(f.window->workingOrdersModel().rowCount(), 3);
        }
        // The cancel must find nobody connected, or the statuses below could have come live.
        QTRY_COMPARE(f.server().connectionCount(), 0);
        REQUIRE_CONTROL(view, QTableView, f.window.get(), "workingOrdersView");
        REQUIRE_CONTROL(cancel, QPushButton, f.window.get(), "cancelSelectedButton");
        WorkingOrdersModel& model = f.window->workingOrdersModel();
        clickRow(view, rowOfOrder(model, "velquor", 1));
        clickRow(view, rowOfOrder(model, "velquor", 3), true);
        QTest::mouseClick(cancel, Qt::LeftButton);
        QCOMPARE(model.rowCount(), 1);

        Program back;
        QVERIFY(back.open(f.port(), kVelquor, "velquor"));
        // The catch-up gives one status for each order, as it now stands: 1 and 3 do not repeat
        // the "Submitted" that came before.
        QCOMPARE(back.statuses(1), QStringList{"Cancelled"});
        QCOMPARE(back.statuses(2), QStringList{"Submitted"});
        QCOMPARE(back.statuses(3), QStringList{"Cancelled"});
    }

    void cancelAllCancelsEveryProgramsOrdersAndLeavesGroupsAsTheyAre() {
        ConsoleFixture f;
        QVERIFY(f.start());
        Program velquor;
        QVERIFY(velquor.open(f.port(), kVelquor, "velquor"));
        Program pomeral;
        QVERIFY(pomeral.open(f.port(), kPomeral, "pomeral"));
        placeThree(f, velquor);
        // Pomeral's exit pair: a cancel of both must not fill or spend the group.
        const qint64 bid = f.bid();
        // The group is set before the orders, so both orders below join it, and so does order 3 at
        // the end.
        pomeral.group(9);
        pomeral.submit(orderFor(1, "SELL", 1, "LMT", ConsoleFixture::price(bid + 40)));
        pomeral.submit(orderFor(2, "SELL", 1, "STP", 0, ConsoleFixture::price(bid - 40)));
        QTRY_COMPARE(f.window->workingOrdersModel().rowCount(), 5);
        REQUIRE_CONTROL(cancelAll, QPushButton, f.window.get(), "cancelAllButton");
        QTest::mouseClick(cancelAll, Qt::LeftButton);

        // Waits on one order of each program. The loops below compare whole lists, so a repeated
        // status fails as well as a missing one.
        QTRY_VERIFY(velquor.heard(3, "Cancelled") && pomeral.heard(2, "Cancelled"));
        for (qint32 id = 1; id <= 3; ++id)
            QCOMPARE(velquor.statuses(id), (QStringList{"Submitted", "Cancelled"}));
        for (qint32 id = 1; id <= 2; ++id)
            QCOMPARE(pomeral.statuses(id), (QStringList{"Submitted", "Cancelled"}));
        QCOMPARE(f.window->workingOrdersModel().rowCount(), 0);
        QVERIFY(!cancelAll->isEnabled());
        // The group was not spent by a fill: a new order in it works.
        pomeral.submit(orderFor(3, "SELL", 1, "LMT", ConsoleFixture::price(bid + 40)));
        QTRY_VERIFY(pomeral.heard(3, "Submitted"));
        QVERIFY(!pomeral.heard(3, "Cancelled"));
    }
};

REGISTER_TEST(ConsoleCancelTest)
#include "tst_console_cancel.moc"

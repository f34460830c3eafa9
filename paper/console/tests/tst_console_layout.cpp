/*
 * Opens the console window, trades through a connected program and examines the tables as they are
 * laid out: column widths, the headings' menus, and the colours of buy and sell. The width test
 * first resizes, then trades for wide figures and only then measures, because the needed widths
 * depend on the text in the cells. Tables, menus and their actions are found by object name, so
 * renaming one breaks the lookup. The colour test asks the delegate for a cell's style and
 * compares it with the colour computed for that side.
 */
#include "paper/console/column_fit.h"
#include "paper/console/models/console_roles.h"
#include "paper/console/models/fills_model.h"
#include "paper/console/models/positions_model.h"
#include "paper/console/models/working_orders_model.h"
#include "paper/console/side_delegate.h"
#include "paper/console/summary_strip.h"
#include "paper/console/tests/console_window_fixture.h"

#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QScrollBar>
#include <QTableView>

#include "testsupport/test_registry.h"

using namespace paper;
using namespace paper::console;
using namespace paper::console::testing;

namespace {

// The item view's own sizeHintForColumn: QTableView keeps its override protected.
int rowsHint(const QTableView* view, int column) {
    // The function is public in the base class and virtual, so a call through this pointer still
    // runs QTableView's version.
    const QAbstractItemView* rows = view;
    return rows->sizeHintForColumn(column);
}

// Orders, fills and positions with the widest figures a session makes:
// big quantities (up to the catalog's 1,000 a futures order), a short net,
// prices in the thousands, a loss.
void trade(ConsoleFixture& f, Program& velquor) {
    // The two market orders leave a net of 250 - 1000 = -750. The stop and the limit sit 4000
    // below the bid, too far for either to trigger or fill, so they stay in Working orders, both
    // in the group set before them.
    const qint64 bid = f.bid();
    velquor.submit(orderFor(1, "BUY", 250, "MKT"));
    velquor.submit(orderFor(2, "SELL", 1000, "MKT"));
    velquor.group(12345);
    velquor.submit(orderFor(3, "SELL", 1000, "STP", 0, ConsoleFixture::price(bid - 4000)));
    velquor.submit(orderFor(4, "BUY", 1000, "LMT", ConsoleFixture::price(bid - 4000)));
    // Order 4 is sent last, so once it is heard the others have arrived too.
    QTRY_VERIFY(velquor.heard(4, "Submitted"));
    // The net is short, so a rising price makes the loss. The refresh then brings the window up to
    // the new price.
    moveEs(f.server().market(), 40);
    f.window->refreshNow();
}

// Makes the protected initStyleOption() callable, so a test can read the palette a cell would be
// painted with, without painting it.
class Probe : public SideDelegate {
public:
    using SideDelegate::initStyleOption;
    using SideDelegate::SideDelegate;
};

} // namespace

class ConsoleLayoutTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // At the console's first size and larger, every column of Working
    // orders, Fills and Positions reads whole, without scrolling sideways.
    void everyColumnReadsWholeAtAGlance_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1280 x 860, as it opens") << QSize(1280, 860);
        QTest::newRow("1600 x 1000") << QSize(1600, 1000);
    }
    void everyColumnReadsWholeAtAGlance() {
        QFETCH(QSize, size);
        ConsoleFixture f;
        QVERIFY(f.start());
        // The opening size is checked before the resize, so the first row, which asks for the same
        // size, really tests the window as it opens.
        QCOMPARE(f.window->size(), QSize(1280, 860));
        f.window->resize(size);
        // A window system may apply a new size later, so this waits before anything is measured.
        QTRY_COMPARE(f.window->size(), size);
        Program velquor;
        QVERIFY(velquor.open(f.port(), "velquor-0123456789abcdef", "velquor"));
        trade(f, velquor);
        QCOMPARE(f.window->positionsModel().index(0, PositionsModel::Net).data().toString(),
                 QStringLiteral("-750"));

        for (const char* name : {"workingOrdersView", "fillsView", "positionsView", "marketView"}) {
            auto* view = f.window->findChild<QTableView*>(QString::fromLatin1(name));
            // The name is the failure message, which tells the four tables apart. The null test
            // comes first because a table that is not found cannot be asked whether it is visible.
            QVERIFY2(view && view->isVisible(), name);
            QHeaderView* header = view->horizontalHeader();
            // A maximum of 0 means there is nothing to scroll to. The retry gives the columns time
            // to settle after the trades.
            QTRY_VERIFY2(view->horizontalScrollBar()->maximum() == 0, name);
            for (int c = 0; c < view->model()->columnCount(); ++c) {
                const QString at = QStringLiteral("%1 column %2 (%3): %4 wide")
                                       .arg(name)
                                       .arg(c)
                                       .arg(view->model()->headerData(c, Qt::Horizontal).toString())
                                       .arg(header->sectionSize(c));
                QVERIFY2(!header->isSectionHidden(c), qPrintable(at));
                // The width has two lower bounds: the widest cell here and the heading in the next
                // check. Below either one, text would be cut short.
                QTRY_VERIFY2(rowsHint(view, c) <= header->sectionSize(c), qPrintable(at));
                QVERIFY2(header->sectionSizeHint(c) <= header->sectionSize(c), qPrintable(at));
                // Sized to what it shows, never stretched over what it does not.
                QVERIFY2(header->sectionSize(c) <=
                             std::max({header->sectionSizeHint(c), rowsHint(view, c), 0}) + 120,
                         qPrintable(at));
                // The column's right edge, its left position plus its width, must lie inside the
                // visible part of the table. This names the column that sticks out, which the
                // scroll bar cannot.
                QVERIFY2(header->sectionViewportPosition(c) + header->sectionSize(c) <=
                             view->viewport()->width(),
                         qPrintable(at));
            }
        }
        REQUIRE_CONTROL(market, QTableView, f.window.get(), "marketView");
        QHeaderView* header = market->horizontalHeader();
        // With the last section stretched, that column would fill the rest of the table whatever
        // it holds.
        QVERIFY(!header->stretchLastSection());
        REQUIRE_CONTROL(strip, SummaryStrip, f.window.get(), "summaryStrip");
        QVERIFY(strip->isVisible());
        // The strip says the net in words: -750 in the table is "short 750" here.
        QVERIFY2(strip->text().contains("ES " + esMonth() + ": short 750"),
                 qPrintable(strip->text()));
    }

    // The heading's menu hides what a trader can do without, never what
    // says what an order is.
    void theHeadingsMenuHidesTheLessNeededColumns() {
        ConsoleFixture f;
        QVERIFY(f.start());
        REQUIRE_CONTROL(orders, QTableView, f.window.get(), "workingOrdersView");
        REQUIRE_CONTROL(menu, QMenu, f.window.get(), "workingOrdersViewColumns");
        // Actions are named after the view, the word Column and the column's number, such as
        // workingOrdersViewColumn0 for column 0. An unknown name gives null, so the results are
        // checked before use.
        const auto column = [](QMenu* in, const char* view, int c) {
            return in->findChild<QAction*>(
                QStringLiteral("%1Column%2").arg(QLatin1String(view)).arg(c));
        };
        QAction* group = column(menu, "workingOrdersView", WorkingOrdersModel::Group);
        QAction* action = column(menu, "workingOrdersView", WorkingOrdersModel::Action);
        QVERIFY(group && action);
        QVERIFY(group->isEnabled());
        // The entry for Action is in the menu but disabled, so this column cannot be hidden from
        // there.
        QVERIFY(!action->isEnabled());
        // One entry works both ways: the first trigger hides the column and the second brings it
        // back.
        group->trigger();
        QVERIFY(orders->isColumnHidden(WorkingOrdersModel::Group));
        group->trigger();
        QVERIFY(!orders->isColumnHidden(WorkingOrdersModel::Group));
        // Under this policy the header emits a signal for a right click, to which a menu can be
        // attached.
        QCOMPARE(orders->horizontalHeader()->contextMenuPolicy(), Qt::CustomContextMenu);
        REQUIRE_CONTROL(positionsMenu, QMenu, f.window.get(), "positionsViewColumns");
        // A heading of two lines is one name in the menu and to a screen reader.
        QAction* open = column(positionsMenu, "positionsView", PositionsModel::OpenMoney);
        QVERIFY(open);
        QCOMPARE(open->text(), QStringLiteral("Open money"));
        QCOMPARE(f.window->positionsModel()
                     .headerData(PositionsModel::OpenMoney, Qt::Horizontal, Qt::AccessibleTextRole)
                     .toString(),
                 QStringLiteral("Open money"));
    }

    // Buy and sell in colours of their own, beside the words that say them.
    void buyAndSellReadInTheirColoursAndWords() {
        ConsoleFixture f;
        QVERIFY(f.start());
        Program velquor;
        QVERIFY(velquor.open(f.port(), "velquor-0123456789abcdef", "velquor"));
        // A buy limit below the bid and a sell limit above it both rest, which gives the table one
        // row of each side.
        const qint64 bid = f.bid();
        velquor.submit(orderFor(1, "BUY", 1, "LMT", ConsoleFixture::price(bid - 40)));
        velquor.submit(orderFor(2, "SELL", 1, "LMT", ConsoleFixture::price(bid + 40)));
        QTRY_VERIFY(velquor.heard(2, "Submitted"));
        WorkingOrdersModel& model = f.window->workingOrdersModel();
        REQUIRE_CONTROL(orders, QTableView, f.window.get(), "workingOrdersView");
        // The table must really use this delegate, or what the probe reports would say nothing
        // about the table.
        QVERIFY(qobject_cast<SideDelegate*>(orders->itemDelegate()));
        // The delegate is given the columns it colours. Symbol is left out, so below it must keep
        // the table's own text colour.
        Probe probe({WorkingOrdersModel::Action});
        QColor colours[2];
        // The rows are expected in the order the orders were sent: the buy in row 0, the sell in
        // row 1.
        for (int row = 0; row < 2; ++row) {
            const QModelIndex action = model.index(row, WorkingOrdersModel::Action);
            QCOMPARE(action.data().toString(),
                     row == 0 ? QStringLiteral("BUY") : QStringLiteral("SELL"));
            // The role carries the side as a sign, 1 for a buy and -1 for a sell, the same numbers
            // colourOf() takes.
            QCOMPARE(action.data(kSideRole).toInt(), row == 0 ? 1 : -1);
            // initStyleOption() writes into the option, so each cell gets a fresh one with the
            // table's palette; a reused one could carry the last cell's colour along.
            QStyleOptionViewItem option;
            option.palette = orders->palette();
            probe.initStyleOption(&option, action);
            colours[row] = option.palette.color(QPalette::Text);
            QCOMPARE(colours[row], SideDelegate::colourOf(row == 0 ? 1 : -1,
                                                          orders->palette().color(QPalette::Base)));
            // Another column of the row keeps the table's own colour.
            QStyleOptionViewItem plain;
            plain.palette = orders->palette();
            probe.initStyleOption(&plain, model.index(row, WorkingOrdersModel::Symbol));
            QCOMPARE(plain.palette.color(QPalette::Text), orders->palette().color(QPalette::Text));
        }
        QVERIFY(colours[0] != colours[1]);
        // Told apart by lightness too, on light and dark tables alike.
        for (const QColor& base : {QColor(Qt::white), QColor(0x20, 0x20, 0x20)}) {
            const QColor buy = SideDelegate::colourOf(1, base);
            const QColor sell = SideDelegate::colourOf(-1, base);
            QVERIFY(buy.hue() != sell.hue());
            // Lightness runs from 0 to 255. On white (255) the text must be darker than 195; on
            // the dark base (0x20, which is 32) it must be lighter than 92.
            QVERIFY(std::abs(buy.lightness() - base.lightness()) > 60);
            QVERIFY(std::abs(sell.lightness() - base.lightness()) > 60);
        }
    }
};

REGISTER_TEST(ConsoleLayoutTest)
#include "tst_console_layout.moc"

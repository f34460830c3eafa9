/*
 * Works the console's order ticket and flatten button as a user would, and checks the outcome in
 * the market, the fills and the text shown. The ticket tests pick an instrument, type values and
 * read the send button, whose caption either states the order to be sent or says why it cannot be.
 * Others follow the answer after sending, including what a screen reader is told. The flatten
 * tests let a separate client program open a position, then close it from the console and look at
 * what remains.
 */
#include "paper/console/models/fills_model.h"
#include "paper/console/models/positions_model.h"
#include "paper/console/read_out.h"
#include "paper/console/tests/console_window_fixture.h"
#include "toolkit/announcer.h"
#include "toolkit/testing/recorded_announcements.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>

#include "testsupport/test_registry.h"

using namespace paper;
namespace protocol = workstation::protocol;
using namespace paper::console;
using namespace paper::console::testing;

namespace {

const QString kPomeral = QStringLiteral("pomeral-0123456789abcdef");

// Qt marks a button's keyboard shortcut with an ampersand in its text. It is dropped here so that
// captions compare as the user reads them.
QString shown(const QPushButton* button) {
    QString text = button->text();
    return text.remove(u'&');
}

// The console's working orders in the market.
std::vector<WorkingOrderView> consoleOrders(PaperServer& server) {
    // The market holds the orders of all its clients together; the client name picks out those
    // sent from the ticket. The result is a copy, so it does not follow later changes.
    std::vector<WorkingOrderView> found;
    for (const WorkingOrderView& order : server.market().workingOrders()) {
        if (order.client == QLatin1String("console"))
            found.push_back(order);
    }
    return found;
}

} // namespace

// Qt Test runs a slot once for each row that the slot of the same name ending in _data adds. The
// tests build a fresh fixture each time, so no order or position carries over between rows.
class ConsoleTicketTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows cover a limit, stops on both sides of the market and an order without a level.
    // Offsets are in quarter-point ticks, so -21 ends in a fraction of a point and tests the
    // decimals as well. The offset of the market order is not used as a level.
    void theTicketSendsWhatItShows_data() {
        QTest::addColumn<QString>("side");
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("month"); // which listed month of ES
        QTest::addColumn<int>("quantity");
        QTest::addColumn<int>("offset"); // the level, in ticks from the bid
        QTest::newRow("a buy limit under the market") << "BUY"
                                                      << "LMT" << 0 << 2 << -20;
        QTest::newRow("a sell stop under the market, a later month") << "SELL"
                                                                     << "STP" << 1 << 1 << -21;
        QTest::newRow("a buy stop over the market") << "BUY"
                                                    << "STP" << 2 << 7 << 30;
        QTest::newRow("a sell at the market") << "SELL"
                                              << "MKT" << 0 << 4 << 0;
    }
    // Checks the same order twice: first as the button's caption before sending, then as the
    // market received it. The two must agree field by field.
    void theTicketSendsWhatItShows() {
        QFETCH(QString, side);
        QFETCH(QString, type);
        QFETCH(int, month);
        QFETCH(int, quantity);
        QFETCH(int, offset);
        ConsoleFixture f;
        QVERIFY(f.start());
        REQUIRE_CONTROL(sideBox, QComboBox, f.window.get(), "ticketSide");
        REQUIRE_CONTROL(typeBox, QComboBox, f.window.get(), "ticketType");
        REQUIRE_CONTROL(instrument, QComboBox, f.window.get(), "ticketInstrument");
        REQUIRE_CONTROL(quantityBox, QSpinBox, f.window.get(), "ticketQuantity");
        REQUIRE_CONTROL(priceBox, QDoubleSpinBox, f.window.get(), "ticketPrice");
        REQUIRE_CONTROL(send, QPushButton, f.window.get(), "ticketSend");
        REQUIRE_CONTROL(answer, ReadOut, f.window.get(), "ticketAnswer");

        const QString esMonthText = esMonth(month);
        // findText gives -1 when nothing matches, and setting that index would clear the choice,
        // so it is checked first.
        const int at = instrument->findText(QStringLiteral("ES ") + esMonthText);
        QVERIFY2(at >= 0, qPrintable(esMonthText));
        instrument->setCurrentIndex(at);
        sideBox->setCurrentText(side);
        typeBox->setCurrentText(type);
        quantityBox->setFocus();
        quantityBox->selectAll();
        QTest::keyClicks(quantityBox, QString::number(quantity));
        const qint64 bid = f.bid();
        // With a bid of 20000 and an offset of -21 this is 19979 / 4, typed as 4994.75. The same
        // string is later compared with the caption and with the order.
        const QString level = QString::number((bid + offset) / 4.0, 'f', 2);
        // A market order has no level, so none is typed and the caption leaves it out.
        if (type != QLatin1String("MKT")) {
            priceBox->setFocus();
            priceBox->selectAll();
            QTest::keyClicks(priceBox, level);
        }
        // The two-string arg call fills the last two places together. For the sell stop with a
        // level of 4994.75 the result reads "Send SELL 1 ES", the month, then "STP 4994.75 on
        // GLOBEX".
        QString expected =
            QStringLiteral("Send %1 %2 ES %3 %4").arg(side).arg(quantity).arg(esMonthText, type);
        if (type != QLatin1String("MKT"))
            expected += u' ' + level;
        expected += QStringLiteral(" on GLOBEX");
        QCOMPARE(shown(send), expected);
        QVERIFY(send->isEnabled());

        QTest::mouseClick(send, Qt::LeftButton);
        // A market order fills at once and leaves nothing working, so it is checked through the
        // fills and the test ends here.
        if (type == QLatin1String("MKT")) {
            const FillsModel* fills = f.window->findChild<FillsModel*>();
            QVERIFY(fills);
            QCOMPARE(fills->rowCount(), 1);
            const paper::FillRecord& fill = fills->fillAt(0);
            QCOMPARE(fill.client, QStringLiteral("console"));
            QCOMPARE(fill.action, side);
            QCOMPARE(fill.quantity, quantity);
            QCOMPARE(fill.month, esMonthText);
            QCOMPARE(fill.priceTicks, bid); // a sell fills at the bid
            QVERIFY2(answer->text().contains("filled at " + QString::number(bid / 4.0, 'f', 2)),
                     qPrintable(answer->text()));
            return;
        }
        const auto orders = consoleOrders(f.server());
        // QCOMPARE wants both sides of one type, hence the explicit size_t.
        QCOMPARE(orders.size(), size_t{1});
        const WorkingOrderView& order = orders.front();
        QCOMPARE(order.action, side);
        QCOMPARE(order.quantity, quantity);
        QCOMPARE(order.symbol, QStringLiteral("ES"));
        QCOMPARE(order.expiry, esMonthText);
        QCOMPARE(order.exchange, QStringLiteral("GLOBEX"));
        QCOMPARE(order.orderType, type);
        // A limit order carries its level in price and a stop in auxPrice. Quarter points are
        // exact in binary, so going through a float at these sizes does not change the two
        // decimals compared.
        const float sent = type == QLatin1String("LMT") ? order.price : order.auxPrice;
        QCOMPARE(QString::number(sent, 'f', 2), level);
        QVERIFY2(answer->text().contains("submitted"), qPrintable(answer->text()));
    }

    // The caption must give the reason, the button must be disabled, and the market must stay
    // without a console order.
    void aLevelOffTheTickIsNotSent() {
        ConsoleFixture f;
        QVERIFY(f.start());
        REQUIRE_CONTROL(typeBox, QComboBox, f.window.get(), "ticketType");
        REQUIRE_CONTROL(instrument, QComboBox, f.window.get(), "ticketInstrument");
        REQUIRE_CONTROL(priceBox, QDoubleSpinBox, f.window.get(), "ticketPrice");
        REQUIRE_CONTROL(send, QPushButton, f.window.get(), "ticketSend");
        instrument->setCurrentIndex(instrument->findText(QStringLiteral("ES ") + esMonth()));
        typeBox->setCurrentText("LMT");
        priceBox->setFocus();
        priceBox->selectAll();
        // 4990.10 times 4 is 19960.4 ticks. The nearest levels that could be sent are 4990.00 and
        // 4990.25.
        QTest::keyClicks(priceBox, "4990.10");
        QVERIFY(!send->isEnabled());
        QVERIFY2(shown(send).startsWith("Cannot send: ") &&
                     shown(send).contains("not a whole number"),
                 qPrintable(shown(send)));
        // A click on a disabled button does nothing, which the empty list of orders confirms.
        QTest::mouseClick(send, Qt::LeftButton);
        QCOMPARE(consoleOrders(f.server()).size(), size_t{0});
    }

    // Both ends matter: 0 and 2000000 are refused, while 1000000 itself is still accepted. A lone
    // sign holds no number to quote back, so it has a message of its own.
    void aQuantityOutOfRangeIsRefusedAsTyped_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shows");
        const QString range = QStringLiteral("the quantity must be from 1 to 1000000, not ");
        QTest::newRow("negative") << "-3"
                                  << "Cannot send: " + range + "-3";
        QTest::newRow("zero") << "0"
                              << "Cannot send: " + range + "0";
        QTest::newRow("past the limit") << "2000000"
                                        << "Cannot send: " + range + "2000000";
        QTest::newRow("only a sign")
            << "-"
            << "Cannot send: give the quantity, a whole number from 1 to 1000000";
        QTest::newRow("in range") << "3"
                                  << "Send BUY 3 ES " + esMonth() + " MKT on GLOBEX";
        QTest::newRow("the limit") << "1000000"
                                   << "Send BUY 1000000 ES " + esMonth() + " MKT on GLOBEX";
    }
    // The refusal belongs to the caption, not to the input box, so the user sees the wrong number
    // and the reason together.
    void aQuantityOutOfRangeIsRefusedAsTyped() {
        QFETCH(QString, typed);
        QFETCH(QString, shows);
        ConsoleFixture f;
        QVERIFY(f.start());
        REQUIRE_CONTROL(typeBox, QComboBox, f.window.get(), "ticketType");
        REQUIRE_CONTROL(instrument, QComboBox, f.window.get(), "ticketInstrument");
        REQUIRE_CONTROL(quantityBox, QSpinBox, f.window.get(), "ticketQuantity");
        REQUIRE_CONTROL(send, QPushButton, f.window.get(), "ticketSend");
        instrument->setCurrentIndex(instrument->findText(QStringLiteral("ES ") + esMonth()));
        typeBox->setCurrentText("MKT");
        quantityBox->setFocus();
        quantityBox->selectAll();
        QTest::keyClicks(quantityBox, typed);
        // A box that clamped its input would turn 2000000 into the limit, and the caption would
        // then offer an order nobody typed.
        QCOMPARE(quantityBox->text(), typed); // every keystroke taken
        QCOMPARE(shown(send), shows);
        // A screen reader gets the same words as the caption, for refusals as well as for orders
        // that can be sent.
        QCOMPARE(send->accessibleDescription(), shows);
        // The expected caption decides the expected state: sendable rows begin with "Send " and
        // refused ones with "Cannot send".
        const bool sendable = shows.startsWith(QLatin1String("Send "));
        QCOMPARE(send->isEnabled(), sendable);
        if (!sendable) {
            QTest::mouseClick(send, Qt::LeftButton);
            // Counts orders the market took, so an order that was accepted and filled at once
            // would be noticed too.
            QCOMPARE(f.served.server.market().counts().ordersTaken, qint64(0));
        }
    }

    // A stock's ticket starts on the exchange stocks trade on; another one
    // the market refuses, with its reason.
    void aStockOnAnExchangeNotListedIsRejected() {
        // The flag turns on the check against the catalog, from which the rejection below comes.
        ConsoleFixture f(true);
        QVERIFY(f.start());
        Program program;
        QVERIFY(program.open(f.port(), kPomeral, "pomeral"));
        // The ticket can offer AAPL only once it is in the market. The program's subscription
        // brings it there, the first tick shows that it has arrived, and the refresh lets the
        // console pick it up.
        program.call({{"call", "subscribeQuotes"},
                      {"tickerId", 2},
                      {"symbol", "AAPL"},
                      {"secType", "STK"},
                      {"expiry", ""},
                      {"strike", 0},
                      {"right", ""},
                      {"exchange", "INSTINET"},
                      {"currency", ""}});
        QTRY_VERIFY(!program.ticksFor(2).isEmpty());
        f.window->refreshNow();
        REQUIRE_CONTROL(instrument, QComboBox, f.window.get(), "ticketInstrument");
        REQUIRE_CONTROL(exchange, QLineEdit, f.window.get(), "ticketExchange");
        REQUIRE_CONTROL(send, QPushButton, f.window.get(), "ticketSend");
        REQUIRE_CONTROL(answer, ReadOut, f.window.get(), "ticketAnswer");
        // ES is chosen first to show GLOBEX, so the change to INSTINET proves that the exchange
        // follows the instrument.
        instrument->setCurrentIndex(instrument->findText(QStringLiteral("ES ") + esMonth()));
        QCOMPARE(exchange->text(), QStringLiteral("GLOBEX"));
        const int aapl = instrument->findText(QStringLiteral("AAPL (STK)"));
        QVERIFY(aapl >= 0);
        instrument->setCurrentIndex(aapl);
        QCOMPARE(exchange->text(), QStringLiteral("INSTINET"));

        exchange->setFocus();
        exchange->selectAll();
        QTest::keyClicks(exchange, "NOWHERE");
        // The ticket does not judge the exchange: the order can still be sent, and it is the
        // market that refuses it. Side, quantity and type are the ticket's starting values.
        QCOMPARE(shown(send), QStringLiteral("Send BUY 1 AAPL MKT on NOWHERE"));
        QTest::mouseClick(send, Qt::LeftButton);
        QTRY_VERIFY2(answer->text().contains(
                         "rejected: AAPL is not listed on NOWHERE (stocks trade on INSTINET)"),
                     qPrintable(answer->text()));
        QVERIFY(answer->text().contains("error 200"));
        const FillsModel* fills = f.window->findChild<FillsModel*>();
        QVERIFY(fills);
        // A rejected order must leave neither a fill nor a working order behind.
        QCOMPARE(fills->rowCount(), 0);
        QCOMPARE(consoleOrders(f.server()).size(), size_t{0});
    }

    // The console's own fills and rejections are told to a screen reader
    // wherever the focus is, as the ticket shows them; the beep with them
    // only when the user turned it on.
    void theConsolesOwnFillsAndRejectionsAreHeard_data() {
        QTest::addColumn<QByteArray>("beep");
        QTest::addColumn<bool>("beeps");
        QTest::newRow("beep turned on") << QByteArray("1") << true;
        QTest::newRow("beep left off") << QByteArray() << false;
    }
    // Sends one order that fills and one that is rejected, and expects one announcement for each.
    // A fill for another client must then add none.
    void theConsolesOwnFillsAndRejectionsAreHeard() {
        QFETCH(QByteArray, beep);
        QFETCH(bool, beeps);
        const QByteArray before = qgetenv(toolkit::Announcer::kBeepVariable);
        // Set before the window is built, so that its announcer starts with the row's setting.
        qputenv(toolkit::Announcer::kBeepVariable, beep);
        // Made before the fixture, so it is recording from the start and outlives the window.
        toolkit::RecordedAnnouncements heard;
        ConsoleFixture f(true); // what it is sent is checked against the catalog
        // The result is kept rather than checked at once: a failing QVERIFY returns from the test,
        // and the changed variable would stay set for the tests that follow.
        const bool started = f.start();
        qputenv(toolkit::Announcer::kBeepVariable, before);
        QVERIFY(started);
        REQUIRE_CONTROL(announcer, toolkit::Announcer, f.window.get(), "Announcer");
        QCOMPARE(announcer->beepOn(), beeps);
        REQUIRE_CONTROL(instrument, QComboBox, f.window.get(), "ticketInstrument");
        REQUIRE_CONTROL(exchange, QLineEdit, f.window.get(), "ticketExchange");
        REQUIRE_CONTROL(send, QPushButton, f.window.get(), "ticketSend");
        REQUIRE_CONTROL(answer, ReadOut, f.window.get(), "ticketAnswer");
        instrument->setCurrentIndex(instrument->findText(QStringLiteral("ES ") + esMonth()));

        QTest::mouseClick(send, Qt::LeftButton);
        QTRY_COMPARE(heard.told.size(), 1);
        QVERIFY2(heard.told.front().contains("filled at"), qPrintable(heard.told.front()));
        // What is spoken must be the very text on the ticket, not a second wording of it.
        QCOMPARE(heard.told.front(), answer->text());

        // Only the exchange changes; the rest of the ticket is sent again as it stands.
        exchange->setFocus();
        exchange->selectAll();
        QTest::keyClicks(exchange, "NOWHERE");
        QTest::mouseClick(send, Qt::LeftButton);
        QTRY_COMPARE(heard.told.size(), 2);
        QVERIFY2(heard.told.back().contains("rejected"), qPrintable(heard.told.back()));
        QCOMPARE(heard.told.back(), answer->text());

        // Another program's fill is not the console's news.
        Program program;
        QVERIFY(program.open(f.port(), kPomeral, "pomeral"));
        program.submit(orderFor(1, "BUY", 1));
        QTRY_VERIFY(program.heard(1, "Filled"));
        // Lets a late announcement arrive before the count is checked. A waiting check would pass
        // at once, since the count is 2 already.
        QCoreApplication::processEvents();
        QCOMPARE(heard.told.size(), 2);
    }

    // A long is closed by a sell and a short by a buy, each for the full quantity held.
    void flattenBringsTheSelectedPositionToZero_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<int>("quantity");
        QTest::addColumn<QString>("flattenedBy");
        QTest::newRow("long") << "BUY" << 3 << "SELL";
        QTest::newRow("short") << "SELL" << 2 << "BUY";
    }
    void flattenBringsTheSelectedPositionToZero() {
        QFETCH(QString, entry);
        QFETCH(int, quantity);
        QFETCH(QString, flattenedBy);
        ConsoleFixture f;
        QVERIFY(f.start());
        Program program;
        QVERIFY(program.open(f.port(), kPomeral, "pomeral"));
        // A later month is used on purpose: flatten has to trade the month of the selected row,
        // not simply the front one.
        program.submit(orderFor(1, entry, quantity, "MKT", 0, 0, esMonth(1)));
        QTRY_VERIFY(program.heard(1, "Filled"));

        PositionsModel& positions = f.window->positionsModel();
        const int row = positions.rowOf("ES", "FUT", esMonth(1));
        QVERIFY(row >= 0);
        // Net is signed, so the short row of 2 must read -2.
        QCOMPARE(positions.index(row, PositionsModel::Net).data().toString(),
                 QString::number(entry == QLatin1String("BUY") ? quantity : -quantity));
        REQUIRE_CONTROL(view, QTableView, f.window.get(), "positionsView");
        REQUIRE_CONTROL(flatten, QPushButton, f.window.get(), "flattenButton");
        // Without a selected row there is nothing to flatten, so the button waits for the click
        // below.
        QVERIFY(!flatten->isEnabled());
        clickRow(view, row);
        QVERIFY(flatten->isEnabled());
        QTest::mouseClick(flatten, Qt::LeftButton);

        // The row stays in the table at zero, which is why the same row number is still good here.
        QCOMPARE(positions.index(row, PositionsModel::Net).data().toString(), QStringLiteral("0"));
        const FillsModel* fills = f.window->findChild<FillsModel*>();
        // One fill is the program's entry and the other the console's closing order.
        QCOMPARE(fills->rowCount(), 2);
        const paper::FillRecord& flat = fills->fillAt(0); // the newest at the top
        QCOMPARE(flat.client, QStringLiteral("console"));
        QCOMPARE(flat.action, flattenedBy);
        QCOMPARE(flat.quantity, quantity);
        QCOMPARE(flat.month, esMonth(1));
        // Flat now: a second press has nothing to send.
        QVERIFY(!flatten->isEnabled());
        // The click on the disabled button must not trade; a further fill would open a position
        // the other way.
        QTest::mouseClick(flatten, Qt::LeftButton);
        QCOMPARE(fills->rowCount(), 2);
    }

    // Flatten brings the position to zero, and with it the exits on it go:
    // none is left working to open a position of its own.
    void flattenLeavesNoExitWorking() {
        // The long of 3 is covered by two groups, one with exits for 2 and one with exits for 1.
        // Each pairs a limit above the bid with a stop below it, so all four rest until flatten is
        // pressed.
        ConsoleFixture f;
        QVERIFY(f.start());
        Program program;
        QVERIFY(program.open(f.port(), kPomeral, "pomeral"));
        program.submit(orderFor(1, "BUY", 3));
        QTRY_VERIFY(program.heard(1, "Filled"));
        const qint64 bid = f.bid();
        // Builds a sell exit whose level goes in the limit place or the stop place according to
        // its type, with 0 in the other.
        const auto exit = [&](qint32 id, qint32 quantity, const QString& type, qint64 ticks) {
            protocol::SubmitOrder order = orderFor(
                id, "SELL", quantity, type, type == QLatin1String("LMT") ? f.price(ticks) : 0,
                type == QLatin1String("STP") ? f.price(ticks) : 0);
            // Marks the order as one that closes a position. The test expects orders so marked to
            // go when the position does.
            order.closing = true;
            program.submit(order);
        };
        program.group(1);
        exit(2, 2, "LMT", bid + 8);
        exit(3, 2, "STP", bid - 8);
        program.group(2);
        exit(4, 1, "LMT", bid + 12);
        exit(5, 1, "STP", bid - 12);
        // The last order sent is the one waited for; the count that follows confirms that all four
        // are working.
        QTRY_VERIFY(program.heard(5, "Submitted"));
        QCOMPARE(f.server().market().counts().workingOrders, 4);

        PositionsModel& positions = f.window->positionsModel();
        const int row = positions.rowOf("ES", "FUT", esMonth());
        REQUIRE_CONTROL(view, QTableView, f.window.get(), "positionsView");
        REQUIRE_CONTROL(flatten, QPushButton, f.window.get(), "flattenButton");
        clickRow(view, row);
        QTest::mouseClick(flatten, Qt::LeftButton);

        QCOMPARE(positions.index(row, PositionsModel::Net).data().toString(), QStringLiteral("0"));
        // The market must have dropped the exits by the time the click returns; only the reports
        // to the program are waited for.
        QCOMPARE(f.server().market().counts().workingOrders, 0);
        for (const qint32 id : {2, 3, 4, 5}) {
            QTRY_VERIFY(program.heard(id, "Cancelled"));
            // An exit that filled after the position was closed would have sold contracts no
            // longer held and left a short.
            QVERIFY(!program.heard(id, "Filled"));
        }
        const QList<QJsonObject> errors = program.named("error");
        // One error for each cancelled exit and no others: the program is told why its orders
        // went, not only that they did.
        QCOMPARE(errors.size(), 4);
        for (const QJsonObject& error : errors) {
            QCOMPARE(error.value("code").toInt(), 204);
            QVERIFY2(error.value("message").toString().contains("is flat"),
                     qPrintable(error.value("message").toString()));
        }
    }
};

REGISTER_TEST(ConsoleTicketTest)
#include "tst_console_ticket.moc"

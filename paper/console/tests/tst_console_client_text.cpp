#include "paper/console/models/console_feed.h"
#include "paper/console/models/fill_feed.h"
#include "paper/console/models/fills_model.h"
#include "paper/console/models/market_model.h"
#include "paper/console/models/positions_model.h"
#include "paper/console/models/working_orders_model.h"
#include "paper/console/tests/console_window_fixture.h"
#include "paper/core/account.h"
#include "paper/core/account_history.h"
#include "paper/core/session_key.h"

#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include "testsupport/test_registry.h"

using namespace paper;
namespace protocol = workstation::protocol;
using namespace paper::console;
using namespace paper::console::testing;

namespace {

// Characters that reorder or hide what follows them: the bidirectional
// embeddings and overrides (U+202A to U+202E), isolates (U+2066 to U+2069)
// and other invisible formatting.
const QString kOverride = QString(QChar(0x202E));
const QString kIsolate = QString(QChar(0x2066));
const QString kPop = QString(QChar(0x2069));
const QString kZeroWidth = QString(QChar(0x200B)); // a zero-width space: formatting too
const QString kMark = QString(QChar(0x200F));      // a right-to-left mark

QString cell(const QAbstractItemModel& model, int row, int column) {
    return model.index(row, column).data().toString();
}

// No character of these kinds left in the text (a pane's lines end in "\n").
bool clean(const QString& text) {
    return std::none_of(text.begin(), text.end(), [](QChar c) {
        return c.category() == QChar::Other_Format ||
               (c.category() == QChar::Other_Control && c != u'\n');
    });
}

} // namespace

// What a program writes (its name, a contract's fields) is shown in the
// console's views as the blotter shows it: one line, nothing hidden or
// reordered, each such character as "?".
class ConsoleClientTextTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theViewsShowClientTextAsTheBlotterDoes() {
        ConsoleFixture f; // the catalog is not checked: any text is a contract
        QVERIFY(f.start());
        Program program;
        const QString name = QStringLiteral("vel") + kOverride + QStringLiteral("quor");
        QVERIFY(program.open(f.port(), "bidi-0123456789abcdef", name));
        protocol::SubmitOrder resting = orderFor(1, "BUY", 1, "LMT", 100);
        resting.symbol = QStringLiteral("E") + kIsolate + QStringLiteral("S") + kPop;
        resting.expiry = QStringLiteral("2002") + kMark + QStringLiteral("09");
        program.submit(resting);
        QTRY_VERIFY(program.heard(1, "Submitted"));
        protocol::SubmitOrder filled = resting;
        filled.orderId = 2;
        filled.orderType = QStringLiteral("MKT");
        filled.price = 0;
        program.submit(filled);
        QTRY_VERIFY(program.heard(2, "Filled"));
        f.window->refreshNow();

        WorkingOrdersModel& orders = f.window->workingOrdersModel();
        QTRY_COMPARE(orders.rowCount(), 1);
        QCOMPARE(cell(orders, 0, WorkingOrdersModel::Client), QStringLiteral("vel?quor"));
        QCOMPARE(cell(orders, 0, WorkingOrdersModel::Symbol), QStringLiteral("E?S?"));
        QCOMPARE(cell(orders, 0, WorkingOrdersModel::Month), QStringLiteral("2002?09"));

        MarketModel& market = f.window->marketModel();
        int shown = -1;
        for (int row = 0; row < market.rowCount(); ++row)
            if (cell(market, row, MarketModel::Symbol) == QLatin1String("E?S?"))
                shown = row;
        QVERIFY(shown >= 0);

        PositionsModel& positions = f.window->positionsModel();
        QTRY_VERIFY(positions.rowCount() >= 1);
        QCOMPARE(cell(positions, 0, PositionsModel::Symbol), QStringLiteral("E?S?"));
        QCOMPARE(cell(positions, 0, PositionsModel::Month), QStringLiteral("2002?09"));

        REQUIRE_CONTROL(blotter, QPlainTextEdit, f.window.get(), "blotterText");
        const QString text = blotter->toPlainText();
        QVERIFY(text.contains(QStringLiteral("(vel?quor)")));
        QVERIFY(clean(text));
        for (int row = 0; row < orders.rowCount(); ++row)
            for (int c = 0; c < orders.columnCount(); ++c)
                QVERIFY(clean(cell(orders, row, c)));
    }

    // The fills an account held before the run are shown the same way.
    void earlierFillsShowClientTextAsTheBlotterDoes() {
        const QTemporaryDir folder;
        paper::Account account;
        QVERIFY(account.open(folder.filePath("account.sqlite")));
        const QString session = paper::sessionKey(QStringLiteral("bidi-0123456789abcdef"));
        QVERIFY(account.recordSession(
            session, QStringLiteral("pom") + kOverride + kZeroWidth + QStringLiteral("eral"), 1));
        paper::OrderRecord order;
        order.session = session;
        order.orderId = 3;
        order.action = QStringLiteral("BUY");
        order.quantity = 1;
        order.symbol = QStringLiteral("ES") + kIsolate;
        order.secType = QStringLiteral("FUT");
        order.expiry = QStringLiteral("2026") + kMark + QStringLiteral("06");
        order.exchange = QStringLiteral("GLOBEX");
        order.orderType = QStringLiteral("MKT");
        order.ticksPerPoint = 4;
        QVERIFY2(account.recordOrder(order), qPrintable(account.errorString()));
        QVERIFY2(account.recordFill(session, 3, 20000, 1766400000000LL),
                 qPrintable(account.errorString()));
        const paper::AccountHistory history(account);
        PaperMarket market;
        ConsoleFeed feed(market, [] { return qint64(1766400000000LL); });
        FillFeed fillFeed(feed, &history);
        FillsModel fills(fillFeed);
        QCOMPARE(fills.rowCount(), 1);
        QCOMPARE(cell(fills, 0, FillsModel::Client), QStringLiteral("pom??eral"));
        QCOMPARE(cell(fills, 0, FillsModel::Symbol), QStringLiteral("ES?"));
        QCOMPARE(cell(fills, 0, FillsModel::Month), QStringLiteral("2026?06"));
    }

    // The blotter pane shows a line the way it must look whoever wrote it,
    // whatever part of the workstation printed it.
    void theBlotterPaneShowsNoHiddenText() {
        ConsoleFixture f;
        QVERIFY(f.start());
        RawClient program;
        QVERIFY(program.connectTo(f.port()));
        program.opening({{"call", "openConnection"},
                         {"host", QStringLiteral("local") + kOverride + QStringLiteral("host")},
                         {"port", 7496},
                         {"protocol", 1}});
        QTRY_VERIFY(!program.named("onNextValidId").isEmpty());
        QTRY_VERIFY(f.served.blotterHas(QStringLiteral("(host \"local?host\"")));
        f.window->refreshNow();
        REQUIRE_CONTROL(blotter, QPlainTextEdit, f.window.get(), "blotterText");
        QTRY_VERIFY(blotter->toPlainText().contains(QStringLiteral("(host \"local?host\"")));
        QVERIFY(clean(blotter->toPlainText()));
    }
};

REGISTER_TEST(ConsoleClientTextTest)
#include "tst_console_client_text.moc"

// The workstation over its FIX venue against QuickFIX's ordermatch (FIX 4.2,
// a real book of day limit orders, filled at the selling order's price),
// with a second FIX session of the test on the other side. In the test's
// process, so the console's own models show what the ExecutionReports made.

#include "live_rig.h"
#include "livevenue/fix_live_venue.h"
#include "paper/console/console_window.h"
#include "paper/console/models/positions_model.h"
#include "test_venue.h"
#include "testsupport/test_registry.h"

#include <QLabel>
#include <QTest>

using namespace workstation;
using namespace paper;
using namespace paper::testing;
using namespace livevenue::testing;

namespace {

// data() without a role gives the display text, so the tests compare what the console shows;
// prices are turned back into numbers by the caller.
QString cell(const QAbstractItemModel& model, int row, int column) {
    return model.data(model.index(row, column)).toString();
}

// A buy limit of one contract with its two exits attached. The exits are offsets, not prices, and
// count from the fill: entry(1, 5000.25, 2, 4, 3, -4) filled at 5000 puts target order 2 at 5004,
// where counting from the limit would give 5004.25.
QJsonObject entry(int orderId, double price, int target, double up, int stop, double down) {
    QJsonObject order = RawClient::orderCall(orderId, "BUY", "LMT", price, 0, 1);
    order.insert("sentAt", QDateTime::currentMSecsSinceEpoch());
    order.insert("exits", QJsonObject{{"group", 1},
                                      {"target", QJsonObject{{"orderId", target}, {"offset", up}}},
                                      {"stop", QJsonObject{{"orderId", stop}, {"offset", down}}}});
    return order;
}

} // namespace

// Puts the workstation together inside the test: a client's order goes through the server and the
// FIX venue to ordermatch, and the ExecutionReports come back the same way into the account and
// the console's models. Of LiveRig only the folder, the peer and the settings file are used, never
// its workstation process. The checks on answers wait with QTRY macros, which keep the event loop
// running so that the answers can be delivered to this thread.
class LiveAgainstOrdermatch : public QObject {
    Q_OBJECT

    std::unique_ptr<LiveRig> m_rig;
    // The server is given raw pointers to this account and to the venue below, so both have to
    // outlive it.
    std::unique_ptr<paper::Account> m_account;
    std::unique_ptr<livevenue::FixLiveVenue> m_venue;
    std::unique_ptr<Served> m_served;
    // Not reset in cleanup: the next init replaces it, when the console built on it is already
    // gone.
    std::unique_ptr<paper::ContractCatalog> m_catalog;
    std::unique_ptr<console::ConsoleWindow> m_console;
    // The other trader in the book, on a FIX session of its own. Its events are collected as lines
    // of text, which the tests look up by their wording.
    std::unique_ptr<fixvenue::testing::TestVenue> m_other;

private Q_SLOTS:
    void init() {
        m_rig = std::make_unique<LiveRig>();
        // Both SenderCompIDs are named before the peer starts, since these are the sessions it
        // takes: the workstation's and the other trader's.
        QVERIFY(m_rig->startPeer(QStringLiteral("ordermatch"), QStringLiteral("ORDERMATCH"),
                                 {QStringLiteral("LIVE1"), QStringLiteral("OTHER")}));
        m_account = std::make_unique<paper::Account>();
        QVERIFY(m_account->open(m_rig->path("live.sqlite")));
        m_venue = std::make_unique<livevenue::FixLiveVenue>();
        // Given by hand because nothing here reads it from the settings file. It has to equal the
        // peer's name, which the tests look for in the title and in refusals.
        m_venue->setCounterparty(QStringLiteral("ORDERMATCH"));
        PaperServer::Options options = quietOptions();
        options.account = m_account.get();
        options.venue = m_venue.get();
        m_served = std::make_unique<Served>(options);
        // An empty answer means only that connecting has begun. Logon comes later and is waited
        // for below, before a test sends its first order.
        QVERIFY(
            m_venue->start(m_rig->settings(QStringLiteral("LIVE1")), m_rig->path("fix")).isEmpty());
        QVERIFY(m_served->server.listen());
        QTRY_VERIFY_WITH_TIMEOUT(m_venue->isUp(), kLiveWaitMs);
        // A fixed day, the same one LiveRig gives the workstation process, so that the contracts
        // do not depend on when the test runs.
        m_catalog = std::make_unique<paper::ContractCatalog>([] { return QDate(2002, 8, 1); });
        console::ConsoleWindow::Options consoleOptions;
        // The tests call refreshNow themselves before they read a model that has changed.
        consoleOptions.refreshMs = 0;
        consoleOptions.account = m_account.get();
        consoleOptions.chart = false;
        m_console =
            std::make_unique<console::ConsoleWindow>(m_served->server, *m_catalog, consoleOptions);
        m_other = std::make_unique<fixvenue::testing::TestVenue>();
        QVERIFY(m_other
                    ->start(m_rig->path("other"), m_rig->peer->port(), QStringLiteral("OTHER"),
                            QStringLiteral("ORDERMATCH"))
                    .ok());
        QTRY_VERIFY_WITH_TIMEOUT(m_other->has(QStringLiteral("up ORDERMATCH")), kLiveWaitMs);
    }
    void cleanup() {
        if (QTest::currentTestFailed() && m_served)
            qWarning() << "blotter:" << m_served->blotter << "other:" << m_other->lines;
        // Taken down from the users to what they use: the console before the server it shows, the
        // server before the venue and the account it points to, and last the rig with the peer and
        // the folder that holds the account's file.
        m_console.reset();
        m_other.reset();
        m_served.reset();
        m_venue.reset();
        m_account.reset();
        m_rig.reset();
    }

    void consoleSaysLiveAndTheCounterparty() {
        QVERIFY(m_console->windowTitle().contains("LIVE"));
        QVERIFY(m_console->windowTitle().contains("ORDERMATCH"));
        // Found by object name, so renaming the label in the console breaks this test.
        auto* banner = m_console->findChild<QLabel*>(QStringLiteral("liveBanner"));
        QVERIFY(banner);
        QVERIFY(banner->text().startsWith("LIVE"));
        QVERIFY(banner->text().contains("ORDERMATCH"));
        // The accessible name is what a screen reader speaks, so the warning must be there as well
        // as in the visible text.
        QVERIFY(banner->accessibleName().contains("LIVE"));
    }

    // Follows one contract from entry to exit: bought at 5000, its stop refused, its target filled
    // at 5004, and the position checked in the console after each fill.
    void entryCrossesItsTargetRestsAndTheOtherSideFillsIt() {
        using fixvenue::Side;
        RawClient client;
        QVERIFY(openLive(client, m_served->server.port(), QStringLiteral("ordermatch-session-1")));
        // The other side's resting sell.
        QVERIFY(
            m_other->venue.submit(fixvenue::testing::limitOrder("O1", Side::Sell, 1, 5000, "ES"))
                .ok());
        // The two sides use separate FIX sessions, whose messages may arrive in either order.
        // Without this wait the entry could reach the book first and be the resting order itself.
        QTRY_VERIFY_WITH_TIMEOUT(m_other->has(QStringLiteral("submitted O1 0 0")), kLiveWaitMs);

        // The entry crosses it and fills at the resting sell's price; its
        // target rests in the book, its stop (no price: ordermatch takes
        // none) comes back refused with ordermatch's reason.
        client.call(entry(1, 5000.25, 2, 4, 3, -4));
        QTRY_COMPARE_WITH_TIMEOUT(lastStatus(client, 1).value("status").toString(),
                                  QStringLiteral("Filled"), kLiveWaitMs);
        QCOMPARE(lastStatus(client, 1).value("avgFillPrice").toDouble(), 5000.0);
        QTRY_COMPARE_WITH_TIMEOUT(lastStatus(client, 3).value("status").toString(),
                                  QStringLiteral("Rejected"), kLiveWaitMs);
        const QString why = lastStatus(client, 3).value("reason").toString();
        // The length is compared as well because the prefix alone would pass startsWith; some
        // reason from the counterparty has to follow it. Its wording is left open.
        QVERIFY2(why.startsWith("ORDERMATCH refused the order: ") &&
                     why.size() > QStringLiteral("ORDERMATCH refused the order: ").size(),
                 qPrintable(why));
        QCOMPARE(errorsWith(client, 205).size(), 1);
        // The target goes on working although the other exit of its group was refused: a refusal
        // must not cancel it as a fill would.
        QCOMPARE(lastStatus(client, 2).value("status").toString(), QStringLiteral("Submitted"));
        QTRY_VERIFY_WITH_TIMEOUT(m_other->has(QStringLiteral("filled O1 1 5000")), kLiveWaitMs);

        m_console->refreshNow();
        // The reference is kept and read again after the second refresh, so the console has to
        // refresh this model in place.
        console::PositionsModel& positions = m_console->positionsModel();
        QCOMPARE(cell(positions, 0, console::PositionsModel::Symbol), QStringLiteral("ES"));
        QCOMPARE(cell(positions, 0, console::PositionsModel::Net), QStringLiteral("1"));
        QCOMPARE(cell(positions, 0, console::PositionsModel::Average).toDouble(), 5000.0);

        // The other side's later buy reaches the target: filled at its price.
        QVERIFY(m_other->venue.submit(fixvenue::testing::limitOrder("O2", Side::Buy, 1, 5004, "ES"))
                    .ok());
        QTRY_COMPARE_WITH_TIMEOUT(lastStatus(client, 2).value("status").toString(),
                                  QStringLiteral("Filled"), kLiveWaitMs);
        QCOMPARE(lastStatus(client, 2).value("avgFillPrice").toDouble(), 5004.0);
        QTRY_VERIFY_WITH_TIMEOUT(m_other->has(QStringLiteral("filled O2 1 5004")), kLiveWaitMs);

        m_console->refreshNow();
        // The closed position keeps its row with a net of 0, which is where the realised result is
        // read from.
        QCOMPARE(cell(positions, 0, console::PositionsModel::Net), QStringLiteral("0"));
        // 4 points of ES, at 50 a point.
        QCOMPARE(cell(positions, 0, console::PositionsModel::RealisedPoints).toDouble(), 4.0);
        QCOMPARE(cell(positions, 0, console::PositionsModel::RealisedMoney).remove(',').toDouble(),
                 200.0);
    }

    // Fills a buy of three in two steps, 1 and then 2, to check that the reports' running totals
    // are taken as totals.
    void aPartFillIsSubmittedWithWhatFilledSoFar() {
        using fixvenue::Side;
        RawClient client;
        QVERIFY(openLive(client, m_served->server.port(), QStringLiteral("ordermatch-session-4")));
        client.order(1, "BUY", "LMT", 5001, 0, 3);
        // The buy has to rest before the sells arrive, so that each of them meets it and fills at
        // its own lower price.
        QTRY_COMPARE_WITH_TIMEOUT(client.statuses(1), QStringList{"Submitted"}, kLiveWaitMs);
        QVERIFY(
            m_other->venue.submit(fixvenue::testing::limitOrder("P1", Side::Sell, 1, 5000, "ES"))
                .ok());
        // Waits on the filled count because the status cannot tell: it is Submitted both before
        // and after a part fill.
        QTRY_COMPARE_WITH_TIMEOUT(lastStatus(client, 1).value("filled").toInt(), 1, kLiveWaitMs);
        QCOMPARE(lastStatus(client, 1).value("status").toString(), QStringLiteral("Submitted"));
        QCOMPARE(lastStatus(client, 1).value("remaining").toInt(), 2);
        QVERIFY(
            m_other->venue.submit(fixvenue::testing::limitOrder("P2", Side::Sell, 2, 4999, "ES"))
                .ok());
        QTRY_COMPARE_WITH_TIMEOUT(lastStatus(client, 1).value("status").toString(),
                                  QStringLiteral("Filled"), kLiveWaitMs);
        // Cumulative: 1 at 5000 and 2 at 4999.
        QCOMPARE(lastStatus(client, 1).value("filled").toInt(), 3);
        // (5000 + 2 x 4999) / 3 is 4999.333..., and the tolerance lets an average rounded to
        // 4999.33 pass.
        QVERIFY(qAbs(lastStatus(client, 1).value("avgFillPrice").toDouble() - 14998.0 / 3) < 0.01);
        m_console->refreshNow();
        // Adding up the cumulative counts would give 1 + 3 = 4; only what each report adds, 1 and
        // then 2, may reach the position.
        QCOMPARE(cell(m_console->positionsModel(), 0, console::PositionsModel::Net),
                 QStringLiteral("3"));
    }

    // Orders 1 and 2 are sent between the two orderGroup calls and so share a group. Order 3 comes
    // after the second call and stands alone, which lets it be cancelled without touching the
    // pair.
    void theGroupsAndTheConsolesCancelsGoToTheBook() {
        using fixvenue::Side;
        RawClient client;
        QVERIFY(openLive(client, m_served->server.port(), QStringLiteral("ordermatch-session-2")));
        client.call({{"call", "orderGroup"}, {"value", 5}});
        client.order(1, "BUY", "LMT", 4990, 0, 1);
        client.order(2, "SELL", "LMT", 5010, 0, 1);
        client.call({{"call", "orderGroup"}, {"value", ""}});
        client.order(3, "BUY", "LMT", 4985, 0, 1);
        // Order 3 was sent last and one FIX session keeps its messages in sequence, so by now the
        // first two have gone to the book as well.
        QTRY_COMPARE_WITH_TIMEOUT(client.statuses(3), QStringList{"Submitted"}, kLiveWaitMs);

        // The console's cancel: an OrderCancelRequest, and ordermatch's answer.
        const auto working = m_served->server.market().workingOrders();
        // cancelOrder wants the client's session along with the order id, so the session is read
        // from the working order itself.
        const auto third = std::find_if(working.begin(), working.end(),
                                        [](const auto& order) { return order.orderId == 3; });
        QVERIFY(third != working.end());
        // True says only that the cancel was asked for. The order is off the book when the
        // counterparty's answer turns its status to Cancelled.
        QVERIFY(m_served->server.cancelOrder(third->session, 3));
        QTRY_COMPARE_WITH_TIMEOUT(lastStatus(client, 3).value("status").toString(),
                                  QStringLiteral("Cancelled"), kLiveWaitMs);

        // One fill of the group cancels the rest at the venue.
        QVERIFY(
            m_other->venue.submit(fixvenue::testing::limitOrder("O3", Side::Sell, 1, 4990, "ES"))
                .ok());
        // O3 sells at 4990 and meets order 1, the buy at that price. Order 2, a sell at 5010, is
        // not touched by it and can only end through the group.
        QTRY_COMPARE_WITH_TIMEOUT(lastStatus(client, 1).value("status").toString(),
                                  QStringLiteral("Filled"), kLiveWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(lastStatus(client, 2).value("status").toString(),
                                  QStringLiteral("Cancelled"), kLiveWaitMs);
        // Off the book indeed: the other side's buy at its price rests.
        QVERIFY(m_other->venue.submit(fixvenue::testing::limitOrder("O4", Side::Buy, 1, 5010, "ES"))
                    .ok());
        QTRY_VERIFY_WITH_TIMEOUT(m_other->has(QStringLiteral("submitted O4 0 0")), kLiveWaitMs);
        // Order 2 sold at 5010, so were it still in the book this buy at 5010 would have met it.
        QVERIFY(m_other->starting(QStringLiteral("filled O4")).isEmpty());
        QCOMPARE(lastStatus(client, 2).value("status").toString(), QStringLiteral("Cancelled"));
    }

    // Starts from a position of one contract and lets two closing sells fill, one more than there
    // is to close.
    void closingOrdersFilledPastThePositionAreAnOverfill() {
        RawClient client;
        QVERIFY(openLive(client, m_served->server.port(), QStringLiteral("ordermatch-session-3")));
        QVERIFY(
            m_other->venue
                .submit(fixvenue::testing::limitOrder("O6", fixvenue::Side::Sell, 1, 5000, "ES"))
                .ok());
        QTRY_VERIFY_WITH_TIMEOUT(m_other->has(QStringLiteral("submitted O6 0 0")), kLiveWaitMs);
        client.order(1, "BUY", "LMT", 5000, 0, 1);
        // The position has to be long one before the closing orders are sent, as they are meant to
        // close it.
        QTRY_COMPARE_WITH_TIMEOUT(lastStatus(client, 1).value("status").toString(),
                                  QStringLiteral("Filled"), kLiveWaitMs);
        // Two closing sells of the one contract rest in the book; the other
        // side's buy of two fills both before the workstation can cancel
        // the second.
        client.closingOrder(2, "SELL", "LMT", 5005, 0, 1);
        client.closingOrder(3, "SELL", "LMT", 5006, 0, 1);
        // Both sells must be in the book before O5 arrives, or it would fill against only one of
        // them.
        QTRY_COMPARE_WITH_TIMEOUT(client.statuses(3), QStringList{"Submitted"}, kLiveWaitMs);
        QVERIFY(m_other->venue
                    .submit(fixvenue::testing::limitOrder("O5", fixvenue::Side::Buy, 2, 5006, "ES"))
                    .ok());
        // Each half fills at its seller's price: (5005 + 5006) / 2 = 5005.5. This shows that both
        // sells were taken.
        QTRY_VERIFY_WITH_TIMEOUT(m_other->has(QStringLiteral("filled O5 2 5005.5")), kLiveWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!errorsWith(client, 207).isEmpty(), kLiveWaitMs);
        const QJsonObject overfill = errorsWith(client, 207).constFirst();
        // Either order may be the one named as going past the position, so both ids are accepted.
        QVERIFY(overfill.value("id").toInt() == 2 || overfill.value("id").toInt() == 3);
        QVERIFY2(!overfill.value("message").toString().isEmpty(),
                 qPrintable(overfill.value("message").toString()));
        // The whole expression is evaluated again at each try, so a line added to the blotter
        // meanwhile is found.
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(m_served->blotter.cbegin(), m_served->blotter.cend(),
                                             [](const QString& line) {
                                                 return line.contains("beyond") ||
                                                        line.contains("overfill");
                                             }),
                                 kLiveWaitMs);
        // The position turned over by that much: short one.
        m_console->refreshNow();
        // Long 1 less two sells of 1 is -1: the extra fill is booked as it happened, not dropped
        // or held at zero.
        QCOMPARE(cell(m_console->positionsModel(), 0, console::PositionsModel::Net),
                 QStringLiteral("-1"));
    }
};

REGISTER_TEST(LiveAgainstOrdermatch)
#include "tst_live_ordermatch.moc"

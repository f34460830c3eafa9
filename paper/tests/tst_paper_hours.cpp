/*
 * Checks that a market on the futures schedule turns orders away outside trading hours, with an
 * error naming the reason and the next opening, and that its random walk pauses until then. The
 * first tests drive a PaperMarket directly through Fixture, whose clock is the plain field now, so
 * a test moves time by assigning to it before the next call or step. The last two go through a
 * PaperServer and a RawClient, with the server's clock pinned to one Saturday noon, and wait for
 * the replies to arrive. Moments are written in exchange time and become epoch milliseconds in ct.
 */
#include "paper/market/paper_market.h"
#include "paper/testing/client/raw_client.h"

#include <QTest>
#include <QTimeZone>

#include "testsupport/test_registry.h"

using namespace paper;
using namespace paper::testing;
namespace proto = workstation::protocol;

namespace {

// A moment in exchange time ("2026-03-07 12:00": a Saturday).
qint64 ct(const char* when) {
    const QDateTime parsed =
        QDateTime::fromString(QLatin1String(when), QStringLiteral("yyyy-MM-dd HH:mm"));
    // fromString reads the text as local time on the machine running the test. Taking just its
    // date and time and setting them in the exchange's zone gives the same moment everywhere,
    // daylight saving included.
    return QDateTime(parsed.date(), parsed.time(), QTimeZone(paper::MarketHours::kTimeZone))
        .toMSecsSinceEpoch();
}

proto::SubscribeQuotes quotesFor(qint32 tickerId, const QString& symbol, const QString& secType) {
    proto::SubscribeQuotes call;
    call.tickerId = tickerId;
    call.symbol = symbol;
    call.secType = secType;
    call.expiry = secType == QLatin1String("FUT") ? QStringLiteral("200209") : QString();
    call.exchange =
        secType == QLatin1String("FUT") ? QStringLiteral("GLOBEX") : QStringLiteral("INSTINET");
    return call;
}

proto::SubmitOrder orderFor(qint32 orderId, const QString& secType, const QString& type,
                            float auxPrice = 0) {
    proto::SubmitOrder call;
    call.orderId = orderId;
    call.action = QStringLiteral("BUY");
    call.quantity = 1;
    const bool future = secType == QLatin1String("FUT");
    call.symbol = future ? QStringLiteral("ES") : QStringLiteral("AAPL");
    call.secType = secType;
    call.expiry = future ? QStringLiteral("200209") : QString();
    call.exchange = future ? QStringLiteral("GLOBEX") : QStringLiteral("INSTINET");
    call.orderType = type;
    call.auxPrice = auxPrice;
    return call;
}

paper::MarketBehaviour futuresHours() {
    paper::MarketBehaviour behaviour;
    behaviour.hours = paper::MarketHours(paper::MarketHours::Schedule::Futures);
    return behaviour;
}

// A market on the futures schedule, its clock the test's.
struct Fixture {
    qint64 now = 0;
    PaperMarket market;
    ClientId client = 0;
    std::vector<Delivery> events;
    QStringList blotter;

    Fixture() {
        // The clock reads now through this, so assigning to now is enough to move the market's
        // time. It also ties the market to this very object: a copied Fixture would go on reading
        // the time of the one it was copied from.
        market.setBehaviour(futuresHours(), [this] { return now; });
        client = market.connectClient();
    }
    void call(const proto::Call& c) {
        // The same now is passed here that the clock returns, so the call and the market's own
        // clock agree on the moment.
        MarketOutput out = market.handle(client, c, now);
        events.insert(events.end(), out.events.begin(), out.events.end());
        blotter += out.blotter;
    }
    std::vector<proto::Error> errors() const {
        std::vector<proto::Error> found;
        for (const Delivery& d : events)
            if (const auto* e = std::get_if<proto::Error>(&d.event))
                found.push_back(*e);
        return found;
    }
    // Statuses come back in delivery order, so a list such as "Submitted", "Filled" checks the
    // sequence as well as the contents. One client is connected, so the order id alone is enough
    // to pick them out.
    QStringList statuses(qint32 orderId) const {
        QStringList found;
        for (const Delivery& d : events)
            if (const auto* s = std::get_if<proto::OrderStatus>(&d.event);
                s && s->orderId == orderId)
                found << s->status;
        return found;
    }
};

} // namespace

// Under --hours futures an order while the market is closed is rejected
// with why and when it opens, never held; the random walk stands still.
class PaperHoursTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this first, then runs the test of the same name once for each row, with a new
    // Fixture each time. The closed text is compared whole, so a change to the wording, the day or
    // the hour in the market's message must be made here too.
    void ordersOutsideHoursAreRejected_data() {
        QTest::addColumn<qint64>("at");
        QTest::addColumn<QString>("secType");
        QTest::addColumn<QString>("closed"); // the error's text; "" when accepted

        QTest::newRow("futures on Monday morning") << ct("2026-03-02 09:00") << "FUT"
                                                   << "";
        QTest::newRow("futures on Sunday evening") << ct("2026-03-01 18:00") << "FUT"
                                                   << "";
        QTest::newRow("futures on Saturday")
            << ct("2026-03-07 12:00") << "FUT"
            << "the market is closed (the weekend): it opens Sunday 2026-03-08 17:00 CT";
        // 25 December 2026 is a Friday, so the next opening passes over the Saturday as well and
        // lands on Sunday the 27th.
        QTest::newRow("futures on Christmas Day")
            << ct("2026-12-25 10:00") << "FUT"
            << "the market is closed (Christmas Day): it opens Sunday 2026-12-27 17:00 CT";
        QTest::newRow("futures in the daily halt")
            << ct("2026-03-03 16:15") << "FUT"
            << "the market is closed (the daily halt, 16:00 to 17:00 CT): it opens Tuesday "
               "2026-03-03 17:00 CT";
        QTest::newRow("stocks on Monday morning") << ct("2026-03-02 09:00") << "STK"
                                                  << "";
        // This is the same moment as the accepted futures row for Sunday evening: the schedule is
        // asked by security type, and stocks wait until Monday 08:30 while futures have been open
        // since 17:00.
        QTest::newRow("stocks on Sunday evening")
            << ct("2026-03-01 18:00") << "STK"
            << "the stock market is closed (the weekend): it opens Monday 2026-03-02 08:30 CT";
    }

    void ordersOutsideHoursAreRejected() {
        QFETCH(qint64, at);
        QFETCH(QString, secType);
        QFETCH(QString, closed);
        Fixture f;
        f.now = at;
        f.call(orderFor(1, secType, QStringLiteral("MKT")));
        if (closed.isEmpty()) {
            // The inner parentheses are needed: without them the preprocessor would split the
            // macro's arguments at the comma between the braces.
            QCOMPARE(f.statuses(1), (QStringList{"Submitted", "Filled"}));
            QVERIFY(f.errors().empty());
            return;
        }
        QCOMPARE(f.errors().size(), size_t(1));
        QCOMPARE(f.errors()[0].id, 1);
        QCOMPARE(f.errors()[0].code, qint32(terms::error::kMarketClosed));
        QCOMPARE(f.errors()[0].message, closed);
        QCOMPARE(f.statuses(1), QStringList{"Rejected"});
        QVERIFY(!f.market.isWorking(f.market.sessionOf(f.client), 1));
        QVERIFY(f.blotter.join(u'\n').contains(QStringLiteral("order 1 rejected: ") + closed));
        // The id is used, as with any rejection.
        f.call(orderFor(1, secType, QStringLiteral("MKT")));
        // The clock still stands at a closed time, yet the second try gets the code for a refused
        // order and not the one for a closed market: a used id is noticed before the hours matter.
        QCOMPARE(f.errors().back().code, qint32(terms::error::kOrderRefused));
    }

    // A stop resting over the close neither moves nor fills until the open.
    void theWalkStandsStillWhileClosed() {
        Fixture f;
        f.now = ct("2026-03-06 15:00"); // Friday, an hour before the close
        f.call(quotesFor(1, QStringLiteral("ES"), QStringLiteral("FUT")));
        f.call(quotesFor(2, QStringLiteral("AAPL"), QStringLiteral("STK")));
        // Reading through the optional is valid here because both instruments were subscribed
        // above, which also keeps them live so that step moves them.
        const auto es = [&] {
            return *f.market.quote(QStringLiteral("ES"), QStringLiteral("FUT"));
        };
        const auto aapl = [&] {
            return *f.market.quote(QStringLiteral("AAPL"), QStringLiteral("STK"));
        };
        // A set keeps distinct bids, so its size tells a price that moved from one that stood
        // still, whichever way the walk went.
        std::set<qint64> esBids;
        std::set<qint64> aaplBids;
        for (int i = 0; i < 50; ++i) {
            f.market.step();
            esBids.insert(es().bidTicks);
            aaplBids.insert(aapl().bidTicks);
        }
        QVERIFY(esBids.size() > 1);
        QCOMPARE(aaplBids.size(), size_t(1)); // stocks closed at 15:00

        f.now = ct("2026-03-07 10:00"); // Saturday
        // Friday's steps have moved the price, so the standstill is measured from where the walk
        // stopped and not from the start quote. The bid size is compared too, as a pause covers
        // sizes as well as prices.
        const Quote esSaturday = es();
        for (int i = 0; i < 200; ++i)
            f.market.step();
        QCOMPARE(es().bidTicks, esSaturday.bidTicks);
        QCOMPARE(es().bidSize, esSaturday.bidSize);

        // 17:00 is the opening minute itself and already counts as open, just as 15:00 on Friday
        // already counted as closed for stocks.
        f.now = ct("2026-03-08 17:00"); // Sunday's open
        std::set<qint64> sunday;
        for (int i = 0; i < 50; ++i) {
            f.market.step();
            sunday.insert(es().bidTicks);
        }
        QVERIFY(sunday.size() > 1);
    }

    // A scripted move is what was asked for: it moves whatever the hours.
    void aScriptedMoveMovesWhileClosed() {
        Fixture f;
        f.now = ct("2026-03-07 10:00");
        f.call(quotesFor(1, QStringLiteral("ES"), QStringLiteral("FUT")));
        const qint64 before = f.market.quote(QStringLiteral("ES"), QStringLiteral("FUT"))->bidTicks;
        // Unlike step() with no arguments, this names the instrument and the number of ticks, here
        // one up, so the exact bid afterwards is known.
        f.market.step({{QStringLiteral("ES"), QStringLiteral("FUT"), 1}});
        QCOMPARE(f.market.quote(QStringLiteral("ES"), QStringLiteral("FUT"))->bidTicks, before + 1);
    }

    // Over the wire, on the server's own clock: a protocol 2 order on a
    // Saturday hears why and when, then "Rejected" with the reason.
    void aProgramHearsWhyAndWhen() {
        const qint64 saturday = ct("2026-03-07 12:00");
        PaperServer::Options options = quietOptions();
        options.clock = [saturday] { return saturday; };
        options.behaviour = futuresHours();
        Served served(options);
        QVERIFY(served.server.listen());
        RawClient client;
        QVERIFY(client.connectTo(served.server.port()));
        client.openSession(QStringLiteral("hours-session-0123456789"));
        QVERIFY(caughtUpOn(client));
        client.orderSentAt(saturday, 1, "BUY", "MKT");
        QTRY_COMPARE_WITH_TIMEOUT(client.statuses(1), QStringList{"Rejected"}, kWaitMs);
        // The error is sent ahead of the status, so once "Rejected" has arrived the error is there
        // to be read without another wait.
        const QJsonObject error = client.named("error").last();
        QCOMPARE(error.value("code").toInt(), int(terms::error::kMarketClosed));
        const QString why = QStringLiteral(
            "the market is closed (the weekend): it opens Sunday 2026-03-08 17:00 CT");
        QCOMPARE(error.value("message").toString(), why);
        QCOMPARE(client.named("onOrderStatus").last().value("reason").toString(), why);
    }

    // The default: always open, so a newcomer's Saturday trades.
    void byDefaultASaturdayTrades() {
        // The moment and the order match the test above; the one difference is that
        // options.behaviour is left as it comes, so the fill shows what the default does.
        const qint64 saturday = ct("2026-03-07 12:00");
        PaperServer::Options options = quietOptions();
        options.clock = [saturday] { return saturday; };
        Served served(options);
        QVERIFY(served.server.listen());
        RawClient client;
        QVERIFY(client.connectTo(served.server.port()));
        client.openSession(QStringLiteral("hours-session-0123456789"));
        QVERIFY(caughtUpOn(client));
        client.orderSentAt(saturday, 1, "BUY", "MKT");
        QTRY_COMPARE_WITH_TIMEOUT(client.statuses(1), (QStringList{"Submitted", "Filled"}),
                                  kWaitMs);
    }
};

REGISTER_TEST(PaperHoursTest)
#include "tst_paper_hours.moc"

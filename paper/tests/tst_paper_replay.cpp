/*
 * Plays recorded quotes through the paper market and checks which orders they fill and at what
 * price. Most tests feed PaperMarket directly, one quote per replay() call, and look for fills in
 * the output that call returns. The last one runs a whole server with a ReplayPlayer, whose clock
 * is a variable the test moves by hand, so no real time has to pass. ES prices are held in ticks
 * of a quarter point: 19960 ticks are 4990.0.
 */
#include "paper/market/paper_market.h"
#include "paper/market/tick_replay.h"
#include "paper/testing/client/raw_client.h"
#include "paper/testing/process/replay_sample.h"

#include <QTest>

#include "testsupport/test_registry.h"

using namespace paper;
using namespace paper::testing;
namespace proto = workstation::protocol;

namespace {

// The day the sample was recorded: its month, 202603, is listed then.
const paper::ContractCatalog kCatalog([] { return QDate(2026, 3, 2); });

// Loads the recording afresh for each caller, with the contract terms taken from kCatalog. On
// failure it logs the loader's error and returns null, so callers must check before use.
std::shared_ptr<const paper::TickReplay> sample() {
    paper::LoadedReplay loaded = paper::TickReplay::load(
        QStringLiteral(PAPER_REPLAY_SAMPLE), [](const QString& symbol, const QString& secType) {
            return kCatalog.terms(symbol, secType);
        });
    if (!loaded.replay)
        qWarning("%s", qPrintable(loaded.error));
    return loaded.replay ? std::make_shared<const paper::TickReplay>(std::move(*loaded.replay))
                         : nullptr;
}

// A sell stop one tick under every bid the sample has before its gap: the
// gap is the first quote to reach it, and it jumps past it.
qint64 stopUnderTheLow(const paper::TickReplay& replay) {
    qint64 low = replay.quotes().front().bidTicks;
    // Stops short of the gap itself. With the gap's bid included, the stop would lie below it and
    // the gap would not reach it.
    for (int i = 0; i < kReplaySampleGapAt; ++i)
        low = std::min(low, replay.quotes()[size_t(i)].bidTicks);
    return low - 1;
}

// Takes the trigger in ticks and sends it in points: 19963 becomes 4990.75. A quarter point is
// exact in a float at these prices, so no rounding moves the trigger.
proto::SubmitOrder sellStop(qint32 orderId, qint64 triggerTicks) {
    proto::SubmitOrder call;
    call.orderId = orderId;
    call.action = QStringLiteral("SELL");
    call.quantity = 1;
    call.symbol = QStringLiteral("ES");
    call.secType = QStringLiteral("FUT");
    call.expiry = QStringLiteral("202603");
    call.exchange = QStringLiteral("GLOBEX");
    call.orderType = QStringLiteral("STP");
    call.auxPrice = static_cast<float>(static_cast<double>(triggerTicks) / 4);
    return call;
}

// Names the same contract as sellStop(), so that the quotes watched are those the orders fill on.
proto::SubscribeQuotes esQuotes(qint32 tickerId) {
    proto::SubscribeQuotes call;
    call.tickerId = tickerId;
    call.symbol = QStringLiteral("ES");
    call.secType = QStringLiteral("FUT");
    call.expiry = QStringLiteral("202603");
    call.exchange = QStringLiteral("GLOBEX");
    return call;
}

} // namespace

// --replay: the market plays a recorded file instead of its random walk, and
// what the recorded prices reach fills at those prices.
class PaperReplayTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theSamplesGapFillsARestingStopAtTheRecordedBid() {
        const auto replay = sample();
        QVERIFY(replay);
        PaperMarket market;
        // The market is given a pointer; kCatalog lives at namespace scope and so outlasts it.
        market.setCatalog(&kCatalog);
        const ClientId client = market.connectClient();
        // The first quote goes in before the subscription and the order, so the stop is entered
        // against a recorded price.
        market.replay(replay->quotes().front());
        market.handle(client, esQuotes(1));
        const qint64 trigger = stopUnderTheLow(*replay);
        std::optional<proto::OrderStatus> filled;
        std::optional<size_t> filledAt;
        // Remembers the fill and the index of the quote that caused it. A second fill would
        // overwrite the first and show up as a wrong index.
        const auto keep = [&](const MarketOutput& out, size_t at) {
            for (const Delivery& d : out.events)
                if (const auto* s = std::get_if<proto::OrderStatus>(&d.event);
                    s && s->status == QLatin1String("Filled")) {
                    filled = *s;
                    filledAt = at;
                }
        };
        // Entering the order counts as index 0, and it must not fill there: the trigger is below
        // the first bid.
        keep(market.handle(client, sellStop(1, trigger)), 0);
        QVERIFY(!filled);
        // Quote 0 has been played already.
        for (size_t i = 1; i < replay->quotes().size(); ++i) {
            keep(market.replay(replay->quotes()[i]), i);
            // The market must take over the recorded numbers unchanged, after each quote and not
            // just at the end.
            const Quote q = *market.quote(QStringLiteral("ES"), QStringLiteral("FUT"));
            QCOMPARE(q.bidTicks, replay->quotes()[i].bidTicks);
            QCOMPARE(q.askTicks, replay->quotes()[i].askTicks);
            QCOMPARE(q.lastTicks, replay->quotes()[i].lastTicks);
            QCOMPARE(q.askSize, replay->quotes()[i].askSize);
        }
        QVERIFY(filled);
        QCOMPARE(*filledAt, size_t(kReplaySampleGapAt));
        const qint64 recordedBid = replay->quotes()[size_t(kReplaySampleGapAt)].bidTicks;
        QVERIFY(recordedBid < trigger); // a gap, not a touch
        // The fill is at the bid that jumped past the trigger, not at the trigger: with a trigger
        // of 19959 and a bid of 19950 it would be 4987.5 and not 4989.75.
        QCOMPARE(filled->avgFillPrice, static_cast<float>(static_cast<double>(recordedBid) / 4));
    }

    // A recording's spread widens and narrows: the ask alone may reach a
    // buy stop, and it fills at that ask.
    void aRecordedAskAloneReachesABuyStop() {
        PaperMarket market;
        market.setCatalog(&kCatalog);
        const ClientId client = market.connectClient();
        paper::RecordedQuote quote{0,
                                   QStringLiteral("ES"),
                                   QStringLiteral("FUT"),
                                   QStringLiteral("202603"),
                                   4,
                                   19960,
                                   19961,
                                   19960,
                                   10,
                                   10,
                                   1};
        market.replay(quote);
        market.handle(client, esQuotes(1));
        // The sell stop serves as a template; with the action changed, the same trigger of 19963
        // is one the ask has to rise to.
        proto::SubmitOrder buyStop = sellStop(1, 19963);
        buyStop.action = QStringLiteral("BUY");
        market.handle(client, buyStop);
        // Shows that the order did not fill on entry, so the next quote must be the cause.
        QVERIFY(market.isWorking(market.sessionOf(client), 1));
        // One tick past the trigger: the fill is expected at 19964 / 4 = 4991.0, not at the
        // trigger's 4990.75.
        quote.askTicks = 19964; // the bid stays
        const MarketOutput out = market.replay(quote);
        QVERIFY(!market.isWorking(market.sessionOf(client), 1));
        // Stays empty if no status comes, which then fails the comparison instead of passing as a
        // price of 0.
        std::optional<float> price;
        for (const Delivery& d : out.events)
            if (const auto* s = std::get_if<proto::OrderStatus>(&d.event))
                price = s->avgFillPrice;
        QCOMPARE(price, std::optional<float>(4991.0f));
    }

    // A quote of an instrument nobody watches is kept for its first watcher.
    void aRecordedQuoteWaitsForItsFirstSubscriber() {
        const auto replay = sample();
        QVERIFY(replay);
        PaperMarket market;
        market.setCatalog(&kCatalog);
        // Played before any client exists. The fourth quote of the sample will do, as playback
        // need not begin at the first.
        market.replay(replay->quotes()[3]);
        QVERIFY(!market.isLive(QStringLiteral("ES"), QStringLiteral("FUT")));
        const ClientId client = market.connectClient();
        // The kept quote has to be in the output of the subscription itself, since no further
        // quote is played.
        const MarketOutput out = market.handle(client, esQuotes(7));
        std::optional<float> bid;
        for (const Delivery& d : out.events)
            if (const auto* p = std::get_if<proto::PriceTick>(&d.event); p && p->tickType == 1)
                bid = p->price;
        QCOMPARE(bid, std::optional<float>(static_cast<float>(
                          static_cast<double>(replay->quotes()[3].bidTicks) / 4)));
    }

    // The server plays it on its replay clock; a program watching sees the
    // recorded quotes and its stop filled at the recorded price.
    void theServerPlaysTheFileToItsPrograms() {
        const auto replay = sample();
        QVERIFY(replay);
        // Declared before the server, which reads it through a reference: locals are destroyed in
        // reverse order, so the clock outlasts its reader.
        qint64 clock = 0;
        PaperServer::Options options = quietOptions();
        options.checkContracts = true;
        // Contracts are checked in this test, so the server's day must be one on which the month
        // 202603 is listed.
        options.today = [] { return QDate(2026, 3, 2); };
        options.replay = replay;
        // Ten milliseconds of recording pass for each millisecond of the clock.
        options.replaySpeed = 10;
        options.replayClock = [&clock] { return clock; };
        Served served(options);
        QVERIFY(served.server.listen());
        paper::ReplayPlayer* player = served.server.replayPlayer();
        QVERIFY(player);
        QCOMPARE(player->played(), qsizetype(1)); // the first quote, at once

        RawClient client;
        QVERIFY(openedOn(client, served.server.port()));
        client.call({{"call", "subscribeQuotes"},
                     {"tickerId", 1},
                     {"symbol", "ES"},
                     {"secType", "FUT"},
                     {"expiry", "202603"},
                     {"strike", 0},
                     {"right", ""},
                     {"exchange", "GLOBEX"},
                     {"currency", ""}});
        // The subscription answers with six ticks at once; the second is the bid.
        QTRY_VERIFY_WITH_TIMEOUT(client.ticksFor(1).size() >= 6, kWaitMs);
        QCOMPARE(client.ticksFor(1)[1].value("price").toDouble(), 4990.0); // the recorded bid
        const qint64 trigger = stopUnderTheLow(*replay);
        QJsonObject stop = RawClient::orderCall(1, "SELL", "STP", 0, double(trigger) / 4);
        stop.insert("expiry", "202603");
        client.call(stop);
        // The stop must be working before the clock moves, or the gap could go by without it.
        QTRY_COMPARE_WITH_TIMEOUT(client.statuses(1), QStringList{"Submitted"}, kWaitMs);

        // Paused, the replay holds its place however long.
        served.server.setPaused(true);
        // At ten times speed this is far more than the whole file needs, yet nothing may be played
        // while paused.
        clock += replay->durationMs();
        QCOMPARE(player->advance(), 0);
        served.server.setPaused(false);
        // Time spent paused is not made up: the replay is still at its first quote after it goes
        // on.
        QCOMPARE(player->played(), qsizetype(1));

        // The division rounds down, so one millisecond is added to get past the end. For 12345 ms
        // it gives 1235, which at speed 10 covers 12350.
        clock += replay->durationMs() / 10 + 1;
        // One call plays every quote that has come due, here the rest of the file, gap included.
        player->advance();
        QVERIFY(player->finished());
        QTRY_COMPARE_WITH_TIMEOUT(client.statuses(1), (QStringList{"Submitted", "Filled"}),
                                  kWaitMs);
        const double recordedBid =
            double(replay->quotes()[size_t(kReplaySampleGapAt)].bidTicks) / 4;
        QCOMPARE(client.named("onOrderStatus").last().value("avgFillPrice").toDouble(),
                 recordedBid);
        QTRY_VERIFY_WITH_TIMEOUT(served.blotterHas(QStringLiteral("replay finished: 400 quote(s)")),
                                 kWaitMs);
        // The market stays at the last recorded quote: no walk after it.
        const Quote last =
            *served.server.market().quote(QStringLiteral("ES"), QStringLiteral("FUT"));
        QCOMPARE(last.bidTicks, replay->quotes().back().bidTicks);
    }
};

REGISTER_TEST(PaperReplayTest)
#include "tst_paper_replay.moc"

/*
 * Drives a PaperMarket directly, with no server in between, and checks what it gives back for
 * subscriptions, orders, order groups, refusals, limits and sessions. Calls and steps return a
 * MarketOutput, which Fixture::keep decodes and appends to one event list; the helpers then filter
 * that list by client and by ticker or order id. An output that isn't passed through keep is
 * invisible to those helpers, and clear narrows the list to what comes after it. Order prices are
 * worked out in ticks from a quote and turned into wire prices by Fixture::price. Scripted moves
 * make fills exact, while step() without arguments runs the seeded random walk.
 */
#include "paper/market/paper_market.h"

#include <QTest>
#include <cmath>
#include <limits>
#include <set>

#include "testsupport/test_registry.h"

using namespace paper;
namespace proto = workstation::protocol;

namespace {

// The defaults give a complete futures subscription, so a test spells out just the part it is
// about. Stocks get an empty expiry, and the exchange must then be passed, as it stays GLOBEX
// otherwise.
proto::SubscribeQuotes quotesFor(qint32 tickerId, const QString& symbol = QStringLiteral("ES"),
                                 const QString& secType = QStringLiteral("FUT"),
                                 const QString& exchange = QStringLiteral("GLOBEX")) {
    proto::SubscribeQuotes call;
    call.tickerId = tickerId;
    call.symbol = symbol;
    call.secType = secType;
    call.expiry = secType == QLatin1String("FUT") ? QStringLiteral("200209") : QString();
    call.exchange = exchange;
    return call;
}

// A limit order carries its level in price and a stop order in auxPrice; a market order leaves
// both at 0. The call is returned by value, so a test can still alter fields that have no
// parameter, such as the quantity.
proto::SubmitOrder orderFor(qint32 orderId, const QString& action, const QString& type,
                            float price = 0, float auxPrice = 0,
                            const QString& symbol = QStringLiteral("ES"),
                            const QString& secType = QStringLiteral("FUT")) {
    proto::SubmitOrder call;
    call.orderId = orderId;
    call.action = action;
    call.quantity = 1;
    call.symbol = symbol;
    call.secType = secType;
    call.expiry = secType == QLatin1String("FUT") ? QStringLiteral("200209") : QString();
    call.exchange =
        secType == QLatin1String("FUT") ? QStringLiteral("GLOBEX") : QStringLiteral("INSTINET");
    call.orderType = type;
    call.price = price;
    call.auxPrice = auxPrice;
    return call;
}

// How a tick reads in the lists the tests compare: "type:value".
QString tick(int type, float price) {
    // The overload chosen by the value's type sets the format: a float price of 5000.25 with type
    // 1 reads "1:5000.2500", a qint32 size of 7 with type 0 reads "0:7". A double would be
    // ambiguous between the two, so pass the exact type.
    return QStringLiteral("%1:%2").arg(type).arg(static_cast<double>(price), 0, 'f', 4);
}
QString tick(int type, qint32 size) {
    return QStringLiteral("%1:%2").arg(type).arg(size);
}

// A market with its outputs kept, one list per kind.
struct Fixture {
    PaperMarket market;
    std::vector<Delivery> events;
    QStringList blotter;

    // The seed decides the random walk and the limits decide the caps. Tests that check a cap pass
    // small limits of their own so that a few calls reach it.
    explicit Fixture(quint32 seed = PaperMarket::kDefaultSeed, const MarketLimits& limits = {})
        : market(seed, limits) {}

    // Ticks are kept as each subscriber reads them: its own line, decoded.
    void keep(MarketOutput&& out) {
        // The market sends one set of lines per instrument with a list of subscribers, and the
        // ticker id is put in for each of them. Ticks are stored ahead of the output's other
        // events, so the list doesn't show how the two were ordered within a single output.
        for (const TickFanout& fanout : out.ticks) {
            for (const auto& [client, tickerId] : fanout.subscribers) {
                for (const TickLine& line : fanout.lines) {
                    const auto decoded = proto::decodeEvent(line.lineFor(tickerId));
                    // On failure this macro returns from keep alone, not from the test: the test
                    // is marked as failed, but it runs on without the rest of this output.
                    QVERIFY2(decoded.ok(), qPrintable(decoded.error));
                    events.push_back(Delivery{client, *decoded.message});
                }
            }
        }
        events.insert(events.end(), out.events.begin(), out.events.end());
        blotter += out.blotter;
    }
    // Working orders are looked up by session, not by connection. After a disconnect, use a
    // session id that was taken beforehand and ask the market directly.
    bool working(ClientId client, qint32 orderId) const {
        return market.isWorking(market.sessionOf(client), orderId);
    }
    void call(ClientId client, const proto::Call& c) { keep(market.handle(client, c)); }
    // Makes one scripted step for a single instrument; the others stand still during it. Zero is a
    // valid move and lets a step pass with the price unchanged.
    void move(int ticks, const QString& symbol = QStringLiteral("ES"),
              const QString& secType = QStringLiteral("FUT")) {
        keep(market.step({InstrumentMove{symbol, secType, ticks}}));
    }
    // An instrument the market doesn't hold gives a default Quote here. Where its absence is the
    // point, a test asks market.quote and looks at the optional.
    Quote quote(const QString& symbol = QStringLiteral("ES"),
                const QString& secType = QStringLiteral("FUT")) const {
        return market.quote(symbol, secType).value_or(Quote{});
    }
    // The price one tick grid level stands for, as the wire carries it.
    float price(double ticks, const QString& symbol = QStringLiteral("ES"),
                const QString& secType = QStringLiteral("FUT")) const {
        // The scale comes from the static start quote, so no live instrument is needed. With 4
        // ticks per point, 20001 ticks become 5000.25; ticks is a double so that a level between
        // two ticks can be written, such as 20000.5 for 5000.125.
        const qint64 perPoint = PaperMarket::startQuote(symbol, secType).ticksPerPoint;
        return static_cast<float>(ticks / static_cast<double>(perPoint));
    }

    // The client is compared as well as the order id, because order ids are counted per session
    // and two clients may both have an order 1.
    std::vector<proto::OrderStatus> statuses(ClientId client, qint32 orderId) const {
        std::vector<proto::OrderStatus> found;
        for (const Delivery& d : events) {
            const auto* s = std::get_if<proto::OrderStatus>(&d.event);
            if (d.client == client && s && s->orderId == orderId)
                found.push_back(*s);
        }
        return found;
    }
    QStringList statusNames(ClientId client, qint32 orderId) const {
        QStringList names;
        for (const auto& s : statuses(client, orderId))
            names << s.status;
        return names;
    }
    std::vector<proto::Error> errors(ClientId client) const {
        std::vector<proto::Error> found;
        for (const Delivery& d : events) {
            if (const auto* e = std::get_if<proto::Error>(&d.event); e && d.client == client)
                found.push_back(*e);
        }
        return found;
    }
    // "type:value" for each tick to a client's ticker, in order.
    QStringList ticks(ClientId client, qint32 tickerId) const {
        // Prices and sizes are two event types but go into one list, which keeps the order in
        // which the subscriber got them. A delivery holds one event, so at most one of the two
        // tests below matches.
        QStringList found;
        for (const Delivery& d : events) {
            if (d.client != client)
                continue;
            if (const auto* p = std::get_if<proto::PriceTick>(&d.event);
                p && p->tickerId == tickerId)
                found << tick(p->tickType, p->price);
            if (const auto* s = std::get_if<proto::SizeTick>(&d.event);
                s && s->tickerId == tickerId)
                found << tick(s->tickType, s->size);
        }
        return found;
    }
    // Forgets what was recorded and leaves the market alone: subscriptions, working orders and
    // used ids all stay as they were.
    void clear() {
        events.clear();
        blotter.clear();
    }
};

} // namespace

class PaperMarketTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // ---- quotes ----

    void startQuoteDependsOnTheSymbolAlone_data() {
        // The last column sets the tick size: 4 ticks per point is a step of 0.25, 100 is a step
        // of 0.01. The ranges are wide on purpose, since a start price follows from the symbol and
        // isn't fixed here.
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("secType");
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");
        QTest::addColumn<qint64>("ticksPerPoint");
        QTest::newRow("ES") << "ES"
                            << "FUT" << 4990.0 << 5010.0 << qint64(4);
        QTest::newRow("NQ") << "NQ"
                            << "FUT" << 17990.0 << 18010.0 << qint64(4);
        QTest::newRow("other future") << "CL"
                                      << "FUT" << 90.0 << 5010.0 << qint64(4);
        QTest::newRow("stock") << "MSFT"
                               << "STK" << 10.0 << 501.0 << qint64(100);
        QTest::newRow("another stock") << "IBM"
                                       << "STK" << 10.0 << 501.0 << qint64(100);
    }
    void startQuoteDependsOnTheSymbolAlone() {
        QFETCH(QString, symbol);
        QFETCH(QString, secType);
        QFETCH(double, low);
        QFETCH(double, high);
        QFETCH(qint64, ticksPerPoint);
        // The two markets differ in seed, in what was subscribed before and in the ticker id used.
        // If any of these leaked into the start quote, the comparisons of bid and size below would
        // fail.
        PaperMarket first(1);
        PaperMarket second(999);
        const ClientId a = first.connectClient();
        const ClientId b = second.connectClient();
        second.handle(b, quotesFor(1, QStringLiteral("ZZZ"), QStringLiteral("STK"))); // other state
        first.handle(a, quotesFor(1, symbol, secType, QStringLiteral("X")));
        second.handle(b, quotesFor(2, symbol, secType, QStringLiteral("X")));
        const Quote q = first.quote(symbol, secType).value();
        const Quote r = second.quote(symbol, secType).value();
        QCOMPARE(q.bidTicks, r.bidTicks);
        QCOMPARE(q.bidSize, r.bidSize);
        QCOMPARE(q.ticksPerPoint, ticksPerPoint);
        // A start quote has a spread of one tick and its last at the bid. Other tests build on
        // this when they count ticks after a first move.
        QCOMPARE(q.askTicks, q.bidTicks + 1);
        QCOMPARE(q.lastTicks, q.bidTicks);
        QVERIFY2(q.bid() >= low && q.ask() <= high, qPrintable(QString::number(q.bid())));
        QVERIFY(q.bidSize > 0 && q.askSize > 0 && q.lastSize > 0);
    }

    void futuresOfAnyExpiryShareOneSeries() {
        Fixture f;
        const ClientId c = f.market.connectClient();
        // The expiry differs from the default 200209, and that is the one difference between the
        // two subscriptions.
        auto march = quotesFor(1);
        march.expiry = QStringLiteral("200303");
        f.call(c, march);
        f.call(c, quotesFor(2)); // 200209
        f.move(1);
        QCOMPARE(f.market.counts().instruments, 1);
        // mid(6) drops the six snapshot ticks each subscription starts with, leaving what the move
        // sent. The check that follows it matters, as two empty lists would also be equal.
        QCOMPARE(f.ticks(c, 1).mid(6), f.ticks(c, 2).mid(6));
        QVERIFY(!f.ticks(c, 1).mid(6).isEmpty());
    }

    // Follows four instruments through 300 random steps and compares each quote with the one
    // before it. Besides the size of a move it checks what holds after each step: the spread stays
    // at one tick, and the last is at the bid or the ask.
    void aStepMovesEachInstrumentByOneTickAtMost() {
        Fixture f;
        const ClientId c = f.market.connectClient();
        const QStringList symbols{"ES", "NQ", "AAPL", "T"};
        for (int i = 0; i < symbols.size(); ++i)
            f.call(c, quotesFor(i, symbols[i], i < 2 ? "FUT" : "STK", "X"));
        int moves = 0;
        for (int step = 0; step < 300; ++step) {
            std::vector<Quote> before;
            for (int i = 0; i < symbols.size(); ++i)
                before.push_back(f.quote(symbols[i], i < 2 ? "FUT" : "STK"));
            f.keep(f.market.step());
            for (int i = 0; i < symbols.size(); ++i) {
                const Quote q = f.quote(symbols[i], i < 2 ? "FUT" : "STK");
                QVERIFY(std::abs(q.bidTicks - before[size_t(i)].bidTicks) <= 1);
                QVERIFY(std::abs(q.lastTicks - before[size_t(i)].lastTicks) <= 1);
                QCOMPARE(q.askTicks, q.bidTicks + 1);
                QVERIFY(q.lastTicks == q.bidTicks || q.lastTicks == q.askTicks);
                // Four instruments over 300 steps give 1200 chances to move, so the threshold of
                // 300 is met with a wide margin by a working walk and missed by one that hardly
                // moves.
                moves += q.bidTicks != before[size_t(i)].bidTicks ? 1 : 0;
            }
        }
        QVERIFY(moves > 300); // it does move: about two steps in three
    }

    void theSameSeedReplaysTheRun() {
        // Each run starts a new market, so nothing but the seed carries over. The snapshots are
        // part of the result and don't depend on the seed, so the difference between seeds 42 and
        // 43 has to come from the steps.
        const auto run = [](quint32 seed) {
            Fixture f(seed);
            const ClientId c = f.market.connectClient();
            f.call(c, quotesFor(2));
            f.call(c, quotesFor(3, "IBM", "STK", "INSTINET"));
            for (int i = 0; i < 50; ++i)
                f.keep(f.market.step());
            return f.ticks(c, 2) + f.ticks(c, 3);
        };
        QCOMPARE(run(42), run(42));
        QVERIFY(run(42) != run(43));
    }

    // An instrument without a subscriber or a working order is idle: the market still holds its
    // quote but moves it neither at random nor by script.
    void idleInstrumentsStandStill() {
        Fixture f;
        const ClientId c = f.market.connectClient();
        f.call(c, quotesFor(1));
        f.call(c, proto::UnsubscribeQuotes{1});
        const Quote before = f.quote();
        for (int i = 0; i < 20; ++i)
            f.keep(f.market.step());
        QCOMPARE(f.quote().bidTicks, before.bidTicks);
        f.move(1); // a scripted move leaves it too
        QCOMPARE(f.quote().bidTicks, before.bidTicks);
        f.clear();
        f.call(c, quotesFor(1)); // resumes where it stood
        // The second tick of a snapshot is the bid price. It must equal the bid from before the
        // pause, which shows the instrument was kept and not started afresh.
        QCOMPARE(f.ticks(c, 1).at(1), tick(1, before.bid()));
    }

    void forgottenIdleInstrumentsKeepMemoryBounded() {
        Fixture f;
        const ClientId c = f.market.connectClient();
        // Ticker id 7 is reused each round, so each new subscription ends the one before and
        // leaves its instrument idle. That makes 500 more idle instruments than may be kept.
        // Clearing each round keeps the test's own list short.
        for (int i = 0; i < paper::kMaxIdleInstruments + 500; ++i) {
            f.call(c, quotesFor(7, QStringLiteral("S%1").arg(i), "STK", "X"));
            f.clear();
        }
        f.call(c, proto::UnsubscribeQuotes{7});
        const MarketCounts counts = f.market.counts();
        // The total equals the idle count, so nothing live is left once the last subscription has
        // ended, and the oldest surplus isn't held under another heading.
        QCOMPARE(counts.idleInstruments, paper::kMaxIdleInstruments);
        QCOMPARE(counts.instruments, paper::kMaxIdleInstruments);
        QCOMPARE(counts.subscriptions, 0);
    }

    // ---- subscriptions ----

    void subscribeSendsASnapshotOfSixTicks() {
        Fixture f;
        const ClientId c = f.market.connectClient();
        f.call(c, quotesFor(2));
        const Quote q = f.quote();
        // The order is part of what is checked: bid size, bid, ask, ask size, last, last size,
        // numbered 0 to 5. Other tests rely on it when they skip six ticks or pick one by its
        // place.
        QCOMPARE(f.ticks(c, 2),
                 (QStringList{tick(0, q.bidSize), tick(1, q.bid()), tick(2, q.ask()),
                              tick(3, q.askSize), tick(4, q.last()), tick(5, q.lastSize)}));
        QCOMPARE(f.blotter.size(), 1);
    }

    void changesGoOnlyToSubscribersWhileSubscribed() {
        Fixture f;
        const ClientId a = f.market.connectClient();
        const ClientId b = f.market.connectClient();
        f.call(a, quotesFor(2));
        f.call(b, quotesFor(5, "NQ"));
        f.clear();
        f.move(1);
        const Quote q = f.quote();
        // From a start quote with bid 20000, ask 20001 and last 20000, one tick up gives 20001,
        // 20002 and 20001, so three prices change. The sizes don't change in a scripted move, so
        // no size ticks are sent.
        QCOMPARE(f.ticks(a, 2),
                 (QStringList{tick(1, q.bid()), tick(2, q.ask()), tick(4, q.last())}));
        QVERIFY(f.ticks(b, 5).isEmpty());
        f.call(a, proto::UnsubscribeQuotes{2});
        f.clear();
        f.move(1);
        // Neither client may hear anything: one has unsubscribed, and the other follows an
        // instrument that this step doesn't name.
        QVERIFY(f.events.empty());
    }

    void resubscribingAnIdReplacesItsSubscription() {
        Fixture f;
        const ClientId c = f.market.connectClient();
        f.call(c, quotesFor(1));
        f.call(c, quotesFor(1, "NQ"));
        QCOMPARE(f.market.counts().subscriptions, 1);
        f.clear();
        // Both instruments move in one step, in opposite directions. A leftover first subscription
        // would report under the same ticker id and add its ticks to the list checked here.
        f.keep(f.market.step({{"ES", "FUT", 1}, {"NQ", "FUT", -1}}));
        // Down a tick: the old bid traded, so last (the old bid) stays.
        QCOMPARE(f.ticks(c, 1),
                 (QStringList{tick(1, f.quote("NQ").bid()), tick(2, f.quote("NQ").ask())}));
    }

    // Each row lacks one required field, apart from the last, whose symbol of 65 characters is
    // complete but over the length allowed.
    void incompleteSubscriptionGetsError200AndNoTicks_data() {
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("secType");
        QTest::addColumn<QString>("exchange");
        QTest::newRow("no symbol") << ""
                                   << "FUT"
                                   << "GLOBEX";
        QTest::newRow("no secType") << "ES"
                                    << ""
                                    << "GLOBEX";
        QTest::newRow("no exchange") << "ES"
                                     << "FUT"
                                     << "";
        QTest::newRow("symbol too long") << QString(65, u'X') << "STK"
                                         << "INSTINET";
    }
    void incompleteSubscriptionGetsError200AndNoTicks() {
        QFETCH(QString, symbol);
        QFETCH(QString, secType);
        QFETCH(QString, exchange);
        Fixture f;
        const ClientId c = f.market.connectClient();
        // Subscribing the ticker first makes the test cover more than the refusal: it can then
        // show that a refused request still ends what the id stood for.
        f.call(c, quotesFor(4, "NQ")); // what ticker 4 meant before
        f.clear();
        f.call(c, quotesFor(4, symbol, secType, exchange));
        QCOMPARE(f.events.size(), size_t(1));
        QCOMPARE(f.errors(c).at(0).id, 4);
        QCOMPARE(f.errors(c).at(0).code, 200);
        QCOMPARE(f.market.counts().subscriptions, 0);
        f.clear();
        // Both the former instrument and the refused one are moved, so a subscription surviving
        // under either would show up as an event.
        f.move(1, "NQ");
        f.move(1, symbol, secType);
        QVERIFY(f.events.empty());
    }

    void unsubscribingAnUnknownIdGetsError300AndChangesNothing() {
        Fixture f;
        const ClientId c = f.market.connectClient();
        f.call(c, quotesFor(2));
        f.clear();
        f.call(c, proto::UnsubscribeQuotes{3});
        QCOMPARE(f.events.size(), size_t(1));
        QCOMPARE(f.errors(c).at(0).id, 3);
        QCOMPARE(f.errors(c).at(0).code, 300);
        QVERIFY(f.blotter.isEmpty());
        // The three ticks prove that the subscription for ticker 2 outlived the failed request for
        // ticker 3.
        f.move(1);
        QCOMPARE(f.ticks(c, 2).size(), 3);
    }

    void subscriptionLimitRefusesTheNextOneAndChangesNothing() {
        Fixture f;
        const ClientId c = f.market.connectClient();
        // Ids run from 0 up to one below the limit, all on the same instrument, so it is the
        // number of subscriptions that reaches its cap and not the number of instruments.
        for (int id = 0; id < MarketLimits{}.subscriptionsPerClient; ++id)
            f.call(c, quotesFor(id));
        f.clear();
        f.call(c, quotesFor(5000, "NQ"));
        QCOMPARE(f.errors(c).size(), size_t(1));
        QCOMPARE(f.errors(c).at(0).code, 400);
        QCOMPARE(f.errors(c).at(0).id, 5000);
        QCOMPARE(f.market.counts().subscriptions, MarketLimits{}.subscriptionsPerClient);
        // The refusal comes before an instrument is created for the request, so a refused client
        // can't make the market hold more.
        QVERIFY(!f.market.quote("NQ", "FUT"));
        f.clear();
        f.call(c, quotesFor(7, "NQ")); // replacing one is not a new one
        QVERIFY(f.errors(c).empty());
        QCOMPARE(f.ticks(c, 7).size(), 6);
    }

    void aDisconnectingClientsSubscriptionsEnd() {
        Fixture f;
        const ClientId a = f.market.connectClient();
        const ClientId b = f.market.connectClient();
        f.call(a, quotesFor(1));
        f.call(a, quotesFor(2, "NQ"));
        f.call(b, quotesFor(1));
        // Two of the three subscriptions belong to the leaving client. The other client uses the
        // same ticker id 1, which must not be swept away with them.
        f.keep(f.market.disconnectClient(a));
        QCOMPARE(f.market.counts().subscriptions, 1);
        QCOMPARE(f.market.counts().clients, 1);
        f.clear();
        f.keep(f.market.step({{"ES", "FUT", 1}, {"NQ", "FUT", 1}}));
        QVERIFY(f.ticks(a, 1).isEmpty());
        QCOMPARE(f.ticks(b, 1).size(), 3);
        // A scripted tick up was asked for, yet the quote is still the start quote, because losing
        // its one subscriber made the instrument idle.
        QCOMPARE(f.quote("NQ").bidTicks, PaperMarket::startQuote("NQ", "FUT").bidTicks); // idle now
    }

    // ---- matching ----

    // An order priced from the bid, ask or last (plus an offset in ticks),
    // then the market moved tick by tick: when it fills, and at what.
    void matching_data() {
        // A row reads as: place an order of this type at from plus offset, then make the moves.
        // fillsAfter 0 means a fill on arrival, and -1 means the order must still be working after
        // the last move.
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("from");     // "bid", "ask" or "last"
        QTest::addColumn<double>("offset");    // ticks, may be between two
        QTest::addColumn<QString>("lastAt");   // where last stands when the order arrives
        QTest::addColumn<QList<int>>("moves"); // one step each
        QTest::addColumn<int>("fillsAfter");   // moves before the fill; -1: never
        QTest::addColumn<QString>("fillsAt");  // "bid", "ask" or "limit", when it fills
        QTest::addColumn<QString>("symbol");

        using L = QList<int>;
        const QString es = QStringLiteral("ES");
        // clang-format off
        QTest::newRow("MKT BUY fills at the ask")
            << "BUY" << "MKT" << "bid" << 0.0 << "bid" << L{} << 0 << "ask" << es;
        QTest::newRow("MKT SELL fills at the bid")
            << "SELL" << "MKT" << "bid" << 0.0 << "ask" << L{} << 0 << "bid" << es;
        QTest::newRow("LMT BUY at the ask fills at once")
            << "BUY" << "LMT" << "ask" << 0.0 << "bid" << L{} << 0 << "ask" << es;
        QTest::newRow("LMT BUY above the ask fills at the ask")
            << "BUY" << "LMT" << "ask" << 3.0 << "bid" << L{} << 0 << "ask" << es;
        // With bid 20000 the ask is 20001 and the limit 20000. The moves take the ask to 20002,
        // 20001 and 20000, so the third one fills the order.
        QTest::newRow("LMT BUY at the bid fills at its limit when the ask comes down")
            << "BUY" << "LMT" << "bid" << 0.0 << "bid" << L{1, -1, -1} << 3 << "limit" << es;
        // A limit order is matched against the other side of the quote, not against the last: the
        // last stands right at the limit when this arrives, and it still rests.
        QTest::newRow("LMT BUY at the last (the bid) rests while the market rises")
            << "BUY" << "LMT" << "last" << 0.0 << "bid" << L{1, 1} << -1 << "" << es;
        QTest::newRow("LMT BUY two below the bid waits for the ask")
            << "BUY" << "LMT" << "bid" << -2.0 << "bid" << L{-1, -1, -1} << 3 << "limit" << es;
        // With bid 20000 the limit is 19999.5. The ask goes to 20000 and then to 19999, and the
        // fill is at 19999.5: a limit order that has rested fills at its own price, even where the
        // ask is better by then.
        QTest::newRow("LMT BUY between two ticks fills at its limit")
            << "BUY" << "LMT" << "bid" << -0.5 << "bid" << L{-1, -1} << 2 << "limit" << es;
        QTest::newRow("LMT SELL at the bid fills at once")
            << "SELL" << "LMT" << "bid" << 0.0 << "bid" << L{} << 0 << "bid" << es;
        QTest::newRow("LMT SELL below the bid fills at the bid")
            << "SELL" << "LMT" << "bid" << -3.0 << "ask" << L{} << 0 << "bid" << es;
        QTest::newRow("LMT SELL at the ask fills at its limit when the bid rises")
            << "SELL" << "LMT" << "ask" << 0.0 << "bid" << L{1} << 1 << "limit" << es;
        QTest::newRow("LMT SELL at the last (the ask) rests while the market falls")
            << "SELL" << "LMT" << "last" << 0.0 << "ask" << L{-1, -1} << -1 << "" << es;
        QTest::newRow("STP BUY at the ask triggers at once")
            << "BUY" << "STP" << "ask" << 0.0 << "bid" << L{} << 0 << "ask" << es;
        // The stop level lies below the ask, and a buy stop triggers once the ask is at or above
        // its level, so this one is already past it on arrival.
        QTest::newRow("STP BUY at the last (the bid) triggers at once at the ask")
            << "BUY" << "STP" << "last" << 0.0 << "bid" << L{} << 0 << "ask" << es;
        // With ask 20001 the stop is at 20003. The moves put the ask at 20002, then 20002 again,
        // then 20003; the step of zero checks that time passing without a price change triggers
        // nothing.
        QTest::newRow("STP BUY above the ask triggers at the ask when it rises")
            << "BUY" << "STP" << "ask" << 2.0 << "bid" << L{1, 0, 1} << 3 << "ask" << es;
        QTest::newRow("STP BUY above the ask waits while the market falls")
            << "BUY" << "STP" << "ask" << 1.0 << "ask" << L{-1, -1} << -1 << "" << es;
        // A stop pays the market's price, not its own level: from ask 20001 the stop is 20001.5,
        // the move takes the ask to 20002, and the fill is at 20002.
        QTest::newRow("STP BUY between two ticks triggers past it")
            << "BUY" << "STP" << "ask" << 0.5 << "bid" << L{1} << 1 << "ask" << es;
        QTest::newRow("STP SELL at the bid triggers at once")
            << "SELL" << "STP" << "bid" << 0.0 << "bid" << L{} << 0 << "bid" << es;
        QTest::newRow("STP SELL at the last (the ask) triggers at once at the bid")
            << "SELL" << "STP" << "last" << 0.0 << "ask" << L{} << 0 << "bid" << es;
        // With bid 20000 the stop is at 19998. The bid goes 19999, 20000, 19999, 19998, so coming
        // near and turning back isn't enough, and the fourth move triggers it.
        QTest::newRow("STP SELL below the bid triggers at the bid when it falls")
            << "SELL" << "STP" << "bid" << -2.0 << "bid" << L{-1, 1, -1, -1} << 4 << "bid" << es;
        QTest::newRow("STP SELL below the bid waits while the market rises")
            << "SELL" << "STP" << "bid" << -1.0 << "bid" << L{1, 1} << -1 << "" << es;
        QTest::newRow("STP SELL between two ticks triggers past it")
            << "SELL" << "STP" << "bid" << -0.5 << "bid" << L{-1} << 1 << "bid" << es;
        // The stock rows repeat one limit and one stop case at 100 ticks per point, where a price
        // such as 123.45 has no exact float. A level must still match its tick after the trip
        // through the wire price.
        QTest::newRow("stock LMT BUY at the bid fills at its limit in cents")
            << "BUY" << "LMT" << "bid" << 0.0 << "bid" << L{-1} << 1 << "limit" << "MSFT";
        QTest::newRow("stock STP SELL below the bid fills at the bid")
            << "SELL" << "STP" << "bid" << -1.0 << "bid" << L{-1} << 1 << "bid" << "MSFT";
        // clang-format on
    }
    void matching() {
        QFETCH(QString, action);
        QFETCH(QString, type);
        QFETCH(QString, from);
        QFETCH(double, offset);
        QFETCH(QString, lastAt);
        QFETCH(QList<int>, moves);
        QFETCH(int, fillsAfter);
        QFETCH(QString, fillsAt);
        QFETCH(QString, symbol);
        const QString secType = symbol == QLatin1String("ES") ? "FUT" : "STK";

        Fixture f;
        const ClientId c = f.market.connectClient();
        // The subscription keeps the instrument live from the start, so the set-up move below
        // takes effect before there is an order to hold it.
        f.call(c, quotesFor(1, symbol, secType, "X")); // live, so it moves
        // From bid 20000, ask 20001 and last 20000, one tick down gives 19999, 20000 and 20000,
        // which puts the last at the ask. The quote is read after this, so the row's offsets start
        // from the moved price.
        if (lastAt == QLatin1String("ask"))
            f.move(-1, symbol, secType); // down: the old bid traded, last is the new ask
        const Quote q = f.quote(symbol, secType);
        QCOMPARE(q.lastTicks, lastAt == QLatin1String("ask") ? q.askTicks : q.bidTicks);
        const qint64 base = from == QLatin1String("bid")   ? q.bidTicks
                            : from == QLatin1String("ask") ? q.askTicks
                                                           : q.lastTicks;
        const float level = f.price(static_cast<double>(base) + offset, symbol, secType);
        f.clear();
        // Each type gets the level in the field it reads and 0 in the other. A market order gets
        // neither, so the level worked out above plays no part in its rows.
        f.call(c, orderFor(10, action, type, type == QLatin1String("LMT") ? level : 0,
                           type == QLatin1String("STP") ? level : 0, symbol, secType));
        // "Submitted" comes first even for an order that fills on arrival, so the first entry is
        // the same in all rows.
        QCOMPARE(f.statusNames(c, 10).value(0), QStringLiteral("Submitted"));
        QCOMPARE(f.statuses(c, 10).at(0).remaining, 1);

        // Reads the quote at the moment of the fill, since a bid or ask expected after some moves
        // isn't the one the order was priced from. A failed check returns from the lambda alone,
        // which is harmless as both callers return right after it.
        const auto expectFillNow = [&] {
            const Quote now = f.quote(symbol, secType);
            const float expected = fillsAt == QLatin1String("bid")   ? now.bid()
                                   : fillsAt == QLatin1String("ask") ? now.ask()
                                                                     : level;
            QCOMPARE(f.statusNames(c, 10), (QStringList{"Submitted", "Filled"}));
            const proto::OrderStatus filled = f.statuses(c, 10).at(1);
            QCOMPARE(filled.filled, 1);
            QCOMPARE(filled.remaining, 0);
            QCOMPARE(filled.avgFillPrice, expected);
            QVERIFY(!f.working(c, 10));
        };
        if (fillsAfter == 0) {
            expectFillNow();
            return;
        }
        for (int i = 0; i < moves.size(); ++i) {
            // Checked ahead of each move, so a fill that comes a step too early fails here instead
            // of passing for the expected one.
            QCOMPARE(f.statusNames(c, 10), QStringList{"Submitted"});
            QVERIFY(f.working(c, 10));
            f.move(moves[i], symbol, secType);
            if (i + 1 == fillsAfter) {
                expectFillNow();
                return;
            }
        }
        // Reaching this point means no fill was seen where the row expected one. It also catches a
        // row whose fillsAfter is larger than its number of moves.
        QCOMPARE(fillsAfter, -1);
        QCOMPARE(f.statusNames(c, 10), QStringList{"Submitted"});
        QVERIFY(f.working(c, 10));
    }

    void fillAndSubmitLinesGoOnTheBlotter() {
        Fixture f;
        const ClientId c = f.market.connectClient();
        f.call(c, proto::OrderGroup{std::nullopt});
        f.call(c, orderFor(3030, "BUY", "MKT"));
        // The three lines are the end of the group, the submission and the fill, in that order.
        // Writing an empty group gets a line of its own although no group was open.
        QCOMPARE(f.blotter.size(), 3);
        QVERIFY2(f.blotter[1].contains("order 3030 submitted: BUY 1 ES FUT 200209 GLOBEX MKT"),
                 qPrintable(f.blotter[1]));
        QVERIFY2(f.blotter[2].contains(
                     QStringLiteral("order 3030 filled: BUY 1 ES FUT at %1").arg(f.quote().ask())),
                 qPrintable(f.blotter[2]));
    }

    // ---- order groups ----

    void whenOneOfAPairFillsTheOtherIsCancelled_data() {
        // The limit sits two ticks above the bid and the stop two below. In the first row the bid
        // goes +1, 0, +1, +2 and meets the limit on the last move; the second row is its mirror
        // image and meets the stop.
        QTest::addColumn<QList<int>>("moves");
        QTest::addColumn<qint32>("fills");
        QTest::addColumn<qint32>("cancelled");
        QTest::newRow("target reached") << QList<int>{1, -1, 1, 1} << 1 << 2;
        QTest::newRow("stop reached") << QList<int>{-1, 1, -1, -1} << 2 << 1;
    }
    void whenOneOfAPairFillsTheOtherIsCancelled() {
        QFETCH(QList<int>, moves);
        QFETCH(qint32, fills);
        QFETCH(qint32, cancelled);
        Fixture f;
        const ClientId c = f.market.connectClient();
        f.call(c, quotesFor(9));
        const Quote q = f.quote();
        f.call(c, proto::OrderGroup{1});
        f.call(c, orderFor(1, "SELL", "LMT", f.price(q.bidTicks + 2)));
        f.call(c, orderFor(2, "SELL", "STP", 0, f.price(q.bidTicks - 2)));
        // Plays all moves but the last. Both orders must still be working then, which ties the
        // fill and the cancellation to the one step that follows.
        for (int ticks : moves.mid(0, moves.size() - 1))
            f.move(ticks);
        QCOMPARE(f.statusNames(c, 1), QStringList{"Submitted"});
        QCOMPARE(f.statusNames(c, 2), QStringList{"Submitted"});
        f.move(moves.last());
        QCOMPARE(f.statusNames(c, fills), (QStringList{"Submitted", "Filled"}));
        QCOMPARE(f.statusNames(c, cancelled), (QStringList{"Submitted", "Cancelled"}));
        const proto::OrderStatus gone = f.statuses(c, cancelled).at(1);
        QCOMPARE(gone.filled, 0);
        // Both counts return to zero: the pair has left the working orders, and a group with
        // nothing left in it is dropped as well.
        QCOMPARE(f.market.counts().workingOrders, 0);
        QCOMPARE(f.market.counts().groups, 0);
        // The cancellation is the last line, so the partner's fill was written before it.
        QVERIFY(f.blotter.last().contains(QStringLiteral("order %1 cancelled").arg(cancelled)));
    }

    void whereTwoOfAGroupCouldFillTheStopFills() {
        Fixture f;
        const ClientId c = f.market.connectClient();
        f.call(c, quotesFor(9));
        const Quote q = f.quote();
        f.call(c, proto::OrderGroup{4});
        // One tick up reaches both: the limit was sent first, the stop still wins.
        f.call(c, orderFor(1, "SELL", "LMT", f.price(q.bidTicks + 1)));
        // From bid 20000 and ask 20001 the limit is at 20001 and the stop at 20002. One tick up
        // makes the quote 20001 and 20002, which touches both levels in the same step.
        f.call(c, orderFor(2, "BUY", "STP", 0, f.price(q.askTicks + 1)));
        f.move(1);
        QCOMPARE(f.statusNames(c, 2), (QStringList{"Submitted", "Filled"}));
        QCOMPARE(f.statuses(c, 2).at(1).avgFillPrice, f.quote().ask());
        QCOMPARE(f.statusNames(c, 1), (QStringList{"Submitted", "Cancelled"}));
    }

    // Running the same orders with and without a group shows that the cancellations come from the
    // group and not from the prices.
    void atMostOneOrderOfAGroupFillsInAStep_data() {
        QTest::addColumn<bool>("grouped");
        QTest::newRow("grouped") << true;
        QTest::newRow("no group") << false;
    }
    void atMostOneOrderOfAGroupFillsInAStep() {
        QFETCH(bool, grouped);
        Fixture f;
        const ClientId c = f.market.connectClient();
        f.call(c, quotesFor(9));
        const Quote q = f.quote();
        f.call(c, proto::OrderGroup{grouped ? std::optional<qint32>(2) : std::nullopt});
        // Two sell limits share the old ask, and one tick up brings the bid there, so both could
        // fill in the same step. Being alike in type and level, they are taken in the order sent,
        // and the first one fills. The third, a buy far below, isn't reached and can end by
        // cancellation alone.
        f.call(c, orderFor(1, "SELL", "LMT", f.price(q.askTicks)));
        f.call(c, orderFor(2, "SELL", "LMT", f.price(q.askTicks)));
        f.call(c, orderFor(3, "BUY", "LMT", f.price(q.bidTicks - 5)));
        f.move(1);
        QCOMPARE(f.statusNames(c, 1), (QStringList{"Submitted", "Filled"}));
        QCOMPARE(f.statusNames(c, 2), (QStringList{"Submitted", grouped ? "Cancelled" : "Filled"}));
        QCOMPARE(f.statusNames(c, 3),
                 (grouped ? QStringList{"Submitted", "Cancelled"} : QStringList{"Submitted"}));
    }

    void aMarketOrderOfAGroupCancelsItsWorkingOrders() {
        Fixture f;
        const ClientId c = f.market.connectClient();
        // No subscription is made, so the start quote is the price the orders meet. Nothing moves
        // in this test: the market order's fill on arrival is what ends the group.
        const Quote q = PaperMarket::startQuote("ES", "FUT");
        f.call(c, proto::OrderGroup{3});
        f.call(c, orderFor(1, "SELL", "STP", 0, f.price(q.bidTicks - 5)));
        f.call(c, orderFor(2, "BUY", "MKT"));
        QCOMPARE(f.statusNames(c, 2), (QStringList{"Submitted", "Filled"}));
        QCOMPARE(f.statusNames(c, 1), (QStringList{"Submitted", "Cancelled"}));
    }

    // The other side of an exit pair must not outlive its partner's fill,
    // even when the partner filled the moment it arrived.
    void anOrderSentToAGroupThatHasFilledIsCancelledAtOnce() {
        Fixture f;
        const ClientId c = f.market.connectClient();
        const Quote q = PaperMarket::startQuote("ES", "FUT");
        f.call(c, proto::OrderGroup{1});
        // A sell limit one tick below the bid can trade at once, so the group has already filled
        // when its second order arrives.
        f.call(c, orderFor(1, "SELL", "LMT", f.price(q.bidTicks - 1))); // marketable
        f.call(c, orderFor(2, "SELL", "STP", 0, f.price(q.bidTicks - 8)));
        QCOMPARE(f.statusNames(c, 1), (QStringList{"Submitted", "Filled"}));
        QCOMPARE(f.statusNames(c, 2), (QStringList{"Submitted", "Cancelled"}));
        QVERIFY(!f.working(c, 2));
        // Writing the group again starts over: the next pair works.
        f.call(c, proto::OrderGroup{1});
        // The group has the same number and the stop the same level as before; the new OrderGroup
        // call alone makes this one rest where order 2 was cancelled.
        f.call(c, orderFor(3, "SELL", "STP", 0, f.price(q.bidTicks - 8)));
        QCOMPARE(f.statusNames(c, 3), QStringList{"Submitted"});
        QVERIFY(f.working(c, 3));
    }

    void groupsBelongToTheirConnectionAndEmptyEndsTheGroup() {
        Fixture f;
        const ClientId a = f.market.connectClient();
        const ClientId b = f.market.connectClient();
        f.call(a, quotesFor(9));
        const Quote q = f.quote();
        f.call(a, proto::OrderGroup{1});
        f.call(a, orderFor(1, "SELL", "LMT", f.price(q.askTicks)));
        // Ends the current group for orders sent from here on. Order 1 stays in group 1, while
        // order 2 belongs to none.
        f.call(a, proto::OrderGroup{std::nullopt});
        f.call(a, orderFor(2, "SELL", "STP", 0, f.price(q.bidTicks - 5)));
        f.call(b, proto::OrderGroup{1});
        f.call(b, orderFor(1, "SELL", "STP", 0, f.price(q.bidTicks - 5)));
        // The bid rises to the old ask and fills the first client's order 1. Two orders could be
        // wrongly cancelled by that: order 2, sent after the group ended, and the other client's
        // order in its own group 1.
        f.move(1);
        QCOMPARE(f.statusNames(a, 1), (QStringList{"Submitted", "Filled"}));
        QCOMPARE(f.statusNames(a, 2), QStringList{"Submitted"});
        QCOMPARE(f.statusNames(b, 1), QStringList{"Submitted"});
        QCOMPARE(f.market.counts().workingOrders, 2);
    }

    void aGoneClientsWorkingOrdersKeepWorkingAndFill() {
        Fixture f;
        const ClientId a = f.market.connectClient();
        const ClientId b = f.market.connectClient();
        // The second client's subscription gives the step a listener, so the test can tell reports
        // that were dropped from a step that did nothing.
        f.call(b, quotesFor(2));
        const Quote q = f.quote();
        f.call(a, proto::OrderGroup{6});
        f.call(a, orderFor(40, "SELL", "LMT", f.price(q.askTicks)));
        f.call(a, orderFor(50, "SELL", "STP", 0, f.price(q.bidTicks - 4)));
        // Taken while the client is still connected, because the client id stops leading to a
        // session once it has gone, and the session is what its orders belong to.
        const SessionId session = f.market.sessionOf(a);
        f.keep(f.market.disconnectClient(a));
        QVERIFY(f.blotter.last().contains("2 working order(s) keep working"));
        QVERIFY(f.market.isWorking(session, 40));
        f.clear();
        f.move(1);
        QVERIFY(f.statuses(a, 40).empty()); // its reports go nowhere
        QCOMPARE(f.ticks(b, 2).size(), 3);
        // The blotter still records the fill and the cancellation, though no connection is left to
        // receive them, and group 6 still works after its owner has left.
        QCOMPARE(f.blotter.size(), 2);
        QVERIFY2(f.blotter[0].contains(QStringLiteral("client %1 order 40 filled").arg(a)),
                 qPrintable(f.blotter[0]));
        QVERIFY2(f.blotter[1].contains(QStringLiteral("client %1 order 50 cancelled").arg(a)),
                 qPrintable(f.blotter[1]));
        QCOMPARE(f.market.counts().workingOrders, 0);
    }

    // ---- rejections ----

    void refusedOrdersGetAnErrorThenRejected_data() {
        // The code splits the refusals in two: 200 for an instrument that isn't fully named, 201
        // for a complete one with something wrong in the order itself.
        QTest::addColumn<qint32>("orderId");
        QTest::addColumn<QString>("action");
        QTest::addColumn<qint32>("quantity");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("secType");
        QTest::addColumn<QString>("exchange");
        QTest::addColumn<QString>("type");
        QTest::addColumn<float>("price");
        QTest::addColumn<float>("auxPrice");
        QTest::addColumn<qint32>("code");
        const float inf = std::numeric_limits<float>::infinity();
        const float nan = std::numeric_limits<float>::quiet_NaN();
        // clang-format off
        QTest::newRow("no symbol")
            << 5 << "BUY" << 1 << "" << "FUT" << "GLOBEX" << "MKT" << 0.f << 0.f << 200;
        QTest::newRow("no secType")
            << 5 << "BUY" << 1 << "ES" << "" << "GLOBEX" << "MKT" << 0.f << 0.f << 200;
        QTest::newRow("no exchange")
            << 5 << "BUY" << 1 << "ES" << "FUT" << "" << "MKT" << 0.f << 0.f << 200;
        QTest::newRow("order id 0")
            << 0 << "BUY" << 1 << "ES" << "FUT" << "GLOBEX" << "MKT" << 0.f << 0.f << 201;
        QTest::newRow("quantity 0")
            << 5 << "BUY" << 0 << "ES" << "FUT" << "GLOBEX" << "MKT" << 0.f << 0.f << 201;
        QTest::newRow("quantity -1")
            << 5 << "SELL" << -1 << "ES" << "FUT" << "GLOBEX" << "MKT" << 0.f << 0.f << 201;
        QTest::newRow("action HOLD")
            << 5 << "HOLD" << 1 << "ES" << "FUT" << "GLOBEX" << "MKT" << 0.f << 0.f << 201;
        QTest::newRow("action in lower case")
            << 5 << "buy" << 1 << "ES" << "FUT" << "GLOBEX" << "MKT" << 0.f << 0.f << 201;
        QTest::newRow("order type MOC")
            << 5 << "BUY" << 1 << "ES" << "FUT" << "GLOBEX" << "MOC" << 0.f << 0.f << 201;
        // auxPrice holds a plausible level here, so the row also shows that a limit order doesn't
        // fall back on the other price field. The stop without auxPrice below does the same the
        // other way round.
        QTest::newRow("limit without price")
            << 5 << "SELL" << 1 << "ES" << "FUT" << "GLOBEX" << "LMT" << 0.f << 5000.f << 201;
        QTest::newRow("limit at a negative price")
            << 5 << "SELL" << 1 << "ES" << "FUT" << "GLOBEX" << "LMT" << -5000.f << 0.f << 201;
        QTest::newRow("limit at infinity")
            << 5 << "SELL" << 1 << "ES" << "FUT" << "GLOBEX" << "LMT" << inf << 0.f << 201;
        // NaN needs rows of its own: each ordering comparison with it is false, so a check written
        // as "price <= 0" would let it through. Infinity passes such a check too.
        QTest::newRow("limit at NaN")
            << 5 << "BUY" << 1 << "ES" << "FUT" << "GLOBEX" << "LMT" << nan << 0.f << 201;
        QTest::newRow("stop without auxPrice")
            << 5 << "SELL" << 1 << "ES" << "FUT" << "GLOBEX" << "STP" << 4990.f << 0.f << 201;
        QTest::newRow("stop at a negative auxPrice")
            << 5 << "SELL" << 1 << "ES" << "FUT" << "GLOBEX" << "STP" << 0.f << -1.f << 201;
        QTest::newRow("stop at NaN")
            << 5 << "SELL" << 1 << "ES" << "FUT" << "GLOBEX" << "STP" << 0.f << nan << 201;
        // clang-format on
    }
    void refusedOrdersGetAnErrorThenRejected() {
        QFETCH(qint32, orderId);
        QFETCH(QString, action);
        QFETCH(qint32, quantity);
        QFETCH(QString, symbol);
        QFETCH(QString, secType);
        QFETCH(QString, exchange);
        QFETCH(QString, type);
        QFETCH(float, price);
        QFETCH(float, auxPrice);
        QFETCH(qint32, code);
        Fixture f;
        const ClientId c = f.market.connectClient();
        // Quantity and exchange are set afterwards because orderFor fills them in itself: the
        // quantity is fixed at 1 and the exchange follows from the security type.
        proto::SubmitOrder order =
            orderFor(orderId, action, type, price, auxPrice, symbol, secType);
        order.quantity = quantity;
        order.exchange = exchange;
        f.call(c, order);
        // Exactly two events in a fixed order, the error and then the status, so a program already
        // knows the reason when it reads "Rejected".
        QCOMPARE(f.events.size(), size_t(2));
        const auto* error = std::get_if<proto::Error>(&f.events[0].event);
        QVERIFY(error);
        QCOMPARE(error->id, orderId);
        QCOMPARE(error->code, code);
        QVERIFY(!error->message.isEmpty());
        const auto* status = std::get_if<proto::OrderStatus>(&f.events[1].event);
        QVERIFY(status);
        QCOMPARE(status->orderId, orderId);
        QCOMPARE(status->status, QStringLiteral("Rejected"));
        QCOMPARE(status->filled, 0);
        QCOMPARE(f.market.counts().workingOrders, 0);
        // The order is checked before it touches the market's state: no instrument is created for
        // it, nothing rests, and these refusals leave no blotter line.
        QCOMPARE(f.market.counts().instruments, 0);
        QVERIFY(f.blotter.isEmpty());
    }

    void anOrderIdUsedOnTheConnectionIsRefused() {
        Fixture f;
        const ClientId a = f.market.connectClient();
        const ClientId b = f.market.connectClient();
        const Quote q = PaperMarket::startQuote("ES", "FUT");
        // Four ticks below the bid, so it rests and is still there when the second order with the
        // same id arrives.
        f.call(a, orderFor(7, "BUY", "LMT", f.price(q.bidTicks - 4)));
        f.call(a, orderFor(7, "SELL", "MKT"));
        // Both entries carry id 7, but the "Rejected" is about the second order. A status alone
        // therefore doesn't prove that the first has ended, which is why the working order is
        // checked next.
        QCOMPARE(f.statusNames(a, 7), (QStringList{"Submitted", "Rejected"}));
        QCOMPARE(f.errors(a).at(0).code, 201);
        QVERIFY(f.working(a, 7)); // the first one is untouched
        // Another connection has ids of its own; a refused id stays used.
        f.call(b, orderFor(7, "BUY", "MKT"));
        QCOMPARE(f.statusNames(b, 7), (QStringList{"Submitted", "Filled"}));
        f.call(b, orderFor(8, "BUY", "MOC"));
        f.call(b, orderFor(8, "BUY", "MKT"));
        // The first rejection is for the order type and the second for the used id, although the
        // second order would have been fine by itself.
        QCOMPARE(f.statusNames(b, 8), (QStringList{"Rejected", "Rejected"}));
    }

    // Finished orders leave memory for the account; their ids stay used,
    // however many a session places.
    void finishedOrdersLeaveMemoryAndTheirIdsStayUsed() {
        Fixture f;
        const ClientId c = f.market.connectClient();
        for (qint32 id = 1; id <= 300; ++id)
            f.call(c, orderFor(id, "BUY", "MKT"));
        QCOMPARE(f.statusNames(c, 300), (QStringList{"Submitted", "Filled"}));
        // All 300 orders filled on arrival, so nothing is working while the count of orders taken
        // stays at 300: the two numbers are kept apart.
        QCOMPARE(f.market.counts().workingOrders, 0);
        QCOMPARE(f.market.counts().ordersTaken, qint64(300));
        f.clear();
        f.call(c, orderFor(150, "BUY", "MKT")); // below the highest: looked up
        QCOMPARE(f.statusNames(c, 150), QStringList{"Rejected"});
        QCOMPARE(f.errors(c).at(0).code, 201);
        f.call(c, orderFor(1000, "BUY", "MKT")); // ids need not follow on
        QCOMPARE(f.statusNames(c, 1000), (QStringList{"Submitted", "Filled"}));
        f.call(c, orderFor(500, "BUY", "MKT")); // nor go up
        QCOMPARE(f.statusNames(c, 500), (QStringList{"Submitted", "Filled"}));
        f.call(c, orderFor(500, "BUY", "MKT"));
        // The list has not been cleared since the accepted order 500, so its two statuses come
        // first and the refusal of the repeat is the third entry.
        QCOMPARE(f.statusNames(c, 500), (QStringList{"Submitted", "Filled", "Rejected"}));
    }

    // ---- the price index ----

    // Resting limits and stops on both sides at many levels: after each step
    // exactly those its quote reaches fill, in the order they were sent.
    void aStepFillsWhatItsQuoteReachesAmongManyResting() {
        Fixture f;
        const ClientId c = f.market.connectClient();
        f.call(c, quotesFor(1));
        const Quote start = f.quote();
        struct Resting {
            qint32 id;
            bool buy;
            bool limit;
            qint64 level;
        };
        std::vector<Resting> resting;
        qint32 id = 1;
        // Each distance adds four orders, which makes 160 over 40 levels. All levels lie away from
        // the quote on the side that doesn't trigger, so none of them fills on arrival.
        for (qint64 d = 1; d <= 40; ++d) {
            resting.push_back({id++, false, true, start.bidTicks + d});  // sell limit above
            resting.push_back({id++, true, false, start.askTicks + d});  // buy stop above
            resting.push_back({id++, true, true, start.askTicks - d});   // buy limit below
            resting.push_back({id++, false, false, start.bidTicks - d}); // sell stop below
        }
        for (const Resting& r : resting) {
            const float level = f.price(double(r.level));
            f.call(c, orderFor(r.id, r.buy ? "BUY" : "SELL", r.limit ? "LMT" : "STP",
                               r.limit ? level : 0, r.limit ? 0 : level));
        }
        // Confirms that all 160 are resting before the first move; one refused or filled early
        // would make the comparisons below misleading.
        QCOMPARE(f.market.counts().workingOrders, int(resting.size()));
        std::set<qint32> filled;
        // The path climbs 12 ticks, falls 30 to end 18 below the start, and comes back 6. It
        // crosses levels that have already filled, so an order left behind in the market's index
        // would show up as a second fill.
        QList<int> path;
        for (int i = 0; i < 12; ++i)
            path << 1;
        for (int i = 0; i < 30; ++i)
            path << -1;
        for (int i = 0; i < 6; ++i)
            path << 1;
        for (const int move : path) {
            f.clear();
            f.move(move);
            const Quote q = f.quote();
            QList<qint32> expected;
            // Works out the answer the slow way, by testing each order against the new quote. A
            // limit is reached when the opposite side comes to its level, a stop when that side
            // has moved to or beyond it against the order.
            for (const Resting& r : resting) {
                const bool reached = r.limit
                                         ? (r.buy ? q.askTicks <= r.level : q.bidTicks >= r.level)
                                         : (r.buy ? q.askTicks >= r.level : q.bidTicks <= r.level);
                // insert reports whether the id was new, so an order is expected once, in the step
                // that first reaches it. The first tick up expects orders 1 and 2, the next one 5
                // and 6.
                if (reached && filled.insert(r.id).second)
                    expected << r.id;
            }
            QList<qint32> actual;
            for (const Delivery& d : f.events) {
                const auto* st = std::get_if<proto::OrderStatus>(&d.event);
                if (st && st->status == QLatin1String("Filled"))
                    actual << st->orderId;
            }
            // Lists are compared and not sets, so two orders filled in the same step must also be
            // reported in the order they were sent. On steps that reach nothing new, both lists
            // have to be empty.
            QCOMPARE(actual, expected);
        }
        QCOMPARE(f.market.counts().workingOrders, int(resting.size() - filled.size()));
        // Guards the test itself. The climb fills 12 sell limits and 12 buy stops, the fall 18 buy
        // limits and 18 sell stops, 60 in all, which leaves 100 of the 160 resting.
        QVERIFY(filled.size() > 40 && filled.size() < resting.size());
    }

    // ---- limits ----

    void workingOrdersAreCappedPerSessionAndInAll() {
        // The numbers are chosen so that each cap is met separately: the first client stops at its
        // own 3, and the second at its third order, when 3 and 2 have used up the total of 5.
        MarketLimits limits;
        limits.workingPerSession = 3;
        limits.working = 5;
        Fixture f(PaperMarket::kDefaultSeed, limits);
        const ClientId a = f.market.connectClient();
        const ClientId b = f.market.connectClient();
        // A buy limit 100 ticks below the bid can't fill here, as nothing moves the price, so each
        // accepted order keeps taking up room.
        const float far = f.price(double(PaperMarket::startQuote("ES", "FUT").bidTicks - 100));
        for (qint32 id = 1; id <= 4; ++id)
            f.call(a, orderFor(id, "BUY", "LMT", far));
        QCOMPARE(f.statusNames(a, 3), QStringList{"Submitted"});
        QCOMPARE(f.statusNames(a, 4), QStringList{"Rejected"});
        QCOMPARE(f.errors(a).at(0).code, 400);
        QCOMPARE(f.errors(a).at(0).id, 4);
        f.call(a, orderFor(5, "BUY", "MKT")); // never rests: never capped
        QCOMPARE(f.statusNames(a, 5), (QStringList{"Submitted", "Filled"}));
        for (qint32 id = 1; id <= 3; ++id)
            f.call(b, orderFor(id, "BUY", "LMT", far));
        QCOMPARE(f.statusNames(b, 2), QStringList{"Submitted"});
        QCOMPARE(f.statusNames(b, 3), QStringList{"Rejected"});
        QCOMPARE(f.errors(b).at(0).code, 400);
        QCOMPARE(f.market.counts().workingOrders, 5);
        // The refused order's id is taken like any rejected one.
        f.call(b, orderFor(3, "BUY", "MKT"));
        QCOMPARE(f.errors(b).at(1).code, 201);
    }

    void instrumentsAreCappedInAll() {
        MarketLimits limits;
        limits.instruments = 3;
        // Room is counted over all clients, so the second client is bound by what the first one
        // has subscribed.
        Fixture f(PaperMarket::kDefaultSeed, limits);
        const ClientId a = f.market.connectClient();
        const ClientId b = f.market.connectClient();
        f.call(a, quotesFor(1, "ES"));
        f.call(a, quotesFor(2, "NQ"));
        f.call(a, quotesFor(3, "AAPL", "STK", "X"));
        f.call(a, quotesFor(4, "IBM", "STK", "X"));
        QCOMPARE(f.ticks(a, 4), QStringList{});
        QCOMPARE(f.errors(a).at(0).code, 400);
        QCOMPARE(f.errors(a).at(0).id, 4);
        // An order needs a live instrument just as a subscription does, so even a market order is
        // rejected when its instrument would be one too many.
        f.call(b, orderFor(1, "BUY", "MKT", 0, 0, "IBM", "STK"));
        QCOMPARE(f.statusNames(b, 1), QStringList{"Rejected"});
        f.call(b, quotesFor(1, "ES")); // a live one takes no more room
        QCOMPARE(f.ticks(b, 1).size(), 6);
        // Unsubscribing makes that instrument idle. Idle ones are still held but don't count
        // against the cap, so the subscription refused above now goes through.
        f.call(a, proto::UnsubscribeQuotes{3});
        f.call(a, quotesFor(4, "IBM", "STK", "X"));
        QCOMPARE(f.ticks(a, 4).size(), 6);
        QCOMPARE(f.market.counts().instruments - f.market.counts().idleInstruments, 3);
    }

    // The cap is on sessions with a working order: a new session is refused
    // while it is reached, a known one is always taken up again, and an
    // order that would be a session's first working one is rejected.
    void sessionsWithAWorkingOrderAreCapped() {
        MarketLimits limits;
        limits.sessions = 2;
        limits.lateMs = 0;
        Fixture f(PaperMarket::kDefaultSeed, limits);
        const QString a(16, u'a'), b(16, u'b'), c(16, u'c'), d(16, u'd');
        const float far = f.price(double(PaperMarket::startQuote("ES", "FUT").bidTicks - 100));
        const ClientId aClient = f.market.connectSession(a, "x", 10).client;
        // This session has to connect before the cap is reached, since a new one would be refused
        // afterwards. It holds no working order yet, so it doesn't count.
        const ClientId cClient = f.market.connectSession(c, "x", 15).client;
        QVERIFY(cClient != 0);
        f.call(aClient, orderFor(1, "BUY", "LMT", far));
        // Disconnecting frees no room: the order goes on working, and its session goes on counting
        // towards the two.
        f.keep(f.market.disconnectClient(aClient, 20));
        const ClientId bClient = f.market.connectSession(b, "x", 30).client;
        f.call(bClient, orderFor(1, "BUY", "LMT", far));
        f.keep(f.market.disconnectClient(bClient, 40));
        // c, connected before, may trade but not rest a third session's order.
        f.call(cClient, orderFor(1, "BUY", "LMT", far));
        QCOMPARE(f.statusNames(cClient, 1), QStringList{"Rejected"});
        QCOMPARE(f.errors(cClient).at(0).code, 400);
        QCOMPARE(f.errors(cClient).at(0).message,
                 QStringLiteral("limit of 2 sessions with a working order reached"));
        // A market order fills at once and rests nowhere, so it doesn't make this a third session
        // with a working order.
        f.call(cClient, orderFor(2, "BUY", "MKT"));
        QCOMPARE(f.statusNames(cClient, 2), (QStringList{"Submitted", "Filled"}));
        const SessionOpening refused = f.market.connectSession(d, "x", 50);
        // A refused opening is told by client id 0 together with a refusal, which carries the same
        // code 400 as the other limits.
        QCOMPARE(refused.client, ClientId(0));
        QCOMPARE(refused.refusal.value().code, 400);
        QVERIFY(refused.refusal->message.startsWith("limit of 2 sessions with a working order"));
        // The cap is still reached, and this session is one of those that fill it. Turning it away
        // would leave its owner unable to get back to the order that is working.
        const SessionOpening again = f.market.connectSession(a, "x", 60);
        QVERIFY(again.client != 0);
        QVERIFY(again.resumed);
        // A's order ends: room for another.
        f.keep(f.market.cancelOrder(again.session, 1, QStringLiteral("test")));
        // One session with a working order is left, the second client's, so the newcomer refused
        // at 50 is accepted now.
        QVERIFY(f.market.connectSession(d, "x", 70).client != 0);
    }

    void callsFromAClientNotConnectedAreIgnored() {
        Fixture f;
        const ClientId c = f.market.connectClient();
        f.keep(f.market.disconnectClient(c));
        // Drops whatever the disconnect itself produced, so that the lists checked below can hold
        // nothing but reactions to the two late calls.
        f.clear();
        f.call(c, quotesFor(1));
        f.call(c, orderFor(1, "BUY", "MKT"));
        // Not even an error is sent, and no instrument is created: a call from an unknown client
        // leaves no trace in events, blotter or counts.
        QVERIFY(f.events.empty());
        QVERIFY(f.blotter.isEmpty());
        QCOMPARE(f.market.counts().instruments, 0);
    }
};

REGISTER_TEST(PaperMarketTest)
#include "tst_paper_market.moc"

/*
 * Checks how PaperMarket behaves over a venue that answers later, with ScriptedVenue playing the
 * venue. A test sends client calls through Seam, makes the venue's reports by hand and looks at
 * what was placed, cancelled and told. Seam puts what calls return and what reports cause into one
 * list, in the order they came, and its helpers search that list. The later tests run a whole
 * server with raw clients and start it again on the same account file, to see that orders, fills
 * and outstanding cancels are taken up without anything being sent twice.
 */
#include "paper/core/session_key.h"
#include "paper/market/paper_market.h"
#include "paper/testing/client/raw_client.h"
#include "paper/tests/scripted_venue.h"

#include <QTemporaryDir>
#include <QTest>

#include "testsupport/test_registry.h"

using namespace paper;
namespace proto = workstation::protocol;
using paper::testing::caughtUpOn;
using paper::testing::Journaled;
using paper::testing::quietOptions;
using paper::testing::RawClient;
using paper::testing::ScriptedVenue;
using paper::testing::Served;

namespace {

// Venue order ids are made from this session's key and the order number, so the same session gives
// the same ids again after a restart.
const QString kSession = QStringLiteral("seam-session-0123456789");

// The last status the client holds for the order, or an empty object if there is none. Its fields
// then read as an empty string or 0, so QTRY_COMPARE can poll this before the first status
// arrives.
QJsonObject lastStatusOf(const RawClient& client, int orderId) {
    QJsonObject last;
    for (const QJsonObject& e : client.named("onOrderStatus"))
        if (e.value("orderId").toInt() == orderId)
            last = e;
    return last;
}

// One ES future unless told otherwise. A limit order has its level in price and a stop order in
// auxPrice, so a stop passes 0 for the first.
proto::SubmitOrder orderFor(qint32 orderId, const QString& action, const QString& type,
                            float price = 0, float auxPrice = 0, qint32 quantity = 1) {
    proto::SubmitOrder call;
    call.orderId = orderId;
    call.action = action;
    call.quantity = quantity;
    call.symbol = QStringLiteral("ES");
    call.secType = QStringLiteral("FUT");
    call.expiry = QStringLiteral("200209");
    call.exchange = QStringLiteral("GLOBEX");
    call.orderType = type;
    call.price = price;
    call.auxPrice = auxPrice;
    return call;
}

// The same order marked as closing. The quantity stays 1; a test that wants more sets it on the
// result.
proto::SubmitOrder closingFor(qint32 orderId, const QString& action, const QString& type,
                              float price = 0, float auxPrice = 0) {
    proto::SubmitOrder call = orderFor(orderId, action, type, price, auxPrice);
    call.closing = true;
    return call;
}

// The workstation over a scripted venue, with everything it told kept: what
// its calls returned and what it told between them.
struct Seam {
    // Declared before the market, which is given its address: members are destroyed in reverse, so
    // the venue outlives the market.
    ScriptedVenue venue;
    PaperMarket market;
    std::vector<Delivery> events;
    QStringList blotter;
    // The connection the calls are made for. A test that connects the session again has to put the
    // new one here.
    ClientId client = 0;

    // Static, so it can be called while the market is still being built.
    static MarketLimits limits() {
        MarketLimits limits;
        limits.lateMs = 0; // the orders here carry no sentAt
        return limits;
    }
    Seam()
        : market(&venue, PaperMarket::kDefaultSeed, limits()) {
        // Set before the session connects, so no output between calls is lost. The callback holds
        // this, so a Seam has to stay where it was built.
        market.setVenueOutput([this](MarketOutput&& out) { keep(std::move(out)); });
        client = market
                     .connectSession(kSession, QStringLiteral("Velquor"), 0,
                                     RunOpening{QStringLiteral("run-1"), std::nullopt})
                     .client;
    }
    // Adds to what is there, so the helpers see the whole history of a test. Ticks are not kept;
    // the test that needs them sets a callback of its own.
    void keep(MarketOutput&& out) {
        events.insert(events.end(), out.events.begin(), out.events.end());
        blotter += out.blotter;
    }
    void call(const proto::Call& c) { keep(market.handle(client, c)); }
    // The id under which the venue knows the client's order; scripted reports have to use it.
    QString idOf(qint32 orderId) const {
        return paper::venueOrderId(paper::sessionKey(kSession), orderId);
    }
    // Each status told is kept, even if equal to the one before, so the count shows whether a
    // report was taken as news.
    std::vector<proto::OrderStatus> statuses(qint32 orderId) const {
        std::vector<proto::OrderStatus> found;
        for (const Delivery& d : events)
            if (const auto* s = std::get_if<proto::OrderStatus>(&d.event);
                s && s->orderId == orderId)
                found.push_back(*s);
        return found;
    }
    // Empty if nothing was told of the order, so dereference it only after something that brings a
    // status.
    std::optional<proto::OrderStatus> last(qint32 orderId) const {
        const auto all = statuses(orderId);
        return all.empty() ? std::nullopt : std::optional(all.back());
    }
    // The id is an order's number or, for a refused quote, the ticker's.
    std::vector<proto::Error> errors(qint32 id) const {
        std::vector<proto::Error> found;
        for (const Delivery& d : events)
            if (const auto* e = std::get_if<proto::Error>(&d.event); e && e->id == id)
                found.push_back(*e);
        return found;
    }
    // A default Position if none was told, so a test asks for the feed with ReqPositions first.
    proto::Position lastPosition() const {
        proto::Position last;
        for (const Delivery& d : events)
            if (const auto* p = std::get_if<proto::Position>(&d.event))
                last = *p;
        return last;
    }
    // Read from the market's own books and not from the events. A contract that was not traded has
    // no entry and counts as 0.
    qint64 net() const {
        const auto* position = market.positions().find("ES", "FUT", "200209");
        return position ? position->net : 0;
    }
    // A long position of `quantity` in ES 200209, bought through the venue.
    void buy(qint32 orderId, qint32 quantity, double price) {
        // The call only brings the order to the venue; it is the fill reported after it that makes
        // the position.
        call(orderFor(orderId, "BUY", "MKT", 0, 0, quantity));
        venue.filled(idOf(orderId), quantity, price);
    }
};

} // namespace

// The seam between the workstation and a venue that answers later: the
// workstation's rules (groups, closing orders, exits, refusals) hold over
// it as they do over the paper market, and what the venue reports reaches
// the clients as it comes.
class PaperVenueSeamTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void anOrderGoesToTheVenueAsTheClientGaveIt() {
        Seam s;
        s.call(orderFor(4, "SELL", "STP", 0, 4990.25f, 2));
        QCOMPARE(s.venue.placed.size(), size_t(1));
        const paper::VenueOrder& sent = s.venue.placed.front();
        QCOMPARE(sent.venueId, s.idOf(4));
        QCOMPARE(sent.side, paper::VenueSide::Sell);
        QCOMPARE(sent.type, paper::VenueOrderType::Stop);
        QCOMPARE(sent.quantity, 2);
        // The client's price is a float and the venue's a double. 4990.25 is a whole number of
        // quarters, which both hold exactly.
        QCOMPARE(sent.stop, 4990.25);
        QCOMPARE(sent.contract.symbol, QStringLiteral("ES"));
        QCOMPARE(sent.contract.expiry, QStringLiteral("200209"));
        QCOMPARE(sent.contract.exchange, QStringLiteral("GLOBEX"));
        QCOMPARE(sent.contract.currency, QString()); // none given: the venue's own
        // Taken by the workstation: "Submitted" at once, working until the venue says.
        QCOMPARE(s.last(4)->status, QStringLiteral("Submitted"));
        QVERIFY(s.market.isWorking(s.market.sessionOf(s.client), 4));
    }

    // A report carries the total filled and the average price so far, not the last part. The
    // market has to book the difference from what it knew: totals of 1, 2 and 3 each add one to
    // the position, and a total of 1 out of 3 leaves 2 remaining.
    void partFillsAreSubmittedWithWhatHasFilledSoFar() {
        Seam s;
        s.call(orderFor(1, "BUY", "LMT", 5000.f, 0, 3));
        const QString id = s.idOf(1);
        s.venue.working(id); // the venue's acknowledgement: nothing new
        QCOMPARE(s.statuses(1).size(), size_t(1));
        s.venue.working(id, 1, 5000.0);
        QCOMPARE(s.last(1)->status, QStringLiteral("Submitted"));
        QCOMPARE(s.last(1)->filled, 1);
        QCOMPARE(s.last(1)->remaining, 2);
        QCOMPARE(s.net(), 1);
        s.venue.working(id, 2, 4999.875); // cumulative: the second part at 4999.75
        QCOMPARE(s.last(1)->filled, 2);
        QCOMPARE(s.last(1)->avgFillPrice, 4999.875f);
        QCOMPARE(s.net(), 2);
        // Told again (after a restart, say): no news.
        const size_t told = s.statuses(1).size();
        s.venue.working(id, 2, 4999.875);
        QCOMPARE(s.statuses(1).size(), told);
        // A catch-up now has the part filled, though the order still works.
        const SessionOpening again =
            s.market.connectSession(kSession, QStringLiteral("Velquor"), 1,
                                    RunOpening{QStringLiteral("run-1"), std::nullopt});
        const auto caughtUp = s.market.catchUpAll(again.catchUp);
        // One entry for the order in its latest state, not one for each status it went through.
        QCOMPARE(caughtUp.size(), size_t(1));
        QCOMPARE(caughtUp.front().filled, 2);
        // The session now has a new connection, and sessionOf() below is asked with that one.
        s.client = again.client;
        // An average of 5000 over 3 puts the last part at 5000.25: 15000 in all, less the 9999.75
        // of the first two.
        s.venue.filled(id, 3, 5000.0);
        QCOMPARE(s.last(1)->status, QStringLiteral("Filled"));
        QCOMPARE(s.last(1)->filled, 3);
        QCOMPARE(s.last(1)->avgFillPrice, 5000.f);
        QCOMPARE(s.net(), 3);
        QVERIFY(!s.market.isWorking(s.market.sessionOf(s.client), 1));
    }

    // The venue's fills cost what the venue charges: the paper market's
    // fee schedule is not applied to them, whole or in parts.
    void thePaperFeesAreNotChargedOnTheVenuesFills() {
        Seam s;
        paper::MarketBehaviour behaviour;
        // An empty answer means the fee was accepted. Without this check the test could pass
        // merely because no fee was set.
        QVERIFY(behaviour.fees.add(QStringLiteral("ES=2.25")).isEmpty());
        s.market.setBehaviour(behaviour);
        // Both ways of filling are tried: order 1 whole, order 2 as 1 and then the other 2.
        // Together they make the net of 5.
        s.buy(1, 2, 5000.0);
        s.call(orderFor(2, "BUY", "LMT", 5000.f, 0, 3));
        s.venue.working(s.idOf(2), 1, 5000.0);
        s.venue.filled(s.idOf(2), 3, 5000.0);
        QCOMPARE(s.net(), 5);
        QCOMPARE(s.market.positions().find("ES", "FUT", "200209")->feesMicros, 0);
        QVERIFY(std::none_of(s.blotter.begin(), s.blotter.end(),
                             [](const QString& line) { return line.contains("fee"); }));
    }

    void aPartFillThenACancelEndsCancelledWithThePart() {
        Seam s;
        s.call(orderFor(1, "BUY", "LMT", 5000.f, 0, 3));
        s.venue.working(s.idOf(1), 1, 5000.0);
        // The report repeats the total of 1 that is already booked, so the position stays at 1.
        // Remaining goes to 0 though 2 did not fill, as nothing more can come of the order.
        s.venue.cancelled(s.idOf(1), 1, 5000.0, QStringLiteral("end of day"));
        QCOMPARE(s.last(1)->status, QStringLiteral("Cancelled"));
        QCOMPARE(s.last(1)->filled, 1);
        QCOMPARE(s.last(1)->remaining, 0);
        // Only the beginning is compared, which leaves room for more after the venue's words.
        QVERIFY(s.last(1)->reason->startsWith(QStringLiteral("end of day")));
        QCOMPARE(s.net(), 1);
    }

    void aGroupsFillCancelsTheOthersThroughTheVenue() {
        Seam s;
        // Orders sent after this call belong to group 5, until another group is named.
        s.call(proto::OrderGroup{5});
        s.call(orderFor(1, "BUY", "LMT", 4990.f));
        s.call(orderFor(2, "BUY", "STP", 0, 5010.f));
        s.venue.filled(s.idOf(1), 1, 4990.0);
        QCOMPARE(s.last(1)->status, QStringLiteral("Filled"));
        // Asked of the venue; cancelled once it says so, for the group's reason.
        QCOMPARE(s.venue.cancels, QStringList{s.idOf(2)});
        // Order 2 could still fill at the venue until the cancel is confirmed, so it may not be
        // told as cancelled yet.
        QCOMPARE(s.last(2)->status, QStringLiteral("Submitted"));
        s.venue.cancelled(s.idOf(2), 0, 0, QStringLiteral("cancelled on request"));
        QCOMPARE(s.last(2)->status, QStringLiteral("Cancelled"));
        // The venue's own words, "cancelled on request", give way to the reason the market had
        // when it asked.
        QCOMPARE(*s.last(2)->reason, QStringLiteral("order 1 of group 5 filled"));
        // The group is spent: an order sent to it now never reaches the venue.
        s.call(orderFor(3, "BUY", "LMT", 4980.f));
        QCOMPARE(s.last(3)->status, QStringLiteral("Cancelled"));
        QCOMPARE(s.venue.placed.size(), size_t(2));
    }

    void aCancelThatCannotGoOutIsAskedAgainOnceTheVenueIsUp() {
        Seam s;
        s.call(orderFor(4, "BUY", "LMT", 4960.f));
        s.venue.down(QStringLiteral("logged out"));
        // The console's cancel while the venue is down: it cannot go out yet.
        s.keep(s.market.cancelOrder(s.market.sessionOf(s.client), 4, QStringLiteral("console")));
        QVERIFY(s.venue.cancels.isEmpty());
        QCOMPARE(s.last(4)->status, QStringLiteral("Submitted"));
        s.venue.up(QStringLiteral("EXEC"));
        // The wish to cancel was remembered while the venue was down, and goes out without the
        // console asking again.
        QCOMPARE(s.venue.cancels, QStringList{s.idOf(4)});
        s.venue.cancelled(s.idOf(4));
        QCOMPARE(s.last(4)->status, QStringLiteral("Cancelled"));
        // The venue's confirmation brings no reason here, so the one given with the cancel has to
        // be kept through the wait.
        QCOMPARE(*s.last(4)->reason, QStringLiteral("console"));
    }

    void aCancelTheVenueRefusesLeavesTheOrderWorking() {
        Seam s;
        s.call(proto::OrderGroup{5});
        s.call(orderFor(1, "BUY", "LMT", 4990.f));
        s.call(orderFor(2, "BUY", "LMT", 4980.f));
        s.venue.filled(s.idOf(1), 1, 4990.0);
        // By now the market has asked for order 2 to be cancelled, as its partner filled. The
        // refusal is told as an error on the order but does not end it: it is still live at the
        // venue, and a later fill has to find it among the working orders.
        s.venue.cancelRefused(s.idOf(2), QStringLiteral("too late to cancel"));
        QCOMPARE(s.last(2)->status, QStringLiteral("Submitted"));
        QCOMPARE(s.errors(2).size(), size_t(1));
        QCOMPARE(s.errors(2).front().code, qint32(terms::error::kVenueRefused));
        QVERIFY(s.errors(2).front().message.contains(QStringLiteral("too late to cancel")));
        QVERIFY(s.market.isWorking(s.market.sessionOf(s.client), 2));
    }

    void aClosingOrderFilledPastThePositionIsTold207() {
        Seam s;
        // The position goes 1, 0, -1 in this test: bought, closed by the target, then sold once
        // more by the stop. The second sale is the overfill.
        s.buy(1, 1, 5000.0);
        QCOMPARE(s.net(), 1);
        // An exit pair: the target fills, the stop's cancel comes too late.
        s.call(proto::OrderGroup{6});
        s.call(closingFor(2, "SELL", "LMT", 5002.f));
        s.call(closingFor(3, "SELL", "STP", 0, 4998.f));
        s.venue.filled(s.idOf(2), 1, 5002.0);
        QCOMPARE(s.net(), 0);
        QCOMPARE(s.venue.cancels, QStringList{s.idOf(3)}); // asked once
        // A stop that still works while its cancel is under way is not an error yet; only its fill
        // is.
        QVERIFY(s.errors(3).empty());
        s.venue.filled(s.idOf(3), 1, 4998.0);
        const auto told = s.errors(3);
        QCOMPARE(told.size(), size_t(1));
        QCOMPARE(told.front().code, qint32(terms::error::kOverfill));
        QVERIFY2(told.front().message.contains(QStringLiteral("beyond the position")),
                 qPrintable(told.front().message));
        // It happened at the venue: the account shows it.
        QCOMPARE(s.last(3)->status, QStringLiteral("Filled"));
        QCOMPARE(s.net(), -1);
    }

    void aClosingOrderTheVenueFillsWithinThePositionIsNoOverfill() {
        Seam s;
        s.buy(1, 3, 5000.0);
        s.call(proto::ReqPositions{});
        proto::SubmitOrder two = closingFor(2, "SELL", "LMT", 5002.f);
        two.quantity = 2;
        s.call(two);
        // closing is what working closing orders may still take off the position. It goes 2, 1, 0
        // while the position goes 3, 2, 1.
        QCOMPARE(s.lastPosition().closing, 2);
        s.venue.working(s.idOf(2), 1, 5002.0);
        QVERIFY(s.errors(2).empty());
        QCOMPARE(s.net(), 2);
        // The feed tells what it may still close: what is left of it.
        QCOMPARE(s.lastPosition().position, 2);
        QCOMPARE(s.lastPosition().closing, 1);
        // The total of 2 includes the part told before, so only one more comes off the position.
        s.venue.filled(s.idOf(2), 2, 5002.0);
        QVERIFY(s.errors(2).empty());
        QCOMPARE(s.net(), 1);
        QCOMPARE(s.lastPosition().closing, 0);
    }

    void aVenueDownRefusesOrdersWith206() {
        Seam s;
        s.venue.down(QStringLiteral("logged out"));
        const auto& told = s.events;
        // Clients hear of the change by itself, before any order of theirs is refused for it.
        QVERIFY(std::any_of(told.begin(), told.end(), [&](const Delivery& d) {
            const auto* state = std::get_if<proto::VenueState>(&d.event);
            return d.client == s.client && state && !state->up;
        }));
        s.call(orderFor(1, "BUY", "MKT"));
        QCOMPARE(s.errors(1).size(), size_t(1));
        QCOMPARE(s.errors(1).front().code, qint32(terms::error::kVenueDown));
        // The order gets the error and a final status as well, so a client that follows statuses
        // alone does not go on waiting for it.
        QCOMPARE(s.last(1)->status, QStringLiteral("Rejected"));
        QVERIFY(s.last(1)->reason->contains(QStringLiteral("down")));
        QVERIFY(s.venue.placed.empty());
        s.venue.up(QStringLiteral("EXEC"));
        QVERIFY(std::get_if<proto::VenueState>(&s.events.back().event)->up);
        s.call(orderFor(2, "BUY", "MKT"));
        // Only order 2 is there: what was refused while the venue was down is not kept and sent
        // later.
        QCOMPARE(s.venue.placed.size(), size_t(1));
        QCOMPARE(s.last(2)->status, QStringLiteral("Submitted"));
    }

    // A venue can refuse while the order is being placed, or take it and report the refusal
    // afterwards. Both rows go through the same checks, so a client cannot tell the two apart.
    void aVenueRefusalIs205ThenRejectedWithItsText_data() {
        QTest::addColumn<bool>("atOnce"); // refused by place, or reported later
        QTest::newRow("at once") << true;
        QTest::newRow("later") << false;
    }
    void aVenueRefusalIs205ThenRejectedWithItsText() {
        QFETCH(bool, atOnce);
        Seam s;
        const QString text = QStringLiteral("unknown security");
        // Has to be set before the call, as this refusal happens inside it; the other kind is
        // reported once the call is over.
        if (atOnce)
            s.venue.refuseNext = text;
        s.call(orderFor(1, "BUY", "MKT"));
        if (!atOnce)
            s.venue.rejected(s.idOf(1), text);
        QCOMPARE(s.errors(1).size(), size_t(1));
        QCOMPARE(s.errors(1).front().code, qint32(terms::error::kVenueRefused));
        QVERIFY(s.errors(1).front().message.contains(text));
        QCOMPARE(s.last(1)->status, QStringLiteral("Rejected"));
        QCOMPARE(*s.last(1)->reason, text);
        QVERIFY(!s.market.isWorking(s.market.sessionOf(s.client), 1));
        // The catch-up tells it as the wire did.
        const SessionOpening again =
            s.market.connectSession(kSession, QStringLiteral("Velquor"), 1, RunOpening{});
        const auto caughtUp = s.market.catchUpAll(again.catchUp);
        QCOMPARE(caughtUp.back().status, QStringLiteral("Rejected"));
        QCOMPARE(*caughtUp.back().reason, text);
    }

    void attachedExitsArePlacedThroughTheVenueOnTheEntrysFill() {
        Seam s;
        proto::SubmitOrder entry = orderFor(7, "BUY", "MKT");
        // The offsets count from the entry's fill price. Filled at 5000.25, the target, order 8,
        // goes to 5002.25 and the stop, order 9, to 4998.25.
        entry.exits = proto::AttachedExits{3, proto::ExitLeg{8, 2.f}, proto::ExitLeg{9, -2.f}};
        entry.currency = QStringLiteral("USD");
        s.call(entry);
        // The exits wait for the entry's fill, since their prices are not known before it.
        QCOMPARE(s.venue.placed.size(), size_t(1));
        QCOMPARE(s.venue.placed.front().contract.currency, QStringLiteral("USD"));
        s.venue.filled(s.idOf(7), 1, 5000.25);
        QCOMPARE(s.last(7)->status, QStringLiteral("Filled"));
        QCOMPARE(s.last(8)->status, QStringLiteral("Submitted"));
        QCOMPARE(s.last(9)->status, QStringLiteral("Submitted"));
        const paper::VenueOrder* target = s.venue.order(s.idOf(8));
        const paper::VenueOrder* stop = s.venue.order(s.idOf(9));
        QVERIFY(target && stop);
        QCOMPARE(target->side, paper::VenueSide::Sell);
        QCOMPARE(target->type, paper::VenueOrderType::Limit);
        QCOMPARE(target->limit, 5002.25);
        QCOMPARE(stop->type, paper::VenueOrderType::Stop);
        QCOMPARE(stop->stop, 4998.25);
        // The exits trade the entry's contract, in its currency.
        QCOMPARE(target->contract.currency, QStringLiteral("USD"));
        QCOMPARE(stop->contract.currency, QStringLiteral("USD"));
        // The target's fill ends the pair: the stop is cancelled at the venue.
        s.venue.filled(s.idOf(8), 1, 5002.25);
        QCOMPARE(s.venue.cancels, QStringList{s.idOf(9)});
        QCOMPARE(s.net(), 0);
    }

    void quotesComeFromTheVenueAndStepsDoNothing() {
        Seam s;
        proto::SubscribeQuotes watch;
        watch.tickerId = 11;
        watch.symbol = QStringLiteral("ES");
        watch.secType = QStringLiteral("FUT");
        watch.expiry = QStringLiteral("200209");
        watch.exchange = QStringLiteral("GLOBEX");
        s.call(watch);
        // The subscription is passed on: the venue has to be asked to watch the symbol before it
        // can quote it.
        QCOMPARE(s.venue.watched, QStringList{QStringLiteral("ES")});
        // Nothing made up is told before the venue quotes.
        QVERIFY(s.events.empty());
        s.venue.quote(paper::VenueQuote{QStringLiteral("ES"), QString(),
                                        paper::VenueQuote::Kind::Bid, 5001.5, 40, false});
        QCOMPARE(s.market.quote("ES", "FUT")->bid(), 5001.5f);
        // Asks for a move of one in ES, as the paper market would make it. Over a venue the prices
        // are the venue's, so no tick comes of it and the bid stays at 5001.5.
        const MarketOutput stepped = s.market.step({InstrumentMove{"ES", "FUT", 1}});
        QVERIFY(stepped.ticks.empty() && stepped.events.empty());
        QCOMPARE(s.market.quote("ES", "FUT")->bid(), 5001.5f);
        s.call(proto::UnsubscribeQuotes{11});
        // With its only subscriber gone, the symbol is no longer watched at the venue.
        QVERIFY(s.venue.watched.isEmpty());
    }

    void theVenuesQuotesReachTheSubscribersAndARefusalIsTold() {
        Seam s;
        MarketOutput ticks;
        // Takes the place of the callback Seam set, so it has to hand everything on to keep(), or
        // errors(12) would find nothing. The ticks are copied first, as out is moved from
        // afterwards.
        s.market.setVenueOutput([&](MarketOutput&& out) {
            ticks.ticks.insert(ticks.ticks.end(), out.ticks.begin(), out.ticks.end());
            s.keep(std::move(out));
        });
        proto::SubscribeQuotes watch;
        watch.tickerId = 12;
        watch.symbol = QStringLiteral("NQ");
        watch.secType = QStringLiteral("FUT");
        watch.expiry = QStringLiteral("200209");
        watch.exchange = QStringLiteral("GLOBEX");
        s.call(watch);
        s.venue.quote(paper::VenueQuote{QStringLiteral("NQ"), QString(),
                                        paper::VenueQuote::Kind::Ask, 18000.25, 7, false});
        QCOMPARE(ticks.ticks.size(), size_t(1));
        QCOMPARE(ticks.ticks.front().subscribers.size(), size_t(1));
        // A subscriber is paired with the ticker id it chose, here 12, so that each client gets
        // the tick under its own number.
        QCOMPARE(ticks.ticks.front().subscribers.front().second, 12);
        QVERIFY(!ticks.ticks.front().lines.empty());
        s.venue.noQuotes(QStringLiteral("NQ"), QStringLiteral("not entitled"));
        const auto refused = s.errors(12);
        QCOMPARE(refused.size(), size_t(1));
        QCOMPARE(refused.front().code, qint32(terms::error::kIncompleteContract));
        QVERIFY(refused.front().message.contains(QStringLiteral("not entitled")));
    }

    // ---- Through the server ----

    void theServerTellsTheVenueAndItsReportsAsTheyCome() {
        // Declared ahead of the server, which is given its address, so it is still there while the
        // server is taken down.
        ScriptedVenue venue;
        PaperServer::Options options = quietOptions();
        options.venue = &venue;
        Served s(options);
        QVERIFY(s.server.listen());
        RawClient c;
        QVERIFY(c.connectTo(s.server.port()));
        c.openSession(kSession);
        QVERIFY(caughtUpOn(c));
        const QJsonObject connected = c.named("connected").front();
        QCOMPARE(connected.value("venue").toString(), QStringLiteral("live"));
        QCOMPARE(connected.value("venueName").toString(), QStringLiteral("SCRIPTED"));
        c.order(1, "BUY", "MKT");
        // The order crosses a socket, so the test has to let events run until it arrives; front()
        // may be read only after that.
        QTRY_COMPARE(venue.placed.size(), size_t(1));
        // Reported by the venue between calls: the server writes it all the same.
        venue.filled(venue.placed.front().venueId, 1, 5000.25);
        QTRY_COMPARE(lastStatusOf(c, 1).value("status").toString(), QStringLiteral("Filled"));
        venue.down(QStringLiteral("logged out"));
        QTRY_COMPARE(c.named("venue").size(), 1);
        QCOMPARE(c.named("venue").front().value("up").toBool(), false);
        c.order(2, "BUY", "MKT");
        QTRY_COMPARE(lastStatusOf(c, 2).value("status").toString(), QStringLiteral("Rejected"));
        // Still the first order alone: the second was refused before it could reach the venue.
        QCOMPARE(venue.placed.size(), size_t(1));
        // A connection made while it is down hears so at once.
        RawClient late;
        QVERIFY(late.connectTo(s.server.port()));
        late.openSession(QStringLiteral("seam-late-0123456789"));
        QVERIFY(caughtUpOn(late));
        // Compared without waiting, as the message has to be there by the time the catch-up has
        // ended.
        QCOMPARE(late.named("venue").size(), 1);
        QCOMPARE(late.named("venue").front().value("up").toBool(), false);
        venue.up(QStringLiteral("SCRIPTED"));
        QTRY_COMPARE(late.named("venue").size(), 2);
        QCOMPARE(late.named("venue").back().value("up").toBool(), true);
    }

    void anOrderWorkingAtTheVenueIsTakenUpAfterARestart() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("account.sqlite"));
        // Carried over from the first run: the second venue is a new object with no orders, and
        // its report has to name the order by the same id.
        QString venueId;
        {
            // The end of this block takes down client, server and venue, so what the second server
            // knows of the order comes from the account file.
            ScriptedVenue venue;
            PaperServer::Options options = quietOptions();
            options.venue = &venue;
            Journaled j;
            QVERIFY(j.start(path, options));
            RawClient c;
            QVERIFY(c.connectTo(j.server().port()));
            c.openSession(kSession);
            QVERIFY(caughtUpOn(c));
            c.order(1, "BUY", "LMT", 5000, 0, 2);
            QTRY_COMPARE(venue.placed.size(), size_t(1));
            venueId = venue.placed.front().venueId;
            venue.working(venueId, 1, 5000.0);
            // Makes sure the part fill was taken and told before the first run ends.
            QTRY_COMPARE(lastStatusOf(c, 1).value("filled").toInt(), 1);
        }
        ScriptedVenue venue;
        PaperServer::Options options = quietOptions();
        options.venue = &venue;
        Journaled j;
        QVERIFY(j.start(path, options));
        // Still at the venue, not sent again; the part it filled was kept,
        // as the venue does not tell a report twice once it was taken.
        QVERIFY(venue.placed.empty());
        const auto* position = j.server().positions().find("ES", "FUT", "200209");
        QVERIFY(position);
        QCOMPARE(position->net, 1);
        // The total of 2 includes the 1 kept from before the restart, so the position becomes 2
        // and not 3.
        venue.filled(venueId, 2, 5000.0);
        QCOMPARE(j.server().positions().find("ES", "FUT", "200209")->net, 2);
        RawClient c;
        QVERIFY(c.connectTo(j.server().port()));
        c.openSession(kSession);
        QVERIFY(caughtUpOn(c));
        QCOMPARE(lastStatusOf(c, 1).value("status").toString(), QStringLiteral("Filled"));
        QCOMPARE(lastStatusOf(c, 1).value("filled").toInt(), 2);
    }

    // Killed between recording orders and sending them: after the restart
    // what the venue never got ends Rejected, unsent; what it cannot tell
    // about stays working, said in the blotter; nothing is sent.
    void ordersTheVenueNeverGotEndUnsentAfterARestart() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("account.sqlite"));
        QStringList ids;
        {
            ScriptedVenue venue;
            PaperServer::Options options = quietOptions();
            options.venue = &venue;
            Journaled j;
            QVERIFY(j.start(path, options));
            RawClient c;
            QVERIFY(c.connectTo(j.server().port()));
            c.openSession(kSession);
            QVERIFY(caughtUpOn(c));
            for (int id = 1; id <= 3; ++id)
                c.order(id, "BUY", "LMT", 5000 - id, 0, 1);
            QTRY_COMPARE(venue.placed.size(), size_t(3));
            // ids[0] to ids[2] are the venue's ids of orders 1 to 3, in the order they were
            // placed.
            for (const paper::VenueOrder& placed : venue.placed)
                ids << placed.venueId;
        }
        ScriptedVenue venue;
        // The venue's answers to whether an order was ever handed to it: no for order 2, cannot
        // tell for order 3. Order 1 is left out and gets the scripted venue's usual answer.
        venue.handedAs = {{ids[1], paper::Venue::Handed::Never},
                          {ids[2], paper::Venue::Handed::NotKnown}};
        PaperServer::Options options = quietOptions();
        options.venue = &venue;
        Journaled j;
        QVERIFY(j.start(path, options));
        // Here the venue is asked about the orders that the account still holds as working.
        j.server().market().takeUpFromVenue();
        QVERIFY(venue.placed.empty());
        // One question for each of the three orders, each with a time above zero, so the times
        // came through the restart too.
        QCOMPARE(venue.askedMadeMs.size(), size_t(3));
        QVERIFY(std::all_of(venue.askedMadeMs.begin(), venue.askedMadeMs.end(),
                            [](qint64 ms) { return ms > 0; }));
        RawClient c;
        QVERIFY(c.connectTo(j.server().port()));
        c.openSession(kSession);
        QVERIFY(caughtUpOn(c));
        // The three answers lead to different ends. Order 3 stays working because it may be live
        // at the venue, and a fill of an order already ended would have nowhere to go.
        QCOMPARE(lastStatusOf(c, 1).value("status").toString(), QStringLiteral("Submitted"));
        QCOMPARE(lastStatusOf(c, 2).value("status").toString(), QStringLiteral("Rejected"));
        QVERIFY2(lastStatusOf(c, 2).value("reason").toString().startsWith("never sent to "),
                 qPrintable(lastStatusOf(c, 2).value("reason").toString()));
        QCOMPARE(lastStatusOf(c, 3).value("status").toString(), QStringLiteral("Submitted"));
        const QStringList& blotter = j.served->blotter;
        QVERIFY(std::any_of(blotter.begin(), blotter.end(), [](const QString& line) {
            return line.contains("order 3: whether") && line.contains("cannot be told");
        }));
        // The one it never got is no longer working: a report of it would find nothing.
        QCOMPARE(j.server().market().workingOrders().size(), size_t(2));
    }

    // An entry working across a restart keeps its currency for its exits:
    // the venue remembers what it was sent in, the account does not.
    void exitsOfAnEntryTakenUpAfterARestartGoInItsCurrency() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("account.sqlite"));
        QString venueId;
        {
            ScriptedVenue venue;
            PaperServer::Options options = quietOptions();
            options.venue = &venue;
            Journaled j;
            QVERIFY(j.start(path, options));
            RawClient c;
            QVERIFY(c.connectTo(j.server().port()));
            c.openSession(kSession);
            QVERIFY(caughtUpOn(c));
            QJsonObject entry = RawClient::orderCall(1, "BUY", "LMT", 5000, 0, 1);
            entry.insert("currency", "USD");
            // The present time, so the order cannot be taken for one that was sent late.
            entry.insert("sentAt", QDateTime::currentMSecsSinceEpoch());
            // With the entry filled at 5000, these offsets put the target at 5002 and the stop at
            // 4998.
            entry.insert("exits",
                         QJsonObject{{"group", 3},
                                     {"target", QJsonObject{{"orderId", 2}, {"offset", 2}}},
                                     {"stop", QJsonObject{{"orderId", 3}, {"offset", -2}}}});
            c.call(entry);
            QTRY_COMPARE(venue.placed.size(), size_t(1));
            QCOMPARE(venue.placed.front().contract.currency, QStringLiteral("USD"));
            venueId = venue.placed.front().venueId;
        }
        ScriptedVenue venue;
        // Filled in before the server starts, so the currency is there whenever the market asks
        // for it.
        venue.rememberedCurrency.insert(venueId, QStringLiteral("USD"));
        PaperServer::Options options = quietOptions();
        options.venue = &venue;
        Journaled j;
        QVERIFY(j.start(path, options));
        j.server().market().takeUpFromVenue();
        venue.filled(venueId, 1, 5000.0);
        // This venue began empty, so the two orders in it are the exits; the entry was not sent
        // again.
        QCOMPARE(venue.placed.size(), size_t(2));
        for (const paper::VenueOrder& exit : venue.placed)
            QCOMPARE(exit.contract.currency, QStringLiteral("USD"));
    }

    // Killed between recording a fill and the cancels it made: at the
    // restart the rest of its group goes (at the venue, or in the paper
    // market itself); another group's order stays.
    void aFillsGroupLosesItsPartnersAtTheRestart_data() {
        QTest::addColumn<bool>("atVenue");
        QTest::newRow("at a venue") << true;
        QTest::newRow("in the paper market") << false;
    }
    void aFillsGroupLosesItsPartnersAtTheRestart() {
        QFETCH(bool, atVenue);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("account.sqlite"));
        {
            ScriptedVenue venue;
            PaperServer::Options options = quietOptions();
            // With no venue the server fills orders in its own paper market, and the venue object
            // here is left unused.
            options.venue = atVenue ? &venue : nullptr;
            Journaled j;
            QVERIFY(j.start(path, options));
            RawClient c;
            QVERIFY(c.connectTo(j.server().port()));
            c.openSession(kSession);
            QVERIFY(caughtUpOn(c));
            // Orders 1 and 2 share group 5. Order 3 is alone in group 6 and shows that the
            // clearing up after the restart stays within one group.
            c.call({{"call", "orderGroup"}, {"value", 5}});
            c.order(1, "BUY", "LMT", 4000, 0, 1);
            c.order(2, "BUY", "LMT", 3990, 0, 1);
            c.call({{"call", "orderGroup"}, {"value", 6}});
            c.order(3, "BUY", "LMT", 3980, 0, 1);
            // The last of three orders sent over one connection: once it is Submitted, the two
            // before it have been handled as well.
            QTRY_COMPARE(lastStatusOf(c, 3).value("status").toString(),
                         QStringLiteral("Submitted"));
        }
        {
            // The fill as it was journaled, the partner's cancel never made.
            paper::Account account;
            // The block above has ended and its server is gone, so the account can be opened here.
            // This block ends in turn before the second server opens it.
            QVERIFY(account.open(path));
            paper::FillWrite fill;
            fill.session = paper::sessionKey(kSession);
            fill.orderId = 1;
            fill.quantity = 1;
            // Prices are recorded in ticks, four to the point here, so 4000 is written as 16000.
            fill.priceTicks = 4000 * 4;
            fill.atMs = QDateTime::currentMSecsSinceEpoch();
            // One above the mark the account stands at, which makes the fill the next change in
            // line.
            fill.change = account.changeMark() + 1;
            QVERIFY(account.recordFill(fill));
        }
        ScriptedVenue venue;
        PaperServer::Options options = quietOptions();
        options.venue = atVenue ? &venue : nullptr;
        Journaled j;
        QVERIFY(j.start(path, options));
        RawClient c;
        QVERIFY(c.connectTo(j.server().port()));
        c.openSession(kSession);
        QVERIFY(caughtUpOn(c));
        QCOMPARE(lastStatusOf(c, 1).value("status").toString(), QStringLiteral("Filled"));
        // At a venue the restart can only ask for the cancel, so order 2 stays Submitted until the
        // venue confirms it. The paper market has nobody to wait for and has ended the order by
        // the time the client is caught up.
        if (atVenue) {
            QCOMPARE(venue.cancels,
                     QStringList{paper::venueOrderId(paper::sessionKey(kSession), 2)});
            QCOMPARE(lastStatusOf(c, 2).value("status").toString(), QStringLiteral("Submitted"));
            venue.cancelled(paper::venueOrderId(paper::sessionKey(kSession), 2));
            QTRY_COMPARE(lastStatusOf(c, 2).value("status").toString(),
                         QStringLiteral("Cancelled"));
        } else {
            QCOMPARE(lastStatusOf(c, 2).value("status").toString(), QStringLiteral("Cancelled"));
        }
        // Both ways give the reason a fill in the group gives without a restart, so the client
        // cannot tell that the cancel was made late.
        QCOMPARE(lastStatusOf(c, 2).value("reason").toString(),
                 QStringLiteral("order 1 of group 5 filled"));
        QCOMPARE(lastStatusOf(c, 3).value("status").toString(), QStringLiteral("Submitted"));
        // The restart sends no order again. In the paper market's row the venue is not attached,
        // so there it is empty in any case.
        QVERIFY(venue.placed.empty());
    }
};

REGISTER_TEST(PaperVenueSeamTest)
#include "tst_paper_venue_seam.moc"

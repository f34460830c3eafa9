// The paper market: made, handed calls, and what it reports.

#include "paper/market/paper_market.h"

#include "paper/market/paper_market_text.h"

#include <QDateTime>

namespace protocol = workstation::protocol;

namespace paper {

namespace {

// Joins several lambdas into one callable, so std::visit picks the one whose parameter matches the
// call held. A kind of call that no lambda accepts does not compile.
template <typename... F> struct Overloaded : F... { using F::operator()...; };
template <typename... F> Overloaded(F...) -> Overloaded<F...>;

} // namespace

PaperMarket::PaperMarket(quint32 seed, const MarketLimits& limits)
    : m_limits(limits)
    , m_random(seed) {
    m_clock = [] { return QDateTime::currentMSecsSinceEpoch(); };
    m_account = &ownAccount();
}

// m_clock is set before setAccount runs, so it can be called even if the clock passed in is empty.
PaperMarket::PaperMarket(paper::Account* account, std::function<qint64()> clock, quint32 seed,
                         const MarketLimits& limits)
    : m_limits(limits)
    , m_random(seed) {
    m_clock = [] { return QDateTime::currentMSecsSinceEpoch(); };
    setAccount(account, std::move(clock));
}

// Delegates first, so the market has its own account and a clock before the venue is attached.
PaperMarket::PaperMarket(paper::Venue* venue, quint32 seed, const MarketLimits& limits)
    : PaperMarket(seed, limits) {
    setVenue(venue);
}

// The venue is not owned and may live on; without this it would go on reporting to a destroyed
// market.
PaperMarket::~PaperMarket() {
    if (m_venue)
        m_venue->setListener(nullptr);
}

MarketOutput PaperMarket::handle(ClientId id, const protocol::Call& call, qint64 nowMs) {
    MarketOutput out;
    // While this lives, what the venue reports from inside the call lands in out. An output
    // already under way is left in place.
    const OutputScope scope(*this, out);
    const auto found = m_clients.find(id);
    if (found == m_clients.end())
        return out;
    Client& client = found->second;
    // Each connection must have its session in the map; at throws if that is ever broken.
    Session& session = m_sessions.at(client.session);
    std::visit(Overloaded{
                   [](const protocol::OpenConnection&) {},
                   [&](const protocol::PostConnectRequest&) {
                       out.blotter << QStringLiteral("client %1 postConnectRequest").arg(id);
                   },
                   [&](const protocol::SubscribeQuotes& c) { subscribe(id, client, c, out); },
                   [&](const protocol::UnsubscribeQuotes& c) { unsubscribe(id, client, c, out); },
                   [&](const protocol::SubmitOrder& c) {
                       if (!session.name.isEmpty()) {
                           submit(id, session, c, nowMs, out);
                           return;
                       }
                       // Protocol 1 has no features: it is answered as it always was.
                       protocol::SubmitOrder plain = c;
                       // Cleared on a copy, as the call is const. submit then sees a plain order,
                       // neither closing nor carrying exits.
                       plain.closing.reset();
                       plain.exits.reset();
                       submit(id, session, plain, nowMs, out);
                   },
                   [&](const protocol::OrderGroup& c) { setGroup(session, c, out); },
                   [&](const protocol::ReqPositions&) { sendPositions(id, client, out); },
                   // The server answers it at once, ahead of the market.
                   [](const protocol::Ping&) {},
               },
               call);
    // Positions follow the events the call itself produced, so a client hears of a fill before the
    // position it changed. Forgetting comes last because session refers into m_sessions and must
    // not dangle while the call is handled.
    publishPositions(out);
    forgetSpentSessions();
    forgetIdleInstruments();
    return out;
}

// ---- Output ----

void PaperMarket::send(ClientId client, protocol::Event event, MarketOutput& out) const {
    // An event for a connection already gone is dropped here, so callers need not check.
    if (m_clients.contains(client))
        out.events.push_back(Delivery{client, std::move(event)});
}

protocol::OrderStatus PaperMarket::statusOf(qint32 orderId, State state, qint32 filled,
                                            qint32 remaining, float price, const QString& reason,
                                            bool withReason) {
    protocol::OrderStatus status{orderId, terms::statusName(state), filled, remaining, price};
    // A reason given for any other state is left out, even for a named session.
    if (withReason && (state == State::Cancelled || state == State::Rejected))
        status.reason = reason;
    return status;
}

void PaperMarket::report(SessionId session, qint32 orderId, State state, qint32 filled,
                         qint32 remaining, float price, MarketOutput& out, const QString& reason,
                         bool recorded) {
    const auto found = m_sessions.find(session);
    if (found == m_sessions.end())
        return;
    Session& s = found->second;
    // The counter moves once per report, whether or not a connection holds the session; a report
    // for an unknown session has returned without moving it.
    nextChange();
    const bool named = !s.name.isEmpty();
    // The copy kept in memory has its reason even for an unnamed session. Once a later status of
    // the same order is recorded the copy is erased, since it would otherwise cover the newer one
    // in a catch-up.
    if (!recorded)
        s.unrecorded[orderId] = statusOf(orderId, state, filled, remaining, price, reason, true);
    else
        s.unrecorded.erase(orderId);
    // Protocol 1 sessions have no name, and no reasons in their statuses.
    if (s.holder != 0)
        send(s.holder, statusOf(orderId, state, filled, remaining, price, reason, named), out);
}

MarketCounts PaperMarket::counts() const {
    MarketCounts counts;
    counts.clients = static_cast<int>(m_clients.size());
    counts.sessions = static_cast<int>(m_sessions.size());
    // Counted per connection and ticker id: two clients with three subscriptions each make six,
    // even on the same instrument.
    for (const auto& [id, client] : m_clients)
        counts.subscriptions += static_cast<int>(client.subscriptions.size());
    // A running total, unlike the sizes around it: it does not fall when orders end.
    counts.ordersTaken = m_ordersTaken;
    counts.instruments = static_cast<int>(m_instruments.size());
    counts.idleInstruments = static_cast<int>(m_idle.size());
    counts.workingOrders = static_cast<int>(m_working.size());
    counts.groups = static_cast<int>(m_groups.size());
    return counts;
}

} // namespace paper

// The paper market's intake: an order group set, an order checked, journaled
// and put to work, or refused.

#include "paper/market/paper_market.h"

#include "paper/core/client_text.h"
#include "paper/market/paper_market_text.h"

#include <algorithm>
#include <cmath>

namespace protocol = workstation::protocol;

namespace paper {

using paper::formatPrice;
using paper::groupText;
using paper::printable;

// Carries an order from the client's call to a refusal, a cancel, a fill or a rest in the book.
// submit drives it: idsFree tests the ids, submit takes them, checkOrder builds an Intake,
// journalOrder writes it to the account, startWorking enters it in the market's indexes, and
// matchOnArrival picks its first move. An order that keeps no id is turned away by refuseOrder;
// once the id is taken, checkOrder answers through reject, which completes the record
// m_pendingReject points to. The group and its spent flag, set here on the session, decide how
// later orders start.
void PaperMarket::setGroup(Session& session, const protocol::OrderGroup& call, MarketOutput& out) {
    if (m_account && (!journaled(session, out) ||
                      !m_account->recordGroup(session.journalName, call.value, session.run)))
        journalFailed(QStringLiteral("%1's order group").arg(session.label), out);
    session.group = call.value;
    // A call begins the group unspent, even when it names the group already set. completeFill
    // raises the flag again once an order of this run and group fills, and from then on checkOrder
    // marks new orders of the group to be cancelled on arrival.
    session.groupSpent = false;
    out.blotter << QStringLiteral("%1 orderGroup %2").arg(session.label, groupText(call.value));
}

// Each step runs only if the one before it succeeded, and the step that failed has already told
// the client, so the early returns here send nothing themselves.
void PaperMarket::submit(ClientId id, Session& session, const protocol::SubmitOrder& call,
                         qint64 nowMs, MarketOutput& out) {
    const qint32 orderId = call.orderId;
    // Whether the exits' ids were used before this order: its own take them.
    std::set<qint32> usedBefore;
    // Must come before takeIds: once the ids are taken, the order's own exits would look like ids
    // used earlier.
    if (!idsFree(id, session, call, usedBefore, out))
        return;
    // From here the id is taken: the order is kept, "Rejected" until accepted.
    // The ids its exits name are taken with it, whatever becomes of it.
    const qint32 highestBefore = session.highestId;
    if (call.exits)
        takeIds(session, {orderId, call.exits->target.orderId, call.exits->stop.orderId});
    else
        takeIds(session, {orderId});
    ++m_ordersTaken;
    // Filled in before the checks run, so that reject only has to add the reason and the change
    // number. Stays empty without an account, and reject then journals nothing.
    std::optional<paper::OrderRecord> rejected;
    if (m_account) {
        // The tick size is passed as 0 because no instrument has been looked up yet; journalOrder
        // builds its own record with the real one.
        rejected = recordOf(session, call, 0);
        rejected->status = terms::statusName(State::Rejected);
        // Only the exits' group and their two ids are kept for a rejected order. The full plan
        // comes from checkExits, which an order may never reach.
        if (call.exits)
            rejected->exits = paper::ExitPlan{call.exits->group, call.exits->target.orderId, 0,
                                              call.exits->stop.orderId, 0};
    }
    m_pendingReject = rejected ? &*rejected : nullptr;
    // The pointer aims at a local, so it has to be cleared on every way out of submit. Being
    // declared after the record, this guard is destroyed before it, and the pointer never outlives
    // what it points to.
    const struct Done {
        paper::OrderRecord*& pending;
        ~Done() { pending = nullptr; }
    } done{m_pendingReject};

    const std::optional<Intake> intake = checkOrder(id, session, call, nowMs, usedBefore, out);
    // Journaled before it works: if the account cannot write the order, no index, book or group
    // has heard of it and there is little to undo.
    if (!intake || !journalOrder(id, session, call, intake->order, highestBefore, out))
        return;
    // startWorking runs first, as the argument, and hands over the sequence number under which the
    // order is now stored.
    matchOnArrival(startWorking(session, call, intake->order, out), *intake, out);
}

// Returns false once a refusal has been sent. A used exit id is no refusal here; it is only
// collected in usedBefore, so that checkOrder can reject the order with a record. For order 10
// with target 11 and stop 12, where 12 was used earlier, usedBefore becomes {12} and the result is
// still true.
bool PaperMarket::idsFree(ClientId id, Session& session, const protocol::SubmitOrder& call,
                          std::set<qint32>& usedBefore, MarketOutput& out) const {
    const qint32 orderId = call.orderId;
    // Refusals that take no order id and keep no record.
    if (orderId < paper::kFirstValidOrderId) {
        refuseOrder(id, orderId, terms::error::kOrderRefused,
                    QStringLiteral("order id %1 is below %2, the smallest this connection accepts")
                        .arg(orderId)
                        .arg(paper::kFirstValidOrderId),
                    out);
        return false;
    }
    // Three answers: used, free, or empty when the account could not tell. The last is refused
    // too, since taking the order might use an id twice.
    const std::optional<bool> taken = usedId(session, orderId);
    if (!taken) {
        refuseOrder(id, orderId, terms::error::kAccountFailed,
                    QStringLiteral("the account could not tell whether order id %1 is used: %2")
                        .arg(orderId)
                        .arg(m_account->errorString()),
                    out);
        return false;
    }
    if (*taken) {
        refuseOrder(id, orderId, terms::error::kOrderRefused,
                    QStringLiteral("order id %1 is already used in this session").arg(orderId),
                    out);
        return false;
    }
    if (call.exits) {
        for (const qint32 exitId : {call.exits->target.orderId, call.exits->stop.orderId}) {
            if (exitId < paper::kFirstValidOrderId || exitId == orderId)
                continue;
            const std::optional<bool> used = usedId(session, exitId);
            if (!used) {
                refuseOrder(id, orderId, terms::error::kAccountFailed,
                            QStringLiteral("the account could not tell whether order id %1 is "
                                           "used: %2")
                                .arg(exitId)
                                .arg(m_account->errorString()),
                            out);
                return false;
            }
            if (*used)
                usedBefore.insert(exitId);
        }
    }
    return true;
}

// Tests run one after another and the first failure calls reject and returns empty, so a client
// hears one reason for an order. The instrument is fetched late on purpose: instrument() may
// create or wake one, and a refusal after that has to give it back through noteIfIdle.
std::optional<PaperMarket::Intake>
PaperMarket::checkOrder(ClientId id, Session& session, const protocol::SubmitOrder& call,
                        qint64 nowMs, const std::set<qint32>& usedBefore, MarketOutput& out) {
    const qint32 orderId = call.orderId;
    // The client must be known: at() throws for an id that is not in the map.
    const SessionId sid = m_clients.at(id).session;
    // A protective exit is still wanted when it comes late.
    const bool closing = call.closing.value_or(false);
    // Tested only for a named session, with a positive limit, and for an order that is not
    // closing. The limit holds both ways and is itself allowed: with lateMs 2000 and sentAt 10000,
    // arrival at 12000 passes, while 12001 is late and 7999 is early.
    if (!session.name.isEmpty() && m_limits.lateMs > 0 && !closing) {
        QString late;
        if (!call.sentAt)
            late = QStringLiteral("the order has no sentAt, so how late it arrived cannot be told");
        else if (nowMs - *call.sentAt > m_limits.lateMs)
            late = QStringLiteral("arrived %1 ms late").arg(nowMs - *call.sentAt);
        else if (*call.sentAt - nowMs > m_limits.lateMs)
            late = QStringLiteral("arrived %1 ms early: its sentAt is ahead of this clock")
                       .arg(*call.sentAt - nowMs);
        if (!late.isEmpty()) {
            reject(id, sid, orderId, terms::error::kLateOrder, late, out);
            out.blotter << QStringLiteral("%1 order %2 rejected: %3")
                               .arg(session.label)
                               .arg(orderId)
                               .arg(late);
            return std::nullopt;
        }
    }
    if (call.symbol.isEmpty() || call.secType.isEmpty() || call.exchange.isEmpty() ||
        call.symbol.size() > paper::kMaxContractFieldLength ||
        call.secType.size() > paper::kMaxContractFieldLength) {
        reject(id, sid, orderId, terms::error::kIncompleteContract,
               QStringLiteral("incomplete contract: the order needs a symbol, a secType and "
                              "an exchange (symbol and secType up to %1 characters)")
                   .arg(paper::kMaxContractFieldLength),
               out);
        return std::nullopt;
    }
    // Stays empty without a catalog. The tick size then comes from the instrument or its start
    // quote, and orderProblem skips its off-tick tests.
    std::optional<paper::InstrumentTerms> terms;
    if (m_catalog) {
        const paper::CatalogLookup listed =
            m_catalog->lookup(call.symbol, call.secType, call.expiry, call.exchange);
        if (!listed.ok()) {
            reject(id, sid, orderId, terms::error::kIncompleteContract, listed.reason, out);
            return std::nullopt;
        }
        terms = listed.contract->terms;
    }
    Side side = Side::Buy;
    Kind kind = Kind::Market;
    const QString problem = orderProblem(call, terms, side, kind);
    if (!problem.isEmpty()) {
        reject(id, sid, orderId, terms::error::kOrderRefused, problem, out);
        return std::nullopt;
    }
    if (m_venue && !m_venue->isUp()) {
        const QString down =
            QStringLiteral("the venue (%1) is down: orders are refused until it is back")
                .arg(m_venue->name());
        reject(id, sid, orderId, terms::error::kVenueDown, down, out);
        out.blotter
            << QStringLiteral("%1 order %2 rejected: %3").arg(session.label).arg(orderId).arg(down);
        return std::nullopt;
    }
    // The paper market's hours; another venue keeps its own.
    if (const QString closed = m_venue ? QString() : closedNow(call.secType, nowMs);
        !closed.isEmpty()) {
        reject(id, sid, orderId, terms::error::kMarketClosed, closed, out);
        out.blotter << QStringLiteral("%1 order %2 rejected: %3")
                           .arg(session.label)
                           .arg(orderId)
                           .arg(closed);
        return std::nullopt;
    }
    std::optional<paper::ExitPlan> exits;
    if (call.exits) {
        // The exits need a tick size before the instrument is fetched. It is taken from the listed
        // terms, else from an instrument already known, else from the start quote the instrument
        // would get, so nothing is created for an order that may still be rejected.
        qint64 ticksPerPoint = terms ? terms->ticksPerPoint : 0;
        if (ticksPerPoint == 0) {
            const auto known = m_instruments.find(Key{call.symbol, call.secType});
            ticksPerPoint = known != m_instruments.end()
                                ? known->second.quote.ticksPerPoint
                                : startQuote(call.symbol, call.secType).ticksPerPoint;
        }
        // Its own exit ids are taken by now: only those used before count.
        const paper::ExitCheck check =
            paper::checkExits(*call.exits, orderId, side == Side::Buy, closing, ticksPerPoint,
                              [&](qint32 exitId) { return usedBefore.contains(exitId); });
        if (!check.problem.isEmpty()) {
            reject(id, sid, orderId, terms::error::kOrderRefused, check.problem, out);
            return std::nullopt;
        }
        exits = check.plan;
    }
    const paper::PositionBook::Key position =
        paper::PositionBook::keyOf(call.symbol, call.secType, call.expiry);
    // Asked before the instrument is fetched, so a closing order with nothing to close leaves the
    // instruments as they were.
    if (closing) {
        if (const QString refusal = closingRefusal(position, side); !refusal.isEmpty()) {
            reject(id, sid, orderId, terms::error::kNoPositionToClose, refusal, out);
            return std::nullopt;
        }
    }

    // From here the instrument counts as live although nothing holds it yet. Either startWorking
    // raises its working count, or the refusing path calls noteIfIdle, as the limit check below
    // and journalOrder do.
    Instrument* inst = instrument(call.symbol, call.secType, terms ? terms->ticksPerPoint : 0);
    if (!inst) {
        reject(id, sid, orderId, terms::error::kLimitReached,
               QStringLiteral("limit of %1 live instruments reached").arg(m_limits.instruments),
               out);
        return std::nullopt;
    }
    WorkingOrder order;
    order.session = sid;
    order.orderId = orderId;
    order.side = side;
    order.kind = kind;
    order.quantity = call.quantity;
    order.expiry = call.expiry;
    order.instrument = inst;
    order.position = position;
    order.closing = closing;
    order.exits = exits;
    // Run and group are copied at submission. A later setGroup does not move this order, and
    // completeFill compares both with the session before it marks the group as spent.
    order.run = session.run;
    order.group = session.group;
    if (kind != Kind::Market) {
        // The level in ticks; one between two ticks is rounded the way that
        // never fills or triggers before the given price is reached.
        const float level = kind == Kind::Limit ? call.price : call.auxPrice;
        const double tpp = static_cast<double>(inst->quote.ticksPerPoint);
        // The cap keeps the value well inside qint64, so that llround and the casts below cannot
        // overflow on a huge price.
        const double x = std::min(static_cast<double>(level) * tpp, 1e15);
        const auto nearest = static_cast<qint64>(std::llround(x));
        // True for a sell limit and a buy stop, false for a buy limit and a sell stop. At 4 ticks
        // per point a level of 100.10 is 400.4 ticks: a sell limit gets 401 and a buy limit 400.
        const bool roundUp = (kind == Kind::Limit) == (side == Side::Sell);
        // Tells a price on a tick from one between ticks despite float error. At 100 ticks per
        // point the float 10.03 gives about 1002.99997; the nearest tick, 1003, turns back into
        // the same float and is kept, where floor would have made it 1002.
        if (static_cast<float>(static_cast<double>(nearest) / tpp) == level)
            order.threshold = nearest;
        else
            order.threshold = static_cast<qint64>(roundUp ? std::ceil(x) : std::floor(x));
        // The price as the client gave it is kept beside the threshold, which may have been
        // rounded.
        order.limit = kind == Kind::Limit ? call.price : 0;
        order.trigger = kind == Kind::Stop ? call.auxPrice : 0;
    }
    order.exchange = call.exchange;
    order.currency = call.currency;
    order.submittedMs = nowMs;
    // The group has already had its fill, so this order is not priced and not held to the working
    // limits; matchOnArrival cancels it once it has been reported as submitted.
    const bool cancelledAtOnce = order.group && session.groupSpent;
    // Another venue tells what fills later: the order counts as resting.
    const auto atOnce = cancelledAtOnce || m_venue ? std::nullopt : fillPrice(order, true);
    // Only an order that would rest counts against the working limits.
    if (!cancelledAtOnce && !atOnce) {
        // Three caps, tested from the narrowest: orders of this session, orders in the market, and
        // sessions with an order working. The last matters only for a session that has none yet,
        // as only that one would add to the count.
        QString limit;
        if (session.working.size() >= static_cast<size_t>(m_limits.workingPerSession))
            limit = QStringLiteral("limit of %1 working orders per session reached")
                        .arg(m_limits.workingPerSession);
        else if (m_working.size() >= static_cast<size_t>(m_limits.working))
            limit = QStringLiteral("limit of %1 working orders in the market reached")
                        .arg(m_limits.working);
        else if (session.working.empty() && !roomForWorkingSession())
            limit = QStringLiteral("limit of %1 sessions with a working order reached")
                        .arg(m_limits.sessions);
        if (!limit.isEmpty()) {
            // The order will not hold the instrument after all; if nothing else does, it goes back
            // to idle and stops counting against the live limit.
            noteIfIdle(*inst);
            reject(id, sid, orderId, terms::error::kLimitReached, limit, out);
            return std::nullopt;
        }
    }
    return Intake{order, atOnce, cancelledAtOnce};
}

// Returns the first problem found, or an empty string. Side and kind are results as well, but are
// settled only when the string is empty: after a bad quantity, for instance, neither has been read
// from the call.
QString PaperMarket::orderProblem(const protocol::SubmitOrder& call,
                                  const std::optional<paper::InstrumentTerms>& terms, Side& side,
                                  Kind& kind) {
    QString problem;
    // The finite test is there for infinity, which would pass as greater than zero. The result is
    // used for a limit order only, so a market order's price fields are not judged.
    const bool priceOk = std::isfinite(call.price) && call.price > 0;
    const bool auxOk = std::isfinite(call.auxPrice) && call.auxPrice > 0;
    if (call.quantity < 1)
        problem = QStringLiteral("quantity %1 is below 1").arg(call.quantity);
    else if (call.action == QLatin1String("BUY"))
        side = Side::Buy;
    else if (call.action == QLatin1String("SELL"))
        side = Side::Sell;
    else
        problem = QStringLiteral("action \"%1\" is not BUY or SELL").arg(call.action);
    if (problem.isEmpty()) {
        if (call.orderType == QLatin1String("MKT"))
            kind = Kind::Market;
        else if (call.orderType == QLatin1String("LMT"))
            kind = Kind::Limit;
        else if (call.orderType == QLatin1String("STP"))
            kind = Kind::Stop;
        else
            problem =
                QStringLiteral("order type \"%1\" is not MKT, LMT or STP").arg(call.orderType);
    }
    if (problem.isEmpty() && kind == Kind::Limit && !priceOk)
        problem = QStringLiteral("a limit order needs a positive price");
    if (problem.isEmpty() && kind == Kind::Stop && !auxOk)
        problem = QStringLiteral("a stop order needs a positive auxPrice");
    if (problem.isEmpty())
        problem = paper::quantityLimitReason(call.secType, call.quantity);
    if (problem.isEmpty() && kind == Kind::Limit)
        problem = paper::priceLimitReason(QStringLiteral("limit"), call.price);
    if (problem.isEmpty() && kind == Kind::Stop)
        problem = paper::priceLimitReason(QStringLiteral("stop"), call.auxPrice);
    // Only listed terms make an off-tick price a refusal. Without them checkOrder rounds the level
    // to a tick instead.
    if (problem.isEmpty() && terms && kind == Kind::Limit)
        problem = terms->offTickReason(QStringLiteral("limit"), call.price);
    if (problem.isEmpty() && terms && kind == Kind::Stop)
        problem = terms->offTickReason(QStringLiteral("stop"), call.auxPrice);
    return problem;
}

// Without an account there is nothing to write and the answer is true. The order passed in already
// has its threshold, so the record stores the level in ticks exactly as the market will match it.
bool PaperMarket::journalOrder(ClientId id, Session& session, const protocol::SubmitOrder& call,
                               const WorkingOrder& order, qint32 highestBefore, MarketOutput& out) {
    const qint32 orderId = call.orderId;
    if (m_account) {
        paper::OrderRecord record = recordOf(session, call, order.instrument->quote.ticksPerPoint);
        if (order.kind == Kind::Limit)
            record.limitTicks = order.threshold;
        else if (order.kind == Kind::Stop)
            record.triggerTicks = order.threshold;
        // One past the present count, because the change is written before it is reported; reject
        // numbers its record the same way.
        record.changed = m_changes + 1;
        record.closing = order.closing;
        record.exits = order.exits;
        if (!journaled(session, out) || !m_account->recordOrder(record)) {
            // Never worked: the id is not taken, nothing is kept.
            journalFailed(QStringLiteral("order %1").arg(orderId), out);
            session.highestId = highestBefore;
            --m_ordersTaken;
            // checkOrder left the instrument live for this order, which will now never work on it.
            noteIfIdle(*order.instrument);
            refuseOrder(id, orderId, terms::error::kAccountFailed,
                        QStringLiteral("the account could not record the order: %1")
                            .arg(m_account->errorString()),
                        out);
            return false;
        }
    }
    return true;
}

// Enters the order in each index that removeWorking later clears: m_working, the instrument's
// count, the session's orders, the group and the closing orders of its position. An entry added
// here needs its counterpart there. All of them are in place before the client and the observer
// are told.
quint64 PaperMarket::startWorking(Session& session, const protocol::SubmitOrder& call,
                                  const WorkingOrder& order, MarketOutput& out) {
    const qint32 orderId = call.orderId;
    const SessionId sid = order.session;
    const quint64 seq = m_nextSeq++;
    m_working.emplace(seq, order);
    ++order.instrument->working;
    // Has to be asked before the order is added to the session, for only its first working order
    // makes the session count. removeWorking lowers the count when the last one goes.
    if (session.working.empty())
        ++m_workingSessions;
    session.working.emplace(orderId, seq);
    if (order.group)
        m_groups[groupOf(order)].insert(seq);
    if (order.closing)
        m_book.addClosing(order.position, seq, order.quantity);
    m_book.noteExchange(order.position, call.exchange);

    report(sid, orderId, State::Submitted, 0, order.quantity, 0, out);
    if (m_observer)
        m_observer->orderWorking(viewOf(seq, m_working.at(seq)));
    QString levels;
    if (order.kind == Kind::Limit)
        levels = QStringLiteral(" limit %1").arg(formatPrice(call.price));
    else if (order.kind == Kind::Stop)
        levels = QStringLiteral(" stop %1").arg(formatPrice(call.auxPrice));
    // The order's own texts go in through one arg call with several arguments, which fills all its
    // places in a single pass, so a symbol that contains something like %7 is not taken for a
    // place to fill.
    out.blotter << QStringLiteral("%1 order %2 submitted: %3 %4 %5 %6 %7 %8 %9%10 %11%12")
                       .arg(session.label)
                       .arg(orderId)
                       .arg(call.action)
                       .arg(order.quantity)
                       .arg(printable(call.symbol), printable(call.secType), printable(call.expiry),
                            printable(call.exchange), call.orderType, levels,
                            order.group ? QStringLiteral("group %1").arg(*order.group)
                                        : QStringLiteral("no group"),
                            order.closing ? QStringLiteral(", closing") : QString());
    return seq;
}

// The cases exclude one another and their order counts: a spent group cancels before anything can
// trade, then a venue takes the order over, then an immediate price fills it, and only what is
// left rests in the instrument's book.
void PaperMarket::matchOnArrival(quint64 seq, const Intake& intake, MarketOutput& out) {
    // Valid only while the order is still working. cancel and fill may remove it from m_working,
    // so each branch returns straight after its call.
    const WorkingOrder& order = m_working.at(seq);
    if (intake.cancelledAtOnce) {
        cancel(seq, QStringLiteral("an order of group %1 has already filled").arg(*order.group),
               out);
        return;
    }
    if (m_venue) {
        placeAtVenue(seq, out);
        return;
    }
    if (intake.atOnce) {
        fill(seq, intake.atOnce->first, intake.atOnce->second, out);
        return;
    }
    WorkingOrder& resting = m_working.at(seq);
    order.instrument->book.add(triggerOf(resting), resting.threshold, seq);
    // removeWorking takes an order out of the book only when this flag is set, so it must go with
    // the add above.
    resting.resting = true;
}

// For an order that leaves no trace: it answers this client directly and neither journals nor
// touches m_pendingReject. The error goes first, then the Rejected status, which carries the
// reason only when the client's session has a name.
void PaperMarket::refuseOrder(ClientId client, qint32 orderId, qint32 code, const QString& message,
                              MarketOutput& out) const {
    send(client, protocol::Error{orderId, code, message}, out);
    protocol::OrderStatus status{orderId, terms::statusName(State::Rejected), 0, 0, 0};
    const auto found = m_clients.find(client);
    if (found != m_clients.end() && !m_sessions.at(found->second.session).name.isEmpty())
        status.reason = message;
    send(client, status, out);
}

// Used once the order's id is taken. The record is written before the client is told, but a failed
// write does not hold the answer back: the failure is noted and passed on to report through
// recorded.
void PaperMarket::reject(ClientId client, SessionId session, qint32 orderId, qint32 code,
                         const QString& message, MarketOutput& out) {
    // Stays true when there is no pending record, as nothing was left unwritten.
    bool recorded = true;
    if (m_pendingReject) {
        Session& s = m_sessions.at(session);
        m_pendingReject->reason = message;
        m_pendingReject->changed = m_changes + 1;
        recorded = journaled(s, out) && m_account->recordReject(*m_pendingReject);
        if (!recorded)
            journalFailed(QStringLiteral("the rejection of order %1").arg(orderId), out);
    }
    send(client, protocol::Error{orderId, code, message}, out);
    report(session, orderId, State::Rejected, 0, 0, 0, out, message, recorded);
}

} // namespace paper

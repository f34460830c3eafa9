// The paper market's attached exits: the ids an entry's exits take up, and
// the target and stop its fill places, journaled with the fill.

#include "paper/market/paper_market.h"

#include "paper/core/client_text.h"

#include "toolkit/numbers/shortest_float.h"

#include <algorithm>
#include <limits>

namespace paper {

// Manages order ids and the target and stop that an entry's fill brings into the market. The id
// methods tell whether an id is taken and which comes next, mostly from what the session holds in
// memory. The exits go through steps: planExits works out the orders, exitRecord turns each into a
// journal record, placeExits makes them working orders, and settleExits sends, fills or rests them
// by the sequence numbers placeExits returned. Placing all of them before settling any matters,
// because a fill of one exit can remove the other.
std::optional<bool> PaperMarket::usedId(const Session& session, qint32 orderId) const {
    if (orderId <= session.usedThrough || session.working.contains(orderId) ||
        session.unrecorded.contains(orderId))
        return true;
    // Nothing above the highest id is used: ids counting up ask nothing of
    // the account.
    if (orderId > session.highestId || !session.journaled)
        return false;
    // Reached only by an id at or below the highest one, in a journaled session, that is not known
    // in memory; the account knows the finished orders.
    return m_account->isUsedId(session.journalName, orderId);
}

void PaperMarket::takeIds(Session& session, std::initializer_list<qint32> ids) {
    for (const qint32 id : ids)
        session.highestId = std::max(session.highestId, id);
}

qint32 PaperMarket::nextValidId(const Session& session) const {
    // Held in 64 bits so that adding one cannot overflow; at the largest 32-bit id the result
    // stays at that value.
    const qint64 highest = std::max(session.highestId, session.usedThrough);
    if (highest <= 0)
        return paper::kFirstValidOrderId;
    return static_cast<qint32>(std::min<qint64>(highest + 1, std::numeric_limits<qint32>::max()));
}

// The entry must have an exit plan and an instrument priced in ticks, as both are used unchecked.
// Nothing is registered here: the orders are only returned, target first. Offsets are signed and
// added to the fill price, so a BUY filled at 400 ticks with offsets +8 and -6 gets a target at
// 408 and a stop at 394.
std::vector<PaperMarket::WorkingOrder>
PaperMarket::planExits(const WorkingOrder& entry, qint64 fillTicks, qint32 quantity) const {
    const paper::ExitPlan& plan = *entry.exits;
    const double ticksPerPoint = static_cast<double>(entry.instrument->quote.ticksPerPoint);
    // Without a clock the exits take the entry's own time.
    const qint64 at = m_clock ? m_clock() : entry.submittedMs;
    std::vector<WorkingOrder> exits;
    for (const bool target : {true, false}) {
        WorkingOrder exit;
        exit.session = entry.session;
        exit.orderId = target ? plan.targetId : plan.stopId;
        exit.side = entry.side == Side::Buy ? Side::Sell : Side::Buy;
        exit.kind = target ? Kind::Limit : Kind::Stop;
        exit.quantity = quantity;
        exit.expiry = entry.expiry;
        exit.instrument = entry.instrument;
        exit.position = entry.position;
        // Marks the exit as one that may only reduce the position, so checkClosing removes it once
        // there is nothing left for it to close.
        exit.closing = true;
        exit.run = entry.run;
        exit.group = plan.group;
        // A price never reaches zero: a stop that far below stays at one tick.
        exit.threshold = std::max<qint64>(
            1, fillTicks + (target ? plan.targetOffsetTicks : plan.stopOffsetTicks));
        // Worked out from the ticks after the lower bound of 1 is applied, so price and threshold
        // agree: 394 ticks at 4 per point give 98.5.
        const float price = static_cast<float>(static_cast<double>(exit.threshold) / ticksPerPoint);
        (target ? exit.limit : exit.trigger) = price;
        exit.exchange = entry.exchange;
        exit.currency = entry.currency;
        exit.submittedMs = at;
        exits.push_back(exit);
    }
    return exits;
}

// The session must be live, as at() throws otherwise. The change stamp comes from the caller.
paper::OrderRecord PaperMarket::exitRecord(const WorkingOrder& exit, qint64 change) const {
    paper::OrderRecord record;
    record.session = m_sessions.at(exit.session).journalName;
    record.orderId = exit.orderId;
    record.action = exit.side == Side::Buy ? QStringLiteral("BUY") : QStringLiteral("SELL");
    record.quantity = exit.quantity;
    record.symbol = exit.instrument->symbol;
    record.secType = exit.instrument->secType;
    record.expiry = exit.expiry;
    record.exchange = exit.exchange;
    record.orderType = exit.kind == Kind::Limit ? QStringLiteral("LMT") : QStringLiteral("STP");
    record.ticksPerPoint = exit.instrument->quote.ticksPerPoint;
    (exit.kind == Kind::Limit ? record.limitTicks : record.triggerTicks) = exit.threshold;
    record.group = exit.group;
    record.run = exit.run;
    record.closing = true;
    record.submittedMs = exit.submittedMs;
    record.updatedMs = exit.submittedMs;
    // After a restart cancelSpentGroups compares this stamp with that of a filled partner, so an
    // exit must not be stamped earlier than the fill that placed it.
    record.changed = change;
    return record;
}

std::vector<quint64> PaperMarket::placeExits(qint32 entryId, const std::vector<WorkingOrder>& exits,
                                             MarketOutput& out) {
    std::vector<quint64> placed;
    for (const WorkingOrder& exit : exits) {
        Session& session = m_sessions.at(exit.session);
        const quint64 seq = m_nextSeq++;
        m_working.emplace(seq, exit);
        ++exit.instrument->working;
        // Asked before the order is added, so that a session counts only when it goes from no
        // working orders to one.
        if (session.working.empty())
            ++m_workingSessions;
        session.working.emplace(exit.orderId, seq);
        // Joining the group lets a fill of one exit find the other.
        if (exit.group)
            m_groups[groupOf(exit)].insert(seq);
        m_book.addClosing(exit.position, seq, exit.quantity);
        // Nothing has filled yet, so the whole quantity is reported as remaining.
        report(exit.session, exit.orderId, State::Submitted, 0, exit.quantity, 0, out);
        if (m_observer)
            m_observer->orderWorking(viewOf(seq, exit));
        const bool target = exit.kind == Kind::Limit;
        // Written as any order's "submitted" line is: its contract month and exchange too.
        out.blotter << QStringLiteral("%1 order %2 submitted: %3 %4 %5 %6 %7 group %8, closing: "
                                      "the %9 of order %10, placed at its fill")
                           .arg(session.label)
                           .arg(exit.orderId)
                           .arg(describe(exit), paper::printable(exit.expiry),
                                paper::printable(exit.exchange),
                                target ? QStringLiteral("LMT") : QStringLiteral("STP"),
                                target ? QStringLiteral("limit ") +
                                             toolkit::shortestFloatText(exit.limit)
                                       : QStringLiteral("stop ") +
                                             toolkit::shortestFloatText(exit.trigger))
                           .arg(exit.group.value_or(0))
                           .arg(target ? QStringLiteral("target") : QStringLiteral("stop"))
                           .arg(entryId);
        placed.push_back(seq);
    }
    return placed;
}

// Takes the numbers from placeExits in order, so the target is tried before the stop.
void PaperMarket::settleExits(const std::vector<quint64>& exits, MarketOutput& out) {
    for (const quint64 seq : exits) {
        const auto found = m_working.find(seq);
        if (found == m_working.end())
            continue; // gone with its partner, or with the position
        if (m_venue) {
            placeAtVenue(seq, out);
            continue;
        }
        // The market may already be at the exit's price when it is placed; then it fills now and
        // never enters the book.
        if (const auto price = fillPrice(found->second, true)) {
            // The fill may erase this order and its partner, so nothing found before it is used
            // afterwards.
            fill(seq, price->first, price->second, out);
            continue;
        }
        WorkingOrder& resting = found->second;
        // The book entry and the resting flag are set together, as restore does, so the flag tells
        // truly whether the order is in the book.
        resting.instrument->book.add(triggerOf(resting), resting.threshold, seq);
        resting.resting = true;
    }
}

} // namespace paper

// The workstation over another venue (paper/market/venue.h): its orders sent there
// and its reports taken as they come, each moving what the paper market's own
// fills move, through the same rules.

#include "paper/market/paper_market.h"

#include "paper/core/client_text.h"
#include "paper/market/paper_market_text.h"

#include <algorithm>
#include <cmath>

namespace protocol = workstation::protocol;

namespace paper {

using paper::formatPrice;

// Sends the market's orders to another venue and turns its reports into fills, cancels and quotes
// here. placeAtVenue indexes an order under its venue id; the venue's callbacks find it by that id
// and run through withOutput, which decides where their effects are told. Parts go through
// takeVenueFills, the end of an order through endAtVenue, whether whole, part filled or empty. A
// venue may answer from inside place or cancel, so orders are looked up again by seq after such a
// call. setVenue moves the listener over; null leaves no venue.
void PaperMarket::setVenue(paper::Venue* venue) {
    if (m_venue)
        m_venue->setListener(nullptr);
    m_venue = venue;
    if (m_venue)
        m_venue->setListener(this);
}

// Inside a market call fn writes to that call's output and leaves the publishing and tidying to
// it. Otherwise fn gets an output of its own, which goes to m_venueSink if there is one.
void PaperMarket::withOutput(const std::function<void(MarketOutput&)>& fn) {
    if (m_out) {
        fn(*m_out);
        return;
    }
    // A report outside any call: its effects are told at once.
    MarketOutput out;
    const OutputScope scope(*this, out);
    fn(out);
    // These wait until fn is done, since fn may still hold references to the sessions and
    // instruments they can remove.
    publishPositions(out);
    forgetSpentSessions();
    forgetIdleInstruments();
    if (m_venueSink)
        m_venueSink(std::move(out));
}

quint64 PaperMarket::seqOfVenueId(const QString& venueId) const {
    return m_byVenueId.value(venueId, 0);
}

void PaperMarket::placeAtVenue(quint64 seq, MarketOutput& out) {
    const auto found = m_working.find(seq);
    if (found == m_working.end())
        return;
    WorkingOrder& order = found->second;
    paper::VenueOrder sent;
    // Made from the journal name and not the session id, which is given anew when a session is
    // read back from the account.
    sent.venueId = paper::venueOrderId(m_sessions.at(order.session).journalName, order.orderId);
    sent.side = order.side == Side::Buy ? paper::VenueSide::Buy : paper::VenueSide::Sell;
    sent.quantity = order.quantity;
    sent.contract = paper::VenueContract{order.instrument->symbol, order.instrument->secType,
                                         order.expiry, order.exchange, order.currency};
    sent.type = order.kind == Kind::Market  ? paper::VenueOrderType::Market
                : order.kind == Kind::Limit ? paper::VenueOrderType::Limit
                                            : paper::VenueOrderType::Stop;
    sent.limit = order.limit;
    sent.stop = order.trigger;
    // The order is marked and indexed before place() is called: a report made inside the call
    // looks it up by venue id, and a fill would otherwise be told as one that is not working here.
    order.venueId = sent.venueId;
    order.atVenue = true;
    m_byVenueId.insert(sent.venueId, seq);
    // A venue that answers within the call may end the order in it.
    const paper::VenueResult placed = m_venue->place(sent);
    if (!placed.ok())
        rejectAtVenue(seq, placed.refusal, out);
}

// Ends an order that the venue refused or that was not sent, telling the account, the client and
// the blotter before removing it. With byVenue false the blotter does not name the venue as the
// one that rejected it. An order no longer working is left alone.
void PaperMarket::rejectAtVenue(quint64 seq, const QString& reason, MarketOutput& out,
                                bool byVenue) {
    const auto found = m_working.find(seq);
    if (found == m_working.end())
        return;
    const WorkingOrder order = found->second;
    const auto session = m_sessions.find(order.session);
    const QString why = reason.isEmpty() ? QStringLiteral("refused by the venue") : reason;
    const bool recorded =
        session != m_sessions.end() &&
        m_account->recordVenueRejection(session->second.journalName, order.orderId, m_clock(), why,
                                        m_changes + 1);
    if (!recorded)
        journalFailed(QStringLiteral("the rejection of order %1").arg(order.orderId), out);
    if (session != m_sessions.end() && session->second.holder != 0)
        send(session->second.holder,
             protocol::Error{order.orderId, terms::error::kVenueRefused, why}, out);
    report(order.session, order.orderId, State::Rejected, 0, 0, 0, out, why, recorded);
    out.blotter << (byVenue ? QStringLiteral("%1 order %2 rejected by the venue: %3 (%4)")
                            : QStringLiteral("%1 order %2 rejected: %3 (%4)"))
                       .arg(labelOf(order.session))
                       .arg(order.orderId)
                       .arg(describe(order), why);
    removeWorking(seq);
}

// Asks the venue for the cancel and no more: the order goes on working here until the venue
// reports its end.
void PaperMarket::cancelAtVenue(quint64 seq, MarketOutput& out) {
    const auto found = m_working.find(seq);
    if (found == m_working.end())
        return;
    const QString venueId = found->second.venueId;
    const qint32 orderId = found->second.orderId;
    const SessionId sid = found->second.session;
    // A venue that answers within the call may end the order in it.
    const paper::VenueResult sent = m_venue->cancel(venueId);
    const auto still = m_working.find(seq);
    if (still == m_working.end())
        return;
    // Left false, with cancelWhy set, this is what makes venueUp send the cancel again.
    still->second.cancelSent = sent.ok();
    if (!sent.ok())
        out.blotter << QStringLiteral("%1 order %2: its cancel could not go out (%3); it is asked "
                                      "again once the venue is up")
                           .arg(labelOf(sid))
                           .arg(orderId)
                           .arg(sent.refusal);
}

// Tells of an overfill without changing anything. It has to run before the fill moves the
// position, while closable still gives the old room. With room for 3 and a part of 5, it reports 2
// beyond the position.
void PaperMarket::noteOverfill(const WorkingOrder& order, qint32 part, MarketOutput& out) {
    if (!order.closing)
        return;
    // The workstation's cancel came too late: the venue filled past the
    // position. It happened; the trader must hear it plainly.
    const qint32 room = closable(order);
    if (part <= room)
        return;
    const QString why =
        QStringLiteral("order %1 (closing) filled %2 beyond the position in %3, which was %4: "
                       "the venue filled it before its cancel arrived, so the position has "
                       "turned over by %2")
            .arg(order.orderId)
            .arg(part - room)
            .arg(contractText(order.position), positionText(m_book.net(order.position)));
    if (const auto session = m_sessions.find(order.session);
        session != m_sessions.end() && session->second.holder != 0)
        send(session->second.holder, protocol::Error{order.orderId, terms::error::kOverfill, why},
             out);
    out.blotter << QStringLiteral("%1 %2").arg(labelOf(order.session), why);
}

// Takes a report on an order that goes on working. filled and averagePrice cover the whole order
// so far, not the latest part, so the part and its price come from the difference to what was
// taken before.
void PaperMarket::takeVenueFills(quint64 seq, qint32 filled, double averagePrice,
                                 MarketOutput& out) {
    const auto found = m_working.find(seq);
    if (found == m_working.end())
        return;
    WorkingOrder& order = found->second;
    filled = std::min(filled, order.quantity);
    // A report that fills nothing new (told again after a restart) is no
    // news; the last part is the order's end (endAtVenue).
    if (filled <= order.filled || filled >= order.quantity)
        return;
    // After 4 at 10.00 (value 40), a report of 10 at 10.60 has a value of 106, so this part is 6
    // at 66 / 6 = 11.00. part is above zero here, as reports with nothing new have returned.
    const qint32 part = filled - order.filled;
    const double value = averagePrice * filled;
    const double partPrice = (value - order.filledValue) / part;
    const auto ticksPerPoint = static_cast<double>(order.instrument->quote.ticksPerPoint);
    const SessionId sid = order.session;
    const auto session = m_sessions.find(sid);
    noteOverfill(order, part, out);
    paper::FillRecord record;
    record.atMs = m_clock ? m_clock() : 0;
    if (session != m_sessions.end()) {
        record.session = session->second.journalName;
        record.client = session->second.clientName;
    }
    record.orderId = order.orderId;
    record.action = order.side == Side::Buy ? QStringLiteral("BUY") : QStringLiteral("SELL");
    record.symbol = order.instrument->symbol;
    record.secType = order.instrument->secType;
    record.month = std::get<2>(order.position);
    record.ticksPerPoint = order.instrument->quote.ticksPerPoint;
    // Prices are journaled in whole ticks: at 4 ticks a point a part at 11.00 is 44, and an
    // average of 10.60 gives 42.4, rounded to 42.
    record.priceTicks = std::llround(partPrice * ticksPerPoint);
    record.quantity = part;
    // Journaled as it comes: the venue does not tell a report twice once taken.
    paper::FillWrite write;
    write.session = record.session;
    write.orderId = order.orderId;
    write.quantity = part;
    write.priceTicks = record.priceTicks;
    write.atMs = m_clock();
    write.change = m_changes + 1;
    const bool recorded =
        session != m_sessions.end() &&
        m_account->recordPartFill(write, std::llround(averagePrice * ticksPerPoint));
    if (!recorded)
        journalFailed(QStringLiteral("a part fill of order %1").arg(order.orderId), out);
    // It happened at the venue, recorded or not.
    m_book.applyFill(record);
    // The book holds what a closing order may still close. For an order of 20, going from 4 to 10
    // filled takes 16 out and puts 10 in, so order.filled must still be the old value here.
    if (order.closing) {
        // What it may still close is what is left of it.
        m_book.removeClosing(order.position, seq, order.quantity - order.filled);
        m_book.addClosing(order.position, seq, order.quantity - filled);
    }
    order.filled = filled;
    order.filledValue = value;
    const float price = static_cast<float>(averagePrice);
    report(sid, order.orderId, State::Submitted, filled, order.quantity - filled, price, out,
           QString(), recorded);
    out.blotter << QStringLiteral("%1 order %2 part filled: %3 of %4 at %5, %6 so far on average")
                       .arg(labelOf(sid))
                       .arg(order.orderId)
                       .arg(part)
                       .arg(order.quantity)
                       .arg(formatPrice(static_cast<float>(partPrice)), formatPrice(price));
    if (m_observer) {
        // A copy cut down to the part, so the observer's view shows this fill while the order
        // keeps its full quantity.
        WorkingOrder shown = order;
        shown.quantity = part;
        const WorkingOrderView view = viewOf(seq, shown);
        m_observer->orderFilled(FillView{seq, view.session, view.client, view.orderId, view.action,
                                         part, view.symbol, view.secType, view.expiry,
                                         view.exchange, record.ticksPerPoint,
                                         static_cast<float>(partPrice), record.priceTicks, 0});
    }
    // The position moved: the closing orders on it that it no longer lets
    // fill go, this one too.
    const paper::PositionBook::Key position = order.position;
    // The key is passed as a copy because this order itself may be removed in the call; order must
    // not be used after it.
    checkClosing(position, out);
}

// Settles an order the venue has finished with. The count decides, not the kind of report: a
// cancel with everything filled is a complete fill, one with nothing filled is a plain cancel, and
// one between completes at what was reached.
void PaperMarket::endAtVenue(quint64 seq, qint32 filled, double averagePrice, const QString& reason,
                             MarketOutput& out) {
    const auto found = m_working.find(seq);
    if (found == m_working.end())
        return;
    WorkingOrder& order = found->second;
    filled = std::min(filled, order.quantity);
    // Just what earlier reports did not bring. A final report lower than what was already taken
    // gives 0, and the earlier fills stand.
    const qint32 part = std::max(0, filled - order.filled);
    const auto ticksPerPoint = static_cast<double>(order.instrument->quote.ticksPerPoint);
    VenuePart last;
    double value = order.filledValue;
    if (part > 0) {
        noteOverfill(order, part, out);
        value = averagePrice * filled;
        const double partPrice = (value - order.filledValue) / part;
        last =
            VenuePart{part, std::llround(partPrice * ticksPerPoint), static_cast<float>(partPrice)};
    }
    const qint32 total = order.filled + part;
    // The guard avoids dividing by zero for an order that ended unfilled. With no new part, value
    // is the one kept from before, so the average stays as it was.
    const double average = total > 0 ? value / total : 0;
    const float price = static_cast<float>(average);
    const qint64 priceTicks = std::llround(average * ticksPerPoint);
    if (total >= order.quantity) {
        completeFill(seq, total, price, priceTicks, QString(), std::nullopt, last, out);
        return;
    }
    // The workstation's reason where it asked for the cancel, else the venue's.
    const QString why = order.cancelWhy.value_or(
        reason.isEmpty() ? QStringLiteral("cancelled by the venue") : reason);
    const std::optional<qint32> code = order.cancelCode;
    if (total == 0) {
        order.atVenue = false; // ended there: what is left is the workstation's
        cancel(seq, why, out, code);
        return;
    }
    // An order of 10 stopped at 4 with no reason given reads "cancelled by the venue: filled 4 of
    // 10, the rest cancelled".
    const QString rest = QStringLiteral("%1: filled %2 of %3, the rest cancelled")
                             .arg(why)
                             .arg(total)
                             .arg(order.quantity);
    completeFill(seq, total, price, priceTicks, rest, code, last, out);
}

// Settles the working orders marked as at the venue against the venue's own record: those it was
// sent stay, those it cannot speak for stay with a note, and the rest are rejected. The orders
// have to be in m_working already.
void PaperMarket::takeUpFromVenue() {
    if (!m_venue)
        return;
    withOutput([&](MarketOutput& out) {
        // The answers are collected first, as rejecting an order erases it from m_working and
        // would upset a loop over it.
        std::vector<std::pair<quint64, paper::Venue::Handed>> asked;
        for (const auto& [seq, order] : m_working)
            if (order.atVenue)
                asked.emplace_back(seq, m_venue->handed(order.venueId, order.submittedMs));
        for (const auto& [seq, handed] : asked) {
            const auto found = m_working.find(seq);
            if (found == m_working.end())
                continue;
            WorkingOrder& order = found->second;
            if (handed == paper::Venue::Handed::Sent) {
                order.currency = m_venue->sentCurrency(order.venueId);
                continue;
            }
            // Rejecting here could end an order that is live at the venue.
            if (handed == paper::Venue::Handed::NotKnown) {
                out.blotter << QStringLiteral("%1 order %2: whether %3 has it cannot be told (its "
                                              "record of what it was sent starts after the "
                                              "order); it stays working as the account holds it")
                                   .arg(labelOf(order.session))
                                   .arg(order.orderId)
                                   .arg(m_venue->name());
                continue;
            }
            rejectAtVenue(seq,
                          QStringLiteral("never sent to %1: the workstation stopped between "
                                         "recording the order and sending it, and does not send "
                                         "it late")
                              .arg(m_venue->name()),
                          out, false);
        }
    });
}

// ---- What the venue tells ----

void PaperMarket::venueWorking(const QString& venueId, qint32 filled, double averagePrice) {
    // A report on an order not working here is dropped in silence; venueFilled puts a line in the
    // blotter instead, since a fill has moved something at the venue.
    withOutput([&](MarketOutput& out) {
        if (const quint64 seq = seqOfVenueId(venueId))
            takeVenueFills(seq, filled, averagePrice, out);
    });
}

void PaperMarket::venueFilled(const QString& venueId, qint32 filled, double averagePrice) {
    withOutput([&](MarketOutput& out) {
        const quint64 seq = seqOfVenueId(venueId);
        if (seq == 0) {
            out.blotter << QStringLiteral("venue: a fill of %1, which is not working here")
                               .arg(paper::printable(venueId));
            return;
        }
        if (const auto found = m_working.find(seq);
            found != m_working.end() && filled < found->second.quantity) {
            takeVenueFills(seq, filled, averagePrice, out); // not whole after all: a part
            return;
        }
        endAtVenue(seq, filled, averagePrice, QString(), out);
    });
}

void PaperMarket::venueCancelled(const QString& venueId, qint32 filled, double averagePrice,
                                 const QString& reason) {
    withOutput([&](MarketOutput& out) {
        if (const quint64 seq = seqOfVenueId(venueId))
            endAtVenue(seq, filled, averagePrice, reason, out);
    });
}

void PaperMarket::venueRejected(const QString& venueId, const QString& reason) {
    withOutput([&](MarketOutput& out) { rejectAtVenue(seqOfVenueId(venueId), reason, out); });
}

void PaperMarket::venueCancelRefused(const QString& venueId, const QString& reason) {
    withOutput([&](MarketOutput& out) {
        const auto found = m_working.find(seqOfVenueId(venueId));
        if (found == m_working.end())
            return;
        // The marks of the cancel are cleared together. cancelWhy left behind would make venueUp
        // send the cancel again, and endAtVenue would give it as the reason for a later, unrelated
        // end.
        WorkingOrder& order = found->second;
        // Asked again at the next reason to cancel it.
        order.cancelWhy.reset();
        order.cancelCode.reset();
        order.cancelSent = false;
        const QString why =
            QStringLiteral("the venue refused to cancel order %1, which goes on working: %2")
                .arg(order.orderId)
                .arg(reason);
        if (const auto session = m_sessions.find(order.session);
            session != m_sessions.end() && session->second.holder != 0)
            send(session->second.holder,
                 protocol::Error{order.orderId, terms::error::kVenueRefused, why}, out);
        out.blotter << QStringLiteral("%1 %2").arg(labelOf(order.session), why);
    });
}

// Clients on an unnamed session, the protocol 1 ones, get no event; the blotter line is written in
// either case.
void PaperMarket::tellVenueState(bool up, const QString& why, MarketOutput& out) {
    // Protocol 1 has no venue event; its orders are refused with 206 all the same.
    for (const auto& [id, client] : m_clients)
        if (!m_sessions.at(client.session).name.isEmpty())
            send(id, protocol::VenueState{up}, out);
    out.blotter << QStringLiteral("venue: %1").arg(why);
}

void PaperMarket::venueUp(const QString& name) {
    withOutput([&](MarketOutput& out) {
        tellVenueState(true, QStringLiteral("%1 is up: orders go out again").arg(name), out);
        // The cancels that could not go out while it was down.
        std::vector<quint64> unsent;
        // The seqs are gathered first, since a venue that answers within the cancel can end the
        // order and change m_working under the loop. cancelWhy set with cancelSent false marks a
        // cancel that was asked for and did not go out.
        for (const auto& [seq, order] : m_working)
            if (order.atVenue && order.cancelWhy && !order.cancelSent)
                unsent.push_back(seq);
        for (const quint64 seq : unsent)
            cancelAtVenue(seq, out);
    });
}

void PaperMarket::venueDown(const QString& reason) {
    withOutput([&](MarketOutput& out) {
        tellVenueState(false,
                       QStringLiteral("the venue is down (%1): orders are refused until it is "
                                      "back; working orders stay as the venue holds them")
                           .arg(reason),
                       out);
    });
}

// ---- Quotes ----

void PaperMarket::watchAtVenue(Instrument& instrument, const paper::VenueContract& contract) {
    // Set before watch() is called, because venueQuote passes over instruments without it and a
    // venue may quote within the call.
    instrument.watched = contract;
    if (const paper::VenueResult watched = m_venue->watch(contract); !watched.ok())
        venueQuotesRefused(contract.symbol, watched.refusal);
}

// Moves one side of the quote on each watched instrument of that symbol; an empty secType matches
// whatever type they have. No working order is tried against the new price, as fills at a venue
// come as its own reports.
void PaperMarket::venueQuote(const paper::VenueQuote& quote) {
    withOutput([&](MarketOutput& out) {
        for (auto& [key, inst] : m_instruments) {
            if (!inst.watched || inst.symbol != quote.symbol ||
                (!quote.secType.isEmpty() && inst.secType != quote.secType))
                continue;
            const Quote old = inst.quote;
            Quote& q = inst.quote;
            const qint64 ticks = std::llround(quote.price * static_cast<double>(q.ticksPerPoint));
            // A removed side shows size 0 and keeps its last price.
            const qint32 size = quote.removed ? 0 : quote.size;
            switch (quote.kind) {
            case paper::VenueQuote::Kind::Bid:
                if (!quote.removed)
                    q.bidTicks = ticks;
                q.bidSize = size;
                break;
            case paper::VenueQuote::Kind::Ask:
                if (!quote.removed)
                    q.askTicks = ticks;
                q.askSize = size;
                break;
            case paper::VenueQuote::Kind::Last:
                if (!quote.removed)
                    q.lastTicks = ticks;
                q.lastSize = size;
                break;
            }
            if (!inst.venueQuoted) {
                // The first quote: the made-up start was never told, so all of it is news.
                inst.venueQuoted = true;
                const Quote none{q.ticksPerPoint, -1, -1, -1, -1, -1, -1};
                tellChanges(inst, none, out);
                continue;
            }
            tellChanges(inst, old, out);
        }
    });
}

void PaperMarket::venueQuotesRefused(const QString& symbol, const QString& reason) {
    // Matches by symbol alone, whatever the type. The subscriptions are left in place, and each
    // error carries the subscriber's ticker id, so the client can tell which request it answers.
    withOutput([&](MarketOutput& out) {
        for (const auto& [key, inst] : m_instruments) {
            if (inst.symbol != symbol)
                continue;
            for (const auto& [client, tickerId] : inst.subscribers)
                send(client,
                     protocol::Error{tickerId, terms::error::kIncompleteContract,
                                     QStringLiteral("the venue gives no quotes for %1: %2")
                                         .arg(paper::printable(symbol), reason)},
                     out);
        }
        out.blotter
            << QStringLiteral("venue: no quotes for %1: %2").arg(paper::printable(symbol), reason);
    });
}

} // namespace paper

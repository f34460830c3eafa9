/*
 * Turns QuickFIX's callbacks into ledger entries on the way out and events for the owner on the
 * way in. Outgoing messages pass through toApp, which files orders, cancels and quote requests by
 * sequence number, so that a refusal naming only that number can be traced back. Incoming messages
 * are sorted by MsgType to a handler that works with the ledger under the state's mutex and
 * returns events. handOver then waits, with the mutex free, until the owner has them, so the
 * callback returns to QuickFIX only after delivery.
 */
#include "fixvenue/venue_application.h"

#include "fixvenue/fix_messages.h"

#include <cstdlib>
#include <quickfix/Exceptions.h>
#include <quickfix/FixFields.h>
#include <quickfix/FixValues.h>

namespace fixvenue {

namespace {

// A message QuickFIX must not count as received. Thrown from a callback, it
// is caught as a MessageParseError, which leaves the expected sequence number
// where it was, so the counterparty sends the message again after the next
// logon; it is also a FieldNotFound, which the callbacks' exception
// specifications allow.
struct NotTaken : FIX::FieldNotFound, FIX::MessageParseError {
    NotTaken()
        : FIX::FieldNotFound(0, "the venue stopped before its owner had the message")
        , FIX::MessageParseError("the venue stopped before its owner had the message") {}
};

// Read as a double first, so a quantity written as 100.0 gives 100; a fraction is cut off, and an
// empty text gives 0.
int intOf(const std::string& text) {
    return static_cast<int>(std::strtod(text.c_str(), nullptr));
}

double doubleOf(const std::string& text) {
    return std::strtod(text.c_str(), nullptr);
}

Event orderEvent(Event::Kind kind, const std::string& id, int filled, double averagePrice,
                 const std::string& text = {}) {
    Event event;
    event.kind = kind;
    event.id = id;
    event.filled = filled;
    event.averagePrice = averagePrice;
    event.text = text;
    return event;
}

Event textEvent(Event::Kind kind, const std::string& id, const std::string& text) {
    return orderEvent(kind, id, 0, 0, text);
}

std::string orElse(const std::string& text, const std::string& fallback) {
    return text.empty() ? fallback : text;
}

// Why a Reject or a BusinessMessageReject refused a message: the
// counterparty's text and the tag it named. FIX 4.2 gives the business
// refusal no RefTagID, but a counterparty that names one is heard.
std::string refusalOf(const FIX::Message& message) {
    std::string reason = orElse(fieldOf(message, FIX::FIELD::Text), "refused");
    const std::string tag = fieldOf(message, FIX::FIELD::RefTagID);
    if (!tag.empty())
        reason += ": tag " + describeTag(intOf(tag));
    return reason;
}

} // namespace

void VenueApplication::onLogon(const FIX::SessionID& session) {
    {
        // Cleared before the session counts as up, so that a later end without a Logout text does
        // not repeat the reason of an earlier one.
        std::lock_guard<std::mutex> lock(m_state.mutex);
        m_state.logoutText.clear();
    }
    m_state.up = true;
    m_state.events.post({textEvent(Event::Kind::Up, session.getTargetCompID().getValue(), {})});
}

void VenueApplication::onLogout(const FIX::SessionID& session) {
    // The old value tells whether a logon came before: QuickFIX also reports a logout when its
    // logon was never answered, and that must not reach the owner as a Down event.
    const bool wasUp = m_state.up.exchange(false);
    std::string text;
    {
        // up is already false here, so a waiter that tests it with this mutex held either sees
        // false or is already waiting when notify_all comes; taking the lock in between closes the
        // gap.
        std::lock_guard<std::mutex> lock(m_state.mutex);
        text = m_state.logoutText;
    }
    m_state.loggedOff.notify_all();
    if (!wasUp)
        return;
    const std::string counterparty = session.getTargetCompID().getValue();
    m_state.events.post({textEvent(Event::Kind::Down, {},
                                   text.empty() ? "the FIX session with " + counterparty + " ended"
                                                : counterparty + " logged out: " + text)});
}

void VenueApplication::toApp(FIX::Message& message, const FIX::SessionID&) throw(FIX::DoNotSend) {
    // QuickFIX calls this from inside the send, once the header has its MsgSeqNum. The mutex is
    // not recursive, so a thread must not hold it while it sends.
    std::lock_guard<std::mutex> lock(m_state.mutex);
    recordSent(message);
}

void VenueApplication::fromAdmin(const FIX::Message& message, const FIX::SessionID&) throw(
    FIX::FieldNotFound, FIX::IncorrectDataFormat, FIX::IncorrectTagValue, FIX::RejectLogon) {
    const std::string type = fieldOf(message.getHeader(), FIX::FIELD::MsgType);
    if (type == FIX::MsgType_Logout) {
        std::lock_guard<std::mutex> lock(m_state.mutex);
        m_state.logoutText = fieldOf(message, FIX::FIELD::Text);
    } else if (type == FIX::MsgType_Reject) {
        handOver(messageRefused(message, refusalOf(message)));
    }
}

void VenueApplication::fromApp(const FIX::Message& message,
                               const FIX::SessionID&) throw(FIX::FieldNotFound,
                                                            FIX::IncorrectDataFormat,
                                                            FIX::IncorrectTagValue,
                                                            FIX::UnsupportedMessageType) {
    const std::string type = fieldOf(message.getHeader(), FIX::FIELD::MsgType);
    if (type == FIX::MsgType_ExecutionReport)
        handOver(executionReport(message));
    else if (type == FIX::MsgType_OrderCancelReject)
        handOver(cancelReject(message));
    else if (type == FIX::MsgType_BusinessMessageReject)
        handOver(messageRefused(message, refusalOf(message)));
    else if (type == FIX::MsgType_MarketDataSnapshotFullRefresh)
        handOver(quotes(message, false));
    else if (type == FIX::MsgType_MarketDataIncrementalRefresh)
        handOver(quotes(message, true));
    else if (type == FIX::MsgType_MarketDataRequestReject)
        handOver(quotesRefused(message));
    // Anything else the venue has no use for; refusing it would only make
    // the counterparty send it again.
}

void VenueApplication::rememberSent(const FIX::Message& message) {
    std::lock_guard<std::mutex> lock(m_state.mutex);
    const std::string type = fieldOf(message.getHeader(), FIX::FIELD::MsgType);
    OrderLedger& ledger = m_state.ledger;
    if (type == FIX::MsgType_NewOrderSingle) {
        Order order;
        if (readNewOrderSingle(message, order) && !ledger.knows(order.clOrdId))
            ledger.remember(order);
    } else if (type == FIX::MsgType_OrderCancelRequest) {
        // Links the cancel's own id to the order's, which orderOf later follows: with cancel C7
        // for order A7, orderOf of C7 gives A7.
        ledger.rememberCancel(fieldOf(message, FIX::FIELD::ClOrdID),
                              fieldOf(message, FIX::FIELD::OrigClOrdID));
    } else if (type == FIX::MsgType_MarketDataRequest) {
        // Read back without its groups: the instrument's fields lie flat.
        ledger.rememberQuoteRequest(fieldOf(message, FIX::FIELD::MDReqID),
                                    fieldOf(message, FIX::FIELD::Symbol));
    }
    // Comes last because a quote request is filed under its symbol, and recordSent looks that up
    // from the entry made just above.
    recordSent(message);
}

// Files a sequence number in the terms the owner knows: an order by its ClOrdID, a cancel by the
// id of the order it was for, a quote request by its symbol. If order A7 goes out as number 12, a
// Reject with RefSeqNum 12 becomes a Rejected event for A7.
void VenueApplication::recordSent(const FIX::Message& message) {
    const std::string type = fieldOf(message.getHeader(), FIX::FIELD::MsgType);
    const int seqNum = intOf(fieldOf(message.getHeader(), FIX::FIELD::MsgSeqNum));
    OrderLedger& ledger = m_state.ledger;
    if (type == FIX::MsgType_NewOrderSingle)
        ledger.rememberSent(seqNum, SentMessage::Kind::Order,
                            fieldOf(message, FIX::FIELD::ClOrdID));
    else if (type == FIX::MsgType_OrderCancelRequest)
        ledger.rememberSent(seqNum, SentMessage::Kind::Cancel,
                            fieldOf(message, FIX::FIELD::OrigClOrdID));
    else if (type == FIX::MsgType_MarketDataRequest)
        ledger.rememberSent(seqNum, SentMessage::Kind::Quotes,
                            ledger.symbolOfRequest(fieldOf(message, FIX::FIELD::MDReqID)));
}

// Call it with the state's mutex free: the wait lasts until the owner has the events and would
// keep others from the ledger. A false answer means the venue stopped first, and NotTaken then
// leaves the message to be sent again.
void VenueApplication::handOver(std::vector<Event> events) {
    if (!m_state.events.postAndWait(std::move(events)))
        throw NotTaken();
}

// Works out which order the report is about, drops it if that order has ended, and otherwise lets
// OrdStatus choose the events and the next state. An order the ledger does not hold still raises
// events, with no state to keep.
std::vector<Event> VenueApplication::executionReport(const FIX::Message& message) {
    std::lock_guard<std::mutex> lock(m_state.mutex);
    OrderLedger& ledger = m_state.ledger;
    // A report on a cancel carries the cancel's ClOrdID (and the order's as
    // OrigClOrdID); some counterparties answer with the order's own.
    std::string id = ledger.orderOf(fieldOf(message, FIX::FIELD::ClOrdID));
    const std::string original = fieldOf(message, FIX::FIELD::OrigClOrdID);
    // Used only when ClOrdID leads nowhere and OrigClOrdID leads to a known order: a report with
    // an unknown X9 and an original A7 is then counted for A7.
    if (!ledger.knows(id) && !original.empty() && ledger.knows(ledger.orderOf(original)))
        id = ledger.orderOf(original);
    SentOrder* order = ledger.find(id);
    // Done is final: a late or repeated report cannot end an order twice or bring it back to
    // Working.
    if (order && order->state == SentOrder::State::Done)
        return {};

    const std::string status = fieldOf(message, FIX::FIELD::OrdStatus);
    const int filled = intOf(fieldOf(message, FIX::FIELD::CumQty));
    const double average = doubleOf(fieldOf(message, FIX::FIELD::AvgPx));
    const std::string text = fieldOf(message, FIX::FIELD::Text);
    const char code = status.empty() ? ' ' : status[0];
    std::vector<Event> events;
    // Closes the order. If a Sent order is first heard of as filled, 100 at 10.5, the list is
    // Submitted with 0 and 0, then Filled with 100 and 10.5, and the state becomes Done. A
    // rejected order gets no Submitted.
    auto end = [&](Event event) {
        // The owner hears "Submitted" before any end, as on every venue.
        if (order && order->state == SentOrder::State::Sent && event.kind != Event::Kind::Rejected)
            events.push_back(orderEvent(Event::Kind::Submitted, id, 0, 0));
        events.push_back(event);
        if (order)
            order->state = SentOrder::State::Done;
    };
    switch (code) {
    case FIX::OrdStatus_NEW:
    case FIX::OrdStatus_PARTIALLY_FILLED:
    case FIX::OrdStatus_REPLACED:
        // Raised for each such report, not just the first. CumQty is a total, so fills of 40 and
        // then 30 arrive as 40 and then 70.
        events.push_back(orderEvent(Event::Kind::Submitted, id, filled, average));
        if (order)
            order->state = SentOrder::State::Working;
        break;
    case FIX::OrdStatus_FILLED:
        end(orderEvent(Event::Kind::Filled, id, filled, average));
        break;
    case FIX::OrdStatus_CANCELED:
        end(orderEvent(Event::Kind::Cancelled, id, filled, average, text));
        break;
    case FIX::OrdStatus_EXPIRED:
        end(orderEvent(Event::Kind::Cancelled, id, filled, average,
                       orElse(text, "the order expired")));
        break;
    case FIX::OrdStatus_DONE_FOR_DAY:
        end(orderEvent(Event::Kind::Cancelled, id, filled, average,
                       orElse(text, "the order is done for the day")));
        break;
    case FIX::OrdStatus_REJECTED:
        end(textEvent(Event::Kind::Rejected, id, orElse(text, "the venue rejected the order")));
        break;
    default: // pending, stopped, suspended: the order's state has not changed yet
        break;
    }
    // A report that raised nothing, such as a pending one, leaves the stored count as it was.
    if (order && !events.empty())
        order->filled = filled;
    return events;
}

// Names the order, not the cancel: OrigClOrdID if it is there, otherwise the ledger's link from
// the cancel's ClOrdID. The order's state is not touched, since a refused cancel leaves it as it
// was.
std::vector<Event> VenueApplication::cancelReject(const FIX::Message& message) {
    std::lock_guard<std::mutex> lock(m_state.mutex);
    std::string id = fieldOf(message, FIX::FIELD::OrigClOrdID);
    if (id.empty())
        id = m_state.ledger.orderOf(fieldOf(message, FIX::FIELD::ClOrdID));
    return {textEvent(Event::Kind::CancelRefused, id,
                      orElse(fieldOf(message, FIX::FIELD::Text), "the venue refused the cancel"))};
}

// Finds out what was refused and turns it into the event for that kind of message. The sequence
// number is tried first, then the id; when neither leads to something sent, the refusal raises no
// event.
std::vector<Event> VenueApplication::messageRefused(const FIX::Message& message,
                                                    const std::string& reason) {
    std::lock_guard<std::mutex> lock(m_state.mutex);
    OrderLedger& ledger = m_state.ledger;
    SentMessage sent;
    if (const SentMessage* known = ledger.sentAt(intOf(fieldOf(message, FIX::FIELD::RefSeqNum)))) {
        sent = *known;
    } else {
        // Some counterparties name the refused message by its id instead.
        const std::string id = fieldOf(message, FIX::FIELD::BusinessRejectRefID);
        if (id.empty())
            return {};
        // orderOf returns an id unchanged when it is no cancel's, so a different answer marks a
        // cancel.
        if (!ledger.symbolOfRequest(id).empty())
            sent = SentMessage{SentMessage::Kind::Quotes, ledger.symbolOfRequest(id)};
        else if (ledger.orderOf(id) != id)
            sent = SentMessage{SentMessage::Kind::Cancel, ledger.orderOf(id)};
        else if (ledger.knows(id))
            sent = SentMessage{SentMessage::Kind::Order, id};
        else
            return {};
    }
    switch (sent.kind) {
    case SentMessage::Kind::Order: {
        SentOrder* order = ledger.find(sent.id);
        // An order that has already ended stays as it ended, and the owner hears no second end.
        if (order && order->state == SentOrder::State::Done)
            return {};
        if (order)
            order->state = SentOrder::State::Done;
        return {textEvent(Event::Kind::Rejected, sent.id, reason)};
    }
    case SentMessage::Kind::Cancel:
        return {textEvent(Event::Kind::CancelRefused, sent.id, reason)};
    case SentMessage::Kind::Quotes:
        return {textEvent(Event::Kind::NoQuotes, sent.id, reason)};
    }
    return {};
}

// Makes one event per bid, ask or last-price entry and skips the rest, so the result can be empty.
// The lock covers only the ledger lookup; the entries are read from the message alone.
std::vector<Event> VenueApplication::quotes(const FIX::Message& message, bool incremental) {
    std::string symbol = fieldOf(message, FIX::FIELD::Symbol);
    if (symbol.empty()) {
        std::lock_guard<std::mutex> lock(m_state.mutex);
        symbol = m_state.ledger.symbolOfRequest(fieldOf(message, FIX::FIELD::MDReqID));
    }
    std::vector<Event> events;
    const int entries = static_cast<int>(message.groupCount(FIX::FIELD::NoMDEntries));
    for (int number = 1; number <= entries; ++number) {
        const FIX::FieldMap& entry = message.getGroupRef(number, FIX::FIELD::NoMDEntries);
        const std::string type = fieldOf(entry, FIX::FIELD::MDEntryType);
        Event event;
        event.kind = Event::Kind::Quote;
        if (type == "0")
            event.quote.kind = Quote::Kind::Bid;
        else if (type == "1")
            event.quote.kind = Quote::Kind::Ask;
        else if (type == "2")
            event.quote.kind = Quote::Kind::Last;
        else
            continue; // an opening price, an index value: not shown
        // An entry's own Symbol wins, so one incremental refresh can cover several instruments; an
        // entry without one takes the message's symbol, not that of the entry before it.
        event.quote.symbol = orElse(fieldOf(entry, FIX::FIELD::Symbol), symbol);
        event.quote.price = doubleOf(fieldOf(entry, FIX::FIELD::MDEntryPx));
        event.quote.size = intOf(fieldOf(entry, FIX::FIELD::MDEntrySize));
        // Only an incremental refresh can remove a quote: an action of 2 in a snapshot is ignored.
        event.quote.removed =
            incremental && fieldOf(entry, FIX::FIELD::MDUpdateAction) == "2"; // delete
        events.push_back(event);
    }
    return events;
}

// The ledger turns the request's MDReqID back into the symbol, which is how the owner knows the
// quotes.
std::vector<Event> VenueApplication::quotesRefused(const FIX::Message& message) {
    std::lock_guard<std::mutex> lock(m_state.mutex);
    return {textEvent(Event::Kind::NoQuotes,
                      m_state.ledger.symbolOfRequest(fieldOf(message, FIX::FIELD::MDReqID)),
                      orElse(fieldOf(message, FIX::FIELD::Text), "the venue refused the quotes"))};
}

} // namespace fixvenue

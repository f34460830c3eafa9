/*
 * Ties ids and sequence numbers to what they were used for, so an answer naming one can be traced
 * to its order or symbol. Making an id and recording it are separate steps: the next... methods
 * only count up, and the caller records the id with the matching remember... method.
 */
#include "fixvenue/order_ledger.h"

namespace fixvenue {

bool OrderLedger::knows(const std::string& clOrdId) const {
    return m_orders.count(clOrdId) != 0;
}

bool OrderLedger::used(const std::string& clOrdId) const {
    return knows(clOrdId) || m_cancels.count(clOrdId) != 0;
}

// For an id already held, the order is replaced but its state and filled count stay. The reference
// outlives later insertions, since a std::map does not move its entries.
SentOrder& OrderLedger::remember(const Order& order) {
    SentOrder& sent = m_orders[order.clOrdId];
    sent.order = order;
    return sent;
}

SentOrder* OrderLedger::find(const std::string& clOrdId) {
    auto found = m_orders.find(clOrdId);
    return found == m_orders.end() ? nullptr : &found->second;
}

std::string OrderLedger::nextCancelId(const std::string& clOrdId) {
    // The order's own id keeps the cancel readable in the log; the count
    // (carried on from the store at start) keeps it unique.
    std::string id;
    // The count is shared by all orders: after A1.cancel1, the next cancel of B2 is B2.cancel2. A
    // taken id just moves the count on.
    do
        id = clOrdId + ".cancel" + std::to_string(++m_cancelCount);
    while (used(id));
    return id;
}

void OrderLedger::rememberCancel(const std::string& cancelId, const std::string& clOrdId) {
    m_cancels[cancelId] = clOrdId;
}

// An unknown id comes back unchanged, so a result does not prove the order exists.
std::string OrderLedger::orderOf(const std::string& clOrdId) const {
    auto cancel = m_cancels.find(clOrdId);
    return cancel == m_cancels.end() ? clOrdId : cancel->second;
}

std::string OrderLedger::nextQuoteRequestId(const std::string& symbol) {
    std::string id;
    do
        id = "quotes." + symbol + "." + std::to_string(++m_requestCount);
    while (m_requests.count(id) != 0);
    return id;
}

void OrderLedger::rememberQuoteRequest(const std::string& requestId, const std::string& symbol) {
    m_requests[requestId] = symbol;
}

std::string OrderLedger::symbolOfRequest(const std::string& requestId) const {
    auto request = m_requests.find(requestId);
    return request == m_requests.end() ? std::string() : request->second;
}

// A sequence number used again points to the newer message.
void OrderLedger::rememberSent(int seqNum, SentMessage::Kind kind, const std::string& id) {
    m_sent[seqNum] = SentMessage{kind, id};
}

const SentMessage* OrderLedger::sentAt(int seqNum) const {
    auto sent = m_sent.find(seqNum);
    return sent == m_sent.end() ? nullptr : &sent->second;
}

} // namespace fixvenue

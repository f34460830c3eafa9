#pragma once

// What the venue knows of what it sent: the orders by ClOrdID, the cancels
// and quote requests it made, and which message went under which sequence
// number (a session-level Reject names only that). Filled as messages go out,
// and at start from the message store, so a restart forgets nothing the
// counterparty may still answer. Not thread-safe: the venue holds its lock.

#include "fixvenue/fix_venue.h"

#include <map>
#include <string>

namespace fixvenue {

struct SentOrder {
    enum class State { Sent, Working, Done };
    Order order;
    State state = State::Sent;
    int filled = 0;
};

// The message under a sequence number: an order, a cancel of an order, or a
// quote request (`id` the ClOrdID of the order, or the symbol).
struct SentMessage {
    enum class Kind { Order, Cancel, Quotes };
    Kind kind = Kind::Order;
    std::string id;
};

class OrderLedger {
public:
    bool knows(const std::string& clOrdId) const;
    // A ClOrdID used for an order or for a cancel.
    bool used(const std::string& clOrdId) const;
    SentOrder& remember(const Order& order);
    SentOrder* find(const std::string& clOrdId);
    int orders() const { return static_cast<int>(m_orders.size()); }

    // The ClOrdID of the next cancel of `clOrdId`, never used before.
    std::string nextCancelId(const std::string& clOrdId);
    void rememberCancel(const std::string& cancelId, const std::string& clOrdId);
    // The order a ClOrdID stands for: itself, or the order a cancel was for.
    std::string orderOf(const std::string& clOrdId) const;

    std::string nextQuoteRequestId(const std::string& symbol);
    void rememberQuoteRequest(const std::string& requestId, const std::string& symbol);
    std::string symbolOfRequest(const std::string& requestId) const;

    void rememberSent(int seqNum, SentMessage::Kind kind, const std::string& id);
    const SentMessage* sentAt(int seqNum) const;

private:
    std::map<std::string, SentOrder> m_orders;
    std::map<std::string, std::string> m_cancels;  // cancel's ClOrdID -> the order's
    std::map<std::string, std::string> m_requests; // MDReqID -> symbol
    std::map<int, SentMessage> m_sent;
    int m_cancelCount = 0;
    int m_requestCount = 0;
};

} // namespace fixvenue

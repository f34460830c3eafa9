#pragma once

#include "workstation/protocol/protocol_codec.h"

#include <map>
#include <optional>
#include <vector>

namespace workstation {

// What the program wants of the workstation beyond single orders: whether it
// asked for postConnectRequest or for the positions, the quotes it holds
// subscribed and the order group in force. The link sends them again on every connection that
// catches up, so a program never has to notice that the link was away.
class RememberedCalls {
public:
    void postConnectRequest() { m_postConnect = true; }
    void reqPositions() { m_positions = true; }
    // The last subscription for an id is the one held.
    void subscribe(const protocol::SubscribeQuotes& call) { m_subscriptions[call.tickerId] = call; }
    void unsubscribe(qint32 tickerId) { m_subscriptions.erase(tickerId); }
    void setGroup(const protocol::OrderGroup& group) { m_group = group; }

    // What restores the program's requests on a link just caught up:
    // postConnectRequest if it was ever asked for, then one subscribeQuotes
    // per ticker id held, in id order, then reqPositions if it was asked for
    // and the workstation offers positions.
    std::vector<protocol::Call> restoring(bool positionsOffered) const;

    // The value in force: empty when the program never set one.
    std::optional<protocol::OrderGroup> group() const { return m_group; }
    // The orderGroup call due before the next order: the value in force when
    // this connection has not had it yet. Taking it counts it as sent.
    std::optional<protocol::OrderGroup> takeGroupDue() { return takeGroupDue(m_group); }
    // The same for an order that carries a value of its own (one made while
    // the link was stalled and sent later, with the value in force then).
    std::optional<protocol::OrderGroup>
    takeGroupDue(const std::optional<protocol::OrderGroup>& group);
    // The value in force went out on this connection.
    void groupSent() { m_groupOnConnection = m_group; }
    void connectionEnded() { m_groupOnConnection.reset(); }

    bool holds(qint32 tickerId) const { return m_subscriptions.count(tickerId) != 0; }

private:
    bool m_postConnect = false;
    bool m_positions = false;
    std::map<qint32, protocol::SubscribeQuotes> m_subscriptions;
    std::optional<protocol::OrderGroup> m_group;             // never set: nothing to send
    std::optional<protocol::OrderGroup> m_groupOnConnection; // last sent on this connection
};

} // namespace workstation

#pragma once

#include "workstation/protocol_codec.h"

#include <map>
#include <optional>
#include <vector>

namespace workstation {

// What the program wants of the workstation beyond single orders: whether it
// asked for postConnectRequest, the quotes it holds subscribed and the order
// group in force. The link sends them again on every connection that catches
// up, so a program never has to notice that the link was away.
class RememberedCalls {
public:
    void postConnectRequest() { m_postConnect = true; }
    // The last subscription for an id is the one held.
    void subscribe(const protocol::SubscribeQuotes& call) { m_subscriptions[call.tickerId] = call; }
    void unsubscribe(qint32 tickerId) { m_subscriptions.erase(tickerId); }
    void setGroup(const protocol::OrderGroup& group) { m_group = group; }

    // What restores the program's requests on a link just caught up:
    // postConnectRequest if it was ever asked for, then one subscribeQuotes
    // per ticker id held, in id order.
    std::vector<protocol::Call> restoring() const;

    // The orderGroup call due before the next order: the value in force when
    // this connection has not had it yet. Taking it counts it as sent.
    std::optional<protocol::OrderGroup> takeGroupDue();
    // The value in force went out on this connection.
    void groupSent() { m_groupOnConnection = m_group; }
    void connectionEnded() { m_groupOnConnection.reset(); }

    bool holds(qint32 tickerId) const { return m_subscriptions.count(tickerId) != 0; }

private:
    bool m_postConnect = false;
    std::map<qint32, protocol::SubscribeQuotes> m_subscriptions;
    std::optional<protocol::OrderGroup> m_group;             // never set: nothing to send
    std::optional<protocol::OrderGroup> m_groupOnConnection; // last sent on this connection
};

} // namespace workstation

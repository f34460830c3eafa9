/*
 * Rebuilds a program's standing requests for a new connection, and hands out the order group only
 * when that connection has not yet had the value in force.
 */
#include "workstation/remembered_calls.h"

namespace workstation {

std::vector<protocol::Call> RememberedCalls::restoring() const {
    std::vector<protocol::Call> calls;
    calls.reserve(m_subscriptions.size() + 1);
    if (m_postConnect)
        calls.emplace_back(protocol::PostConnectRequest{});
    for (const auto& [id, call] : m_subscriptions)
        calls.emplace_back(call);
    return calls;
}

std::optional<protocol::OrderGroup> RememberedCalls::takeGroupDue() {
    if (!m_group)
        return std::nullopt;
    // A group without a value still counts as set, so clearing 5 is sent once.
    if (m_groupOnConnection && m_groupOnConnection->value == m_group->value)
        return std::nullopt;
    m_groupOnConnection = m_group;
    return m_group;
}

} // namespace workstation

/*
 * Lists the calls to repeat on a restored link, and hands out an order group only when it differs
 * from the connection's last.
 */
#include "workstation/link/remembered_calls.h"

namespace workstation {

std::vector<protocol::Call> RememberedCalls::restoring(bool positionsOffered) const {
    std::vector<protocol::Call> calls;
    calls.reserve(m_subscriptions.size() + 2);
    if (m_postConnect)
        calls.emplace_back(protocol::PostConnectRequest{});
    for (const auto& [id, call] : m_subscriptions)
        calls.emplace_back(call);
    if (m_positions && positionsOffered)
        calls.emplace_back(protocol::ReqPositions{});
    return calls;
}

std::optional<protocol::OrderGroup>
RememberedCalls::takeGroupDue(const std::optional<protocol::OrderGroup>& group) {
    if (!group)
        return std::nullopt;
    // With nothing recorded since connectionEnded(), even a group without a value is due; groups
    // 5, 5, 7 give 5, nothing, 7.
    if (m_groupOnConnection && m_groupOnConnection->value == group->value)
        return std::nullopt;
    // Recorded before it is written, so the caller must write what it gets.
    m_groupOnConnection = group;
    return group;
}

} // namespace workstation

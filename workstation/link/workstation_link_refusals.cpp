#include "workstation/link/workstation_link.h"

#include "terms/error_codes.h"

namespace workstation {

namespace {

// The codes a workstation refuses a subscribeQuotes with: a contract it does
// not list (or an incomplete one), and a limit reached.
constexpr qint32 kContractRefused = terms::error::kIncompleteContract;
constexpr qint32 kLimitReached = terms::error::kLimitReached;

} // namespace

QString WorkstationLink::subscriptionReason(qint32 tickerId) const {
    return m_refusedSubscriptions.value(tickerId);
}

void WorkstationLink::takeSubscriptionRefusal(const protocol::Error& m) {
    if (m.code != kContractRefused && m.code != kLimitReached)
        return;
    // Ticker ids and order ids share the error's id: an order still waiting
    // for its first answer is what such an error answers.
    if (m.id == -1 || !m_remembered.holds(m.id) || m_ledger.awaitingAnswer(m.id))
        return;
    // The workstation ended whatever the id stood for: asking again on a
    // later connection would only be refused again.
    m_remembered.unsubscribe(m.id);
    m_refusedSubscriptions.insert(m.id, m.message);
    Q_EMIT subscriptionRefused(m.id);
}

bool WorkstationLink::forgetSubscriptionRefusal(qint32 tickerId) {
    return m_refusedSubscriptions.remove(tickerId) != 0;
}

} // namespace workstation

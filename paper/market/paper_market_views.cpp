// What the console reads of the paper market, and the cancel it may make.

#include "paper/market/paper_market.h"

#include "paper/core/client_text.h"

namespace paper {

using paper::printable;

// Instruments gone idle are listed too, as long as they are still in the map; the last field is
// true only while `idleSince` is 0.
std::vector<InstrumentView> PaperMarket::instruments() const {
    std::vector<InstrumentView> views;
    views.reserve(m_instruments.size());
    for (const auto& [key, inst] : m_instruments)
        views.push_back(InstrumentView{inst.symbol, inst.secType, inst.quote, inst.idleSince == 0});
    return views;
}

// An unknown instrument answers false, just as an idle one does. PaperServer::moveInstrument asks
// again before each tick, since a fill may end the liveness.
bool PaperMarket::isLive(const QString& symbol, const QString& secType) const {
    const auto found = m_instruments.find(Key{symbol, secType});
    return found != m_instruments.end() && found->second.idleSince == 0;
}

// For a single order: looks the client's name up itself, where workingOrders passes in one it
// already has.
WorkingOrderView PaperMarket::viewOf(quint64 seq, const WorkingOrder& order) const {
    return viewOf(seq, order, clientOf(order.session));
}

WorkingOrderView PaperMarket::viewOf(quint64 seq, const WorkingOrder& order,
                                     const QString& client) const {
    WorkingOrderView view;
    view.sequence = seq;
    view.session = order.session;
    view.client = client;
    view.orderId = order.orderId;
    view.action = order.side == Side::Buy ? QStringLiteral("BUY") : QStringLiteral("SELL");
    view.quantity = order.quantity;
    // Read without a check: a working order must point to its instrument.
    view.symbol = order.instrument->symbol;
    view.secType = order.instrument->secType;
    view.expiry = order.expiry;
    view.exchange = order.exchange;
    // Indexed by the numeric value of `order.kind`, so the entries must keep the enumerators'
    // order; a kind without an entry here would read past the end.
    static const QString types[] = {QStringLiteral("MKT"), QStringLiteral("LMT"),
                                    QStringLiteral("STP")};
    view.orderType = types[static_cast<int>(order.kind)];
    // Both prices are copied whatever the kind; `orderType` tells which of them matters.
    view.price = order.limit;
    view.auxPrice = order.trigger;
    view.group = order.group;
    view.submittedMs = order.submittedMs;
    view.closing = order.closing;
    return view;
}

std::vector<WorkingOrderView> PaperMarket::workingOrders() const {
    std::vector<WorkingOrderView> views;
    views.reserve(m_working.size());
    // Orders come in runs of one session: its name is looked up once a run.
    SessionId session = 0;
    QString client;
    for (const auto& [seq, order] : m_working) {
        // Only the previous name is kept: sessions 3, 3, 5, 3 take three lookups, and a broken run
        // costs time, not correctness.
        if (order.session != session) {
            session = order.session;
            client = clientOf(session);
        }
        views.push_back(viewOf(seq, order, client));
    }
    return views;
}

QString PaperMarket::clientOf(SessionId session) const {
    const auto found = m_sessions.find(session);
    if (found == m_sessions.end())
        return QStringLiteral("session %1").arg(session);
    // The client chose this name, so it passes through printable() first; if nothing is left, the
    // session's label stands in.
    const QString shown = printable(found->second.clientName);
    return shown.isEmpty() ? found->second.label : shown;
}

MarketOutput PaperMarket::cancelOrder(SessionId session, qint32 orderId, const QString& why) {
    MarketOutput out;
    const OutputScope scope(*this, out);
    const auto found = m_sessions.find(session);
    if (found == m_sessions.end())
        return out;
    // Looked up within the session, so another session's order with the same id is untouched. An
    // unknown session or order gives an output with no cancel in it.
    const auto working = found->second.working.find(orderId);
    if (working == found->second.working.end())
        return out;
    cancel(working->second, why, out);
    publishPositions(out);
    // Forgetting comes after the cancel, which still uses an entry found inside the session.
    forgetSpentSessions();
    forgetIdleInstruments();
    return out;
}

} // namespace paper

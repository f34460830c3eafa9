/*
 * Places orders through the console's own session on the paper server and turns the events that
 * come back into signals. The constructor listens to the server before it opens the session, and
 * subscribes to the futures only once a session is granted. From then on submit() numbers each
 * order, remembers it and sends it, while hear() passes on the answers, which can arrive before
 * submit() has returned.
 */
#include "paper/console/models/console_desk.h"

#include <limits>
#include <variant>

namespace protocol = workstation::protocol;

namespace paper::console {

ConsoleDesk::ConsoleDesk(PaperServer& server, const paper::ContractCatalog& catalog,
                         QObject* parent)
    : QObject(parent)
    , m_server(server) {
    connect(&m_server, &PaperServer::consoleEvent, this, &ConsoleDesk::hear);
    const SessionOpening& opening = m_server.openConsoleSession();
    m_open = opening.client != 0;
    // Client 0 means no session was given. The desk then stays closed for good: no futures are
    // subscribed, and submit() returns nothing.
    if (!m_open) {
        m_refusal = opening.refusal ? opening.refusal->message
                                    : QStringLiteral("the server gave the console no session");
        return;
    }
    m_nextId = opening.nextValidId;
    keepFuturesLive(catalog);
}

SessionId ConsoleDesk::session() const {
    return m_server.market().sessionOf(m_server.consoleClient());
}

void ConsoleDesk::keepFuturesLive(const paper::ContractCatalog& catalog) {
    const QString month = catalog.monthInForce();
    // Held over the whole loop because ticker ids count from 1 in the same number range as order
    // ids, so an error answering a subscription could be taken for one about an order.
    m_subscribing = true;
    qint32 tickerId = 1;
    for (const QString& symbol : catalog.futuresSymbols()) {
        const auto terms = catalog.terms(symbol, paper::ContractCatalog::kFutures);
        protocol::SubscribeQuotes call;
        call.tickerId = tickerId++;
        call.symbol = symbol;
        call.secType = paper::ContractCatalog::kFutures;
        call.expiry = month;
        // A symbol without terms is still subscribed, with the exchange left empty.
        call.exchange = terms ? terms->exchange : QString();
        m_server.consoleCall(call);
    }
    m_subscribing = false;
}

std::optional<qint32> ConsoleDesk::submit(const OrderRequest& request) {
    // The largest qint32 is never handed out, as counting past it would overflow; the last id used
    // is 2147483646.
    if (!m_open || m_nextId == std::numeric_limits<qint32>::max())
        return std::nullopt;
    protocol::SubmitOrder call;
    call.orderId = m_nextId++;
    call.action = request.action;
    call.quantity = request.quantity;
    call.symbol = request.symbol;
    call.secType = request.secType;
    call.expiry = request.month;
    call.exchange = request.exchange;
    call.orderType = request.orderType;
    call.price = request.price;
    call.auxPrice = request.auxPrice;
    call.sentAt = m_server.wallClock();
    if (request.closing)
        call.closing = true;
    // Known before the market answers, which it does inside the call.
    m_sent.insert(call.orderId, request);
    m_server.consoleCall(call);
    return call.orderId;
}

std::optional<OrderRequest> ConsoleDesk::sent(qint32 orderId) const {
    // Entries stay after an order ends, so an answer that comes late can still be matched to its
    // request.
    const auto found = m_sent.constFind(orderId);
    if (found == m_sent.constEnd())
        return std::nullopt;
    return *found;
}

std::optional<OrderRequest> ConsoleDesk::flattening(const QString& symbol, const QString& secType,
                                                    const QString& month, const QString& exchange,
                                                    qint64 net) {
    // The lower bound mirrors the upper, so the size fits a qint32 once the sign is dropped:
    // -2147483648 is refused, since its size would be 2147483648. A net of -3 gives BUY 3.
    if (net == 0 || net > std::numeric_limits<qint32>::max() ||
        net < -static_cast<qint64>(std::numeric_limits<qint32>::max()))
        return std::nullopt;
    OrderRequest request;
    request.action = net > 0 ? QStringLiteral("SELL") : QStringLiteral("BUY");
    request.quantity = static_cast<qint32>(net > 0 ? net : -net);
    request.symbol = symbol;
    request.secType = secType;
    request.month = month;
    request.exchange = exchange;
    request.orderType = QStringLiteral("MKT");
    request.closing = true;
    return request;
}

void ConsoleDesk::hear(const protocol::Event& event) {
    if (m_subscribing)
        return;
    if (const auto* status = std::get_if<protocol::OrderStatus>(&event))
        Q_EMIT orderStatus(status->orderId, status->status, status->avgFillPrice);
    else if (const auto* error = std::get_if<protocol::Error>(&event))
        Q_EMIT orderError(error->id, error->code, error->message);
}

} // namespace paper::console

#pragma once

// The console's own trading: a session of its own on the paper server, shown
// as "console", that submits orders like any program. It keeps the order ids
// the session has used, stamps each order with sentAt by the server's clock,
// and tells what the market answered for each of its orders. It also keeps
// every listed future quoted and moving (one subscription each), so the
// Market table and a move work on a future no program watches.

#include "paper/core/contract_catalog.h"
#include "paper/market/paper_server.h"
#include "workstation/protocol/protocol_codec.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <optional>

namespace paper::console {

// An order as the ticket shows it.
struct OrderRequest {
    QString action; // "BUY" or "SELL"
    qint32 quantity = 0;
    QString symbol;
    QString secType;
    QString month; // the expiry; empty for stocks
    QString exchange;
    QString orderType;    // "MKT", "LMT" or "STP"
    float price = 0;      // a limit's
    float auxPrice = 0;   // a stop's trigger
    bool closing = false; // may only reduce the account's position
};

class ConsoleDesk : public QObject {
    Q_OBJECT

public:
    ConsoleDesk(PaperServer& server, const paper::ContractCatalog& catalog,
                QObject* parent = nullptr);

    // False when the server could not give the console a session (refusal()
    // says why); nothing can be sent then.
    bool isOpen() const { return m_open; }
    QString refusal() const { return m_refusal; }
    SessionId session() const;

    // Sends the order; its id, or nothing when it could not go.
    std::optional<qint32> submit(const OrderRequest& request);
    // An order this desk sent, by its id.
    std::optional<OrderRequest> sent(qint32 orderId) const;
    // The market order that brings a net position to zero: SELL a long, BUY
    // a short, its whole size, as a closing order, so that it never turns
    // the position over. Once the position is flat the market cancels the
    // closing orders still on it, so no exit is left working. Nothing for a
    // flat one.
    static std::optional<OrderRequest> flattening(const QString& symbol, const QString& secType,
                                                  const QString& month, const QString& exchange,
                                                  qint64 net);

Q_SIGNALS:
    // What the market said of one of the console's orders.
    void orderStatus(qint32 orderId, const QString& status, float avgFillPrice);
    void orderError(qint32 orderId, qint32 code, const QString& message);

private:
    void hear(const workstation::protocol::Event& event);
    void keepFuturesLive(const paper::ContractCatalog& catalog);

    PaperServer& m_server;
    bool m_open = false;
    QString m_refusal;
    qint32 m_nextId = 1;
    QHash<qint32, OrderRequest> m_sent;
    bool m_subscribing = false; // answers to its own subscriptions are not orders'
};

} // namespace paper::console

#pragma once

#include "order_ticket.h"
#include "trade_log.h"

#include <QString>
#include <functional>
#include <optional>

class PlatformControl;

// The order desk Velquor and Pomeral share: hands out order ids, logs every
// order and shows the whole log, and only then submits the order. One instance
// per program, made before the window and alive until the program ends.
class OrderDesk {
public:
    static constexpr qint32 kFirstOrderId = 3030;
    static constexpr qint16 kIdStep = 10;

    using LogSink = std::function<void(const QString& text)>;

    // The window hands the desk the control to submit to and the sink that
    // writes its message box (Text1).
    void attachWindow(PlatformControl* control, LogSink sink);

    void initOrderDesk();
    void setPlatformNextId(qint32 id);

    // Logs the order, shows the log, then submits it; returns its order id.
    // When the log is full, logs and sends nothing, says so through the sink
    // and returns no id.
    std::optional<qint32> sendOrder(const QString& action, qint32 quantity, const QString& symbol,
                                    const QString& secType, const QString& expiry, double strike,
                                    const QString& right, const QString& exchange,
                                    const QString& currency, const QString& orderType, double price,
                                    double auxPrice);

    qint32 logAndAllocateId(const OrderTicket& ticket);
    void showTradeLog();

    // How many more orders the log can take.
    int remainingCapacity() const { return TradeLog::kMaxOrders - m_tradeLog.filledColumns(); }

    // Whether the next `orders` orders can all be logged and numbered; a window
    // checks this before a pair so that it never sends half of one.
    bool canSend(int orders) const;

    const TradeLog& tradeLog() const { return m_tradeLog; }
    qint32 nextOrderId() const { return m_nextOrderId; }
    qint32 platformNextId() const { return m_platformNextId; }
    std::optional<qint32> currentOrderId() const { return m_currentOrderId; }

    static QString logFullText();
    static QString noIdText();

private:
    // False when the ids of the next `orders` orders would leave the 32-bit
    // range (only a workstation reporting absurd ids gets there).
    bool idsAvailable(int orders) const;

    PlatformControl* m_control = nullptr;
    LogSink m_sink;
    qint32 m_nextOrderId = kFirstOrderId;
    qint16 m_idStep = kIdStep;
    qint32 m_platformNextId = 0;
    std::optional<qint32> m_currentOrderId;
    TradeLog m_tradeLog;
};

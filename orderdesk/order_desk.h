#pragma once

#include "order_ticket.h"
#include "trade_log.h"

#include <QString>
#include <functional>
#include <optional>

class PlatformControl;

// The order desk Velquor and Pomeral share: hands out order ids, submits each
// order and logs it, places exit pairs, and tells a window which workstation
// reports are news about its own orders. One instance per program, made
// before the window and alive until the program ends.
//
// An order goes out only when it can go out now and its line fits the log;
// otherwise nothing is sent and nothing logged, and the caller learns why.
class OrderDesk {
public:
    static constexpr qint32 kFirstOrderId = 3030;
    static constexpr qint32 kIdStep = 10;

    // Why an order or a pair was not sent.
    enum class Refusal {
        LinkDown,     // the control cannot take an order now
        LogFull,      // no room in the trade log
        IdsUsedUp,    // the next ids would leave the 32-bit range
        GroupsUsedUp, // every exit group number of the run is taken
    };

    struct SendResult {
        std::optional<qint32> orderId;
        std::optional<Refusal> refusal;
        bool sent() const { return orderId.has_value(); }
    };

    struct PairResult {
        qint16 group = 0;
        qint32 targetId = 0;
        qint32 stopId = 0;
        std::optional<Refusal> refusal;
        bool sent() const { return !refusal.has_value(); }
    };

    // Receives each logged order's line (without line end) as it is logged.
    using LineSink = std::function<void(const QString& line)>;

    // The window hands the desk the control to submit to and the box that shows the log.
    void attachWindow(PlatformControl* control, LineSink sink);

    void initOrderDesk();
    void setPlatformNextId(qint32 id);

    // Why `orders` more orders could not all go out now, if they could not.
    std::optional<Refusal> refusalFor(int orders) const;
    // The same for an exit pair, which also needs a group number.
    std::optional<Refusal> pairRefusal() const;
    // The reason as a clause: "the link to the workstation is down".
    static QString reasonText(Refusal refusal);

    // Submits the order, then logs it: the workstation hears of it first.
    SendResult sendOrder(const OrderTicket& ticket);

    // Takes the next group number and sends the target (a limit) and then the
    // stop, one contract each, in that group: both or neither. Both are out
    // before either is logged.
    PairResult sendExitPair(const ExitPair& pair);

    // A workstation report for `orderId`: true only when the order is one of
    // this desk's and the report differs (status or filled quantity) from the
    // last one seen for it. A report repeated by a reconnection's catch-up,
    // or about another program's order, is no news.
    bool takeStatus(qint32 orderId, const QString& status, qint32 filled);

    // The logged ticket of one of this desk's orders.
    std::optional<OrderTicket> ticketOf(qint32 orderId) const;

    // "Rejected", "Cancelled" or "Inactive": the order will not work (any more).
    static bool isGone(const QString& status);
    // "order 3040 (SELL LMT at 104.25)", "order 3030 (BUY MKT)".
    static QString describe(qint32 orderId, const OrderTicket& ticket);
    // What a window says when the workstation rejected one of its orders or
    // reported it "Inactive": which order, its type and price, the reason and,
    // for a target or a stop, that the position is not protected. Empty for
    // any other report and for orders that are not this desk's.
    QString problemText(qint32 orderId, const QString& status, const QString& reason) const;

    const TradeLog& tradeLog() const { return m_tradeLog; }
    qint32 nextOrderId() const { return m_nextOrderId; }
    qint32 platformNextId() const { return m_platformNextId; }
    qint16 groupCounter() const { return m_groupCounter; }
    int remainingCapacity() const { return TradeLog::kMaxOrders - m_tradeLog.size(); }

    // A run cannot number its exit pairs up to the counter's limit through a
    // window (the trade log fills first), so tests start the count here.
    void setGroupCounter(qint16 value) { m_groupCounter = value; }

private:
    bool idsAvailable(int orders) const;
    qint32 allocateId();
    qint32 submit(const OrderTicket& ticket);
    void log(qint32 orderId, const OrderTicket& ticket);

    PlatformControl* m_control = nullptr;
    LineSink m_sink;
    qint32 m_nextOrderId = kFirstOrderId;
    qint32 m_platformNextId = 0;
    qint16 m_groupCounter = 0;
    TradeLog m_tradeLog;
};

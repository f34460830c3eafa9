#pragma once

#include "order_ticket.h"
#include "platform_control.h"
#include "trade_log.h"

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace orderdesk {

namespace testing {
struct OrderDeskAccess;
}

// The order desk Velquor and Pomeral share: hands out order ids, submits each
// order and logs it, places exit pairs, and tells a window which workstation
// reports are news about its own orders. One instance per program, made
// before the window and alive until the program ends.
//
// An order goes out only when it can go out now and its line fits the log;
// otherwise nothing is sent and nothing logged, and the caller learns why. An
// exit the control holds while the link is stalled is handed over at once
// (its id taken, its line kept in reserve) and logged when it goes out.
class OrderDesk {
public:
    static constexpr qint32 kFirstOrderId = 3030;
    static constexpr qint32 kIdStep = 10;

    using OrderOptions = PlatformControl::OrderOptions;
    using AttachedExits = PlatformControl::AttachedExits;

    // Why an order or a pair was not sent.
    enum class Refusal {
        LinkDown,     // the control cannot take an order now
        LogFull,      // no room in the trade log
        IdsUsedUp,    // the next ids would leave the 32-bit range
        GroupsUsedUp, // every exit group number of the run is taken
        VenueDown,    // the workstation's venue is down: it refuses orders until it is back
    };

    struct SendResult {
        std::optional<qint32> orderId;
        std::optional<Refusal> refusal;
        // Handed to the control, which sends it once the link answers again;
        // its line is logged then.
        bool held = false;
        // The exits an entry carries (sendEntryWithExits).
        std::optional<AttachedExits> exits;
        bool sent() const { return orderId.has_value(); }
    };

    struct PairResult {
        qint16 group = 0;
        qint32 targetId = 0;
        qint32 stopId = 0;
        std::optional<Refusal> refusal;
        bool held = false; // both held: see SendResult
        bool sent() const { return !refusal.has_value(); }
    };

    enum class Side { Long, Short };

    // The contract a position is in, as its exits name it.
    struct ExitContract {
        QString symbol;
        QString secType;
        QString expiry;
        QString exchange;
    };

    // An exit pair around an entry price, or why there is none.
    struct ExitPlan {
        std::optional<ExitPair> pair;
        // One sentence without its full stop, for the window to go on from.
        QString refusal;
    };

    // Receives each logged order's line (without line end) as it is logged.
    using LineSink = std::function<void(const QString& line)>;

    OrderDesk() = default;
    OrderDesk(const OrderDesk&) = delete;
    OrderDesk& operator=(const OrderDesk&) = delete;
    ~OrderDesk();

    // The window hands the desk the control to submit to and the box that
    // shows the log. The desk hears from the control when a held order goes out.
    void attachWindow(PlatformControl* control, LineSink sink);

    void initOrderDesk();
    void setPlatformNextId(qint32 id);

    // Why `orders` more orders could not all go out now, if they could not
    // (closing: exits, which the control may hold rather than refuse).
    std::optional<Refusal> refusalFor(int orders, bool closing = false) const;
    // The same for an exit pair, which also needs a group number.
    std::optional<Refusal> pairRefusal() const;
    // The reason as a clause: "the link to the workstation is down".
    static QString reasonText(Refusal refusal);

    // The one place an exit pair is made: the target and the stop
    // `targetDistance` and `stopDistance` away from `entry` (the price typed
    // in, or the fill), of the action that closes a `side` position, or the
    // sentence saying why they cannot be traded (the entry, either distance
    // or either price not whole ticks above 0 and below the price limit).
    // `entryName` names the entry price in that sentence: "With the LONG
    // ENTRY at 100.00 the target would be ...".
    static ExitPlan planExitPair(Side side, const ExitContract& contract, double entry,
                                 double targetDistance, double stopDistance,
                                 const QString& entryName);
    // The offsets an entry's attached exits carry, the pair's prices around
    // 0: +target/-stop for a long entry, -target/+stop for a short one.
    static std::pair<double, double> exitOffsets(Side side, double targetDistance,
                                                 double stopDistance);
    // The action of the exits that close a `side` position.
    static QString exitAction(Side side);

    // Submits the order, then logs it: the workstation hears of it first. A
    // held order (result.held) is logged when it goes out.
    SendResult sendOrder(const OrderTicket& ticket, const OrderOptions& options = {});

    // Takes the next group number and sends the target (a limit) and then the
    // stop, one contract each, in that group, as closing orders: both or
    // neither. Both are out (sent at once with PlatformControl::sendNow) or
    // held before either is logged.
    PairResult sendExitPair(const ExitPair& pair, const OrderOptions& options = {});

    // An entry that carries its exits (Feature::AttachedExits): the entry's id,
    // the next two for its target and stop, and the next group number are
    // taken now, with the offsets of the distances. The exits' lines are
    // logged when the entry's fill is reported (logAttachedExits). Needs room
    // and ids for all three and a group, or nothing is sent.
    SendResult sendEntryWithExits(const OrderTicket& entry, double targetDistance,
                                  double stopDistance, const OrderOptions& options = {});
    // The exits `entryId` carries, while they are not logged or dropped.
    std::optional<AttachedExits> attachedExitsOf(qint32 entryId) const;
    // The workstation placed the entry's exits at its fill: logs the target
    // and the stop for `quantity` contracts at `fill` plus their offsets, and
    // returns their ids and group. Nothing when the entry carries none (any more).
    std::optional<PairResult> logAttachedExits(qint32 entryId, double fill, qint32 quantity);
    // The entry ended unfilled: its exits' ids and group stay spent, unlogged.
    void dropAttachedExits(qint32 entryId);

    // An exit of this desk that the control raised "Inactive" (it never
    // reached the workstation) sent again, once: a closing order with a new
    // id, in the same group, logged like any order. Nothing when the
    // workstation does not offer ClosingOrders, the order is not an exit of
    // this desk, or it was sent again already.
    std::optional<SendResult> replaceLostExit(qint32 orderId);

    // A workstation report for `orderId`: true only when the order is one of
    // this desk's and the report differs (status or filled quantity) from the
    // last one seen for it. A report repeated by a reconnection's catch-up,
    // or about another program's order, is no news.
    bool takeStatus(qint32 orderId, const QString& status, qint32 filled);

    // The logged ticket of one of this desk's orders.
    std::optional<OrderTicket> ticketOf(qint32 orderId) const;

    // "order 3040 (SELL LMT at 104.25)", "order 3030 (BUY MKT)".
    static QString describe(qint32 orderId, const OrderTicket& ticket);
    // What a window says, once, of the session's orders an earlier run of
    // the program left working: named by id and left to the workstation.
    static QString earlierRunText(const QList<qint32>& orderIds);
    // What a window says, once, when the workstation's venue is not the one
    // this program's link last saw (PlatformControl::venueChanged).
    static QString venueChangeText(PlatformControl::Venue previous, PlatformControl::Venue now,
                                   const QString& nowName);
    // What a window says of the workstation's warning about one of its
    // orders (PlatformControl::orderWarning: 207, an overfill). Empty for an
    // order that is not this desk's.
    QString warningText(qint32 orderId, qint32 code, const QString& text) const;
    // What a window says when the workstation rejected one of its orders or
    // reported it "Inactive": which order, its type and price, the reason and,
    // for a target or a stop, that the position is not protected. Empty for
    // any other report and for orders that are not this desk's.
    QString problemText(qint32 orderId, const QString& status, const QString& reason) const;
    // The same for an exit replaceLostExit sent again (or could not): what
    // became of it instead of "place it manually".
    QString problemText(qint32 orderId, const QString& status, const QString& reason,
                        const std::optional<SendResult>& replacement) const;

    // What a window does with a report that one of its orders will not work:
    // an exit reported "Inactive" (it never reached the workstation) is sent
    // again once (replaceLostExit), and `text` says what the workstation
    // reported and what became of the order (problemText; empty for any other
    // report). `replacement`: the exit sent instead, when one was tried.
    struct Problem {
        QString text;
        std::optional<SendResult> replacement;
    };
    Problem takeProblem(qint32 orderId, const QString& status, const QString& reason);
    // What an entry that ended unfilled under `status` means for a position,
    // as a sentence that follows the one saying it ended: "Inactive" may come
    // from a workstation that lost the order after it filled there, so no
    // window may promise that no position exists; any other end opened none.
    static QString unfilledEntryText(const QString& status);

    const TradeLog& tradeLog() const { return m_tradeLog; }
    qint32 nextOrderId() const { return m_nextOrderId; }
    qint32 platformNextId() const { return m_platformNextId; }
    qint16 groupCounter() const { return m_groupCounter; }
    // Room left in the log, less the lines kept for held orders and for the
    // exits entries carry.
    int remainingCapacity() const {
        return TradeLog::kMaxOrders - m_tradeLog.size() - reservedLines();
    }

private:
    // The tests' setter of the group counter (orderdesk/testing).
    friend struct testing::OrderDeskAccess;

    struct Held {
        qint32 orderId = 0;
        OrderTicket ticket;
    };
    struct Attached {
        AttachedExits exits;
        OrderTicket entry;
        Side side = Side::Long;
        double targetDistance = 0;
        double stopDistance = 0;
    };
    struct ExitPrices {
        double target = 0;
        double stop = 0;
    };
    // Which side of `entry` each exit lies on: the rule every pair follows.
    static ExitPrices exitPrices(Side side, double entry, double targetDistance,
                                 double stopDistance);
    static Side sideOf(const OrderTicket& entry);

    bool idsAvailable(int orders) const;
    int reservedLines() const {
        return static_cast<int>(m_held.size()) + 2 * static_cast<int>(m_attached.size());
    }
    qint32 allocateId();
    void submit(qint32 orderId, const OrderTicket& ticket, const OrderOptions& options);
    void log(qint32 orderId, const OrderTicket& ticket);
    // Logs now, or keeps the line for orderGoesOut.
    void logOrHold(qint32 orderId, const OrderTicket& ticket, bool held);
    void orderGoesOut(qint32 orderId);

    PlatformControl* m_control = nullptr;
    LineSink m_sink;
    QMetaObject::Connection m_goesOut;
    qint32 m_nextOrderId = kFirstOrderId;
    qint32 m_platformNextId = 0;
    qint16 m_groupCounter = 0;
    TradeLog m_tradeLog;
    std::vector<Held> m_held;
    QHash<qint32, Attached> m_attached;
    // Exits that may still be sent again once, by id: their group.
    QHash<qint32, qint16> m_exitGroups;
};

} // namespace orderdesk

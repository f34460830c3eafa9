#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <optional>

namespace orderdesk {

// The workstation control: the calls the programs make and the four events
// they consume. Texts are QString, 32-bit integers qint32, single precision
// float. Nothing a call passes is read back.
//
// Beyond the calls, the control answers four questions a window must ask
// before it trusts a button or a figure: whether an order can go out now (an
// order that cannot is neither logged nor sent), why the workstation refused
// an order (for the window's own sentence), why it refused a subscription
// (no ticks will come for it), and whether the quotes are live (while the
// link is down or stalled, every quote shown is stale).
//
// A workstation may offer more than the calls above (features); a window asks
// hasFeature() and otherwise behaves as without them.
class PlatformControl : public QObject {
    Q_OBJECT

public:
    // The value written to the control's order-group property: no value is the
    // empty text (orders that follow belong to no group), otherwise a group number.
    using OrderGroup = std::optional<qint16>;

    // What the workstation on the current (or, while away, the last) connection offers.
    enum class Feature {
        ClosingOrders, // an order may be marked closing: it only ever reduces a position
        AttachedExits, // an entry may carry its exits, placed by the workstation at its fill
        Positions,     // reqPositions: the account's positions and their closing quantities
        HeartbeatEcho, // liveness both ways; closing orders made while stalled are held
    };

    // The exits an entry carries: placed by the workstation in the same step
    // the entry fills, at these offsets from its average fill price (+2 and -2
    // for a long entry with distances 2 and 2), in group `group` of this run.
    struct AttachedExits {
        qint16 group = 0;
        qint32 targetId = 0;
        double targetOffset = 0;
        qint32 stopId = 0;
        double stopOffset = 0;
    };
    // What an order carries beyond the control's submitOrder arguments.
    struct OrderOptions {
        // An exit: it may only reduce the position (sent as such when the
        // workstation offers ClosingOrders).
        bool closing = false;
        // Only when the workstation offers AttachedExits.
        std::optional<AttachedExits> exits;
        // When the user asked for it (the click or key press), ms since
        // 1970-01-01 UTC; the control's clock at the call when empty.
        std::optional<qint64> madeAtMs;
    };

    // Where the workstation sends orders, as its connected said.
    enum class Venue {
        Unknown, // not said (an older workstation), or not connected yet
        Paper,   // the paper market
        Live,    // a real counterparty (venueName)
    };
    Q_ENUM(Venue)

    // What becomes of an order made now.
    enum class OrderFate {
        Sent,    // goes out at once
        Held,    // a closing order while the link is stalled: sent once it answers
        Refused, // not sent, not queued
    };

    using QObject::QObject;
    ~PlatformControl() override = default;

    virtual void openConnection(const QString& host, qint32 port) = 0;
    virtual void postConnectRequest() = 0;
    virtual void subscribeQuotes(qint32 tickerId, const QString& symbol, const QString& secType,
                                 const QString& expiry, float strike, const QString& right,
                                 const QString& exchange, const QString& currency) = 0;
    virtual void unsubscribeQuotes(qint32 tickerId) = 0;
    virtual void submitOrder(qint32 orderId, const QString& action, qint32 quantity,
                             const QString& symbol, const QString& secType, const QString& expiry,
                             float strike, const QString& right, const QString& exchange,
                             const QString& currency, const QString& orderType, float price,
                             float auxPrice) = 0;
    // The same order with what the features add. A Held order goes out
    // later (orderGoesOut), with the order group in force now.
    virtual void submitOrder(qint32 orderId, const QString& action, qint32 quantity,
                             const QString& symbol, const QString& secType, const QString& expiry,
                             float strike, const QString& right, const QString& exchange,
                             const QString& currency, const QString& orderType, float price,
                             float auxPrice, const OrderOptions& options) = 0;
    // The orderGroup property (write only).
    virtual void setOrderGroup(OrderGroup group) = 0;
    // Sends the calls made so far now. A control may hold the calls a slot
    // makes while it handles one of the control's events, to send them
    // together once the slot returns; a program that has made every call of
    // one step (an exit pair) says so, and they need not wait for the rest of
    // the slot. A control that sends each call as it is made does nothing.
    virtual void sendNow() {}

    // Whether a submitOrder made now goes out at once. False while the link
    // is down, connecting, waiting for the workstation or stalled: such an
    // order would be refused (never queued, never resent).
    virtual bool canSubmitOrder() const = 0;
    // The last reason the workstation (or the control itself) gave for this
    // order id: the text of an error about it, or why it was raised
    // "Inactive". Empty when none was given.
    virtual QString orderReason(qint32 orderId) const = 0;
    // The code of the workstation's last error about this order id (203: a
    // closing order with no position to reduce, ...); 0 when none came.
    virtual qint32 orderErrorCode(qint32 orderId) const = 0;
    // Why the workstation refused the subscription last made under this
    // ticker id: the text of its error. Empty when it was not refused; a new
    // subscribeQuotes or unsubscribeQuotes of the id empties it.
    virtual QString subscriptionReason(qint32 tickerId) const = 0;
    // Whether quotes arrive live: false from the moment the link drops or
    // stalls until it is back and subscribed again.
    virtual bool quotesLive() const = 0;

    virtual bool hasFeature(Feature feature) const = 0;
    // The workstation's late limit in ms: an entry older than this when it
    // reaches the workstation is rejected. 0: no limit, no check.
    virtual qint64 lateLimitMs() const = 0;
    // What becomes of an order made now (closing: an exit).
    virtual OrderFate orderFate(bool closing) const = 0;
    // Asks for the account's positions (Feature::Positions): onPosition for
    // each, onPositionEnd, then onPosition for each change. Kept across
    // reconnections.
    virtual void reqPositions() = 0;

    // The venue of the current (or, while away, the last) connection, and
    // the counterparty's name when it is Live.
    virtual Venue venue() const { return Venue::Unknown; }
    virtual QString venueName() const { return {}; }
    // False while the workstation says its venue is down: canSubmitOrder()
    // is false then, whatever the link.
    virtual bool venueUp() const { return true; }

Q_SIGNALS:
    void onOrderStatus(qint32 orderId, const QString& status, qint32 filled, qint32 remaining,
                       float avgFillPrice);
    void onPriceTick(qint32 tickerId, qint32 tickType, float price);
    void onSizeTick(qint32 tickerId, qint32 tickType, qint32 size);
    void onNextValidId(qint32 orderId);
    // The workstation refused the subscription under this ticker id
    // (subscriptionReason says why): no ticks come for it. Not one of the
    // control's program events.
    void subscriptionRefused(qint32 tickerId);
    // quotesLive() changed. Not one of the control's program events: windows
    // use it to mark what they show as stale; fresh ticks mark it live again.
    void quotesLiveChanged(bool live);
    // One position of the account (positive long, negative short, 0 flat),
    // its average entry price per contract, and the quantity of working
    // closing orders on it, of every program.
    void onPosition(const QString& symbol, const QString& secType, const QString& expiry,
                    const QString& exchange, qint32 position, double avgCost, qint32 closing);
    // The positions reported since reqPositions (or since the link came back)
    // are the complete picture.
    void onPositionEnd();
    // A held order went out now: the moment to log it.
    void orderGoesOut(qint32 orderId);
    // After this run's first catch-up: the session's orders still working
    // from earlier runs of the program, by id (the program does not adopt
    // them; the workstation's rules still hold for them).
    void earlierRunOrders(const QList<qint32>& orderIds);
    // A connection's venue is not the one this program's link last saw at
    // that address (in this run or an earlier one); both are known. Raised
    // once per change.
    void venueChanged(PlatformControl::Venue previous, PlatformControl::Venue now);
    // venueUp() changed.
    void venueUpChanged(bool up);
    // The workstation reported something about an order that does not end
    // it: 207, a closing order the venue filled beyond its position. text:
    // the workstation's own.
    void orderWarning(qint32 orderId, qint32 code, const QString& text);
};

} // namespace orderdesk
